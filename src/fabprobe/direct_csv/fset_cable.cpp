// Cable-only field sets and the cable row collector.
#include "fabprobe/direct_csv/fset_cable.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/fset_parser.h"
#include "fabprobe/direct_csv/fset_plan.h"
#include "fabprobe/direct_csv/header_rename.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"
#include "sets/zur_query_parser.h"

namespace zur::direct_csv {

namespace {

// Columns with these names are taken even if no section asks for them, and they go ahead of the
// value columns.
constexpr const char* kCableKeyNames[] = {"node_guid", "port_guid", "port_num", "Port",
                                          "Lid",       "guid",      "GUID"};

bool isCableKeyName(const std::string& name)
{
    for (const char* key : kCableKeyNames)
        if (equalsIgnoreCase(name, key)) return true;
    return false;
}

// port_guid then Port as they lie in memory (least significant byte first).
int compareGuidPortBytes(const collected_cable_data_t* a, const collected_cable_data_t* b)
{
    // Ten bytes form the key: eight of port_guid, then two of Port. Comparing bytes is not the
    // same as comparing numbers: under one GUID, port 256 lies in memory as 00 01 and so sorts
    // before port 1, which is 01 00.
    uint8_t ka[10];
    uint8_t kb[10];
    std::memcpy(ka, reinterpret_cast<const uint8_t*>(a) + offsetof(collected_cable_data_t, port_guid), 8);
    std::memcpy(ka + 8, reinterpret_cast<const uint8_t*>(a) + offsetof(collected_cable_data_t, Port), 2);
    std::memcpy(kb, reinterpret_cast<const uint8_t*>(b) + offsetof(collected_cable_data_t, port_guid), 8);
    std::memcpy(kb + 8, reinterpret_cast<const uint8_t*>(b) + offsetof(collected_cable_data_t, Port), 2);
    return std::memcmp(ka, kb, sizeof(ka));
}

void appendTimestamp(std::string& out, uint64_t microseconds, bool asMicroseconds)
{
    // Whole-number division drops the remainder, so 1999 microseconds come out as 1 when
    // milliseconds are asked for.
    out += std::to_string(asMicroseconds ? microseconds : microseconds / 1000);
}

} // namespace

// The result points into the cable cache and copies no record, so it must not be used once the
// cable mutex is released.
std::vector<const collected_cable_data_t*>
FsetCableRowCollector::collectSortedRows(const cableinfo_context_t* context) const
{
    std::vector<const collected_cable_data_t*> rows;
    if (!context || !context->type_to_guid_data) return rows;
    for (const auto& [type, guids] : *context->type_to_guid_data) {
        (void)type;
        if (!guids) continue;
        for (const auto& [guid, ports] : *guids) {
            (void)guid;
            if (!ports) continue;
            for (const auto& [port, record] : *ports) {
                (void)port;
                if (record && record->timestamp != 0) rows.push_back(record);
            }
        }
    }
    // The extra keys settle records that share GUID and port, so their order does not hang on how
    // the maps are walked as long as one key differs. Types are mixed, as the type takes no part.
    std::sort(rows.begin(), rows.end(), [](const collected_cable_data_t* a, const collected_cable_data_t* b) {
        const int bytes = compareGuidPortBytes(a, b);
        if (bytes != 0) return bytes < 0;
        if (a->timestamp != b->timestamp) return a->timestamp < b->timestamp;
        if (a->node_guid != b->node_guid) return a->node_guid < b->node_guid;
        return a->Lid < b->Lid;
    });
    return rows;
}

// One filter on an unknown field is enough for false, and an empty filter list gives true. The
// field port passes through the fixed list, whereas Port needs a column of that name.
bool FsetCableQueryFilterSupport::filtersTargetKnownFields(
    const AccessorsByName& accessorsByName, const std::list<zur::data::filter::FilterSpec>& filters)
{
    static const char* const kFixed[] = {"timestamp", "node_guid", "port_guid", "port_num", "port", "lid"};
    for (const zur::data::filter::FilterSpec& filter : filters) {
        if (accessorsByName.count(filter.field)) continue;
        if (std::none_of(std::begin(kFixed), std::end(kFixed),
                         [&](const char* name) { return filter.field == name; }))
            return false;
    }
    return true;
}

// Merges all sections into one table: it gathers patterns, titles and added columns, picks and
// orders the cable counters, then writes the rows that pass the tracker and the filters. Returns
// -61 without a cable cache, -2 if no column is left, and otherwise 0, even when nothing was
// written.
int Serializer::serializeCableInfoFset(const export_api_context_t*, const FsetParseResult& parsed)
{
    // Held until the last row is written; no other cache lock is taken under it.
    std::unique_lock<std::mutex> cableLock;
    if (std::mutex* mutex = export_api_get_cable_mutex()) cableLock = std::unique_lock<std::mutex>(*mutex);
    const cableinfo_context_t* cables = export_api_get_cable_context();
    if (!cables || !cables->type_to_guid_data) return -61;

    std::vector<std::string> patterns;
    bool selectAll = false;
    std::unordered_map<std::string, std::string> titleByField;
    std::vector<std::string> addedNames;
    std::unordered_map<std::string, std::string> addedValues;
    for (const FsetParseResult::Section& section : parsed.sections) {
        // A section without fields asks for everything and overrides the patterns of the others,
        // before or after it. The list is cleared further down because an empty FsetPatternList
        // selects all.
        if (section.fields.empty())
            selectAll = true;
        else if (!selectAll)
            patterns.insert(patterns.end(), section.fields.begin(), section.fields.end());
        // Aliases run from title to field and are turned round here, with the field in lower case
        // so that the lookup ignores case. A later section's title replaces an earlier one.
        for (const auto& [title, field] : section.aliases)
            titleByField[lowerCase(field)] = title;
        for (const std::string& name : section.metaFieldAddOrder) {
            const auto value = section.metaFieldAdds.find(name);
            if (value == section.metaFieldAdds.end()) continue;
            // A name added twice keeps its first column but takes the last value: site=a, rack=1
            // and then site=b give the columns site, rack with b, 1.
            if (!addedValues.count(name)) addedNames.push_back(name);
            addedValues[name] = value->second;
        }
    }
    if (selectAll) patterns.clear();
    const FsetPatternList fieldPatterns(patterns);
    const FsetPatternList indexPatterns(getIndexTokensForType("cableinfo"));

    // Carries the locals into the callback through its void pointer, as a lambda without captures
    // cannot reach them.
    struct Build {
        const FsetPatternList* patterns;
        const FsetPatternList* indexPatterns;
        const std::unordered_map<std::string, std::string>* titles;
        std::vector<CounterAccessor> accessors;
    } build{&fieldPatterns, &indexPatterns, &titleByField, {}};
    for_each_cable_counter(
        [](const counter_data* counter, void* user) {
            Build& b = *static_cast<Build*>(user);
            if (!counter || !counter->name) return;
            const std::string name = counter->name;
            if (FsetFieldRules::isFixedFieldForType(FsetSectionType::CableInfo, counter->name)) return;
            const bool key = isCableKeyName(name) || b.indexPatterns->selectsAny(name);
            if (!key && !b.patterns->selects(name)) return;
            CounterAccessor accessor;
            accessor.name = name;
            const auto title = b.titles->find(lowerCase(name));
            accessor.displayName = title == b.titles->end() ? name : title->second;
            accessor.counter = counter;
            accessor.isCableField = true;
            accessor.asHex = shouldFormatAsHex(name);
            accessor.valueKind = isStringType(counter) ? 2 : isDoubleType(counter) ? 1 : 0;
            accessor.isKeyColumn = key;
            b.accessors.push_back(std::move(accessor));
        },
        &build);
    if (build.accessors.empty()) return -2;

    std::vector<CounterAccessor> labels;
    std::vector<CounterAccessor> values;
    for (CounterAccessor& accessor : build.accessors) {
        if (options_.addStringCountersAsLabels && accessor.valueKind == 2) {
            labels.push_back(std::move(accessor));
        } else if (isCableKeyName(accessor.name) || indexPatterns.selectsAny(accessor.name)) {
            accessor.isKeyColumn = true;
            labels.push_back(std::move(accessor));
        } else {
            values.push_back(std::move(accessor));
        }
    }
    // String columns lead the values when they are not labels, and the order inside both groups is
    // kept: n1, s1, n2, s2 becomes s1, s2, n1, n2. This has to be done before byName stores
    // addresses of these elements.
    if (!options_.addStringCountersAsLabels)
        std::stable_partition(values.begin(), values.end(),
                              [](const CounterAccessor& a) { return a.valueKind == 2; });

    std::list<zur::data::filter::FilterSpec> filters;
    if (!options_.queryString.empty()) filters = zur::data::filter::QueryParser::parse(options_.queryString);
    const QueryFilterEvaluator evaluator(filters);
    AccessorsByName byName;
    for (const std::vector<CounterAccessor>* part : {&labels, &values})
        for (const CounterAccessor& accessor : *part)
            byName.emplace(accessor.name, &accessor);
    // Leaves with success and no output, not even a header, and without touching the scrape
    // tracker.
    if (!FsetCableQueryFilterSupport::filtersTargetKnownFields(byName, filters)) return 0;

    // These columns take their titles from the counters metadata, but each cable row fills them
    // with the empty-field text.
    std::vector<std::string> metadataNames;
    if (options_.withMetadata && options_.metadataStorage)
        metadataNames = metadataFieldNames(options_.metadataStorage, "counters");

    std::string header;
    auto title = [&](const std::string& name) {
        if (!header.empty()) header += ',';
        writeText(header, HeaderRename::displayName(name));
    };
    // The titles follow the same order as the cells in the row loop: timestamp, source, tag,
    // labels, metadata, added columns, values. Both sides must change together, or cells land
    // under the wrong title.
    title("timestamp");
    title("source_id");
    if (options_.useTagAsLabel) title("tag");
    for (const CounterAccessor& accessor : labels)
        title(accessor.displayName);
    for (const std::string& name : metadataNames)
        title(name);
    for (const std::string& name : addedNames)
        title(name);
    for (const CounterAccessor& accessor : values)
        title(accessor.displayName);
    header += '\n';

    const bool tracking =
        options_.scrapeTracker && options_.incrementalUpdates && !options_.scraperId.empty();
    RowIdentitySet present;
    bool headerWritten = false;
    std::string row;
    for (const collected_cable_data_t* cable : FsetCableRowCollector().collectSortedRows(cables)) {
        if (tracking) {
            // The record's address serves as its identity. It is noted before the checks below, so
            // a row that is held back or filtered out still counts as present when pruneMissing
            // runs.
            const RowIdentity identity = reinterpret_cast<uintptr_t>(cable);
            present.insert(identity);
            if (!options_.scrapeTracker->shouldEmitRow(options_.scraperId, DirectCsvRowKind::Cable, identity,
                                                       cable->timestamp))
                continue;
        }
        if (!filters.empty() && !evaluator.passes([&](const std::string& field, QueryValue& value) {
                return resolveCableFsetField(field, byName, cable, value);
            }))
            continue;
        // The header waits for the first row that is emitted, so a scrape with no rows yields
        // empty output.
        if (!headerWritten) {
            out_.write(header.data(), static_cast<std::streamsize>(header.size()));
            headerWritten = true;
        }
        row.clear();
        appendTimestamp(row, cable->timestamp, options_.timestampMicroseconds);
        row += ",cable_info";
        if (options_.useTagAsLabel) row += ",cables";
        for (const CounterAccessor& accessor : labels)
            writeCableCounter(row += ',', cable, accessor.counter, accessor.asHex);
        for (size_t i = 0; i < metadataNames.size(); ++i)
            writeText(row += ',', options_.emptyDataField);
        for (const std::string& name : addedNames)
            writeText(row += ',', addedValues[name]);
        for (const CounterAccessor& accessor : values)
            writeCableCounter(row += ',', cable, accessor.counter, accessor.asHex);
        row += '\n';
        out_.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    // Runs after the whole cache has been walked, since present is complete only then.
    if (tracking) options_.scrapeTracker->pruneMissing(DirectCsvRowKind::Cable, present);
    return 0;
}

// Fixed fields are tried first and hide a column with the same name. False means the name is
// neither.
bool Serializer::resolveCableFsetField(const std::string& field, const AccessorsByName& byName,
                                       const collected_cable_data_t* cable, QueryValue& value)
{
    if (QueryValueResolver::resolveCableFixedField(field, cable, value)) return true;
    const auto it = byName.find(field);
    if (it == byName.end()) return false;
    const CounterAccessor& accessor = *it->second;
    // valueKind picks the reader: 2 for text, 1 for floating point widened to double, anything
    // else as an unsigned integer.
    if (accessor.valueKind == 2)
        value.setString(std::string(readCableStringValue(cable, accessor.counter)));
    else if (accessor.valueKind == 1)
        value.setDouble(static_cast<double>(readCableFloatValue(cable, accessor.counter)));
    else
        value.setUnsigned(readCableCounterValue(cable, accessor.counter));
    return true;
}

} // namespace zur::direct_csv
