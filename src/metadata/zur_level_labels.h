#pragma once

// Level labels: labels an operator gives per host and per device in an INI
// file, tied to the host's devices by an inventory taken once at
// construction, and turned into metadata files of the storage and the
// metadata JSON document. Built on one thread during set-up (it replaces
// two environment settings); afterwards read without locks, except that
// dynamic counter metadata may be added under the storage's mutex. Owned by
// the metadata storage through a shared pointer.

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_json_document.h"
#include "device/zur_port_identifiers.h"

namespace zur::data {

class MetadataStorage;

// The kind of device names that key a level-label row.
enum class PortLabelType { hca = 1, netif = 2, dvk = 3 };

struct LevelLabelsConfig {
    std::string ini_path;
    bool add_pci_address_label = false;
    bool add_numa_node_label = false;
};

class LevelLabels {
public:
    using Labels = std::map<std::string, std::string>;

    enum MappingType { kDataTypesMapping = 0, kSourceIdMapping = 1 };

    struct PortIndexType {
        std::string name;
        std::string index_field;
        PortLabelType label_type;
        MappingType mapping_type;
    };

    struct DynamicCounterMetadata {
        std::string index_name;
        std::map<std::string, Labels> entries;
    };

    // Throws std::runtime_error without an INI path and with both
    // automatic labels off.
    LevelLabels(const LevelLabelsConfig& config, const zur_custom_options* options);
    virtual ~LevelLabels() = default;

    void init(const std::string& iniPath);
    void parse(const std::string& iniPath);
    void setGlobalLabels(const zur::json::Document& root, const std::string& path);
    void setDeviceLabels(const zur::json::Document& root, const std::string& path);
    void setHcaMapping(const zur::json::Document& root, const std::string& path);
    void setPortIndexMapping(const zur::json::Document& root, const std::string& section, MappingType type,
                             const std::string& path);

    static void jsonEntriesEnumerate(const zur::json::Document& section,
                                     const std::function<void(const std::string&, const std::string&)>& visit,
                                     bool skipClear);
    static std::set<std::string> reservedLabelNames(const zur_custom_options* options);
    static std::vector<std::string> splitList(const std::string& text);
    static std::string portLabelText(const Labels& labels);
    static std::string labelsLogText(const Labels& labels);

    // Device inventory.
    void initHCAMaps();
    bool isKnownDevice(const std::string& name) const;
    std::string numaNodeForHca(const std::string& hca) const;
    std::string numaNodeForPci(const std::string& pci) const;
    static bool isPciAddress(const std::string& text);
    static std::string normalizePciAddress(const std::string& text);
    static bool samePciAddress(const std::string& a, const std::string& b);

    // Metadata files of the storage and the metadata JSON document.
    void apply(MetadataStorage& storage);
    void appendPortLabelsToMetadataStorage(MetadataStorage& storage);
    void createGlobalPCIMetadata(MetadataStorage& storage);
    void addCounterMetadata(const std::string& indexName, const std::map<std::string, Labels>& entries);
    void serializeMetadataJson(std::ostream& out) const;

    std::map<std::string, Labels> hca_labels_;
    std::map<std::string, std::string> hca_to_dvk_;
    std::map<std::string, std::vector<std::string>> hca_to_netifs_;
    std::map<std::string, Labels> pci_labels_;
    std::map<std::string, std::string> pci_to_dvk_;
    std::map<std::string, std::vector<std::string>> pci_to_netifs_;
    std::vector<PortIndexType> port_index_types_;
    std::vector<zur::common::PortIdentifiers> devices_;
    bool add_pci_address_label_ = false;
    bool add_numa_node_label_ = false;
    std::set<std::string> reserved_names_;
    std::string global_labels_;
    std::string counters_labels_per_port_;
    std::vector<DynamicCounterMetadata> dynamic_counter_metadata_;

private:
    // The normalized PCI address of the first device of the adapter.
    std::string pciAddressForHca(const std::string& hca) const;
    // The device names of an adapter for a row kind; null when none.
    const std::vector<std::string>* hcaDeviceNames(const std::string& hca, PortLabelType kind,
                                                   std::vector<std::string>& scratch) const;
};

} // namespace zur::data
