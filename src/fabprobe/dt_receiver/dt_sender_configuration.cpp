#include "fabprobe/dt_receiver/dt_sender_configuration.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "metadata/zur_metadata_labels.h"

namespace dt {
namespace {

std::atomic<bool> forced_once{false};

std::unique_ptr<fabprobe::HttpClient> MakeClient()
{
    std::unique_ptr<fabprobe::HttpClient> client =
        fabprobe::MakeHttpClient("the configuration of other telemetry instances",
                                 "LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES (set_telem_instances)");
    client->WithConnectTimeout(10).WithTimeout(30);
    const char* proxy = zur_getenv("ZUR_DT_HTTP_CLIENT_PROXY");
    if (proxy && *proxy) client->WithProxy(proxy);
    return client;
}

std::string HostStore(const char* name, bool* set = nullptr)
{
    char* value = zur_env_storage_get(name);
    if (set) *set = value != nullptr;
    std::string text = value ? value : "";
    free(value);
    return text;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string GetConfigFile()
{
    const char* path = zur_getenv_plain("ZUR_API_FABSWEEP_CONFIG_FILE");
    if (!path) {
        zur_log_warning(
            "[DT] ZUR_API_FABSWEEP_CONFIG_FILE is not set in environment, cannot send config file.");
        return "";
    }
    return readFile(path);
}

std::string GetMetadataFile(const std::string& host)
{
    std::string path;
    if (!zur::data::MetadataStorage::GetFilePath(host, path)) {
        zur_log_warning(
            "[DT] Metadata file path for ip [%s] is not set in environment, cannot send metadata file.",
            host.c_str());
        return "";
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        zur_log_info("[DT] [DT] Metadata file does not exist at path [%s].", path.c_str());
        return "";
    }
    return readFile(path);
}

// An error page (a proxy's 502, a refused management call) is an error
// whatever its body says; our own peer answers errors with 200.
bool StatusIsError(long status)
{
    return status != 0 && (status < 200 || status > 299);
}

} // namespace

namespace uri {

bool parse_host_port(const char* text, std::string& host, uint16_t& port)
{
    if (!text) return false;
    const std::string s = text;
    std::string port_text;
    if (!s.empty() && s[0] == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
        host = s.substr(1, close - 1);
        port_text = s.substr(close + 2);
    } else {
        const size_t colon = s.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        host = s.substr(0, colon);
        port_text = s.substr(colon + 1);
    }
    if (port_text.empty() || port_text.size() > 5) return false;
    for (char c : port_text)
        if (c < '0' || c > '9') return false;
    const long value = strtol(port_text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

std::string format_host_port_authority(const std::string& host, uint16_t port)
{
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":" + std::to_string(port);
}

std::string first_csv_token(const std::string& text)
{
    return Trim(text.substr(0, text.find(',')));
}

} // namespace uri

std::string time_since_string(time_t then, time_t now)
{
    const long long d = static_cast<long long>(now) - static_cast<long long>(then);
    if (d < 0) return "in the future";
    if (d == 0) return "just now";
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    const Unit units[] = {{31536000, " year", " years"}, {2592000, " month", " months"},
                          {86400, " day", " days"},      {3600, "", " hours"},
                          {60, " min", " mins"},         {1, " sec", " sec"}};
    long long rest = d;
    std::string text;
    int parts = 0;
    for (const Unit& u : units) {
        const long long n = rest / u.seconds;
        rest %= u.seconds;
        if (n == 0 || parts == 2) continue;
        if (parts++) text += ", ";
        if (u.seconds == 3600 && n == 1)
            text += "an hour";
        else
            text += std::to_string(n) + (n == 1 ? u.one : u.many);
    }
    return text + " ago";
}

std::string getMD5Hash(const std::string& text)
{
    unsigned char digest[16];
    zur_MD5(text.data(), text.size(), digest);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        zur_log_warning("[DT] Failed to open config file at '%s': %s", path.c_str(), strerror(errno));
        return "";
    }
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        zur_log_warning("[DT] Config file at '%s' is empty or unreadable", path.c_str());
        return "";
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size)) {
        zur_log_warning("[DT] Failed to read config file at '%s'", path.c_str());
        return "";
    }
    return text;
}

std::vector<TelemetryInstance> ParseTelemetryInstances(const std::string& text)
{
    zur_log_info("[DT] Reading additional telemetry instances: %s", text.c_str());
    std::vector<TelemetryInstance> instances;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece =
            Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) {
            TelemetryInstance instance;
            if (uri::parse_host_port(piece.c_str(), instance.host, instance.port)) {
                zur_log_info("[DT] Parsed telemetry instance: %s:%u", instance.host.c_str(),
                             unsigned(instance.port));
                instances.push_back(instance);
            } else {
                zur_log_warning("[DT] Failed to parse instance: '%s' (expected format: 'host:port' or "
                                "'[ipv6]:port')",
                                piece.c_str());
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    zur_log_info("[DT] Successfully parsed %zu telemetry instances", instances.size());
    return instances;
}

bool SenderConfiguration::updateSenderWithUDPDestination(const std::string& host, uint16_t port,
                                                         bool& md5_mismatch, std::string& config_md5,
                                                         std::string& metadata_md5)
{
    zur_log_debug("[DT] Updating sender with receiver info for %s:%u", host.c_str(), unsigned(port));
    md5_mismatch = false;
    try {
        std::unique_ptr<fabprobe::HttpClient> client = MakeClient();
        const int udp_port = ReadIntSetting("ZUR_DT_UDP_RECEIVER_PORT", 30100);
        const std::string hosts_csv = HostStore("ZUR_DT_UDP_RECEIVER_HOST_CSV");
        if (hosts_csv.empty()) {
            zur_log_warning(
                "[DT] ZUR_DT_UDP_RECEIVER_HOST_CSV is not set in environment, cannot update sender(s)");
            return false;
        }
        const std::string ctrl = HostStore("ZUR_DT_RECEIVER_CTRL_HOST_CSV");
        zur_log_debug("[DT] receiver_host: [%s] receiver_ctrl_host: [%s]", hosts_csv.c_str(), ctrl.c_str());
        const std::string token = uri::first_csv_token(hosts_csv);
        std::string first_host;
        uint16_t first_port = 0;
        if (!uri::parse_host_port(token.c_str(), first_host, first_port)) {
            zur_log_warning("[DT] Failed to parse first ZUR_DT_UDP_RECEIVER_HOST_CSV entry '%s' from '%s'",
                            token.c_str(), hosts_csv.c_str());
            return false;
        }
        const std::string config = GetConfigFile();
        if (config.empty()) {
            zur_log_warning("[DT] Failed to read config file, cannot send MD5");
            return false;
        }
        config_md5 = getMD5Hash(config);
        zur_log_debug("[DT] Local config file MD5: %s", config_md5.c_str());
        const std::string metadata = GetMetadataFile(host);
        if (!metadata.empty()) {
            metadata_md5 = getMD5Hash(metadata);
            zur_log_debug("[DT] Metadata file MD5: %s", metadata_md5.c_str());
        } else {
            metadata_md5 = "0";
            zur_log_info("[DT] Can not find metadata file for host %s. Will send 0.", host.c_str());
        }
        const int64_t ts = static_cast<int64_t>(zur_take_timestamp());
        const std::string hosts =
            zur_getenv_bool("ZUR_DT_DO_NOT_OVERRIDE_PORT_FROM_RECEIVER_HOST", false)
                ? hosts_csv
                : uri::format_host_port_authority(first_host, static_cast<uint16_t>(udp_port));
        const std::string url = "http://" + uri::format_host_port_authority(host, port) +
                                "/management/set_dt_destination?hosts=" + hosts + "&receiver_ctrl=" + ctrl +
                                "&id=" + host + "&config_md5=" + config_md5 +
                                "&metadata_md5=" + metadata_md5 + "&ts=" + std::to_string(ts);
        zur_log_debug("[DT] Updating url: %s", url.c_str());
        const std::string reply = client->Get(url);
        if (reply.empty()) {
            zur_log_warning("[DT] Failed to get response from %s:%u", host.c_str(), unsigned(port));
            return false;
        }
        zur_log_debug("[DT] Response from %s:%u: %s", host.c_str(), unsigned(port), reply.c_str());
        const bool error_text = reply.find("\"status\": \"error\"") != std::string::npos;
        if (error_text && reply.find("Config file MD5 mismatch") != std::string::npos) {
            zur_log_error("[DT] MD5 mismatch detected. Response: %s", reply.c_str());
            md5_mismatch = true;
            return false;
        }
        if (error_text || StatusIsError(client->getLastResponseCode())) {
            zur_log_error("[DT] Error response received. Response: %s", reply.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        zur_log_warning("[DT] Failed to update sender with UDP Destination for %s:%u: %s", host.c_str(),
                        unsigned(port), e.what());
        return false;
    }
}

bool SenderConfiguration::sendConfigFile(const std::string& host, uint16_t port, bool& matches)
{
    zur_log_info("[DT] Sending config file to %s:%u", host.c_str(), unsigned(port));
    try {
        const std::string config = GetConfigFile();
        std::string url = "http://" + uri::format_host_port_authority(host, port) + "/management/config_file";
        if (zur_getenv_bool("DT_FORCE_RECONFIGURE", false) && !forced_once.exchange(true)) {
            url += "?force_reconfigure=true";
            zur_log_error("[DT] --------------- forcing reconfigure.   Will only happen once");
        }
        std::unique_ptr<fabprobe::HttpClient> client = MakeClient();
        const std::string reply = client->Post(url, config, "text/plain");
        zur_log_info("[DT] Config file sent to %s:%u, response: %s", host.c_str(), unsigned(port),
                     reply.c_str());
        if (StatusIsError(client->getLastResponseCode()))
            throw std::runtime_error("status " + std::to_string(client->getLastResponseCode()));
        matches = reply.find("config_file_matches") != std::string::npos;
        zur_log_info(matches ? "[DT] Config file matches the one on the other side"
                             : "[DT] Config file does not match the one on the other side");
        return true;
    } catch (const std::exception& e) {
        zur_log_warning("[DT] Failed to send config file to %s:%u: %s", host.c_str(), unsigned(port),
                        e.what());
        return false;
    }
}

void SenderConfiguration::logInstanceUpdateOnChange(TelemetryInstance& instance, bool success,
                                                    const std::string& config_md5,
                                                    const std::string& metadata_md5)
{
    if (config_md5 != instance.config_md5 || metadata_md5 != instance.metadata_md5 ||
        success != instance.config_successful)
        zur_log_info("[DT] Instance %s:%u %s (config_md5=%s, metadata_md5=%s)", instance.host.c_str(),
                     unsigned(instance.port), "config successful", config_md5.c_str(), metadata_md5.c_str());
    instance.config_md5 = config_md5;
    instance.metadata_md5 = metadata_md5;
    instance.config_successful = true;
}

bool SenderConfiguration::handleSingleTelemetryInstance(TelemetryInstance& instance, time_t now)
{
    const char* host = instance.host.c_str();
    const unsigned port = instance.port;
    zur_log_debug("[DT] Processing telemetry instance - IP: %s, Port: %u", host, port);
    auto succeeded = [&](const std::string& config_md5, const std::string& metadata_md5) {
        logInstanceUpdateOnChange(instance, true, config_md5, metadata_md5);
        if (instance.last_success == 0 || instance.last_success < instance.last_failure)
            instance.last_success = now;
        return true;
    };
    auto failed = [&] {
        ++instance.failures;
        instance.last_failure = now;
        instance.last_update = now;
        return false;
    };
    bool mismatch = false;
    std::string config_md5, metadata_md5;
    if (updateSenderWithUDPDestination(instance.host, instance.port, mismatch, config_md5, metadata_md5))
        return succeeded(config_md5, metadata_md5);
    if (!mismatch) {
        zur_log_warning(
            "[DT] Failed to update sender with receiver info for instance %s:%u (not MD5 mismatch)", host,
            port);
        return failed();
    }
    zur_log_info("[DT] MD5 mismatch detected for instance %s:%u, sending config file", host, port);
    bool matches = false;
    if (!sendConfigFile(instance.host, instance.port, matches)) {
        zur_log_warning("[DT] Failed to send config file to instance %s:%u", host, port);
        return failed();
    }
    zur_log_info("[DT] Successfully sent config file to instance %s:%u", host, port);
    if (!matches) {
        zur_log_info("[DT] Config file on instance %s:%u required update - instance will reboot. Will retry "
                     "destination update on next cycle.",
                     host, port);
        instance.last_update = now;
        return false;
    }
    zur_log_info("[DT] Config file matches on instance %s:%u, retrying destination update", host, port);
    if (updateSenderWithUDPDestination(instance.host, instance.port, mismatch, config_md5, metadata_md5))
        return succeeded(config_md5, metadata_md5);
    zur_log_warning("[DT] Failed to update sender with receiver info for instance %s:%u", host, port);
    return failed();
}

bool SenderConfiguration::handleTelemetryInstancesConfiguration(std::vector<TelemetryInstance>& instances,
                                                                time_t now)
{
    bool changed = false;
    for (TelemetryInstance& instance : instances) {
        const long long remaining = static_cast<long long>(instance.last_update) + 10 - now;
        if (remaining > 0 && instance.config_successful) {
            zur_log_debug("[DT] Telemetry instance %s:%u next update: %d sec", instance.host.c_str(),
                          unsigned(instance.port), int(remaining));
            continue;
        }
        const bool before = instance.config_successful;
        instance.last_result = handleSingleTelemetryInstance(instance, now);
        instance.last_update = now;
        if (instance.last_result != before) changed = true;
    }
    return changed;
}

bool SenderConfiguration::dumpInstanceStatistics(const std::vector<TelemetryInstance>& instances, time_t now)
{
    if (instances.empty()) return false;
    static const char* const kBorder =
        "[DT] +----------------------+--------+--------------+----------------------+"
        "----------------------+-------------------+";
    auto since = [now](time_t t) { return t == 0 ? std::string() : time_since_string(t, now); };
    zur_log_info("[DT] Dumping instance statistics");
    zur_log_info("%s", kBorder);
    zur_log_info("[DT] | %-20s | %-6s | %-12s | %-20s | %-20s | %-17s |", "IP", "Port", "Failures",
                 "Last Update", "Last Success", "Last Failure");
    zur_log_info("%s", kBorder);
    for (const TelemetryInstance& i : instances)
        zur_log_info("[DT] | %-20s | %-6u | %-12u | %-20s | %-20s | %-17s |", i.host.c_str(),
                     unsigned(i.port), unsigned(i.failures), since(i.last_update).c_str(),
                     since(i.last_success).c_str(), since(i.last_failure).c_str());
    zur_log_info("%s", kBorder);
    return true;
}

} // namespace dt
