/*
 * Answers a request described by a set file with CSV rows. serializeFromXcsetFile() parses the
 * file, prepares lookups, columns and both kinds of filters, and hands over to
 * serializeXcsetRows() through one of two thin wrappers. That method walks the ports twice, first
 * to settle the column order and then to write, and applies the same row test both times. Switch
 * records are copied at the start, while cable records are reached through an access object that
 * lives for the whole call. Port, switch and cable cells share one template, which handles
 * sentinels and lookups.
 */
#include "fabprobe/direct_csv/xcset_view.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "fabprobe/direct_csv/header_rename.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/direct_csv/xcset_filter.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "metadata/zur_metadata_labels.h"
#include "sets/zur_query_parser.h"

namespace zur::direct_csv {

namespace {

const counters_src_t* sourceOf(const collected_data_ext_t* ext)
{
    // Null for a missing record as well as for a missing source, so callers test one pointer.
    return ext ? reinterpret_cast<const counters_src_t*>(ext->source) : nullptr;
}

// The stream's default number formatting (six significant digits).
void writeDefaultDouble(std::string& out, double value)
{
    char buffer[64];
    // 1234567 becomes "1.23457e+06", while 0.5 stays "0.5".
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    out += buffer;
}

const char* nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so the caller goes on to its next choice.
    return value && *value ? value : nullptr;
}

// Every port record with an extended and a source record, in map order.
template <typename Visit> void forEachPort(const export_api_context_t* context, Visit&& visit)
{
    // Null entries are skipped at each level, so a visitor may use record, record->data and the
    // source unchecked. The outer map pointer is not tested here; serializeXcsetRows() does that
    // before it calls.
    for (const auto& [kind, guids] : *context->type_to_data_map) {
        (void)kind;
        if (!guids) continue;
        for (const auto& [guid, node] : *guids) {
            (void)guid;
            if (!node || !node->ports) continue;
            for (const auto& [portNum, record] : *node->ports) {
                if (!record || !record->data || !sourceOf(record->data)) continue;
                visit(record, static_cast<int>(portNum));
            }
        }
    }
}

} // namespace

const std::string& missingValueText()
{
    // Evaluated at the first call and kept for the life of the process, so later changes to the
    // environment have no effect. The N/A switch wins over both variables, and with nothing set
    // the text is empty.
    static const std::string text = [] {
        if (fabprobe::HostBool("ZUR_EXPORT_API_ENABLE_NA_VAL", false)) return std::string("N/A");
        if (const char* v = nonEmptyEnv("ZUR_PROMETHEUS_EMPTY_DATA_FIELD")) return std::string(v);
        if (const char* v = nonEmptyEnv("PROMETHEUS_EMPTY_DATA_FIELD")) return std::string(v);
        return std::string();
    }();
    return text;
}

SwitchGeneralAccess::SwitchGeneralAccess(bool wanted)
{
    // An unwanted access takes no mutex, and find() then returns null for each GUID.
    if (!wanted) return;
    std::mutex* mutex = export_api_get_switch_mutex();
    if (!mutex) return;
    // Held while the global context is read and its records are copied. Because the map holds
    // copies, find() needs no lock later.
    std::lock_guard<std::mutex> lock(*mutex);
    const switchdata_context_t* context = global_ctx_switchdata;
    if (!context || !context->guid_to_data) return;
    enabled_ = true;
    // Records with a zero timestamp are left out, so find() reports those nodes as absent and
    // their cells get the missing-value text.
    for (const auto& [guid, data] : *context->guid_to_data)
        if (data && data->switch_general.timestamp != 0)
            generalByNodeGuid_.emplace(guid, data->switch_general);
}

const sw_general_info_t* SwitchGeneralAccess::find(uint64_t nodeGuid) const
{
    if (!enabled_) return nullptr;
    const auto it = generalByNodeGuid_.find(nodeGuid);
    // The pointer leads into this object's own map and is valid only while the object lives.
    return it == generalByNodeGuid_.end() ? nullptr : &it->second;
}

