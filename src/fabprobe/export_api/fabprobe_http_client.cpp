#include "fabprobe/export_api/fabprobe_http_client.h"

#include <mutex>

namespace fabprobe {
namespace {

// The build's client, given the settings when a request is made.
class ShippedHttpClient final : public HttpClient {
public:
    bool GetWithFailure(const std::string& url, std::string& body,
                        zur::http::RequestFailure& failure) override
    {
        return configured().GetWithFailure(url, body, failure);
    }
    std::string Get(const std::string& url) override { return configured().Get(url); }
    std::string Post(const std::string& url, std::string_view body, const std::string& content_type) override
    {
        return configured().Post(url, body, content_type);
    }
    std::string Put(const std::string& url, const std::string& body, const std::string& content_type) override
    {
        return configured().Put(url, body, content_type);
    }
    std::string Custom(const std::string& method, const std::string& url) override
    {
        return configured().Custom(method, url);
    }
    long getLastResponseCode() const override { return client_.getLastResponseCode(); }

private:
    zur::http::Client& configured()
    {
        const HttpClientSettings& s = settings_;
        client_.Reset();
        if (!s.user_agent.empty()) client_.WithUserAgent(s.user_agent);
        if (s.snappy) client_.WithSnappy();
        client_.Verbose(s.verbose);
        if (s.buffer_size) client_.WithBufferSize(s.buffer_size);
        if (!s.unix_socket.empty()) client_.WithUnixSocket(s.unix_socket);
        if (!s.basic_user.empty() || !s.basic_password.empty())
            client_.WithBasicAuth(s.basic_user, s.basic_password);
        if (s.auth_set) client_.WithAuth(s.auth);
        if (!s.ca_file.empty()) client_.WithCAInfo(s.ca_file);
        client_.WithPeerVerify(s.peer_verify).WithHostVerify(s.host_verify);
        if (!s.cert_file.empty()) {
            if (s.key_file.empty())
                client_.WithClientCertificate(s.cert_file);
            else
                client_.WithClientCertificate(s.cert_file, s.key_file);
        }
        if (s.connect_timeout) client_.WithConnectTimeout(s.connect_timeout);
        if (s.timeout) client_.WithTimeout(s.timeout);
        if (s.keep_alive_idle || s.keep_alive_interval)
            client_.WithKeepAlive(s.keep_alive_idle, s.keep_alive_interval);
        if (s.max_recv_speed) client_.WithMaxRecvSpeed(s.max_recv_speed);
        if (s.low_speed_limit) client_.WithLowSpeedLimit(s.low_speed_limit);
        if (s.low_speed_time) client_.WithLowSpeedTime(s.low_speed_time);
        if (!s.proxy.empty()) client_.WithProxy(s.proxy);
        for (const auto& [name, value] : s.headers)
            client_.SetHeader(name, value);
        client_.RebuildRequestHeaders();
        return client_;
    }

    zur::http::Client client_;
};

std::mutex factory_mutex;
HttpClientFactory installed_factory;

} // namespace

std::unique_ptr<HttpClient> MakeShippedHttpClient()
{
    return std::make_unique<ShippedHttpClient>();
}

std::unique_ptr<HttpClient> MakeHttpClient(const char* feature, const char* setting)
{
    HttpClientFactory factory;
    {
        std::lock_guard<std::mutex> lock(factory_mutex);
        factory = installed_factory;
    }
    if (factory) return factory();
    if (feature) zur::http::Client::WarnNothingIsSent(feature, setting ? setting : "its settings");
    return MakeShippedHttpClient();
}

void WarnIfNothingIsSent(const char* feature, const char* setting)
{
    {
        std::lock_guard<std::mutex> lock(factory_mutex);
        if (installed_factory) return;
    }
    zur::http::Client::WarnNothingIsSent(feature, setting);
}

void SetHttpClientFactoryForTesting(HttpClientFactory factory)
{
    std::lock_guard<std::mutex> lock(factory_mutex);
    installed_factory = std::move(factory);
}

} // namespace fabprobe
