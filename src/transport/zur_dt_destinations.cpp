// The destination list of the UDP transmit mode, kept from the host's
// environment store, and the IP utilities of the sender.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "transport/zur_dt_sender_state.h"

namespace {

struct Entry {
    std::string host;
    uint16_t port;
};

int settingInt(const char* name, int fallback)
{
    const char* text = zur_getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return end == text ? fallback : static_cast<int>(value);
}

bool parsePort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parseEntry(const std::string& entry, Entry& out)
{
    std::string host;
    std::string port;
    if (!entry.empty() && entry[0] == '[') {
        const size_t close = entry.find(']');
        if (close == std::string::npos || close + 1 >= entry.size() || entry[close + 1] != ':') return false;
        host = entry.substr(1, close - 1);
        port = entry.substr(close + 2);
    } else {
        const size_t colon = entry.rfind(':');
        if (colon == std::string::npos) return false;
        host = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
    if (host.empty() || !parsePort(port, out.port)) return false;
    out.host = host;
    return true;
}

bool runsReceiverOn(uint16_t port)
{
    static const bool runs = zur_getenv_bool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false);
    static const int receiver_port = settingInt("ZUR_DT_UDP_RECEIVER_PORT", 30100);
    return runs && port == receiver_port;
}

// True when `host` names this host's own receiver: its host name, or an
// address of an up, non-loopback interface.
bool isOwnHost(const std::string& host)
{
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) {
        zur_log_error("[sender] gethostname failed: %s", strerror(errno));
        return false;
    }
    zur_log_debug("[sender] Check if host %s is local. hostname=%s", host.c_str(), name);
    if (host == name) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        zur_log_error("[sender] getifaddrs: %s", strerror(errno));
        return false;
    }
    bool found = false;
    for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
            if (strcmp(text, "127.0.0.1") == 0) continue;
            zur_log_debug("[sender] host=%s, IPv4: %s (%s)\n", host.c_str(), text, it->ifa_name);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& address = reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr;
            if ((address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80) ||
                IN6_IS_ADDR_LOOPBACK(&address))
                continue;
            inet_ntop(AF_INET6, &address, text, sizeof(text));
            zur_log_debug("[sender] IPv6: %s (%s)\n", text, it->ifa_name);
        } else {
            continue;
        }
        if (host == text) {
            zur_log_debug("[sender] Found host match: host=%s, ip=%s", host.c_str(), text);
            found = true;
        }
    }
    freeifaddrs(list);
    if (!found) zur_log_debug("[sender] No host match found: host=%s", host.c_str());
    return found;
}

bool addressText(const zur_ip_info_t& address, char* text, size_t size)
{
    return inet_ntop(address.is_ipv6 ? AF_INET6 : AF_INET, address.address, text, size) != nullptr;
}

// Heartbeat, list and timestamp difference from the store.
bool lookAtStore(zur_dt_sender* sender)
{
    static zur::common::RateLimit heartbeat_line;
    static zur::common::RateLimit age_line;
    static const char kPrimaryKey[] = "LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES";
    static const char kListKey[] = "ZUR_DT_UDP_RECEIVER_HOST_CSV";
    static const char kBeatKey[] = "ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME_TIMESTAMP";

    char* primary = zur_env_storage_get(kPrimaryKey);
    const bool is_primary = primary && *primary;
    free(primary);
    const bool suspend = is_primary && zur_getenv_bool("ZUR_DT_DISABLE_XMIT_ON_PRIMARY", false);
    if (suspend && !sender->suspended) {
        sender->suspended = true;
        zur_log_info(
            "[sender] ZUR_DT_DISABLE_XMIT_ON_PRIMARY=true on primary: suspending local UDP transmission "
            "(receiver/coordinator role is unaffected)");
        zur::transport::DtDropDestinations(sender);
        free(sender->host_list_copy);
        sender->host_list_copy = nullptr;
    } else if (!suspend && sender->suspended) {
        sender->suspended = false;
        zur_log_info(
            "[sender] ZUR_DT_DISABLE_XMIT_ON_PRIMARY no longer effective: resuming local UDP transmission");
        zur::transport::DtDropDestinations(sender);
        free(sender->host_list_copy);
        sender->host_list_copy = nullptr;
    }

    char* beat = zur_env_storage_get(kBeatKey);
    if (heartbeat_line.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("[sender] in sender: %s: %s", kBeatKey, beat ? beat : "(null)");
    const long long stamp = beat ? strtoll(beat, nullptr, 10) : 0;
    free(beat);
    const long long now_sec = static_cast<long long>(zur_take_timestamp() / 1000000u);
    if (stamp != 0 && stamp < now_sec) {
        const long age = static_cast<long>(now_sec - stamp);
        if (age_line.Pass(ZUR_LOG_LEVEL_DEBUG)) zur_log_debug("[sender]   Last updated %ld seconds ago", age);
        const long limit = settingInt("ZUR_DT_MIN_TIME_BETWEEN_UPDATES", 60);
        if (age > limit) {
            zur_log_error(
                "[sender]   Heartbeat missing: %ld seconds since last update exceeds minimum expected %ld "
                "seconds",
                age, limit);
            if (!is_primary) {
                zur_log_error("[sender] Heartbeat missing for ZUR_DT_UDP_RECEIVER_HOST_CSV");
                zur_env_storage_set(kListKey, "");
                zur_env_storage_set(kPrimaryKey, "");
                zur_env_storage_set("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME", "0");
                zur_env_storage_set(kBeatKey, "0");
                return false;
            }
        }
    }

    char* list = zur_env_storage_get(kListKey);
    const bool same = (!list && !sender->host_list_copy) ||
                      (list && sender->host_list_copy && strcmp(list, sender->host_list_copy) == 0);
    if (!same) {
        free(sender->host_list_copy);
        sender->host_list_copy = list;
        list = nullptr;
        if (!sender->suspended) {
            zur::transport::DtDropDestinations(sender);
            if (sender->host_list_copy && *sender->host_list_copy &&
                !zur::transport::DtSetDestinations(sender, sender->host_list_copy))
                zur_log_error("[sender] Failed to set UDP remote hosts to: %s", sender->host_list_copy);
        }
    }
    free(list);

    if (zur_getenv_bool("ZUR_DT_ENABLE_TS_SYNC", true)) {
        sender->ts_diff_usec = zur_env_storage_get_int("ZUR_DT_TS_DIFF", 0);
        if (sender->ts_diff_usec > 0)
            zur_log_info("[sender] TS diff configured: %li usec (will be applied to fragment timestamps)",
                         static_cast<long>(sender->ts_diff_usec));
    }
    return true;
}

} // namespace