// serializeXcsetRows() builds a resolver for each row it tests, because the cable remembered by
// resolve() belongs to a single port.
XcsetQueryValueResolver::XcsetQueryValueResolver(const counters_src_t* src, const collected_data_t* record,
                                                 int portNum, const collected_data_ext_t* ext,
                                                 const AccessorsByName& accessors,
                                                 const CableDataAccess& cables,
                                                 const SwitchGeneralAccess& switches)
    : src_(src), record_(record), portNum_(portNum), ext_(ext), accessors_(accessors), cables_(cables),
      switches_(switches)
{
}

// Tries the timestamp, then the fixed port fields, then the columns of the set, so a column can't
// hide a name that comes earlier. False means that the name is unknown; a known column without
// data yields a default and returns true.
bool XcsetQueryValueResolver::resolve(const std::string& field, QueryValue& value)
{
    if (equalsIgnoreCase(field, "timestamp")) {
        value.setUnsigned(recordTimestamp(record_));
        return true;
    }
    if (QueryValueResolver::resolvePortSourceFixedField(field, src_, portNum_, value)) return true;
    const auto it = accessors_.find(field);
    if (it == accessors_.end()) return false;
    const CounterAccessor& column = *it->second;
    // A disabled section gives the number 0 whatever the counter's type, unlike the default below,
    // which looks at the type.
    if (column.isSectionDisabled) {
        value.setUnsigned(0);
        return true;
    }
    // Missing data takes part in comparisons as an empty string for string counters and as 0
    // otherwise, also when the column has no counter.
    auto defaultValue = [&] {
        if (column.counter && isStringType(column.counter)) {
            value.setString("");
        } else {
            value.setUnsigned(0);
        }
        return true;
    };
    const counter_data* counter = column.counter;
    if (column.isCableField) {
        // The search runs at the first cable field of the row and its result is kept, a miss
        // included, so several cable conditions cost one search. A zero timestamp counts as no
        // cable.
        if (!cableLookedUp_) {
            cable_ = cables_.find(src_);
            if (cable_ && cable_->timestamp == 0) cable_ = nullptr;
            cableLookedUp_ = true;
        }
        if (!cable_ || !counter) return defaultValue();
        if (isStringType(counter)) {
            value.setString(std::string(readCableStringValue(cable_, counter)));
        } else if (isDoubleType(counter)) {
            value.setDouble(readCableFloatValue(cable_, counter));
        } else {
            value.setUnsigned(readCableCounterValue(cable_, counter));
        }
        return true;
    }
    const uint8_t* record = nullptr;
    if (column.isSwitchGeneralField) {
        // Switch records are keyed by node, so the ports of one switch share the same record.
        record = src_ ? reinterpret_cast<const uint8_t*>(switches_.find(src_->node_guid)) : nullptr;
    } else {
        record = getStructPointer(ext_, column.meta);
    }
    if (!record || !counter) return defaultValue();
    if (isStringType(counter)) {
        value.setString(std::string(readStringValue(record, counter)));
    } else if (isDoubleType(counter)) {
        value.setDouble(readDoubleValue(record, counter));
    } else {
        value.setUnsigned(readCounterValue(record, counter));
    }
    return true;
}

// Requires each query field to name a column, a title or a counter of the set, ignoring case. On
// false, serializeFromXcsetFile() returns 0 without writing anything. An empty filter list is
// accepted at once.
bool XcsetQueryValueResolver::filtersTargetKnownCounters(
    const XcsetParseResult& parsed, const std::vector<CounterAccessor>& columns,
    const std::list<zur::data::filter::FilterSpec>& filters)
{
    if (filters.empty()) return true;
    std::unordered_set<std::string> known;
    for (const CounterAccessor& column : columns) {
        if (!column.name.empty()) known.insert(lowerCase(column.name));
        if (!column.displayName.empty()) known.insert(lowerCase(column.displayName));
    }
    // Names from the parsed lines count too, so a counter stays known even if no column carries
    // its name.
    for (const XcsetParseResult::CounterSpec& spec : parsed.counters)
        if (!spec.counterName.empty()) known.insert(lowerCase(spec.counterName));
    for (const zur::data::filter::FilterSpec& filter : filters)
        if (!known.count(lowerCase(filter.field))) return false;
    return true;
}

