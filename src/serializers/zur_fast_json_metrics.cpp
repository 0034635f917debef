// The metrics store of a fast JSON output: {"metrics":[...]} with the typed
// series first, then the histogram series. Each object is built whole
// before it is written, so a failure never leaves half an object.

#include <algorithm>
#include <sstream>
#include <type_traits>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "serializers/zur_fast_json_serializer.h"
#include "sets/zur_text_escape.h"

namespace zur::data {
namespace {

using Store = zur::metrics::SingleValueMetricsData;
using zur::data::metrics::ValueType;

// Shared by every serializer in the process. It only thins out the warning about a failed
// histogram series; what is written to the stream does not depend on it.
zur::common::RateLimit gHistogramFailureLimit;

// Prints one value to text and appends it as a JSON string, so numbers are quoted as well: in
// plain decimal form 42 becomes "42". A 64-bit integer thus reaches a reader that keeps numbers as
// doubles without losing digits.
template <typename V>
void appendValue(std::string& out, const metrics::value_type_storage_t<V>& value, Format format)
{
    std::ostringstream text;
    // V names the kind of series, not always the stored type: both tag types are printed as
    // uint64_t.
    if constexpr (std::is_same_v<V, metrics::UInt64Tag> || std::is_same_v<V, metrics::Bit64Tag>)
        printValueAs<uint64_t>(value, format, text);
    else if constexpr (std::is_same_v<V, std::string>)
        text << value;
    else
        printValueAs<V>(value, format, text);
    // The quotes and the escaping are added here, so the printed text must not bring quotes of its
    // own; the callers clear kFormatQuotedNa for that reason.
    appendJsonString(out, text.str());
}

// The value's id is looked up first; a missing one throws. Label sets are
// hash maps, so labels are written by name to keep the output stable.
void appendLabels(std::string& out, const Store& store, const Store::LabelSet& labelSet)
{
    // A series without labels gets no "labels" member at all, rather than an empty object.
    if (labelSet.empty()) return;
    std::vector<std::pair<const std::string*, const std::string*>> labels;
    labels.reserve(labelSet.size());
    for (const auto& [nameId, valueId] : labelSet) {
        const std::string& value = store.symbol_table.get_symbol(valueId);
        const std::string& name = store.symbol_table.get_symbol(nameId);
        labels.emplace_back(&name, &value);
    }
    // Compares the names the pointers refer to. Comparing the pointers themselves would order the
    // labels by address, which can differ from run to run.
    std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    out += ",\"labels\":{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, *name);
        out += ':';
        appendJsonString(out, *value);
    }
    out += '}';
}

// An id without an entry gives an empty set, so such a series is written without labels instead of
// failing. The set is returned by value, and the caller owns its copy.
Store::LabelSet labelSetOf(const Store& store, uint64_t labelSetId)
{
    auto it = store.label_sets.find(labelSetId);
    return it == store.label_sets.end() ? Store::LabelSet() : it->second;
}

} // namespace

// The typed and the histogram series share seriesWritten_, so the separator also comes out right
// between the last typed object and the first histogram, and none is written when either group is
// empty.
void FastJsonSerializer::writeSeriesObject(const std::string& object)
{
    if (seriesWritten_) stream.put(separator);
    seriesWritten_ = true;
    writeText(object);
}

// Writes the newest value of one series from the cache that belongs to V. The pair of ids was
// collected without regard to V, so a metric or label set that this cache does not hold is normal
// and writes nothing.
template <typename V>
void FastJsonSerializer::serializeTypedMetricData(const Store& store, uint64_t metricId, uint64_t labelSetId,
                                                  const std::string& metricName,
                                                  const Store::LabelSet& labelSet, Format valueFormat)
{
    const auto& cache = store.cache<V>().series;
    auto metric = cache.find(metricId);
    if (metric == cache.end()) return;
    auto series = metric->second.find(labelSetId);
    if (series == metric->second.end()) return;
    const auto& s = series->second;
    std::vector<metrics::value_type_storage_t<V>> values;
    std::vector<uint64_t> timestamps;
    // Asks for one value at most. A series without values leaves the vector empty, and the loop
    // then writes no object.
    s.get_most_recent_values_and_timestamps(values, timestamps, 1);
    for (size_t i = 0; i < values.size(); ++i) {
        std::string object = "{\"name\":";
        appendJsonString(object, metricName);
        // Any other metric type is only logged; the object is still written, without a "type"
        // member.
        if (s.metric_type == metrics::kMetricTypeCounter)
            object += ",\"type\":\"counter\"";
        else if (s.metric_type == metrics::kMetricTypeGauge)
            object += ",\"type\":\"gauge\"";
        else
            zur_log_debug("[prometheus] Unknown metric type: %d", static_cast<int>(s.metric_type));
        object += ",\"value\":";
        appendValue<V>(object, values[i], valueFormat);
        appendLabels(object, store, labelSet);
        // A value without a timestamp is written without the member.
        if (printTimestamps && i < timestamps.size())
            object += ",\"timestamp\":\"" +
                      std::to_string(usecTimestamps ? timestamps[i] : timestamps[i] / 1000) + '"';
        object += '}';
        // Reached only when name, value and labels are complete. If appendLabels throws, the
        // unfinished text is dropped with the local string.
        writeSeriesObject(object);
    }
}

