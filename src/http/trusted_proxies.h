#pragma once

// The peers whose "X-Forwarded-For" and "X-Forwarded-Port" headers are
// believed. Later subsystems key per-client state on the client identity,
// so a header from any other peer must not be able to choose it.
//
// Setting ZUR_HTTP_SERVER_TRUSTED_PROXIES: a comma-separated list of IPv4 or
// IPv6 addresses, networks written address/prefix-length, and the word
// "unix" for peers on unix-domain sockets. Unset: "127.0.0.0/8,::1,unix"
// (loopback and local sockets). Set but empty: no peer is trusted. Entries
// that do not parse are skipped with a warning.
//
// Immutable after construction; any thread may query it.

#include <boost/asio/ip/address.hpp>
#include <string>

#include "common/zur_network_list.h"

namespace yrn::http {

class TrustedProxies {
public:
    static constexpr const char* kSettingName = "ZUR_HTTP_SERVER_TRUSTED_PROXIES";
    static constexpr const char* kDefault = "127.0.0.0/8,::1,unix";

    // Parses `list` as the setting's value.
    explicit TrustedProxies(const std::string& list);

    // From the setting, or the default when it is unset.
    static TrustedProxies FromSettings();

    bool trusts(const boost::asio::ip::address& peer) const;
    bool trusts_unix() const { return unix_; }

private:
    zur::common::NetworkList networks_;
    bool unix_ = false;
};

} // namespace yrn::http
