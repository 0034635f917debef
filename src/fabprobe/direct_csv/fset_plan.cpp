#include "fabprobe/direct_csv/fset_plan.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/cset_parser.h"
#include "fabprobe/direct_csv/xcset_parser.h"

namespace zur::direct_csv {

namespace {

struct SectionName {
    const char* name;
    FsetSectionType type;
};

constexpr SectionName kSectionNames[] = {
    {"CableInfo", FsetSectionType::CableInfo},
    {"PCIInfo", FsetSectionType::PciInfo},
    {"counters", FsetSectionType::Counters},
    {"switch_temperature", FsetSectionType::SwitchTemperature},
    {"switch_fan", FsetSectionType::SwitchFan},
    {"switch_general", FsetSectionType::SwitchGeneral},
    {"switch_network", FsetSectionType::SwitchNetwork},
    {"switch_power", FsetSectionType::SwitchPower},
    {"switch_power_supplies", FsetSectionType::SwitchPowerSupplies},
    {"switch_total_power_managed", FsetSectionType::SwitchTotalPowerManaged},
};

bool isOneOf(const char* field, std::initializer_list<const char*> names)
{
    if (!field) return false;
    return std::any_of(names.begin(), names.end(),
                       [field](const char* n) { return equalsIgnoreCase(field, n); });
}

int typeValue(FsetSectionType type)
{
    return static_cast<int>(type);
}

} // namespace

FsetSectionType parseFsetSectionType(const std::string& name)
{
    if (name.empty()) return FsetSectionType::Unrecognized;
    for (const SectionName& known : kSectionNames)
        if (equalsIgnoreCase(name, known.name)) return known.type;
    return FsetSectionType::Unrecognized;
}

bool isSupportedFsetSectionType(FsetSectionType type)
{
    return typeValue(type) >= 1 && typeValue(type) <= 10;
}

int FsetFieldRules::typePriority(FsetSectionType type)
{
    switch (type) {
    case FsetSectionType::CableInfo: return 95;
    case FsetSectionType::Counters: return 90;
    case FsetSectionType::SwitchTemperature: return 20;
    case FsetSectionType::SwitchFan: return 60;
    case FsetSectionType::SwitchGeneral: return 40;
    case FsetSectionType::SwitchNetwork: return 50;
    case FsetSectionType::SwitchPower: return 70;
    case FsetSectionType::SwitchPowerSupplies: return 30;
    case FsetSectionType::SwitchTotalPowerManaged: return 80;
    default: return 100;
    }
}

bool FsetFieldRules::isFixedFieldForType(FsetSectionType type, const char* field)
{
    if (!field || typeValue(type) < 0 || typeValue(type) > 10) return false;
    switch (type) {
    case FsetSectionType::Unrecognized:
    case FsetSectionType::Counters:
        return isOneOf(field, {"timestamp", "node_guid", "port_guid", "port_num", "Port"});
    case FsetSectionType::CableInfo: return isOneOf(field, {"timestamp", "source_id"});
    default: return isOneOf(field, {"timestamp"});
    }
}

bool FsetFieldRules::isSchemaIndexField(FsetSectionType type, const char* field)
{
    if (!field || typeValue(type) < 0 || typeValue(type) > 10) return false;
    switch (type) {
    case FsetSectionType::Unrecognized:
    case FsetSectionType::Counters: return isOneOf(field, {"node_guid", "port_guid", "port_num"});
    case FsetSectionType::CableInfo: return isOneOf(field, {"node_guid", "port_guid", "Port", "Lid"});
    case FsetSectionType::PciInfo: return isOneOf(field, {"node_guid", "pci_node", "pcie_index", "depth"});
    case FsetSectionType::SwitchTemperature:
    case FsetSectionType::SwitchFan:
    case FsetSectionType::SwitchPower: return isOneOf(field, {"node_guid", "sensor_index"});
    case FsetSectionType::SwitchGeneral:
    case FsetSectionType::SwitchTotalPowerManaged: return isOneOf(field, {"node_guid"});
    case FsetSectionType::SwitchNetwork: return isOneOf(field, {"node_guid", "idx"});
    case FsetSectionType::SwitchPowerSupplies: return isOneOf(field, {"node_guid", "psu_idx"});
    }
    return false;
}

bool FsetFieldRules::fieldMatchesTokens(const std::vector<std::string>& patterns, const std::string& name)
{
    return FsetPatternList(patterns).selects(name);
}

FsetPatternList::FsetPatternList(const std::vector<std::string>& patterns)
{
    patterns_.reserve(patterns.size());
    for (const std::string& p : patterns)
        patterns_.emplace_back(p);
}

bool FsetPatternList::selectsAny(const std::string& name) const
{
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&name](const FilterPattern& p) { return p.matches(name); });
}

