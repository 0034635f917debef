#pragma once

// The cache of one data source: the latest counter block or event record
// of every block index, the metrics store the context blocks fill, and the
// memory of which scraper was served which block.
//
// Threads: onDataPage is called by one intake thread at a time (the
// exporter serialises intake); scrapes, the ageing sweep and management
// read and prune the cache from other threads. `mutex` guards the block
// maps, the metrics store and the tracker; the tag sets belong to intake.
// Blocks are shared by shared_ptr and never changed while a reader holds
// one (the commit replaces them), so readers use them without the lock.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_schema_id.h"
#include "data/zur_type_system.h"
#include "exporters/zur_cache_context.h"
#include "http/http_parameter.h"
#include "metrics/zur_metrics_data.h"
#include "prometheus/exporter/zur_pattern_map_ex.h"
#include "prometheus/store/zur_data_block.h"
#include "prometheus/store/zur_data_block_index.h"
#include "prometheus/store/zur_scrape_tracker.h"

class PrometheusStatistics;
class PrometheusSerializer;
class DataDictionaryReader;

namespace zur {
class SchemaManager;
}
namespace zur::data {
class CounterSet;
class CounterSetStorage;
} // namespace zur::data
namespace zur::data::filter {
class Instantiator;
}

namespace zur::prometheus {

// Log records are routed elsewhere: a schema named *_logs, or a type
// named *_log or *_logs. Null arguments give false.
ZUR_EXPORT bool isLogEventType(const zur_schema_t* schema, const zur_type_definition_t* type);

// Exporter-wide change counts that let a scrape with nothing new skip the
// sources. `generation` moves with every change of what a scrape would
// serve (a block committed, aged out or cleared; a metrics store made or
// cleared); `unrecorded` with every block served without being recorded
// for its scraper (incremental updates off, or the scraper bound reached).
struct CacheChanges {
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> unrecorded{0};
};

class ZUR_EXPORT Source {
public:
    using NewBlockCallback =
        std::function<void(const BlockIndex&, const std::shared_ptr<zur::data::CounterSet>&)>;
    using EvictCallback = std::function<void(const BlockIndex&)>;
    // Category ("counters", or an event type name) to index name to values.
    using IndexValues = std::map<std::string, std::map<std::string, std::set<std::string>>>;

    struct counter_block_info_t {
        const zur_counters_data_t* data = nullptr;
        size_t size = 0;
        const zur_counters_schema_t* schema = nullptr;
        std::shared_ptr<zur::data::CounterSet> counterSet;
    };
    struct event_block_info_t {
        const char* data = nullptr;
        uint64_t timestamp = 0;
        size_t size = 0;
        const zur_schema_t* schema = nullptr;
        uint8_t typeIndex = 0;
        std::shared_ptr<zur::data::CounterSet> fieldSet;
    };
    using CountersFound = std::map<BlockIndex, counter_block_info_t>;
    using EventsFound = std::map<BlockIndex, event_block_info_t>;

    // storage and statistics are not owned and outlive the source.
    Source(std::string name, zur::data::CounterSetStorage& storage, PrometheusStatistics& statistics,
           uint64_t metricsEvictionMs, bool compression);
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const std::string& getName() const { return name; }
    // Not owned; set once before the source is shared, may stay null.
    void setCacheChanges(CacheChanges* counts) { changes = counts; }
    // Intake; see the class comment for its thread.
    void onDataPage(const zur_data_page_t* page, const zur_type_system_t* typeSystem,
                    zur::SchemaManager* schemaManager, const NewBlockCallback& onNewBlock);

    // Read side; every call takes the mutex for its copy only.
    std::vector<std::shared_ptr<CounterDataBlock>> getAllCounterDataBlocks() const;
    std::vector<std::shared_ptr<EventDataBlock>> getAllEventDataBlocks() const;
    std::vector<std::shared_ptr<CounterDataBlock>> getCounterDataBlocks(const std::string& scraperId);
    std::vector<std::shared_ptr<EventDataBlock>> getEventDataBlocks(const std::string& scraperId);
    std::shared_ptr<CounterDataBlock> getCounterDataBlock(const BlockIndex& index) const;
    std::shared_ptr<EventDataBlock> getEventDataBlock(const BlockIndex& index) const;
    std::vector<BlockIndex> getAllCounterDataBlockIndexes() const;
    std::vector<BlockIndex> getAllEventDataBlockIndexes() const;

