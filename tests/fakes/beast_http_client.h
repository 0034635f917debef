#pragma once

// A client that really sends, for tests: the fabric library's client
// interface over Boost.Beast, blocking, one request at a time, bounded by
// its time-outs (10 s to connect and 30 s per exchange unless set).
//
// A unix socket text that is a path sends there: the request target is the
// URL after the socket path (or the URL's own target when it does not start
// with it). Anything else goes to the URL's host and port. A header set to
// the empty text is left out, as the build's client does. Basic
// authentication becomes an Authorization header; the Auth record is only
// recorded.
//
// An HTTP status outside 200-299 is kept (getLastResponseCode) and thrown
// as yrn::http::ErrorBadRequest (400) or yrn::http::GenericError, with the
// body as its text. A failed connection or exchange throws
// std::runtime_error, or makes GetWithFailure return false with its kind.
//
// Every request is appended, with the client's settings, to the log given
// at construction (shared by the clients one factory makes).

#include <ostream> // before Beast: its string_view header needs it
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exporters/pagora/zur_pagora_http_client.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "http/http_error.h"

namespace zur::test {

struct HttpRequestRecord {
    std::string method;
    std::string url;
    std::string body;
    std::string content_type;
    ::fabprobe::HttpClientSettings settings; // socket, time-outs, auth, headers, ...
    long status = 0;                       // 0: no answer
};

class HttpRequestLog {
public:
    void add(HttpRequestRecord record)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::move(record));
    }
    std::vector<HttpRequestRecord> records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<HttpRequestRecord> records_;
};

class BeastHttpClient final : public ::fabprobe::HttpClient {
public:
    explicit BeastHttpClient(std::shared_ptr<HttpRequestLog> log = nullptr) : log_(std::move(log)) {}

    bool GetWithFailure(const std::string& url, std::string& body,
                        zur::http::RequestFailure& failure) override
    {
        body.clear();
        try {
            body = Send("GET", url, "", "");
            return true;
        } catch (const boost::system::system_error& e) {
            failure.code = FailureKind(e.code());
            failure.message = e.what();
            return false;
        }
    }
    std::string Get(const std::string& url) override
    {
        std::string body;
        zur::http::RequestFailure failure;
        if (!GetWithFailure(url, body, failure)) throw std::runtime_error(failure.message);
        return body;
    }
    std::string Post(const std::string& url, std::string_view body, const std::string& content_type) override
    {
        return Checked("POST", url, body, content_type);
    }
    std::string Put(const std::string& url, const std::string& body, const std::string& content_type) override
    {
        return Checked("PUT", url, body, content_type);
    }
    std::string Custom(const std::string& method, const std::string& url) override
    {
        return Checked(method, url, "", "");
    }
    long getLastResponseCode() const override { return status_; }

    // A factory whose clients share `log` (which may be null).
    static ::fabprobe::HttpClientFactory Factory(std::shared_ptr<HttpRequestLog> log = nullptr)
    {
        return [log] { return std::make_unique<BeastHttpClient>(log); };
    }

private:
    static int FailureKind(const boost::system::error_code& code)
    {
        namespace error = boost::asio::error;
        if (code == boost::beast::error::timeout || code == error::timed_out) return 0;
        if (code == error::connection_refused || code == error::not_found) return 2;
        if (code == error::host_not_found || code == error::host_not_found_try_again) return 3;
        if (code == boost::beast::http::error::end_of_stream || code == error::eof) return 7;
        if (code == error::connection_reset) return 5;
        if (code == error::broken_pipe) return 6;
        return 11;
    }

    std::string Checked(const std::string& method, const std::string& url, std::string_view body,
                        const std::string& content_type)
    {
        try {
            return Send(method, url, body, content_type);
        } catch (const boost::system::system_error& e) {
            throw std::runtime_error(e.what());
        }
    }

    std::string Send(const std::string& method, const std::string& url, std::string_view body,
                     const std::string& content_type)
    {
        namespace http = boost::beast::http;
        status_ = 0;
        HttpRequestRecord record{method, url, std::string(body), content_type, settings_, 0};
        struct Logged {
            HttpRequestLog* log;
            HttpRequestRecord& record;
            const long& status;
            ~Logged()
            {
                record.status = status;
                if (log) log->add(std::move(record));
            }
        } logged{log_.get(), record, status_};

        http::request<http::string_body> request;
        request.method_string(method);
        request.version(11);
        if (!content_type.empty()) request.set(http::field::content_type, content_type);
        if (!settings_.user_agent.empty()) request.set(http::field::user_agent, settings_.user_agent);
        if (!settings_.basic_user.empty() || !settings_.basic_password.empty()) {
            const std::string plain = settings_.basic_user + ":" + settings_.basic_password;
            std::string encoded(boost::beast::detail::base64::encoded_size(plain.size()), '\0');
            encoded.resize(boost::beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
            request.set(http::field::authorization, "Basic " + encoded);
        }
        for (const auto& [name, value] : settings_.headers)
            if (!value.empty()) request.set(name, value);
        request.body().assign(body.data(), body.size());

        const auto connect_timeout =
            std::chrono::seconds(settings_.connect_timeout > 0 ? settings_.connect_timeout : 10);
        const std::string& socket = settings_.unix_socket;
        boost::asio::io_context io;
        if (!socket.empty() && socket[0] == '/') {
            std::string target;
            if (url.compare(0, socket.size(), socket) == 0) {
                target = url.substr(socket.size());
            } else {
                const auto parsed = boost::urls::parse_uri(url);
                if (!parsed) throw std::invalid_argument("not a URL: " + url);
                target = std::string(parsed->encoded_target());
            }
            request.target(target.empty() ? "/" : target);
            request.set(http::field::host, "localhost");
            request.prepare_payload();
            boost::beast::basic_stream<boost::asio::local::stream_protocol> stream(io);
            stream.expires_after(connect_timeout);
            stream.connect(boost::asio::local::stream_protocol::endpoint(socket));
            return Exchange(stream, request);
        }
        const auto parsed = boost::urls::parse_uri(url);
        if (!parsed) throw std::invalid_argument("not a URL: " + url);
        const std::string host(parsed->host());
        const std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
        const std::string target(parsed->encoded_target());
        request.target(target.empty() ? "/" : target);
        request.set(http::field::host, parsed->has_port() ? host + ":" + port : host);
        request.prepare_payload();
        boost::asio::ip::tcp::resolver resolver(io);
        boost::beast::tcp_stream stream(io);
        stream.expires_after(connect_timeout);
        stream.connect(resolver.resolve(host, port));
        return Exchange(stream, request);
    }

    template <typename Stream, typename Request> std::string Exchange(Stream& stream, Request& request)
    {
        namespace http = boost::beast::http;
        stream.expires_after(std::chrono::seconds(settings_.timeout > 0 ? settings_.timeout : 30));
        http::write(stream, request);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(stream, buffer, parser);
        const http::response<http::string_body>& response = parser.get();
        status_ = response.result_int();
        if (status_ == 400) throw yrn::http::ErrorBadRequest(response.body());
        if (status_ < 200 || status_ > 299) throw yrn::http::GenericError(response.result(), response.body());
        return response.body();
    }

    std::shared_ptr<HttpRequestLog> log_;
    long status_ = 0;
};

// The same client behind the page-forwarding exporter's interface.
using BeastClient = zur::exporter::PagoraClientAdapter<BeastHttpClient>;

} // namespace zur::test
