#pragma once

// The typed metrics store: six typed caches (metric key -> label-set key ->
// one series), the value type of every metric, one symbol table for metric
// names, label names and label values, and the interned label sets. The
// store has no lock of its own: looking a series up can create it, also
// through a const store, so the owner serialises every call that can add or
// remove anything against every reader (the exporter holds the data
// source's mutex). Each series' mutex guards only its reader states, and
// the footprint logger's mutex only the throttled log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/zur_export.h"
#include "metrics/zur_histogram.h"
#include "metrics/zur_symbol_table.h"
#include "metrics/zur_time_series.h"

namespace zur::metrics {

using zur::data::metrics::ValueType;

template <typename V> constexpr ValueType value_type_of()
{
    using namespace zur::data::metrics;
    if constexpr (std::is_same_v<V, UInt64Tag>)
        return ValueType::UInt64;
    else if constexpr (std::is_same_v<V, Bit64Tag>)
        return ValueType::Bit64;
    else if constexpr (std::is_same_v<V, long>)
        return ValueType::Int64;
    else if constexpr (std::is_same_v<V, double>)
        return ValueType::Double;
    else if constexpr (std::is_same_v<V, HistogramBuckets>)
        return ValueType::Histogram;
    else
        return ValueType::String;
}

// The text signature of a label map: entries by name in byte order, as
// name=value joined by the separator; empty for an empty map.
ZUR_EXPORT std::string get_labels_signature(const std::unordered_map<std::string, std::string>& labels,
                                            char separator);

// One cache of the store: the series of one value type. `symbol_table` is
// the owning store's (eviction releases metric references through it).
template <typename Key, typename Value, typename Ts, template <typename> class Buffer>
class ZUR_EXPORT TypedMetricsDataCache {
public:
    using Series = zur::data::metrics::MultiReaderTimeSeries<Key, Value, Ts, Buffer>;
    using SeriesMap = std::unordered_map<Key, Series>;

    explicit TypedMetricsDataCache(const zur::data::metrics::SymbolTable* table) : symbol_table(table) {}

    // Finds or creates the series; a new ring gets max(capacity, 1) slots,
    // an existing one keeps its own.
    Series& get_timeseries(Key metric, Key labels, uint64_t capacity)
    {
        SeriesMap& inner = series[metric];
        auto it = inner.find(labels);
        if (it != inner.end()) return it->second;
        return inner.try_emplace(labels, capacity ? capacity : 1).first->second;
    }

    void evict_older_than(Ts threshold)
    {
        uint64_t live = 0;
        evict(threshold, live);
    }

    // Removes every series whose newest sample is older than the threshold
    // and every metric left without series; returns how many series went,
    // counting those that stay into `live`.
    uint64_t evict(Ts threshold, uint64_t& live)
    {
        uint64_t removed = 0;
        for (auto metric = series.begin(); metric != series.end();) {
            SeriesMap& inner = metric->second;
            for (auto s = inner.begin(); s != inner.end();) {
                if (s->second.has_timestamp() && s->second.timestamp() < threshold) {
                    s = inner.erase(s);
                    ++removed;
                } else {
                    ++s;
                    ++live;
                }
            }
            if (inner.empty()) {
                symbol_table->decrement_ref_count(metric->first);
                metric = series.erase(metric);
            } else {
                ++metric;
            }
        }
        return removed;
    }

    // True when a series of the metric holds samples the caller has not
    // read; reconciles the caller's state on the series it visits.
    bool check_for_changes(uint64_t caller, Key metric) const
    {
        auto it = series.find(metric);
        if (it == series.end()) return false;
        for (const auto& [labels, s] : it->second)
            if (s.has_unread_data(caller)) return true;
        return false;
    }

    // The series when it exists; creates nothing.
    const Series* find(Key metric, Key labels) const
    {
        auto m = series.find(metric);
        if (m == series.end()) return nullptr;
        auto s = m->second.find(labels);
        return s == m->second.end() ? nullptr : &s->second;
    }

