/*
 * Carries one connection through a loop of callbacks on its strand: do_read() starts a read,
 * on_read() has the handler produce a response, do_write() and on_write_chunk() send it piece by
 * piece, and on_write() goes back to do_read() or ends the sending side. Each pending step holds a
 * shared pointer to the session, so a path that starts no new step lets the session go. A handler
 * can also send bytes itself through raw_write(), which blocks instead of using callbacks.
 * Time-outs are set anew for each phase and lifted between them.
 */
#include "http/session.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "http/router.h"
#include "http/session_manager.h"

namespace yrn::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

// Leading digits are enough for "%d": "45s" gives 45, while "abc" gives the fallback. Zero and
// negative numbers are passed on as they are.
int ReadSeconds(const char* name, int fallback)
{
    int value = 0;
    const char* text = zur_getenv(name);
    if (!text || std::sscanf(text, "%d", &value) != 1) return fallback;
    return value;
}

// A client may be gone before its session is built; the error is then logged and a default
// endpoint stands in, so construction does not throw.
template <class Socket> typename Socket::endpoint_type PeerOf(Socket& socket)
{
    boost::system::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) {
        zur_log_warning("[http] session has an issue to %s: %s", "get endpoint", ec.message().c_str());
        return {};
    }
    return endpoint;
}

// Responses are written whole; without this a response that follows an
// unacknowledged one waits for the client's delayed acknowledgement.
net::ip::tcp::socket&& NoDelay(net::ip::tcp::socket&& socket)
{
    boost::system::error_code ec;
    // The result is ignored on purpose: the option only affects latency, and the error-code
    // overload keeps a dead socket from throwing here.
    socket.set_option(net::ip::tcp::no_delay(true), ec);
    return std::move(socket);
}

} // namespace

int SessionSettings::ReadTimeoutSeconds()
{
    return ReadSeconds(kReadTimeoutSetting, 600);
}

int SessionSettings::WriteTimeoutSeconds()
{
    return ReadSeconds(kWriteTimeoutSetting, 30);
}

bool SessionSettings::KeepAlive()
{
    return zur_getenv_bool(kKeepAliveSetting, true);
}

RequestParser::RequestParser(std::uint32_t header_limit, std::uint64_t body_limit)
    : header_limit_(header_limit)
{
    this->header_limit(header_limit);
    this->body_limit(body_limit);
}

void RequestParser::on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                                  beast::error_code& ec)
{
    // The header is complete by now, so this field belongs to a chunked body's trailer. The count
    // runs over all trailer fields together: a 4-byte name with a 100-byte value adds 108.
    if (is_header_done()) {
        // As the header's own limit counts it: "name: value" and its line end.
        trailer_bytes_ += name_string.size() + value.size() + 4;
        if (trailer_bytes_ > header_limit_) {
            ec = bhttp::error::header_limit;
            return;
        }
    }
    try {
        get().insert(name, name_string, value);
    } catch (const std::exception&) {
        // An exception here would leave the read and end the thread running
        // the io_context; it ends this request instead.
        ec = bhttp::error::bad_field;
    }
}

// The peer is read from the socket before stream_ takes it over. Members are initialised in the
// order the class declares them, so peer_ has to stay declared before stream_.
template <class Protocol>
Session<Protocol>::Session(std::shared_ptr<SessionManager> manager, socket_type&& socket,
                           beast::flat_buffer&& buffer, Handler<Protocol>& handler, std::uint64_t body_limit)
    : SessionBase(std::move(manager)), buffer_(std::move(buffer)), peer_(PeerOf(socket)), handler_(handler),
      body_limit_(body_limit), keep_alive_(SessionSettings::KeepAlive()), stream_(std::move(socket))
{
    // The buffer may arrive with bytes in it; the limit is 8192 + 65536 = 73728 bytes.
    buffer_.max_size(SessionSettings::kReadBufferLimit);
}

// Works only while a shared_ptr owns the session, so it must not be called from a constructor.
template <class Protocol> std::shared_ptr<Session<Protocol>> Session<Protocol>::self()
{
    return std::static_pointer_cast<Session>(shared_from_this());
}

template <class Protocol> void Session<Protocol>::log_monitor_failure(const char* what)
{
    zur_log_warning("[http] session has an issue to %s: %s", "start cancellation monitor", what);
}

template <class Protocol> void Session<Protocol>::run()
{
    net::dispatch(stream_.get_executor(), [self = self()] { self->do_read(); });
}

