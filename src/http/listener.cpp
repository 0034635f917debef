/*
 * Accepts connections on a TCP or Unix socket and hands each to a session, within a connection
 * limit. run() opens the acceptor and starts the first accept; from then on on_accept() judges
 * each result and arranges the next one, at once or after a wait when descriptors run out.
 * Completion handlers run on strand_, so the pause and the report counters need no lock. Accepted
 * sockets pass through a SessionDetector, which starts the session type that fits the protocol.
 * close() clears the running flag, which ends the loop.
 */
#include "http/listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "http/session.h"

namespace yrn::http {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using uxd = net::local::stream_protocol;

constexpr int kBacklog = 128;

} // namespace

// The acceptor and the retry timer are built on strand_, so their handlers run one at a time even
// when several threads run io_context_.
template <class Protocol>
Listener<Protocol>::Listener(net::io_context& io_context, TlsContext& tls, endpoint_type endpoint,
                             std::uint8_t kinds, Handler<Protocol>& handler, std::uint64_t body_limit,
                             CancellationMonitorPool& monitors)
    : io_context_(io_context), strand_(net::make_strand(io_context)), acceptor_(strand_), tls_(tls),
      endpoint_(std::move(endpoint)), kinds_(kinds), handler_(handler), body_limit_(body_limit),
      session_manager_(std::make_shared<SessionManager>(
          io_context, SessionManager::ShutdownTimeoutFromSettings(), monitors)),
      max_connections_(MaxConnectionsFromSettings()), retry_timer_(strand_)
{
}

template <class Protocol> std::size_t Listener<Protocol>::MaxConnectionsFromSettings()
{
    int value = 0;
    const char* text = zur_getenv(kMaxConnectionsSetting);
    // Unset, unreadable or below 1 means the default: "0" and "abc" fall back, while "200x" counts
    // as 200 because sscanf stops at the first non-digit.
    if (!text || std::sscanf(text, "%d", &value) != 1 || value < 1) return kMaxConnectionsDefault;
    return static_cast<std::size_t>(value);
}

// Counts every call but returns true only for the first and then once kReportPeriod has passed
// since the last report. The caller logs count and resets it: after a report, five quick calls
// return false, and a later one that is due reports 6.
template <class Protocol> bool Listener<Protocol>::RefusalReport::due()
{
    ++count;
    const auto now = std::chrono::steady_clock::now();
    if (reported && now - last < kReportPeriod) return false;
    reported = true;
    last = now;
    return true;
}

template <class Protocol> Listener<Protocol>::~Listener()
{
    // Pending handlers hold a shared pointer to the listener, so none is outstanding here. The
    // error_code overload keeps close from throwing out of the destructor.
    boost::system::error_code ec;
    if (acceptor_.is_open()) acceptor_.close(ec);
}

template <class Protocol> std::string Listener<Protocol>::endpoint_text() const
{
    // The branch must be chosen at compile time, since a TCP endpoint has no path() and a Unix one
    // no address().
    if constexpr (std::is_same_v<Protocol, tcp>)
        return endpoint_.address().to_string() + ":" + std::to_string(endpoint_.port());
    else
        return endpoint_.path();
}

// Returns false after logging the first step that fails; a call on an already open acceptor fails
// too, with already_open.
template <class Protocol> bool Listener<Protocol>::run()
{
    boost::system::error_code ec;
    if (acceptor_.is_open()) {
        ec = net::error::already_open;
    } else {
        if constexpr (std::is_same_v<Protocol, tcp>)
            acceptor_.open(endpoint_.address().is_v4() ? tcp::v4() : tcp::v6(), ec);
        else
            acceptor_.open(uxd(), ec);
    }
    if (ec) {
        zur_log_error("Failed to open the acceptor %s", ec.message().c_str());
        return false;
    }
    // Has to precede bind to have an effect; it lets a restarted server bind while old connections
    // linger in TIME_WAIT.
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (ec) {
        zur_log_error("Failed to set_option for acceptor %s", ec.message().c_str());
        return false;
    }
    acceptor_.bind(endpoint_, ec);
    if (ec) {
        zur_log_error("Failed to bind the acceptor to endpoint %s. Message %s", endpoint_text().c_str(),
                      ec.message().c_str());
        return false;
    }
    acceptor_.listen(kBacklog, ec);
    if (ec) {
        zur_log_error("Failed start listening for connections %s", ec.message().c_str());
        return false;
    }
    if (!acceptor_.is_open()) {
        zur_log_error("Socket has not been opened, no acceptor set to handle incoming requests");
        return false;
    }
    // Set before the first accept, because its handler may run on another thread at once and would
    // stop the loop if accepting() were still false.
    session_manager_->set_running(true);
    do_accept();
    return true;
}

