#pragma once

// Metrics stores for the serializer tests: interned names, label sets added
// through the store and series made on first use.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "metrics/zur_metrics_data.h"

namespace zur::test {

template <typename Store = zur::metrics::SingleValueMetricsData> struct StoreBuilder {
    Store store;

    uint64_t sym(const std::string& text) { return store.symbol_table.get_or_add_symbol(text); }
    uint64_t labels(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        return store.add_labels(std::map<std::string, std::string>(pairs.begin(), pairs.end()));
    }
    // The series of the metric and label set; `code` applies when it is made.
    // The registered type is set afterwards, so a series can disagree with it.
    template <typename V>
    auto& series(const std::string& name, zur::data::metrics::ValueType type, uint64_t labelSet,
                 uint32_t code = zur::data::metrics::kMetricTypeGauge)
    {
        const uint64_t id = sym(name);
        const auto& inner = store.template cache<V>().series;
        auto metric = inner.find(id);
        const bool made = metric == inner.end() || metric->second.count(labelSet) == 0;
        store.metric_value_types.erase(id);
        auto& s = store.template get_timeseries_impl<V, Store::template slot_of<V>()>(id, labelSet);
        if (made) s.metric_type = static_cast<zur::metrics::MetricType>(code);
        store.metric_value_types[id] = type;
        return s;
    }
    template <typename V>
    void series(const std::string& name, zur::data::metrics::ValueType type, uint64_t labelSet,
                const zur::data::metrics::value_type_storage_t<V>& value, uint64_t timestamp,
                uint32_t code = zur::data::metrics::kMetricTypeGauge)
    {
        series<V>(name, type, labelSet, code).append(timestamp, value);
    }
    // A value without a timestamp.
    template <typename Series, typename Value> static void valueOnly(Series& s, const Value& value)
    {
        s.values.append(value);
    }
};

} // namespace zur::test