namespace zur::transport {

void DtDropDestinations(zur_dt_sender* sender)
{
    free(sender->destinations);
    sender->destinations = nullptr;
    sender->num_destinations = 0;
}

bool DtSetDestinations(zur_dt_sender* sender, const char* text)
{
    std::vector<Entry> kept;
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        const std::string item = all.substr(start, comma - start);
        Entry entry;
        if (!parseEntry(item, entry)) {
            zur_log_error(
                "[sender] Invalid entry '%s' - must be in 'host:port' format with valid port (1-65535)",
                item.c_str());
            return false;
        }
        if (!(runsReceiverOn(entry.port) && isOwnHost(entry.host))) kept.push_back(entry);
        start = comma + 1;
    }
    if (kept.empty()) {
        zur_log_error("[sender] No remote hosts to send data to");
        return false;
    }
    auto* destinations = static_cast<zur_dt_destination*>(calloc(kept.size(), sizeof(zur_dt_destination)));
    if (!destinations) {
        zur_log_error("[sender] Failed to allocate memory for UDP destinations");
        return false;
    }
    bool any_ipv6 = false;
    for (size_t i = 0; i < kept.size(); ++i) {
        zur_ip_info_t* address = zur_utils_get_host_ip(kept[i].host.c_str());
        if (!address) {
            zur_log_error("[sender] Failed to resolve hostname '%s'", kept[i].host.c_str());
            free(destinations);
            DtDropDestinations(sender);
            return false;
        }
        destinations[i].address = *address;
        destinations[i].port = kept[i].port;
        any_ipv6 = any_ipv6 || address->is_ipv6;
        free(address);
        char printed[INET6_ADDRSTRLEN] = {};
        if (addressText(destinations[i].address, printed, sizeof(printed)))
            zur_log_info("[sender] Resolved hostname '%s' to IP: %s, port: %d", kept[i].host.c_str(), printed,
                         destinations[i].port);
        else
            zur_log_warning("[sender] Failed to convert IP address to string for destination %d",
                            static_cast<int>(i));
    }
    DtDropDestinations(sender);
    sender->destinations = destinations;
    sender->num_destinations = static_cast<uint16_t>(kept.size());
    // IPv6 destinations go out through a socket of their own family.
    if (any_ipv6 && !sender->udp_client6) sender->udp_client6 = zur_udp_client_socket_create(AF_INET6);
    return true;
}

} // namespace zur::transport

