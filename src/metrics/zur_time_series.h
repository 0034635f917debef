#pragma once

// One time series of a metrics store: values with their timestamps (us)
// and the metric type code (67 counter, 71 gauge). Over SingleValueBuffer
// it keeps one value slot and one timestamp slot, each with a presence
// flag; over CircularBuffer a bounded ring of each, newest last. Not locked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zur::data {

struct SingleValueBuffer {};
struct CircularBuffer {
    static constexpr size_t kDefaultCapacity = 64;
};

namespace metrics {

// The store's unsigned and bit-field values, told apart by type.
struct UInt64Tag {
    uint64_t value = 0;
};
struct Bit64Tag {
    uint64_t value = 0;
};

enum ValueType : uint32_t {
    ValueNone = 0,
    ValueUInt64 = 1,
    ValueDouble = 2,
    ValueBit64 = 3,
    ValueInt64 = 4,
    ValueString = 5,
    ValueHistogram = 6,
};

inline constexpr uint32_t kMetricTypeCounter = 67;
inline constexpr uint32_t kMetricTypeGauge = 71;

template <typename Buffer, typename T> class MultiReaderTimeSeries;

template <typename T> class MultiReaderTimeSeries<SingleValueBuffer, T> {
public:
    explicit MultiReaderTimeSeries(uint32_t metricType = kMetricTypeGauge) : metric_type(metricType) {}

    void write(const T& value, uint64_t timestamp)
    {
        value_ = value;
        timestamp_ = timestamp;
    }
    void write_value(const T& value) { value_ = value; }

    bool has_value() const { return value_.has_value(); }
    bool has_timestamp() const { return timestamp_.has_value(); }
    const T& value() const { return *value_; }
    uint64_t timestamp() const { return *timestamp_; }

    size_t get_most_recent_values_and_timestamps(std::vector<T>& values, std::vector<uint64_t>& timestamps,
                                                 size_t n) const
    {
        values.clear();
        timestamps.clear();
        if (n == 0) return 0;
        if (value_) values.push_back(*value_);
        if (timestamp_) timestamps.push_back(*timestamp_);
        return std::min(values.size(), timestamps.size());
    }

    uint32_t metric_type;

private:
    std::optional<T> value_;
    std::optional<uint64_t> timestamp_;
};

template <typename T> class MultiReaderTimeSeries<CircularBuffer, T> {
public:
    explicit MultiReaderTimeSeries(uint32_t metricType = kMetricTypeGauge,
                                   size_t capacity = CircularBuffer::kDefaultCapacity)
        : metric_type(metricType), capacity_(capacity ? capacity : 1)
    {
    }

    void write(const T& value, uint64_t timestamp)
    {
        push(values_, value);
        push(timestamps_, timestamp);
    }
    void write_value(const T& value) { push(values_, value); }

    bool has_value() const { return !values_.empty(); }
    bool has_timestamp() const { return !timestamps_.empty(); }
    const T& value() const { return values_.back(); }
    uint64_t timestamp() const { return timestamps_.back(); }

    size_t get_most_recent_values_and_timestamps(std::vector<T>& values, std::vector<uint64_t>& timestamps,
                                                 size_t n) const
    {
        values.assign(values_.end() - std::min(n, values_.size()), values_.end());
        timestamps.assign(timestamps_.end() - std::min(n, timestamps_.size()), timestamps_.end());
        return std::min(values.size(), timestamps.size());
    }

    uint32_t metric_type;

private:
    template <typename V> void push(std::deque<V>& ring, const V& v)
    {
        ring.push_back(v);
        if (ring.size() > capacity_) ring.pop_front();
    }

    size_t capacity_;
    std::deque<T> values_;
    std::deque<uint64_t> timestamps_;
};

} // namespace metrics
} // namespace zur::data
