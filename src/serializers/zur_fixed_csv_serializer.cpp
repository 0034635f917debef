/*
 * Writes counter sets as CSV with a fixed set of columns, straight to the stream. The header is
 * taken from the first counter set, so later sets line up with it only if they have the same
 * counters in the same order. Header and rows are built by separate code that must agree on the
 * order: timestamp, source id, tag, type name, label counters, value counters, with the first four
 * depending on the same options in both. Events and collection requests are refused with an
 * exception.
 */
#include "serializers/zur_fixed_csv_serializer.h"

#include <charconv>

#include "http/http_error.h"
#include "serializers/zur_csv_text.h"

using zur::data::Counter;

FixedCSVSerializer::FixedCSVSerializer(const zur::data::RenderOptions& options_,
                                       zur::data::MetadataStorage* metadataStorage_, std::ostream& stream_)
    : PrometheusSerializer(options_, metadataStorage_, stream_), options(options_)
{
}

// Columns are named by the counters' captions, not their full names. The tag plays no part in the
// header.
void FixedCSVSerializer::serializeHeader(const zur::prometheus::Tag&,
                                         const zur::data::CounterSet& counterSet) const
{
    std::string line;
    const char* separator = "";
    // The separator is empty until the first cell is written, so the line never starts with a
    // comma, whichever optional columns are off.
    auto cell = [&](std::string_view name) {
        line += separator;
        separator = ",";
        zur::data::appendCsvField(line, name);
    };
    if (printTimestamps) cell(timestampColumnName);
    if (options.useSourceIdAsLabel) cell(sourceIdColumnName);
    if (useTagAsLabel) cell(tagColumnName);
    if (options.useTypenameAsLabel) cell(dataTypeColumnName);
    for (const Counter& c : counterSet.label_counters_)
        cell(c.caption_);
    for (const Counter& c : counterSet.counters_)
        cell(c.caption_);
    line += '\n';
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    stream.flush();
}

void FixedCSVSerializer::serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                             const zur::data::CounterSet& counterSet,
                                             const zur_counters_data_t* block, uint64_t timestamp,
                                             const char*)
{
    checkPayloadSizeLimit();
    // Done once per serializer, before the first row; the counter sets of later calls do not
    // change the header.
    if (!headerWritten) {
        serializeHeader(tag, counterSet);
        headerWritten = true;
    }
    // Empty before the first cell and "," afterwards. It is handed by reference to both
    // serializeCounters calls, so the first counter gets no comma when all the leading columns are
    // off.
    std::string separator;
    auto leading = [&](std::string_view text) {
        stream << separator;
        if (separator.empty()) separator.push_back(',');
        const std::string field = zur::data::csvField(text);
        stream.write(field.data(), static_cast<std::streamsize>(field.size()));
    };
    if (printTimestamps) {
        // The largest uint64_t has 20 digits, so the buffer always suffices. to_chars adds no
        // terminator; the length comes from the end pointer.
        char buffer[24];
        const uint64_t value = usecTimestamps ? timestamp : timestamp / 1000;
        leading(std::string_view(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
    }
    if (options.useSourceIdAsLabel) leading(sourceId);
    if (useTagAsLabel) leading(tag.text());
    if (options.useTypenameAsLabel) leading(counterSet.type_name_);
    const zur::data::Format cellFormat = format | zur::data::kFormatCsvQuoting;
    // Label counters before value counters, as in the header; swapping the calls would put values
    // under the wrong names.
    serializeCounters(counterSet.label_counters_, separator, sourceId, tag, block, counterSet, cellFormat);
    serializeCounters(counterSet.counters_, separator, sourceId, tag, block, counterSet, cellFormat);
    stream << stream.widen('\n');
    stream.flush();
}

// Writes one cell per counter, with template_kind_ choosing its source: the block, the metadata,
// the source id, the tag or the type name.
void FixedCSVSerializer::serializeCounters(const std::vector<Counter>& counters, std::string& separator,
                                           const std::string& sourceId, const zur::prometheus::Tag& tag,
                                           const zur_counters_data_t* block,
                                           const zur::data::CounterSet& counterSet,
                                           zur::data::Format cellFormat)
{
    std::map<std::string, std::string> metadata;
    // Fetched once per list, not per counter. Without useLabels or a storage the map stays empty
    // and the metadata cells show the empty-data text.
    if (useLabels && metadataStorage) metadata = metadataStorage->getMetadata(sourceId, counterSet, block);
    std::string cell;
    for (const Counter& c : counters) {
        // The separator is put in before the kind is examined, so an unknown kind still yields an
        // empty cell and the cells after it keep their columns.
        cell = separator;
        if (separator.empty()) separator.push_back(',');
        switch (c.template_kind_) {
        case 0: zur::data::appendCsvCounterCell(cell, c, block, getCounterFormat(c, cellFormat)); break;
        case 1: {
            // Found by the caption, the same text that names the column. A missing entry and an
            // empty value are treated alike.
            auto it = metadata.find(c.caption_);
            zur::data::appendCsvField(
                cell, it == metadata.end() || it->second.empty() ? options.emptyDataField : it->second);
            break;
        }
        case 2: zur::data::appendCsvField(cell, sourceId); break;
        case 3: zur::data::appendCsvField(cell, tag.text()); break;
        case 4: zur::data::appendCsvField(cell, counterSet.type_name_); break;
        default: break;
        }
        stream.write(cell.data(), static_cast<std::streamsize>(cell.size()));
    }
}

// Throws before anything is written, so the stream is left as it was.
void FixedCSVSerializer::serializePythonEvent(const std::string&, const CacheContext::CachedEvent&)
{
    throw yrn::http::ErrorNotImplemented("Fixed CSV serialization not yet implemented for the Python events");
}

void FixedCSVSerializer::serializeGetCollection(uint64_t, const char*, const char*, size_t, bool)
{
    throw yrn::http::ErrorNotImplemented(
        "Fixed CSV serialization not yet implemented for the collection requests");
}
