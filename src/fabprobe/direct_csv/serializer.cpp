/*
 * Writes the cached port records of an export context as CSV, one line per port. serializeFromFile
 * merges the counters chosen in a selection file with the standard fields and the counter registry
 * into one column list, which serializeWithAccessorsCset then renders. writeCsetHeader decides
 * once which columns are labels, metadata or values, and the row writers follow its result so that
 * cells stay under their titles. A record has to pass the skip test, the scrape tracker and the
 * query filters, in that order, before its row is written. The header waits for the first such
 * row, so a call without rows writes nothing.
 */
#include "fabprobe/direct_csv/serializer.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <unordered_map>

#include "common/zur_env.h"
#include "fabprobe/direct_csv/cset_parser.h"
#include "fabprobe/direct_csv/header_rename.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "metadata/zur_metadata_file.h"
#include "metadata/zur_metadata_labels.h"
#include "sets/zur_counter_set.h"

namespace zur::direct_csv {

namespace {

// A field read from the port's source record instead of a counter section. With byDefault set it
// becomes a column in every file-driven export; otherwise an index pattern has to match its name.
struct StandardField {
    const char* name;
    bool hex;
    bool text;
    bool byDefault;
};

// Table order is column order. Without index patterns only node_guid, port_guid and port_num are
// used. A new name also needs an entry in kLayouts and a branch in writeCsetAccessorValue, or its
// cells stay empty.
constexpr StandardField kStandardFields[] = {
    {"node_guid", true, false, true},       {"port_guid", true, false, true},
    {"sys_image_guid", true, false, false}, {"port_num", false, false, true},
    {"aport", false, false, false},         {"lid", false, false, false},
    {"node_type", false, false, false},     {"node_type_ext", false, false, false},
    {"port_type", false, false, false},     {"node_description", false, true, false},
    {"host_name", false, true, false},      {"chassis_id", false, true, false},
};

// The codes are 2 for text, 1 for double and 0 for integers. The header code tests for 2 to find
// string labels, and the filter resolver switches on the same numbers.
int valueKindOf(const counter_data* counter)
{
    if (isStringType(counter)) return 2;
    if (isDoubleType(counter)) return 1;
    return 0;
}

// Titles that writeCsetHeader writes by itself. A counter with such a title gets no heading of its
// own, so it must get no value cell either. The title "tag" is reserved only while the tag column
// is on.
bool isFixedTitle(const std::string& title, bool withTag)
{
    return title == "timestamp" || title == "source_id" || (withTag && title == "tag");
}

// Views the raw source bytes of the record as its typed header. The result points into the record
// and lives no longer than it does.
const counters_src_t* sourceOf(const collected_data_ext_t* ext)
{
    return ext ? reinterpret_cast<const counters_src_t*>(ext->source) : nullptr;
}

// The setting is read on the first call and kept for the life of the process, so a later change of
// the environment has no effect.
bool displayCachedData()
{
    static const bool on = fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_CACHED_DATA", false);
    return on;
}

// For fixed-size character arrays, which may be filled to the last byte without a terminator. The
// length search stops at width, so the read stays inside the array.
void writeBoundedText(std::string& out, const char* text, size_t width)
{
    writeText(out, std::string_view(text, strnlen(text, width)));
}

void appendDecimal(std::string& out, int64_t value)
{
    out += std::to_string(value);
}

// Patterns compiled once per call.
class IndexPatterns {
public:
    explicit IndexPatterns(const std::vector<std::string>& patterns)
    {
        for (const std::string& p : patterns)
            patterns_.emplace_back(std::make_unique<FilterPattern>(p));
    }
    // One matching pattern is enough; an empty pattern list matches nothing.
    bool matches(const std::string& name) const
    {
        for (const auto& p : patterns_)
            if (p->matches(name)) return true;
        return false;
    }

private:
    std::vector<std::unique_ptr<FilterPattern>> patterns_;
};

// A standard field as a counter of the port's source record.
zur::data::Counter standardFieldCounter(const std::string& name, const std::string& caption)
{
    struct Layout {
        const char* name;
        size_t offset;
        zur_builtin_type_t type;
        unsigned long length;
    };
    // Offsets come from the struct itself, so they follow a change of its layout. Length counts
    // elements: 1 for a number, the array size for text. All names in kStandardFields are listed
    // here, so the fallback after the loop serves only other names.
    static const Layout kLayouts[] = {
        {"node_guid", offsetof(counters_src_t, node_guid), ZUR_BUILTIN_UINT64, 1},
        {"port_guid", offsetof(counters_src_t, port_guid), ZUR_BUILTIN_UINT64, 1},
        {"sys_image_guid", offsetof(counters_src_t, sys_image_guid), ZUR_BUILTIN_UINT64, 1},
        {"port_num", offsetof(counters_src_t, port_num), ZUR_BUILTIN_UINT16, 1},
        {"aport", offsetof(counters_src_t, aport), ZUR_BUILTIN_UINT16, 1},
        {"lid", offsetof(counters_src_t, lid), ZUR_BUILTIN_UINT16, 1},
        {"node_type", offsetof(counters_src_t, node_type), ZUR_BUILTIN_UINT32, 1},
        {"node_type_ext", offsetof(counters_src_t, node_type_ext), ZUR_BUILTIN_UINT32, 1},
        {"port_type", offsetof(counters_src_t, port_type), ZUR_BUILTIN_UINT32, 1},
        {"node_description", offsetof(counters_src_t, node_description), ZUR_BUILTIN_CHAR, 64},
        {"host_name", offsetof(counters_src_t, host_name), ZUR_BUILTIN_CHAR, 64},
        {"chassis_id", offsetof(counters_src_t, chassis_id), ZUR_BUILTIN_CHAR, 18},
    };
    for (const Layout& l : kLayouts)
        if (equalsIgnoreCase(name, l.name))
            return zur::data::Counter(l.name, caption, "", l.offset, l.length, l.type, ZUR_COUNTING_ABSOLUTE);
    return zur::data::Counter(name, caption, "", 0, 1, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
}

// A registry counter as a counter of its section's record.
zur::data::Counter sectionCounter(const CounterAccessor& column)
{
    const counter_data* c = column.counter;
    zur_builtin_type_t type = ZUR_BUILTIN_UINT64;
    unsigned long length = 1;
    // Type codes without a case stay 64-bit unsigned with length 1. Only the character array takes
    // its length from the counter's size.
    switch (c->type) {
    case 0: type = ZUR_BUILTIN_UINT8; break;
    case 1: type = ZUR_BUILTIN_UINT16; break;
    case 2: type = ZUR_BUILTIN_UINT32; break;
    case 4: type = ZUR_BUILTIN_DOUBLE; break;
    case 5:
        type = ZUR_BUILTIN_CHAR;
        length = c->size;
        break;
    default: break;
    }
    // A counting code above the last one known here is described as absolute instead of being cast
    // to an enumerator that does not exist.
    const zur_counting_type_t counting = c->counting_type <= ZUR_COUNTING_DELTA
                                             ? static_cast<zur_counting_type_t>(c->counting_type)
                                             : ZUR_COUNTING_ABSOLUTE;
    return zur::data::Counter(column.name, column.displayName, c->description ? c->description : "",
                              c->offset, length, type, counting);
}

} // namespace

Serializer::Serializer(std::ostream& out) : out_(out) {}

Serializer::Serializer(std::ostream& out, const SerializerOptions& options) : out_(out), options_(options) {}

void Serializer::loadLookupFile(const std::string& path)
{
    if (!path.empty()) lookup_.loadFromFile(path);
}

// Builds the column list for the file at path and renders it. Returns -22 for a null argument or a
// file whose selection lines yield no counter, -2 when the file cannot be used, and otherwise the
// result of the rendering.
int Serializer::serializeFromFile(const export_api_context_t* context, const char* path)
{
    if (!context || !path) return -22;
    const std::filesystem::path file(path);
    std::ifstream in(path);
    bool allCounters = false;
    std::unordered_map<std::string, std::string> selection; // lower-cased name -> title
    if (!in) {
        // Only default.cset may be absent: a missing /x/default.cset exports all enabled counters,
        // while a missing /x/other.cset fails with -2.
        if (file.filename() != "default.cset") return -2;
        std::error_code error;
        if (std::filesystem::exists(file, error)) return -2; // present but unreadable
        allCounters = true;
    } else {
        // An empty parse result has two meanings, so the file is first scanned for selection
        // lines. A file with only other lines selects all counters; one with selection lines that
        // give no counter is an error, so a bad selection does not silently export everything.
        bool hasSelectionLines = false;
        std::string line;
        while (!hasSelectionLines && std::getline(in, line))
            hasSelectionLines = isSelectionLine(line);
        const std::vector<CsetParser::CounterSpec> specs = CsetParser::parse(path);
        if (specs.empty()) {
            if (hasSelectionLines) return -22;
            allCounters = true;
        }
        // Lower-cased keys make the selection independent of case. When a counter is listed twice,
        // emplace keeps the title of the first line.
        for (const auto& spec : specs)
            selection.emplace(lowerCase(spec.counterName), spec.columnName);
    }
    const bool selectionMode = !allCounters;

    // Names matching an index pattern.
    std::unordered_set<std::string> indexMatched;
    const IndexPatterns patterns(options_.indexPatterns);
    // Collected before the columns are built, because an index match brings in a field or counter
    // that the selection file does not name. Names keep their original spelling here, and the
    // lookups below use that same spelling.
    if (!options_.indexPatterns.empty()) {
        for (const StandardField& f : kStandardFields)
            if (patterns.matches(f.name)) indexMatched.insert(f.name);
        CounterRegistry::forEachCounterWithMetaAndStatus(
            [&](const std::string& name, const meta_entry_t*, const counter_data*, bool disabled) {
                if (!disabled && patterns.matches(name)) indexMatched.insert(name);
            });
    }

    std::vector<CounterAccessor> keyGroup, valueGroup;
    for (const StandardField& f : kStandardFields) {
        if (!indexMatched.count(f.name) && !f.byDefault) continue;
        CounterAccessor column;
        column.name = f.name;
        // The standard names are already lower case, so they can be looked up in the lower-cased
        // selection as they are. The file can thus retitle a standard field, but naming one there
        // does not add it.
        const auto it = selectionMode ? selection.find(f.name) : selection.end();
        column.displayName = it != selection.end() ? it->second : f.name;
        column.asHex = f.hex;
        column.valueKind = f.text ? 2 : 0;
        column.isStandardField = true;
        column.isKeyColumn = true;
        keyGroup.push_back(std::move(column));
    }

    struct Position {
        bool key;
        size_t index;
    };
    // Lower-cased counter name to its place in a group. An index is stored, not a pointer, because
    // push_back may move the group's elements.
    std::unordered_map<std::string, Position> positions;
    CounterRegistry::forEachCounterWithMetaAndStatus([&](const std::string& name, const meta_entry_t* meta,
                                                         const counter_data* counter, bool disabled) {
        if (name.empty() || disabled) return;
        const std::string lower = lowerCase(name);
        // A name seen before, also in different case, makes no second column. The later registry
        // entry replaces the data source and value kind, while title, place, hex format and key
        // flag stay those of the first.
        if (const auto p = positions.find(lower); p != positions.end()) {
            CounterAccessor& column = p->second.key ? keyGroup[p->second.index] : valueGroup[p->second.index];
            column.meta = meta;
            column.counter = counter;
            column.valueKind = valueKindOf(counter);
            return;
        }
        const auto sel = selection.find(lower);
        const bool selected = allCounters || sel != selection.end();
        const bool index = indexMatched.count(name) != 0;
        if (!selected && !index) return;
        CounterAccessor column;
        column.name = name;
        column.displayName = selectionMode && sel != selection.end() ? sel->second : name;
        column.lookupKey = column.displayName;
        column.meta = meta;
        column.counter = counter;
        column.asHex = shouldFormatAsHex(name);
        column.valueKind = valueKindOf(counter);
        bool key = false;
        // An index match makes a true key column. A string counter exported as a label joins the
        // key group without isKeyColumn; it still becomes a label through its value kind, but a
        // value column with the same title may replace it below.
        if (index) {
            column.isKeyColumn = true;
            key = true;
        } else if (counter->type == VAR_TYPE_CHAR_ARRAY && options_.addStringCountersAsLabels) {
            key = true;
        }
        auto& group = key ? keyGroup : valueGroup;
        // Has to run before push_back, while the group's size is still the index the new column
        // will get.
        positions.emplace(lower, Position{key, group.size()});
        group.push_back(std::move(column));
    });

    std::vector<CounterAccessor> columns;
    std::unordered_map<std::string, size_t> byTitle;
    // Titles must be unique in the output. Among key columns the later one wins but takes the
    // earlier one's place: with titles A, B, A the third column ends up at position 0 and B stays
    // at 1.
    for (CounterAccessor& column : keyGroup) {
        const auto it = byTitle.find(column.displayName);
        if (it == byTitle.end()) {
            byTitle.emplace(column.displayName, columns.size());
            columns.push_back(std::move(column));
        } else {
            columns[it->second] = std::move(column);
        }
    }
    for (CounterAccessor& column : valueGroup) {
        const auto it = byTitle.find(column.displayName);
        if (it == byTitle.end()) {
            byTitle.emplace(column.displayName, columns.size());
            // A value column replaces an earlier column of the same title only if that is not a
            // key column. Otherwise the value column is dropped, so a counter cannot push out an
            // identifying field.
            columns.push_back(std::move(column));
        } else if (!columns[it->second].isKeyColumn) {
            columns[it->second] = std::move(column);
        }
    }
    if (columns.empty()) return -2;
    return serializeWithAccessorsCset(context, columns);
}

// Renders the header and one row per accepted port. Returns -61 when there is no context, data map
// or column, and 0 otherwise, also when no row was written. Titles in columns should be unique, as
// serializeFromFile makes them.
int Serializer::serializeWithAccessorsCset(const export_api_context_t* context,
                                           const std::vector<CounterAccessor>& columns)
{
    if (!context || !context->type_to_data_map || columns.empty()) return -61;
    const CsetQueryFilterContext filters = CsetQueryFilterContext::build(options_.queryString, columns);
    // A failed check ends the call with success and no output, not even a header. The tracker has
    // not been asked yet, so no row is marked as sent.
    if (!CsetQueryFilterSupport::filtersTargetKnownFields(filters.accessorsByName, filters.filters)) return 0;

    std::vector<std::string> metadataNames;
    // The metadata file is looked up once and kept in the member that appendCsetMetadata reads for
    // each row.
    if (options_.withMetadata) {
        metadataNames = metadataFieldNames(options_.metadataStorage, "counters");
        if (options_.metadataStorage)
            metadataFile_ = options_.metadataStorage->getMetadataFileForTypeName("counters");
    }
    std::string header;
    const CsetHeaderInfo info = writeCsetHeader(header, columns, metadataNames);
    const CableDataAccess cables(needsCsetCableLock(columns));
    const char* empty = zur_getenv("PROMETHEUS_EMPTY_DATA_FIELD");
    const std::string emptyValue = empty ? empty : "";
    // All three are needed: a tracker, incremental mode and a scraper id. If one is missing, the
    // tracker is neither asked nor pruned, and the call does not hold back unchanged rows.
    const bool tracking =
        options_.scrapeTracker && options_.incrementalUpdates && !options_.scraperId.empty();
    const bool filtered = !filters.evaluator.empty();

    RowIdentitySet seen;
    if (tracking) seen.reserve(options_.scrapeTracker->rowCount());
    bool headerWritten = false;
    std::string row;
    for (const auto& [kind, guids] : *context->type_to_data_map) {
        (void)kind;
        if (!guids) continue;
        for (const auto& [guid, node] : *guids) {
            (void)guid;
            if (!node || !node->ports) continue;
            for (const auto& [portKey, record] : *node->ports) {
                if (!record || !record->data) continue;
                const collected_data_ext_t* ext = record->data;
                const counters_src_t* src = sourceOf(ext);
                if (!src) continue;
                if (shouldSkipPortRow(context, record, portKey, src)) continue;
                if (tracking) {
                    // The address of the record's data is the row identity, so data that moves to
                    // another address counts as a new row.
                    const RowIdentity identity = reinterpret_cast<uintptr_t>(ext);
                    // Noted before the tracker is asked, so that a row held back as unchanged
                    // still counts as present. Noted later, it would be pruned below and sent
                    // again on the next request.
                    seen.insert(identity);
                    if (!options_.scrapeTracker->shouldEmitRow(options_.scraperId, DirectCsvRowKind::Port,
                                                               identity, recordTimestamp(record)))
                        continue;
                }
                if (filtered && !passesCsetQueryFilters(filters.evaluator, filters.accessorsByName, cables,
                                                        ext, src, record, portKey))
                    continue;
                const collected_cable_data_t* cable = cables.find(src);
                if (cable && cable->timestamp == 0) cable = nullptr;
                // Written with the first accepted row, which keeps the output empty when tracking
                // or filters leave nothing.
                if (!headerWritten) {
                    out_.write(header.data(), static_cast<std::streamsize>(header.size()));
                    headerWritten = true;
                }
                // The string is reused to save allocations. The calls below must keep the header's
                // order: fixed fields, labels, metadata, values.
                row.clear();
                writeCsetFixedFields(row, src, record, portKey, info);
                writeCsetStringValues(row, columns, src, ext, cable, info, portKey);
                appendCsetMetadata(row, ext, src, portKey, info.metadataColumns, emptyValue);
                writeCsetNumericValues(row, columns, src, ext, cable, info, portKey);
                row += '\n';
                out_.write(row.data(), static_cast<std::streamsize>(row.size()));
            }
        }
    }
    // Runs only after the full walk, since pruning against a partial set would forget live rows.
    // Rows rejected by shouldSkipPortRow are not in the set, so their history is dropped and they
    // are sent anew once they return.
    if (tracking) options_.scrapeTracker->pruneMissing(DirectCsvRowKind::Port, seen);
    return 0;
}

// Writes the title line and returns the column positions the row writers use. Titles are claimed
// in the order fixed, label, metadata, value, and the first claim wins: a metadata field named
// like a label is left out, and so is a value counter named like a metadata field.
Serializer::CsetHeaderInfo Serializer::writeCsetHeader(std::string& out,
                                                       const std::vector<CounterAccessor>& columns,
                                                       const std::vector<std::string>& metadataNames) const
{
    CsetHeaderInfo info;
    std::unordered_set<std::string> used{"timestamp", "source_id"};
    // Renaming touches only the written text. The sets and the duplicate checks work on the
    // original titles.
    auto title = [&](const std::string& name) { writeText(out, HeaderRename::displayName(name)); };
    title("timestamp");
    out += ',';
    title("source_id");
    if (options_.useTagAsLabel) {
        out += ',';
        title("tag");
        used.insert("tag");
    }
    const IndexPatterns patterns(options_.indexPatterns);
    for (const CounterAccessor& column : columns) {
        if (used.count(column.displayName)) continue;
        const bool label = column.isKeyColumn || column.isStandardField ||
                           (column.valueKind == 2 && options_.addStringCountersAsLabels) ||
                           patterns.matches(column.name);
        if (!label) continue;
        out += ',';
        title(column.displayName);
        used.insert(column.displayName);
        info.labelColumns.insert(column.displayName);
    }
    for (const std::string& name : metadataNames) {
        if (used.count(name)) continue;
        out += ',';
        title(name);
        used.insert(name);
        info.metadataColumns.push_back(name);
        info.metadataColumnSet.insert(name);
    }
    for (const CounterAccessor& column : columns) {
        if (used.count(column.displayName)) continue;
        out += ',';
        title(column.displayName);
        used.insert(column.displayName);
    }
    out += '\n';
    // Turns the title decisions into positions, so rows need no title lookups. With columns
    // node_guid, port_guid, port_num and one plain numeric counter, labelIndexes becomes 0, 1, 2
    // and valueIndexes 3. Columns that lost their title to a fixed or metadata field appear in
    // neither list.
    for (size_t i = 0; i < columns.size(); ++i) {
        const CounterAccessor& column = columns[i];
        if (info.labelColumns.count(column.displayName) && !info.metadataColumnSet.count(column.displayName))
            info.labelIndexes.push_back(i);
        else if (!column.isStandardField && !info.labelColumns.count(column.displayName) &&
                 !info.metadataColumnSet.count(column.displayName) &&
                 !isFixedTitle(column.displayName, options_.useTagAsLabel))
            info.valueIndexes.push_back(i);
    }
    return info;
}

void Serializer::writeCsetFixedFields(std::string& out, const counters_src_t* src,
                                      const collected_data_t* record, int, const CsetHeaderInfo&) const
{
    const uint64_t recorded = recordTimestamp(record);
    // The record keeps microseconds; milliseconds are written unless the option asks for the full
    // value. A recorded 5000999 is written as 5000.
    const uint64_t timestamp = options_.timestampMicroseconds ? recorded : recorded / 1000;
    writeValue(out, timestamp, false, nullptr);
    out += ',';
    // For port type 4 the source is named by the system image GUID, otherwise by the node GUID.
    writeValue(out, src->port_type == 4 ? src->sys_image_guid : src->node_guid, true, nullptr);
    // The tag cell is left empty; the comma alone keeps later cells under their titles.
    if (options_.useTagAsLabel) out += ',';
}

void Serializer::writeCsetStringValues(std::string& out, const std::vector<CounterAccessor>& columns,
                                       const counters_src_t* src, const collected_data_ext_t* ext,
                                       const collected_cable_data_t* cable, const CsetHeaderInfo& info,
                                       int portKey) const
{
    // Follows the positions found by writeCsetHeader, so label cells come out in title order.
    for (size_t i : info.labelIndexes)
        writeCsetAccessorValue(out, columns[i], src, ext, cable, portKey);
}

void Serializer::writeCsetNumericValues(std::string& out, const std::vector<CounterAccessor>& columns,
                                        const counters_src_t* src, const collected_data_ext_t* ext,
                                        const collected_cable_data_t* cable, const CsetHeaderInfo& info,
                                        int portKey) const
{
    for (size_t i : info.valueIndexes)
        writeCsetAccessorValue(out, columns[i], src, ext, cable, portKey);
}

// Appends one cell, starting with its comma, so that a column without a value still takes up its
// place in the row.
void Serializer::writeCsetAccessorValue(std::string& out, const CounterAccessor& column,
                                        const counters_src_t* src, const collected_data_ext_t* ext,
                                        const collected_cable_data_t*, int portKey) const
{
    out += ',';
    if (column.isStandardField) {
        const std::string& n = column.name;
        auto is = [&](const char* name) { return equalsIgnoreCase(n, name); };
        // Names are compared without regard to case, and an unknown one leaves the cell empty.
        // port_num is taken from the port map key, not from the source record. The type fields are
        // written as signed 32-bit numbers, so a value with all 32 bits set appears as -1.
        if (is("node_guid"))
            writeValue(out, src->node_guid, column.asHex, nullptr);
        else if (is("port_guid"))
            writeValue(out, src->port_guid, column.asHex, nullptr);
        else if (is("sys_image_guid"))
            writeValue(out, src->sys_image_guid, column.asHex, nullptr);
        else if (is("port_num"))
            appendDecimal(out, portKey);
        else if (is("aport"))
            appendDecimal(out, src->aport);
        else if (is("lid"))
            appendDecimal(out, src->lid);
        else if (is("node_type"))
            appendDecimal(out, static_cast<int32_t>(src->node_type));
        else if (is("node_type_ext"))
            appendDecimal(out, static_cast<int32_t>(src->node_type_ext));
        else if (is("port_type"))
            appendDecimal(out, static_cast<int32_t>(src->port_type));
        else if (is("node_description"))
            writeBoundedText(out, src->node_description, 64);
        else if (is("host_name"))
            writeBoundedText(out, src->host_name, 64);
        else if (is("chassis_id"))
            writeBoundedText(out, src->chassis_id, 18);
        return;
    }
    const uint8_t* record = getStructPointer(ext, column.meta);
    // A null pointer means the record has no data for this counter's section. The cell then holds
    // the NA text if that mode is on, otherwise 0 for a number and nothing for a string.
    if (record) {
        writePortCounter(out, record, column.counter, column.asHex);
    } else if (isConvertMaxToNAEnabled()) {
        out += getNAIndicatorText();
    } else if (!isStringType(column.counter)) {
        out += '0';
    }
}

void Serializer::appendCsetMetadata(std::string& out, const collected_data_ext_t*, const counters_src_t* src,
                                    int portKey, const std::vector<std::string>& metadataColumns,
                                    const std::string& emptyValue) const
{
    if (metadataColumns.empty() || !options_.withMetadata || !options_.metadataStorage) return;
    // Without a metadata file each metadata column still gets a cell with the configured empty
    // value, because the numeric cells that follow would otherwise shift to the left.
    if (!metadataFile_) {
        for (size_t i = 0; i < metadataColumns.size(); ++i) {
            out += ',';
            writeText(out, emptyValue);
        }
        return;
    }
    // The lookup key is built from the node GUID for all port types, so it can differ from the
    // source_id cell of a type 4 port.
    const std::string sourceId = buildMetadataSourceId(src->node_guid, portKey);
    std::map<std::string, std::string> labels;
    {
        // The lock covers only the search. The labels are held in a local map, so the formatting
        // below runs without it.
        std::lock_guard<std::mutex> lock(metadataFile_->mutex_);
        labels = metadataFile_->find(sourceId, sourceId, "counters");
    }
    for (const std::string& value : metadataValuesOrdered(metadataColumns, labels, emptyValue)) {
        out += ',';
        writeText(out, value);
    }
}

std::string Serializer::buildMetadataSourceId(uint64_t guid, int portKey)
{
    char buffer[40];
    // The GUID is padded to 16 hex digits: GUID 0x1234 with port 5 gives 0000000000001234_5. The
    // longest result has 28 characters and fits the buffer.
    std::snprintf(buffer, sizeof(buffer), "%016llx_%d", static_cast<unsigned long long>(guid), portKey);
    return buffer;
}

bool Serializer::needsCsetCableLock(const std::vector<CounterAccessor>& columns) const
{
    for (const CounterAccessor& column : columns)
        if (column.isCableField) return true;
    return false;
}

// Describes the columns as a counter set for metadata. Names are compared without case and the
// first column of a name wins; a column that is neither a standard field nor backed by a counter
// is left out.
zur::data::CounterSet Serializer::buildCsetMetadataCounterSet(const std::vector<CounterAccessor>& columns,
                                                              const std::vector<std::string>&) const
{
    std::vector<zur::data::Counter> counters;
    std::unordered_set<std::string> names;
    for (const CounterAccessor& column : columns) {
        if (column.name.empty() || !names.insert(lowerCase(column.name)).second) continue;
        if (!column.isStandardField && !column.counter) continue;
        zur::data::Counter counter = column.isStandardField
                                         ? standardFieldCounter(column.name, column.displayName)
                                         : sectionCounter(column);
        counter.is_hex_ = column.asHex;
        counter.is_index_ = column.isKeyColumn;
        counters.push_back(std::move(counter));
    }
    // The three identifying fields are added as index counters when the columns do not already
    // name them, so the set has them even for a column list without keys.
    for (const char* key : {"node_guid", "port_guid", "port_num"}) {
        if (!names.insert(key).second) continue;
        zur::data::Counter counter = standardFieldCounter(key, key);
        counter.is_index_ = true;
        counters.push_back(std::move(counter));
    }
    return zur::data::CounterSet("direct_csv_cset", "counters", counters);
}

bool Serializer::passesCsetQueryFilters(const QueryFilterEvaluator& evaluator,
                                        const AccessorsByName& accessors, const CableDataAccess& cables,
                                        const collected_data_ext_t* ext, const counters_src_t* src,
                                        const collected_data_t* record, int portKey) const
{
    // Kept outside the lambda so that the filters of one row share a single cable lookup,
    // including one that found nothing. A new row starts afresh.
    bool cableLookedUp = false;
    const collected_cable_data_t* cable = nullptr;
    return evaluator.passes([&](const std::string& field, QueryValue& value) {
        return resolveCsetFilterField(field, accessors, cables, ext, src, record, portKey, cableLookedUp,
                                      cable, value);
    });
}

bool Serializer::resolveCsetFilterField(const std::string& field, const AccessorsByName& accessors,
                                        const CableDataAccess& cables, const collected_data_ext_t* ext,
                                        const counters_src_t* src, const collected_data_t* record,
                                        int portKey, bool& cableLookedUp,
                                        const collected_cable_data_t*& cable, QueryValue& value) const
{
    // Standard names come first, so a counter that shares one, such as lid, cannot be reached by a
    // filter under that name. When nothing resolves, the false result makes the evaluator compare
    // against an empty value of kind None.
    if (resolveCsetStandardField(field, src, record, portKey, value)) return true;
    const auto it = accessors.find(lowerCase(field));
    if (it == accessors.end()) return false;
    const CounterAccessor& column = *it->second;
    if (column.isStandardField) return resolveCsetStandardField(column.name, src, record, portKey, value);
    if (column.isCableField) {
        // Counter-set columns never read the cable cache; kept for the views built on this one.
        if (!cableLookedUp) {
            cable = cables.find(src);
            cableLookedUp = true;
        }
        if (!cable) return false;
    }
    // A port without this section is not treated as unresolved: the filter sees 0, 0.0 or an empty
    // string, depending on the column's kind.
    const uint8_t* data = getStructPointer(ext, column.meta);
    switch (column.valueKind) {
    case 2: value.setString(data ? std::string(readStringValue(data, column.counter)) : std::string()); break;
    case 1: value.setDouble(data ? readDoubleValue(data, column.counter) : 0.0); break;
    default: value.setUnsigned(data ? readCounterValue(data, column.counter) : 0); break;
    }
    return true;
}

// Resolves fields that need no column, so a filter may use them even when they are not exported.
// The timestamp is compared as recorded, whatever unit is written: a row showing 5000 may hold
// 5000999. Both port and port_num mean the port map key.
bool Serializer::resolveCsetStandardField(const std::string& field, const counters_src_t* src,
                                          const collected_data_t* record, int portKey,
                                          QueryValue& value) const
{
    if (!src) return false;
    auto is = [&](const char* name) { return equalsIgnoreCase(field, name); };
    if (is("timestamp"))
        value.setUnsigned(recordTimestamp(record));
    else if (is("port_num") || is("port"))
        value.setUnsigned(static_cast<uint64_t>(portKey));
    else if (is("node_description") || is("node_guid") || is("port_guid") || is("sys_image_guid") ||
             is("lid") || is("aport") || is("node_type") || is("port_type"))
        return QueryValueResolver::resolvePortSourceFixedField(field, src, portKey, value);
    else
        return false;
    return true;
}

static_assert(offsetof(counters_src_t, timestamp) == 46, "the record timestamp is read at byte 46");

// Gives 0 for a missing record, the value the scrape tracker takes as no version.
uint64_t recordTimestamp(const collected_data_t* record)
{
    if (!record) return 0;
    uint64_t timestamp;
    // Copied bytewise because byte 46 is not aligned for a 64-bit read.
    std::memcpy(&timestamp, record->source + offsetof(counters_src_t, timestamp), sizeof(timestamp));
    return timestamp;
}

// True when the record gets no row. A row needs an allowed port and fresh data, and must not carry
// the current iteration as its received mark.
bool shouldSkipPortRow(const export_api_context_t* context, const collected_data_t* record, int portKey,
                       const counters_src_t* src)
{
    // Port 0 is left out unless the context allows it, the port type is 4 or the extended node
    // type is 1. Other port numbers pass.
    const bool portAllowed =
        context->allow_port_zero || portKey != 0 || src->port_type == 4 || src->node_type_ext == 1;
    // Data counts as fresh if updated in the current iteration: at iteration 7 a record last
    // updated at 6 is skipped. The first iteration accepts all records, and so does the
    // cached-data setting.
    const bool fresh =
        record->updated_iteration == context->iteration || context->iteration == 1 || displayCachedData();
    // This mark excludes a record even if it is fresh or cached data is displayed.
    const bool fromOtherInstance = record->dt_received_iteration == context->iteration;
    return !(portAllowed && fresh && !fromOtherInstance);
}

// Entry point for one export. The serializer lives only for this call, and the lookup file is
// loaded before any row is rendered. A null path returns -22 here, a null context the same from
// serializeFromFile.
int serialize_cset_file(std::ostream& out, const export_api_context_t* context, const char* path,
                        const SerializerOptions& options)
{
    if (!path) return -22;
    Serializer serializer(out, options);
    serializer.loadLookupFile(options.lookupFilePath);
    return serializer.serializeFromFile(context, path);
}

} // namespace zur::direct_csv