    void cleanup_reader_from_all_timeseries(uint64_t reader) const
    {
        for (const auto& [metric, inner] : series)
            for (const auto& [labels, s] : inner)
                s.erase_reader(reader);
    }

    std::unordered_map<Key, SeriesMap> series;
    const zur::data::metrics::SymbolTable* symbol_table;
};

template <typename Key, typename Ts, template <typename> class Buffer, typename... Values>
class ZUR_EXPORT TypedMetricsData {
    static_assert(sizeof...(Values) == 6, "six value types, in cache-slot order");

public:
    using CallerID = uint64_t;
    using LabelSet = std::unordered_map<Key, Key>; // label-name id -> label-value id
    using TimeSeriesId = std::pair<Key, Key>;      // (metric key, label-set key)
    template <size_t I> using ValueAt = std::tuple_element_t<I, std::tuple<Values...>>;
    template <size_t I>
    using CacheAt =
        TypedMetricsDataCache<Key, zur::data::metrics::value_type_storage_t<ValueAt<I>>, Ts, Buffer>;
    static constexpr bool kCircular = std::is_same_v<Buffer<Ts>, zur::data::CircularBuffer<Ts>>;

    template <typename V> static constexpr size_t slot_of()
    {
        constexpr bool matches[] = {std::is_same_v<V, Values>...};
        for (size_t i = 0; i < sizeof...(Values); ++i)
            if (matches[i]) return i;
        return sizeof...(Values);
    }
    template <typename V> using Cache = CacheAt<slot_of<V>()>;
    template <typename V> using Series = typename Cache<V>::Series;

    struct MetricValueResult {
        uint64_t timestamp = 0;
        uint64_t value = 0;
        bool found = false;
        std::string text;
    };

    struct FootprintLogger {
        std::function<void()> action;
        uint64_t interval = 0; // ms
        std::chrono::steady_clock::time_point last_run;
        std::mutex mutex;
        // Seam for tests that move time.
        std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
    };

    TypedMetricsData();
    explicit TypedMetricsData(const std::unordered_map<Key, uint64_t>& capacities);
    TypedMetricsData(const TypedMetricsData&) = delete;
    TypedMetricsData& operator=(const TypedMetricsData&) = delete;
    ~TypedMetricsData();

    // ---- series ----

    // Finds or creates the series of value type V in cache slot I; registers
    // the metric's type on first use (when auto-registration is on) and
    // throws "Type mismatch for metric '<name>'" for another registered type.
    template <typename V, size_t I> Series<V>& get_timeseries_impl(Key metric, Key labels) const
    {
        static_assert(std::is_same_v<V, ValueAt<I>>);
        constexpr ValueType type = value_type_of<V>();
        auto& cache = ensure_cache<I>();
        auto registered = metric_value_types.find(metric);
        if (registered != metric_value_types.end() && registered->second != ValueType::None) {
            if (registered->second != type)
                throw std::runtime_error("Type mismatch for metric '" + symbol_table.get_symbol(metric) +
                                         "'");
        } else if (auto_registration_enabled) {
            metric_value_types[metric] = type;
        }
        auto& inner = cache.series[metric];
        auto it = inner.find(labels);
        if (it != inner.end()) return it->second;
        return inner.try_emplace(labels, kCircular ? get_metric_capacity(metric) : 1).first->second;
    }

    // The series of value type V when it exists. Creates nothing and
    // registers nothing, so a reader asking before the first batch cannot
    // fix the metric's type; a metric registered with another type throws
    // the mismatch as get_timeseries_impl does.
    template <typename V> const Series<V>* find_timeseries(Key metric, Key labels) const
    {
        auto registered = metric_value_types.find(metric);
        if (registered != metric_value_types.end() && registered->second != ValueType::None &&
            registered->second != value_type_of<V>())
            throw std::runtime_error("Type mismatch for metric '" + symbol_table.get_symbol(metric) + "'");
        const auto& slot = std::get<slot_of<V>()>(caches);
        return slot ? slot->find(metric, labels) : nullptr;
    }

