#pragma once

// Sample buffers and the series of a metrics store. A series keeps the
// timestamps (us) and values of one metric for one label set, plus the read
// positions of any number of readers. The buffers are not locked: the
// store's owner serialises appends and sample reads; `mutex` guards only
// `readers`, and the two counters change by atomic increments so that a
// reader check made under `mutex` sees whole counts.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"

namespace zur::metrics {

// Prometheus kind of a series, kept as its character code.
enum MetricType : uint32_t {
    COUNTER = 'C',
    GAUGE = 'G',
};

} // namespace zur::metrics

namespace zur::data {

// The newest `capacity` elements; allocated once, appending never allocates.
// Element k (0 = oldest) lives at data[(head + k) % capacity].
template <typename T> class ZUR_EXPORT CircularBuffer {
public:
    explicit CircularBuffer(uint64_t cap = 1) : capacity(cap ? cap : 1), data(new T[capacity]) {}
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    void append(const T& value)
    {
        if (size < capacity) {
            data[size++] = value;
        } else {
            data[head] = value;
            head = (head + 1) % capacity;
        }
    }
    bool full() const { return size == capacity; }
    uint64_t held() const { return size; }
    const T& at(uint64_t k) const { return data[(head + k) % capacity]; }
    const T& newest() const { return at(size - 1); }

    // Copies elements k .. k + n - 1 (0 = oldest) in at most two runs.
    void copy_out(uint64_t k, uint64_t n, T* out) const
    {
        const uint64_t first = (head + k) % capacity;
        const uint64_t run = std::min(n, capacity - first);
        std::copy(data.get() + first, data.get() + first + run, out);
        std::copy(data.get(), data.get() + (n - run), out + run);
    }

    // The min(n, size) newest elements, oldest first.
    std::vector<T> get_last(uint64_t n) const
    {
        std::vector<T> out;
        const uint64_t count = std::min(n, size);
        out.reserve(count);
        for (uint64_t k = size - count; k < size; ++k)
            out.push_back(at(k));
        return out;
    }

    // Releases the array of a half-built series.
    void deallocate()
    {
        data.reset();
        size = 0;
    }

    uint64_t size = 0;
    uint64_t capacity;
    uint64_t head = 0;
    std::unique_ptr<T[]> data;
};

// The newest element only.
template <typename T> class ZUR_EXPORT SingleValueBuffer {
public:
    explicit SingleValueBuffer(uint64_t = 1) {}

    void append(const T& v)
    {
        value = v;
        has_value = true;
    }
    bool full() const { return has_value; }
    uint64_t held() const { return has_value ? 1 : 0; }
    const T& at(uint64_t k) const
    {
        if (!has_value || k != 0) throw std::out_of_range("SingleValueBuffer index out of range");
        return value;
    }
    const T& newest() const { return at(0); }

    void copy_out(uint64_t k, uint64_t n, T* out) const
    {
        if (n != 0) *out = at(k);
    }

    std::vector<T> get_last(uint64_t n) const
    {
        if (n == 0 || !has_value) return {};
        return {value};
    }

    T value{};
    bool has_value = false;
};

namespace metrics {

// Tags of the unsigned and bit-field caches; both store uint64_t.
struct ZUR_EXPORT UInt64Tag {};
struct ZUR_EXPORT Bit64Tag {};

template <typename V> struct value_type_storage {
    using type = V;
};
template <> struct value_type_storage<UInt64Tag> {
    using type = uint64_t;
};
template <> struct value_type_storage<Bit64Tag> {
    using type = uint64_t;
};
template <typename V> using value_type_storage_t = typename value_type_storage<V>::type;

enum class ValueType : uint32_t {
    None = 0,
    UInt64 = 1,
    Double = 2,
    Bit64 = 3,
    Int64 = 4,
    String = 5,
    Histogram = 6,
};

inline constexpr zur::metrics::MetricType kMetricTypeCounter = zur::metrics::COUNTER;
inline constexpr zur::metrics::MetricType kMetricTypeGauge = zur::metrics::GAUGE;

// Unsigned values stay positive, signed ones keep their sign.
template <typename V> double to_double(const V& v)
{
    return static_cast<double>(v);
}

template <typename Key, typename Value, typename Ts, template <typename> class Buffer>
class ZUR_EXPORT MultiReaderTimeSeries {
public:
    struct ReaderState {
        uint64_t position = 0;      // next unread sample, from the oldest held
        uint64_t generation = 0;    // 0: not initialised
        uint64_t next_sequence = 0; // write number of the next unread sample
    };

