#pragma once

// The exporter object behind zur_pt_*: its own event loop and worker pool,
// HTTP server and route table, self-statistics and block index tracker.
// setEndpoint, start and stop run on the owning thread, one at a time;
// requests and periodic work run on the workers.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page_filter.h"
#include "exporters/zur_exporter.h"
#include "http/http_parameter.h"
#include "metadata/zur_metadata_storage.h"
#include "prometheus/exporter/zur_key_value_queue.h"
#include "prometheus/exporter/zur_kmv_collection_handler.h"
#include "prometheus/exporter/zur_management_access.h"
#include "prometheus/exporter/zur_on_demand_sampling_manager.h"
#include "prometheus/exporter/zur_pattern_map_ex.h"
#include "prometheus/exporter/zur_periodic_task.h"
#include "prometheus/exporter/zur_prometheus_schema.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "prometheus/exporter/zur_sampling_manager_slot.h"
#include "prometheus/store/zur_data_block_index.h"
#include "prometheus/store/zur_data_snapshot.h"
#include "prometheus/store/zur_source.h"
#include "serializers/zur_statistic_storage.h"
#include "sets/zur_counter_set_storage.h"
#include "sets/zur_filter_spec.h"

namespace yrn::http {
class Server;
struct RouterRequest;
} // namespace yrn::http
namespace zur {
class SchemaManager;
}
namespace zur::data::filter {
class Instantiator;
}
class PrometheusSerializer;

namespace zur::prometheus {

enum OutputType { Prometheus = 0, Csv = 1, FixedCsv = 2, Json = 3, SuperMetrics = 4 };

enum RenderOption : uint16_t {
    RenderFieldSets = 2,
    RenderCounterSets = 4,
    RenderExtended = 8,
    RenderMetricsStore = 16,
};

} // namespace zur::prometheus

// True for "cset", "fset" and "xcset" (case-sensitive).
ZUR_EXPORT bool isDataSetTypeName(const std::string& text);

class ZUR_EXPORT PrometheusExporter : public yrn::exp::ExporterSwitcher<PrometheusExporter> {
public:
    // On its own event loop, with workers of its own.
    PrometheusExporter(const zur_custom_options* options, bool mallocMaintenance);
    // Throws when a setting cannot be read (an eviction age that is no
    // number); with externalLoop the caller runs the loop and no workers start.
    PrometheusExporter(boost::asio::io_context& context, bool externalLoop, const zur_custom_options* options,
                       bool mallocMaintenance);
    ~PrometheusExporter() override;

    std::string id() const override { return "prometheus"; }
    void append(const yrn::ClientId&, const zur_type_system_t* typeSystem,
                const zur_data_page_t* page) override
    {
        onDataPage(page, typeSystem, nullptr);
    }
    void append_yrn(const yrn::ClientId&, const zur_data_page_t* page,
                    zur::SchemaManager* schemaManager) override
    {
        onDataPage(page, nullptr, schemaManager);
    }

    // Page intake, from any thread: serialised per exporter by intakeMutex_
    // (readers and the sweep never take it). Exceptions reach the caller.
    void onDataPage(const zur_data_page_t* page, const zur_type_system_t* typeSystem,
                    zur::SchemaManager* schemaManager);
    // Lists the type system's schemas and derives the field-set index
    // pattern from it; the type system must outlive the exporter.
    void addTypeSystem(const zur_type_system_t* typeSystem);
    // False only when an entry could not be made (no memory, a counters
    // schema id that cannot be computed); duplicates are skipped.
    bool buildSchemasFromMemory(const zur_type_system_t* typeSystem);
    void buildPatternFromSchema(const zur_type_system_t* typeSystem);
    // Index values of all sources, merged; HTTP workers.
    zur::prometheus::Source::IndexValues aggregateIndexValues();
    // The listings of type systems only grow; read them under the mutex.
    std::mutex& schemaListingsMutex() { return schemaListingsMutex_; }
    const PrometheusSchemaSet& schemasFromMemory() const { return schemasFromMemory_; }
    bool setIgnoreTagsPattern(const char* text);
    bool setIgnoreCountersPattern(const char* text);
    // Get-or-create of the sources map.
    std::shared_ptr<zur::prometheus::Source> getClient(const std::string& sourceId);
    // A copy of the sources, in key order.
    std::vector<std::shared_ptr<zur::prometheus::Source>> allSources();
    using SourceList = std::vector<std::shared_ptr<zur::prometheus::Source>>;
    // The same list shared by every reader until a source is added, so a
    // scrape takes no reference per source.
    std::shared_ptr<const SourceList> sourcesSnapshot();
    const std::set<std::string>& ignoredTags() const { return ignoredTags_; }