// Places a column at most once, and of several titles that differ only in case just the first one
// tried. With "LID" and "lid" the later column is left out of header and rows alike. The tried_
// flag spares the title test when following rows ask again.
void XcsetOutputOrder::Builder::placeColumn(size_t index)
{
    if (tried_[index]) return;
    tried_[index] = true;
    if (titles_.insert(lowerCase(columns_[index].displayName)).second) order.push_back(index);
}

// Each accepted name gets a sentinel of its own in order and an entry in placedMetadata, so the
// two stay in step. A name already taken by a column title is dropped, which makes the moment of
// this call matter.
void XcsetOutputOrder::Builder::placeMetadata()
{
    if (metadataTried_) return;
    metadataTried_ = true;
    for (const std::string& name : metadataNames_) {
        if (!titles_.insert(lowerCase(name)).second) continue;
        order.push_back(kMetadataSentinel);
        placedMetadata.push_back(name);
    }
}

bool XcsetOutputOrder::isFirstGroup(const CounterAccessor& column, bool stringsAsLabels)
{
    // Kind 2 is text, as the cell writer treats it; such columns move to the front only when
    // strings serve as labels.
    return column.isLabel || column.isIndex || (column.valueKind == 2 && stringsAsLabels);
}

// Gives the order used when no row has a say: first group, metadata, looked-up columns, then the
// rest. For columns A (plain), B (looked up) and C (label) with one metadata name, the order is 2,
// sentinel, 1, 0. A looked-up column that is also in the first group keeps its early place, since
// the second attempt does nothing.
XcsetOutputOrder::Builder XcsetOutputOrder::build(const std::vector<CounterAccessor>& columns,
                                                  const std::vector<std::string>& metadataNames,
                                                  bool stringsAsLabels)
{
    Builder builder(columns, metadataNames);
    for (size_t i = 0; i < columns.size(); ++i)
        if (isFirstGroup(columns[i], stringsAsLabels)) builder.placeColumn(i);
    builder.placeMetadata();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].isLookupGrouped) builder.placeColumn(i);
    for (size_t i = 0; i < columns.size(); ++i)
        if (!isFirstGroup(columns[i], stringsAsLabels) && !columns[i].isLookupGrouped) builder.placeColumn(i);
    return builder;
}

int Serializer::serializeFromXcsetFile(const export_api_context_t* context, const std::string& path)
{
    // Result codes: -22 for a null context or an exceeded open limit, -2 when the set gives no
    // entries or no columns, which includes a file that can't be opened, and otherwise 0 or the
    // result of the row writer.
    if (!context) return -22;
    const XcsetParseResult parsed = XcsetParser::parse(path);
    if (parsed.openLimitReached) {
        zur_log_error("[FabProbe Export DirectCSV] %s: more than %zu set files opened, request refused",
                      path.c_str(), XcsetParser::kMaxFileOpens);
        return -22;
    }
    if (parsed.counters.empty() && parsed.filters.empty() && parsed.lookupLines.empty()) return -2;
    loadXcsetLookups(parsed);
    std::list<zur::data::filter::FilterSpec> queryFilters;
    if (!options_.queryString.empty())
        queryFilters = zur::data::filter::QueryParser::parse(options_.queryString);
    const std::vector<CounterAccessor> columns = buildXcsetAccessors(parsed);
    if (columns.empty()) return -2;
    if (!XcsetQueryValueResolver::filtersTargetKnownCounters(parsed, columns, queryFilters)) return 0;
    std::vector<std::string> metadataNames;
    if (options_.withMetadata) metadataNames = metadataFieldNames(options_.metadataStorage, "counters");
    // Both evaluators are passed on by pointer and must outlive the calls below. A null pointer
    // stands for no filters of that kind.
    const FilterEvaluator fileFilters(parsed.filters);
    const QueryFilterEvaluator queryEvaluator(queryFilters);
    if (!parsed.filters.empty())
        return serializeWithAccessorsAndFilters(
            context, columns, &fileFilters, queryFilters.empty() ? nullptr : &queryEvaluator, metadataNames);
    if (queryFilters.empty()) return serializeWithAccessors(context, columns, metadataNames);
    return serializeWithAccessorsAndFilters(context, columns, nullptr, &queryEvaluator, metadataNames);
}

