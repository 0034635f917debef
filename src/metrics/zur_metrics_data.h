#pragma once

// The metrics store: six typed caches (metric id -> label-set id -> one
// series), the value type of every metric, one symbol table for metric
// names, label names and label values, and the label sets (label-name
// symbol -> label-value symbol). A typed cache is created empty when first
// asked for, also through a const store, so the owner serialises every use
// of a store (the exporter holds the source's lock).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metrics/zur_symbol_table.h"
#include "metrics/zur_time_series.h"

namespace zur::metrics {

struct HistogramBuckets {
    std::vector<std::pair<double, uint64_t>> buckets; // finite upper bound, count
    double sum = 0;
    uint64_t count = 0;
};

template <typename Key, typename Timestamp, typename Buffer, typename... Values> class TypedMetricsData {
public:
    template <typename V> using Series = zur::data::metrics::MultiReaderTimeSeries<Buffer, V>;
    template <typename V> using Cache = std::unordered_map<Key, std::unordered_map<Key, Series<V>>>;
    using LabelSet = std::map<Key, Key>;

    template <typename V> Cache<V>& cache() const
    {
        auto& slot = std::get<std::unique_ptr<Cache<V>>>(caches_);
        if (!slot) slot = std::make_unique<Cache<V>>();
        return *slot;
    }

    // The (metric id, label-set id) of every series: caches in type order,
    // each in its containers' iteration order.
    void collect_from_caches_impl(std::vector<std::pair<Key, Key>>& out) const
    {
        (collectOne<Values>(out), ...);
    }

    // For each distinct label key id the first value id met, in the order
    // of an internal hash map.
    void get_all_labels(std::vector<Key>& keys, std::vector<Key>& values) const
    {
        std::unordered_map<Key, Key> first;
        for (const auto& [id, set] : labelSets)
            for (const auto& [k, v] : set)
                first.emplace(k, v);
        keys.clear();
        values.clear();
        for (const auto& [k, v] : first) {
            keys.push_back(k);
            values.push_back(v);
        }
    }

    std::unordered_map<Key, zur::data::metrics::ValueType> types;
    zur::data::metrics::SymbolTable symbols;
    std::unordered_map<Key, LabelSet> labelSets;

private:
    template <typename V> void collectOne(std::vector<std::pair<Key, Key>>& out) const
    {
        const auto& slot = std::get<std::unique_ptr<Cache<V>>>(caches_);
        if (!slot) return;
        for (const auto& [metric, series] : *slot)
            for (const auto& [labelSet, s] : series)
                out.emplace_back(metric, labelSet);
    }

    mutable std::tuple<std::unique_ptr<Cache<Values>>...> caches_;
};

using SingleValueMetricsData =
    TypedMetricsData<uint64_t, uint64_t, zur::data::SingleValueBuffer, zur::data::metrics::UInt64Tag, int64_t,
                     double, HistogramBuckets, std::string, zur::data::metrics::Bit64Tag>;
using MetricsData =
    TypedMetricsData<uint64_t, uint64_t, zur::data::CircularBuffer, zur::data::metrics::UInt64Tag, int64_t,
                     double, HistogramBuckets, std::string, zur::data::metrics::Bit64Tag>;

} // namespace zur::metrics
