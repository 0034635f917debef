#include "prometheus/exporter/zur_prometheus_streamed_handler.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "common/zur_timestamp.h"
#include "prometheus/exporter/zur_streamed_counter_set_renderer.h"
#include "prometheus/exporter/zur_streamed_extended_counter_set_renderer.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_fixed_csv_serializer.h"
#include "serializers/zur_prometheus_serializer.h"
#include "serializers/zur_super_metrics_serializer.h"
#include "sets/zur_counter_set_storage.h"
#include "sets/zur_query_parser.h"

namespace zur::data {

namespace bhttp = boost::beast::http;

namespace {

uint32_t NextRequestId()
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return std::uniform_int_distribution<uint32_t>()(generator);
}

std::string Hex8(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string Printf(const char* format, const std::string& a, const std::string& b)
{
    std::vector<char> text(std::char_traits<char>::length(format) + a.size() + b.size() + 1);
    std::snprintf(text.data(), text.size(), format, a.c_str(), b.c_str());
    return text.data();
}

unsigned long NumberSetting(const char* name, unsigned long fallback)
{
    return zur::plugin::get_configuration_option<unsigned long>(nullptr, name, fallback, "ZUR_");
}

// One warning per process for a setting above its bound.
std::size_t Bounded(unsigned long value, std::size_t bound, const char* name, std::atomic<bool>& warned)
{
    if (value <= bound) return value;
    if (!warned.exchange(true))
        zur_log_warning("[psr] %s %lu is above the largest value %zu; using %zu", name, value, bound, bound);
    return bound;
}

const char* YesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::size_t PrometheusStreamedHandler::configuredNumChunks()
{
    static std::atomic<bool> warned{false};
    const unsigned long value = NumberSetting("prometheus-streamed-renderer-num-chunks", 3);
    return Bounded(value < 3 ? 3 : value, kMaxChunks, "prometheus-streamed-renderer-num-chunks", warned);
}

std::size_t PrometheusStreamedHandler::configuredChunkSize()
{
    static std::atomic<bool> warned{false};
    const unsigned long value = NumberSetting("prometheus-streamed-renderer-chunk-size", 10485760);
    return Bounded(value == 0 ? 1048576 : value, kMaxChunkSize, "prometheus-streamed-renderer-chunk-size",
                   warned);
}

PrometheusStreamedHandler::PrometheusStreamedHandler(boost::asio::io_context& ioContext,
                                                     CounterSetStorage& storage, MetadataStorage* metadata,
                                                     zur::prometheus::DataBlockIndexTracker& tracker,
                                                     const yrn::http::Router::Request& request)
    : ioContext_(ioContext), requestId_(NextRequestId()), logger_("[psr] [" + Hex8(requestId_) + "] "),
      httpVersion_(static_cast<unsigned>(request.version)), storage_(storage), tracker_(tracker),
      streambuf_(configuredNumChunks(), configuredChunkSize()), stream_(&streambuf_),
      startTime_(zur_take_timestamp()),
      logDetails_(zur::plugin::get_configuration_option<std::string>(
                      nullptr, "prometheus-streamed-renderer-log-details", "0", "ZUR_") == "1")
{
    logger_.info("Start processing request %s %s", request.method.c_str(), request.path.c_str());
    if (logDetails_) {
        logger_.info("Handler configuration:");
        logger_.info("  chunk size, bytes : %zu", streambuf_.chunkSize());
        logger_.info("  number of chunks  : %zu", streambuf_.numChunks());
    }
    buildRenderContext(request, metadata);
    try {
        if (error_)
            buildErrorResponse();
        else
            buildSuccessResponse();
    } catch (const std::exception& e) {
        // Only memory can fail here; the session answers nothing sensible
        // without a header, so the connection is cut.
        logger_.error("Failed to write the response header: %s", e.what());
        failed_ = true;
    }
}

PrometheusStreamedHandler::~PrometheusStreamedHandler()
{
    logStatistics();
}

void PrometheusStreamedHandler::parseRequest(const std::string& method, const std::string& target,
                                             const yrn::http::Parameters& query)
{
    if (method != "GET")
        throw yrn::http::ErrorMethodNotAllowed(
            Printf("Unsupported method '%s' for the endpoint '%s'", method, target));
    std::vector<std::string> items;
    for (size_t start = 0; start <= target.size();) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        if (end > start) items.push_back(target.substr(start, end - start));
        start = end + 1;
    }
    if (items.empty()) throw yrn::http::ErrorBadRequest("endpoint is empty");
    size_t pos = 0;
    if (items[pos] == "labels") {
        request_.useLabels = true;
        ++pos;
    }
    if (pos < items.size()) {
        const std::string& word = items[pos];
        if (word == "csv" || word == "json" || word == "promhash") {
            request_.outputType = word == "csv"    ? kOutputCsv
                                  : word == "json" ? kOutputJson
                                                   : kOutputSuperMetrics;
            ++pos;
        }
    }
    if (pos == items.size()) throw yrn::http::ErrorBadRequest("endpoint is empty");
    std::list<filter::FilterSpec> filters;
    if (items[pos] == "metrics") {
        ++pos;
        if (pos < items.size()) filters.push_back(filter::typeNameMatchFilterSpec(items[pos++]));
    } else if (items[pos] == "metrics_extended") {
        ++pos;
    } else {
        const size_t left = items.size() - pos;
        if (left >= 4) throw yrn::http::ErrorBadRequest("malformed request");
        auto applyType = [&](zur::prometheus::DataSetType type) {
            request_.dataSetKinds = type == zur::prometheus::DataSetType::cset   ? kKindCounterSets
                                    : type == zur::prometheus::DataSetType::fset ? kKindFieldSets
                                                                                 : kKindExtended;
        };
        if (left == 2) {
            const std::string& first = items[pos++];
            if (first == "cset" || first == "fset" || first == "xcset")
                applyType(zur::prometheus::parseDataSetType(first));
            else
                request_.sourceId = first;
        } else if (left == 3) {
            request_.sourceId = items[pos++];
            applyType(zur::prometheus::parseDataSetType(items[pos++]));
        }
        const std::string& name = items[pos++];
        try {
            request_.dataSetName = zur::prometheus::DataSetName(name);
        } catch (const std::invalid_argument& e) {
            throw yrn::http::ErrorBadRequest(Printf("Invalid data set file name '%s': %s", name, e.what()));
        }
    }
    if (pos != items.size()) {
        char text[128];
        std::snprintf(text, sizeof text, "Malformed request. Expected %zu path items, got %zu", pos,
                      items.size());
        throw yrn::http::ErrorBadRequest(text);
    }
    for (auto& spec : filter::QueryParser::parse(query))
        filters.push_back(std::move(spec));
    request_.filters = std::move(filters);
}

void PrometheusStreamedHandler::buildRenderContext(const yrn::http::Router::Request& request,
                                                   MetadataStorage* metadata)
{
    try {
        parseRequest(request.method, request.path, request.parameters);
        logRenderRequest();
        options_.load(nullptr, "PROMETHEUS");
        options_.printTimestamps = zur_getenv_bool("PROMETHEUS_SHOW_TIMESTAMPS", true);
        options_.usecTimestamp = zur_getenv_bool("PROMETHEUS_TIMESTAMP_MICROSECONDS", false);
        if (request_.dataSetKinds & kKindExtended) {
            options_.useSourceIdAsLabel = false;
            options_.addStringCountersAsLabels = true;
        } else {
            options_.useSourceIdAsLabel = true;
        }
        logRenderOptions();
        request_.useLabels = request_.useLabels || options_.alwaysUseLabels;
        options_.useLabels = request_.useLabels;
        constructSerializer(metadata);
        if (!serializer_) throw yrn::http::ErrorInternalFailure("Failed to construct serializer");
        constructRenderer(metadata);
        if (!renderer_) throw yrn::http::ErrorInternalFailure("Failed to construct renderer");
        if (logDetails_) renderer_->logStatistics();
    } catch (const yrn::http::GenericError& e) {
        if (e.status() == bhttp::status::no_content)
            error_ = HttpError{e.status(), e.what()};
        else
            setError(e);
    } catch (const std::invalid_argument& e) {
        setError(bhttp::status::bad_request, e.what());
    } catch (const std::exception& e) {
        setError(bhttp::status::internal_server_error, e.what());
    }
    if (error_) renderer_.reset();
}

void PrometheusStreamedHandler::constructSerializer(MetadataStorage* metadata)
{
    MetadataStorage* labels = request_.useLabels ? metadata : nullptr;
    switch (request_.outputType) {
    case kOutputPrometheus:
        serializer_ = std::make_unique<PrometheusSerializer>(options_, labels, stream_);
        break;
    case kOutputSparseCsv:
    case kOutputCsv: serializer_ = std::make_unique<FixedCSVSerializer>(options_, labels, stream_); break;
    case kOutputJson:
        serializer_ = std::make_unique<FastJsonSerializer>(request_.useLabels, options_.printTimestamps,
                                                           options_.useTagAsLabel, options_.usecTimestamp,
                                                           labels, stream_);
        break;
    case kOutputSuperMetrics:
        serializer_ = std::make_unique<SuperMetricsPrometheusSerializer>(
            request_.useLabels, options_.printTimestamps, options_.useTagAsLabel, false, labels, stream_);
        break;
    default: break;
    }
}

void PrometheusStreamedHandler::constructRenderer(MetadataStorage* metadata)
{
    const bool csv = request_.outputType == kOutputCsv || request_.outputType == kOutputSparseCsv;
    try {
        if (request_.dataSetKinds & kKindExtended) {
            RenderOptions copy = options_;
            copy.useLabels = request_.useLabels;
            renderer_ = std::make_unique<StreamedExtendedCounterSetRenderer>(
                request_, copy, tracker_, storage_, *serializer_, streambuf_, logger_,
                request_.useLabels && csv ? metadata : nullptr);
        } else {
            renderer_ = std::make_unique<StreamedCounterSetRenderer>(
                request_, options_, tracker_, storage_, *serializer_, streambuf_, logger_,
                request_.outputType == kOutputCsv && request_.useLabels ? metadata : nullptr);
        }
    } catch (const DataSetFileManager::FileNotFoundException& e) {
        throw yrn::http::ErrorNotFound(e.what());
    } catch (const CounterSetStorage::FileParseException& e) {
        throw yrn::http::ErrorBadRequest(e.what());
    } catch (const CounterSetStorage::InternalErrorException& e) {
        throw yrn::http::ErrorInternalFailure(e.what());
    }
}

void PrometheusStreamedHandler::setError(bhttp::status status, const std::string& text)
{
    logger_.error("%s", text.c_str());
    error_ = HttpError{status, text};
}

std::string PrometheusStreamedHandler::requestIdText() const
{
    return Hex8(requestId_);
}

void PrometheusStreamedHandler::checkHeaderFits()
{
    // The spill area sends it whole all the same; the record says the
    // ring is too small.
    if (streambuf_.hasSpill() || streambuf_.currentWriteChunkReady())
        logger_.error(
            "response header did not fit into the buffer; check the number of chunks and the chunk size");
}

void PrometheusStreamedHandler::buildErrorResponse()
{
    bhttp::response<bhttp::string_body> response{error_->status, httpVersion_};
    response.set(bhttp::field::server, yrn::http::ServerHeaderValue());
    response.set("X-Request-ID", requestIdText());
    response.keep_alive(keepAlive_);
    if (error_->status != bhttp::status::no_content) {
        response.set(bhttp::field::content_type, "application/json");
        response.body() = yrn::http::GenericError(error_->status, error_->text).marshallJson();
    }
    response.prepare_payload();
    stream_ << response;
    checkHeaderFits();
}

void PrometheusStreamedHandler::buildSuccessResponse()
{
    bhttp::response<bhttp::empty_body> response{bhttp::status::ok, httpVersion_};
    response.set(bhttp::field::server, yrn::http::ServerHeaderValue());
    response.set("X-Request-ID", requestIdText());
    response.set(bhttp::field::content_type, serializer_ ? serializer_->contentType() : "text/plain");
    response.prepare_payload();
    response.erase(bhttp::field::content_length);
    response.keep_alive(false);
    response.set(bhttp::field::connection, "close");
    stream_ << response.base();
    checkHeaderFits();
}

bool PrometheusStreamedHandler::is_done() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false; // until prepare has reported it
    if (renderer_ && !renderer_->isDone()) return false;
    return streambuf_.pendingBytes() == 0 && !streambuf_.anyChunkReady() && !streambuf_.hasSpill();
}

