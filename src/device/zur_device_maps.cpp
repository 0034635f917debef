/*
 * Builds lookup tables about adapters by reading small sysfs files and links. The PCI address is
 * the joining key: the adapter table comes from each adapter's uevent file, and the host index
 * table is made by looking those addresses up in a second map. Domain stripping is applied both to
 * the adapter addresses and to the fwctl keys, so the two tables stay comparable. Missing facts
 * mostly lead to a left-out entry, an empty value or false, with a log line, and the remaining
 * helpers answer questions about a single device.
 */
#include "device/zur_device_maps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "device/zur_hca_guids.h"
#include "device/zur_hca_info.h"
#include "device/zur_peltra_host_index.h"

namespace fs = std::filesystem;

namespace zur::common {

namespace {

// Room for the records of one query; adapters beyond this number do not reach the map.
constexpr int kMaxHcaRecords = 128;
constexpr char kSlotKey[] = "PCI_SLOT_NAME=";
// sizeof counts the closing zero, hence the minus one: 14 characters, so
// "PCI_SLOT_NAME=0000:3b:00.0" leaves "0000:3b:00.0".
constexpr size_t kSlotKeyLength = sizeof(kSlotKey) - 1;

// The address from the adapter's uevent file; empty when it has none.
std::string read_uevent_pci_address(const std::string& hca)
{
    // The expanded string is owned here and released with free() once the final path has been made
    // from it.
    char* relative = zur_expand_string_template("/sys/class/infiniband/%s/device/uevent", hca.c_str());
    if (!relative) {
        zur_log_warning("[device_utils] Could not expand string template to get PCI address for HCA %s",
                        hca.c_str());
        return {};
    }
    const std::string path = PlatformPath::of(relative);
    free(relative);
    std::ifstream in(path);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.find(kSlotKey) == std::string::npos) continue;
        std::string address = line.substr(kSlotKeyLength);
        zur_log_debug("[device_utils] Found %s PCI address - %s", hca.c_str(), address.c_str());
        return address;
    }
    return {};
}

} // namespace

bool pci_strip_domain_enabled()
{
    return zur_getenv_bool("ZUR_PCI_ADDRESS_STRIP_DOMAIN", false);
}

std::string strip_pci_domain(const std::string& pci_address)
{
    // The colon must be at index 4, which also proves that the four characters tested below exist.
    // "0000:3b:00.0" becomes "3b:00.0"; "3b:00.0", with its colon at 2, comes back unchanged.
    if (pci_address.find(':') != 4) return pci_address;
    for (size_t i = 0; i < 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(pci_address[i]))) return pci_address;
    return pci_address.substr(5);
}

std::string lookup_host_index(const StringMap& pci_to_host_index, const std::string& pci_address)
{
    if (pci_address.empty()) return {};
    auto it = pci_to_host_index.find(pci_address);
    if (it != pci_to_host_index.end()) return it->second;
    // Stripped addresses have their first colon at index 2, while the map may be keyed by full
    // ones. The retry assumes domain 0000, so "3b:00.0" is tried as "0000:3b:00.0"; a device in
    // another domain is not found this way.
    if (pci_address.find(':') == 2) {
        it = pci_to_host_index.find("0000:" + pci_address);
        if (it != pci_to_host_index.end()) return it->second;
    }
    return {};
}

bool device_utils_get_hca_to_pci_address(StringMap& hca_to_pci)
{
    try {
        std::vector<zur_hca_guids_t> records(kMaxHcaRecords);
        // Zeroed records give the loop below its end mark: the first empty name means that no more
        // adapters follow.
        memset(records.data(), 0, records.size() * sizeof(zur_hca_guids_t));
        zur_fill_hca_info_array(records.data(), kMaxHcaRecords);
        const bool strip = pci_strip_domain_enabled();
        for (const auto& record : records) {
            if (record.hca_name[0] == '\0') break;
            // The length is bounded by the field, so a name that fills it without a closing zero
            // is not read past its end.
            const std::string hca(record.hca_name, strnlen(record.hca_name, ZUR_HCA_NAME_LEN));
            std::string address = read_uevent_pci_address(hca);
            if (address.empty()) {
                zur_log_warning("[device_utils] Could not get PCI address for HCA %s", hca.c_str());
                continue;
            }
            hca_to_pci[hca] = strip ? strip_pci_domain(address) : address;
        }
    } catch (const std::exception& e) {
        // Only allocation can fail here; the map keeps what it got.
        zur_log_warning("[device_utils] Could not get PCI addresses: %s", e.what());
    }
    return true;
}