    // A data request; errors leave as yrn::http errors (or
    // std::invalid_argument, answered with 400).
    void handleRequest(const std::string& clientAddress, const std::string& target,
                       const yrn::http::Parameters& params, const yrn::http::Parameters& headers,
                       const std::string& method, const std::string& body, std::ostream& out,
                       yrn::http::Parameters& responseParams);
    static std::string buildScraperId(const std::string& clientAddress, const std::string& target,
                                      const yrn::http::Parameters& params, bool extended);
    // Null for an output type outside 0 to 4. rawValues and rawValueFields
    // are the request's control parameters (defaults outside a data request).
    std::unique_ptr<PrometheusSerializer>
    constructSerializer(zur::prometheus::OutputType type, bool useLabels, std::ostream& out,
                        bool rawValues = false, const std::vector<std::string>& rawValueFields = {});
    // "/collection/*": starts a remote-provider collection; one line of
    // text whatever happens (the route answers 200). Workers.
    void processCollectionRequest(const std::string& target, const yrn::http::Parameters& params,
                                  const std::string& method, const std::string& body, std::ostream& out);
    // "/json/get_collection/*": a range of whole blocks of a collection,
    // at most kMaxCollectionAnswerBytes of them; errors leave as
    // yrn::http::GenericError before anything is written. Workers.
    void processGetCollectionRequest(const std::string& target, const yrn::http::Parameters& params,
                                     zur::prometheus::OutputType type, std::ostream& out);
    static constexpr uint64_t kMaxCollectionAnswerBytes = uint64_t(16) << 20;
    // The handler keeps no lock of its own: hold this over every call on it
    // and its collections (table, rescans, file reads) in one request.
    std::mutex& collectionsMutex() { return collectionsMutex_; }
    KMVCollectionHandler& collectionHandler() { return *kmvHandler_; }
    // Dictionary records of every source; tag empty for all tags.
    void processPythonDictionaryRequest(const std::string& target, const yrn::http::Parameters& params,
                                        const std::string& tag, zur::prometheus::OutputType type,
                                        std::ostream& out);
    struct ExtendedCounterSetParameters {
        bool nonCsvOutput = true;
        bool stringCountersAsLabels = false;
    };
    void printExtendedCounterSet(const std::string& name,
                                 const std::vector<std::shared_ptr<zur::prometheus::Source>>& sources,
                                 const std::list<zur::data::filter::FilterSpec>& filters,
                                 const ExtendedCounterSetParameters& parameters,
                                 PrometheusSerializer* serializer);
    // The sources' blocks of those types, then the rows of the metadata
    // table for all types.
    zur::data::DataSnapshot
    takeDataSnapshot(const std::vector<std::shared_ptr<zur::prometheus::Source>>& sources,
                     const std::set<std::string>& typeNames,
                     const std::vector<std::vector<std::string>>& joinGroups);
    // The change counts a data request read before it took its sources,
    // and whether it took all of them.
    struct ScrapeStart {
        uint64_t generation = 0;
        uint64_t unrecorded = 0;
        bool allSources = false;
    };
    // With `start`, a scraper that was served every block of every source
    // and finds nothing changed since gets only the metrics stores, without
    // walking the blocks (the walks would hand out nothing).
    void renderSourceData(const std::string& scraperId,
                          const std::vector<std::shared_ptr<zur::prometheus::Source>>& sources,
                          PrometheusSerializer* serializer, const std::string& dataSetName,
                          zur::data::filter::Instantiator& instantiator, uint16_t renderOption,
                          const ScrapeStart* start = nullptr);
    PrometheusExporter(const PrometheusExporter&) = delete;
    PrometheusExporter& operator=(const PrometheusExporter&) = delete;

