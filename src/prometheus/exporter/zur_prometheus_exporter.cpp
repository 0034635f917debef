#include "prometheus/exporter/zur_prometheus_exporter.h"

#include <cstdio>
#include <fstream>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema_manager.h"
#include "http/http_error.h"
#include "http/server.h"
#include "metadata/zur_metadata_labels.h"
#include "prometheus/exporter/zur_prometheus_streamed_handler.h"
#include "sets/zur_data_set.h"

std::function<unsigned()> PrometheusExporter::hardwareConcurrency = [] {
    return boost::thread::hardware_concurrency();
};

PrometheusExporter::PrometheusExporter(const zur_custom_options* options, bool mallocMaintenance)
    : PrometheusExporter(nullptr, false, options, mallocMaintenance)
{
}

PrometheusExporter::PrometheusExporter(boost::asio::io_context& context, bool externalLoop,
                                       const zur_custom_options* options, bool mallocMaintenance)
    : PrometheusExporter(&context, externalLoop, options, mallocMaintenance)
{
}

// ioContext_ is declared before context_: the own loop exists before the
// reference to the loop in use is bound.
PrometheusExporter::PrometheusExporter(boost::asio::io_context* context, bool externalLoop,
                                       const zur_custom_options* options, bool mallocMaintenance)
    : context_(context ? *context : ioContext_), externalLoop_(externalLoop), options_(options),
      mallocMaintenance_(mallocMaintenance), keyValueQueue_(std::make_unique<KeyValueQueue>()),
      kmvHandler_(std::make_unique<KMVCollectionHandler>()),
      statistics_(std::make_unique<PrometheusStatistics>()),
      statisticStorage_(std::make_unique<StatisticStorage>())
{
    init();
}

PrometheusExporter::~PrometheusExporter()
{
    if (server_) {
        try {
            stop();
        } catch (const std::exception& e) {
            zur_log_error("Failed to stop http server: %s", e.what());
        }
    }
    tasks_.clear();
}

void PrometheusExporter::bindStatistics()
{
    statisticsRenderable_ = std::make_unique<StatisticStorage::RenderableStorage<PrometheusStatistics>>(
        statistics_.get(),
        [](PrometheusStatistics& stats, std::list<StatisticStorage::CounterRepresentation>& list) {
            stats.fillCounterRepList(list);
        });
    statisticStorage_->renderables.push_back(statisticsRenderable_.get());
}

void PrometheusExporter::logStatistics()
{
    statistics_->logStatistics();
}

bool PrometheusExporter::setCounter(zur::prometheus::MetricType type, const char* name, uint64_t value,
                                    const uint64_t* timestamp, const char* const (*labels)[2])
{
    return statisticStorage_->setCounter<uint64_t>(type, name, value, timestamp, labels);
}

bool PrometheusExporter::setCounter(zur::prometheus::MetricType type, const char* name, double value,
                                    const uint64_t* timestamp, const char* const (*labels)[2])
{
    return statisticStorage_->setCounter<double>(type, name, value, timestamp, labels);
}

