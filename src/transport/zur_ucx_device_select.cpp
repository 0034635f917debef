#include "transport/zur_ucx_device_select.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/zur_file_replace.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "common/zur_proc_stats.h"

namespace {

constexpr const char* kInfiniband = "/sys/class/infiniband";

zur::transport::ProbeSettings& ProbeSettingsSeam()
{
    static zur::transport::ProbeSettings settings;
    return settings;
}

bool Add(std::vector<zur_ucx_device_candidate_t>& list, const zur_ucx_device_candidate_t& candidate)
{
    if (!candidate.name[0] || candidate.port < 1) return false;
    for (const auto& c : list)
        if (c.port == candidate.port && std::strcmp(c.name, candidate.name) == 0) return false;
    try {
        list.push_back(candidate);
    } catch (const std::bad_alloc&) {
        zur_log_error("[ucx-select] failed to grow candidate list to %zu entries: %s", list.size() + 1,
                      strerror(ENOMEM));
        return false;
    }
    return true;
}

// Directory entries (not "." or ".."); false when the folder cannot be read.
bool List(const std::string& logical, std::vector<std::string>& names, int* error)
{
    DIR* dir = opendir(zur::common::PlatformPath::of(logical).c_str());
    if (!dir) {
        if (error) *error = errno;
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

bool IsDirectory(const std::string& logical)
{
    struct stat st;
    return stat(zur::common::PlatformPath::of(logical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& logical)
{
    struct stat st;
    return stat(zur::common::PlatformPath::of(logical).c_str(), &st) == 0;
}

bool IsBondSlave(const std::string& adapter)
{
    std::vector<std::string> nets;
    if (!List(std::string(kInfiniband) + "/" + adapter + "/device/net", nets, nullptr)) return false;
    for (const std::string& net : nets)
        if (Exists("/sys/class/net/" + net + "/master")) return true;
    return false;
}

void AddActivePorts(std::vector<zur_ucx_device_candidate_t>& list)
{
    std::vector<std::string> adapters;
    int error = 0;
    if (!List(kInfiniband, adapters, &error)) {
        if (error == ENOENT) {
            zur_log_warning("[ucx-select] no infiniband devices under %s", kInfiniband);
        } else {
            zur_log_error("[ucx-select] failed to enumerate %s: rc=%d", kInfiniband, error);
        }
        return;
    }
    std::vector<std::string> directories;
    for (const std::string& a : adapters)
        if (IsDirectory(std::string(kInfiniband) + "/" + a)) directories.push_back(a);
    if (directories.empty()) {
        zur_log_warning("[ucx-select] no infiniband devices under %s", kInfiniband);
        return;
    }
    bool bonded = false;
    for (const std::string& a : directories)
        bonded = bonded || a.find("bond") != std::string::npos;
    std::sort(directories.begin(), directories.end());
    for (const std::string& adapter : directories) {
        if (bonded && adapter.find("bond") == std::string::npos && IsBondSlave(adapter)) {
            zur_log_debug("[ucx-select] skipping bond slave device %s", adapter.c_str());
            continue;
        }
        std::vector<std::string> ports;
        if (!List(std::string(kInfiniband) + "/" + adapter + "/ports", ports, nullptr)) continue;
        std::vector<long> numbers;
        for (const std::string& p : ports) {
            char* end = nullptr;
            const long n = std::strtol(p.c_str(), &end, 10);
            if (p.empty() || *end || n < 1 || n > 255) continue;
            if (!IsDirectory(std::string(kInfiniband) + "/" + adapter + "/ports/" + p)) continue;
            numbers.push_back(n);
        }
        std::sort(numbers.begin(), numbers.end());
        for (long n : numbers) {
            char state[64] = {};
            zur_rdma_health_read_port_state(adapter.c_str(), static_cast<int>(n), state, sizeof(state));
            if (std::strcmp(state, "ACTIVE") != 0) {
                zur_log_debug("[ucx-select] skipping %s:%ld (state=%s)", adapter.c_str(), n, state);
                continue;
            }
            zur_ucx_device_candidate_t candidate{};
            if (adapter.size() > 63) continue;
            std::memcpy(candidate.name, adapter.data(), adapter.size());
            candidate.port = static_cast<int>(n);
            Add(list, candidate);
        }
    }
}

} // namespace

ZUR_EXTERN_C bool zur_ucx_device_parse_spec(const char* text, zur_ucx_device_candidate_t* candidate)
{
    if (!text || !candidate) return false;
    while (*text == ' ')
        ++text;
    if (!*text) return false;
    const char* colon = std::strchr(text, ':');
    size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    if (length < 1 || length > 63) return false;
    int port = 1;
    if (colon) {
        const char* digits = colon + 1;
        if (*digits < '0' || *digits > '9') return false;
        long value = 0;
        while (*digits >= '0' && *digits <= '9' && value <= 255)
            value = value * 10 + (*digits++ - '0');
        if (value < 1 || value > 255) return false;
        port = static_cast<int>(value);
    }
    zur_ucx_device_candidate_t parsed{};
    std::memcpy(parsed.name, text, length);
    parsed.port = port;
    *candidate = parsed;
    return true;
}

ZUR_EXTERN_C zur_ucx_device_list_t* zur_ucx_device_list_build(const char* candidates, const char* cached_spec)
{
    auto* list = static_cast<zur_ucx_device_list_t*>(std::calloc(1, sizeof(zur_ucx_device_list_t)));
    if (!list) {
        zur_log_error("[ucx-select] failed to allocate candidate list: %s", strerror(errno));
        return nullptr;
    }
    std::vector<zur_ucx_device_candidate_t> items;
    zur_ucx_device_candidate_t candidate{};
    if (cached_spec && zur_ucx_device_parse_spec(cached_spec, &candidate)) Add(items, candidate);
    if (candidates) {
        std::string copy(candidates);
        size_t start = 0;
        while (start <= copy.size()) {
            size_t comma = copy.find(',', start);
            if (comma == std::string::npos) comma = copy.size();
            const std::string token = copy.substr(start, comma - start);
            start = comma + 1;
            if (token.empty()) continue;
            if (zur_ucx_device_parse_spec(token.c_str(), &candidate)) {
                Add(items, candidate);
            } else {
                zur_log_warning("[ucx-select] ignoring malformed device spec '%s'", token.c_str());
            }
        }
    }
    AddActivePorts(items);
    if (items.empty()) {
        zur_log_warning("[ucx-select] no usable HCA dev:port candidates found");
        std::free(list);
        return nullptr;
    }
    list->items = static_cast<zur_ucx_device_candidate_t*>(
        std::malloc(items.size() * sizeof(zur_ucx_device_candidate_t)));
    if (!list->items) {
        zur_log_error("[ucx-select] failed to allocate candidate list: %s", strerror(errno));
        std::free(list);
        return nullptr;
    }
    std::memcpy(list->items, items.data(), items.size() * sizeof(zur_ucx_device_candidate_t));
    list->count = items.size();
    return list;
}

ZUR_EXTERN_C void zur_ucx_device_list_free(zur_ucx_device_list_t* list)
{
    if (!list) return;
    std::free(list->items);
    std::free(list);
}

ZUR_EXTERN_C int zur_ucx_device_candidate_to_spec(const zur_ucx_device_candidate_t* candidate, char* buffer,
                                                  size_t size)
{
    if (!candidate || !buffer || size == 0) return -1;
    const int n = std::snprintf(buffer, size, "%s:%d", candidate->name, candidate->port);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    return n;
}

ZUR_EXTERN_C bool zur_ucx_device_apply_probe_env(const zur_ucx_device_candidate_t* candidate)
{
    char spec[80];
    if (zur_ucx_device_candidate_to_spec(candidate, spec, sizeof(spec)) < 0) {
        zur_log_error("[ucx-select] failed to format candidate spec");
        return false;
    }
    const char* user = getenv("ZUR_UCX_TLS_RDMA");
    std::string tls = user && *user ? user : "rc_verbs,ud_verbs,self";
    std::string devices = spec;
    if (ProbeSettingsSeam()) ProbeSettingsSeam()(*candidate, devices, tls);
    if (setenv("UCX_NET_DEVICES", devices.c_str(), 1) != 0 || setenv("UCX_TLS", tls.c_str(), 1) != 0 ||
        setenv("UCX_IB_ROCE_REACHABILITY_MODE", "all", 1) != 0) {
        zur_log_error("[ucx-select] failed to set UCX probe environment: %s", strerror(errno));
        return false;
    }
    zur_log_info("[ucx-select] probing device %s (%s=%s, %s=%s)", spec, "UCX_TLS", tls.c_str(),
                 "UCX_IB_ROCE_REACHABILITY_MODE", "all");
    return true;
}

void zur::transport::SetProbeSettingsForTests(ProbeSettings settings)
{
    ProbeSettingsSeam() = std::move(settings);
}

ZUR_EXTERN_C bool zur_ucx_device_cache_path(const char* config_path, const char* explicit_path, char* buffer,
                                            size_t size)
{
    if (!buffer || size == 0) return false;
    std::string path;
    if (explicit_path && *explicit_path) {
        path = explicit_path;
    } else {
        std::string directory = ".";
        if (config_path && *config_path) {
            const char* slash = std::strrchr(config_path, '/');
            if (slash == config_path) {
                directory = "/";
            } else if (slash) {
                directory.assign(config_path, static_cast<size_t>(slash - config_path));
            }
        }
        if (directory.size() > 4095) return false;
        path = directory + "/ucx_device_selection.ini";
    }
    if (path.size() >= size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

ZUR_EXTERN_C bool zur_ucx_device_cache_read(const char* path, char* buffer, size_t size)
{
    if (!path || !buffer || size == 0) return false;
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), file)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == ';' || *p == '[' || *p == '#') continue;
        if (std::strncmp(p, "device", 6) != 0) continue;
        const char* equals = std::strchr(p, '=');
        if (!equals) continue;
        const char* value = equals + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        const size_t length = std::strcspn(value, "\r\n");
        if (length == 0) continue;
        if (length >= size) break;
        std::memcpy(buffer, value, length);
        buffer[length] = '\0';
        found = true;
    }
    std::fclose(file);
    return found;
}

ZUR_EXTERN_C bool zur_ucx_device_cache_write(const char* path, const char* spec, const char* ucx_tls,
                                             const char* protocol_version)
{
    if (!path || !spec || !*spec) return false;
    std::string content = "[ucx_device_selection]\ndevice=" + std::string(spec) + "\n";
    if (ucx_tls && *ucx_tls) content += "ucx_tls=" + std::string(ucx_tls) + "\n";
    if (protocol_version) content += "protocol_version=" + std::string(protocol_version) + "\n";
    content += "timestamp=" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
    // Replaced whole, so a crash never leaves half a cache for the next start.
    std::string error;
    if (zur::common::FileReplacer::replace(path, content, &error) != zur::common::ReplaceStatus::kOk) {
        zur_log_warning("[ucx-select] failed to write cache '%s': %s", path, error.c_str());
        return false;
    }
    zur_log_info("[ucx-select] cached winning device '%s' to %s", spec, path);
    return true;
}