template <class Protocol> void Listener<Protocol>::close()
{
    // Cleared right away, so a handler already under way starts no further accept. The rest is
    // posted because the acceptor and the timer may only be touched on strand_; self keeps the
    // listener alive until then.
    session_manager_->set_running(false);
    auto self = std::static_pointer_cast<Listener>(shared_from_this());
    net::post(strand_, [self] {
        boost::system::error_code ec;
        self->acceptor_.cancel(ec);
        self->acceptor_.close(ec);
        // A waiting retry ends with an error and does not accept again; one already queued is
        // stopped by accepting(), as the acceptor is closed.
        self->retry_timer_.cancel();
        self->session_manager_->shutdown();
    });
}

template <class Protocol> void Listener<Protocol>::do_accept()
{
    auto self = std::static_pointer_cast<Listener>(shared_from_this());
    // Each connection gets a strand of its own, so sessions can run in parallel while the handlers
    // of one session do not overlap.
    acceptor_.async_accept(net::make_strand(io_context_), [self](boost::beast::error_code ec, auto socket) {
        self->on_accept(ec, typename Protocol::socket(std::move(socket)));
    });
}

template <class Protocol>
void Listener<Protocol>::on_accept(boost::beast::error_code ec, typename Protocol::socket socket)
{
    // The acceptor was cancelled or closed: returning without a new accept ends the loop and lets
    // go of self.
    if (ec == net::error::operation_aborted) return;
    // Out of descriptors every accept fails at once until one is freed:
    // logging each and accepting again at once would spin and flood the log.
    const bool out_of_descriptors =
        ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
    // Covers both the limit of this process and that of the whole system.
    if (out_of_descriptors) {
        if (descriptor_refusals_.due()) {
            zur_log_error("Failed accept connection %s (%zu times since the last report)",
                          ec.message().c_str(), descriptor_refusals_.count);
            descriptor_refusals_.count = 0;
        }
    } else if (ec) {
        zur_log_error("Failed accept connection %s", ec.message().c_str());
    }
    // close() may have run since this accept completed, so nothing may be restarted without
    // asking.
    if (!accepting()) return;
    if (out_of_descriptors) return on_out_of_descriptors();
    // Any result other than a lack of descriptors resets the back-off.
    pause_ = kFirstPause;
    // The error is tested first, so a failed accept costs no idle connection its place. If there
    // is no room, socket is destroyed on return, which closes the new connection.
    if (!ec && make_room()) {
        std::make_shared<SessionDetector<Protocol>>(std::move(socket), tls_, kinds_, handler_,
                                                    session_manager_, body_limit_)
            ->on_detect({}, false);
    }
    do_accept();
}

// The listener's own oldest idle connection gives its descriptor back and
// accepting goes on; with none to give, accepting pauses a while. The
// kernel refuses an accept for want of a descriptor even when no client
// waits: then the listener waits for one, closing its oldest idle
// connection to keep a descriptor spare for the next client of any
// listener, but never its last: that may be the one just accepted, its
// request on the way.
template <class Protocol> void Listener<Protocol>::on_out_of_descriptors()
{
    if (!connection_waiting()) {
        session_manager_->close_oldest_idle(true);
        auto self = std::static_pointer_cast<Listener>(shared_from_this());
        // Waiting for readability takes no descriptor, unlike an accept, so it can stay pending
        // while none is free.
        acceptor_.async_wait(Protocol::acceptor::wait_read, [self](const boost::system::error_code& ec) {
            if (!ec && self->accepting()) self->do_accept();
        });
        return;
    }
    if (session_manager_->close_oldest_idle()) {
        pause_ = kFirstPause;
        auto self = std::static_pointer_cast<Listener>(shared_from_this());
        // Posted, not called directly, so that other work queued on the strand, such as that of
        // close(), gets its turn.
        net::post(strand_, [self] {
            if (self->accepting()) self->do_accept();
        });
        return;
    }
    // The pause doubles with each fruitless round: kFirstPause, then twice, then four times that,
    // up to kLongestPause.
    accept_later(pause_);
    pause_ = std::min(pause_ * 2, kLongestPause);
}