// Writes the typed series by walking the collected id pairs and dispatching on the recorded value
// type, then walks the histogram cache separately. The two parts treat failure differently: an
// exception in the typed part leaves this method, one in the histogram part ends only that part.
void FastJsonSerializer::serializeMetricsData(const Store& store, const zur::metrics::MetricsFilter& filter,
                                              const std::string&)
{
    using namespace zur::data::metrics;
    // appendValue puts quotes around every value, so a not-available text must arrive without its
    // own, or they would be escaped into the string.
    const Format valueFormat = static_cast<Format>((format | kFormatJsonEscaping) & ~kFormatQuotedNa);
    // A filter with entries selects metrics here as in the CSV view.
    auto passes = [&filter](const std::string& name) { return filter.size() == 0 || filter.exists(name); };
    // Cleared for each store; otherwise a second store on the same serializer would begin its
    // array with a separator.
    seriesWritten_ = false;
    writeText("{\"metrics\":[");
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    store.collect_from_caches_impl(pairs);
    for (const auto& [metricId, labelSetId] : pairs) {
        const std::string& name = store.symbol_table.get_symbol(metricId);
        if (!passes(name)) continue;
        // A metric with no recorded type becomes None and falls to the default case, which looks
        // in the unsigned 64-bit cache and writes nothing if the metric is not there.
        auto typeIt = store.metric_value_types.find(metricId);
        const ValueType type = typeIt == store.metric_value_types.end() ? ValueType::None : typeIt->second;
        const Store::LabelSet labelSet = labelSetOf(store, labelSetId);
        switch (type) {
        case ValueType::Double:
            serializeTypedMetricData<double>(store, metricId, labelSetId, name, labelSet, valueFormat);
            break;
        case ValueType::Bit64:
            serializeTypedMetricData<Bit64Tag>(store, metricId, labelSetId, name, labelSet, valueFormat);
            break;
        case ValueType::Int64:
            serializeTypedMetricData<long>(store, metricId, labelSetId, name, labelSet, valueFormat);
            break;
        case ValueType::String:
            serializeTypedMetricData<std::string>(store, metricId, labelSetId, name, labelSet, valueFormat);
            break;
        // Histograms have a different object layout and are written from their own cache further
        // down.
        case ValueType::Histogram: break;
        default:
            serializeTypedMetricData<UInt64Tag>(store, metricId, labelSetId, name, labelSet, valueFormat);
            break;
        }
    }

    try {
        for (const auto& [metricId, metric] : store.cache<zur::metrics::HistogramBuckets>().series) {
            std::string name;
            // A histogram metric whose name is missing is skipped and the loop goes on to the next
            // metric. In the typed loop the same lookup failure leaves the method.
            try {
                name = store.symbol_table.get_symbol(metricId);
            } catch (const SymbolTable::SymbolNotFoundError&) {
                continue;
            }
            if (!passes(name)) continue;
            for (const auto& [labelSetId, s] : metric) {
                // Both are required, even when printTimestamps is off and the timestamp would not
                // be shown.
                if (!s.has_value() || !s.has_timestamp()) continue;
                const zur::metrics::HistogramBuckets& h = s.value();
                std::string object = "{\"name\":";
                appendJsonString(object, name);
                object += ",\"type\":\"histogram\"";
                // The object has not been written yet, so a failed label lookup leaves no trace of
                // this series in the stream. The exception is passed on whether or not the limiter
                // lets the warning through, and the outer handler then ends the histogram section.
                try {
                    appendLabels(object, store, labelSetOf(store, labelSetId));
                } catch (const std::exception& e) {
                    if (gHistogramFailureLimit.Pass(ZUR_LOG_LEVEL_WARNING))
                        zur_log_warning("[json] histogram series of %s left out: %s", name.c_str(), e.what());
                    throw;
                }
                // Integer division drops the remainder: 1234567 is written as "1234", or in full
                // with usecTimestamps.
                if (printTimestamps)
                    object += ",\"timestamp\":\"" +
                              std::to_string(usecTimestamps ? s.timestamp() : s.timestamp() / 1000) + '"';
                uint64_t sum = 0;
                for (const auto& bucket : h.buckets)
                    sum += bucket.count;
                object += ",\"count\":";
                appendValue<UInt64Tag>(object, h.count, valueFormat);
                object += ",\"sum\":";
                appendValue<UInt64Tag>(object, sum, valueFormat);
                // The two arrays run in parallel: entry i of both describes the same bucket, so
                // they must be filled in the same order and without skipping any.
                object += ",\"bucketCounts\":[";
                for (size_t i = 0; i < h.buckets.size(); ++i) {
                    if (i) object += ',';
                    appendValue<UInt64Tag>(object, h.buckets[i].count, valueFormat);
                }
                object += "],\"explicitBounds\":[";
                for (size_t i = 0; i < h.buckets.size(); ++i) {
                    if (i) object += ',';
                    appendValue<double>(object, h.buckets[i].upper_bound, valueFormat);
                }
                object += "]}";
                writeSeriesObject(object);
            }
        }
    } catch (...) {
        // The histogram section ends here; the object is still closed.
    }
    // Reached after a histogram failure as well, so the series written before it still stand in a
    // closed array.
    writeText("]}");
}

} // namespace zur::data
