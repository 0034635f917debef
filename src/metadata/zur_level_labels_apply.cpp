// Level labels as metadata files of the storage, as dynamic counter
// metadata, and as the metadata JSON document.

#include <memory>
#include <string>

#include "common/zur_client.h"
#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "metadata/zur_level_labels.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::data {

namespace {

// Turns label maps and the device inventory into two outputs: rows handed to the metadata storage,
// and one JSON text. For storage, apply() builds a row table for each port index entry, keyed by
// device name, and wraps it in a MetadataFile; with no such entries it falls back to a single
// global table. The JSON writer reads the same label maps directly, not the stored files, so the
// two outputs are built independently. Dynamic counter metadata is merged into its own list and
// reaches the JSON only if added before that document is written.
std::shared_ptr<MetadataFile> MakeFile(const std::string& typeName, const std::string& indexField,
                                       const MetadataRows& rows)
{
    auto file = std::make_shared<MetadataFile>(std::string(), MetadataKeyGroups{}, nullptr);
    file->with_indexFields({{indexField}});
    file->with_metadata(std::string(), rows);
    // Built from the inventory: a refresh pass has nothing to re-read.
    file->refreshable_ = false;
    file->type_names_.attach(typeName);
    return file;
}

// The outer quotes are added after escaping, so they stay JSON delimiters while quotes inside the
// text are escaped.
std::string Quoted(const std::string& text)
{
    return "\"" + zur::string::escapeJsonString(text) + "\"";
}

// `"name": "value"` pairs joined by ","; `colon` is what follows each name.
std::string LabelsObject(const LevelLabels::Labels& labels, const char* colon, const std::string& skip = {})
{
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        // An empty skip turns the filter off. The first flag is left alone here, so dropping the
        // leading label does not leave a stray comma in front of the next one.
        if (!skip.empty() && name == skip) continue;
        text += (first ? "" : ",") + Quoted(name) + colon + Quoted(value);
        first = false;
    }
    return text + "}";
}

// The "name=value" pieces of the global labels text; pieces without "="
// are left out.
std::vector<std::pair<std::string, std::string>> GlobalPieces(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pieces;
    if (text.empty()) return pieces;
    for (const std::string& piece : zur::string::split(text, ',')) {
        // Only the first "=" splits the piece, so "a=b=c" gives the name "a" and the value "b=c".
        const size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        pieces.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    return pieces;
}

// Builds one block for a single index name, in which each map key becomes a pattern with its own
// labels object. With skipIndexName set, a label named like the index itself is left out of those
// objects. Empty entries still give a valid block with an empty array.
std::string MatchBlock(const std::string& indexName,
                       const std::map<std::string, LevelLabels::Labels>& entries, bool skipIndexName)
{
    std::string text =
        "{\"pattern\": \"^$MATCH:\",\"index_names\": [" + Quoted(indexName) + "],\"matches_and_labels\": [";
    bool first = true;
    for (const auto& [pattern, labels] : entries) {
        // The literal is wrapped in std::string because the conditional yields a plain character
        // pointer, and two such pointers cannot be added.
        text += (first ? "" : ",") + std::string("{\"pattern_match\": [") + Quoted(pattern) +
                "],\"labels\": " + LabelsObject(labels, ": ", skipIndexName ? indexName : std::string()) +
                "}";
        first = false;
    }
    return text + "]}";
}

} // namespace

// Scans the inventory in order and stops at the first device with this adapter name. An unknown
// adapter gives an empty string, which the callers test so that they leave out the "pci" label.
std::string LevelLabels::pciAddressForHca(const std::string& hca) const
{
    for (const auto& device : devices_)
        if (device.hca_name == hca) return normalizePciAddress(device.pci_address);
    return {};
}

// Returns a pointer either into hca_to_netifs_ or to the caller's scratch vector. A result in
// scratch holds only until the next call with the same scratch, so use it up before asking for
// another adapter. Null means the adapter has no entry for this kind.
const std::vector<std::string>* LevelLabels::hcaDeviceNames(const std::string& hca, PortLabelType kind,
                                                            std::vector<std::string>& scratch) const
{
    switch (kind) {
    case PortLabelType::hca: scratch = {hca}; return &scratch;
    case PortLabelType::netif: {
        auto it = hca_to_netifs_.find(hca);
        return it == hca_to_netifs_.end() ? nullptr : &it->second;
    }
    case PortLabelType::dvk: {
        auto it = hca_to_dvk_.find(hca);
        if (it == hca_to_dvk_.end()) return nullptr;
        scratch = {it->second};
        return &scratch;
    }
    }
    // Each case above returns, so this is reached only by a value outside the three enumerators.
    return nullptr;
}

