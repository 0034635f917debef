#include "http/trusted_proxies.h"

#include <algorithm>
#include <boost/system/error_code.hpp>
#include <cstdlib>

#include "common/zur_env.h"
#include "common/zur_log.h"

namespace yrn::http {

namespace {

std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool PrefixMatches(const unsigned char* a, const unsigned char* b, unsigned bits)
{
    const unsigned whole = bits / 8;
    for (unsigned i = 0; i < whole; ++i)
        if (a[i] != b[i]) return false;
    const unsigned rest = bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

} // namespace

TrustedProxies::TrustedProxies(const std::string& list)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string entry = Trim(list.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;
        if (entry == "unix") {
            unix_ = true;
            continue;
        }
        const auto slash = entry.find('/');
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(entry.substr(0, slash), ec);
        Network network;
        bool ok = !ec;
        if (ok) {
            network.v6 = address.is_v6();
            const unsigned max_bits = network.v6 ? 128 : 32;
            network.prefix = max_bits;
            if (slash != std::string::npos) {
                const std::string bits = entry.substr(slash + 1);
                char* end = nullptr;
                const long value = bits.empty() ? -1 : std::strtol(bits.c_str(), &end, 10);
                ok = end && *end == '\0' && value >= 0 && value <= static_cast<long>(max_bits);
                if (ok) network.prefix = static_cast<unsigned>(value);
            }
            if (network.v6) {
                network.bytes = address.to_v6().to_bytes();
            } else {
                const auto v4 = address.to_v4().to_bytes();
                std::copy(v4.begin(), v4.end(), network.bytes.begin());
            }
        }
        if (!ok) {
            zur_log_warning("[http] ignoring invalid entry '%s' of %s", entry.c_str(), kSettingName);
            continue;
        }
        networks_.push_back(network);
    }
}

TrustedProxies TrustedProxies::FromSettings()
{
    const char* value = zur_getenv(kSettingName);
    return TrustedProxies(value ? value : kDefault);
}

bool TrustedProxies::trusts(const boost::asio::ip::address& peer) const
{
    boost::asio::ip::address address = peer;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (address.is_v6()) {
        const auto bytes = address.to_v6().to_bytes();
        for (const auto& network : networks_)
            if (network.v6 && PrefixMatches(bytes.data(), network.bytes.data(), network.prefix)) return true;
        return false;
    }
    const auto bytes = address.to_v4().to_bytes();
    for (const auto& network : networks_)
        if (!network.v6 && PrefixMatches(bytes.data(), network.bytes.data(), network.prefix)) return true;
    return false;
}

} // namespace yrn::http
