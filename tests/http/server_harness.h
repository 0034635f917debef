#pragma once

// A Server on an io_context run by a few threads. The Server is stopped and
// the threads joined before the Server goes, as its owner must.

#include <memory>
#include <string>

#include "http/server.h"
#include "http_test_support.h"

namespace zur_test {

class ServerHarness {
public:
    explicit ServerHarness(int threads = 2) : runner_(threads) {}
    ~ServerHarness() { Shutdown(); }

    yrn::http::Server& Tcp()
    {
        port_ = FreePort();
        server_ =
            std::make_unique<yrn::http::Server>(runner_.io(), "http://127.0.0.1:" + std::to_string(port_));
        return *server_;
    }
    yrn::http::Server& Unix(const std::string& path)
    {
        server_ = std::make_unique<yrn::http::Server>(runner_.io(), "unix://" + path);
        return *server_;
    }
    void Shutdown()
    {
        if (server_) server_->stop();
        runner_.Stop();
        server_.reset();
    }
    yrn::http::Server& server() { return *server_; }
    unsigned short port() const { return port_; }
    RawClient Connect(int receive_buffer = 0) const { return RawClient::Tcp(port_, receive_buffer); }
    std::size_t LiveSessions() const
    {
        auto manager = server_ ? server_->session_manager() : nullptr;
        return manager ? manager->live_sessions() : 0;
    }

private:
    IoRunner runner_;
    std::unique_ptr<yrn::http::Server> server_;
    unsigned short port_ = 0;
};

} // namespace zur_test
