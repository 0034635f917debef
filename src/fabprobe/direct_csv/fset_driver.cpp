// The field-set rendering driver and the field-set entry.
#include "fabprobe/direct_csv/fset_driver.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "common/zur_export.h"
#include "fabprobe/direct_csv/fset_accessors.h"
#include "fabprobe/direct_csv/fset_emitters.h"
#include "fabprobe/direct_csv/header_rename.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "sets/zur_query_parser.h"

namespace zur::direct_csv {

namespace {

// Renders a field set as CSV. The C entry leads through serialize_fset_file to
// Serializer::serializeFromFsetFile, which parses the file, makes plans, drops those the query
// filters rule out, sorts the rest, builds a schema and emits the rows. plans[i] and
// schema.planWriters[i] belong together by index, so a change to the order or number of plans has
// to come before the schema is built or be followed by a rebuild. The emitters share one
// FsetEmitContext, which carries the stream, the row counter and the callback that writes the
// header ahead of the first row.
constexpr const char* kDefaultFsetFileName = "default.fset";

// Splits on '/' alone: "/etc/sets/default.fset" gives "default.fset", a path without a slash comes
// back whole, and one that ends in a slash gives an empty string.
std::string lastPathComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for an empty filter list. Otherwise a single filter on an unlisted field makes the result
// false.
bool knowsAll(const std::unordered_set<std::string>& names,
              const std::list<zur::data::filter::FilterSpec>& filters)
{
    return std::all_of(filters.begin(), filters.end(),
                       [&](const zur::data::filter::FilterSpec& f) { return names.count(f.field) != 0; });
}

// The present-sets of one emission, by row kind, and which kinds ran.
struct PresentRows {
    // Indexed by the numeric value of DirectCsvRowKind, so the row kinds have to stay within 0 to
    // 3; a new kind needs both arrays and the pruning loop in emitFsetPlans enlarged.
    RowIdentitySet sets[4];
    bool ran[4] = {};
};

// The context of an emission of one row kind: with its present-set while
// rows are tracked (present not null).
FsetEmitContext forKind(const FsetEmitContext& emit, PresentRows* present, DirectCsvRowKind kind)
{
    // Works on a copy, so the caller's context can be reused for the next kind. The copy points
    // into *present, which therefore has to outlive the emission.
    FsetEmitContext context = emit;
    if (present) {
        const auto i = static_cast<size_t>(kind);
        context.seenRows = &present->sets[i];
        // Set even if the emission then finds no record: the kind was looked at, so an empty
        // present-set is a true result and may be used for pruning.
        present->ran[i] = true;
    }
    return context;
}

} // namespace

// Sections carry a name and nothing else. Their order here is not the final one, because the plans
// made from them are sorted by type later. The port counters join in for a metrics target only.
FsetParseResult builtInDefaultFieldSet(bool isMetricsTarget)
{
    static const char* const kSections[] = {
        "CableInfo",      "PCIInfo",        "switch_temperature", "switch_fan",
        "switch_general", "switch_network", "switch_power",       "switch_power_supplies"};
    FsetParseResult result;
    auto add = [&](const char* name) {
        result.sections.emplace_back();
        result.sections.back().name = name;
    };
    for (const char* name : kSections)
        add(name);
    if (isMetricsTarget) add("counters");
    return result;
}

// Collects the fields a filter may use on a section type whether or not the field set lists them.
// Types under default, such as SwitchGeneral, accept just the two common fields inserted first.
void FsetQueryFilterSupport::addFixedFieldsForSectionType(FsetSectionType type,
                                                          std::unordered_set<std::string>& names)
{
    names.insert("timestamp");
    names.insert("node_guid");
    switch (type) {
    case FsetSectionType::CableInfo:
    case FsetSectionType::Counters: names.insert({"port_guid", "port_num", "port", "lid"}); break;
    case FsetSectionType::PciInfo: names.insert({"pci_node", "pcie_index", "depth"}); break;
    case FsetSectionType::SwitchTemperature:
    case FsetSectionType::SwitchFan:
    case FsetSectionType::SwitchPower: names.insert("sensor_index"); break;
    case FsetSectionType::SwitchPowerSupplies: names.insert("psu_idx"); break;
    default: break;
    }
}

// The counterpart for a built schema: it goes by the writers that really exist. Several kinds map
// to one name, so a filter on node_guid is known as soon as a port, cable, PCI or switch writer
// for it is present. Kinds under default add nothing and can be known only through their
// accessor's name.
void FsetQueryFilterSupport::addFixedFieldForWriterKind(WriterKind kind,
                                                        std::unordered_set<std::string>& names)
{
    switch (kind) {
    case WriterKind::Timestamp: names.insert("timestamp"); break;
    case WriterKind::PortNodeGuid:
    case WriterKind::CableNodeGuid:
    case WriterKind::PciNodeGuid:
    case WriterKind::SwitchNodeGuid: names.insert("node_guid"); break;
    case WriterKind::PortGuid:
    case WriterKind::CablePortGuid: names.insert("port_guid"); break;
    case WriterKind::PortNum:
    case WriterKind::CablePortNum: names.insert({"port_num", "port"}); break;
    case WriterKind::CableLid: names.insert("lid"); break;
    case WriterKind::PciNode: names.insert("pci_node"); break;
    case WriterKind::PcieIndex: names.insert("pcie_index"); break;
    case WriterKind::PciDepth: names.insert("depth"); break;
    case WriterKind::SwitchSensorIndex: names.insert("sensor_index"); break;
    case WriterKind::SwitchPsuIndex: names.insert("psu_idx"); break;
    case WriterKind::SysImageGuid:
    case WriterKind::CableSysImageGuid: names.insert("sys_image_guid"); break;
    case WriterKind::Aport:
    case WriterKind::CableAport: names.insert("aport"); break;
    case WriterKind::PortType:
    case WriterKind::CablePortType: names.insert("port_type"); break;
    default: break;
    }
}

// Judges one plan before a schema exists, by its section type and its accessors. A filter on
// psu_idx keeps a SwitchPowerSupplies plan but rejects a SwitchFan plan, unless that has an
// accessor of this name.
bool FsetQueryFilterSupport::planSupportsQueryFilters(const FsetPlan& plan,
                                                      const std::list<zur::data::filter::FilterSpec>& filters)
{
    if (filters.empty()) return true;
    std::unordered_set<std::string> names;
    addFixedFieldsForSectionType(plan.type, names);
    // Unnamed accessors are left out, since an empty string in the set would make a filter with an
    // empty field name count as known.
    for (const CounterAccessor& accessor : plan.accessors)
        if (!accessor.name.empty()) names.insert(accessor.name);
    return knowsAll(names, filters);
}

// Pools the names of all plans, so filters pass if each field is known somewhere in the schema,
// not necessarily in the same plan. The per-plan test has been made by then in
// pruneFsetPlansByQueryFilters.
bool FsetQueryFilterSupport::filtersTargetKnownFields(const FsetSchema& schema,
                                                      const std::list<zur::data::filter::FilterSpec>& filters)
{
    if (filters.empty()) return true;
    std::unordered_set<std::string> names;
    for (const auto& writers : schema.planWriters)
        for (const CellWriter& writer : writers) {
            if (!writer.accessor.name.empty()) names.insert(writer.accessor.name);
            addFixedFieldForWriterKind(writer.kind, names);
        }
    return knowsAll(names, filters);
}

// Also true when there are no sections at all, as all_of holds for an empty range.
bool Serializer::isCableInfoOnlyFset(const FsetParseResult& parsed) const
{
    return std::all_of(parsed.sections.begin(), parsed.sections.end(), [](const FsetParseResult::Section& s) {
        return parseFsetSectionType(s.name) == FsetSectionType::CableInfo;
    });
}

Serializer::FsetQueryContext Serializer::buildFsetQueryContext() const
{
    FsetQueryContext context;
    if (!options_.queryString.empty())
        context.filters = zur::data::filter::QueryParser::parse(options_.queryString);
    // The evaluator is owned through a unique_ptr, so the raw pointer set below stays valid when
    // the context is moved. It remains unset when there are no filters, and serializeFromFsetFile
    // then skips the probing.
    context.ownedEvaluator = std::make_unique<QueryFilterEvaluator>(context.filters);
    if (!context.ownedEvaluator->empty()) context.evaluator = context.ownedEvaluator.get();
    return context;
}

FsetPlans Serializer::buildFsetPlans(const FsetParseResult& parsed) const
{
    return FsetPlanner().buildPlans(parsed, options_.addStringCountersAsLabels);
}

// No value means go on. With unsupported sections present, the result is 0 if every plan is one of
// them, and -95 if at least one plan is supported: a set mixing PCIInfo with an unknown section
// fails as a whole instead of being rendered in part.
std::optional<int> Serializer::validateFsetPlans(const FsetPlans& plans) const
{
    if (plans.unsupportedSections.empty()) return std::nullopt;
    const bool noneKnown = std::all_of(plans.plans.begin(), plans.plans.end(), [&](const FsetPlan& plan) {
        return plans.unsupportedSections.count(plan.name) != 0;
    });
    return noneKnown ? 0 : -95;
}

// Returns false when no plan is left, in which case the caller ends with an empty result. Without
// filters the plans stay untouched.
bool Serializer::pruneFsetPlansByQueryFilters(std::vector<FsetPlan>& plans,
                                              const std::list<zur::data::filter::FilterSpec>& filters) const
{
    if (!filters.empty())
        plans.erase(std::remove_if(plans.begin(), plans.end(),
                                   [&](const FsetPlan& plan) {
                                       return !FsetQueryFilterSupport::planSupportsQueryFilters(plan,
                                                                                                filters);
                                   }),
                    plans.end());
    return !plans.empty();
}

// The sort is stable, so plans of equal priority keep the order they had in the field set.
void Serializer::sortFsetPlansByType(std::vector<FsetPlan>& plans) const
{
    std::stable_sort(plans.begin(), plans.end(), [](const FsetPlan& a, const FsetPlan& b) {
        return FsetFieldRules::typePriority(a.type) < FsetFieldRules::typePriority(b.type);
    });
}

FsetSchema Serializer::buildFsetSchema(const std::vector<FsetPlan>& plans) const
{
    // Stays empty unless metadata is both requested and backed by a storage. An empty list means
    // no metadata columns, and emitFsetPlans then passes a null metadataFields to the emitters.
    std::vector<std::string> metadataNames;
    if (options_.withMetadata && options_.metadataStorage)
        metadataNames = metadataFieldNames(options_.metadataStorage, "counters");
    return FsetSchemaBuilder().buildSchema(plans, options_.useTagAsLabel, options_.addStringCountersAsLabels,
                                           options_.isMetricsTarget, metadataNames, options_.indexPatterns);
}

// Renaming touches the printed text only; schema.columns keeps the original names. The line is
// assembled first and goes out in a single write.
void Serializer::emitFsetHeader(const FsetSchema& schema) const
{
    std::string header;
    for (const std::string& column : schema.columns) {
        if (!header.empty()) header += ',';
        writeText(header, HeaderRename::displayName(column));
    }
    header += '\n';
    out_.write(header.data(), static_cast<std::streamsize>(header.size()));
}

namespace {

// One plan through the emitter of its type, in section mode.
void emitPlanOfType(const export_api_context_t* context, const FsetPlan& plan, const CellWriters& writers,
                    const FsetEmitContext& emit, const CellWriters* temperature, const CellWriters* fan,
                    const CellWriters* general, const CellWriters* network, bool* interleavedDone,
                    PresentRows* present)
{
    using Kind = DirectCsvRowKind;
    switch (plan.type) {
    case FsetSectionType::CableInfo:
        FsetCableEmitter().emit(writers, forKind(emit, present, Kind::Cable));
        break;
    case FsetSectionType::PciInfo: FsetPciEmitter().emit(writers, forKind(emit, present, Kind::Pci)); break;
    case FsetSectionType::SwitchTemperature:
    case FsetSectionType::SwitchFan:
    case FsetSectionType::SwitchGeneral:
    case FsetSectionType::SwitchNetwork:
        // The four types share one pass that writes all their rows node by node. The first plan of
        // the four triggers it and the flag makes the others do nothing; without it a set with
        // both temperature and fan would print these rows twice.
        if (!*interleavedDone)
            FsetSwitchEmitter().emitInterleavedTemperatureFanGeneral(nullptr, temperature, fan, general,
                                                                     network, interleavedDone,
                                                                     forKind(emit, present, Kind::Switch));
        break;
    case FsetSectionType::SwitchPower:
        FsetSwitchEmitter().emitPowerRows(nullptr, writers, forKind(emit, present, Kind::Switch));
        break;
    case FsetSectionType::SwitchPowerSupplies:
        FsetSwitchEmitter().emitPowerSupplyRows(nullptr, writers, forKind(emit, present, Kind::Switch));
        break;
    case FsetSectionType::SwitchTotalPowerManaged:
        FsetSwitchEmitter().emitTotalPowerManagedRows(nullptr, writers, forKind(emit, present, Kind::Switch));
        break;
    // Everything not named above goes to the port counters, so a new section type needs its own
    // case.
    default: FsetPortCountersEmitter().emit(context, writers, forKind(emit, present, Kind::Port)); break;
    }
}

// Every node GUID of the port, switch and PCI caches, ascending; one cache
// lock at a time.
std::set<uint64_t> collectNodeGuids(const export_api_context_t* context)
{
    // A snapshot that serves as the node order of the metrics output. A node that leaves a cache
    // afterwards is simply not found by emitForNode and gives no rows.
    std::set<uint64_t> guids;
    if (context && context->type_to_data_map)
        for (const auto& [kind, nodes] : *context->type_to_data_map) {
            (void)kind;
            if (nodes)
                for (const auto& node : *nodes)
                    guids.insert(node.first);
        }
    {
        // The block ends the lock before the PCI mutex is taken, so the two are never held
        // together here. It also has to be free again before the rows are emitted, because the
        // emitters lock the same non-recursive mutex. Without a mutex the lock object stays empty.
        std::unique_lock<std::mutex> lock;
        if (std::mutex* mutex = export_api_get_switch_mutex()) lock = std::unique_lock<std::mutex>(*mutex);
        if (global_ctx_switchdata && global_ctx_switchdata->guid_to_data)
            for (const auto& node : *global_ctx_switchdata->guid_to_data)
                guids.insert(node.first);
    }
    {
        std::unique_lock<std::mutex> lock;
        if (std::mutex* mutex = export_api_get_pci_mutex()) lock = std::unique_lock<std::mutex>(*mutex);
        const pci_info_context_t* pci = export_api_get_pci_context();
        if (pci && pci->guid_to_ports_data)
            for (const auto& node : *pci->guid_to_ports_data)
                guids.insert(node.first);
    }
    return guids;
}

} // namespace

// Runs the plan's real emitter in probe mode: the first record that passes the filters is counted
// and ends the walk, and nothing is rendered. The plan is thus judged by the same tests as in the
// later emission.
bool Serializer::probePlanHasRows(const export_api_context_t* context, const FsetPlan& plan,
                                  const std::vector<CellWriter>& writers,
                                  const QueryFilterEvaluator* evaluator) const
{
    NullStreamBuf discard;
    std::ostream sink(&discard);
    // Tracking is switched off in a private copy of the options. Otherwise the probe would ask the
    // tracker about each row, and the real emission would no longer be the first to do so.
    SerializerOptions options = options_;
    options.incrementalUpdates = false;
    int32_t rows = 0;
    const std::function<void()> nothing = [] {};
    FsetEmitContext emit;
    emit.out = &sink;
    emit.options = &options;
    emit.rowCount = &rows;
    emit.beforeFirstRow = &nothing;
    emit.evaluator = evaluator;
    emit.probeOnly = true;
    const bool interleaved =
        plan.type == FsetSectionType::SwitchTemperature || plan.type == FsetSectionType::SwitchFan ||
        plan.type == FsetSectionType::SwitchGeneral || plan.type == FsetSectionType::SwitchNetwork;
    // Only the slot of the plan's own type is filled. If all four were passed, a fan row would
    // count as a hit for a temperature plan and keep it alive.
    auto slot = [&](FsetSectionType type) { return interleaved && plan.type == type ? &writers : nullptr; };
    bool done = false;
    emitPlanOfType(context, plan, writers, emit, slot(FsetSectionType::SwitchTemperature),
                   slot(FsetSectionType::SwitchFan), slot(FsetSectionType::SwitchGeneral),
                   slot(FsetSectionType::SwitchNetwork), &done, nullptr);
    return rows > 0;
}

// Returns the number of rows written. Two layouts exist: plan after plan for the ordinary target,
// and node after node for a metrics target, where the port and switch rows of one node stand
// together.
int Serializer::emitFsetPlans(const export_api_context_t* context, const std::vector<FsetPlan>& plans,
                              const FsetSchema& schema, const QueryFilterEvaluator* evaluator)
{
    // The same options that trackingInEffect tests in the emitters. All three are needed;
    // otherwise no present-sets are kept and the pruning at the end is skipped.
    const bool tracking =
        options_.scrapeTracker && options_.incrementalUpdates && !options_.scraperId.empty();
    PresentRows present;
    PresentRows* sets = tracking ? &present : nullptr;
    int32_t rows = 0;
    bool headerWritten = false;
    // Called by acceptRow ahead of each written row, hence the flag. The header appears once, and
    // a result without rows stays completely empty.
    const std::function<void()> header = [&] {
        if (headerWritten) return;
        headerWritten = true;
        emitFsetHeader(schema);
    };
    // Holds pointers to locals of this method (row counter, header callback), so neither it nor a
    // copy may be kept beyond the call.
    FsetEmitContext emit;
    emit.out = &out_;
    emit.options = &options_;
    emit.rowCount = &rows;
    emit.beforeFirstRow = &header;
    emit.evaluator = evaluator;
    emit.metadataFields = schema.metadataFields.empty() ? nullptr : &schema.metadataFields;

    if (!options_.isMetricsTarget) {
        const CellWriters* temperature = schema.writersForSwitchTemperature();
        const CellWriters* fan = schema.writersForSwitchFan();
        const CellWriters* general = schema.writersForSwitchGeneral();
        const CellWriters* network = schema.writersForSwitchNetwork();
        bool interleavedDone = false;
        // The second bound guards the lookup by index should the schema hold fewer writer lists
        // than there are plans.
        for (size_t i = 0; i < plans.size() && i < schema.planWriters.size(); ++i)
            emitPlanOfType(context, plans[i], schema.planWriters[i], emit, temperature, fan, general, network,
                           &interleavedDone, sets);
    } else {
        // The writers of the first plan of each type.
        const CellWriters* byType[11] = {};
        for (size_t i = 0; i < plans.size() && i < schema.planWriters.size(); ++i) {
            // The enum value serves as array index; 11 has to exceed the values looked up through
            // the lambda below, which does no range check. A type without a plan stays null, and
            // null means "skip" from here on.
            const auto type = static_cast<size_t>(plans[i].type);
            if (type < 11 && !byType[type]) byType[type] = &schema.planWriters[i];
        }
        auto of = [&](FsetSectionType type) { return byType[static_cast<size_t>(type)]; };
        const CellWriters* ports = of(FsetSectionType::Counters);
        const CellWriters* temperature = of(FsetSectionType::SwitchTemperature);
        const CellWriters* fan = of(FsetSectionType::SwitchFan);
        const CellWriters* general = of(FsetSectionType::SwitchGeneral);
        const CellWriters* network = of(FsetSectionType::SwitchNetwork);
        const CellWriters* power = of(FsetSectionType::SwitchPower);
        const CellWriters* supplies = of(FsetSectionType::SwitchPowerSupplies);
        const bool anySwitch = temperature || fan || general || network || power || supplies;
        using Kind = DirectCsvRowKind;
        const std::set<uint64_t> guids = collectNodeGuids(context);
        if (ports || anySwitch) {
            // Made once ahead of the loop, so all nodes add to the same present-set. With one set
            // per node, the pruning would forget the rows of all nodes but the last.
            const FsetEmitContext portEmit = ports ? forKind(emit, sets, Kind::Port) : emit;
            const FsetEmitContext switchEmit = anySwitch ? forKind(emit, sets, Kind::Switch) : emit;
            for (const uint64_t guid : guids) {
                if (ports) FsetPortCountersEmitter().emitForNode(context, *ports, guid, portEmit);
                if (anySwitch)
                    FsetSwitchEmitter().emitForNode(nullptr, guid, temperature, supplies, general, network,
                                                    fan, power, switchEmit);
            }
        }
        // Cables are written in one pass by their own sorted collector, not per node, which is why
        // collectNodeGuids leaves the cable cache out.
        if (const CellWriters* cables = of(FsetSectionType::CableInfo))
            FsetCableEmitter().emit(*cables, forKind(emit, sets, Kind::Cable));
        if (const CellWriters* pci = of(FsetSectionType::PciInfo)) {
            const FsetEmitContext pciEmit = forKind(emit, sets, Kind::Pci);
            for (const uint64_t guid : guids)
                FsetPciEmitter().emitForNode(*pci, guid, pciEmit);
        }
    }
    // Port, cable, PCI, switch: the tracker forgets the rows no longer cached.
    if (tracking)
        for (size_t kind = 0; kind < 4; ++kind)
            if (present.ran[kind])
                options_.scrapeTracker->pruneMissing(static_cast<DirectCsvRowKind>(kind), present.sets[kind]);
    return rows;
}

int Serializer::serializeFromFsetFile(const export_api_context_t* context, const std::string& path)
{
    if (!context) return -22;
    FsetParseResult parsed = FsetParser::parse(path);
    if (parsed.status == 2) return -22;
    if (parsed.status == 3) return -61;
    if (parsed.status == 1) {
        // Status 1 is forgiven for the default name alone, in whatever directory:
        // "/x/default.fset" falls back to the built-in set, "/x/other.fset" returns -2.
        if (lastPathComponent(path) != kDefaultFsetFileName) return -2;
        parsed = builtInDefaultFieldSet(options_.isMetricsTarget);
    }
    FsetQueryContext query = buildFsetQueryContext();
    // A cable-only set is rendered by a method of its own; none of the plan, schema and probe
    // steps below apply to it.
    if (isCableInfoOnlyFset(parsed)) return serializeCableInfoFset(context, parsed);

    FsetPlans planned = buildFsetPlans(parsed);
    if (const std::optional<int> status = validateFsetPlans(planned)) return *status;
    std::vector<FsetPlan>& plans = planned.plans;
    // Has to come before the pruning, which looks for the filter fields among plan.accessors.
    buildFsetAccessors(plans);
    if (!pruneFsetPlansByQueryFilters(plans, query.filters)) return 0;
    sortFsetPlansByType(plans);
    // Puts the counters first in the schema and keeps the order of the others. Emission for a
    // metrics target picks writers by type, so this affects the columns rather than the order of
    // rows.
    if (options_.isMetricsTarget)
        std::stable_partition(plans.begin(), plans.end(),
                              [](const FsetPlan& plan) { return plan.type == FsetSectionType::Counters; });
    FsetSchema schema = buildFsetSchema(plans);
    // Returns 0 with no output, not even a header, as does the pruning above when it leaves no
    // plan.
    if (!FsetQueryFilterSupport::filtersTargetKnownFields(schema, query.filters)) return 0;
    if (query.evaluator) {
        bool removed = false;
        // Goes backwards so that an erase moves only plans already probed. If plan 2 of 0 to 2 is
        // erased, plans 1 and 0 still match planWriters[1] and planWriters[0].
        for (size_t i = plans.size(); i-- > 0;) {
            if (probePlanHasRows(context, plans[i], schema.planWriters[i], query.evaluator)) continue;
            plans.erase(plans.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
        if (plans.empty()) return 0;
        // Columns and writer lists still include the erased plans, so the indexes no longer match
        // and the header would show columns no row can fill.
        if (removed) schema = buildFsetSchema(plans);
    }
    emitFsetPlans(context, plans, schema, query.evaluator);
    return 0;
}

// The signature is that of the callback runDirectCsvEntry expects. The lookup file is loaded
// before rendering starts, and a null path is refused before a Serializer is made.
int serialize_fset_file(std::ostream& out, const export_api_context_t* context, const char* path,
                        const SerializerOptions& options)
{
    if (!path) return -22;
    Serializer serializer(out, options);
    serializer.loadLookupFile(options.lookupFilePath);
    return serializer.serializeFromFsetFile(context, path);
}

} // namespace zur::direct_csv

// Passes its arguments on unchanged; the rendering happens in serialize_fset_file, given as the
// callback.
extern "C" ZUR_EXPORT int32_t export_api_direct_csv_serialize_fset(
    std::ostream* out, const char* path, const export_api_direct_csv_options_t* options,
    const export_api_direct_csv_query_t* query)
{
    return zur::direct_csv::runDirectCsvEntry(zur::direct_csv::DirectCsvEntry::Fset, out, path, options,
                                              query, zur::direct_csv::serialize_fset_file);
}
