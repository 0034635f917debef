/*
 * Sorts peers into believed and not believed by one list, parsed once into address networks plus a
 * flag for unix-domain sockets.
 */
#include "http/trusted_proxies.h"

#include "common/zur_env.h"
#include "common/zur_log.h"

namespace yrn::http {

TrustedProxies::TrustedProxies(const std::string& list)
{
    std::vector<std::string> seen;
    networks_ = zur::common::NetworkList(list, "[http]", kSettingName, {"unix"}, &seen);
    unix_ = !seen.empty();
}

TrustedProxies TrustedProxies::FromSettings()
{
    const char* value = zur_getenv(kSettingName);
    return TrustedProxies(value ? value : kDefault);
}

bool TrustedProxies::trusts(const boost::asio::ip::address& peer) const
{
    // The flag picks the address family; the temporary byte array lives until the full call
    // returns.
    if (peer.is_v6()) return networks_.contains(true, peer.to_v6().to_bytes().data());
    return networks_.contains(false, peer.to_v4().to_bytes().data());
}

} // namespace yrn::http
