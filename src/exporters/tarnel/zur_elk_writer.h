#pragma once

// One HTTP/1.1 connection to an Elasticsearch server: buffers documents and
// posts them in bulk requests of exactly `bulk` documents, reconnecting
// with a doubling delay. No thread of its own: one caller at a time; only
// RequestStop may come from another thread.

#include <stdint.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_resolve.h"
#include "data/zur_data_page.h"
#include "data/zur_type_system.h"
#include "serializers/zur_elk_serializer.h"

namespace zur::util {

constexpr std::chrono::seconds kBlockingSocketTimeout{10};

// Tests shorten the deadline of the three calls below; zero restores it.
void set_blocking_socket_timeout_for_test(std::chrono::milliseconds timeout);
std::chrono::milliseconds blocking_socket_timeout();

// The connection's error, or boost::asio::error::timed_out past the deadline.
boost::system::error_code connect_with_timeout(boost::asio::ip::tcp::socket& socket,
                                               boost::asio::io_context& io,
                                               const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                                               std::chrono::milliseconds timeout);
bool write_with_timeout(boost::asio::ip::tcp::socket& socket, boost::asio::io_context& io,
                        const boost::beast::http::request<boost::beast::http::string_body>& request,
                        std::chrono::milliseconds timeout);
bool read_with_timeout(boost::asio::ip::tcp::socket& socket, boost::asio::io_context& io,
                       boost::beast::flat_buffer& buffer,
                       boost::beast::http::response<boost::beast::http::dynamic_body>& response,
                       std::chrono::milliseconds timeout);

} // namespace zur::util

namespace zur::exporter {

// The NDJSON body of a bulk request: an action line and a line feed
// before each document, a line feed after it; built in one buffer.
std::string BuildBulkBody(const std::vector<std::string>& documents);

class ElkWriter {
public:
    ElkWriter(std::string node_tag, std::string url, int64_t bulk, int64_t min_reconnect,
              int64_t max_reconnect);
    ~ElkWriter();
    ElkWriter(const ElkWriter&) = delete;
    ElkWriter& operator=(const ElkWriter&) = delete;

    bool start();
    // Sends what is buffered, fewer than `bulk` included, then closes.
    void stop();
    std::vector<std::string> serialize(const zur_data_page_t* page, const zur_type_system_t* type_system,
                                       const std::string& node_tag);
    void submit(std::vector<std::string> documents);
    void flush();
    void request_stop() { stop_requested_.store(true); }

    const std::string& node_tag() const { return node_tag_; }
    size_t pending_size() const { return pending_.size(); }
    bool connected() const { return connected_; }
    int32_t reconnect_delay() const { return reconnect_delay_; }

private:
    // One request of the first `count` documents; false when the connection
    // was lost.
    bool post(size_t count);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string url_;
    std::string host_;
    // The Host field: the host, with its brackets when it is an IPv6 (or
    // later) literal, which host_ holds bare for the lookup.
    std::string host_field_;
    std::string path_;
    std::string port_ = "80";
    std::string node_tag_;
    zur::data::ElkSerializer serializer_;
    std::vector<std::string> pending_;
    uint32_t bulk_;
    uint32_t max_reconnect_;
    uint32_t min_reconnect_;
    int32_t reconnect_delay_;
    int64_t next_attempt_ = 0;
    bool connected_ = false;
    std::shared_ptr<zur::util::ResolveState> resolve_state_;
    std::atomic<bool> stop_requested_{false};
};

} // namespace zur::exporter
