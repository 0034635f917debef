#include "device/zur_port_identifiers.h"

#include <stdlib.h>

#include <filesystem>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "device/zur_device_maps.h"
#include "device/zur_dvk_devices.h"
#include "device/zur_dvk_node.h"
#include "device/zur_peltra_host_index.h"

namespace fs = std::filesystem;

namespace zur::common {

namespace {

std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ',';
        text += item;
    }
    return text;
}

const char* or_none(const std::string& text)
{
    return text.empty() ? "(none)" : text.c_str();
}

// The node's marker addresses, cut to their domain-less form when asked.
std::vector<std::string> node_addresses(const fs::path& node, bool strip)
{
    auto addresses = dvk_node_fixed_addresses(node.string());
    if (!addresses) return {};
    if (strip)
        for (auto& address : *addresses)
            address = strip_pci_domain(address);
    return *addresses;
}

StringMap map_hcas_to_dvk(const StringMap& hca_to_pci)
{
    StringMap hca_to_dvk;
    if (is_dvk_dir_empty()) {
        zur_log_info("[device_utils] No devices in /dev/dvk. Cannot map HCA to DVK devices");
        return hca_to_dvk;
    }
    const bool strip = pci_strip_domain_enabled();
    const std::string root = PlatformPath::of("/dev/dvk");
    if (!fs::exists(root)) {
        zur_log_info(
            "[device_utils] DVK root directory does not exist: /dev/dvk. Cannot map HCA to DVK devices");
        return hca_to_dvk;
    }
    StringMap pci_to_hca;
    for (const auto& [hca, pci] : hca_to_pci)
        pci_to_hca[pci] = hca;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string node = entry.path().filename().string();
        if (!is_dvk_node_name(node)) continue;
        for (const auto& address : node_addresses(entry.path(), strip)) {
            const auto it = pci_to_hca.find(address);
            if (it == pci_to_hca.end()) {
                zur_log_debug("[device_utils] Found %s DVK device - but no HCA with such PCI address",
                              address.c_str());
                continue;
            }
            hca_to_dvk[it->second] = node;
            zur_log_debug("[device_utils] Found %s DVK device - %s", it->second.c_str(), node.c_str());
        }
    }
    return hca_to_dvk;
}

StringMap host_indices()
{
    StringMap map;
    if (!peltra_get_pci_to_host_index(map))
        zur_log_debug(
            "[device_utils] peltra_get_pci_to_host_index unavailable; numa_node will be empty (label "
            "omitted)");
    return map;
}

std::vector<std::string> hca_net_interfaces(const std::string& hca)
{
    std::vector<std::string> names;
    char* relative = zur_expand_string_template("/sys/class/infiniband/%s/device/net", hca.c_str());
    if (!relative) {
        zur_log_warning(
            "[device_utils] Could not expand string template to get network interfaces for HCA %s",
            hca.c_str());
        return names;
    }
    const std::string path = PlatformPath::of(relative);
    free(relative);
    try {
        if (!fs::exists(path)) {
            zur_log_debug(
                "[device_utils] Network interfaces directory does not exist: %s. This is expected for IB "
                "devices",
                path.c_str());
            return names;
        }
        for (const auto& entry : fs::directory_iterator(path)) {
            if (!entry.is_directory()) continue;
            names.push_back(entry.path().filename().string());
            zur_log_debug("[device_utils] Found %s network interface - %s", hca.c_str(),
                          names.back().c_str());
        }
    } catch (const fs::filesystem_error& e) {
        zur_log_warning("[device_utils] Could not get network interfaces for HCA %s: %s", hca.c_str(),
                        e.what());
    }
    return names;
}

std::string first_rdma_device(const std::string& device_dir)
{
    const fs::path dir = fs::path(device_dir) / "infiniband";
    try {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) return {};
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_directory()) return entry.path().filename().string();
    } catch (const fs::filesystem_error& e) {
        zur_log_debug("[device_utils] Could not enumerate RDMA devices in %s: %s", dir.c_str(), e.what());
    }
    return {};
}

