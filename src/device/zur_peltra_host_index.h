#pragma once

// PCI address -> host index as the maker's device SDK reports it (shown as
// the numa_node label). The SDK library (setting ZUR_PELTRA_LIB) is loaded
// and walked once per process under a once-flag; every call copies the
// result. Any thread may call.

#include <map>
#include <string>

#include "common/zur_export.h"
#include "device/zur_peltra_api.h"

namespace zur::common {

// The bound SDK: ten entry points in this order, then the library handle.
struct PeltraDeviceApi {
    peltra_error_get_name_fn error_get_name = nullptr;
    peltra_devinfo_create_list_fn devinfo_create_list = nullptr;
    peltra_devinfo_destroy_list_fn devinfo_destroy_list = nullptr;
    peltra_dev_open_fn dev_open = nullptr;
    peltra_dev_close_fn dev_close = nullptr;
    peltra_devinfo_get_pci_addr_str_fn devinfo_get_pci_addr_str = nullptr;
    peltra_devinfo_rep_create_list_fn devinfo_rep_create_list = nullptr;
    peltra_devinfo_rep_destroy_list_fn devinfo_rep_destroy_list = nullptr;
    peltra_devinfo_rep_get_pci_addr_str_fn devinfo_rep_get_pci_addr_str = nullptr;
    peltra_devinfo_rep_get_host_index_fn devinfo_rep_get_host_index = nullptr;
    void* handle = nullptr;
};

inline constexpr char kPeltraDefaultLibrary[] =
    "/opt/brisca/peltra/lib/x86_64-linux-gnu/libpeltra_telemetry.so";

// On true `out` is replaced by a copy of the process-wide map (possibly
// empty); on false it is left as it was.
ZUR_EXPORT bool peltra_get_pci_to_host_index(std::map<std::string, std::string>& out);

// One resolution against the library at `path`, into `api` and `out`; no
// process-wide state. The library stays open in `api.handle` whenever it
// was loaded. The process-wide lookup runs it once.
ZUR_EXPORT bool resolve_pci_host_indices(const std::string& path, PeltraDeviceApi& api,
                                         std::map<std::string, std::string>& out);

} // namespace zur::common
