#pragma once

// Answers one data request of the exporter endpoint with a body rendered
// while it is sent. The constructor parses the target, prepares the render
// options, builds the serializer and the renderer and writes either a whole
// error response or the header of a successful one into its chunk ring;
// the HTTP session then drives it through is_done/prepare/consume, and
// rendering of further chunks is posted to the exporter's I/O context.
//
// Shared-owned: the session's body generator and every posted step hold
// it. All operations take `mutex_`, so the renderer, serializer, stream and
// ring are used by one thread at a time. A failure while rendering cuts
// the body: it is logged once and reported through prepare's error code,
// on which the session resets the connection instead of closing it
// cleanly, so that a client never takes a cut body for a whole one.

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "http/buffers_generator.h"
#include "http/http_error.h"
#include "http/router.h"
#include "prometheus/exporter/zur_spilling_streambuf.h"
#include "prometheus/exporter/zur_streamed_renderer.h"
#include "serializers/zur_render_options.h"

class PrometheusSerializer;

namespace zur::prometheus {
class DataBlockIndexTracker;
}

namespace zur::data {

class CounterSetStorage;
class MetadataStorage;

class PrometheusStreamedHandler : public std::enable_shared_from_this<PrometheusStreamedHandler> {
public:
    using const_buffers_type = yrn::http::BuffersGeneratorConcept::const_buffers_type;

    // Bounds of the two ring settings; a larger value takes the bound with
    // one warning per process.
    static constexpr std::size_t kMaxChunks = 64;
    static constexpr std::size_t kMaxChunkSize = std::size_t(256) << 20;

    struct HttpError {
        boost::beast::http::status status;
        std::string text;
    };

    // Never throws for a bad request: failures become the error response.
    // The storage, tracker and metadata storage outlive the handler.
    PrometheusStreamedHandler(boost::asio::io_context& ioContext, CounterSetStorage& storage,
                              MetadataStorage* metadata, zur::prometheus::DataBlockIndexTracker& tracker,
                              const yrn::http::Router::Request& request);
    ~PrometheusStreamedHandler();
    PrometheusStreamedHandler(const PrometheusStreamedHandler&) = delete;
    PrometheusStreamedHandler& operator=(const PrometheusStreamedHandler&) = delete;

    bool is_done() const;
    const_buffers_type prepare(boost::system::error_code& ec);
    void consume(std::size_t count);
    bool keep_alive() const { return keepAlive_; }

    uint32_t requestId() const { return requestId_; }
    const std::optional<HttpError>& error() const { return error_; }
    std::size_t numChunks() const { return streambuf_.numChunks(); }
    std::size_t chunkSize() const { return streambuf_.chunkSize(); }

    // The settings, bounded as the handler takes them.
    static std::size_t configuredNumChunks();
    static std::size_t configuredChunkSize();

private:
    void parseRequest(const std::string& method, const std::string& target,
                      const yrn::http::Parameters& query);
    void buildRenderContext(const yrn::http::Router::Request& request, MetadataStorage* metadata);
    void constructSerializer(MetadataStorage* metadata);
    void constructRenderer(MetadataStorage* metadata);
    void buildErrorResponse();
    void buildSuccessResponse();
    void checkHeaderFits();
    void setError(boost::beast::http::status status, const std::string& text);
    void setError(const yrn::http::GenericError& error) { setError(error.status(), error.what()); }
    // With mutex_ held.
    void scheduleRenderData();
    void asyncRenderNextChunk();
    // One rendering step, with mutex_ held; a failure cuts the response.
    void renderStep();
    void logRenderRequest() const;
    void logRenderOptions() const;
    void logStatistics() const;
    std::string requestIdText() const;

    boost::asio::io_context& ioContext_;
    uint32_t requestId_;
    Logger logger_;
    bool keepAlive_ = false;
    unsigned httpVersion_;
    CounterSetStorage& storage_;
    zur::prometheus::DataBlockIndexTracker& tracker_;
    StreamedRenderRequest request_;
    RenderOptions options_;
    mutable std::mutex mutex_;
    SpillingStreambuf streambuf_;
    std::ostream stream_;
    std::unique_ptr<PrometheusSerializer> serializer_;
    std::unique_ptr<StreamedRenderer> renderer_;
    bool renderScheduled_ = false;
    bool failed_ = false;
    std::optional<HttpError> error_;
    uint64_t startTime_;
    bool logDetails_;
};

} // namespace zur::data
