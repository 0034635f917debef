#include "http/http_client.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "common/zur_log.h"

namespace zur::http {

Client::Client()
{
    zur_log_info("An HTTP client is being constructed without SSL/Curl support.");
}

void Client::WarnNothingIsSent(const char* feature, const char* setting)
{
    static std::mutex mutex;
    static std::set<std::string> warned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!warned.insert(feature).second) return;
    }
    zur_log_warning("[http] This build sends no HTTP requests: %s (turned on by %s) will get no answers", feature,
                    setting);
}

Client& Client::WithUserAgent(const std::string&)
{
    return *this;
}
Client& Client::WithSnappy()
{
    return *this;
}
Client& Client::Verbose(bool)
{
    return *this;
}
Client& Client::WithBufferSize(std::uint32_t)
{
    return *this;
}
Client& Client::WithUnixSocket(const std::string&)
{
    return *this;
}
Client& Client::WithBasicAuth(const std::string&, const std::string&)
{
    return *this;
}
Client& Client::WithAuth(const Auth&)
{
    return *this;
}
Client& Client::WithCAInfo(const std::string&)
{
    return *this;
}
Client& Client::WithPeerVerify(bool)
{
    return *this;
}
Client& Client::WithHostVerify(bool)
{
    return *this;
}
Client& Client::WithClientCertificate(const std::string&, const std::string&)
{
    return *this;
}
Client& Client::WithClientCertificate(const std::string&)
{
    return *this;
}
Client& Client::WithConnectTimeout(std::int64_t)
{
    return *this;
}
Client& Client::WithTimeout(std::int64_t)
{
    return *this;
}
Client& Client::WithKeepAlive(std::int64_t, std::int64_t)
{
    return *this;
}
Client& Client::WithMaxRecvSpeed(std::uint32_t)
{
    return *this;
}
Client& Client::WithLowSpeedLimit(std::uint32_t)
{
    return *this;
}
Client& Client::WithLowSpeedTime(std::int64_t)
{
    return *this;
}
Client& Client::WithProxy(const std::string&)
{
    return *this;
}

void Client::Reset() {}
void Client::SetHeader(const std::string&, const std::string&) {}
void Client::RebuildRequestHeaders() {}

bool Client::GetWithFailure(const std::string&, std::string& body, RequestFailure& failure)
{
    body.clear();
    failure.code = 1;
    failure.message = kUnavailable;
    return false;
}

std::string Client::Get(const std::string& url)
{
    std::string body;
    RequestFailure failure;
    GetWithFailure(url, body, failure);
    throw std::runtime_error(failure.message);
}

// Nothing is sent: an empty answer would read as a 2xx with no body.
std::string Client::Post(const std::string&, std::string_view, const std::string&)
{
    throw std::runtime_error(kUnavailable);
}
std::string Client::Put(const std::string&, const std::string&, const std::string&)
{
    throw std::runtime_error(kUnavailable);
}
std::string Client::Custom(const std::string&, const std::string&)
{
    throw std::runtime_error(kUnavailable);
}
std::string Client::updateEndpoint(const std::string&) const
{
    return {};
}
std::string Client::HandleHttpResponseCodes(const std::string&, const std::string&)
{
    return {};
}
long Client::getLastResponseCode() const
{
    return 0;
}

} // namespace zur::http
