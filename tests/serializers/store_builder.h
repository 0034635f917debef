#pragma once

// Metrics stores for the serializer tests: interned names, label sets by
// id (from 100) and series made on first use.

#include <string>
#include <utility>
#include <vector>

#include "metrics/zur_metrics_data.h"

namespace zur::test {

template <typename Store = zur::metrics::SingleValueMetricsData> struct StoreBuilder {
    Store store;
    uint64_t nextLabelSet = 100;

    uint64_t sym(const std::string& text) { return store.symbols.add(text); }
    uint64_t labels(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        typename Store::LabelSet set;
        for (const auto& [k, v] : pairs)
            set[sym(k)] = sym(v);
        store.labelSets[nextLabelSet] = set;
        return nextLabelSet++;
    }
    // The series of the metric and label set; `code` applies when it is made.
    template <typename V>
    auto& series(const std::string& name, zur::data::metrics::ValueType type, uint64_t labelSet,
                 uint32_t code = zur::data::metrics::kMetricTypeGauge)
    {
        const uint64_t id = sym(name);
        store.types[id] = type;
        return store.template cache<V>()[id]
            .emplace(labelSet, typename Store::template Series<V>(code))
            .first->second;
    }
    template <typename V>
    void series(const std::string& name, zur::data::metrics::ValueType type, uint64_t labelSet,
                const V& value, uint64_t timestamp, uint32_t code = zur::data::metrics::kMetricTypeGauge)
    {
        series<V>(name, type, labelSet, code).write(value, timestamp);
    }
};

} // namespace zur::test
