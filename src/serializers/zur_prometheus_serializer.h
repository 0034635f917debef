#pragma once

// Root of the serializer family and the Prometheus text writer. One object
// writes the body of one response to a stream the caller owns (and keeps
// alive, like the metadata storage, for the serializer's lifetime); it is
// used by one thread. Callers make any number of serialize calls, then one
// generateOutput, and take the media type from contentType.
//
// Shared between serializers: the process-wide TYPE-line cache (own mutex,
// bounded) and the label settings read once per process.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exporters/zur_cache_context.h"
#include "metadata/zur_metadata_labels.h"
#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_filter.h"
#include "serializers/zur_render_options.h"
#include "serializers/zur_statistic_storage.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_value.h"
#include "sets/zur_tag.h"

class PrometheusSerializer {
public:
    PrometheusSerializer(bool useLabels, bool printTimestamps, bool useTagAsLabel, bool usecTimestamps,
                         zur::data::MetadataStorage* metadataStorage, std::ostream& stream, bool rawValues);
    PrometheusSerializer(const zur::data::RenderOptions& options, zur::data::MetadataStorage* metadataStorage,
                         std::ostream& stream);
    virtual ~PrometheusSerializer() = default;

    PrometheusSerializer(const PrometheusSerializer&) = delete;
    PrometheusSerializer& operator=(const PrometheusSerializer&) = delete;

    // timestamp: the block's, in microseconds. text: unused by this writer.
    virtual void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                     const zur::data::CounterSet& counterSet,
                                     const zur_counters_data_t* block, uint64_t timestamp,
                                     const char* text = nullptr);
    // The storage's renderables are asked without its mutex, its own
    // entries copied under it.
    virtual void serializeStatisticStorage(StatisticStorage* storage);
    virtual void serializeStringList(const std::vector<std::string>& texts);
    virtual void serializePythonEvent(const std::string& typeName, const CacheContext::CachedEvent& event);
    virtual void serializeGetCollection(uint64_t blockNumber, const char* path, const char* data,
                                        size_t length, bool containsHeader);
    // bytes: one event record of `recordSize` bytes; timestamp in ms.
    virtual void serializeHistogramEvent(const zur::data::CounterSet& counterSet, const std::string& typeName,
                                         const uint8_t* bytes, uint64_t timestamp, const std::string& labels);
    // Typed series, then histograms. A missing symbol in the typed phase
    // leaves as SymbolNotFoundError (no partial line is written); a failure
    // in the histogram phase ends that phase with a warning. The filter is
    // not applied: every series of the store is written.
    virtual void serializeMetricsData(const zur::metrics::SingleValueMetricsData& store,
                                      const zur::metrics::MetricsFilter& filter, const std::string& sourceId);
    virtual void generateOutput() {}
    virtual std::string contentType() const { return "text/plain;version=0.0.4"; }
    virtual const char* formatName() const { return "prometheus"; }

    void setRawValueOptions(const std::vector<std::string>& counters) { rawValueCounters = counters; }
    zur::data::Format getCounterFormat(const zur::data::Counter& counter, zur::data::Format format) const;
    void initCounterFilterValues(const std::string& text);
    bool filterOutCounterByValue(const zur::data::Counter& counter, const zur_counters_data_t* block) const;
    // Throws yrn::http::ErrorPayloadSizeLimitExceeded once the bytes written
    // since construction reach the limit.
    void checkPayloadSizeLimit() const;
    static std::string counterValueText(const zur::data::Counter& counter, const zur_counters_data_t* block,
                                        zur::data::Format format);

    // Comma-joined name="value" items, no braces, no trailing comma.
    std::string labelSeries(const std::string& sourceId, const zur::prometheus::Tag& tag,
                            const zur::data::CounterSet& counterSet, const zur_counters_data_t* block,
                            const char* text = nullptr) const;
    static void writeQuotedLabel(std::ostream& out, std::string_view name, std::string_view value);
    void printCounterToStream(const zur::data::Counter& counter, const std::string& labels,
                              const zur_counters_data_t* block, uint64_t timestamp);
    void printCounterSetMetadataToStream(const zur::data::CounterSet& counterSet);

    using MetricsStore = zur::metrics::SingleValueMetricsData;
    bool serializeTypedMetric(const MetricsStore& store, uint64_t metricId, uint64_t labelSetId,
                              const std::string& metricName, zur::data::Format format,
                              zur::data::metrics::ValueType type, const std::string& sourceId);
    static std::unordered_map<std::string, std::string>
    resolveLabelSymbols(const MetricsStore& store, const MetricsStore::LabelSet& labelSet);
    void writeMetricLabelBlock(const MetricsStore& store, std::ostream& out,
                               const MetricsStore::LabelSet& labelSet,
                               const std::map<std::string, std::string>& levelLabels) const;

    static std::map<std::string, std::string>
    getCounterBlockIndexesMapFromString(const zur::data::CounterSet& counterSet,
                                        const std::string& indexText);
    static std::map<std::string, std::string>
    getEventBlockIndexesMapFromString(const zur::data::CounterSet& counterSet, const std::string& indexText,
                                      const std::string& head);

    // Counters with a TYPE line and a sample line: a type from 1 to 22 that
    // is no text (128-bit values have no number Prometheus reads).
    static bool isPrintable(const zur::data::Counter& counter);
    // Entries the process-wide TYPE-line cache keeps at most.
    static constexpr size_t kTypeLinesCacheCapacity = 4096;
    static size_t typeLinesCacheSize();

    std::set<boost::uuids::uuid> typedCounterSets;
    std::set<std::string> typedMetricNames;
    bool useLabels = false;
    bool printTimestamps = false;
    bool useTagAsLabel = false;
    bool usecTimestamps = false;
    bool addStringCountersAsLabels = false;
    bool histogramEventConversion = true;
    zur::data::Format format = 0;
    bool skipEmptyLabels = false;
    zur::data::MetadataStorage* metadataStorage = nullptr;
    uint64_t payloadSizeLimit = 0;
    std::streampos startPosition;
    std::ostream& stream;
    std::set<std::string> skipCounterValues;
    std::vector<std::string> rawValueCounters;