template <class Protocol> bool Listener<Protocol>::accepting() const
{
    return session_manager_->is_running() && acceptor_.is_open();
}

template <class Protocol> bool Listener<Protocol>::connection_waiting()
{
    // A listening socket reports POLLIN when a connection is queued. The timeout of 0 keeps the
    // strand from blocking, and a failed poll counts as nobody waiting.
    pollfd entry{acceptor_.native_handle(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

template <class Protocol> void Listener<Protocol>::accept_later(std::chrono::milliseconds delay)
{
    auto self = std::static_pointer_cast<Listener>(shared_from_this());
    // Setting a new expiry cancels an earlier wait, whose handler then sees an error and does
    // nothing, so retries do not pile up.
    retry_timer_.expires_after(delay);
    retry_timer_.async_wait([self](const boost::system::error_code& ec) {
        if (!ec && self->accepting()) self->do_accept();
    });
}

// At the limit the connection that has waited longest for a request makes
// room for the new one; when every connection is busy the new one is
// refused (closed). True when the new connection may be served.
template <class Protocol> bool Listener<Protocol>::make_room()
{
    // With a limit of 2, one open session lets the newcomer in directly; with two open, it gets in
    // only if an idle one could be closed.
    if (session_manager_->open_sessions() < max_connections_) return true;
    const bool closed = session_manager_->close_oldest_idle();
    // Each pass here costs one connection, either the idle one or the newcomer, so counting calls
    // counts closed connections.
    if (limit_closes_.due()) {
        zur_log_warning("[http] connection limit of %zu reached on %s: %zu connections closed since the last "
                        "report",
                        max_connections_, endpoint_text().c_str(), limit_closes_.count);
        limit_closes_.count = 0;
    }
    return closed;
}

template <class Protocol>
SessionDetector<Protocol>::SessionDetector(typename Protocol::socket&& socket, TlsContext& tls,
                                           std::uint8_t kinds, Handler<Protocol>& handler,
                                           std::shared_ptr<SessionManager> manager, std::uint64_t body_limit)
    : socket_(std::move(socket)), tls_(tls), kinds_(kinds), handler_(handler),
      session_manager_(std::move(manager)), body_limit_(body_limit)
{
}

// Reads nothing from the socket: the protocol alone decides the session type, and ec serves only
// for the log text. The socket and buffer move into the session, so this may run once per
// detector.
template <class Protocol> void SessionDetector<Protocol>::on_detect(boost::beast::error_code ec, bool)
{
    if constexpr (std::is_same_v<Protocol, tcp>) {
        if (!(kinds_ & kSessionPlain))
            return fail(ec, "plain session detected, but no plain http support enabled");
        std::make_shared<PlainSession>(session_manager_, std::move(socket_), std::move(buffer_), handler_,
                                       body_limit_)
            ->run();
    } else {
        if (!(kinds_ & kSessionUnix)) return fail(ec, "uxd session detected, but no uxd support enabled");
        std::make_shared<UxdSession>(session_manager_, std::move(socket_), std::move(buffer_), handler_)
            ->run();
    }
}

// Only logs; the socket was not moved on, so it closes when the detector is destroyed.
template <class Protocol> void SessionDetector<Protocol>::fail(boost::beast::error_code ec, const char* what)
{
    zur_log_warning("[http] session detector %s: %s", what, ec.message().c_str());
}

// The member definitions are in this source file, so a protocol used elsewhere needs its
// instantiation here or linking fails.
template class Listener<tcp>;
template class Listener<uxd>;
template class SessionDetector<tcp>;
template class SessionDetector<uxd>;

} // namespace yrn::http
