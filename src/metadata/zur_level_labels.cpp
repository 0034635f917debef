// The level labels file: its five sections and the two environment
// settings it writes.

#include "metadata/zur_level_labels.h"

#include <stdexcept>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_ini.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::data {

namespace {

// A switch among the device keys, not a device. Both sections keyed by device skip it while
// enumerating; setHcaMapping looks it up by itself.
const char kClearKey[] = "clear_auto_detected_mapping";

// One static set returned by reference, so that begin() and end() taken from two separate calls,
// as in reservedLabelNames, belong to the same container.
const std::set<std::string>& BuiltinReservedNames()
{
    static const std::set<std::string> names = {"algo_slot",
                                                "device_id",
                                                "device_name",
                                                "id",
                                                "index",
                                                "key1_int",
                                                "key2_str",
                                                "name",
                                                "korvex_smi_log.gpu.@id",
                                                "korvex_smi_log.gpu.uuid",
                                                "plane",
                                                "plane_index",
                                                "pod_name",
                                                "source_index",
                                                "value_1",
                                                "source",
                                                "pci",
                                                "numa_node"};
    return names;
}

// The readers of both settings cut at "," and "=", so such a text would
// break its own label and the ones after it.
bool BreaksSettingText(const std::string& text)
{
    return text.find_first_of(",=") != std::string::npos;
}

// A section that is missing and one that is not an object both give null, so callers treat them
// alike. The result points into `root` and must not be used after the document is freed.
const zur::json::Document* Section(const zur::json::Document& root, const char* name)
{
    auto it = root.find(name);
    if (it == root.end() || !it->is_object()) return nullptr;
    return &*it;
}

// Replaces the setting with `text` followed by its earlier value, if any.
// The environment is changed under its write lock.
std::string PrependToSetting(const char* name, std::string text, bool prefixedLookup)
{
    // The lock spans both the read and the write, so that another writer using it cannot change
    // the setting in between and have its change lost.
    zur_env_write_lock();
    const char* previous = prefixedLookup ? zur_getenv(name) : getenv(name);
    // `text` must not be empty and must end with a comma. The comma joins it to an earlier value
    // or is removed when there is none: "a=1," becomes "a=1,b=2" before an earlier "b=2", and
    // "a=1" when the setting was unset. The earlier value is copied before setenv, which may
    // invalidate the pointer.
    if (previous)
        text += previous;
    else
        text.pop_back();
    setenv(name, text.c_str(), 1);
    zur_env_write_unlock();
    return text;
}

} // namespace

LevelLabels::LevelLabels(const LevelLabelsConfig& config, const zur_custom_options* options)
    : add_pci_address_label_(config.add_pci_address_label), add_numa_node_label_(config.add_numa_node_label)
{
    // Must come before init, since parsing the file checks label names against this set.
    reserved_names_ = reservedLabelNames(options);
    init(config.ini_path);
}

void LevelLabels::init(const std::string& iniPath)
{
    // Comes before parse, because setHcaMapping may clear the device maps and then writes the
    // file's entries into them; whatever setup fills them has to be finished by then.
    initHCAMaps();
    if (!iniPath.empty()) {
        zur_log_debug("[level labels parser] Loading level labels from: %s", iniPath.c_str());
        parse(iniPath);
    } else if (!add_pci_address_label_ && !add_numa_node_label_) {
        // With neither a file nor one of the two automatic labels there is nothing to do, and
        // construction fails. A file that is named but cannot be read is milder: parse logs an
        // error and returns.
        throw std::runtime_error("No INI file provided and not adding PCI address or NUMA node labels");
    } else {
        zur_log_debug(
            "[level labels parser] No INI file provided, will use automatic PCI address / NUMA node "
            "detection only");
    }
}

