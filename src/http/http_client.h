#pragma once

// The outbound HTTP interface. This build has neither TLS nor libcurl, so
// the client keeps its settings without effect and every request fails in
// a fixed way, which callers handle (fall back or log).

#include <cstdint>
#include <string>
#include <string_view>

namespace zur::http {

struct RequestFailure {
    std::int32_t code = 0;
    std::string message;
};

// How a request authenticates: 0 none, 1 a fixed header (header_name:
// header_value), 2 a Basic token sent as given, 3 Basic user and password.
struct Auth {
    int kind = 0;
    std::string header_name;
    std::string header_value;
    std::string token;
    std::string user_name;
    std::string password;
};

class Client {
public:
    static constexpr const char* kUnavailable = "http client is unavailable without SSL/Curl support";
    // Posts carry no Content-Type of their own unless the caller names one.
    static constexpr const char* kDefaultContentType = "";

    Client();

    // This build's client sends nothing. A feature configured to send
    // through it calls this when it starts: one warning per feature and
    // process, naming the setting that turned the feature on. Any thread.
    static void WarnNothingIsSent(const char* feature, const char* setting);

    Client& WithUserAgent(const std::string& user_agent);
    Client& WithSnappy();
    Client& Verbose(bool verbose);
    Client& WithBufferSize(std::uint32_t size);
    Client& WithUnixSocket(const std::string& path);
    Client& WithBasicAuth(const std::string& user, const std::string& password);
    Client& WithAuth(const Auth& auth);
    Client& WithCAInfo(const std::string& ca_file);
    Client& WithPeerVerify(bool verify);
    Client& WithHostVerify(bool verify);
    Client& WithClientCertificate(const std::string& cert_file, const std::string& key_file);
    Client& WithClientCertificate(const std::string& cert_file);
    Client& WithConnectTimeout(std::int64_t timeout);
    Client& WithTimeout(std::int64_t timeout);
    Client& WithKeepAlive(std::int64_t idle, std::int64_t interval);
    Client& WithMaxRecvSpeed(std::uint32_t rate);
    Client& WithLowSpeedLimit(std::uint32_t rate);
    Client& WithLowSpeedTime(std::int64_t time);
    Client& WithProxy(const std::string& proxy);

    void Reset();
    void SetHeader(const std::string& name, const std::string& value);
    void RebuildRequestHeaders();

    // False; `body` emptied; failure code 1 with kUnavailable.
    bool GetWithFailure(const std::string& url, std::string& body, RequestFailure& failure);
    // Each throws std::runtime_error with kUnavailable: nothing is sent.
    std::string Get(const std::string& url);
    std::string Post(const std::string& url, std::string_view body, const std::string& content_type);
    std::string Put(const std::string& url, const std::string& body, const std::string& content_type);
    std::string Custom(const std::string& method, const std::string& url);
    std::string updateEndpoint(const std::string& endpoint) const;
    std::string HandleHttpResponseCodes(const std::string& url, const std::string& response);
    long getLastResponseCode() const;
};

} // namespace zur::http