void Serializer::loadXcsetLookups(const XcsetParseResult& parsed)
{
    const std::string& file = options_.lookupFilePath;
    // Without a lookup file the lines collected from the set are the only source.
    if (file.empty()) {
        if (!parsed.lookupLines.empty()) lookup_.loadFromLines(parsed.lookupLines);
        return;
    }
    const std::string name = XcsetParser::fileName(file);
    for (const std::string& source : parsed.sourceFiles) {
        // Only the last path component is compared, so a lookup file "/a/x.cset" matches a set
        // file "b/x.cset". On a match the file counts as read with the set, and just the collected
        // lines are loaded.
        if (XcsetParser::fileName(source) != name) continue;
        if (!parsed.lookupLines.empty()) lookup_.loadFromLines(parsed.lookupLines);
        return;
    }
    lookup_.loadFromFile(file);
    if (!parsed.lookupLines.empty()) lookup_.appendFromLines(parsed.lookupLines);
}

int Serializer::serializeWithAccessors(const export_api_context_t* context,
                                       const std::vector<CounterAccessor>& columns,
                                       const std::vector<std::string>& metadataNames)
{
    // The final true makes the header use renamed titles. The filtered variant below passes false,
    // so any file or query filter keeps the titles as the columns have them.
    return serializeXcsetRows(context, columns, nullptr, nullptr, metadataNames, true);
}

int Serializer::serializeWithAccessorsAndFilters(const export_api_context_t* context,
                                                 const std::vector<CounterAccessor>& columns,
                                                 const FilterEvaluator* fileFilters,
                                                 const QueryFilterEvaluator* queryFilters,
                                                 const std::vector<std::string>& metadataNames)
{
    return serializeXcsetRows(context, columns, fileFilters, queryFilters, metadataNames, false);
}