    bool setEndpoint(const std::string& endpoint);
    // False when the server does not listen, or without a server, or when
    // already started: then nothing is started.
    bool start();
    bool stop();
    const std::string& getEndpoint() const { return endpoint_; }

    bool setCsetDir(const std::string& dir);
    bool setFsetDir(const std::string& dir);
    bool setExtendedCounterSetDir(const std::string& dir);
    bool setShadowDir(const char* dir);
    bool setCsetIndexPattern(const char* pattern);
    bool setFsetIndexPattern(const char* pattern);
    std::string getFsetIndexPattern() const { return counterSetStorage_.fsetIndexPattern; }
    // The file's lines joined by ",", as the field-set index pattern.
    bool setFsetIndexFile(const char* path);
    // Every line of the file, without its newline and untrimmed.
    static bool readLinesFromFile(const char* path, std::list<std::string>& lines);
    bool setMetadataStorage(zur_metadata_storage_t* storage);
    void setPCIAddressLabel(bool on);
    void setNUMANodeLabel(bool on);
    void setConfigFile(const std::string& path) { configFile_ = path; }
    void setIniGeneratorPath(const std::string& path) { iniGeneratorPath_ = path; }
    void setSchemaPath(const std::string& path) { schemaPath_ = path; }
    // Not owned. Another pointer (null included) shuts the old manager down
    // and returns once no request holds it; the same pointer is a no-op.
    void setSamplingManager(zur::data::OnDemandSamplingManager* manager);
    // "/ondemand/*": the data of the rest of the target, sampled fresh first
    // when on-demand sampling is on. Same arguments as handleRequest.
    void processOnDemandMetricsRequest(const std::string& clientAddress, const std::string& target,
                                       const yrn::http::Parameters& params, const yrn::http::Parameters& headers,
                                       const std::string& method, const std::string& body, std::ostream& out,
                                       yrn::http::Parameters& responseParams);
    // Returns when the caller may serve; else throws yrn::http::ErrorAccepted.
    void processOnDemandMetricsRequestAsync(const std::string& clientAddress, const std::string& path,
                                            int64_t timeoutSec, yrn::http::Parameters& responseParams);
    // Seconds: from the "fabsweep_sample_rate_sec" gauge when it holds a
    // positive rate, else defaultSec.
    int64_t calculateDynamicTimeout(int64_t defaultSec) const;
    // "/direct/csv/*" and "/labels/direct/csv/*", rendered by the fabric
    // library's entries in this process.
    void processDirectCsvRequest(const std::string& path, const std::string& clientAddress,
                                 const yrn::http::Parameters& params, bool useLabels, std::ostream& out);
    bool toUseTagAsLabel() const { return useTagAsLabel_; }
    void logExporterConfiguration() const;
    // Drops cached blocks older than their age in the eviction map.
    void clearOutdatedSourceData();

    // Data set files behind the management routes; errors leave as
    // yrn::http::GenericError with their status.
    void createDataSetFile(const zur::prometheus::DataSetName& name, zur::prometheus::DataSetType type,
                           const yrn::http::Parameters& params, const std::string& body, std::ostream& out);
    void updateDataSetFile(const zur::prometheus::DataSetName& name, zur::prometheus::DataSetType type,
                           const yrn::http::Parameters& params, const std::string& body, std::ostream& out);
    bool deleteDataSetFile(const zur::prometheus::DataSetName& name, zur::prometheus::DataSetType type,
                           std::ostream& out);
    void printDataSetFile(const zur::prometheus::DataSetName& name, zur::prometheus::DataSetType type,
                          std::ostream& out);
    std::string
    serializeFileInfoToText(const std::vector<zur::data::DataSetFileManager::FileInfo>& files) const;
    std::string
    serializeFileInfoToJson(const std::vector<zur::data::DataSetFileManager::FileInfo>& files) const;
    // Regular files of the folder (not recursive) with the extension
    // (".cset"), or all with "*"; in the folder's order.
    static std::list<std::string> getListOfFiles(const std::string& dir, const std::string& extension);

    bool setCounter(zur::prometheus::MetricType type, const char* name, uint64_t value,
                    const uint64_t* timestamp, const char* const (*labels)[2]);
    bool setCounter(zur::prometheus::MetricType type, const char* name, double value,
                    const uint64_t* timestamp, const char* const (*labels)[2]);
    void bindStatistics();
    void logStatistics();

