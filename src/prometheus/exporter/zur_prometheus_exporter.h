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
#include <memory>
#include <string>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "exporters/zur_exporter.h"
#include "metadata/zur_metadata_storage.h"
#include "prometheus/exporter/zur_periodic_task.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "prometheus/exporter/zur_statistic_storage.h"
#include "prometheus/store/zur_data_block_index.h"

namespace yrn::http {
class Server;
}

// True for "cset", "fset" and "xcset" (case-sensitive).
ZUR_EXPORT bool isDataSetTypeName(const std::string& text);

class ZUR_EXPORT PrometheusExporter : public yrn::exp::ExporterSwitcher<PrometheusExporter> {
public:
    PrometheusExporter(const zur_custom_options* options, bool mallocMaintenance);
    ~PrometheusExporter() override;

    std::string id() const override { return "prometheus"; }
    // Pages are taken in by the intake; until it lands nothing is cached.
    void append(const yrn::ClientId&, const zur_type_system_t*, const zur_data_page_t*) override {}
    void append_yrn(const yrn::ClientId&, const zur_data_page_t*, zur::SchemaManager*) override {}
    PrometheusExporter(const PrometheusExporter&) = delete;
    PrometheusExporter& operator=(const PrometheusExporter&) = delete;

    bool setEndpoint(const std::string& endpoint);
    // False when the server does not listen, or without a server, or when
    // already started: then nothing is started.
    bool start();
    bool stop();
    const std::string& getEndpoint() const { return endpoint_; }

    bool setCsetDir(const std::string& dir);
    // Every line of the file, without its newline and untrimmed.
    static bool readLinesFromFile(const char* path, std::list<std::string>& lines);
    bool setMetadataStorage(zur_metadata_storage_t* storage);

    bool setCounter(zur::prometheus::MetricType type, const char* name, uint64_t value,
                    const uint64_t* timestamp, const char* const (*labels)[2]);
    bool setCounter(zur::prometheus::MetricType type, const char* name, double value,
                    const uint64_t* timestamp, const char* const (*labels)[2]);
    void bindStatistics();
    void logStatistics();

    // h hardware threads (0 counts as 1); ZUR_PROMETHEUS_NUM_THREADS wins.
    static int workerPoolSize(unsigned hardwareThreads);
    // Test seam: the hardware thread count the pool is sized from.
    static std::function<unsigned()> hardwareConcurrency;

    PrometheusStatistics* statistics() { return statistics_.get(); }
    StatisticStorage* statisticStorage() { return statisticStorage_.get(); }
    zur::prometheus::DataBlockIndexTracker& tracker() { return tracker_; }

private:
    void registerRoutes();
    void runWorker(int index);

    boost::asio::io_context ioContext_;
    bool mallocMaintenance_;
    std::unique_ptr<PrometheusStatistics> statistics_;
    std::unique_ptr<StatisticStorage> statisticStorage_;
    std::unique_ptr<StatisticStorage::RenderableStorage<PrometheusStatistics>> statisticsRenderable_;
    zur::prometheus::DataBlockIndexTracker tracker_;
    std::vector<std::shared_ptr<zur::data::PeriodicTask>> tasks_;
    std::unique_ptr<yrn::http::Server> server_;
    std::string endpoint_;
    boost::thread_group workers_;
    bool started_ = false;
    std::string csetDir_;
    zur_metadata_storage_t* metadataStorage_ = nullptr;
};