int Serializer::serializeXcsetRows(const export_api_context_t* context,
                                   const std::vector<CounterAccessor>& columns,
                                   const FilterEvaluator* fileFilters,
                                   const QueryFilterEvaluator* queryFilters,
                                   const std::vector<std::string>& metadataNames, bool renameTitles)
{
    // The map is tested here because forEachPort() dereferences it without a check.
    if (!context || !context->type_to_data_map || columns.empty()) return -61;
    // The switch records are copied (under the switch mutex) before the
    // cable index takes the cable mutex.
    const SwitchGeneralAccess switches(needsXcsetSwitchGeneral(columns));
    // Must live until the end of the method, since both walks use the cable pointers that find()
    // returns.
    const CableDataAccess cables(needsXcsetCableLock(columns));
    const bool readsCables = needsXcsetCableLock(columns);
    const AccessorsByName byName = buildXcsetAccessorByName(columns);
    const bool stringsAsLabels = options_.addStringCountersAsLabels;

    // Shared by both walks, so the rows that shape the column order are the same rows that get
    // written. The skip rule and the file filters run first, which spares building a resolver for
    // ports they already reject.
    auto passes = [&](const collected_data_t* record, int portNum) {
        const collected_data_ext_t* ext = record->data;
        const counters_src_t* src = sourceOf(ext);
        if (shouldSkipXcsetRow(context, record, portNum)) return false;
        if (fileFilters && !fileFilters->passes(ext, src, portNum)) return false;
        if (queryFilters && !queryFilters->empty()) {
            XcsetQueryValueResolver resolver(src, record, portNum, ext, byName, cables, switches);
            if (!queryFilters->passes(resolver)) return false;
        }
        return true;
    };

    // The order follows the rows: a looked-up column whose source shows up
    // only in later rows moves behind the plain ones.
    XcsetOutputOrder::Builder order(columns, metadataNames);
    // First walk, which writes nothing. Take a looked-up cable column L and a plain column P: if
    // the first passing row has a cable, the order is L, P. If only a later row has one, P is
    // already placed and the order is P, L.
    forEachPort(context, [&](const collected_data_t* record, int portNum) {
        if (!passes(record, portNum)) return;
        const counters_src_t* src = sourceOf(record->data);
        const bool hasCable = readsCables && cables.find(src) != nullptr;
        const bool hasSwitch = switches.find(src->node_guid) != nullptr;
        for (size_t i = 0; i < columns.size(); ++i)
            if (XcsetOutputOrder::isFirstGroup(columns[i], stringsAsLabels)) order.placeColumn(i);
        order.placeMetadata();
        for (size_t i = 0; i < columns.size(); ++i) {
            const CounterAccessor& c = columns[i];
            if (!c.isLookupGrouped || XcsetOutputOrder::isFirstGroup(c, stringsAsLabels)) continue;
            // Only cable and switch columns depend on a record being found; other looked-up
            // columns count as present in each row.
            const bool present = c.isCableField ? hasCable : c.isSwitchGeneralField ? hasSwitch : true;
            if (present) order.placeColumn(i);
        }
        for (size_t i = 0; i < columns.size(); ++i)
            if (!XcsetOutputOrder::isFirstGroup(columns[i], stringsAsLabels) && !columns[i].isLookupGrouped)
                order.placeColumn(i);
    });
    const XcsetOutputOrder::Builder defaults =
        XcsetOutputOrder::build(columns, metadataNames, stringsAsLabels);
    // Entries no row placed follow in the default order (all of it when no
    // row passed).
    for (uint64_t entry : defaults.order) {
        // The placing calls ignore what already has a place, so this loop adds only leftovers.
        // Metadata is placed as a whole at the first sentinel, and further sentinels change
        // nothing.
        if (entry == XcsetOutputOrder::kMetadataSentinel) {
            order.placeMetadata();
        } else {
            order.placeColumn(entry);
        }
    }

    std::string header;
    // Renaming touches the header text alone; the order and the test for equal titles have already
    // used the original names.
    auto title = [&](const std::string& text) {
        writeText(header, renameTitles ? HeaderRename::displayName(text) : text);
    };
    title("timestamp");
    if (options_.useTagAsLabel) {
        header += ',';
        title("tag");
    }
    // Walks placedMetadata in step with the sentinels: with names a and b, the first sentinel is
    // titled a and the second b.
    size_t marker = 0;
    for (uint64_t entry : order.order) {
        header += ',';
        if (entry == XcsetOutputOrder::kMetadataSentinel) {
            title(order.placedMetadata[marker++]);
        } else {
            title(columns[entry].displayName);
        }
    }
    header += '\n';

    if (!order.placedMetadata.empty() && options_.withMetadata && options_.metadataStorage)
        metadataFile_ = options_.metadataStorage->getMetadataFileForTypeName("counters");
    // Separate from missingValueText(): metadata cells look at this one variable and fall back to
    // an empty text, whatever the N/A switch says.
    const char* empty = zur_getenv("PROMETHEUS_EMPTY_DATA_FIELD");
    const std::string metadataMissing = empty ? empty : "";

    bool headerWritten = false;
    std::string row;
    // Second walk, which writes each passing row in the settled order. Columns without data still
    // get their separator, so the rows keep the header's layout.
    forEachPort(context, [&](const collected_data_t* record, int portNum) {
        if (!passes(record, portNum)) return;
        const collected_data_ext_t* ext = record->data;
        const counters_src_t* src = sourceOf(ext);
        const collected_cable_data_t* cable = readsCables ? cables.find(src) : nullptr;
        // Same rule as in the resolver, so the tag, the cable cells and the query filters agree on
        // whether the port has a cable.
        if (cable && cable->timestamp == 0) cable = nullptr;
        const sw_general_info_t* general = switches.find(src->node_guid);
        // The header waits for the first passing row, so a request whose filters reject each port
        // writes nothing and still returns 0.
        if (!headerWritten) {
            out_.write(header.data(), static_cast<std::streamsize>(header.size()));
            headerWritten = true;
        }
        // One buffer serves all rows and must be emptied first, or the previous row would be
        // written again.
        row.clear();
        const uint64_t recorded = recordTimestamp(record);
        // A record without a time of its own takes the time of the iteration.
        writeXcsetTimestamp(row, recorded ? recorded : context->iteration_timestamp);
        if (options_.useTagAsLabel) {
            row += ',';
            // Names the extra records found for this port. With neither, the cell is empty but its
            // separator has already been added.
            row += cable && general ? "cables+switch" : cable ? "cables" : general ? "switch" : "";
        }
        bool metadataDone = false;
        for (uint64_t entry : order.order) {
            if (entry == XcsetOutputOrder::kMetadataSentinel) {
                // The call gets all placed names at once, so it runs at the first sentinel and the
                // others are passed over; a call per sentinel would repeat the cells. Sentinels
                // stand next to each other in the order, so the cells line up with their titles.
                // The continue also bypasses the separator below, which belongs to ordinary
                // columns.
                if (!metadataDone)
                    appendCsetMetadata(row, ext, src, portNum, order.placedMetadata, metadataMissing);
                metadataDone = true;
                continue;
            }
            row += ',';
            writeXcsetAccessorValue(row, columns[entry], ext, cable, general);
        }
        row += '\n';
        out_.write(row.data(), static_cast<std::streamsize>(row.size()));
    });
    return 0;
}