    void clearOutdatedData(const zur::data::PatternMapEx<unsigned long>& evictionMap,
                           const EvictCallback& onEvict);
    // Copies the blocks under the mutex and parses them outside it; throws
    // std::invalid_argument for a schema id text that does not parse.
    IndexValues aggregateIndexValues() const;
    // Dictionary records of the tag (all tags when empty) not older than
    // "ts" whose index text matches the wanted values of the other
    // parameters. Throws yrn::http::ErrorBadRequest for a bad "ts" or a
    // match too complex to finish, boost::regex_error for a bad pattern.
    void printPythonDictionary(const std::string& unused, const yrn::http::Parameters& params,
                               PrometheusSerializer* serializer, const std::string& tag);
    // Keeps the latest record of an index under its tag; the dictionary
    // decoder's side of the cache. The pooled form takes the record over
    // (false: refused, the caller still owns it).
    void storeDictionaryEvent(const std::string& tag, CacheContext::CachedEvent event);
    bool storeDictionaryEvent(const std::string& tag, CacheContext::CachedEvent* pooled);
    // "(" + values joined by "|" + ")" per dictionary index name (".*"
    // without values), joined by "_"; empty without wanted values.
    std::string
    getPythonDictionaryIndexPattern(const std::map<std::string, std::vector<std::string>>& wanted) const;
    // The "ts" filter in microseconds; throws yrn::http::ErrorBadRequest.
    static int64_t parseDictionaryTimestamp(const std::string& text);
    void clearData();
    void clearAllData();
    // The cache as YAML lines under the indent, counter blocks then event
    // blocks, each line flushed; the data sizes written are added to the
    // two totals. The blocks are copied under the mutex, written outside.
    void dumpToYaml(std::ostream& out, const std::string& indent, uint64_t& counterBytes,
                    uint64_t& eventBytes) const;

    // Render through the serializer the blocks this scraper has not been
    // served; an invalid set name throws std::invalid_argument.
    void printCset(const std::string& scraperId, const std::string& name, PrometheusSerializer* serializer,
                   zur::data::filter::Instantiator& instantiator, bool extended);
    void printFset(const std::string& scraperId, const std::string& name, PrometheusSerializer* serializer,
                   zur::data::filter::Instantiator& instantiator, bool extended);

    // Presence as the renderer tests it, under the mutex.
    bool hasCounterBlocks() const;
    bool hasEventBlocks() const;
    bool hasMetricsStore() const;
    struct Presence {
        bool counters = false;
        bool events = false;
        bool metrics = false;
    };
    // The three at once, under one lock.
    Presence presence() const;
    // Runs f(store) under the mutex when a store exists.
    template <typename F> void withMetricsStore(F&& f) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (metricsStore) f(*metricsStore);
    }
    size_t scrapeTrackerSize() const;
    size_t scrapersOf(const IDataBlock* block) const;

private:
    bool handleSchemaBlock(const zur_schema_block_t* block, const zur_schema_block_t** current,
                           size_t remaining);
    size_t handleCounterBlock(const zur_source_t* source, const zur::data::SchemaId& id,
                              const zur_counters_schema_t* schema, const zur_counters_data_t* block,
                              size_t remaining, CountersFound& found);
    size_t handleEventBlock(const zur_source_t* source, const zur::data::SchemaId& id,
                            const zur_schema_t* schema, uint16_t typeIndex, const zur_event_header_t* header,
                            size_t remaining, EventsFound& found, bool& opaque);
    bool handlePythonEvent(const zur_data_page_t* page, const zur_type_system_t* typeSystem,
                           zur::SchemaManager* schemaManager);
    void handleContextBlock(const uint8_t* begin, const uint8_t* end, const std::string& tag);
    void updateCachedDataBlocks(const std::string& tag, const CountersFound& found, const uint8_t* schemaId,
                                const NewBlockCallback& onNewBlock);
    void updateCachedDataBlocks(const std::string& tag, const EventsFound& found,
                                const NewBlockCallback& onNewBlock);
    // The storage's dictionary index names, read once per process.
    static const std::set<std::string>& dictionaryIndexNames(const zur::data::CounterSetStorage& storage);

    // The decoder of one dictionary tag; its reader owns the CacheContext
    // whose pool the tag's records come from.
    struct TagDictReaderCtx {
        TagDictReaderCtx(Source& source, std::string tag);
        ~TagDictReaderCtx();
        std::string tag;
        Source* source;
        std::unique_ptr<DataDictionaryReader> reader;
        void* user = nullptr;
        uint8_t readerArea[16] = {};
        bool detected = false;
    };
    // A pooled record goes back to its pool, a record made by hand is freed.
    struct DictionaryRecordDeleter {
        void operator()(CacheContext::CachedEvent* event) const;
    };
    using DictionaryRecord = std::unique_ptr<CacheContext::CachedEvent, DictionaryRecordDeleter>;

    mutable std::mutex mutex;
    std::string name;
    zur::data::CounterSetStorage* storage;
    PrometheusStatistics* statistics;
    uint64_t metricsEvictionMs;
    bool compression;
    // Tags of dictionary pages with their decoders, and opaque tags that
    // are no dictionaries.
    std::unordered_map<std::string, std::shared_ptr<TagDictReaderCtx>> dictionaryReaders;
    std::set<std::string> nonDictionaryTags;
    std::set<std::string> opaqueTags;
    // Tag to index text to record; filled by the dictionary decoder.
    // Declared after the readers: its records return to their pools first.
    std::map<std::string, std::map<std::string, DictionaryRecord>> dictionaryEvents;
    std::map<BlockIndex, std::shared_ptr<CounterDataBlock>> counterBlocks;
    std::map<BlockIndex, std::shared_ptr<EventDataBlock>> eventBlocks;
    std::unique_ptr<zur::metrics::SingleValueMetricsData> metricsStore;
    bool incrementalUpdates;
    ScrapeTracker scrapeTracker;
    CacheChanges* changes = nullptr;
    // Under the mutex, with the change it reports.
    void changed() const
    {
        if (changes) changes->generation.fetch_add(1, std::memory_order_acq_rel);
    }
};

} // namespace zur::prometheus
