#pragma once

// One metrics store as CSV through a FastCSVSerializer: its columns go into
// the writer's registry (label keys, metrics, histogram columns), the
// writer writes the header, then one row per series of every metric the
// filter passes and one more per histogram series with a sample, each
// flushed. Only the newest sample of a series is shown. Lives for one call
// on the caller's thread; the caller holds the store's lock throughout.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_filter.h"
#include "sets/zur_counter_value.h"

namespace zur::data {

class FastCSVSerializer;

// What printValueAs writes for the value under the format.
template <typename T> void printValueToString(const T& value, Format format, std::string& out);

template <typename Store> class MetricsDataCSVSerializer {
public:
    MetricsDataCSVSerializer(FastCSVSerializer& serializer, const zur::metrics::MetricsFilter& filter)
        : serializer_(serializer), filter_(filter)
    {
    }

    void serialize(const Store& store);
    void setupColumns(const Store& store);
    void processMetrics(const Store& store);
    void processHistograms(const Store& store);
    // True with the newest sample's timestamp and value text when the
    // series has both.
    template <typename T>
    bool processTypedMetric(const Store& store, uint64_t metricId, uint64_t labelSetId, uint64_t& timestamp,
                            std::string& text);
    void writeRow(const std::vector<std::string>& row);
    uint64_t addColumn(const std::string& name);
    uint64_t getColumnIndex(const std::string& name) const;
    void collectSeriesKeys(const Store& store, std::vector<std::pair<uint64_t, uint64_t>>& keys) const;

private:
    bool passes(const std::string& metricName) const;
    std::vector<std::string> newRow() const;
    void setLabels(const Store& store, uint64_t labelSetId, std::vector<std::string>& row) const;
    void setTimestamp(uint64_t timestamp, std::vector<std::string>& row) const;
    Format valueFormat() const;

    FastCSVSerializer& serializer_;
    const zur::metrics::MetricsFilter& filter_;
};

} // namespace zur::data
