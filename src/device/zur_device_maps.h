#pragma once

// Adapter facts read from sysfs: the PCI address of every RDMA adapter, the
// host index of every adapter, the fwctl device of every PCI address, the
// link layer, and the small helpers the discovery walks share. Every call
// reads sysfs afresh and keeps nothing; any thread may call. Paths go
// through the platform root (zur_platform_root.h).

#include <map>
#include <string>
#include <vector>

#include "common/zur_export.h"

namespace zur::common {

using StringMap = std::map<std::string, std::string>;

// The maker's PCI vendor id.
inline constexpr unsigned kMakerPciVendorId = 0x7a31;

// Adds or replaces adapter -> PCI address for every adapter with an address;
// the map is not cleared first. Always true.
ZUR_EXPORT bool device_utils_get_hca_to_pci_address(StringMap& hca_to_pci);
// Clears `out`; adapter -> host index (possibly empty). False without adapters.
ZUR_EXPORT bool device_utils_get_hca_to_numa_node(StringMap& out);
// Clears `out`; PCI address -> fwctl device. True when not empty. Throws
// std::filesystem::filesystem_error when the class folder cannot be tested.
ZUR_EXPORT bool device_utils_get_pci_to_fwctl_device(StringMap& out);
// Sets the matching flag for a known link layer of port 1; never clears one.
ZUR_EXPORT bool device_utils_get_hca_protocol(const std::string& hca, bool& infiniband, bool& ethernet);

// The address without a four-hex-digit domain and its colon.
ZUR_EXPORT std::string strip_pci_domain(const std::string& pci_address);
// The host index of an address, retrying a domain-less one as "0000:...".
ZUR_EXPORT std::string lookup_host_index(const StringMap& pci_to_host_index, const std::string& pci_address);
// True when <dir>/vendor reads 0x7a31 (a literal "0x" prefix).
ZUR_EXPORT bool is_maker_pci_device(const std::string& device_dir);
// Subdirectories (links followed) of <dir>/net in directory order. Throws
// std::filesystem::filesystem_error when the folder cannot be tested.
ZUR_EXPORT std::vector<std::string> list_device_net_interfaces(const std::string& device_dir);

// Whether ZUR_PCI_ADDRESS_STRIP_DOMAIN is on (read on every call).
bool pci_strip_domain_enabled();

} // namespace zur::common
