#pragma once

// The calls the page-forwarding exporter makes on an HTTP client, and the
// factory it takes one fresh client from per request. The plug-in ships the
// build's own client (which sends nothing without TLS/libcurl); tests hand
// the exporter a recording client or one that really talks to a receiver.
// A client is used by one thread and destroyed after its request.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zur::exporter {

class PagoraHttpClient {
public:
    virtual ~PagoraHttpClient() = default;
    virtual void WithUnixSocket(const std::string& path) = 0;
    virtual void WithConnectTimeout(int64_t seconds) = 0;
    virtual void WithTimeout(int64_t seconds) = 0;
    virtual void WithBufferSize(uint32_t size) = 0;
    virtual void SetHeader(const std::string& name, const std::string& value) = 0;
    // The response body; throws std::exception on failure and
    // yrn::http::ErrorBadRequest (with the body) for a 400.
    virtual std::string Post(const std::string& url, std::string_view body,
                             const std::string& content_type) = 0;
};

using PagoraClientFactory = std::function<std::unique_ptr<PagoraHttpClient>()>;

// The build's zur::http::Client behind the interface.
PagoraClientFactory ShippedClientFactory();

} // namespace zur::exporter
