/*
 * Writes counter sets as one CSV table, building the text of each row when its set arrives. The
 * first set with a given id fixes a placement, which says for every column known by then where its
 * cell comes from; later sets with that id reuse it. Columns keep their index once registered, and
 * new ones are added at the end. A row therefore only has to remember its field count, and
 * generateOutput writes the header and fills up the shorter rows. All of this runs on unlocked
 * members, so calls on one object must not overlap.
 */
#include "serializers/zur_fast_csv_serializer.h"

#include <strings.h>

#include <charconv>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_file.h"
#include "serializers/zur_counter_names.h"
#include "serializers/zur_csv_text.h"

namespace zur::data {
namespace {

// One limit for the whole process, shared by all serializer objects.
zur::common::RateLimit gEmptyRowLimit;

const std::map<std::string, std::string>& headerDisplayMap()
{
    // The setting is read on first use and kept for the life of the process, so a later change of
    // the environment has no effect on headers.
    static const std::map<std::string, std::string> map = FastCSVSerializer::getHeaderDisplayMap();
    return map;
}

} // namespace

// The chosen built-in columns are registered before any counter set is seen, so they come first in
// the table, in this order.
FastCSVSerializer::FastCSVSerializer(const RenderOptions& options_, MetadataStorage* metadataStorage_,
                                     std::ostream& stream_)
    : PrometheusSerializer(options_, metadataStorage_, stream_), options(options_),
      emptyCell_(csvField(options_.emptyDataField))
{
    if (options.printTimestamps) timestampColumn = addColumn("timestamp");
    if (options.useSourceIdAsLabel) sourceIdColumn = addColumn("source_id");
    if (options.useTagAsLabel) tagColumn = addColumn("tag");
    if (options.useTypenameAsLabel) dataTypeColumn = addColumn("data_type");
}

uint64_t FastCSVSerializer::addColumn(const std::string& name)
{
    // The index offered is the current column count, and emplace ignores it when the name exists.
    // With three columns a new name gets index 3, while a known name gets its old index back. This
    // keeps the indexes free of gaps, which writeHeader needs.
    return columns.emplace(name, columns.size()).first->second;
}

std::map<std::string, std::string> FastCSVSerializer::getHeaderDisplayMap()
{
    return parseCsvHeaderRename();
}

std::map<std::string, std::string> FastCSVSerializer::getMetadata(const std::string& sourceId,
                                                                  const CounterSet& counterSet,
                                                                  const zur_counters_data_t* block) const
{
    if (!useLabels || !metadataStorage) return {};
    return metadataStorage->getMetadata(sourceId, counterSet, block);
}

void FastCSVSerializer::serializeCounterValue(const Counter& counter, const zur_counters_data_t* block,
                                              std::string& out) const
{
    appendCsvCounterCell(out, counter, block, getCounterFormat(counter, format | kFormatCsvQuoting));
}

// Works in two passes: first every column of the set is registered, then the cells are sized and
// filled. The order matters because the number of cells is known only after the last registration.
FastCSVSerializer::Placement FastCSVSerializer::constructCountersPlacement(const CounterSet& set)
{
    // An alias that two counters of the set share would hide one value:
    // those counters take their full names.
    const bool aliases = options.useNameAliases;
    const CounterNames::Choice choice = aliases ? CounterNames::compute(set) : CounterNames::Choice{};
    auto columnName = [aliases](const Counter& c, bool byName) -> const std::string& {
        return aliases && !byName ? c.caption_ : c.name_;
    };
    Placement placement;
    std::vector<uint64_t> labelColumns;
    for (size_t i = 0; i < set.label_counters_.size(); ++i)
        labelColumns.push_back(addColumn(columnName(set.label_counters_[i], choice.labelByName(i))));
    std::vector<uint64_t> metadataColumns;
    if (options.useLabels && metadataStorage) {
        // The storage's mutex is released before the file's is taken.
        if (const auto file = metadataStorage->getMetadataFileForTypeName(set.type_name_)) {
            placement.metadataNames = file->firstRowLabelNames();
            for (const std::string& name : placement.metadataNames)
                metadataColumns.push_back(addColumn(name));
        }
    }
    std::vector<std::pair<uint64_t, uint32_t>> valueColumns; // column, counter position
    for (size_t i = 0; i < set.counters_.size(); ++i) {
        const std::string& name = columnName(set.counters_[i], choice.valueByName(i));
        // If there is no source id column yet, a counter of this name in any letter case provides
        // it. The cell then shows the source id passed by the caller, and the counter's own value
        // is not printed.
        if (sourceIdColumn == kNone && strcasecmp(name.c_str(), "source_id") == 0) {
            sourceIdColumn = addColumn(name);
            continue;
        }
        valueColumns.emplace_back(addColumn(name), static_cast<uint32_t>(i));
    }

    // The row covers all columns known now, including those of other sets, which keep the default
    // source. Columns registered later are not in it and are padded on output.
    placement.cells.assign(columns.size(), ValueSource{});
    auto place = [&placement](uint64_t column, uint32_t kind, uint32_t position) {
        // The built-in columns below are placed whether or not they were chosen, so an index
        // outside the row has to be ignored.
        if (column < placement.cells.size()) placement.cells[column] = ValueSource{position, kind};
    };
    place(timestampColumn, ValueSource::BlockTimestamp, 0);
    place(sourceIdColumn, ValueSource::SourceIdText, 0);
    place(tagColumn, ValueSource::TagText, 0);
    place(dataTypeColumn, ValueSource::TypeName, 0);
    // When several sources share a column the last one placed wins: labels replace values, and
    // metadata labels replace both.
    for (const auto& [column, position] : valueColumns)
        place(column, ValueSource::ValueCounter, position);
    for (size_t i = 0; i < labelColumns.size(); ++i)
        place(labelColumns[i], ValueSource::LabelCounter, static_cast<uint32_t>(i));
    for (size_t i = 0; i < metadataColumns.size(); ++i)
        place(metadataColumns[i], ValueSource::MetadataLabel, static_cast<uint32_t>(i));
    return placement;
}

const FastCSVSerializer::Placement& FastCSVSerializer::getCountersPlacement(const CounterSet& counterSet)
{
    auto it = placements.find(counterSet.id_);
    if (it == placements.end())
        it = placements.emplace(counterSet.id_, constructCountersPlacement(counterSet)).first;
    return it->second;
}

void FastCSVSerializer::serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                            const CounterSet& counterSet, const zur_counters_data_t* block,
                                            uint64_t timestamp, const char*)
{
    // The limit is tested before a row is added, so the last row may exceed it. With a limit of
    // 100 and 90 bytes held, a row of 30 is still taken, and the next call throws at 120. Zero
    // means no limit.
    if (payloadSizeLimit != 0 && bufferedBytes >= payloadSizeLimit) {
        char message[96];
        std::snprintf(message, sizeof(message), "Payload size %zu exceeded limit %zu",
                      static_cast<size_t>(bufferedBytes), static_cast<size_t>(payloadSizeLimit));
        throw yrn::http::ErrorPayloadSizeLimitExceeded(message);
    }
    if (counterSet.value_filter_ && counterSet.value_filter_->match(timestamp, block)) {
        zur_log_debug("FastCSVSerializer::filterCounters: counter set was filtered by value");
        return;
    }
    const std::map<std::string, std::string> metadata = getMetadata(sourceId, counterSet, block);
    const Placement& placement = getCountersPlacement(counterSet);
    // The scratch string keeps its capacity between calls; the stored row gets its own copy.
    std::string& text = scratch_;
    text.clear();
    for (const ValueSource& cell : placement.cells) {
        switch (cell.kind) {
        case ValueSource::EmptyCell: text += emptyCell_; break;
        case ValueSource::ValueCounter:
            serializeCounterValue(counterSet.counters_[cell.position], block, text);
            break;
        case ValueSource::LabelCounter:
            serializeCounterValue(counterSet.label_counters_[cell.position], block, text);
            break;
        case ValueSource::MetadataLabel: {
            // By the column's label name: a block whose labels differ from
            // the file's first row leaves the others empty.
            auto it = metadata.find(placement.metadataNames[cell.position]);
            if (it == metadata.end())
                text += emptyCell_;
            else
                appendCsvField(text, it->second);
            break;
        }
        case ValueSource::BlockTimestamp: {
            // The largest 64-bit value has 20 digits, so 24 characters always suffice and the
            // result needs no error check.
            char buffer[24];
            // The timestamp arrives in microseconds and is cut, not rounded, to milliseconds:
            // 1700000000123999 becomes 1700000000123.
            const uint64_t value = usecTimestamps ? timestamp : timestamp / 1000;
            text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
            break;
        }
        case ValueSource::SourceIdText: appendCsvField(text, sourceId); break;
        case ValueSource::TagText: appendCsvField(text, tag.text()); break;
        case ValueSource::TypeName: appendCsvField(text, counterSet.type_name_); break;
        default: break;
        }
        // Every cell ends with a comma, the last one too, as in 1,2, for two cells. generateOutput
        // drops the final comma, so the two places must change together.
        text += ',';
    }
    // The field count is stored because the table may have gained columns by the time the row is
    // written.
    rows.push_back(Row{placement.cells.size(), text});
    bufferedBytes += text.size();
}