    // Typed accessors: find or create, as get_timeseries_impl. The label-map
    // forms register the map first.
    Series<zur::data::metrics::UInt64Tag>& get_timeseries_uint64(Key metric, Key labels) const;
    Series<zur::data::metrics::UInt64Tag>& get_timeseries_uint64(Key metric, const LabelSet& labels) const;
    Series<zur::data::metrics::Bit64Tag>& get_timeseries_bit64(Key metric, Key labels) const;
    Series<zur::data::metrics::Bit64Tag>& get_timeseries_bit64(Key metric, const LabelSet& labels) const;
    Series<HistogramBuckets>& get_histogram_timeseries(Key metric, Key labels) const;
    Series<HistogramBuckets>& get_histogram_timeseries(Key metric, const LabelSet& labels) const;
    // Also sets the series' metric_type when `type` is not null.
    Series<zur::data::metrics::UInt64Tag>& get_uint64_timeseries_with_type(const TimeSeriesId& id,
                                                                           const MetricType* type) const;

    // ---- queries: values as double, no reader state, nothing created ----
    // A missing series reads as empty; string and histogram metrics and any
    // error answer 0, false or cleared vectors.

    // The newest `max` samples (0: all), oldest first.
    uint64_t get_all_most_recent_values_as_double_and_timestamps(const TimeSeriesId& id,
                                                                 std::vector<double>& values,
                                                                 std::vector<Ts>& timestamps,
                                                                 uint64_t max) const;
    // (0, 0): all; start == end: the value in force at end, stamped end
    // (vectors untouched when none); else start < t <= end.
    uint64_t get_data_points_in_range(const TimeSeriesId& id, std::vector<double>& values,
                                      std::vector<Ts>& timestamps, Ts start, Ts end,
                                      uint64_t unused = 0) const;
    // The newest sample at or before t when not older than t - max_age;
    // `out` is left as it was on false.
    bool get_most_recent_sample_at_timestamp(const TimeSeriesId& id, Ts t, double& out, Ts max_age) const;
    uint64_t count_data_points_in_range(const TimeSeriesId& id, Ts start, Ts end) const;
    bool contains_data_points_in_range(const TimeSeriesId& id, Ts start, Ts end) const;

    // ---- per-caller reads; callers on several threads may read at once ----

    // The caller's unread samples of one series, at most `max`, oldest
    // first; moves the caller's mark past them. A missing series reads as
    // empty; a metric of another registered type throws the mismatch.
    uint64_t get_metric_values_and_timestamps(CallerID caller, const TimeSeriesId& id,
                                              std::vector<uint64_t>& values, std::vector<Ts>& timestamps,
                                              uint64_t max) const;
    uint64_t get_metric_values_and_timestamps(CallerID caller, const TimeSeriesId& id,
                                              std::vector<double>& values, std::vector<Ts>& timestamps,
                                              uint64_t max) const;
    uint64_t get_metric_values_and_timestamps(CallerID caller, const TimeSeriesId& id,
                                              std::vector<long>& values, std::vector<Ts>& timestamps,
                                              uint64_t max) const;
    uint64_t get_metric_values_and_timestamps(CallerID caller, const TimeSeriesId& id,
                                              std::vector<std::string>& values, std::vector<Ts>& timestamps,
                                              uint64_t max) const;
    // Unread samples in any series of the metric; never moves a mark. The
    // name forms intern the names (unlocked symbol table: owner's thread).
    bool check_for_changes(CallerID caller, Key metric) const
    {
        return metric_has_unread_data(caller, metric);
    }
    bool check_for_changes(CallerID caller, const std::string& name) const;
    bool check_for_changes(CallerID caller, const std::vector<std::string>& names) const;
    std::unordered_set<std::string> get_changed_metrics(CallerID caller,
                                                        const std::unordered_set<std::string>& names) const;
    // One label set of the metric per call from `cursor` on (0 starts);
    // on true the cursor is past it. Unread-only passes over label sets
    // whose series the caller has read to the end.
    bool get_next_label_set(CallerID caller, Key metric, uint64_t& cursor, uint32_t& index, LabelSet& labels,
                            bool unread_only) const;

    // ---- chart data and page ----

