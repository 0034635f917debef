/*
 * Sends one HTTP/1.1 POST through Boost.Beast, over a unix socket or plain TCP, behind the
 * exporter's client interface. The setters only store values, so endpoint and headers have to be
 * given before Post, which builds the request, chooses the transport from the stored endpoint and
 * passes the connected stream to Exchange. Exchange returns the body of a 2xx answer and turns
 * other statuses into exceptions.
 */
#pragma once

// A client that really sends, for tests of the page-forwarding exporter
// against the Python receiver: an endpoint that is a path is a unix socket
// (the request target is the URL after the endpoint), anything else a URL.
// A header set to the empty text is left out, as the build's client does.
// One request per object; blocking; bounded by its time-outs.

#include <ostream> // before Beast: its string_view header needs it
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exporters/pagora/zur_pagora_http_client.h"
#include "http/http_error.h"

namespace zur::test {

class BeastClient final : public zur::exporter::PagoraHttpClient {
public:
    void WithUnixSocket(const std::string& path) override { endpoint_ = path; }
    void WithConnectTimeout(int64_t seconds) override { connect_timeout_ = seconds; }
    void WithTimeout(int64_t seconds) override { timeout_ = seconds; }
    void WithBufferSize(uint32_t) override {}
    void SetHeader(const std::string& name, const std::string& value) override
    {
        // A name given twice is kept twice; in Post the last non-empty value wins, and a later
        // empty one does not take back an earlier value.
        headers_.emplace_back(name, value);
    }

    std::string Post(const std::string& url, std::string_view body, const std::string& content_type) override
    {
        namespace http = boost::beast::http;
        http::request<http::string_body> request;
        request.method(http::verb::post);
        request.version(11);
        request.set(http::field::content_type, content_type);
        // Applied after the content type, so a header of that name replaces it; Host is set
        // further down and overrides one from here.
        for (const auto& [name, value] : headers_)
            if (!value.empty()) request.set(name, value);
        request.body().assign(body.data(), body.size());
        boost::asio::io_context io;
        if (!endpoint_.empty() && endpoint_[0] == '/') {
            // With endpoint /tmp/s and URL /tmp/s/labels/a the request target becomes /labels/a.
            if (url.compare(0, endpoint_.size(), endpoint_) != 0)
                throw std::invalid_argument("URL does not start with the socket path: " + url);
            request.target(url.substr(endpoint_.size()));
            request.set(http::field::host, "localhost");
            request.prepare_payload();
            boost::beast::basic_stream<boost::asio::local::stream_protocol> stream(io);
            stream.expires_after(std::chrono::seconds(connect_timeout_));
            stream.connect(boost::asio::local::stream_protocol::endpoint(endpoint_));
            return Exchange(stream, request);
        }
        const auto parsed = boost::urls::parse_uri(url);
        if (!parsed) throw std::invalid_argument("not a URL: " + url);
        const std::string host(parsed->host());
        const std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
        std::string target(parsed->encoded_target());
        // HTTP does not allow an empty request target, so a URL without a path asks for the root.
        request.target(target.empty() ? "/" : target);
        request.set(http::field::host, host);
        // Derives Content-Length from the body, so the body has to be in place by now.
        request.prepare_payload();
        boost::asio::ip::tcp::resolver resolver(io);
        boost::beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(connect_timeout_));
        // A name may resolve to several addresses; they are tried in turn until one accepts.
        stream.connect(resolver.resolve(host, port));
        return Exchange(stream, request);
    }

private:
    template <typename Stream, typename Request> std::string Exchange(Stream& stream, Request& request)
    {
        namespace http = boost::beast::http;
        stream.expires_after(std::chrono::seconds(timeout_));
        http::write(stream, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        const unsigned status = response.result_int();
        // 400 has its own exception type, with the bare body as its text; a 302 or a 500 becomes a
        // runtime_error whose text starts with the status.
        if (status == 400) throw yrn::http::ErrorBadRequest(response.body());
        if (status < 200 || status > 299)
            throw std::runtime_error("HTTP status " + std::to_string(status) + ": " + response.body());
        return response.body();
    }

    std::string endpoint_;
    int64_t connect_timeout_ = 10;
    int64_t timeout_ = 30;
    std::vector<std::pair<std::string, std::string>> headers_;
};

} // namespace zur::test