bool device_utils_get_hca_to_numa_node(StringMap& out)
{
    out.clear();
    StringMap hca_to_pci;
    device_utils_get_hca_to_pci_address(hca_to_pci);
    // The call above returns true even when it found nothing, so the map itself has to be tested.
    if (hca_to_pci.empty()) return false;
    StringMap host_index;
    // A missing host index is not fatal: the adapters are still listed, with an empty value, and
    // the result is still true.
    if (!peltra_get_pci_to_host_index(host_index))
        zur_log_debug(
            "[device_utils] peltra_get_pci_to_host_index unavailable; numa_node will be empty (label "
            "omitted)");
    for (const auto& [hca, pci] : hca_to_pci)
        out[hca] = lookup_host_index(host_index, pci);
    zur_log_debug("[device_utils] [%s] Found %zu devices", "device_utils_get_hca_to_numa_node", out.size());
    for (const auto& [hca, node] : out)
        zur_log_debug("[device_utils]   HCA=%s, NUMA node=%s", hca.c_str(), node.c_str());
    return true;
}

bool device_utils_get_pci_to_fwctl_device(StringMap& out)
{
    out.clear();
    const bool strip = pci_strip_domain_enabled();
    const std::string root = PlatformPath::of("/sys/class/fwctl");
    // This test stands outside the try block, so an error from it reaches the caller; errors
    // thrown while listing are caught below.
    if (!fs::exists(root)) {
        zur_log_debug("[device_utils] fwctl sysfs path does not exist: %s", root.c_str());
        return false;
    }
    try {
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("fwctl", 0) != 0) continue;
            const fs::path link = entry.path() / "device";
            // symlink_status looks at the entry itself without following it, and read_symlink
            // would throw on anything but a link, which would end the whole listing.
            if (!fs::is_symlink(fs::symlink_status(link))) {
                zur_log_debug("[device_utils] Skipping %s: device is not a symlink", name.c_str());
                continue;
            }
            // The last part of the link target is taken as the address, so a target ending in
            // "/0000:3b:00.0" gives "0000:3b:00.0".
            std::string address = fs::read_symlink(link).filename().string();
            if (address.empty()) continue;
            if (strip) address = strip_pci_domain(address);
            // One address holds one device; a later entry replaces an earlier one. With stripping
            // on, addresses that differ only in their domain share a key.
            out[address] = name;
            zur_log_debug("[device_utils] Found fwctl device %s for PCI %s", name.c_str(), address.c_str());
        }
    } catch (const fs::filesystem_error& e) {
        zur_log_debug("[device_utils] Could not enumerate fwctl devices: %s", e.what());
    }
    // Devices found before a listing error are kept and still count as success.
    return !out.empty();
}

// The caller must set both flags to false beforehand, since a match only ever sets one and a
// failure touches neither. Port 1 alone is read, whatever other ports the adapter has.
bool device_utils_get_hca_protocol(const std::string& hca, bool& infiniband, bool& ethernet)
{
    try {
        std::ifstream in(PlatformPath::of("/sys/class/infiniband/" + hca + "/ports/1/link_layer"));
        std::string line;
        if (!in || !std::getline(in, line)) {
            zur_log_warning("[device_utils] Could not read sysfs link_layer for device %s", hca.c_str());
            return false;
        }
        // getline already drops the newline; a carriage return would stay and defeat the exact
        // comparisons below.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line == "InfiniBand") {
            infiniband = true;
            return true;
        }
        if (line == "Ethernet") {
            ethernet = true;
            return true;
        }
        zur_log_warning("[device_utils] Unknown link layer for device %s: %s", hca.c_str(), line.c_str());
        return false;
    } catch (const std::exception& e) {
        zur_log_warning("[device_utils] Could not read sysfs link_layer for device %s: %s", hca.c_str(),
                        e.what());
        return false;
    }
}

// An unreadable, malformed or missing vendor file counts as another maker's device, so callers can
// simply skip it.
bool is_maker_pci_device(const std::string& device_dir)
{
    try {
        std::ifstream in(device_dir + "/vendor");
        std::string line;
        if (!in || !std::getline(in, line)) return false;
        unsigned vendor = 0;
        return sscanf(line.c_str(), "0x%x", &vendor) == 1 && vendor == kMakerPciVendorId;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> list_device_net_interfaces(const std::string& device_dir)
{
    std::vector<std::string> names;
    const fs::path net = fs::path(device_dir) / "net";
    // A device without network interfaces has no such folder and gives an empty list, not an
    // error. When listing fails midway, the names read so far are returned.
    if (!fs::exists(net)) return names;
    try {
        for (const auto& entry : fs::directory_iterator(net))
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
    } catch (const fs::filesystem_error& e) {
        zur_log_debug("[device_utils] Could not enumerate network interfaces in %s: %s", net.c_str(),
                      e.what());
    }
    return names;
}

} // namespace zur::common