void LevelLabels::apply(MetadataStorage& storage)
{
    zur_log_debug("[level labels parser] Applying level labels to metadata storage");
    appendPortLabelsToMetadataStorage(storage);
    // Without port index entries the call above has looped over nothing, so the global table is
    // the only output, and it is built only when an automatic label is switched on.
    if (port_index_types_.empty() && (add_pci_address_label_ || add_numa_node_label_)) {
        zur_log_debug(
            "[level labels parser] No INI file used, creating global PCI address / NUMA node metadata "
            "for all types");
        createGlobalPCIMetadata(storage);
    }
    zur_log_debug("[level labels parser] Finished applying level labels to metadata storage");
}

// Fills the rows of each port index entry in three passes: labels keyed by adapter, then labels
// keyed by PCI address, then automatic labels for inventory devices that still have no row. The
// order sets the precedence: the second pass replaces a row of the first for the same device name,
// while the third never touches an existing row.
void LevelLabels::appendPortLabelsToMetadataStorage(MetadataStorage& storage)
{
    const bool automatic = add_pci_address_label_ || add_numa_node_label_;
    for (const PortIndexType& entry : port_index_types_) {
        const PortLabelType kind = entry.label_type;
        MetadataRows rows;
        std::vector<std::string> scratch;

        for (const auto& [hca, labels] : hca_labels_) {
            // An adapter without labels of its own still matters when automatic labels are on,
            // since the address or NUMA node can be added to its row below.
            if (labels.empty() && !automatic) {
                zur_log_debug("[level labels parser] No labels for %s, skipping [%s],%s metadata",
                              hca.c_str(), entry.name.c_str(), entry.index_field.c_str());
                continue;
            }
            const std::vector<std::string>* names = hcaDeviceNames(hca, kind, scratch);
            if (!names) {
                zur_log_debug("[level labels parser] No index values for HCA %s ([%s]%s)", hca.c_str(),
                              entry.name.c_str(), entry.index_field.c_str());
                continue;
            }
            // Looked up once per adapter, since all its device names share the result. An empty
            // string stands for both "switched off" and "not found", so one test below covers
            // both.
            const std::string pci = add_pci_address_label_ ? pciAddressForHca(hca) : std::string();
            const std::string numa = add_numa_node_label_ ? numaNodeForHca(hca) : std::string();
            for (const std::string& device : *names) {
                // The assignment replaces the whole row rather than merging into it. The automatic
                // values are written afterwards through the reference, so they win over a label of
                // the same name in the copied set.
                Labels& row = rows[device] = labels;
                if (!pci.empty()) {
                    row["pci"] = pci;
                    zur_log_debug("[level labels parser] Added PCI address %s to metadata for %s",
                                  pci.c_str(), device.c_str());
                }
                if (!numa.empty()) {
                    row["numa_node"] = numa;
                    zur_log_debug("[level labels parser] Added NUMA node %s to metadata for %s", numa.c_str(),
                                  device.c_str());
                }
            }
        }

        for (const auto& [pci, labels] : pci_labels_) {
            // Unlike the adapter pass, an empty label set is skipped even with automatic labels
            // on; the last pass can then supply those for a matching inventory device.
            if (labels.empty()) {
                zur_log_debug("[level labels parser] No labels for PCI %s, skipping [%s],%s metadata",
                              pci.c_str(), entry.name.c_str(), entry.index_field.c_str());
                continue;
            }
            std::vector<std::string> names;
            // These labels are keyed by address alone, so there is no adapter name to use as the
            // row key.
            if (kind == PortLabelType::hca) {
                zur_log_debug("[level labels parser] Skipping PCI %s for HCA type - no HCA name available",
                              pci.c_str());
                continue;
            }
            if (kind == PortLabelType::netif) {
                auto it = pci_to_netifs_.find(pci);
                if (it != pci_to_netifs_.end()) names = it->second;
            } else {
                auto it = pci_to_dvk_.find(pci);
                if (it != pci_to_dvk_.end()) names = {it->second};
            }
            if (names.empty()) {
                zur_log_debug("[level labels parser] No index values for PCI %s ([%s]%s)", pci.c_str(),
                              entry.name.c_str(), entry.index_field.c_str());
                continue;
            }
            const std::string numa = add_numa_node_label_ ? numaNodeForPci(pci) : std::string();
            for (const std::string& device : names) {
                // As in the adapter pass, this drops a row already built for the same device: if
                // that row held rack=1 and these labels hold only slot=2, rack is gone.
                Labels& row = rows[device] = labels;
                row["pci"] = pci;
                if (!numa.empty()) row["numa_node"] = numa;
                zur_log_debug("[level labels parser] Added labels for PCI %s to metadata for %s", pci.c_str(),
                              device.c_str());
            }
        }

        if (automatic) {
            for (const auto& device : devices_) {
                // A device without a PCI address gets no automatic row at all, even if its NUMA
                // node is known.
                if (device.pci_address.empty()) continue;
                std::vector<std::string> names;
                if (kind == PortLabelType::hca && !device.hca_name.empty()) names.push_back(device.hca_name);
                if (kind == PortLabelType::netif)
                    for (const auto& netif : device.network_interfaces)
                        if (!netif.empty()) names.push_back(netif);
                if (kind == PortLabelType::dvk && !device.dvk_device.empty())
                    names.push_back(device.dvk_device);
                const std::string pci = normalizePciAddress(device.pci_address);
                for (const std::string& name : names) {
                    // Keeps rows made from configured labels, and for a name listed under two
                    // devices keeps the first device's row.
                    if (rows.count(name)) continue;
                    Labels labels;
                    if (add_pci_address_label_) labels["pci"] = pci;
                    if (add_numa_node_label_ && !device.numa_node.empty())
                        labels["numa_node"] = device.numa_node;
                    if (labels.empty()) continue;
                    rows[name] = std::move(labels);
                    zur_log_debug(
                        "[level labels parser] Added auto labels (pci/numa) to metadata for %s (not in "
                        "INI file)",
                        name.c_str());
                }
            }
        }

        // An entry that matched no device stores nothing, so no empty file is registered under its
        // name.
        if (rows.empty()) continue;
        auto file = MakeFile(entry.name, entry.index_field, rows);
        if (entry.mapping_type == kSourceIdMapping) {
            // The lock covers both the map write and the size read in the log call. Assigning by
            // key replaces a file stored earlier under the same name.
            std::lock_guard<std::mutex> lock(storage.mutex_);
            storage.source_files_[entry.name] = std::move(file);
            zur_log_debug("[metadata] insertSourceId: stored MetadataFile for source_id='%s' (total=%zu)",
                          entry.name.c_str(), storage.source_files_.size());
        } else {
            storage.insert(entry.name, std::move(file));
        }
    }
}

