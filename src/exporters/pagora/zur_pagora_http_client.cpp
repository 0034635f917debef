#include "exporters/pagora/zur_pagora_http_client.h"

#include "http/http_client.h"

namespace zur::exporter {

namespace {

class ShippedClient final : public PagoraHttpClient {
public:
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
    zur::http::Client client_;
};

} // namespace

PagoraClientFactory ShippedClientFactory()
{
    return [] { return std::make_unique<ShippedClient>(); };
}

} // namespace zur::exporter
