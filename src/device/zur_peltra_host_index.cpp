#include "device/zur_peltra_host_index.h"
#include "common/zur_env.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "common/zur_log.h"

namespace zur::common {

namespace {

using HostIndexMap = std::map<std::string, std::string>;

// Process-wide state: bound once, read afterwards.
struct PeltraState {
    std::once_flag once;
    bool available = false;
    PeltraDeviceApi api;
    HostIndexMap map;
};

PeltraState& state()
{
    static PeltraState* s = new PeltraState(); // outlives the exit handler
    return *s;
}

void close_library_at_exit()
{
    PeltraState& s = state();
    if (s.api.handle) {
        dlclose(s.api.handle);
        s.api.handle = nullptr;
    }
}

template <typename Fn> bool bind(void* handle, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot) return true;
    zur_log_debug("[peltra_host_index] PELTRA symbol '%s' not found; numa_node host index unavailable", name);
    return false;
}

bool bind_all(PeltraDeviceApi& api)
{
    void* h = api.handle;
    return bind(h, "peltra_error_get_name", api.error_get_name) &&
           bind(h, "peltra_devinfo_create_list", api.devinfo_create_list) &&
           bind(h, "peltra_devinfo_destroy_list", api.devinfo_destroy_list) &&
           bind(h, "peltra_dev_open", api.dev_open) && bind(h, "peltra_dev_close", api.dev_close) &&
           bind(h, "peltra_devinfo_get_pci_addr_str", api.devinfo_get_pci_addr_str) &&
           bind(h, "peltra_devinfo_rep_create_list", api.devinfo_rep_create_list) &&
           bind(h, "peltra_devinfo_rep_destroy_list", api.devinfo_rep_destroy_list) &&
           bind(h, "peltra_devinfo_rep_get_pci_addr_str", api.devinfo_rep_get_pci_addr_str) &&
           bind(h, "peltra_devinfo_rep_get_host_index", api.devinfo_rep_get_host_index);
}

const char* status_name(const PeltraDeviceApi& api, int status)
{
    const char* name = api.error_get_name(status);
    return name ? name : "";
}

// The SDK writes at most 12 characters; the last byte stays a terminator
// whatever it does.
std::string read_address(int status, const char* buffer)
{
    if (status != 0) return {};
    return std::string(buffer, strnlen(buffer, PELTRA_PCI_ADDR_BUFFER_SIZE - 1));
}

void resolve_device(const PeltraDeviceApi& api, peltra_devinfo_t info, HostIndexMap& out)
{
    char buffer[PELTRA_PCI_ADDR_BUFFER_SIZE] = {};
    const std::string local = read_address(api.devinfo_get_pci_addr_str(info, buffer), buffer);
    peltra_dev_t device = nullptr;
    if (api.dev_open(info, &device) != 0 || !device) {
        zur_log_debug("[peltra_host_index] Could not open device PCI %s for representor enumeration",
                      local.c_str());
        return;
    }
    peltra_devinfo_rep_t* reps = nullptr;
    uint32_t rep_count = 0;
    const int status = api.devinfo_rep_create_list(device, PELTRA_REP_FILTER_NET, &reps, &rep_count);
    if (status != 0 || !reps) {
        zur_log_debug("[peltra_host_index] No NET representors for PCI %s (%s)", local.c_str(),
                      status_name(api, status));
        api.dev_close(device);
        return;
    }
    std::set<std::string> distinct;
    std::string self;
    for (uint32_t i = 0; i < rep_count; ++i) {
        uint32_t index = 0;
        if (api.devinfo_rep_get_host_index(reps[i], &index) != 0) continue;
        const std::string text = std::to_string(index);
        distinct.insert(text);
        char rep_buffer[PELTRA_PCI_ADDR_BUFFER_SIZE] = {};
        const std::string address =
            read_address(api.devinfo_rep_get_pci_addr_str(reps[i], rep_buffer), rep_buffer);
        if (address.empty()) continue;
        out[address] = text;
        zur_log_debug("[peltra_host_index] Representor PCI %s -> host index %s", address.c_str(),
                      text.c_str());
        if (!local.empty() && local == address) self = text;
    }
    api.devinfo_rep_destroy_list(reps);
    if (!local.empty()) {
        if (!self.empty()) {
            zur_log_debug("[peltra_host_index] Local PCI %s -> host index %s (self-representor)",
                          local.c_str(), self.c_str());
        } else if (distinct.size() == 1) {
            out[local] = *distinct.begin();
            zur_log_debug("[peltra_host_index] Local PCI %s -> host index %s (consensus)", local.c_str(),
                          distinct.begin()->c_str());
        } else {
            zur_log_debug(
                "[peltra_host_index] Local PCI %s: no self-representor and %zu distinct host indices; "
                "not tagging",
                local.c_str(), distinct.size());
        }
    }
    api.dev_close(device);
}

} // namespace

bool resolve_pci_host_indices(const std::string& path, PeltraDeviceApi& api, HostIndexMap& out)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        zur_log_debug(
            "[peltra_host_index] PELTRA library not found (path='%s'); numa_node host index unavailable",
            path.c_str());
        return false;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle) {
        const char* error = dlerror();
        zur_log_debug("[peltra_host_index] Failed to dlopen PELTRA library '%s': %s", path.c_str(),
                      error ? error : "unknown error");
        return false;
    }
    api.handle = handle;
    if (!bind_all(api)) return false;
    peltra_devinfo_t* list = nullptr;
    uint32_t count = 0;
    const int status = api.devinfo_create_list(&list, &count);
    if (status != 0 || !list) {
        zur_log_debug("[peltra_host_index] peltra_devinfo_create_list failed: %s", status_name(api, status));
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        resolve_device(api, list[i], out);
    zur_log_info("[peltra_host_index] Resolved %zu PCI->host-index mapping(s) from PELTRA", out.size());
    api.devinfo_destroy_list(list);
    return true;
}

bool peltra_get_pci_to_host_index(HostIndexMap& out)
{
    static std::once_flag exit_handler_once;
    PeltraState& s = state();
    try {
        std::call_once(exit_handler_once, [] { atexit(close_library_at_exit); });
        std::call_once(s.once, [&s] {
            const char* configured = zur_getenv_plain("ZUR_PELTRA_LIB");
            s.map.clear(); // a resolution that threw may have left entries
            const std::string path = configured ? configured : kPeltraDefaultLibrary;
            s.available = resolve_pci_host_indices(path, s.api, s.map);
        });
    } catch (const std::exception& e) {
        zur_log_debug("[peltra_host_index] Exception while resolving host indices: %s", e.what());
        return false;
    } catch (...) {
        zur_log_debug("[peltra_host_index] Unknown exception while resolving host indices");
        return false;
    }
    if (!s.available) return false;
    try {
        out = s.map;
    } catch (const std::exception& e) {
        zur_log_debug("[peltra_host_index] Exception while resolving host indices: %s", e.what());
        return false;
    }
    return true;
}

} // namespace zur::common
