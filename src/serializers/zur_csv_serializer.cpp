/*
 * Builds a CSV table whose columns become known only as rows arrive. The constructor registers the
 * fixed columns; serializeCounterSet adds the columns of each set, fills one row by column index
 * and keeps it in memory. generateOutput then writes the header and all rows, so it has to run
 * after the last counter set. Cells are stored as finished CSV text, and the output step only
 * joins them with delimiters.
 */
#include "serializers/zur_csv_serializer.h"

#include <charconv>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "serializers/zur_csv_text.h"

using zur::data::Counter;

namespace {

bool useAliasesForCsv()
{
    // The environment is read at the first call only; a later change to the variable has no effect
    // in this process.
    static const bool value = zur_getenv_bool("PROMETHEUS_USE_ALIASES_FOR_CSV", true);
    return value;
}

const std::map<std::string, std::string>& headerDisplayMap()
{
    static const std::map<std::string, std::string> map = CsvSerializer::getHeaderDisplayMap();
    return map;
}

std::string decimal(uint64_t value)
{
    // The largest uint64_t has 20 digits, so 24 bytes always suffice. to_chars writes no
    // terminator, which is why the string is built from the returned end pointer.
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

} // namespace

CsvSerializer::CsvSerializer(bool useLabels_, bool printTimestamps_, bool useTagAsLabel_,
                             bool usecTimestamps_, zur::data::MetadataStorage* metadataStorage_,
                             std::ostream& stream_, bool rawValues)
    : PrometheusSerializer(useLabels_, printTimestamps_, useTagAsLabel_, usecTimestamps_, metadataStorage_,
                           stream_, rawValues)
{
    useTypenameAsLabel = zur_getenv_bool("PROMETHEUS_USE_TYPENAME_AS_LABEL", false);
    const char* empty = zur_getenv("ZUR_PROMETHEUS_EMPTY_DATA_FIELD");
    emptyDataField = empty ? empty : "";
    // Escaped once here, because this text is copied unchanged into every cell that a row leaves
    // unfilled.
    emptyCell_ = zur::data::csvField(emptyDataField);
    // The order of these calls fixes the leading columns: with timestamps and tags on, timestamp
    // gets the first index, then source_id, then tag.
    if (printTimestamps) registerColumn("timestamp");
    registerColumn("source_id");
    if (useTagAsLabel) registerColumn("tag");
    if (useTypenameAsLabel) registerColumn("data_type");
}

uint64_t CsvSerializer::registerColumn(const std::string& name)
{
    // emplace leaves a known name alone, so sets that share a column name share its index. The
    // counter moves only for new names, which lets nextColumnIndex serve as the row width too.
    auto [it, added] = columns.emplace(name, nextColumnIndex);
    if (added) ++nextColumnIndex;
    return it->second;
}

std::map<std::string, std::string> CsvSerializer::getHeaderDisplayMap()
{
    return zur::data::parseCsvHeaderRename();
}

void CsvSerializer::serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                        const zur::data::CounterSet& counterSet,
                                        const zur_counters_data_t* block, uint64_t timestamp, const char*)
{
    // Tested before any column is registered, so a filtered set adds neither a row nor columns to
    // the header.
    if (counterSet.value_filter_ && counterSet.value_filter_->match(timestamp, block)) {
        zur_log_debug("CsvSerializer::filterCounters: counter set was filtered by value");
        return;
    }
    // An alias that two counters of the set share would hide one value:
    // those counters take their full names.
    const bool aliases = useAliasesForCsv();
    // Null means that aliases are off, and both lambdas below then select full names.
    const zur::data::CounterNames::Choice* choice = aliases ? &counterNames_.of(counterSet) : nullptr;
    const auto& labels = counterSet.label_counters_;
    const auto& counters = counterSet.counters_;
    auto labelAlias = [&](size_t i) { return choice && !choice->labelByName(i); };
    auto valueAlias = [&](size_t i) { return choice && !choice->valueByName(i); };

    // Every name of this set must be registered before the row is sized, or its index could lie
    // outside the row.
    for (size_t i = 0; i < labels.size(); ++i)
        registerColumn(labelAlias(i) ? labels[i].caption_ : labels[i].name_);
    std::map<std::string, std::string> metadata;
    if (useLabels && metadataStorage) {
        metadata = metadataStorage->getMetadata(sourceId, counterSet, block);
        for (const auto& [name, value] : metadata) {
            zur_log_debug("[csv] metadata : key = '%s', value = '%s'", name.c_str(), value.c_str());
            registerColumn(name);
        }
    }
    for (size_t i = 0; i < counters.size(); ++i)
        registerColumn(valueAlias(i) ? counters[i].caption_ : counters[i].name_);

    // The row is as wide as the columns known so far. If earlier sets made 6 columns and this one
    // adds 2, this row has 8 cells, the earlier rows keep 6 until generateOutput, and cells of
    // columns foreign to this set stay empty.
    Row row(nextColumnIndex, emptyCell_);
    auto fixed = [&](const char* name, std::string_view text) {
        auto it = columns.find(name);
        if (it != columns.end()) row[it->second] = zur::data::csvField(text);
    };
    // Division by 1000 turns microseconds into milliseconds: 5000123 is written as 5000.
    if (printTimestamps) fixed("timestamp", decimal(usecTimestamps ? timestamp : timestamp / 1000));
    if (!sourceId.empty()) fixed("source_id", sourceId);
    if (useTagAsLabel) fixed("tag", tag.text());
    if (useTypenameAsLabel) fixed("data_type", counterSet.type_name_);
    for (size_t i = 0; i < labels.size(); ++i)
        appendLineItem(labels[i], block, labelAlias(i), row);
    for (size_t i = 0; i < counters.size(); ++i)
        appendLineItem(counters[i], block, valueAlias(i), row);
    for (const auto& [name, value] : metadata)
        row[columns.at(name)] = zur::data::csvField(value);
    rows.push_back(std::move(row));
}