bool Serializer::shouldSkipXcsetRow(const export_api_context_t* context, const collected_data_t* record,
                                    int portNum) const
{
    // Checks its own arguments instead of relying on forEachPort(), then leaves the decision to
    // shouldSkipPortRow().
    if (!context || !record) return true;
    const counters_src_t* src = sourceOf(record->data);
    if (!src) return true;
    return shouldSkipPortRow(context, record, portNum, src);
}

void Serializer::writeXcsetTimestamp(std::string& out, uint64_t timestamp) const
{
    // Without the microsecond option the value is divided by 1000 and the remainder dropped:
    // 1700000000123456 becomes 1700000000123.
    out += std::to_string(options_.timestampMicroseconds ? timestamp : timestamp / 1000);
}

void Serializer::writeXcsetAccessorValue(std::string& out, const CounterAccessor& column,
                                         const collected_data_ext_t* ext, const collected_cable_data_t* cable,
                                         const sw_general_info_t* general) const
{
    // Tested first because the cell writers dereference column.counter. Throughout this method the
    // missing-value text means that there is no record to read; a sentinel inside an existing
    // record gets the NA indicator from the cell writer instead.
    if (!column.counter || column.isSectionDisabled) {
        out += missingValueText();
    } else if (column.isCableField) {
        if (cable) {
            writeCableCounterWithLookup(out, cable, column);
        } else {
            out += missingValueText();
        }
    } else if (column.isSwitchGeneralField) {
        if (general) {
            writeCounterWithLookup(out, reinterpret_cast<const uint8_t*>(general), column);
        } else {
            out += missingValueText();
        }
    } else if (const uint8_t* record = getStructPointer(ext, column.meta)) {
        writeCounterWithLookup(out, record, column);
    } else {
        out += missingValueText();
    }
}

