#pragma once

// The one way the fabric library makes HTTP requests. Every user takes a
// fresh client from MakeHttpClient(); the default is the build's
// zur::http::Client (every request fails), and tests install a scripted
// client or one that really talks through the factory seam.
//
// The setters keep what they are given in settings(), so a client sees the
// whole configuration (an Auth record is kept whole, a header set twice
// keeps both entries, as the build's client forwards them in order). A
// client is used by one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_client.h"

namespace fabprobe {

struct HttpClientSettings {
    std::string user_agent;
    bool snappy = false;
    bool verbose = false;
    std::uint32_t buffer_size = 0;
    std::string unix_socket;
    std::string basic_user;
    std::string basic_password;
    zur::http::Auth auth;
    bool auth_set = false;
    std::string ca_file;
    bool peer_verify = true;
    bool host_verify = true;
    std::string cert_file;
    std::string key_file;
    std::int64_t connect_timeout = 0; // 0: the client's default
    std::int64_t timeout = 0;
    std::int64_t keep_alive_idle = 0;
    std::int64_t keep_alive_interval = 0;
    std::uint32_t max_recv_speed = 0;
    std::uint32_t low_speed_limit = 0;
    std::int64_t low_speed_time = 0;
    std::string proxy;
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    HttpClient& WithUserAgent(const std::string& user_agent)
    {
        settings_.user_agent = user_agent;
        return *this;
    }
    HttpClient& WithSnappy()
    {
        settings_.snappy = true;
        return *this;
    }
    HttpClient& Verbose(bool verbose)
    {
        settings_.verbose = verbose;
        return *this;
    }
    HttpClient& WithBufferSize(std::uint32_t size)
    {
        settings_.buffer_size = size;
        return *this;
    }
    HttpClient& WithUnixSocket(const std::string& path)
    {
        settings_.unix_socket = path;
        return *this;
    }
    HttpClient& WithBasicAuth(const std::string& user, const std::string& password)
    {
        settings_.basic_user = user;
        settings_.basic_password = password;
        return *this;
    }
    HttpClient& WithAuth(const zur::http::Auth& auth)
    {
        settings_.auth = auth;
        settings_.auth_set = true;
        return *this;
    }
    HttpClient& WithCAInfo(const std::string& ca_file)
    {
        settings_.ca_file = ca_file;
        return *this;
    }
    HttpClient& WithPeerVerify(bool verify)
    {
        settings_.peer_verify = verify;
        return *this;
    }
    HttpClient& WithHostVerify(bool verify)
    {
        settings_.host_verify = verify;
        return *this;
    }
    HttpClient& WithClientCertificate(const std::string& cert_file, const std::string& key_file)
    {
        settings_.cert_file = cert_file;
        settings_.key_file = key_file;
        return *this;
    }
    HttpClient& WithClientCertificate(const std::string& cert_file)
    {
        settings_.cert_file = cert_file;
        settings_.key_file.clear();
        return *this;
    }
    HttpClient& WithConnectTimeout(std::int64_t timeout)
    {
        settings_.connect_timeout = timeout;
        return *this;
    }
    HttpClient& WithTimeout(std::int64_t timeout)
    {
        settings_.timeout = timeout;
        return *this;
    }
    HttpClient& WithKeepAlive(std::int64_t idle, std::int64_t interval)
    {
        settings_.keep_alive_idle = idle;
        settings_.keep_alive_interval = interval;
        return *this;
    }
    HttpClient& WithMaxRecvSpeed(std::uint32_t rate)
    {
        settings_.max_recv_speed = rate;
        return *this;
    }
    HttpClient& WithLowSpeedLimit(std::uint32_t rate)
    {
        settings_.low_speed_limit = rate;
        return *this;
    }
    HttpClient& WithLowSpeedTime(std::int64_t time)
    {
        settings_.low_speed_time = time;
        return *this;
    }
    HttpClient& WithProxy(const std::string& proxy)
    {
        settings_.proxy = proxy;
        return *this;
    }
    void SetHeader(const std::string& name, const std::string& value)
    {
        settings_.headers.emplace_back(name, value);
    }
    void Reset() { settings_ = HttpClientSettings(); }

    const HttpClientSettings& settings() const { return settings_; }

    // As zur::http::Client: the body; the request methods throw on failure
    // (an HTTP error status as yrn::http::GenericError where the client
    // knows it). GetWithFailure reports instead of throwing.
    virtual bool GetWithFailure(const std::string& url, std::string& body,
                                zur::http::RequestFailure& failure) = 0;
    virtual std::string Get(const std::string& url) = 0;
    virtual std::string Post(const std::string& url, std::string_view body,
                             const std::string& content_type) = 0;
    virtual std::string Put(const std::string& url, const std::string& body,
                            const std::string& content_type) = 0;
    virtual std::string Custom(const std::string& method, const std::string& url) = 0;
    // The last answer's HTTP status; 0 when none is known.
    virtual long getLastResponseCode() const = 0;

protected:
    HttpClientSettings settings_;
};

using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;

// A new client from the installed factory (the build's client by default).
// A feature that names itself and the setting that turned it on gets the
// build client's one warning that nothing is sent (see WarnIfNothingIsSent).
std::unique_ptr<HttpClient> MakeHttpClient(const char* feature = nullptr, const char* setting = nullptr);
// When no factory is installed, so the build's client would be used, warns
// once per feature that its requests are not sent.
void WarnIfNothingIsSent(const char* feature, const char* setting);
// The build's client behind the interface, whatever factory is installed.
std::unique_ptr<HttpClient> MakeShippedHttpClient();
// Null restores the default. For tests; safe against concurrent
// MakeHttpClient calls.
void SetHttpClientFactoryForTesting(HttpClientFactory factory);

} // namespace fabprobe