// The first node naming the address; /dev/dvk is read afresh each time.
std::string find_dvk_node(const std::string& pci_address, bool strip)
{
    try {
        if (is_dvk_dir_empty()) return {};
        const std::string root = PlatformPath::of("/dev/dvk");
        if (!fs::exists(root)) return {};
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string node = entry.path().filename().string();
            if (!is_dvk_node_name(node)) continue;
            for (const auto& address : node_addresses(entry.path(), strip))
                if (address == pci_address) return node;
        }
    } catch (const fs::filesystem_error& e) {
        zur_log_debug("[device_utils] Could not enumerate DVK devices: %s", e.what());
    }
    return {};
}

} // namespace

bool device_utils_get_port_identifiers(std::vector<PortIdentifiers>& out)
{
    out.clear();
    StringMap hca_to_pci;
    device_utils_get_hca_to_pci_address(hca_to_pci);
    const StringMap hca_to_dvk = map_hcas_to_dvk(hca_to_pci);
    const StringMap host_index = host_indices();
    StringMap pci_to_fwctl;
    device_utils_get_pci_to_fwctl_device(pci_to_fwctl);

    for (const auto& [hca, pci] : hca_to_pci) {
        PortIdentifiers record;
        record.hca_name = hca;
        record.pci_address = pci;
        record.numa_node = lookup_host_index(host_index, pci);
        if (auto it = hca_to_dvk.find(hca); it != hca_to_dvk.end()) record.dvk_device = it->second;
        if (auto it = pci_to_fwctl.find(pci); it != pci_to_fwctl.end()) record.fwctl_device = it->second;
        record.network_interfaces = hca_net_interfaces(hca);
        out.push_back(std::move(record));
    }
    if (out.empty()) {
        zur_log_error("[device_utils] No valid devices found");
        return false;
    }
    zur_log_debug("[device_utils] Found %zu devices with identifiers", out.size());
    for (const auto& r : out)
        zur_log_debug("[device_utils]   HCA=%s, PCI address=%s, NUMA node=%s, DVK device=%s, network "
                      "interface=%s, fwctl device=%s",
                      r.hca_name.c_str(), r.pci_address.c_str(), r.numa_node.c_str(), r.dvk_device.c_str(),
                      join(r.network_interfaces).c_str(), r.fwctl_device.c_str());
    return true;
}

bool device_utils_get_pci_port_identifiers(std::vector<PortIdentifiers>& out)
{
    out.clear();
    const std::string root = PlatformPath::of("/sys/bus/pci/devices");
    if (!fs::exists(root)) {
        zur_log_error("[device_utils] PCI devices sysfs path does not exist: %s", root.c_str());
        return false;
    }
    try {
        const bool strip = pci_strip_domain_enabled();
        const StringMap host_index = host_indices();
        StringMap pci_to_fwctl;
        device_utils_get_pci_to_fwctl_device(pci_to_fwctl);
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string path = entry.path().string();
            if (!is_maker_pci_device(path)) continue;
            PortIdentifiers record;
            const std::string name = entry.path().filename().string();
            record.pci_address = strip ? strip_pci_domain(name) : name;
            record.numa_node = lookup_host_index(host_index, record.pci_address);
            record.hca_name = first_rdma_device(path);
            record.network_interfaces = list_device_net_interfaces(path);
            record.dvk_device = find_dvk_node(record.pci_address, strip);
            if (auto it = pci_to_fwctl.find(record.pci_address); it != pci_to_fwctl.end())
                record.fwctl_device = it->second;
            if (record.hca_name.empty() && record.dvk_device.empty() && record.network_interfaces.empty()) {
                zur_log_debug("[device_utils] Skipping PCI device %s: no HCA, DVK, or network interfaces",
                              record.pci_address.c_str());
                continue;
            }
            zur_log_debug("[device_utils] Found PCI device: PCI=%s, HCA=%s, DVK=%s, NET=%s, FWCTL=%s",
                          record.pci_address.c_str(), or_none(record.hca_name), or_none(record.dvk_device),
                          join(record.network_interfaces).c_str(), or_none(record.fwctl_device));
            out.push_back(std::move(record));
        }
    } catch (const std::exception& e) {
        zur_log_error("[device_utils] Error scanning PCI devices: %s", e.what());
        return false;
    }
    if (out.empty()) {
        zur_log_warning("[device_utils] No KORVEX/Brisca PCI devices found");
        return false;
    }
    zur_log_debug("[device_utils] Found %zu KORVEX/Brisca PCI devices", out.size());
    return true;
}

} // namespace zur::common