protected:
    // The label items of a series and the names they use, so that a name
    // is written once per line.
    struct LabelList {
        struct Item {
            std::string key; // the name hashing exclusions test: a label counter's own name
            std::string text;
        };
        std::string text;
        std::vector<std::string> names;
        std::vector<Item> items;
        bool keepItems = false;

        bool has(std::string_view name) const;
        // Quote stripping as writeQuotedLabel does it, when stripQuotes.
        void add(std::string_view name, std::string_view value, bool stripQuotes, std::string_view key = {});
    };
    LabelList buildLabels(const std::string& sourceId, const zur::prometheus::Tag& tag,
                          const zur::data::CounterSet& counterSet, const zur_counters_data_t* block,
                          bool stringCounters = true, bool keepItems = false,
                          const char* reserved = nullptr) const;
    // A counter's sample value as Prometheus reads it; false (with a rate
    // limited debug line) for a constant that is no number.
    static bool hasNumericValue(const zur::data::Counter& counter);
    static zur::data::Format sampleFormat(zur::data::Format format);
    // The counter's own labels less those whose names the series has.
    static const std::string& ownLabelText(const zur::data::Counter& counter, const LabelList& series,
                                           std::string& scratch);
    template <typename Cache>
    bool serializeFromTypedCache(const Cache& cache, const MetricsStore& store, uint64_t metricId,
                                 uint64_t labelSetId, const std::string& metricName, zur::data::Format format,
                                 const std::string& sourceId);
    // The store labels of a series then its level labels: values escaped,
    // names Prometheus refuses left out, each name once.
    // reserved: a label name the lines carry themselves (le of histograms).
    LabelList storeLabels(const MetricsStore& store, const MetricsStore::LabelSet& labelSet,
                          const std::map<std::string, std::string>& levelLabels,
                          const char* reserved = nullptr) const;
    std::map<std::string, std::string> levelLabelsOf(const MetricsStore& store,
                                                     const MetricsStore::LabelSet& labelSet,
                                                     const std::string& sourceId) const;
    // Appends one sample line to `line`.
    void writeSample(std::string& line, const zur::data::Counter& counter, const LabelList& series,
                     const zur_counters_data_t* block, uint64_t timestamp) const;
};