void FastCSVSerializer::writeHeader()
{
    const auto& display = headerDisplayMap();
    // Turns the name-to-index map around into a list by position. Every slot gets a pointer
    // because the indexes run from 0 without gaps.
    std::vector<const std::string*> names(columns.size());
    for (const auto& [name, index] : columns)
        names[index] = &name;
    std::string line;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) line += ',';
        auto it = display.find(*names[i]);
        // The display name is looked up by the raw column name, and the quoting comes last, so a
        // rename may itself contain a quote or a line break.
        appendCsvField(line, it == display.end() ? *names[i] : it->second);
    }
    line += '\n';
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    headerWritten = true;
}

void FastCSVSerializer::generateOutput()
{
    if (rows.empty()) return;
    if (!headerWritten) writeHeader();
    std::string padding;
    for (Row& row : rows) {
        // For an empty text the length minus one below would wrap around to a huge count, so such
        // a row is skipped.
        if (row.rowText.empty()) {
            if (gEmptyRowLimit.Pass(ZUR_LOG_LEVEL_WARNING))
                zur_log_warning("FastCSVSerializer::generateOutput: row.data is empty");
            continue;
        }
        stream.write(row.rowText.data(), static_cast<std::streamsize>(row.rowText.size() - 1));
        padding.clear();
        // One separator and one empty cell are added per missing column: a row of 3 fields in a
        // table of 5 columns gets two more.
        for (size_t i = row.fieldCount; i < columns.size(); ++i) {
            padding += ',';
            padding += emptyCell_;
        }
        padding += '\n';
        stream.write(padding.data(), static_cast<std::streamsize>(padding.size()));
        // Written rows are released, so the rows and the output together
        // hold little more than one copy of the text.
        std::string().swap(row.rowText);
    }
}

void FastCSVSerializer::serializeMetricsData(const zur::metrics::SingleValueMetricsData& store,
                                             const zur::metrics::MetricsFilter& filter, const std::string&)
{
    serializeMetrics(store, filter);
}

// Throws before touching any state, so the rows already gathered stay as they are.
void FastCSVSerializer::serializePythonEvent(const std::string&, const CacheContext::CachedEvent&)
{
    throw yrn::http::ErrorNotImplemented("CSV serialization not yet implemented for the Python events");
}

void FastCSVSerializer::serializeGetCollection(uint64_t, const char*, const char*, size_t, bool)
{
    throw yrn::http::ErrorNotImplemented("CSV serialization not yet implemented for the collection requests");
}

} // namespace zur::data