void PrometheusStreamedHandler::renderStep()
{
    if (failed_) return;
    try {
        renderer_->renderNextChunk();
        if (stream_.fail()) throw std::runtime_error("the response stream failed");
    } catch (const std::exception& e) {
        failed_ = true;
        logger_.error("Rendering failed, the response is cut: %s", e.what());
    } catch (...) {
        failed_ = true;
        logger_.error("Rendering failed, the response is cut: %s", "unknown exception");
    }
}

PrometheusStreamedHandler::const_buffers_type
PrometheusStreamedHandler::prepare(boost::system::error_code& ec)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ec = {};
    const_buffers_type buffers = streambuf_.prepare();
    if (buffers.empty() && renderer_ && !renderer_->isDone()) {
        renderStep();
        buffers = streambuf_.prepare();
    }
    if (buffers.empty() && !failed_ && (!renderer_ || renderer_->isDone())) {
        streambuf_.flushWriteChunk();
        buffers = streambuf_.prepare();
    }
    if (failed_) {
        // What is still in the ring is dropped with the connection.
        ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
        return {};
    }
    if (logDetails_)
        logger_.info("prepared %zu bytes of the data, limit is reached: %s",
                     buffers.empty() ? std::size_t(0) : buffers[0].size(),
                     YesNo(streambuf_.nextWriteChunkReady()));
    return buffers;
}