    // The chart statements of every series of the list that has samples.
    void write_metrics_data_points(std::ostream& out, CallerID caller, const std::vector<TimeSeriesId>& ids,
                                   uint64_t visual_limit, uint64_t original_limit) const;
    bool write_metric_with_correct_type(std::ostream& out, CallerID caller, const TimeSeriesId& id,
                                        const std::string& name, const std::string& labels,
                                        uint64_t visual_limit, uint64_t original_limit, ValueType type) const;
    // The whole store as one chart page (zur_metrics_page.h).
    void dump_to_html(std::ostream& out, CallerID caller) const;

    // A new store, the caller's alone, of the "_sum", "_count" and "_bucket"
    // series of the histograms the query names (empty: all) in the range.
    std::unique_ptr<TypedMetricsData> generate_histogram_derivative_metrics_in_range(const std::string& query,
                                                                                     Ts start, Ts end) const;

    // The cache of value type V, created when missing.
    template <typename V> Cache<V>& cache() const { return ensure_cache<slot_of<V>()>(); }
    template <size_t I> CacheAt<I>& ensure_cache() const
    {
        auto& slot = std::get<I>(caches);
        if (!slot) slot = std::make_unique<CacheAt<I>>(&symbol_table);
        return *slot;
    }

    static TimeSeriesId create_timeseries_id(Key metric, Key labels) { return {metric, labels}; }
    void add_histogram_data_point(const NativeHistogram& histogram);
    // Removes series older than the threshold (us), then what nothing left uses.
    void evict_older_than(Ts threshold);

    // ---- labels ----

    Key add_labels(const std::map<std::string, std::string>& labels) const;
    Key add_labels(const std::unordered_map<std::string, std::string>& labels) const;
    Key get_or_add_labels(const LabelSet& labels) const;
    // Combined over the pairs in ascending label-name id, so one set has one
    // key whatever order its map yields; the empty map gives 0.
    static Key get_unique_key(const LabelSet& labels);

    uint32_t get_label_set_index(Key label_set) const { return label_set_index.getValue(label_set); }
    Key get_label_set_key(uint32_t index) const { return label_set_index.getKey(index); }
    bool label_set_index_exists(uint32_t index) const { return label_set_index.reverse.count(index) != 0; }

    bool get_labels(Key label_set, LabelSet& out) const;
    std::unordered_map<std::string, std::string> get_labels(Key label_set) const;
    std::unordered_map<std::string, std::string> get_labels(const TimeSeriesId& id) const;
    std::string get_labels_signature(Key label_set) const;
    void get_label_names_and_values(const LabelSet& labels, std::vector<std::string>& names,
                                    std::vector<std::string>& values) const;
    void get_all_labels(LabelSet& out) const;
    // Appends each label name in use once, with the value of the first set met.
    void get_all_labels(std::vector<Key>& names, std::vector<Key>& values) const;
    LabelSet translate_labels_to_derivative_table(Key label_set, const TypedMetricsData& other) const;
    void decrement_label_ref_counts(const LabelSet& labels) const;
    bool is_histogram(const std::string& name) const;
    void group_histogram_buckets(const std::vector<TimeSeriesId>& ids,
                                 std::unordered_map<std::string, std::vector<TimeSeriesId>>& out) const;
    void print(const LabelSet& labels) const;
    void print(Key metric, const LabelSet& labels) const;
    // The two chart statements of one series; the label is written as a
    // JavaScript string. Limits below 2 count as 2.
    void write_chart_series(std::ostream& out, Key chart_key, const std::string& label,
                            const std::vector<uint64_t>& values, const std::vector<uint64_t>& timestamps,
                            uint64_t visual_limit, uint64_t reference_limit) const;

    // ---- value types, capacities, symbols ----

