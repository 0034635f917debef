#include "prometheus/exporter/zur_management_access.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cctype>
#include <vector>

#include "common/zur_env.h"

namespace zur::prometheus {

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Host and port of "host[:port]" (IPv6 in brackets); the port defaults to
// `defaultPort`.
void SplitHostPort(const std::string& text, const std::string& defaultPort, std::string& host,
                   std::string& port)
{
    port = defaultPort;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        host = text.substr(0, close == std::string::npos ? text.size() : close + 1);
        if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':')
            port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    host = Lower(host);
    if (port.empty()) port = defaultPort;
}

} // namespace

ManagementAccess::ManagementAccess(const char* list) : text_(list ? list : "*")
{
    std::vector<std::string> seen;
    networks_ = zur::common::NetworkList(text_, "[Prometheus Exporter]", kSettingName, {"unix", "*"}, &seen);
    for (const auto& word : seen) {
        if (word == "*") all_ = true;
        if (word == "unix") unix_ = true;
    }
}

ManagementAccess ManagementAccess::FromSettings()
{
    return ManagementAccess(zur_getenv(kSettingName));
}

std::string ManagementAccess::ClientAddress(const std::string& clientId)
{
    const auto colon = clientId.rfind(':');
    std::string address = colon == std::string::npos ? clientId : clientId.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    return Trim(address);
}

bool ManagementAccess::allows(const std::string& clientId) const
{
    if (all_) return true;
    const std::string address = ClientAddress(clientId);
    if (address.empty()) return unix_;
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
    if (!zur::common::NetworkList::ParseAddress(address, v6, bytes)) return false;
    return networks_.contains(v6, bytes.data());
}

bool IsCrossSiteRequest(const std::string* secFetchSite, const std::string* origin, const std::string* host)
{
    if (secFetchSite && Lower(Trim(*secFetchSite)) == "cross-site") return true;
    if (!origin) return false;
    const std::string value = Trim(*origin);
    const auto scheme_end = value.find("://");
    if (scheme_end == std::string::npos || !host) return true; // "null" and the like
    const std::string scheme = Lower(value.substr(0, scheme_end));
    const std::string defaultPort = scheme == "https" ? "443" : "80";
    std::string rest = value.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('/'));
    std::string originHost, originPort, hostHost, hostPort;
    SplitHostPort(rest, defaultPort, originHost, originPort);
    SplitHostPort(Trim(*host), defaultPort, hostHost, hostPort);
    return originHost != hostHost || originPort != hostPort;
}

bool IsLocalEndpoint(const std::string& endpoint)
{
    // A unix socket is reported as its path.
    if (endpoint.rfind("unix:", 0) == 0 || endpoint.rfind('/', 0) == 0) return true;
    // The server reports "host:port" without a scheme.
    const std::string text = endpoint.find("://") == std::string::npos ? "http://" + endpoint : endpoint;
    const auto url = boost::urls::parse_uri(text);
    if (!url) return false;
    std::string host(url->encoded_host_address());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (Lower(host) == "localhost") return true;
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
    if (!zur::common::NetworkList::ParseAddress(host, v6, bytes)) return false;
    static const zur::common::NetworkList loopback("127.0.0.0/8,::1", "[Prometheus Exporter]", "loopback");
    return loopback.contains(v6, bytes.data());
}

} // namespace zur::prometheus
