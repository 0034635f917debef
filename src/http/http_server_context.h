#pragma once

// The self-contained HTTP API service: an event loop, a pool of threads
// named "yrn_http_<n>" that run it, a Server bound to one address and the
// handler registry over it.
//
// Start(), Stop() and destruction are called by the owner on one thread;
// stop before destroying. Stop() returns once every thread of the service,
// the workers and the Server's request monitors, has been joined; it waits
// for requests still being handled.

#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "http/http_server.h"
#include "http/server.h"

namespace yrn::http {

class HTTPServerContext {
public:
    static const std::size_t kNumThreadsDefault;
    static const std::size_t kNumThreadsMax; // hardware threads, 0 when unknown
    static const char* const kNumThreadsConfigName;

    // Binds nothing yet; throws what the Server's address parsing throws.
    explicit HTTPServerContext(const std::string& address);
    ~HTTPServerContext();

    HTTPServerContext(const HTTPServerContext&) = delete;
    HTTPServerContext& operator=(const HTTPServerContext&) = delete;

    // The count, capped at kNumThreadsMax (when known) and at least 1.
    HTTPServerContext& WithNumberOfThreads(std::size_t count);
    // Throws std::runtime_error when the server does not start.
    void Start();
    void Stop();
    void StartEventLoop(std::size_t count);
    void StopEventLoop();

    Server& server() { return *server_; }
    HTTPServer& http_server() { return *http_server_; }
    std::size_t threads() const { return threads_; }

private:
    std::size_t threads_ = kNumThreadsDefault;
    boost::asio::io_context io_context_;
    boost::thread_group thread_group_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<HTTPServer> http_server_;
};

} // namespace yrn::http