namespace {

// One cell of a port, switch or cable record: NA sentinels, then a lookup's
// name, then the number.
template <typename Text, typename Real, typename Integer>
void writeLookedUpCell(std::string& out, const Serializer& serializer, const CounterAccessor& column,
                       Text text, Real real, Integer integer, bool (*isSentinel)(uint64_t, uint32_t))
{
    // The kind selects the reader: 2 is text, 1 is floating point and the rest are integers.
    // Readers come in as callables, so only the one that fits the column touches the record.
    if (column.valueKind == 2) {
        const std::string_view value = text();
        // This branch does not ask isConvertMaxToNAEnabled(), which the two numeric branches do.
        if (isStringSentinel(value.data(), value.size())) {
            out += getNAIndicatorText();
        } else {
            writeText(out, value);
        }
        return;
    }
    if (column.valueKind == 1) {
        const double value = real();
        if (isConvertMaxToNAEnabled() && isDoubleSentinel(value)) {
            out += getNAIndicatorText();
        } else {
            writeDefaultDouble(out, value);
        }
        return;
    }
    const uint64_t value = integer();
    // Comes before the lookup, so with the conversion enabled a sentinel gives the NA text even if
    // the table has a name for that value.
    if (isConvertMaxToNAEnabled() && isSentinel(value, column.counter->type)) {
        out += getNAIndicatorText();
        return;
    }
    if (column.hasLookup && !serializer.shouldSkipLookup(column)) {
        const std::string name = serializer.lookupTable().lookup(column.lookupKey, value);
        // An empty name falls through to the plain number, so values the table doesn't name remain
        // visible.
        if (!name.empty()) {
            writeText(out, name);
            return;
        }
    }
    writeValue(out, value, column.asHex, column.counter);
}

} // namespace

// Serves port records and, cast to bytes, switch records. The record must not be null;
// writeXcsetAccessorValue() makes sure of that.
void Serializer::writeCounterWithLookup(std::string& out, const uint8_t* record,
                                        const CounterAccessor& column) const
{
    const counter_data* c = column.counter;
    writeLookedUpCell(
        out, *this, column, [&] { return readStringValue(record, c); },
        [&] { return readDoubleValue(record, c); }, [&] { return readCounterValue(record, c); },
        isMaxSentinelValuePromoted);
}

// An 8-bit cable counter is never a sentinel (isMaxSentinelValue).
void Serializer::writeCableCounterWithLookup(std::string& out, const collected_cable_data_t* cable,
                                             const CounterAccessor& column) const
{
    const counter_data* c = column.counter;
    // The real value is widened to double so that cable cells share the formatting and the
    // sentinel test of the other records.
    writeLookedUpCell(
        out, *this, column, [&] { return readCableStringValue(cable, c); },
        [&] { return static_cast<double>(readCableFloatValue(cable, c)); },
        [&] { return readCableCounterValue(cable, c); }, isMaxSentinelValue);
}

bool Serializer::shouldSkipLookup(const CounterAccessor& column) const
{
    // rawValues turns off all lookups and makes the field list irrelevant. Otherwise a non-empty
    // list names the columns, by title, that stay numeric, and an empty one leaves lookups on.
    if (options_.rawValues) return true;
    if (!options_.rawValueFields.empty()) return options_.rawValueFields.count(column.displayName) != 0;
    return false;
}

// One cable column is enough. With none, the row writer skips the cable searches, so the tag can't
// report a cable either.
bool Serializer::needsXcsetCableLock(const std::vector<CounterAccessor>& columns) const
{
    for (const CounterAccessor& column : columns)
        if (column.isCableField) return true;
    return false;
}

// Decides whether SwitchGeneralAccess copies anything. Without such a column its find() returns
// null throughout, so the tag names a switch only for sets that read switch fields.
bool Serializer::needsXcsetSwitchGeneral(const std::vector<CounterAccessor>& columns) const
{
    for (const CounterAccessor& column : columns)
        if (column.isSwitchGeneralField) return true;
    return false;
}

} // namespace zur::direct_csv