    // prometheus-streamed-renderer, from the environment only, read once.
    static bool streamedRendererEnabled();
    // h hardware threads (0 counts as 1); ZUR_PROMETHEUS_NUM_THREADS wins.
    static int workerPoolSize(unsigned hardwareThreads);
    // Test seam: the hardware thread count the pool is sized from.
    static std::function<unsigned()> hardwareConcurrency;

    // Key-value store, managed telemetry, GPU information, schema listing and
    // transfer destinations behind the management dispatch.
    bool processKeyValueQueueRequest(const std::vector<std::string>& words, const std::string& method,
                                     const yrn::http::Parameters& params, const std::string& body,
                                     std::ostream& out);
    bool processTelemetryManagerRequest(const std::vector<std::string>& words, const std::string& method,
                                        const std::string& body, std::ostream& out);
    char* getKeyValueData(const std::string& key, uint64_t timestamp);
    std::map<std::string, std::string>* getKeyValueDataByPrefix(const std::string& prefix,
                                                                uint64_t timestamp);
    std::string readGpuInfoFile(const std::string& path) const;
    void printGpuInfo(std::ostream& out) const;
    void printJsonGpuInfo(std::ostream& out) const;
    void printSchemaManagementRequest(const yrn::http::Parameters& params, std::ostream& out);
    void processAllSchemasRequest(const std::string& schemaId, bool fromFiles, bool full, bool pretty,
                                  std::ostream& out);
    void processSchemaRequest(const std::string& schemaId, bool fromFile, bool full, bool pretty,
                              std::ostream& out);
    void getAllSchemasFromFiles(PrometheusSchemaSet& schemas) const;
    void processGetSchemaRequest(const std::string& target, const yrn::http::Parameters& params,
                                 std::ostream& out);
    void setenvWithTimeTracking(const std::string& key, const std::string& value);
    void setTimeInEnv(const std::string& key);
    void handleSetDtDestinationRequest(const yrn::http::Parameters& params, std::ostream& out);
    void handleSetHttpProxyRequest(const yrn::http::Parameters& params, std::ostream& out);
    void handleSetTelemInstancesRequest(const yrn::http::Parameters& params, const std::string& method,
                                        const std::string& body, std::ostream& out);

    // Managed state (the key-value mutex guards the queue and the reported
    // state). check_status's report; the caller holds keyValueMutex().
    char* prepareCheckStatusRequest();
    // The file named by ZUR_API_FABSWEEP_CONFIG_FILE and its MD5 (32
    // lower-case hex digits); throws yrn::http::ErrorNotFound.
    void getEnvConfigFileMd5(std::string& text, std::string& md5) const;
    std::mutex& keyValueMutex() { return keyValueMutex_; }
    KeyValueQueue& keyValueQueue() { return *keyValueQueue_; }

    // Management commands: "/management/*" answers text, "/json/management/*"
    // JSON. Errors leave as yrn::http::GenericError. `request`, when given,
    // is checked for access before a command that changes state.
    void processManagementRequest(const std::string& path, const yrn::http::Parameters& params,
                                  const std::string& method, const std::string& body, std::ostream& out,
                                  const yrn::http::RouterRequest* request = nullptr);
    void processJsonManagementRequest(const std::string& path, const yrn::http::Parameters& params,
                                      const std::string& method, const std::string& body, std::ostream& out,
                                      const yrn::http::RouterRequest* request = nullptr);
    static void listAllManagementCommands(std::ostream& out);
    // 403 for a client outside PROMETHEUS_MANAGEMENT_ALLOWED_CLIENTS or a
    // cross-site browser request.
    void checkManagementAccess(const yrn::http::RouterRequest& request);
    // The allow-list, and a warning when "*" serves an endpoint others reach.
    void logManagementAccess(const std::string& endpoint) const;
    const zur::prometheus::ManagementAccess& managementAccess() const { return managementAccess_; }