// Returns before anything is closed. While a handler occupies the strand the closing waits for it;
// a pending read or write then completes with an error and its callback lets the session end.
template <class Protocol> void Session<Protocol>::stop()
{
    // Handed to the strand so that it never races the session's own work.
    net::post(stream_.get_executor(), [self = self()] {
        boost::system::error_code ec;
        self->stream_.socket().cancel(ec);
        self->stream_.cancel();
        self->stream_.close();
    });
}

template <class Protocol> void Session<Protocol>::do_read()
{
    // Read from the environment once per protocol, at its first read; later changes have no
    // effect.
    static const int kReadTimeout = SessionSettings::ReadTimeoutSeconds();
    // One deadline covers both the wait for a request and the reading of all of it.
    stream_.expires_after(std::chrono::seconds(kReadTimeout));
    // A parser serves a single message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace(SessionSettings::kHeaderLimit, body_limit_);
    set_idle(true);
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_read, self()));
}

template <class Protocol> void Session<Protocol>::on_read(beast::error_code ec, std::size_t)
{
    // Cleared before anything else, so that claim_idle() can no longer pick a session that has a
    // request to serve.
    set_idle(false);
    // Tested before the other errors: during a shutdown the cancelled read also reports an error,
    // which needs no log line.
    if (ec == bhttp::error::end_of_stream || !manager_->is_running()) return do_eof();
    // A session closed to make room for a new connection ends quietly: under
    // a flood of idle connections a line for each would flood the log.
    if (ec && closed_for_room()) return;
    if (ec) return fail(ec, "read request");
    // The read deadline must not stay set while the handler works.
    stream_.expires_never();
    request_ = parser_->release();
    BuffersGenerator response = handle_request();
    // Such a response is not written at all; the connection just ends.
    if (response.close_connection) return do_eof();
    // Both the setting and the response must allow reuse. It is worked out before the response is
    // moved away.
    response_keep_alive_ = keep_alive_ && response.keep_alive();
    response_.emplace(std::move(response));
    written_ = 0;
    do_write();
}

template <class Protocol> BuffersGenerator Session<Protocol>::handle_request()
{
    // The writer holds only a weak reference: if it is kept longer than the session, it returns
    // false instead of touching a destroyed object.
    std::weak_ptr<SessionBase> weak = weak_from_this();
    RawWriter writer = [weak](const void* data, std::size_t size) {
        auto strong = weak.lock();
        return strong && static_cast<Session*>(strong.get())->raw_write(data, size);
    };
    // Two kinds of exception leave the Router (a streaming function that
    // throws, a 204 or 304 built with a body); they become a 500 here so
    // that neither the worker thread nor the connection's client is left
    // without an answer.
    try {
        return run_with_cancellation_monitor([&](std::shared_ptr<RequestCancellation> cancellation) {
            return handler_.handle(request_, peer_, std::move(writer), std::move(cancellation));
        });
    } catch (const std::exception& error) {
        zur_log_warning("[http] session has an issue to %s: %s", "handle request", error.what());
        return makeErrorResponse(request_.version(), request_.keep_alive(),
                                 ErrorInternalFailure(error.what()));
    } catch (...) {
        zur_log_warning("[http] session has an issue to %s: %s", "handle request", "Unknown exception");
        return makeErrorResponse(request_.version(), request_.keep_alive(),
                                 ErrorInternalFailure("Unknown exception"));
    }
}

template <class Protocol> void Session<Protocol>::do_write()
{
    // Each chunk gets the whole write time-out again: a client that stops
    // reading is dropped, a slow but live one is not cut off.
    static const int kWriteTimeout = SessionSettings::WriteTimeoutSeconds();
    beast::error_code ec;
    BuffersGenerator::const_buffers_type buffers;
    try {
        if (response_->is_done()) return on_write(response_keep_alive_, ec, written_);
        buffers = response_->prepare(ec);
    } catch (const std::exception& error) {
        return abort_response(error.what());
    }
    if (ec) return abort_response(ec.message().c_str());
    // An empty piece is not the end, as only is_done() tells that. Posting instead of calling
    // do_write() directly keeps the stack from growing and lets other strand work, such as stop(),
    // run in between.
    if (net::buffer_size(buffers) == 0) {
        net::post(stream_.get_executor(), [self = self()] { self->do_write(); });
        return;
    }
    stream_.expires_after(std::chrono::seconds(kWriteTimeout));
    stream_.async_write_some(buffers, beast::bind_front_handler(&Session::on_write_chunk, self()));
}

template <class Protocol> void Session<Protocol>::on_write_chunk(beast::error_code ec, std::size_t bytes)
{
    if (ec) return on_write(response_keep_alive_, ec, written_);
    try {
        // A write may take fewer bytes than offered, so only the number really sent is consumed.
        response_->consume(bytes);
    } catch (const std::exception& error) {
        zur_log_warning("[http] session has an issue to %s: %s", "write response", error.what());
        response_.reset();
        return;
    }
    written_ += bytes;
    do_write();
}

