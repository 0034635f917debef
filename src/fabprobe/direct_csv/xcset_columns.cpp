/*
 * Turns the parsed lines of an extended counter set, plus the request's join fields, into the
 * ordered column list that a table is written from. Each line goes through TypeMapper::find, which
 * picks the port-counter registry, the cable table or the switch general table by type; the result
 * is then flagged, sorted into a group, and the groups are joined at the end. Lookup tables must
 * be loaded before the columns are built, because grouping asks lookup_ whether a column has one.
 * The by-name index comes last, since it points into the finished list.
 */
#include "fabprobe/direct_csv/xcset_columns.h"

#include <unordered_set>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/field_tables.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/direct_csv/xcset_parser.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"

namespace zur::direct_csv {

namespace {

// The types find() can resolve to a counter; any other non-empty type makes it fail.
const char* const kSupportedTypes[] = {"counters", "CableInfo", "switch_general"};
// Recognised by isKnownType() but refused by find(). getAllFieldsForType() lists names for the
// temperature, fan and three power types; the other five give an empty list.
const char* const kKnownOnlyTypes[] = {"switch_network",
                                       "phy_counters",
                                       "phy_stats",
                                       "link_partner",
                                       "operation_info",
                                       "switch_temperature",
                                       "switch_fan",
                                       "switch_power",
                                       "switch_power_supplies",
                                       "switch_total_power_managed"};

std::vector<std::string> tableNames(const FieldTable& table)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].name && *table.rows[i].name) names.emplace_back(table.rows[i].name);
    return names;
}

} // namespace

bool TypeMapper::isSupportedType(const std::string& type)
{
    for (const char* known : kSupportedTypes)
        if (equalsIgnoreCase(type, known)) return true;
    return false;
}

bool TypeMapper::isKnownType(const std::string& type)
{
    if (isSupportedType(type)) return true;
    for (const char* known : kKnownOnlyTypes)
        if (equalsIgnoreCase(type, known)) return true;
    return false;
}

// An explicit type is used as given and the name is then not split. The returned name keeps the
// caller's spelling, even where the table match ignores case. Only registry counters get a meta
// entry; cable and switch general results carry null there and are told apart by their flags.
bool TypeMapper::find(const std::string& name, const std::string& type, ResolvedCounter* out)
{
    if (!out) return false;
    out->isCable = false;
    out->isSwitchGeneral = false;
    std::string counterName = name;
    std::string typeName = type;
    if (typeName.empty()) {
        const size_t dot = counterName.find('.');
        // Splits at the first dot only, and only with text on both sides: "CableInfo.a.b" becomes
        // type "CableInfo" and name "a.b", while ".a" and "a." stay whole names.
        if (dot != std::string::npos && dot != 0 && dot != counterName.size() - 1) {
            typeName = counterName.substr(0, dot);
            counterName = counterName.substr(dot + 1);
        }
    }
    // An empty type passes and ends up in the registry search, the same as "counters". An
    // unsupported prefix fails here without trying the full dotted name.
    if (!typeName.empty() && !isSupportedType(typeName)) return false;

    if (equalsIgnoreCase(typeName, "CableInfo")) {
        const counter_data* counter = find_cable_counter(counterName.c_str());
        if (!counter) return false;
        *out = ResolvedCounter{counterName, nullptr, counter, true, false};
        return true;
    }
    if (equalsIgnoreCase(typeName, "switch_general")) {
        const FieldTable table = getSwitchGeneralMeta();
        for (size_t i = 0; i < table.count; ++i) {
            const counter_data& row = table.rows[i];
            if (!row.name || !*row.name || !equalsIgnoreCase(row.name, counterName.c_str())) continue;
            *out = ResolvedCounter{counterName, nullptr, &row, false, true};
            return true;
        }
        return false;
    }
    CounterRegistry::CounterInfo info;
    if (!CounterRegistry::find(counterName, &info, false)) return false;
    *out = ResolvedCounter{counterName, info.meta, info.counter, false, false};
    return true;
}

const uint8_t* TypeMapper::getStructPointer(const collected_data_ext_t* ext, const meta_entry_t* meta)
{
    // The qualification is needed: inside the class the plain name means this member, which would
    // call itself without end.
    return zur::direct_csv::getStructPointer(ext, meta);
}

std::vector<std::string> TypeMapper::getAllFieldsForType(const std::string& type)
{
    if (equalsIgnoreCase(type, "CableInfo")) {
        std::vector<std::string> names;
        const counter_data* rows = get_cable_counter_meta();
        const size_t count = get_cable_counter_meta_count();
        for (size_t i = 0; rows && i < count; ++i)
            if (rows[i].name && *rows[i].name) names.emplace_back(rows[i].name);
        return names;
    }
    if (equalsIgnoreCase(type, "counters")) return CounterRegistry::getAllCounterNames();
    if (equalsIgnoreCase(type, "switch_general")) {
        std::vector<std::string> names;
        CounterRegistry::forEachCounter([&](const std::string& name) {
            // rfind with position 0 is a prefix test, so "switch_x" matches and "my_switch_x" does
            // not.
            if (name.rfind("switch_", 0) == 0 || name == "device_hw_rev") names.push_back(name);
        });
        return names;
    }
    if (equalsIgnoreCase(type, "switch_temperature")) return tableNames(getSwitchTemperatureMeta());
    if (equalsIgnoreCase(type, "switch_fan")) return tableNames(getSwitchFanMeta());
    if (equalsIgnoreCase(type, "switch_power")) return tableNames(getSwitchPowerMeta());
    if (equalsIgnoreCase(type, "switch_power_supplies")) return tableNames(getSwitchPowerSuppliesMeta());
    if (equalsIgnoreCase(type, "switch_total_power_managed"))
        return tableNames(getSwitchTotalPowerManagedMeta());
    return {};
}

