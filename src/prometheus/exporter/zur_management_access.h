#pragma once

// Who may use the management commands that change the exporter's state
// (end it, replace its configuration, redirect its telemetry, rewrite set
// files). Setting PROMETHEUS_MANAGEMENT_ALLOWED_CLIENTS: "*" for every
// client (the default), or the list grammar of
// ZUR_HTTP_SERVER_TRUSTED_PROXIES (addresses, address/prefix networks and
// "unix" for unix-socket clients); set but empty allows no client.
//
// Immutable after construction; any thread may query it.

#include <string>

#include "common/zur_network_list.h"

namespace zur::prometheus {

class ManagementAccess {
public:
    static constexpr const char* kSettingName = "PROMETHEUS_MANAGEMENT_ALLOWED_CLIENTS";

    // `list` null: the setting is unset ("*").
    explicit ManagementAccess(const char* list);
    // Read once through zur_getenv, never from an option dictionary that
    // requests could fill.
    static ManagementAccess FromSettings();

    // The address part of a client identity (up to its last ':', brackets
    // removed); empty for a unix-socket client.
    static std::string ClientAddress(const std::string& clientId);
    bool allows(const std::string& clientId) const;
    bool allowsAll() const { return all_; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool all_ = false;
    bool unix_ = false;
    zur::common::NetworkList networks_;
};

// "Origin" names another site than "Host", or the browser says so.
bool IsCrossSiteRequest(const std::string* secFetchSite, const std::string* origin, const std::string* host);

// Whether an endpoint ("http://host:port", "unix:///path") is reachable
// only from this host.
bool IsLocalEndpoint(const std::string& endpoint);

} // namespace zur::prometheus