bool isDataSetTypeName(const std::string& text)
{
    try {
        zur::prometheus::parseDataSetType(text);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

bool PrometheusExporter::readLinesFromFile(const char* path, std::list<std::string>& lines)
{
    if (!path) {
        zur_log_error("Unable to read prometheus indexes from file: file_name is null");
        return false;
    }
    if (!*path) {
        zur_log_error("Unable to read prometheus indexes from file: file_name is empty");
        return false;
    }
    std::ifstream file(path);
    if (!file) {
        zur_log_error("Unable to open prometheus indexes file %s", path);
        return false;
    }
    lines.clear();
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return true;
}

bool PrometheusExporter::setMetadataStorage(zur_metadata_storage_t* storage)
{
    if (metadataStorage_) {
        zur_log_error("Unable to set metadata storage: storage is already set");
        return false;
    }
    metadataStorage_ = storage;
    return true;
}

void PrometheusExporter::registerRoutes()
{
    using verb = boost::beast::http::verb;
    auto& router = server_->router;
    const std::vector<verb> all = {verb::get, verb::post, verb::put, verb::delete_};
    router.registerPatternHandler(
        "/json/management/*", all,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "application/json"});
            processJsonManagementRequest(request.path, request.parameters, request.method, request.body, out,
                                         &request);
        });
    router.registerPatternHandler(
        "/management/*", all,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "text/plain; charset=utf-8"});
            processManagementRequest(request.path, request.parameters, request.method, request.body, out,
                                     &request);
        });
    logManagementAccess(server_->getEndpoint());
    router.registerPatternHandler(
        "/collection/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters&) {
            // Starting a provider changes state: the management gate applies.
            checkManagementAccess(request);
            processCollectionRequest(request.path, request.parameters, request.method, request.body, out);
        });
    router.registerPatternHandler(
        "/json/python_dict/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "application/json"});
            processPythonDictionaryRequest(request.path, request.parameters, "", zur::prometheus::Json, out);
        });
    router.registerPatternHandler(
        "/get_schema/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "application/json"});
            processGetSchemaRequest(request.path, request.parameters, out);
        });
    router.registerPatternHandler(
        "/json/get_collection/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "application/json"});
            processGetCollectionRequest(request.path, request.parameters, zur::prometheus::Json, out);
        });
    router.registerPatternHandler(
        "/ondemand/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            processOnDemandMetricsRequest(request.client_id, request.path, request.parameters, request.headers,
                                          request.method, request.body, out, params);
        });
    router.registerPatternHandler(
        "/labels/direct/csv/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "text/csv; charset=utf-8"});
            processDirectCsvRequest(request.path.substr(7), request.client_id, request.parameters, true, out);
        });
    router.registerPatternHandler(
        "/direct/csv/*", verb::get,
        [this](const yrn::http::RouterRequest& request, std::ostream& out, yrn::http::Parameters& params) {
            params.push_back({"Content-Type", "text/csv; charset=utf-8"});
            processDirectCsvRequest(request.path, request.client_id, request.parameters, alwaysUseLabels_, out);
        });
    PrometheusStatistics* stats = statistics_.get();
    const bool streamed = streamedRendererEnabled();
    // In streamed mode the data requests are reached under "/legacy".
    auto legacy = [this, stats, streamed](const yrn::http::RouterRequest& request, std::ostream& out,
                                          yrn::http::Parameters& params) {
        zur_log_debug("registerUnknownHandler from %s to target: %s\nmethod: %s\n request:%s",
                      request.client_id.c_str(), request.path.c_str(), request.method.c_str(),
                      request.body.c_str());
        const uint64_t start = zur_take_timestamp();
        const std::streampos before = out.tellp();
        std::string path = request.path;
        if (streamed && path.rfind("/legacy/", 0) == 0) path.erase(0, 7);
        handleRequest(request.client_id, path, request.parameters, request.headers, request.method,
                      request.body, out, params);
        const std::streampos after = out.tellp();
        const uint64_t written =
            (before != std::streampos(-1) && after != std::streampos(-1) && after > before)
                ? static_cast<uint64_t>(after - before)
                : 0;
        stats->onScrape(request.path, zur_take_timestamp() - start, written);
    };
    if (streamed) {
        router.registerPatternHandler("/legacy/*", verb::get, legacy);
        router.unknown_target_handler = [this](const yrn::http::RouterRequest& request) {
            zur::data::MetadataStorage* metadata = metadataStorage_;
            return yrn::http::BuffersGenerator::make(std::make_shared<zur::data::PrometheusStreamedHandler>(
                context_, counterSetStorage_, metadata, tracker_, request));
        };
    } else {
        router.unknown_target_handler = router.wrapRequestHandler(legacy);
    }
}

bool PrometheusExporter::setEndpoint(const std::string& endpoint)
{
    std::unique_ptr<yrn::http::Server> server;
    try {
        server = std::make_unique<yrn::http::Server>(context_, endpoint);
    } catch (const std::exception& e) {
        zur_log_error("[prometheus] invalid endpoint %s: %s", endpoint.c_str(), e.what());
        return false;
    }
    if (!server->url_view().valid()) {
        server_.reset();
        return false;
    }
    server_ = std::move(server);
    registerRoutes();
    endpoint_ = server_->getEndpoint();
    return true;
}

int PrometheusExporter::workerPoolSize(unsigned hardwareThreads)
{
    const int h = hardwareThreads == 0 ? 1 : static_cast<int>(hardwareThreads);
    int size = h >= 16 ? 4 : (h / 4 >= 1 ? h / 4 : 1);
    if (const char* text = zur_getenv("ZUR_PROMETHEUS_NUM_THREADS")) {
        int configured = 0;
        if (std::sscanf(text, "%d", &configured) == 1) size = configured;
    }
    return size < 1 ? h : size;
}

void PrometheusExporter::runWorker(int index)
{
    zur_set_thread_name("prom_exp_%d", index);
    zur_log_debug("prometheus running http server");
    try {
        context_.run();
        zur_log_debug("prometheus stopping http server. reason: normal completion");
    } catch (const std::exception& e) {
        zur_log_debug("prometheus stopping http server. reason: %s", e.what());
    }
}

bool PrometheusExporter::start()
{
    // A second start, or one without a server, starts nothing.
    if (started_ || !server_) return false;
    pageFilter_.LogConfiguration();
    // Reported, not ignored: an exporter that does not listen is no success.
    if (!server_->start()) return false;
    started_ = true;
    for (auto& task : tasks_)
        task->Start();
    if (externalLoop_) return true;
    const int size = workerPoolSize(hardwareConcurrency());
    zur_log_info("Starting Prometheus exporter on the pool of %d threads", size);
    for (int i = 0; i < size; ++i)
        workers_.create_thread([this, i] { runWorker(i); });
    return true;
}

bool PrometheusExporter::stop()
{
    zur_log_info("Stopping Prometheus exporter");
    // Wakes workers waiting for on-demand sampling, so they can be joined.
    if (const zur::data::SamplingManagerSlot::Hold hold(samplingManager_); hold.get()) {
        zur_log_debug("Stopping OnDemandSamplingManager before HTTP server shutdown");
        hold.get()->shutdown();
    }
    if (server_) server_->stop();
    // A request that read the manager just before the shutdown may have
    // opened a new group; its worker must not wait out its timeout.
    samplingManager_.drain();
    for (auto& task : tasks_)
        task->Stop();
    tasks_.clear();
    workers_.join_all();
    if (server_) server_->joinMonitorThreads();
    server_.reset();
    zur_log_debug("Resetting HTTP server");
    return true;
}