void PrometheusStreamedHandler::consume(std::size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    streambuf_.consume(count);
    scheduleRenderData();
}

void PrometheusStreamedHandler::scheduleRenderData()
{
    if (renderScheduled_ || failed_ || !renderer_ || renderer_->isDone()) return;
    if (streambuf_.hasSpill() || streambuf_.nextWriteChunkReady()) return;
    renderScheduled_ = true;
    try {
        boost::asio::post(ioContext_, [self = shared_from_this()] { self->asyncRenderNextChunk(); });
    } catch (const std::exception& e) {
        logger_.error("Failed to schedule render data: %s", e.what());
        renderScheduled_ = false;
    }
}

void PrometheusStreamedHandler::asyncRenderNextChunk()
{
    std::lock_guard<std::mutex> lock(mutex_);
    renderScheduled_ = false;
    if (renderer_ && !renderer_->isDone()) renderStep();
    scheduleRenderData();
}

void PrometheusStreamedHandler::logRenderRequest() const
{
    if (!logDetails_) return;
    logger_.info("Request parameters:");
    logger_.info("  Output type       : %s", outputTypeName(request_.outputType));
    logger_.info("  Use labels        : %s", YesNo(request_.useLabels));
    logger_.info("  Data set name     : %s", request_.dataSetName.str().c_str());
    logger_.info("  Source ID         : %s", request_.sourceId.c_str());
    logger_.info("  Filter spec size  : %zu", request_.filters.size());
}