    using ValueStorage = Value;
    static constexpr bool kCircular = std::is_same_v<Buffer<Ts>, CircularBuffer<Ts>>;

    explicit MultiReaderTimeSeries(uint64_t capacity = 1) : timestamps(capacity), values(capacity) {}
    MultiReaderTimeSeries(const MultiReaderTimeSeries&) = delete;
    MultiReaderTimeSeries& operator=(const MultiReaderTimeSeries&) = delete;

    // Timestamp and value go in together; an overwrite raises `generation`,
    // every append `write_count`.
    void append(Ts ts, const Value& value)
    {
        const bool overwrite = values.full();
        timestamps.append(ts);
        values.append(value);
        if (overwrite) generation.fetch_add(1, std::memory_order_relaxed);
        write_count.fetch_add(1, std::memory_order_release);
    }

    bool has_value() const { return values.held() != 0; }
    bool has_timestamp() const { return timestamps.held() != 0; }
    const Value& value() const { return values.newest(); }
    Ts timestamp() const { return timestamps.newest(); }
    uint64_t size() const { return values.held(); }

    // Creates or reconciles the reader's state with the series' counts.
    void ensure_reader_initialized(uint64_t reader) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        reconcile(readers[reader]);
    }

    bool has_unread_data(uint64_t reader) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        ReaderState& state = readers[reader];
        reconcile(state);
        return values.held() != 0 && state.position < values.held();
    }

    // Hands the reader its unread samples, oldest first, at most `max` of
    // them, and moves its mark past them. The buffers are read outside
    // `mutex`: the owner keeps appends away during reads.
    uint64_t get_next_batch_values_and_timestamps(uint64_t reader, std::vector<Value>& vs,
                                                  std::vector<Ts>& ts, uint64_t max) const
    {
        uint64_t position;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ReaderState& state = readers[reader];
            reconcile(state);
            position = state.position;
        }
        const uint64_t held = values.held();
        uint64_t n = position < held ? std::min(held - position, max) : 0;
        if constexpr (!kCircular) {
            if (n != 0 && timestamps.held() == 0) {
                vs.resize(1);
                ts.resize(1);
                throw std::out_of_range("SingleValueBuffer index out of range");
            }
        }
        if (n == 0) {
            vs.clear();
            ts.clear();
            return 0;
        }
        vs.resize(n);
        ts.resize(n);
        values.copy_out(position, n, vs.data());
        timestamps.copy_out(position, n, ts.data());
        std::lock_guard<std::mutex> lock(mutex);
        ReaderState& state = readers[reader];
        reconcile(state);
        state.position += n;
        state.next_sequence += n;
        return n;
    }

    // Reader id -> its position; for tests and diagnostics.
    ReaderState reader_state(uint64_t reader) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = readers.find(reader);
        return it == readers.end() ? ReaderState{} : it->second;
    }

    void erase_reader(uint64_t reader) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        readers.erase(reader);
    }

    uint64_t
    get_most_recent_values_as_double_and_timestamps(std::vector<double>& vs, std::vector<Ts>& ts,
                                                    uint64_t n) const requires std::is_arithmetic_v<Value>
    {
        vs.clear();
        ts.clear();
        const uint64_t held = values.held();
        const uint64_t count = std::min(n, held);
        for (uint64_t k = held - count; k < held; ++k)
            vs.push_back(to_double(values.at(k)));
        const uint64_t tcount = std::min(n, timestamps.held());
        for (uint64_t k = timestamps.held() - tcount; k < timestamps.held(); ++k)
            ts.push_back(timestamps.at(k));
        return std::min(vs.size(), ts.size());
    }

    uint64_t get_most_recent_values_and_timestamps(std::vector<Value>& vs, std::vector<Ts>& ts,
                                                   uint64_t n) const
    {
        vs = values.get_last(n);
        ts = timestamps.get_last(n);
        return std::min(vs.size(), ts.size());
    }

    uint64_t get_data_points_in_range(std::vector<double>& vs, std::vector<Ts>& ts, Ts start,
                                      Ts end) const requires std::is_arithmetic_v<Value>
    {
        return rangeRead(vs, ts, start, end, [](const Value& v) { return to_double(v); });
    }

    uint64_t get_values_and_timestamps_in_range(std::vector<Value>& vs, std::vector<Ts>& ts, Ts start,
                                                Ts end) const
    {
        return rangeRead(vs, ts, start, end, [](const Value& v) { return v; });
    }

    uint64_t count_data_points_in_range(Ts start, Ts end) const
    {
        if (start == 0 && end == 0) return values.held();
        const uint64_t p = upperBound(start), q = upperBound(end);
        return q > p ? q - p : 0;
    }

    // The held sample when stamped at or before `at`; true when it is also
    // not older than `oldest` (the timestamp is written either way).
    bool get_most_recent_sample_with_staleness(Ts at, Value& value_out, Ts& timestamp_out, Ts oldest) const
    {
        if (timestamps.held() == 0) return false;
        if (upperBound(at) == 0) return false;
        if (values.held() == 0) return false;
        const uint64_t k = upperBound(at) - 1;
        timestamp_out = timestamps.at(k);
        if (timestamp_out < oldest) return false;
        if (k >= values.held()) return false;
        value_out = values.at(k);
        return true;
    }

    Buffer<Ts> timestamps;
    Buffer<Value> values;
    zur::metrics::MetricType metric_type = zur::metrics::GAUGE;
    mutable std::unordered_map<uint64_t, ReaderState> readers;
    std::atomic<uint64_t> generation{1};
    std::atomic<uint64_t> write_count{0};
    mutable std::mutex mutex;

