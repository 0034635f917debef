#pragma once

// What discovery knows of each adapter port, joined from sysfs, /dev/dvk,
// the device SDK and the fwctl class. The walks run on the caller's thread
// and keep nothing between calls.

#include <string>
#include <vector>

#include "common/zur_export.h"

namespace zur::common {

// An empty text means "not known"; no field holds a placeholder.
struct PortIdentifiers {
    std::string hca_name;
    std::string dvk_device;
    std::string pci_address;
    std::string numa_node;
    std::string fwctl_device;
    std::vector<std::string> network_interfaces;
};

// One record per RDMA adapter with a PCI address, sorted by adapter name.
// Clears `out`; true when a record was produced. File-system errors of the
// /dev/dvk tests reach the caller as std::filesystem::filesystem_error.
ZUR_EXPORT bool device_utils_get_port_identifiers(std::vector<PortIdentifiers>& out);
// One record per maker PCI function with an adapter, network interface or
// DVK node, in directory order. Clears `out`; true when a record was
// produced.
ZUR_EXPORT bool device_utils_get_pci_port_identifiers(std::vector<PortIdentifiers>& out);

} // namespace zur::common