// Builds one table for all types, in which DVK devices, network interfaces and adapters share the
// same key space. A name that occurs twice keeps the row written last.
void LevelLabels::createGlobalPCIMetadata(MetadataStorage& storage)
{
    MetadataRows rows;
    size_t withPci = 0;
    for (const auto& device : devices_) {
        if (device.pci_address.empty()) {
            zur_log_debug("[level labels parser] Skipping device HCA=%s (no PCI address available)",
                          device.hca_name.c_str());
            continue;
        }
        // Counted before the label check below, so the total in the log can include devices that
        // add no row.
        ++withPci;
        const std::string pci = normalizePciAddress(device.pci_address);
        zur_log_debug("[level labels parser] Processing device HCA=%s, PCI=%s, NUMA=%s, DVK=%s, NETIFs=%zu",
                      device.hca_name.c_str(), pci.c_str(), device.numa_node.c_str(),
                      device.dvk_device.c_str(), device.network_interfaces.size());
        Labels labels;
        if (add_pci_address_label_) labels["pci"] = pci;
        if (add_numa_node_label_ && !device.numa_node.empty()) labels["numa_node"] = device.numa_node;
        // Happens when only the NUMA label is on and the node is unknown; the device then adds no
        // row under any of its names.
        if (labels.empty()) continue;
        if (!device.dvk_device.empty()) {
            rows[device.dvk_device] = labels;
            zur_log_debug("[level labels parser] Added auto labels (pci/numa) for DVK device %s",
                          device.dvk_device.c_str());
        }
        for (const auto& netif : device.network_interfaces) {
            if (netif.empty()) continue;
            rows[netif] = labels;
            zur_log_debug("[level labels parser] Added auto labels (pci/numa) for network interface %s",
                          netif.c_str());
        }
        if (!device.hca_name.empty()) {
            rows[device.hca_name] = Labels{{"pci", pci}};
            zur_log_debug("[level labels parser] Added PCI address label for HCA %s: %s",
                          device.hca_name.c_str(), pci.c_str());
        }
    }
    zur_log_debug("[level labels parser] Processed %zu total devices, %zu have PCI addresses",
                  devices_.size(), withPci);
    if (rows.empty()) {
        zur_log_debug("[level labels parser] No PCI address metadata to add");
        return;
    }
    zur_log_debug(
        "[level labels parser] Creating global metadata file with index field 'device_name' for %zu "
        "device identifiers",
        rows.size());
    storage.insert(MetadataStorage::kNameForAllType,
                   MakeFile(MetadataStorage::kNameForAllType, "device_name", rows));
    zur_log_debug(
        "[level labels parser] Added PCI address labels for %zu device identifiers to global metadata "
        "(type: global)",
        rows.size());
}