bool zur_dt_sender_send_fragment_with_udp(zur_dt_sender_t* sender, const void* fragment, size_t length)
{
    static zur::common::RateLimit destination_line;
    static zur::common::RateLimit sent_line;
    if (!sender) return false;
    bool look = false;
    if (sender->num_destinations > 0) {
        const uint64_t every = static_cast<uint64_t>(settingInt("ZUR_DT_ENV_CHECK_CONFIGURED_FRAGMENTS", 20));
        if (sender->sent_fragments >= sender->fragments_at_last_check + every ||
            sender->sent_fragments <= sender->fragments_at_last_check) {
            look = true;
            sender->fragments_at_last_check = sender->sent_fragments;
        }
    } else {
        const uint64_t every =
            static_cast<uint64_t>(settingInt("ZUR_DT_ENV_CHECK_UNCONFIGURED_SEC", 2)) * 1000000u;
        const uint64_t now = zur_take_timestamp();
        if (!sender->unconfigured_checked || now - sender->last_unconfigured_check_usec >= every) {
            look = true;
            sender->unconfigured_checked = true;
            sender->last_unconfigured_check_usec = now;
        }
    }
    if (look && !lookAtStore(sender)) return false;
    if (sender->num_destinations == 0) return true;

    char printed[INET6_ADDRSTRLEN] = {};
    if (destination_line.Pass(ZUR_LOG_LEVEL_INFO) &&
        addressText(sender->destinations[0].address, printed, sizeof(printed)))
        zur_log_info("[sender] UDP SenderDestination %d: %s:%d", 0, printed, sender->destinations[0].port);
    for (uint16_t i = 0; i < sender->num_destinations; ++i) {
        const zur_dt_destination& destination = sender->destinations[i];
        udp_socket_ctx_t* socket = destination.address.is_ipv6 ? sender->udp_client6 : sender->udp_client;
        if (!zur_udp_send_datagram(socket, &destination.address, destination.port, fragment, length)) {
            zur_log_error("[sender] Failed to send UDP datagram");
            return false;
        }
        if (sent_line.Pass(ZUR_LOG_LEVEL_DEBUG) && addressText(destination.address, printed, sizeof(printed)))
            zur_log_debug("[sender] [%s] sent message to %s:%d", "zur_dt_sender_send_fragment_with_udp",
                          printed, destination.port);
    }
    return true;
}

zur_ip_info_t* zur_utils_get_common_in_addr(const char* text, bool is_ipv6)
{
    static const char kOp[] = "zur_utils_get_common_in_addr";
    auto* info = static_cast<zur_ip_info_t*>(calloc(1, sizeof(zur_ip_info_t)));
    if (!info) {
        zur_log_error("[Utils] [%s] Failed to allocate common address", kOp);
        return nullptr;
    }
    if (is_ipv6) {
        if (!text || inet_pton(AF_INET6, text, info->address) != 1) {
            zur_log_error("[Utils] [%s] Failed to convert IPv6 string '%s' to address", kOp,
                          text ? text : "");
            free(info);
            return nullptr;
        }
        info->is_ipv6 = 1;
    } else if (!text || inet_pton(AF_INET, text, info->address) != 1) {
        zur_log_error("[Utils] [%s] Failed to convert IPv4 string '%s' to address", kOp, text ? text : "");
        free(info);
        return nullptr;
    }
    return info;
}

zur_ip_info_t* zur_utils_get_self_ip(void)
{
    static const char kOp[] = "zur_utils_get_self_ip";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        zur_log_error("[Utils] [%s] getifaddrs() failed", kOp);
        return nullptr;
    }
    zur_ip_info_t* result = nullptr;
    for (ifaddrs* it = list; it && !result; it = it->ifa_next) {
        if (!it->ifa_addr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char host[NI_MAXHOST] = {};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const int rc = getnameinfo(it->ifa_addr, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            // One address that cannot be printed is no reason to end the host process.
            zur_log_error("[Utils] [%s] getnameinfo() failed: %s\n", kOp, gai_strerror(rc));
            continue;
        }
        if (strcmp(host, "127.0.0.1") == 0 || strcmp(host, "localhost") == 0) continue;
        result = zur_utils_get_common_in_addr(host, family == AF_INET6);
    }
    freeifaddrs(list);
    return result;
}

zur_ip_info_t* zur_utils_get_host_ip(const char* text)
{
    if (!text || !*text) return zur_utils_get_self_ip();
    unsigned char probe[16];
    if (inet_pton(AF_INET, text, probe) == 1) return zur_utils_get_common_in_addr(text, false);
    if (inet_pton(AF_INET6, text, probe) == 1) return zur_utils_get_common_in_addr(text, true);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(text, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        zur_log_error("[Utils] [%s] getaddrinfo() failed: %s", "zur_utils_get_host_ip", gai_strerror(rc));
        return nullptr;
    }
    char host[NI_MAXHOST] = {};
    zur_ip_info_t* result = nullptr;
    if (getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0)
        result = zur_utils_get_common_in_addr(host, found->ai_family == AF_INET6);
    freeaddrinfo(found);
    return result;
}
