#include "exporters/tarnel/zur_elk_writer.h"

#include <errno.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "common/zur_url_display.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace zur::util {

namespace {

std::atomic<int64_t> g_timeout_override_ms{0};

// Runs the context until the operation is done or the deadline passes; on
// a time-out the socket is closed and the cancelled handlers drained.
bool run_until(asio::io_context& io, tcp::socket& socket, const bool& done, std::chrono::milliseconds timeout)
{
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && !io.stopped()) {
        if (io.run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    if (done) return true;
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return false;
}

} // namespace

void set_blocking_socket_timeout_for_test(std::chrono::milliseconds timeout)
{
    g_timeout_override_ms.store(timeout.count());
}

std::chrono::milliseconds blocking_socket_timeout()
{
    const int64_t ms = g_timeout_override_ms.load();
    if (ms > 0) return std::chrono::milliseconds(ms);
    return kBlockingSocketTimeout;
}

boost::system::error_code connect_with_timeout(tcp::socket& socket, asio::io_context& io,
                                               const std::vector<tcp::endpoint>& endpoints,
                                               std::chrono::milliseconds timeout)
{
    bool done = false;
    boost::system::error_code result;
    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& ec, const tcp::endpoint&) {
        result = ec;
        done = true;
    });
    if (!run_until(io, socket, done, timeout)) return asio::error::timed_out;
    return result;
}

bool write_with_timeout(tcp::socket& socket, asio::io_context& io,
                        const http::request<http::string_body>& request, std::chrono::milliseconds timeout)
{
    bool done = false;
    boost::system::error_code result = asio::error::would_block;
    http::async_write(socket, request, [&](const boost::system::error_code& ec, size_t) {
        result = ec;
        done = true;
    });
    if (!run_until(io, socket, done, timeout)) return false;
    return !result;
}

bool read_with_timeout(tcp::socket& socket, asio::io_context& io, boost::beast::flat_buffer& buffer,
                       http::response<http::dynamic_body>& response, std::chrono::milliseconds timeout)
{
    bool done = false;
    boost::system::error_code result = asio::error::would_block;
    http::async_read(socket, buffer, response, [&](const boost::system::error_code& ec, size_t) {
        result = ec;
        done = true;
    });
    if (!run_until(io, socket, done, timeout)) return false;
    return !result;
}

} // namespace zur::util

namespace zur::exporter {

namespace {
constexpr char kActionLine[] = "{\"index\": {}}\n";
constexpr size_t kActionLineSize = sizeof(kActionLine) - 1;
} // namespace

std::string BuildBulkBody(const std::vector<std::string>& documents)
{
    size_t size = 0;
    for (const auto& d : documents)
        size += kActionLineSize + d.size() + 1;
    std::string body;
    body.reserve(size);
    for (const auto& d : documents) {
        body.append(kActionLine, kActionLineSize);
        body.append(d);
        body.push_back('\n');
    }
    return body;
}

ElkWriter::ElkWriter(std::string node_tag, std::string url, int64_t bulk, int64_t min_reconnect,
                     int64_t max_reconnect)
    : socket_(io_), url_(std::move(url)), node_tag_(std::move(node_tag)), bulk_(static_cast<uint32_t>(bulk)),
      max_reconnect_(static_cast<uint32_t>(max_reconnect)),
      min_reconnect_(static_cast<uint32_t>(min_reconnect)),
      reconnect_delay_(static_cast<int32_t>(min_reconnect_))
{
    pending_.reserve(bulk_);
    zur_log_info("[tarnel exporter] url:%s bulk:%u min_rec_sec:%u max_rec_sec:%u",
                 zur_url_display_form(url_).c_str(), bulk_, min_reconnect_, max_reconnect_);
}

ElkWriter::~ElkWriter()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
}