    void printData(const std::string& word, const std::string& method, const std::string& path,
                   std::ostream& out);
    std::ostream& handle_cache(const std::string& method, std::ostream& out, const std::string& action);
    void handle_metadata(const std::string& word, const std::string& method, const std::string& body,
                         std::ostream& out) const;
    std::ostream& handle_sample_rate(const std::string& method, std::ostream& out, const std::string& rate);
    std::ostream& handle_dt_statistics(std::ostream& out);
    std::ostream& handleProviderStatistics(std::ostream& out);
    std::ostream& handleExporterStatistics(std::ostream& out);
    std::ostream& handleSingleProviderStatistics(const std::string& name, std::ostream& out);
    std::ostream& handleSingleExporterStatistics(const std::string& name, std::ostream& out);
    bool processProviderStatisticsRequest(const std::vector<std::string>& words, const std::string& method,
                                          std::ostream& out);
    bool processExporterStatisticsRequest(const std::vector<std::string>& words, const std::string& method,
                                          std::ostream& out);
    // The configuration file with the values of secret settings masked.
    void printConfigFile(std::ostream& out);
    // The file unchanged, then a newline.
    void printFile(const std::string& path, std::ostream& out);
    void printSourcesCache(std::ostream& out);
    void deleteAllSourceData();
    std::ostream& deleteDataSetCache(std::ostream& out);
    void dumpAllTypeNames(std::ostream& out);
    void printStartTime(std::ostream& out);
    void printPtStatistics(std::ostream& out);
    void printJsonStatistics(std::ostream& out);
    PrometheusStatistics* getStats() { return statistics_.get(); }
    bool cacheEnabled() const { return cacheEnabled_.load(); }

    // Environment storage first, then the process environment; secret
    // values show as zur_setting_display_value gives them.
    std::string printEnvironmentVariable(const std::string& name) const;
    void printJsonEnvironmentVariable(const std::string& name, std::ostream& out) const;
    std::string printEnvironment() const;
    std::vector<std::string> getEnvironmentVariables() const;
    void printJsonEnvironment(std::ostream& out) const;

    // Configuration reception; a configuration that does not match ends the
    // process (its launcher starts it again with the new file).
    void receiveConfigFile(const std::string& body, const yrn::http::Parameters& params, std::ostream& out,
                           const std::string& clientId = std::string());
    void handle_config_file_overwrite(const std::string& text);
    void updateLaunchFabsweepConfig(const yrn::http::Parameters& params, std::ostream& out);
    void prepareManagementStateRequest(managed_qvnt_status_t state);

    PrometheusStatistics* statistics() { return statistics_.get(); }
    StatisticStorage* statisticStorage() { return statisticStorage_.get(); }
    zur::prometheus::DataBlockIndexTracker& tracker() { return tracker_; }
    zur::data::CounterSetStorage& counterSetStorage() { return counterSetStorage_; }
    const std::vector<std::shared_ptr<zur::data::PeriodicTask>>& periodicTasks() const { return tasks_; }
    const zur::data::PatternMapEx<unsigned long>& evictionMap() const { return evictionMap_; }
    uint64_t sweepPeriod() const { return sweepPeriod_; }
    const zur::exporter::DataPageFilter& pageFilter() const { return pageFilter_; }
    const std::string& gpuFilePath() const { return gpuFilePath_; }
    uint64_t startTime() const { return startTime_; }
    uint64_t metricsCacheEviction() const { return metricsCacheEviction_; }

private:
    PrometheusExporter(boost::asio::io_context* context, bool externalLoop, const zur_custom_options* options,
                       bool mallocMaintenance);
    void init();
    // Fills the eviction map; returns the sweep period in seconds.
    uint64_t loadEvictionMap(const char* text);
    void registerRoutes();
    struct ControlParams {
        bool rawValues = false;
        std::vector<std::string> rawValueFields;
    };
    static ControlParams extractValidateControlParams(const yrn::http::Parameters& params,
                                                      yrn::http::Parameters& rest);
    void processDataSetRequest(const std::string& scraperId, const std::string& target,
                               const yrn::http::Parameters& params, zur::prometheus::OutputType type,
                               bool useLabels, std::ostream& out, yrn::http::Parameters& responseParams);
    void processCountersRequest(const std::string& scraperId, const std::string& names,
                                const yrn::http::Parameters& params, zur::prometheus::OutputType type,
                                bool useLabels, std::ostream& out, yrn::http::Parameters& responseParams);
    void runWorker(int index);
    void onDemandAsync(zur::data::OnDemandSamplingManager& manager, const std::string& clientAddress,
                       const std::string& path, int64_t timeoutSec, yrn::http::Parameters& responseParams);

