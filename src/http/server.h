#pragma once

// One HTTP listener bound to one endpoint address ("http://host:port" or
// "unix:///path") on an io_context its owner creates and runs. It owns the
// Router that answers every request of every connection.
//
// start(), stop(), getEndpoint(), joinMonitorThreads() and the destructor
// are called by the owner, one thread at a time. A Server must outlive every
// session it accepted: destroy it only after its io_context stopped running.
// The io_context must keep running after stop() for the session shutdown to
// end.
//
// Threads: the owner runs the io_context on threads of its own; the Server
// starts the request-monitor threads, which it keeps and joins itself
// (joinMonitorThreads() or destruction), so none outlives it.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "http/listener.h"
#include "http/router.h"

namespace yrn::http {

class Server {
public:
    static constexpr std::uint64_t kRequestBodyLimit = 16777216;

    // The parsed endpoint address.
    struct UrlView {
        explicit UrlView(const std::string& address);
        // Logs why an address is unusable, on each call.
        bool valid() const;

        std::string address;
        std::string scheme;
        std::string host;
        std::string path;
        std::uint16_t port = 0;
    };

    // Parses the address (a port that is not a number, or beyond the 32-bit
    // range, throws std::invalid_argument or std::out_of_range). Opens
    // nothing.
    Server(boost::asio::io_context& io_context, const std::string& address, const char* cert_file = nullptr,
           const char* key_file = nullptr, const char* dh_file = nullptr);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // True when the listener accepts connections. Host names are resolved
    // here, synchronously; a resolver error throws boost::system::system_error.
    bool start();
    // Stops accepting and begins the session shutdown; returns at once.
    void stop();
    std::string getEndpoint() const;
    // Stops and joins the request-monitor threads. Call once the threads
    // that run the io_context have returned: no request is handled then.
    // Later requests start new monitor threads.
    void joinMonitorThreads();

    const UrlView& url_view() const { return url_view_; }
    // The live-session bookkeeping of the listener; null before start().
    std::shared_ptr<SessionManager> session_manager() const;

    static void load_server_certificate(TlsContext& tls, const char* cert_file, const char* key_file,
                                        const char* dh_file);

private:
    bool remove_stale_socket() const;

    std::uint64_t request_body_limit_ = kRequestBodyLimit;
    boost::asio::io_context& io_context_;
    TlsContext tls_ = -1;

public:
    Router router;

private:
    // Before the listener: sessions refer to it through the session manager.
    CancellationMonitorPool monitors_;
    std::shared_ptr<IListener> listener_;
    std::shared_ptr<SessionManager> session_manager_;
    UrlView url_view_;
};

} // namespace yrn::http