template <class Protocol> void Session<Protocol>::on_write(bool keep_alive, beast::error_code ec, std::size_t)
{
    stream_.expires_never();
    // Frees the finished body before the session possibly waits a long time for the next request.
    response_.reset();
    if (!manager_->is_running()) return do_eof();
    if (ec) {
        zur_log_warning("[http] session has an issue to %s: %s", "write response", ec.message().c_str());
        return;
    }
    if (keep_alive) return do_read();
    do_eof();
}

// The body failed after its header went out. A clean close would pass a
// cut, close-delimited body for a whole one, so a TCP client gets a reset
// (SO_LINGER 0); a unix-socket client sees the close.
template <class Protocol> void Session<Protocol>::abort_response(const char* what)
{
    zur_log_warning("[http] session has an issue to %s: %s", "write response", what);
    response_.reset();
    boost::system::error_code ec;
    stream_.expires_never();
    // The option takes effect when the socket closes, so it must be set before the close below.
    stream_.socket().set_option(net::socket_base::linger(true, 0), ec);
    stream_.socket().cancel(ec);
    stream_.close();
}

// Ends only the sending side, so the client sees the end of the stream. No new work is started;
// the socket closes when the last reference to the session goes. An error, as from an already
// closed socket, is ignored.
template <class Protocol> void Session<Protocol>::do_eof()
{
    boost::system::error_code ec;
    stream_.socket().shutdown(net::socket_base::shutdown_send, ec);
}

template <class Protocol> void Session<Protocol>::fail(beast::error_code ec, const char* what)
{
    zur_log_warning("[http] session has an issue to %s: %s", what, ec.message().c_str());
}

// Sends everything or closes the connection and returns false, blocking the calling thread
// meanwhile. Size 0 sends nothing and only lifts the stream's time-out.
template <class Protocol> bool Session<Protocol>::raw_write(const void* data, std::size_t size)
{
    if (size == 0) {
        stream_.expires_never();
        return true;
    }
    static const int kWriteTimeout = SessionSettings::WriteTimeoutSeconds();
    // One deadline for the whole call, unlike do_write(): with 30 seconds allowed and 20 used up,
    // the next poll() waits at most 10000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWriteTimeout);
    const int fd = stream_.socket().native_handle();
    const auto* bytes = static_cast<const char*>(data);
    std::size_t remaining = size;
    bool ok = stream_.socket().is_open();
    while (ok && remaining > 0) {
        // 150000 bytes are offered as 65536, 65536 and 18928, if each send takes its whole piece.
        const std::size_t piece =
            remaining < SessionSettings::kRawWritePiece ? remaining : SessionSettings::kRawWritePiece;
        // MSG_NOSIGNAL turns a closed peer into an error code instead of a SIGPIPE that could end
        // the process; MSG_DONTWAIT leaves all waiting to poll(), where the deadline applies.
        const ssize_t sent = ::send(fd, bytes, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            remaining -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ok = false;
                break;
            }
            pollfd entry{fd, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            // Zero means the deadline passed. A positive result may also signal a broken
            // connection; the next send() then reports it.
            if (ready <= 0) ok = false;
            continue;
        }
        ok = false;
    }
    // Part of the data may already be out, so the connection cannot carry another response.
    if (!ok) {
        boost::system::error_code ec;
        stream_.socket().cancel(ec);
        stream_.close();
        return false;
    }
    stream_.expires_never();
    return true;
}

PlainSession::PlainSession(std::shared_ptr<SessionManager> manager, net::ip::tcp::socket&& socket,
                           beast::flat_buffer&& buffer, Handler<net::ip::tcp>& handler,
                           std::uint64_t body_limit)
    : Session(std::move(manager), NoDelay(std::move(socket)), std::move(buffer), handler, body_limit)
{
}

// Takes no body limit from the caller: unix-socket sessions use the fixed kUnixBodyLimit.
UxdSession::UxdSession(std::shared_ptr<SessionManager> manager, net::local::stream_protocol::socket&& socket,
                       beast::flat_buffer&& buffer, Handler<net::local::stream_protocol>& handler)
    : Session(std::move(manager), std::move(socket), std::move(buffer), handler,
              SessionSettings::kUnixBodyLimit)
{
}

// The member definitions are in this source file, so a further protocol needs its own
// instantiation here.
template class Session<net::ip::tcp>;
template class Session<net::local::stream_protocol>;

} // namespace yrn::http
