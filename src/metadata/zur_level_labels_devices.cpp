// The device inventory of the level labels and the PCI address rules every
// device key is compared by.

#include <cctype>

#include "common/zur_log.h"
#include "metadata/zur_level_labels.h"

namespace zur::data {

namespace {

using zur::common::PortIdentifiers;

// A failed walk (a file-system error included) costs only its part of the
// inventory.
bool Discover(bool (*call)(std::vector<PortIdentifiers>&), std::vector<PortIdentifiers>& out)
{
    try {
        return call(out);
    } catch (const std::exception& e) {
        zur_log_debug("[level labels parser] Device discovery failed: %s", e.what());
        out.clear();
        return false;
    }
}

} // namespace

// "XXXX:XX:XX.D" or "XX:XX.D" (X a hexadecimal digit, D a decimal one),
// matched by hand: the same two patterns as regular expressions cost a
// regex engine per lookup.
bool LevelLabels::isPciAddress(const std::string& text)
{
    const auto matches = [&](const char* shape) {
        size_t i = 0;
        for (; shape[i]; ++i) {
            if (i >= text.size()) return false;
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (shape[i] == 'x' && !std::isxdigit(c)) return false;
            if (shape[i] == 'd' && !std::isdigit(c)) return false;
            if (shape[i] != 'x' && shape[i] != 'd' && text[i] != shape[i]) return false;
        }
        return i == text.size();
    };
    return matches("xxxx:xx:xx.d") || matches("xx:xx.d");
}

std::string LevelLabels::normalizePciAddress(const std::string& text)
{
    if (!isPciAddress(text)) return text;
    const bool longForm = text.size() > 4 && text.find(':') == 4 &&
                          std::isxdigit(static_cast<unsigned char>(text[0])) &&
                          std::isxdigit(static_cast<unsigned char>(text[1])) &&
                          std::isxdigit(static_cast<unsigned char>(text[2])) &&
                          std::isxdigit(static_cast<unsigned char>(text[3]));
    return longForm ? text : "0000:" + text;
}

bool LevelLabels::samePciAddress(const std::string& a, const std::string& b)
{
    return normalizePciAddress(a) == normalizePciAddress(b);
}

void LevelLabels::initHCAMaps()
{
    std::vector<PortIdentifiers> rdma;
    if (!Discover(&zur::common::device_utils_get_port_identifiers, rdma)) {
        zur_log_warning("[level labels parser] Could not get RDMA device mapping info");
    } else {
        for (const auto& record : rdma) {
            if (record.hca_name.empty()) continue;
            if (!record.network_interfaces.empty())
                hca_to_netifs_[record.hca_name] = record.network_interfaces;
            if (!record.dvk_device.empty()) hca_to_dvk_[record.hca_name] = record.dvk_device;
        }
        devices_ = rdma;
        zur_log_debug("[level labels parser] RDMA discovery found %zu devices", rdma.size());
    }

    std::vector<PortIdentifiers> pci;
    if (!Discover(&zur::common::device_utils_get_pci_port_identifiers, pci)) {
        zur_log_warning("[level labels parser] Could not get PCI device mapping info");
    } else {
        for (const auto& record : pci) {
            if (record.pci_address.empty()) continue;
            const std::string address = normalizePciAddress(record.pci_address);
            if (!record.network_interfaces.empty()) pci_to_netifs_[address] = record.network_interfaces;
            if (!record.dvk_device.empty()) pci_to_dvk_[address] = record.dvk_device;
            if (record.hca_name.empty()) continue;
            // RDMA discovery wins for the adapters it already mapped.
            if (!record.network_interfaces.empty() && !hca_to_netifs_.count(record.hca_name))
                hca_to_netifs_[record.hca_name] = record.network_interfaces;
            if (!record.dvk_device.empty() && !hca_to_dvk_.count(record.hca_name))
                hca_to_dvk_[record.hca_name] = record.dvk_device;
        }
        for (const auto& record : pci) {
            bool known = false;
            for (const auto& device : devices_)
                known = known || samePciAddress(device.pci_address, record.pci_address);
            if (!known) devices_.push_back(record);
        }
        zur_log_debug("[level labels parser] PCI discovery found %zu devices", pci.size());
    }
    zur_log_debug(
        "[level labels parser] Initialized device maps: %zu HCA->netif, %zu HCA->dvk, %zu PCI->netif, "
        "%zu PCI->dvk",
        hca_to_netifs_.size(), hca_to_dvk_.size(), pci_to_netifs_.size(), pci_to_dvk_.size());
}

bool LevelLabels::isKnownDevice(const std::string& name) const
{
    if (isPciAddress(name)) {
        for (const auto& device : devices_)
            if (samePciAddress(device.pci_address, name)) return true;
        return false;
    }
    for (const auto& device : devices_)
        if (device.hca_name == name) return true;
    return false;
}

std::string LevelLabels::numaNodeForHca(const std::string& hca) const
{
    for (const auto& device : devices_)
        if (device.hca_name == hca) return device.numa_node;
    return {};
}

std::string LevelLabels::numaNodeForPci(const std::string& pci) const
{
    for (const auto& device : devices_)
        if (samePciAddress(device.pci_address, pci)) return device.numa_node;
    return {};
}

} // namespace zur::data