    std::string schemaPath_;
    std::string configFile_;
    std::string iniGeneratorPath_;
    std::string collectionsReadRoot_;
    std::string collectionsWriteRoot_;
    std::string gpuFilePath_;
    zur::data::PatternMapEx<unsigned long> evictionMap_;
    uint64_t sweepPeriod_ = 0;
    boost::asio::io_context ioContext_;
    boost::asio::io_context& context_;
    bool externalLoop_;
    const zur_custom_options* options_;
    zur::data::CounterSetStorage counterSetStorage_;
    bool alwaysUseLabels_ = false;
    bool useExtendedScraperId_ = true;
    bool showTimestamps_ = true;
    bool addStringCountersAsLabels_ = true;
    bool useTagAsLabel_ = false;
    bool useUsecTimestamp_ = false;
    bool useFastJson_ = true;
    bool useFastCsv_ = true;
    bool useFastXcset_ = true;
    bool pciAddressLabel_ = false;
    bool numaNodeLabel_ = false;
    bool mallocMaintenance_;
    uint64_t metricsCacheEviction_ = 300000;
    bool cacheCompression_ = false;
    std::atomic<bool> cacheEnabled_{true};
    std::unique_ptr<KeyValueQueue> keyValueQueue_;
    std::mutex keyValueMutex_;
    // Read once at construction.
    zur::prometheus::ManagementAccess managementAccess_{zur::prometheus::ManagementAccess::FromSettings()};
    std::atomic<uint64_t> lastAccessWarning_{0};
    // Receptions one at a time, so the stored text and MD5 belong together.
    std::mutex receptionMutex_;
    std::string receivedConfig_;
    std::string receivedConfigMd5_;
    std::unique_ptr<KMVCollectionHandler> kmvHandler_;
    std::mutex collectionsMutex_;
    std::atomic<double> managedProgress_{0.0};
    std::atomic<unsigned> managedState_{1};
    std::atomic<bool> managedMode_{false};
    uint64_t startTime_ = 0;
    std::vector<std::vector<std::string>> xcsetJoinFields_;
    std::set<std::string> xcsetMandatoryTypes_;
    zur::data::SamplingManagerSlot samplingManager_;
    zur::exporter::DataPageFilter pageFilter_;
    std::unique_ptr<PrometheusStatistics> statistics_;
    std::unique_ptr<StatisticStorage> statisticStorage_;
    std::unique_ptr<StatisticStorage::RenderableStorage<PrometheusStatistics>> statisticsRenderable_;
    zur::prometheus::DataBlockIndexTracker tracker_;
    std::vector<std::shared_ptr<zur::data::PeriodicTask>> tasks_;
    std::unique_ptr<yrn::http::Server> server_;
    std::string endpoint_;
    boost::thread_group workers_;
    bool started_ = false;
    zur_metadata_storage_t* metadataStorage_ = nullptr;
    // Intake state: used by the intake thread under intakeMutex_ only.
    std::mutex intakeMutex_;
    std::set<std::string> ignoredTags_;
    std::set<const zur_type_system_t*> knownTypeSystems_;
    std::unique_ptr<zur::SchemaManager> ownSchemaManager_;
    zur::prometheus::CacheChanges cacheChanges_;
    // Scraper id to the generation at which it was last served everything.
    struct FullyServed {
        uint64_t generation = 0;
        zur::prometheus::Source::Presence presence;
    };
    static constexpr size_t kMaxFullyServed = 4096;
    std::mutex fullyServedMutex_;
    std::unordered_map<std::string, FullyServed> fullyServed_;
    std::mutex sourcesMutex_;
    // Every change of sources_ resets sourcesSnapshot_ (both under the mutex).
    std::map<std::string, std::shared_ptr<zur::prometheus::Source>> sources_;
    std::shared_ptr<const SourceList> sourcesSnapshot_;
    std::mutex schemaListingsMutex_;
    PrometheusSchemaSet schemasFromMemory_;
};
