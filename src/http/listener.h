#pragma once

// The accepting side of a Server: opens, binds and listens on the endpoint,
// accepts connections one after another, gives each a strand of its own and
// hands it to a session of the kind the endpoint serves. Closing stops
// accepting and starts the bounded shutdown of the live sessions.
//
// Shared-owned. run() and close() are called by the Server's owner; accept
// completions and detection run on the acceptor's strand.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/http_handler.h"
#include "http/session_manager.h"

namespace yrn::http {

// Kinds of session an endpoint serves.
enum SessionKind : std::uint8_t {
    kSessionPlain = 1, // HTTP over TCP
    kSessionTls = 2,   // TLS over TCP (not built: refused)
    kSessionUnix = 4,  // HTTP over a unix-domain socket
};

// Placeholder of a TLS context; nothing reads it.
using TlsContext = std::int64_t;

class IListener : public std::enable_shared_from_this<IListener> {
public:
    virtual ~IListener() = default;
    virtual bool run() = 0;
    virtual void close() = 0;
};

template <class Protocol> class Listener final : public IListener {
public:
    using endpoint_type = typename Protocol::endpoint;

    static constexpr const char* kMaxConnectionsSetting = "ZUR_HTTP_SERVER_MAX_CONNECTIONS";
    static constexpr std::size_t kMaxConnectionsDefault = 512;
    // Refusals of one kind are reported at most this often.
    static constexpr std::chrono::seconds kReportPeriod{10};
    // Out of descriptors with no idle connection to close: the first pause
    // of accepting, doubled while it lasts up to the longest.
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

    // The connections one listener keeps open: "%d", unset, unreadable or
    // below 1 gives the default. Read at each listener's construction.
    static std::size_t MaxConnectionsFromSettings();

    // `monitors` watches the requests of every session; it must outlive
    // the handling of every request (the Server owns it).
    Listener(boost::asio::io_context& io_context, TlsContext& tls, endpoint_type endpoint, std::uint8_t kinds,
             Handler<Protocol>& handler, std::uint64_t body_limit, CancellationMonitorPool& monitors);
    ~Listener() override;

    bool run() override;
    void close() override;
    void do_accept();

    const std::shared_ptr<SessionManager>& session_manager() const { return session_manager_; }

private:
    // Counts refusals of one kind; the first is reported at once, the next
    // at most once per report period, with the count since the last report.
    struct RefusalReport {
        std::size_t count = 0;
        bool reported = false;
        std::chrono::steady_clock::time_point last{};
        bool due();
    };

    void on_accept(boost::beast::error_code ec, typename Protocol::socket socket);
    void on_out_of_descriptors();
    // Running, with the acceptor open: accepting goes on.
    bool accepting() const;
    // A client waits in the accept queue.
    bool connection_waiting();
    bool make_room();
    void accept_later(std::chrono::milliseconds delay);
    std::string endpoint_text() const;

    boost::asio::io_context& io_context_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    typename Protocol::acceptor acceptor_;
    TlsContext& tls_;
    endpoint_type endpoint_;
    std::uint8_t kinds_;
    Handler<Protocol>& handler_;
    std::uint64_t body_limit_;
    std::shared_ptr<SessionManager> session_manager_;
    std::size_t max_connections_;
    // The rest is used on the acceptor's strand only.
    boost::asio::steady_timer retry_timer_;
    std::chrono::milliseconds pause_ = kFirstPause;
    RefusalReport descriptor_refusals_;
    RefusalReport limit_closes_;
};

// Exists once per accepted connection; starts the session of the
// connection's kind or refuses the connection.
template <class Protocol>
class SessionDetector : public std::enable_shared_from_this<SessionDetector<Protocol>> {
public:
    SessionDetector(typename Protocol::socket&& socket, TlsContext& tls, std::uint8_t kinds,
                    Handler<Protocol>& handler, std::shared_ptr<SessionManager> manager,
                    std::uint64_t body_limit);

    void on_detect(boost::beast::error_code ec, bool tls);
    void fail(boost::beast::error_code ec, const char* what);

private:
    typename Protocol::socket socket_;
    TlsContext& tls_;
    boost::beast::flat_buffer buffer_;
    std::uint8_t kinds_;
    Handler<Protocol>& handler_;
    std::shared_ptr<SessionManager> session_manager_;
    std::uint64_t body_limit_;
};

extern template class Listener<boost::asio::ip::tcp>;
extern template class Listener<boost::asio::local::stream_protocol>;
extern template class SessionDetector<boost::asio::ip::tcp>;
extern template class SessionDetector<boost::asio::local::stream_protocol>;

} // namespace yrn::http
