/*
 * Works out the columns of each field-set plan and stores them in the plan. Port-counter plans
 * walk the counter registry, while plans for other record types walk one static meta table. In
 * both cases fixed fields are refused, the rest is matched against the section's fields, and what
 * remains gets a title and a value kind. Record plans are then reordered so that label and key
 * columns lead; port plans keep registry order. Accessors point at the counter descriptions
 * instead of copying them, so those must outlive the plan's use.
 */
#include "fabprobe/direct_csv/fset_accessors.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/field_tables.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"

namespace zur::direct_csv {

namespace {

using T = FsetSectionType;

// Gives 2 for strings, 1 for floating-point and 0 for the rest. The string test comes first, and
// buildAccessors relies on the 2 to find label columns.
int valueKindOf(const counter_data* counter)
{
    if (isStringType(counter)) return 2;
    return isDoubleType(counter) ? 1 : 0;
}

FieldTable metaTableFor(T type)
{
    switch (type) {
    case T::CableInfo: return {get_cable_counter_meta(), get_cable_counter_meta_count()};
    case T::PciInfo: return getPciInfoMeta();
    case T::SwitchTemperature: return getSwitchTemperatureMeta();
    case T::SwitchFan: return getSwitchFanMeta();
    case T::SwitchGeneral: return getSwitchGeneralMeta();
    case T::SwitchNetwork: return getSwitchNetworkMeta();
    case T::SwitchPower: return getSwitchPowerMeta();
    case T::SwitchPowerSupplies: return getSwitchPowerSuppliesMeta();
    case T::SwitchTotalPowerManaged: return getSwitchTotalPowerManagedMeta();
    // An empty table makes the loop in buildAccessors run zero times, so such a plan ends up
    // without columns.
    default: return {nullptr, 0};
    }
}

// Whether a record table's counter becomes a column of the plan.
bool takesRecordCounter(FsetSectionType type, const FsetPatternList& fields,
                        const FsetPatternList& indexPatterns, const char* name)
{
    // Fixed fields must be refused first, since the tests below would let them in if they were
    // schema index fields or selected by name.
    if (FsetFieldRules::isFixedFieldForType(type, name)) return false;
    if (FsetFieldRules::isSchemaIndexField(type, name)) return true;
    if (fields.selects(name)) return true;
    // Index patterns add columns only when some are configured: an empty
    // list would otherwise select the whole table past the field lines.
    return indexPatterns.selectsAny(name);
}

std::string titleFor(const FsetPlan& plan, const std::string& name, bool text, bool addStringCountersAsLabels)
{
    // String columns of cable plans keep their own name whatever alias is set, and PCI ones do so
    // only when strings become labels.
    const bool useAlias = [&] {
        switch (plan.type) {
        case T::CableInfo: return !text;
        case T::PciInfo: return !(text && addStringCountersAsLabels);
        case T::SwitchGeneral:
        case T::SwitchTotalPowerManaged: return false;
        default: return true;
        }
    }();
    if (useAlias) {
        const auto it = plan.aliases.find(name);
        if (it != plan.aliases.end()) return it->second;
    }
    return name;
}

std::vector<CounterAccessor> buildPortAccessors(const FsetPlan& plan)
{
    std::vector<CounterAccessor> result;
    std::unordered_map<std::string, size_t> positions;
    const FsetPatternList fields(plan.fields);
    CounterRegistry::forEachCounterWithMetaAndStatus(
        [&](const std::string& name, const meta_entry_t* meta, const counter_data* counter, bool disabled) {
            if (disabled || !counter) return;
            if (FsetFieldRules::isFixedFieldForType(T::Counters, name.c_str())) return;
            if (!FsetFieldRules::isSchemaIndexField(T::Counters, name.c_str()) && !fields.selects(name))
                return;
            // A name in several sections: the later section's counter is read.
            const auto [it, inserted] = positions.emplace(name, result.size());
            // The repeated name keeps its first position and title, and only what is read changes.
            // If A, B, A arrive, the result stays A, B, with A read through the last counter.
            // Disabled counters have returned earlier and so never replace an enabled one.
            if (!inserted) {
                CounterAccessor& seen = result[it->second];
                seen.meta = meta;
                seen.counter = counter;
                seen.valueKind = valueKindOf(counter);
                return;
            }
            CounterAccessor accessor;
            accessor.name = name;
            accessor.displayName = titleFor(plan, name, isStringType(counter), false);
            accessor.meta = meta;
            accessor.counter = counter;
            accessor.asHex = shouldFormatAsHex(name);
            accessor.valueKind = valueKindOf(counter);
            result.push_back(std::move(accessor));
        });
    return result;
}

bool isKeyName(const std::string& name)
{
    for (const char* key : {"node_guid", "port_guid", "port_num", "Port", "Lid", "guid"})
        if (equalsIgnoreCase(name, key)) return true;
    return false;
}

} // namespace

std::vector<CounterAccessor> FsetAccessorBuilder::buildAccessors(const FsetPlan& plan,
                                                                 bool addStringCountersAsLabels) const
{
    // Unrecognized plans are handled as port counters too, and neither kind goes through the
    // reordering below.
    if (plan.type == T::Counters || plan.type == T::Unrecognized) return buildPortAccessors(plan);

    const FieldTable table = metaTableFor(plan.type);
    std::vector<CounterAccessor> taken;
    taken.reserve(table.count);
    const FsetPatternList fields(plan.fields);
    // Only cable and switch-general plans let index patterns widen the selection; for the others
    // the list is empty and selectsAny adds nothing.
    const FsetPatternList takePatterns(plan.type == T::CableInfo       ? getIndexTokensForType("cableinfo")
                                       : plan.type == T::SwitchGeneral ? getIndexTokensForType(plan.name)
                                                                       : std::vector<std::string>{});
    for (size_t i = 0; i < table.count; ++i) {
        const counter_data* counter = &table.rows[i];
        if (!counter->name || !*counter->name) continue;
        if (!takesRecordCounter(plan.type, fields, takePatterns, counter->name)) continue;
        CounterAccessor accessor;
        accessor.name = counter->name;
        accessor.displayName =
            titleFor(plan, accessor.name, isStringType(counter), addStringCountersAsLabels);
        accessor.counter = counter;
        accessor.isCableField = plan.type == T::CableInfo;
        accessor.isSwitchGeneralField = plan.type == T::SwitchGeneral;
        accessor.asHex = shouldFormatAsHex(accessor.name);
        accessor.valueKind = valueKindOf(counter);
        taken.push_back(std::move(accessor));
    }

    // Row-identifying and label columns lead, each group in table order.
    const FsetPatternList indexPatterns(getIndexTokensForType(plan.name));
    // Schema index fields count as keys only while no index tokens are configured; once some are,
    // a pattern or a key name has to match.
    const bool anyConfigured = hasFsetIndexTokens();
    std::vector<CounterAccessor> lead;
    std::vector<CounterAccessor> rest;
    lead.reserve(taken.size());
    rest.reserve(taken.size());
    for (CounterAccessor& accessor : taken) {
        // String labels leave the loop before the key test, so they lead the row without
        // isKeyColumn. With port_num (number), speed (number) and vendor (string) in table order,
        // the result is port_num, vendor, speed.
        if (addStringCountersAsLabels && accessor.valueKind == 2) {
            lead.push_back(std::move(accessor));
            continue;
        }
        if (indexPatterns.selectsAny(accessor.name) || isKeyName(accessor.name) ||
            (!anyConfigured && FsetFieldRules::isSchemaIndexField(plan.type, accessor.name.c_str()))) {
            accessor.isKeyColumn = true;
            lead.push_back(std::move(accessor));
            continue;
        }
        rest.push_back(std::move(accessor));
    }
    for (CounterAccessor& accessor : rest)
        lead.push_back(std::move(accessor));
    return lead;
}

void Serializer::buildFsetAccessors(std::vector<FsetPlan>& plans) const
{
    const FsetAccessorBuilder builder;
    for (FsetPlan& plan : plans)
        plan.accessors = builder.buildAccessors(plan, options_.addStringCountersAsLabels);
}

} // namespace zur::direct_csv