bool ElkWriter::start()
{
    if (stop_requested_.load()) return false;
    if (next_attempt_ != 0 && static_cast<int64_t>(zur_take_timestamp()) < next_attempt_) return false;
    try {
        auto parsed = boost::urls::parse_uri_reference(url_);
        if (!parsed) throw std::runtime_error("invalid server address");
        const auto& uri = *parsed;
        if (!uri.has_authority() || uri.host_address().empty()) {
            zur_log_error("[tarnel exporter] Missing host name in the server address: %s",
                          zur_url_display_form(url_).c_str());
            return false;
        }
        host_ = uri.host_address();
        const auto type = uri.host_type();
        host_field_ = type == boost::urls::host_type::ipv6 || type == boost::urls::host_type::ipvfuture
                          ? "[" + host_ + "]"
                          : host_;
        if (uri.has_port() && !uri.port().empty()) port_ = uri.port();
        if (!uri.path().empty()) path_ = uri.path();
        std::vector<tcp::endpoint> endpoints;
        if (!zur::util::resolve_with_timeout(host_, port_, &resolve_state_, &endpoints,
                                             static_cast<int>(zur::util::kBlockingSocketTimeout.count()))) {
            throw std::runtime_error("host name resolution failed or timed out");
        }
        if (zur::util::connect_with_timeout(socket_, io_, endpoints, zur::util::blocking_socket_timeout())) {
            throw std::runtime_error("connection timed out");
        }
        connected_ = true;
        next_attempt_ = 0;
        reconnect_delay_ = static_cast<int32_t>(min_reconnect_);
        return true;
    } catch (const std::exception& e) {
        next_attempt_ = static_cast<int64_t>(zur_take_timestamp()) + int64_t{reconnect_delay_} * 1000000;
        zur_log_error("[tarnel exporter] Error on start: %s, reconnect in %d seconds", e.what(),
                      reconnect_delay_);
        connected_ = false;
        const uint64_t doubled = 2 * static_cast<uint64_t>(static_cast<uint32_t>(reconnect_delay_));
        reconnect_delay_ = static_cast<int32_t>(doubled < max_reconnect_ ? doubled : max_reconnect_);
        return false;
    }
}

std::vector<std::string> ElkWriter::serialize(const zur_data_page_t* page,
                                              const zur_type_system_t* type_system,
                                              const std::string& node_tag)
{
    return serializer_.SerializeDataPage({{"node", node_tag}}, page, type_system);
}

void ElkWriter::submit(std::vector<std::string> documents)
{
    if (!connected_ && !start()) {
        if (!pending_.empty() && pending_.size() + documents.size() > bulk_) pending_.clear();
        for (auto& d : documents)
            pending_.push_back(std::move(d));
        return;
    }
    for (auto& d : documents)
        pending_.push_back(std::move(d));
    if (pending_.size() >= bulk_) flush();
}

void ElkWriter::flush()
{
    while (pending_.size() >= bulk_ && bulk_ > 0 && !stop_requested_.load()) {
        if (!post(bulk_)) return;
    }
}

bool ElkWriter::post(size_t count)
{
    // The batch leaves the buffer before sending: every failure loses it.
    std::vector<std::string> batch(std::make_move_iterator(pending_.begin()),
                                   std::make_move_iterator(pending_.begin() + count));
    pending_.erase(pending_.begin(), pending_.begin() + count);
    try {
        std::string body = BuildBulkBody(batch);
        std::string target = path_;
        if (target.empty() || target.back() != '/') target.push_back('/');
        target += "telvane/doc/_bulk";
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, host_field_);
        request.set(http::field::user_agent, "Boost.Beast/357");
        request.set(http::field::content_type, "application/x-ndjson");
        request.body() = std::move(body);
        request.prepare_payload();
        const auto timeout = zur::util::blocking_socket_timeout();
        if (!zur::util::write_with_timeout(socket_, io_, request, timeout)) {
            zur_log_error("[tarnel exporter] Unable to write http request (timeout or error)");
            connected_ = false;
            return false;
        }
        boost::beast::flat_buffer buffer;
        http::response<http::dynamic_body> response;
        if (!zur::util::read_with_timeout(socket_, io_, buffer, response, timeout)) {
            zur_log_error("[tarnel exporter] Unable to read http response (timeout or error)");
            connected_ = false;
            return false;
        }
        const unsigned status = response.result_int();
        if (status < 200 || status > 300)
            zur_log_error("[tarnel exporter] Error on post data, response %d", status);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[tarnel exporter] Error on post data: %s", e.what());
        connected_ = false;
        return false;
    }
}

void ElkWriter::stop()
{
    // An orderly stop sends the tail that progress already accepted.
    if (connected_ && !pending_.empty()) post(pending_.size());
    boost::system::error_code ec;
    if (connected_) {
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        if (ec && ec != boost::system::errc::not_connected)
            zur_log_error("[tarnel exporter] Error on stop: %s", ec.message().c_str());
    }
    if (socket_.is_open()) {
        socket_.close(ec);
        if (ec) zur_log_error("[tarnel exporter] Error on close: %s", ec.message().c_str());
    }
    connected_ = false;
    pending_.clear();
    stop_requested_.store(false);
}

} // namespace zur::exporter