std::set<std::string> LevelLabels::reservedLabelNames(const zur_custom_options* options)
{
    if (!options) return BuiltinReservedNames();
    std::string list = zur::plugin::get_configuration_option<std::string>(
        options, "level-labels-reserved-list", std::string(), "ZUR_");
    const bool merge =
        zur::plugin::get_configuration_option<bool>(options, "level-labels-merge-reserved", false, "ZUR_");
    zur::string::trim(list);
    if (list.empty()) return BuiltinReservedNames();
    // Accepts the list with or without one pair of square brackets, and trims again because blanks
    // may stand just inside them.
    if (list.size() > 1 && list.front() == '[' && list.back() == ']') {
        list = list.substr(1, list.size() - 2);
        zur::string::trim(list);
    }
    const std::vector<std::string> given = splitList(list);
    // A list without entries counts as no list, so the built-in names stay reserved whatever the
    // merge option says.
    if (given.empty()) return BuiltinReservedNames();
    std::set<std::string> names(given.begin(), given.end());
    // Without merging, the given names replace the built-in ones: a list holding just "rack"
    // reserves "rack" and frees names such as "index" for use as labels. With merging, both sets
    // are reserved.
    if (merge) names.insert(BuiltinReservedNames().begin(), BuiltinReservedNames().end());
    return names;
}

std::vector<std::string> LevelLabels::splitList(const std::string& text)
{
    return splitMetadataList(text, ',');
}

std::string LevelLabels::portLabelText(const Labels& labels)
{
    // Joins names and values with the same sign: rack=r1 and row=7 become "rack|r1|row|7". No
    // labels give an empty text, which setDeviceLabels uses to leave the device out.
    std::string text;
    for (const auto& [name, value] : labels)
        text += (text.empty() ? "" : "|") + name + "|" + value;
    return text;
}

std::string LevelLabels::labelsLogText(const Labels& labels)
{
    // For log lines only: rack=r1 and row=7 give "{rack=r1, row=7}", and no labels give "{}".
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        text += (first ? "" : ", ") + name + "=" + value;
        first = false;
    }
    return text + "}";
}

void LevelLabels::jsonEntriesEnumerate(
    const zur::json::Document& section,
    const std::function<void(const std::string&, const std::string&)>& visit, bool skipClear)
{
    for (const auto& [key, value] : section.items()) {
        // Values that are not strings are passed over without a message, so the visitors can rely
        // on getting text.
        if (value.is_null() || !value.is_string()) continue;
        if (skipClear && key == kClearKey) continue;
        visit(key, value.get<std::string>());
    }
}

void LevelLabels::parse(const std::string& iniPath)
{
    // The result is owned here and must be freed on each way out, including the early return
    // below. `root` and the sections found in it refer into it, so the release comes after their
    // last use.
    json_value_t* ini = zur_read_ini(iniPath.c_str());
    if (!ini) {
        zur_log_error("[level labels parser] Failed to read ini file %s", iniPath.c_str());
        return;
    }
    const zur::json::Document& root = ini->document;
    if (!root.is_object()) {
        zur_log_error("[level labels parser] Failed to get root object from ini file %s", iniPath.c_str());
        json_value_free(ini);
        return;
    }
    try {
        setGlobalLabels(root, iniPath);
        setDeviceLabels(root, iniPath);
        setHcaMapping(root, iniPath);
        setPortIndexMapping(root, "data_types_mapping", kDataTypesMapping, iniPath);
        setPortIndexMapping(root, "source_id_mapping", kSourceIdMapping, iniPath);
    } catch (...) {
        // Freed before the exception travels on through init and the constructor; otherwise the
        // document would leak.
        json_value_free(ini);
        throw;
    }
    json_value_free(ini);
}

void LevelLabels::setGlobalLabels(const zur::json::Document& root, const std::string& path)
{
    const zur::json::Document* section = Section(root, "global_labels");
    if (!section) {
        zur_log_debug("[level labels parser] no global_labels section in ini file %s", path.c_str());
        global_labels_.clear();
        return;
    }
    std::string buffer;
    jsonEntriesEnumerate(
        *section,
        [&](const std::string& name, const std::string& value) {
            // A rejected label is left out by itself; the entries after it are still read.
            if (reserved_names_.count(name)) {
                zur_log_warning(
                    "[level labels parser] global_labels: skipping reserved level label name '%s'",
                    name.c_str());
                return;
            }
            if (BreaksSettingText(name) || BreaksSettingText(value)) {
                zur_log_warning("[level labels parser] global_labels: skipping label '%s': names and values "
                                "may not hold ',' or '='",
                                name.c_str());
                return;
            }
            zur_log_debug("[level labels parser] global_labels: %s=%s", name.c_str(), value.c_str());
            // Each label ends with a comma, as PrependToSetting expects: site=x adds "site=x,".
            buffer += name + "=" + value + ",";
        },
        false);
    global_labels_ = buffer;
    // Stops when no label was accepted. The environment then stays as it is, and PrependToSetting
    // is not given an empty text, on which its pop_back would be undefined.
    if (global_labels_.empty()) return;
    // From here the member holds the full setting, the file's labels followed by the earlier
    // value, and not just what the file gave.
    global_labels_ = PrependToSetting("PROMETHEUS_CONSTANT_LABELS", global_labels_, true);
    zur_log_debug("reset PROMETHEUS_CONSTANT_LABELS to %s", global_labels_.c_str());
}