    void register_metric_value_type(const std::string& name, ValueType type);
    ValueType get_metric_value_type(Key metric) const;
    ValueType get_metric_value_type(const std::string& name) const;
    ValueType get_cache_type_for_metric(Key metric) const { return get_metric_value_type(metric); }
    ValueType get_cache_type_for_metric(const std::string& name) const { return get_metric_value_type(name); }
    bool is_auto_registration_enabled() const { return auto_registration_enabled; }
    void set_auto_registration_enabled(bool on) { auto_registration_enabled = on; }
    void setCapacity(const std::unordered_map<Key, uint64_t>& capacities);
    void set_default_capacity(uint64_t capacity) { default_capacity = capacity; }
    uint64_t get_metric_capacity(Key metric) const;

    Key get_symbol_key(const std::string& text) const { return symbol_table.get_or_add_symbol(text); }
    std::vector<Key> get_symbol_keys(const std::vector<std::string>& texts) const;
    static Key calculate_symbol_key(const std::string& text);
    const std::string& get_symbol_name(Key id) const { return symbol_table.get_symbol(id); }
    const std::string& get_metric_name(const TimeSeriesId& id) const
    {
        return symbol_table.get_symbol(id.first);
    }

    // ---- whole store ----

    bool metric_name_exists(const std::string& name) const;
    bool metric_name_exists(Key metric) const;
    void ensure_all_caches_created() const;
    CacheAt<3>& get_histogram_cache() const { return ensure_cache<3>(); }
    void collect_from_caches_impl(std::vector<TimeSeriesId>& out) const;
    void get_all_metrics(std::vector<TimeSeriesId>& out) const { collect_from_caches_impl(out); }
    bool metric_has_unread_data(CallerID reader, Key metric) const;
    void cleanup_reader(CallerID reader) const;
    void clear();
    uint64_t footprint() const;
    void log_footprint() const;
    void createThrottledLogFootprintFunction(uint64_t interval_ms);
    void throttled_log_footprint() const;

    // Fields, in this order.
    mutable std::tuple<std::unique_ptr<CacheAt<0>>, std::unique_ptr<CacheAt<1>>, std::unique_ptr<CacheAt<2>>,
                       std::unique_ptr<CacheAt<3>>, std::unique_ptr<CacheAt<4>>, std::unique_ptr<CacheAt<5>>>
        caches;
    mutable std::unordered_map<Key, ValueType> metric_value_types;
    zur::data::metrics::SymbolTable symbol_table;
    bool auto_registration_enabled = true;
    std::unordered_map<Key, uint64_t> metric_capacities;
    uint64_t default_capacity = 0;
    mutable std::unordered_map<Key, LabelSet> label_sets;
    mutable zur::data::ReverseIndex<Key, uint32_t> label_set_index;
    mutable uint32_t next_label_set_index = 10000;
    std::unique_ptr<FootprintLogger> footprint_logger;

private:
    template <typename F> void for_each_cache(F&& f) const;
    uint32_t take_label_set_index() const;
    // Drops label sets no series uses and symbols nothing left refers to.
    void sweep_unused();

    uint64_t removed_since_sweep_ = 0;
    uint64_t symbols_after_sweep_ = 0;
};

using SingleValueMetricsData = TypedMetricsData<unsigned long, unsigned long, zur::data::SingleValueBuffer,
                                                zur::data::metrics::UInt64Tag, long, double, HistogramBuckets,
                                                std::string, zur::data::metrics::Bit64Tag>;
using CircularMetricsData =
    TypedMetricsData<unsigned long, unsigned long, zur::data::CircularBuffer, zur::data::metrics::UInt64Tag,
                     long, double, HistogramBuckets, std::string, zur::data::metrics::Bit64Tag>;

// The history store: the newest N samples of every series.
class ZUR_EXPORT MetricsData : public CircularMetricsData {
public:
    using CircularMetricsData::CircularMetricsData;
};

extern template class TypedMetricsData<unsigned long, unsigned long, zur::data::SingleValueBuffer,
                                       zur::data::metrics::UInt64Tag, long, double, HistogramBuckets,
                                       std::string, zur::data::metrics::Bit64Tag>;
extern template class TypedMetricsData<unsigned long, unsigned long, zur::data::CircularBuffer,
                                       zur::data::metrics::UInt64Tag, long, double, HistogramBuckets,
                                       std::string, zur::data::metrics::Bit64Tag>;

} // namespace zur::metrics
