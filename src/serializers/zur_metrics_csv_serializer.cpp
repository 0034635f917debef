/*
 * Writes a metrics store as CSV, with a header line followed by one row per series. Columns are
 * gathered in a first pass over labels, plain metrics and histograms; two further passes over the
 * same store fill the rows, finding each cell by column name. The column table, number format,
 * timestamp settings and stream belong to the FastCSVSerializer passed in, so its state changes
 * along the way. The header must come after the last column and before the first row, because a
 * row's width is fixed when it is created.
 */
#include "serializers/zur_metrics_csv_serializer.h"

#include <sstream>

#include "common/zur_export.h"
#include "serializers/zur_csv_text.h"
#include "serializers/zur_fast_csv_serializer.h"

namespace zur::data {

// Replaces the contents of out instead of appending to them.
template <typename T> void printValueToString(const T& value, Format format, std::string& out)
{
    std::ostringstream text;
    printValueAs<T>(value, format, text);
    out = text.str();
}

// The template body is visible only in this source, so other sources can link only against the
// types instantiated here; a further type needs its own line.
template void printValueToString<unsigned long>(const unsigned long&, Format, std::string&);
template void printValueToString<long>(const long&, Format, std::string&);
template void printValueToString<double>(const double&, Format, std::string&);

namespace {

using zur::metrics::HistogramBuckets;

// A histogram metric whose name cannot be taken is skipped.
template <typename Store> bool histogramName(const Store& store, uint64_t metricId, std::string& name)
{
    // Turning the exception into false lets the callers go on with the next metric. If it escaped,
    // their outer catch would end all remaining histograms.
    try {
        name = store.symbol_table.get_symbol(metricId);
        return true;
    } catch (...) {
        return false;
    }
}

// Builds a column name such as "lat_bucket2" from "lat", "_bucket" and 2. Header and rows both use
// it, so their names agree.
std::string numbered(const std::string& name, const char* suffix, size_t i)
{
    return name + suffix + std::to_string(i);
}

} // namespace

// Quoting is added on top of the serializer's own format flags, whatever they are.
template <typename Store> Format MetricsDataCSVSerializer<Store>::valueFormat() const
{
    return static_cast<Format>(serializer_.format | kFormatCsvQuoting);
}

// An empty filter lets every metric through.
template <typename Store> bool MetricsDataCSVSerializer<Store>::passes(const std::string& metricName) const
{
    return filter_.size() == 0 || filter_.exists(metricName);
}

// setupColumns calls this once per series, so a metric with several label sets passes its name
// repeatedly.
template <typename Store> uint64_t MetricsDataCSVSerializer<Store>::addColumn(const std::string& name)
{
    return serializer_.addColumn(name);
}

template <typename Store>
uint64_t MetricsDataCSVSerializer<Store>::getColumnIndex(const std::string& name) const
{
    // Looking up with at() adds no column, so rows can use only names that setupColumns has
    // registered.
    return serializer_.columns.at(name);
}

template <typename Store>
void MetricsDataCSVSerializer<Store>::collectSeriesKeys(
    const Store& store, std::vector<std::pair<uint64_t, uint64_t>>& keys) const
{
    // Each pair holds a metric id and a label set id, in that order.
    store.collect_from_caches_impl(keys);
}

template <typename Store> void MetricsDataCSVSerializer<Store>::serialize(const Store& store)
{
    // All columns have to be known before the header is written, and the rows depend on them too.
    setupColumns(store);
    serializer_.writeHeader();
    processMetrics(store);
    processHistograms(store);
}

// Registers label keys first, then metrics, then the histogram columns. The filter applies to
// metric names only, so label columns appear even when their metrics are filtered out.
template <typename Store> void MetricsDataCSVSerializer<Store>::setupColumns(const Store& store)
{
    std::vector<uint64_t> keys, values;
    store.get_all_labels(keys, values);
    for (uint64_t key : keys)
        addColumn(store.symbol_table.get_symbol(key));
    std::vector<std::pair<uint64_t, uint64_t>> series;
    collectSeriesKeys(store, series);
    for (const auto& pair : series) {
        const std::string& name = store.symbol_table.get_symbol(pair.first);
        if (passes(name)) addColumn(name);
    }
    try {
        for (const auto& [metricId, metric] : store.template cache<HistogramBuckets>().series) {
            std::string name;
            if (!histogramName(store, metricId, name)) continue;
            for (const auto& entry : metric) {
                const auto& s = entry.second;
                // processHistograms applies the same conditions, so each series that gets a row
                // there has had its columns added here.
                if (!s.has_value() || !s.has_timestamp() || !passes(name)) continue;
                // A histogram with n buckets takes n + 1 numbered columns, the last standing for
                // +Inf. With n = 2, "lat" yields lat_bucket1 to lat_bucket3, lat_sum, lat_count
                // and lat_le1 to lat_le3.
                const size_t n = s.value().buckets.size();
                for (size_t i = 1; i <= n + 1; ++i)
                    addColumn(numbered(name, "_bucket", i));
                addColumn(name + "_sum");
                addColumn(name + "_count");
                for (size_t i = 1; i <= n + 1; ++i)
                    addColumn(numbered(name, "_le", i));
            }
        }
    } catch (...) {
        // Histogram columns end here; the rest of the output goes on.
    }
}

template <typename Store> std::vector<std::string> MetricsDataCSVSerializer<Store>::newRow() const
{
    // Every column starts with the empty cell, so whatever a series lacks still keeps its place
    // between the commas.
    return std::vector<std::string>(serializer_.columnCount(), serializer_.emptyCell());
}

template <typename Store>
void MetricsDataCSVSerializer<Store>::setLabels(const Store& store, uint64_t labelSetId,
                                                std::vector<std::string>& row) const
{
    auto it = store.label_sets.find(labelSetId);
    // An unknown label set leaves the label cells empty; the row is still written.
    if (it == store.label_sets.end()) return;
    const typename Store::LabelSet labels = it->second;
    // The key selects the column, and only the value is escaped as a CSV field.
    for (const auto& [key, value] : labels)
        row[getColumnIndex(store.symbol_table.get_symbol(key))] =
            csvField(store.symbol_table.get_symbol(value));
}

template <typename Store>
void MetricsDataCSVSerializer<Store>::setTimestamp(uint64_t timestamp, std::vector<std::string>& row) const
{
    // Without a timestamp column the index is kNone, which must not be used to index the row.
    if (!serializer_.printTimestamps || serializer_.timestampColumn == FastCSVSerializer::kNone) return;
    row[serializer_.timestampColumn] =
        std::to_string(serializer_.usecTimestamps ? timestamp : timestamp / 1000);
}

// Looks up one sample by metric, then by label set, in the cache of type T. On false, the
// timestamp and text are left unchanged, so the caller must not use them.
template <typename Store>
template <typename T>
bool MetricsDataCSVSerializer<Store>::processTypedMetric(const Store& store, uint64_t metricId,
                                                         uint64_t labelSetId, uint64_t& timestamp,
                                                         std::string& text)
{
    const auto& cache = store.template cache<T>().series;
    auto metric = cache.find(metricId);
    if (metric == cache.end()) return false;
    auto series = metric->second.find(labelSetId);
    if (series == metric->second.end()) return false;
    const auto& s = series->second;
    if (!s.has_value() || !s.has_timestamp()) return false;
    timestamp = s.timestamp();
    // UInt64Tag only selects the cache; the value itself prints as an unsigned long.
    if constexpr (std::is_same_v<T, metrics::UInt64Tag>)
        printValueToString<unsigned long>(s.value(), valueFormat(), text);
    else
        printValueToString<T>(s.value(), valueFormat(), text);
    return true;
}

// Writes one row for each pair of metric and label set that passes the filter. A pair without a
// usable sample still gets its row, with labels but neither timestamp nor value.
template <typename Store> void MetricsDataCSVSerializer<Store>::processMetrics(const Store& store)
{
    using namespace zur::data::metrics;
    std::vector<std::pair<uint64_t, uint64_t>> series;
    collectSeriesKeys(store, series);
    for (const auto& [metricId, labelSetId] : series) {
        const std::string& name = store.symbol_table.get_symbol(metricId);
        if (!passes(name)) continue;
        auto typeIt = store.metric_value_types.find(metricId);
        // A metric with no recorded type becomes None, which the default case below looks up among
        // the unsigned integers.
        const ValueType type = typeIt == store.metric_value_types.end() ? ValueType::None : typeIt->second;
        std::vector<std::string> row = newRow();
        bool sample = false;
        uint64_t timestamp = 0;
        std::string text;
        bool isText = false;
        switch (type) {
        case ValueType::Double:
            sample = processTypedMetric<double>(store, metricId, labelSetId, timestamp, text);
            break;
        case ValueType::Int64:
            sample = processTypedMetric<long>(store, metricId, labelSetId, timestamp, text);
            break;
        case ValueType::Bit64:
        case ValueType::String: {
            // The ids are captured by name: clang before 16 cannot capture
            // structured bindings.
            const auto lookup = [&, metricId = metricId, labelSetId = labelSetId](const auto& cache,
                                                                                  auto print) {
                auto m = cache.find(metricId);
                if (m == cache.end()) return;
                auto s = m->second.find(labelSetId);
                if (s == m->second.end() || !s->second.has_value() || !s->second.has_timestamp()) return;
                timestamp = s->second.timestamp();
                print(s->second.value());
                sample = true;
            };
            if (type == ValueType::Bit64) {
                lookup(store.template cache<Bit64Tag>().series,
                       [&](const uint64_t& v) { printValueToString<unsigned long>(v, valueFormat(), text); });
            } else {
                isText = true;
                lookup(store.template cache<std::string>().series, [&](const std::string& v) { text = v; });
            }
            break;
        }
        // No value is read here; histogram numbers are written by processHistograms.
        case ValueType::Histogram: break;
        default: sample = processTypedMetric<UInt64Tag>(store, metricId, labelSetId, timestamp, text); break;
        }
        if (sample) setTimestamp(timestamp, row);
        setLabels(store, labelSetId, row);
        if (sample) {
            std::string cell;
            // Text is escaped as a field, while numbers go through the value cell, which takes the
            // format with its quoting flag.
            if (isText)
                appendCsvField(cell, text);
            else
                appendCsvValueCell(cell, text, valueFormat());
            // The value is set after the labels, so if a metric shares its name with a label key,
            // the metric's value ends up in the cell.
            row[getColumnIndex(name)] = std::move(cell);
        }
        writeRow(row);
    }
}

// Writes one row per histogram series, with all its buckets side by side in numbered columns.
template <typename Store> void MetricsDataCSVSerializer<Store>::processHistograms(const Store& store)
{
    try {
        const Format format = valueFormat();
        // Formats a number and wraps it as a value cell, the same two steps plain metrics go
        // through.
        auto number = [format](const auto& value) {
            std::string text, cell;
            printValueToString(value, format, text);
            appendCsvValueCell(cell, text, format);
            return cell;
        };
        for (const auto& [metricId, metric] : store.template cache<HistogramBuckets>().series) {
            std::string name;
            if (!histogramName(store, metricId, name)) continue;
            for (const auto& [labelSetId, s] : metric) {
                if (!s.has_value() || !s.has_timestamp() || !passes(name)) continue;
                const HistogramBuckets h = s.value();
                std::vector<std::string> row = newRow();
                setTimestamp(s.timestamp(), row);
                setLabels(store, labelSetId, row);
                const size_t n = h.buckets.size();
                // Positions 1 to n take the bucket counts and position n + 1 the total. Two
                // buckets with counts 3 and 5 and a total of 9 give 3, 5 and 9.
                for (size_t i = 1; i <= n + 1; ++i)
                    row[getColumnIndex(numbered(name, "_bucket", i))] =
                        number(static_cast<unsigned long>(i <= n ? h.buckets[i - 1].count : h.count));
                row[getColumnIndex(name + "_sum")] = number(h.sum);
                row[getColumnIndex(name + "_count")] = number(static_cast<unsigned long>(h.count));
                // The bounds line up with the counts above: upper bounds 0.1 and 0.5 fill _le1 and
                // _le2, and _le3 is the literal +Inf, written without number formatting.
                for (size_t i = 1; i <= n + 1; ++i)
                    row[getColumnIndex(numbered(name, "_le", i))] =
                        i <= n ? number(h.buckets[i - 1].upper_bound) : "+Inf";
                writeRow(row);
            }
        }
    } catch (...) {
        // A failure ends the histogram rows; what was written stays.
    }
}

// Joins the cells as they are, so each must already be escaped. The line is built whole, then
// written and flushed, so finished rows are out before the next one starts.
template <typename Store> void MetricsDataCSVSerializer<Store>::writeRow(const std::vector<std::string>& row)
{
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += ',';
        line += row[i];
    }
    line += '\n';
    serializer_.stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    serializer_.stream.flush();
}

// The member functions are defined only in this source, so each store type in use has to be
// instantiated here.
template class MetricsDataCSVSerializer<zur::metrics::SingleValueMetricsData>;
template class MetricsDataCSVSerializer<zur::metrics::MetricsData>;

template <typename Store>
void FastCSVSerializer::serializeMetrics(const Store& store, const zur::metrics::MetricsFilter& filter)
{
    // The helper lives for this one call and works on this object, so the columns it adds remain
    // in the serializer afterwards.
    MetricsDataCSVSerializer<Store>(*this, filter).serialize(store);
}

template void FastCSVSerializer::serializeMetrics<zur::metrics::SingleValueMetricsData>(
    const zur::metrics::SingleValueMetricsData&, const zur::metrics::MetricsFilter&);
template ZUR_EXPORT void
FastCSVSerializer::serializeMetrics<zur::metrics::MetricsData>(const zur::metrics::MetricsData&,
                                                               const zur::metrics::MetricsFilter&);

} // namespace zur::data