FsetPlan::FsetPlan(std::string sectionName) : name(std::move(sectionName)), type(parseFsetSectionType(name))
{
}

FsetPlans FsetPlanner::buildPlans(const FsetParseResult& parsed, bool addStringCountersAsLabels) const
{
    FsetPlans result;
    result.plans.reserve(parsed.sections.size());
    for (const FsetParseResult::Section& section : parsed.sections) {
        FsetPlan plan(section.name);
        plan.fields = section.fields;
        // Titles in file order (by their last line), so the last title of a
        // field wins; sections built without that order fall back to the map.
        auto addAlias = [&plan](const std::string& title, const std::string& field) {
            if (!title.empty() && !field.empty()) plan.aliases[field] = title;
        };
        if (section.aliasOrder.size() == section.aliases.size()) {
            for (const std::string& title : section.aliasOrder) {
                const auto it = section.aliases.find(title);
                if (it != section.aliases.end()) addAlias(title, it->second);
            }
        } else {
            for (const auto& [title, field] : section.aliases)
                addAlias(title, field);
        }
        if (!isSupportedFsetSectionType(plan.type)) result.unsupportedSections.insert(section.name);
        result.plans.push_back(std::move(plan));
    }
    if (addStringCountersAsLabels) {
        const auto isCableWithFields = [](const FsetPlan& p) {
            return p.type == FsetSectionType::CableInfo && !p.fields.empty();
        };
        const auto isOther = [](const FsetPlan& p) { return p.type != FsetSectionType::CableInfo; };
        if (std::any_of(result.plans.begin(), result.plans.end(), isCableWithFields) &&
            std::any_of(result.plans.begin(), result.plans.end(), isOther)) {
            std::erase_if(result.plans, isOther);
            result.unsupportedSections.clear();
        }
    }
    return result;
}

FsetIndexTokens parseFsetIndexTokens(const char* value)
{
    FsetIndexTokens table;
    if (!value || !*value) return table;
    const std::string text = value;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    std::string currentType;
    for (const std::string& raw : pieces) {
        const std::string piece = trimSetLine(raw);
        if (piece.empty()) continue;
        const size_t close = piece.find(']');
        if (piece.front() == '[' && close != std::string::npos) {
            currentType = lowerCase(piece.substr(1, close - 1));
            const std::string rest = trimSetLine(piece.substr(close + 1));
            if (!rest.empty()) table.tokensByType[currentType].push_back(rest);
        } else if (!currentType.empty()) {
            table.tokensByType[currentType].push_back(piece);
        } else {
            table.defaultTokens.push_back(piece);
        }
    }
    return table;
}

namespace {

const FsetIndexTokens& indexTokens()
{
    static const FsetIndexTokens table = parseFsetIndexTokens(std::getenv("PROMETHEUS_FSET_INDEXES"));
    return table;
}

} // namespace

bool hasFsetIndexTokens()
{
    const FsetIndexTokens& table = indexTokens();
    return !table.defaultTokens.empty() || !table.tokensByType.empty();
}

std::vector<std::string> getIndexTokensForType(const std::string& typeName)
{
    const FsetIndexTokens& table = indexTokens();
    const auto it = table.tokensByType.find(lowerCase(typeName));
    return it != table.tokensByType.end() ? it->second : table.defaultTokens;
}

} // namespace zur::direct_csv
