#include "http/http_server_context.h"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <exception>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_thread_name.h"

namespace yrn::http {

const std::size_t HTTPServerContext::kNumThreadsDefault = 1;
const std::size_t HTTPServerContext::kNumThreadsMax = boost::thread::hardware_concurrency();
const char* const HTTPServerContext::kNumThreadsConfigName = "ZUR_HTTP_MANAGER_CONCURRENCY";

HTTPServerContext::HTTPServerContext(const std::string& address)
    : server_(std::make_unique<Server>(io_context_, address, nullptr, nullptr, nullptr)),
      http_server_(std::make_unique<HTTPServer>(*server_))
{
    zur_log_debug("[zur HTTP server context] bound http server to address '%s'", address.c_str());
}

HTTPServerContext::~HTTPServerContext()
{
    // The owner should have stopped us; never free what running threads use.
    if (thread_group_.size() != 0 && !io_context_.stopped()) {
        try {
            Stop();
        } catch (const std::exception& error) {
            zur_log_error("[zur HTTP API] failed to stop service: %s", error.what());
        }
    }
    // In this order: the registry (its objects and the help), the server,
    // then the threads and the event loop.
    http_server_.reset();
    server_.reset();
}

HTTPServerContext& HTTPServerContext::WithNumberOfThreads(std::size_t count)
{
    // No thread would leave the service started yet deaf, so at least one
    // runs; an unknown hardware count does not cap.
    if (kNumThreadsMax > 0) count = std::min(count, kNumThreadsMax);
    threads_ = std::max<std::size_t>(count, 1);
    return *this;
}

void HTTPServerContext::Start()
{
    if (!server_->start())
        throw std::runtime_error("cannot start the HTTP server on '" + server_->url_view().address + "'");
    StartEventLoop(threads_);
}

void HTTPServerContext::StartEventLoop(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        thread_group_.create_thread([this, i] {
            zur_set_thread_name("yrn_http_%zu", i);
            try {
                io_context_.run();
                zur_log_debug("[zur HTTP server context] service ending a processing thread, reason: normal "
                              "shutdown");
            } catch (const std::exception& error) {
                zur_log_info("[zur HTTP server context] service ending a processing thread, reason: %s",
                             error.what());
            }
        });
    }
    zur_log_debug("[zur HTTP server context] has started on %lu thread(s)",
                  static_cast<unsigned long>(count));
}

void HTTPServerContext::Stop()
{
    server_->stop();
    StopEventLoop();
}

void HTTPServerContext::StopEventLoop()
{
    if (thread_group_.size() != 0) {
        io_context_.stop();
        thread_group_.join_all();
    }
    // No request is handled any more: the monitors can go too, so that no
    // thread of ours is left once Stop() returns.
    server_->joinMonitorThreads();
}

} // namespace yrn::http