void CsvSerializer::appendLineItem(const Counter& counter, const zur_counters_data_t* block, bool useAliases,
                                   std::vector<std::string>& row) const
{
    // at() throws for an unregistered name, so useAliases must be the same choice with which the
    // caller registered this counter's column.
    const uint64_t index = columns.at(useAliases ? counter.caption_ : counter.name_);
    std::string cell;
    zur::data::appendCsvCounterCell(cell, counter, block, getCounterFormat(counter, format));
    row[index] = std::move(cell);
}

std::vector<std::string> CsvSerializer::columnNames() const
{
    // The map is sorted by name, so it is turned round here into a list in index order. Each index
    // belongs to one name, which leaves no slot blank.
    std::vector<std::string> names(nextColumnIndex);
    for (const auto& [name, index] : columns)
        names[index] = name;
    return names;
}

void CsvSerializer::generateOutput()
{
    const auto& display = headerDisplayMap();
    // Without rows nothing is written, not even the header.
    if (rows.empty()) return;
    std::string text;
    bool first = true;
    for (const std::string& name : columnNames()) {
        if (!first) text += CSV_DELIMITER;
        first = false;
        // Renaming touches the header text only; rows and look-ups keep using the registered
        // names.
        auto it = display.find(name);
        zur::data::appendCsvField(text, it == display.end() ? name : it->second);
    }
    text += '\n';
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (Row& row : rows) {
        // Rows stored before later columns appeared are padded here, so that each line has as many
        // cells as the header.
        row.resize(nextColumnIndex, emptyCell_);
        text.clear();
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) text += CSV_DELIMITER;
            text += row[i];
        }
        text += '\n';
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

// Python events and collection requests have no CSV form; both methods throw, so the caller gets
// an error and not an empty result.
void CsvSerializer::serializePythonEvent(const std::string&, const CacheContext::CachedEvent&)
{
    throw yrn::http::ErrorNotImplemented("CSV serialization not yet implemented for the Python events");
}

void CsvSerializer::serializeGetCollection(uint64_t, const char*, const char*, size_t, bool)
{
    throw yrn::http::ErrorNotImplemented("CSV serialization not yet implemented for the collection requests");
}