private:
    // Called with `mutex` held.
    void reconcile(ReaderState& s) const
    {
        const uint64_t writes = write_count.load(std::memory_order_acquire);
        const uint64_t held = values.held();
        auto reset = [&] {
            s.position = 0;
            s.generation = generation.load(std::memory_order_relaxed);
            s.next_sequence = writes - held;
        };
        if (s.generation == 0) reset();
        if constexpr (kCircular) {
            const uint64_t behind = writes - s.next_sequence;
            if (behind > values.capacity)
                reset();
            else
                s.position = held - std::min(held, behind);
        } else {
            if (s.next_sequence == writes)
                s.position = held;
            else if (writes - s.next_sequence == 1)
                s.position = 0;
            else
                reset();
        }
    }

    // First position whose timestamp is greater than t (timestamps ascend).
    uint64_t upperBound(Ts t) const
    {
        uint64_t lo = 0, hi = timestamps.held();
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (timestamps.at(mid) <= t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    template <typename Out, typename Convert>
    uint64_t rangeRead(std::vector<Out>& vs, std::vector<Ts>& ts, Ts start, Ts end, Convert convert) const
    {
        const uint64_t held = values.held();
        if (start == 0 && end == 0) {
            vs.clear();
            ts.clear();
            const uint64_t n = std::min(held, timestamps.held());
            vs.reserve(n);
            ts.reserve(n);
            for (uint64_t k = 0; k < n; ++k) {
                vs.push_back(convert(values.at(k)));
                ts.push_back(timestamps.at(k));
            }
            return n;
        }
        if (start != 0 && start == end) {
            if (timestamps.held() == 0) return 0;
            const uint64_t q = upperBound(end);
            if (q == 0 || q - 1 >= held) return 0;
            ts.assign(1, end);
            vs.assign(1, convert(values.at(q - 1)));
            return 1;
        }
        vs.clear();
        ts.clear();
        const uint64_t p = upperBound(start), q = std::min(upperBound(end), held);
        if (p >= q) return 0;
        vs.reserve(q - p);
        ts.reserve(q - p);
        for (uint64_t k = p; k < q; ++k) {
            vs.push_back(convert(values.at(k)));
            ts.push_back(timestamps.at(k));
        }
        return q - p;
    }
};

} // namespace metrics
} // namespace zur::data
