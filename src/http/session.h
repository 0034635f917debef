#pragma once

// A session serves one accepted connection: it reads requests one after
// another, hands each to the handler while a monitor watches the client,
// writes the response the handler returns and then reads the next request
// or ends the connection.
//
// All of a session's own work runs on its connection's strand. It is
// shared-owned: every pending read or write holds a reference, so it lives
// exactly as long as it has work pending.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "http/buffers_generator.h"
#include "http/cancellation_monitor.h"
#include "http/http_handler.h"
#include "http/session_base.h"
#include "http/session_manager.h"

namespace yrn::http {

struct SessionSettings {
    static constexpr const char* kReadTimeoutSetting = "ZUR_HTTP_SERVER_READ_TIMEOUT";
    static constexpr const char* kWriteTimeoutSetting = "ZUR_HTTP_SERVER_WRITE_TIMEOUT";
    static constexpr const char* kKeepAliveSetting = "ZUR_HTTP_SERVER_ENABLE_KEEP_ALIVE";
    static constexpr std::uint64_t kUnixBodyLimit = 16777216;
    static constexpr std::uint32_t kHeaderLimit = 8192;
    // Bodies pass through the read buffer; only a header or a chunked
    // body's trailer waits in it whole, so it never needs more than one of
    // those and one read.
    static constexpr std::size_t kReadBufferLimit = kHeaderLimit + 65536;
    static constexpr std::size_t kRawWritePiece = 65536;

    // Seconds; "%d", unset or unreadable gives the default.
    static int ReadTimeoutSeconds();  // 600
    static int WriteTimeoutSeconds(); // 30
    static bool KeepAlive();          // true
};

// The request parser with the header limit applied to the trailer of a
// chunked body too: the parser bounds only the header, and a trailer field of
// 65,534 bytes or more makes the field container throw out of the read.
class RequestParser final : public boost::beast::http::request_parser<boost::beast::http::string_body> {
public:
    RequestParser(std::uint32_t header_limit, std::uint64_t body_limit);

private:
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;

    std::uint32_t header_limit_;
    std::size_t trailer_bytes_ = 0;
};

template <class Protocol> class Session : public SessionBase {
public:
    using socket_type = typename Protocol::socket;
    using endpoint_type = typename Protocol::endpoint;
    using stream_type = boost::beast::basic_stream<Protocol>;

    Session(std::shared_ptr<SessionManager> manager, socket_type&& socket, boost::beast::flat_buffer&& buffer,
            Handler<Protocol>& handler, std::uint64_t body_limit);
    ~Session() override = default;

    // Hands the first read to the connection's strand.
    void run();
    void stop() override;

    // Calls `fn` with the request's cancellation while a monitor thread
    // watches the client; the watch ends before the result or an exception
    // passes on.
    template <class F> auto run_with_cancellation_monitor(F&& fn);

private:
    void do_read();
    void on_read(boost::beast::error_code ec, std::size_t bytes);
    void do_write();
    void on_write_chunk(boost::beast::error_code ec, std::size_t bytes);
    void on_write(bool keep_alive, boost::beast::error_code ec, std::size_t bytes);
    void do_eof();
    void abort_response(const char* what);
    void fail(boost::beast::error_code ec, const char* what);
    bool raw_write(const void* data, std::size_t size);
    static void log_monitor_failure(const char* what);
    BuffersGenerator handle_request();
    std::shared_ptr<Session> self();

    std::optional<RequestParser> parser_;
    boost::beast::flat_buffer buffer_;
    endpoint_type peer_;
    Handler<Protocol>& handler_;
    std::uint64_t body_limit_;
    bool keep_alive_;
    stream_type stream_;
    RequestMessage request_;
    std::optional<BuffersGenerator> response_;
    bool response_keep_alive_ = false;
    std::size_t written_ = 0;
};

class PlainSession final : public Session<boost::asio::ip::tcp> {
public:
    PlainSession(std::shared_ptr<SessionManager> manager, boost::asio::ip::tcp::socket&& socket,
                 boost::beast::flat_buffer&& buffer, Handler<boost::asio::ip::tcp>& handler,
                 std::uint64_t body_limit);
};

class UxdSession final : public Session<boost::asio::local::stream_protocol> {
public:
    UxdSession(std::shared_ptr<SessionManager> manager, boost::asio::local::stream_protocol::socket&& socket,
               boost::beast::flat_buffer&& buffer, Handler<boost::asio::local::stream_protocol>& handler);
};

template <class Protocol> template <class F> auto Session<Protocol>::run_with_cancellation_monitor(F&& fn)
{
    // Read once per session variant, at the first request handled.
    static const CancellationMonitorSettings kSettings = CancellationMonitorSettings::FromSettings();
    auto cancellation = std::make_shared<RequestCancellation>();
    std::optional<CancellationMonitor> monitor;
    try {
        monitor.emplace(manager_->monitors(), stream_.socket().native_handle(), cancellation, kSettings);
    } catch (const std::exception& error) {
        log_monitor_failure(error.what());
    }
    // The monitor's destructor ends the watch, also when fn throws.
    return fn(std::move(cancellation));
}

extern template class Session<boost::asio::ip::tcp>;
extern template class Session<boost::asio::local::stream_protocol>;

} // namespace yrn::http