void LevelLabels::setDeviceLabels(const zur::json::Document& root, const std::string& path)
{
    const zur::json::Document* section = Section(root, "device_labels");
    if (!section) {
        zur_log_debug("[level labels parser] no device_labels section in ini file %s", path.c_str());
        counters_labels_per_port_.clear();
        return;
    }
    // Leads from a PCI address to the HCA name of the same detected device. Keys are normalized so
    // that the spelling in the file and the detected one meet; devices lacking either name are
    // left out.
    std::map<std::string, std::string> pciToHca;
    for (const auto& device : devices_)
        if (!device.pci_address.empty() && !device.hca_name.empty())
            pciToHca[normalizePciAddress(device.pci_address)] = device.hca_name;
    // These two maps remember which INI key last set the labels of an HCA or of a PCI address.
    // They serve the duplicate checks and their warnings; the labels themselves go to hca_labels_
    // and pci_labels_.
    std::map<std::string, std::string> hcaKeys;
    std::map<std::string, std::string> pciKeys;
    std::string perPort;

    // The labels that can travel in the per-port setting; the others still
    // make metadata rows.
    const auto appendPerPort = [&](const std::string& hca, const Labels& labels, const std::string& key) {
        // Works on a copy, because the labels dropped here must remain in hca_labels_ and, for a
        // PCI key, in pci_labels_.
        Labels usable;
        for (const auto& [name, value] : labels) {
            if (BreaksSettingText(name) || BreaksSettingText(value) || value.empty()) {
                zur_log_warning(
                    "[level labels parser] device_labels: label '%s' of device '%s' is left out of "
                    "ZUR_COUNTERS_LABELS_PER_PORT: values may not be empty or hold ',' or '='",
                    name.c_str(), key.c_str());
                continue;
            }
            usable.emplace(name, value);
        }
        const std::string text = portLabelText(usable);
        // Adds one entry for the device, for example "hca0=rack|r1|row|7,". With no usable label
        // nothing is added, so no entry with an empty right side arises.
        if (!text.empty()) perPort += hca + "=" + text + ",";
    };

    jsonEntriesEnumerate(
        *section,
        [&](const std::string& key, const std::string& value) {
            zur_log_debug("[level labels parser] device_labels: %s=%s", key.c_str(), value.c_str());
            Labels labels;
            // An empty value gives no tokens and so an empty label set, which is still stored for
            // a known device and replaces labels set earlier.
            const std::vector<std::string> tokens =
                value.empty() ? std::vector<std::string>{} : zur::string::split(value, '|');
            // Takes the tokens in pairs. For "rack|r1|row" the first round stores rack=r1; at i =
            // 2 there is no fourth token, so the loop warns and ends, and rack=r1 is kept.
            for (size_t i = 0; i < tokens.size(); i += 2) {
                if (i + 1 >= tokens.size()) {
                    zur_log_warning("[level labels parser] Invalid device_labels entry: %s", value.c_str());
                    break;
                }
                std::string name = tokens[i];
                std::string text = tokens[i + 1];
                zur::string::trim(name);
                zur::string::trim(text);
                if (name.empty()) {
                    zur_log_warning(
                        "[level labels parser] device_labels: empty label name in entry for device "
                        "'%s'; skipping pair",
                        key.c_str());
                } else if (reserved_names_.count(name)) {
                    zur_log_warning("[level labels parser] device_labels: skipping reserved level label name "
                                    "'%s' for device '%s'",
                                    name.c_str(), key.c_str());
                } else {
                    // A name repeated within one entry keeps its last value. An empty value is
                    // accepted here and is held back only from the per-port setting.
                    labels[name] = text;
                }
            }
            // Tested after the labels are read, so faulty pairs are reported even for a device
            // that is then skipped.
            if (!isKnownDevice(key)) {
                zur_log_warning(
                    "[level labels parser] Device '%s' in [device_labels] does not match any detected "
                    "device on this system. Skipping setting labels for this device.",
                    key.c_str());
                return;
            }
            // A PCI key sets the labels of the address and, when the device has an HCA name, those
            // of the HCA as well. Other keys are taken as HCA names and set hca_labels_ alone.
            if (isPciAddress(key)) {
                const std::string pci = normalizePciAddress(key);
                auto earlier = pciKeys.find(pci);
                const bool hadKey = earlier != pciKeys.end();
                // The warning must come before the assignment below, as it prints the labels about
                // to be replaced.
                if (hadKey)
                    zur_log_warning(
                        "[level labels parser] Duplicate device labels for PCI address '%s' "
                        "(normalized from INI key '%s'): overwriting labels from INI entry '%s' with "
                        "INI entry '%s'. Previous labels: %s. New labels: %s",
                        pci.c_str(), key.c_str(), earlier->second.c_str(), key.c_str(),
                        labelsLogText(pci_labels_[pci]).c_str(), labelsLogText(labels).c_str());
                pci_labels_[pci] = labels;
                pciKeys[pci] = key;
                zur_log_debug("[level labels parser] Detected PCI address key: %s (normalized to %s)",
                              key.c_str(), pci.c_str());
                auto hca = pciToHca.find(pci);
                if (hca == pciToHca.end()) {
                    zur_log_debug("[level labels parser] PCI address %s has no associated HCA name (device "
                                  "without RDMA)",
                                  key.c_str());
                    return;
                }
                const std::string& name = hca->second;
                auto hcaKey = hcaKeys.find(name);
                // If the address itself was repeated, the warning above has already told of it.
                // What remains is an HCA labelled earlier under another key, such as its own name.
                if (!hadKey && hcaKey != hcaKeys.end())
                    zur_log_warning("[level labels parser] Duplicate device labels for HCA '%s': overwriting "
                                    "labels from INI entry '%s' with INI entry '%s' (PCI address). Previous "
                                    "labels: %s. New labels: %s",
                                    name.c_str(), hcaKey->second.c_str(), key.c_str(),
                                    labelsLogText(hca_labels_[name]).c_str(), labelsLogText(labels).c_str());
                // Replaces the earlier set as a whole; labels from two entries for one device are
                // not merged.
                hca_labels_[name] = labels;
                hcaKeys[name] = key;
                appendPerPort(name, labels, key);
                zur_log_debug("[level labels parser] Translated PCI %s to HCA %s for counter labels",
                              key.c_str(), name.c_str());
                return;
            }
            auto hcaKey = hcaKeys.find(key);
            if (hcaKey != hcaKeys.end())
                zur_log_warning(
                    "[level labels parser] Duplicate device labels for HCA '%s': overwriting labels "
                    "from INI entry '%s' with INI entry '%s'. Previous labels: %s. New labels: %s",
                    key.c_str(), hcaKey->second.c_str(), key.c_str(), labelsLogText(hca_labels_[key]).c_str(),
                    labelsLogText(labels).c_str());
            hca_labels_[key] = labels;
            hcaKeys[key] = key;
            appendPerPort(key, labels, key);
            zur_log_debug("[level labels parser] Detected HCA name key: %s", key.c_str());
        },
        true);
    zur_log_debug("[level labels parser] Got device_labels for %zu HCAs and %zu PCI addresses",
                  hca_labels_.size(), pci_labels_.size());
    counters_labels_per_port_ = perPort;
    // As with the global labels, an empty text must not reach PrependToSetting; the environment is
    // then left unchanged.
    if (counters_labels_per_port_.empty()) return;
    counters_labels_per_port_ =
        PrependToSetting("ZUR_COUNTERS_LABELS_PER_PORT", counters_labels_per_port_, false);
    zur_log_debug("reset ZUR_COUNTERS_LABELS_PER_PORT to %s", counters_labels_per_port_.c_str());
}