// Goes by the column's shown title, not its counter name. A title of "port_number" also counts as
// an index when the request joins on "port_num". The set must hold lower-case names, as only the
// title is lowered here.
void computeIsIndex(CounterAccessor& accessor, const std::unordered_set<std::string>& indexNames)
{
    const std::string lower = lowerCase(accessor.displayName);
    if (indexNames.count(lower)) {
        accessor.isIndex = true;
    } else if (lower == "port_number") {
        accessor.isIndex = indexNames.count("port_num") != 0;
    } else {
        accessor.isIndex = false;
    }
}

std::vector<CounterAccessor> Serializer::buildXcsetAccessors(const XcsetParseResult& parsed) const
{
    std::vector<CounterAccessor> labels, indexes, joins, lookups, plain;
    std::unordered_set<std::string> handled;
    std::unordered_set<std::string> handledLower;
    for (const XcsetParseResult::CounterSpec& spec : parsed.counters) {
        const std::string fullName =
            spec.typeName.empty() ? spec.counterName : spec.typeName + "." + spec.counterName;
        // Repeats are dropped by exact full name, so the first line wins even if a later one has
        // another title. "x", "X" and "counters.x" count as three different lines.
        if (!handled.insert(fullName).second) continue;

        CounterAccessor column;
        TypeMapper::ResolvedCounter resolved;
        bool disabled = false;
        // An unresolved line still yields a column, with null meta and counter, so its place in
        // the table is kept.
        if (TypeMapper::find(spec.counterName, spec.typeName, &resolved)) {
            column.name = resolved.name;
            column.meta = resolved.meta;
            column.counter = resolved.counter;
            column.isCableField = resolved.isCable;
            column.isSwitchGeneralField = resolved.isSwitchGeneral;
            if (resolved.meta) {
                CounterRegistry::CounterInfo info;
                // The section status comes from a second registry search, as ResolvedCounter does
                // not carry it. Cable and switch general columns have no meta and stay enabled
                // here.
                disabled = CounterRegistry::find(resolved.name, &info, false) && info.disabled;
            }
        } else {
            column.name = spec.counterName;
            column.isCableField = equalsIgnoreCase(spec.typeName, "CableInfo");
            column.isSwitchGeneralField = equalsIgnoreCase(spec.typeName, "switch_general");
        }
        column.isSectionDisabled = disabled;
        column.asHex = spec.asHex || shouldFormatAsHex(column.name);
        column.displayName = spec.columnName;
        column.lookupName = spec.lookupName.empty() ? fullName : spec.lookupName;
        column.lookupKey = column.lookupName;
        column.hasLookup = !column.lookupName.empty() && lookup_.hasLookup(column.lookupName);
        const bool text = column.counter && isStringType(column.counter);
        // 2 is text, 1 is double, and 0 is everything else, including a column without a counter.
        column.valueKind = !column.counter ? 0 : text ? 2 : isDoubleType(column.counter) ? 1 : 0;
        computeIsIndex(column, options_.joinFieldSet);
        handledLower.insert(lowerCase(fullName));

        // The first match decides the group: a label that is also a join field stays a label.
        // Without addStringCountersAsLabels, text and lookup columns that are neither labels nor
        // join fields go to plain.
        if (spec.isLabel) {
            column.isLabel = true;
            labels.push_back(std::move(column));
        } else if (options_.joinFieldSet.count(lowerCase(column.name))) {
            indexes.push_back(std::move(column));
        } else if (options_.addStringCountersAsLabels && text) {
            indexes.push_back(std::move(column));
        } else if (options_.addStringCountersAsLabels && column.hasLookup) {
            column.isLookupGrouped = true;
            lookups.push_back(std::move(column));
        } else {
            plain.push_back(std::move(column));
        }
    }

    // Adds join fields that the set did not list itself. Names the registry does not know are
    // skipped silently, and recording each added name keeps a repeated join field from giving a
    // second column.
    for (const std::string& join : options_.joinFields) {
        if (handledLower.count(join)) continue;
        CounterRegistry::CounterInfo info;
        if (!CounterRegistry::find(join, &info, false) || !info.counter) continue;
        CounterAccessor column;
        column.name = info.counter->name ? info.counter->name : join;
        column.displayName = join;
        column.lookupKey = join;
        column.meta = info.meta;
        column.counter = info.counter;
        column.isSectionDisabled = info.disabled;
        column.asHex = shouldFormatAsHex(column.name);
        column.valueKind = isStringType(info.counter) ? 2 : isDoubleType(info.counter) ? 1 : 0;
        column.isIndex = true;
        joins.push_back(std::move(column));
        handledLower.insert(join);
    }

    std::vector<CounterAccessor> result;
    for (std::vector<CounterAccessor>* group : {&labels, &indexes, &joins, &lookups, &plain}) {
        for (CounterAccessor& column : *group)
            result.push_back(std::move(column));
    }
    return result;
}

// Keys are counter names, not titles. The values point into the given vector, so it must outlive
// the index and must not grow or be reordered while the index is in use.
AccessorsByName Serializer::buildXcsetAccessorByName(const std::vector<CounterAccessor>& columns) const
{
    AccessorsByName byName;
    for (const CounterAccessor& column : columns)
        if (!column.name.empty()) byName.emplace(column.name, &column);
    return byName;
}

} // namespace zur::direct_csv