void PrometheusStreamedHandler::logRenderOptions() const
{
    if (!logDetails_) return;
    logger_.info("Render options:");
    logger_.info("  use metadata storage  : %s", YesNo(options_.useLabels));
    logger_.info("  use tag as label      : %s", YesNo(options_.useTagAsLabel));
    logger_.info("  use typename as label : %s", YesNo(options_.useTypenameAsLabel));
    logger_.info("  use source id as label: %s", YesNo(options_.useSourceIdAsLabel));
    logger_.info("  use name aliases      : %s", YesNo(options_.useNameAliases));
    logger_.info("  print timestamps      : %s", YesNo(options_.printTimestamps));
    logger_.info("  always use labels     : %s", YesNo(options_.alwaysUseLabels));
    logger_.info("  usec timestamps       : %s", YesNo(options_.usecTimestamp));
}

void PrometheusStreamedHandler::logStatistics() const
{
    const std::size_t kilobytes = streambuf_.totalWritten() / 1024;
    const uint64_t elapsed = zur_take_timestamp() - startTime_;
    if (elapsed < 1000) {
        logger_.info("response rendered in less than 1 ms, total kilobytes rendered: %zu", kilobytes);
        return;
    }
    const std::size_t ms = static_cast<std::size_t>(elapsed / 1000);
    logger_.info("response rendered in %zu ms, total kilobytes rendered: %zu, throughput: %zu KB/s", ms,
                 kilobytes, kilobytes * 1000 / ms);
}

} // namespace zur::data