void LevelLabels::setHcaMapping(const zur::json::Document& root, const std::string& path)
{
    const zur::json::Document* section = Section(root, "device_mapping");
    if (!section) {
        zur_log_debug("[level labels parser] no device_mapping section in ini file %s", path.c_str());
        return;
    }
    auto clear = section->find(kClearKey);
    // Only the exact string "true" clears; "True" or "1" does not. The maps are cleared before the
    // entries are read, so the file's own mappings survive wherever the key stands in the section.
    if (clear != section->end() && clear->is_string() && clear->get<std::string>() == "true") {
        zur_log_debug("[level labels parser] Clearing auto-detected HCA mapping");
        hca_to_dvk_.clear();
        hca_to_netifs_.clear();
    }
    jsonEntriesEnumerate(
        *section,
        [&](const std::string& key, const std::string& value) {
            zur_log_debug("[level labels parser] device_mapping: %s=%s", key.c_str(), value.c_str());
            if (!isKnownDevice(key)) {
                zur_log_warning(
                    "[level labels parser] Device '%s' in [device_mapping] does not match any detected "
                    "device on this system. Skipping setting mapping for this device.",
                    key.c_str());
                return;
            }
            const size_t bar = value.find('|');
            if (bar == std::string::npos) {
                zur_log_warning("[level labels parser] Invalid device_mapping entry: %s=%s", key.c_str(),
                                value.c_str());
                return;
            }
            // The part before the first '|' replaces an earlier mapping, while the interfaces
            // after it are appended to those already listed. "dvk0|eth0,eth1" sets dvk0 and adds
            // eth0 and eth1.
            hca_to_dvk_[key] = value.substr(0, bar);
            // Empty pieces between commas stay; a trailing comma adds none.
            const std::string list = value.substr(bar + 1);
            // The lookup creates the entry, so "dvk0|" leaves the device with a list, possibly
            // empty, rather than with none.
            auto& netifs = hca_to_netifs_[key];
            if (list.empty()) return;
            std::vector<std::string> pieces = zur::string::split(list, ',');
            // One empty piece at most is removed: "eth0,,eth1," gives eth0, an empty piece and
            // eth1.
            if (pieces.back().empty()) pieces.pop_back();
            netifs.insert(netifs.end(), pieces.begin(), pieces.end());
        },
        true);
}