// Keeps one list element per index name. New patterns are merged into an existing element, and a
// pattern already there keeps its old labels. This function takes no lock itself.
void LevelLabels::addCounterMetadata(const std::string& indexName,
                                     const std::map<std::string, Labels>& entries)
{
    for (auto& existing : dynamic_counter_metadata_) {
        if (existing.index_name != indexName) continue;
        size_t added = 0;
        // emplace reports true only for a new key, so the sum counts real additions: with pattern
        // a stored, adding a and b gives added 1 and total 2.
        for (const auto& [pattern, labels] : entries)
            added += existing.entries.emplace(pattern, labels).second;
        zur_log_debug("[level labels parser] Merged dynamic counter metadata for index field '%s': added %zu "
                      "entries, total %zu",
                      indexName.c_str(), added, existing.entries.size());
        return;
    }
    dynamic_counter_metadata_.push_back({indexName, entries});
}

// Collects the whole document in a string and writes it to the stream once at the end. Each
// optional section closes with its own comma, so sections can be present or absent in any
// combination, and the last comma is removed before the closing braces.
void LevelLabels::serializeMetadataJson(std::ostream& out) const
{
    char host[64] = {};
    std::string source = "Unknown";
    if (zur_get_hostname(host, sizeof(host)))
        source = host;
    else
        zur_log_warning("[level labels parser] Failed to get hostname, using 'Unknown' as source");

    // Every name and value is escaped: a quote or backslash given through
    // the plain functions must not make the saved document unreadable.
    std::string text = "{ \"source\": " + Quoted(source) + ", \"metadata_content\": {";
    const auto globals = GlobalPieces(global_labels_);
    // Tests the raw text, not the parsed pieces, so a text without any "=" gives an empty object.
    if (!global_labels_.empty()) {
        text += "\"global_labels\": {";
        bool first = true;
        for (const auto& [name, value] : globals) {
            text += (first ? "" : ",") + Quoted(name) + ": " + Quoted(value);
            first = false;
        }
        text += "},";
    }
    if (!hca_labels_.empty() || !dynamic_counter_metadata_.empty()) {
        text += "\"counters\": {\"name_match_labels\": [";
        bool first = true;
        if (!hca_labels_.empty()) {
            // Adapter labels are written in full, whereas the dynamic blocks below drop a label
            // that repeats their index name.
            text += MatchBlock("hca", hca_labels_, false);
            first = false;
        }
        for (const auto& entry : dynamic_counter_metadata_) {
            text += (first ? "" : ",") + MatchBlock(entry.index_name, entry.entries, true);
            first = false;
        }
        text += "]},";
    }
    if (!port_index_types_.empty() && !hca_labels_.empty()) {
        text += "\"events\": {\"field_match_labels\": [";
        bool firstBlock = true;
        for (const PortIndexType& entry : port_index_types_) {
            // Source id mappings are left out of the events section. The skip comes before
            // firstBlock is cleared, so a skipped entry at the front causes no leading comma.
            if (entry.mapping_type != kDataTypesMapping) continue;
            text += (firstBlock ? "" : ",") + std::string("{\"type_name\": ") + Quoted(entry.name) +
                    ", \"index_field_names\": [" + Quoted(entry.index_field) + "], \"fields_and_labels\": [";
            firstBlock = false;
            bool firstRow = true;
            std::vector<std::string> scratch;
            for (const auto& [hca, hcaLabels] : hca_labels_) {
                const std::vector<std::string>* names = hcaDeviceNames(hca, entry.label_type, scratch);
                if (!names) continue;
                Labels labels;
                // Labels are layered from general to specific and later writes win: with rack=1
                // globally and rack=2 on the adapter, the row shows rack=2. The automatic address
                // and NUMA node come last and override both.
                for (const auto& [name, value] : globals)
                    labels[name] = value;
                for (const auto& [name, value] : hcaLabels)
                    labels[name] = value;
                if (add_pci_address_label_) {
                    const std::string pci = pciAddressForHca(hca);
                    if (!pci.empty()) labels["pci"] = pci;
                }
                if (add_numa_node_label_) {
                    const std::string numa = numaNodeForHca(hca);
                    if (!numa.empty()) labels["numa_node"] = numa;
                }
                for (const std::string& device : *names) {
                    text += (firstRow ? "" : ",") + std::string("{\"index_field_values\":[") +
                            Quoted(device) + "]";
                    // The key is omitted for an empty set, so such a row carries only its index
                    // value.
                    if (!labels.empty()) text += ",\"labels\":" + LabelsObject(labels, ":");
                    text += "}";
                    firstRow = false;
                }
            }
            text += "]}";
        }
        text += "]},";
    }
    // Removes the comma left by the last section. If no section was written, the text ends in "{"
    // and stays as it is, giving an empty metadata_content object.
    if (text.back() == ',') text.pop_back();
    text += "}}";
    out << text;
}

} // namespace zur::data
