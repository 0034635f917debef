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
#include <utility>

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

// Any client with these calls (the build's, a test's) behind the interface.
template <typename Client> class PagoraClientAdapter final : public PagoraHttpClient {
public:
    template <typename... Args>
    explicit PagoraClientAdapter(Args&&... args) : client_(std::forward<Args>(args)...)
    {
    }
    void WithUnixSocket(const std::string& path) override { client_.WithUnixSocket(path); }
    void WithConnectTimeout(int64_t seconds) override { client_.WithConnectTimeout(seconds); }
    void WithTimeout(int64_t seconds) override { client_.WithTimeout(seconds); }
    void WithBufferSize(uint32_t size) override { client_.WithBufferSize(size); }
    void SetHeader(const std::string& name, const std::string& value) override
    {
        client_.SetHeader(name, value);
    }
    std::string Post(const std::string& url, std::string_view body, const std::string& content_type) override
    {
        return client_.Post(url, body, content_type);
    }

private:
    Client client_;
};

// The build's zur::http::Client behind the interface.
PagoraClientFactory ShippedClientFactory();

} // namespace zur::exporter