void LevelLabels::setPortIndexMapping(const zur::json::Document& root, const std::string& sectionName,
                                      MappingType type, const std::string& path)
{
    // Shared by the two index sections, which have the same form; `type` records in each row which
    // of them it came from.
    const zur::json::Document* section = Section(root, sectionName.c_str());
    if (!section) {
        zur_log_debug("[level labels parser] no %s section in ini file %s", sectionName.c_str(),
                      path.c_str());
        return;
    }
    jsonEntriesEnumerate(
        *section,
        [&](const std::string& key, const std::string& value) {
            const size_t bar = value.find('|');
            if (bar == std::string::npos) {
                zur_log_warning("[level labels parser] Invalid %s entry: %s=%s", sectionName.c_str(),
                                key.c_str(), value.c_str());
                return;
            }
            // Everything after the first '|' must match one of the three words exactly: neither
            // case nor blanks are adjusted, and "0|hca|x" is rejected because its kind reads
            // "hca|x".
            const std::string kind = value.substr(bar + 1);
            PortLabelType labelType;
            if (kind == "hca") {
                labelType = PortLabelType::hca;
            } else if (kind == "netif") {
                labelType = PortLabelType::netif;
            } else if (kind == "dvk") {
                labelType = PortLabelType::dvk;
            } else {
                zur_log_warning(
                    "[level labels parser] Invalid device type in %s: %s. Supported values: hca, netif, "
                    "dvk",
                    sectionName.c_str(), kind.c_str());
                return;
            }
            // Rows are appended in the order they are read, the data types before the source ids,
            // since parse calls in that order. A repeated key adds another row, and the key is not
            // checked against the detected devices.
            port_index_types_.push_back({key, value.substr(0, bar), labelType, type});
            zur_log_debug("[level labels parser] %s: %s=%s", sectionName.c_str(), key.c_str(), value.c_str());
        },
        false);
}

} // namespace zur::data
