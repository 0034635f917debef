// Typed accessors, queries, per-caller reads, change checks and the
// label-set walk of TypedMetricsData; included by zur_metrics_data.cpp
// ahead of the explicit instantiations.

namespace zur::metrics {

namespace {

// Clears the query's result vectors; every failed query answers empty.
template <typename A, typename B> void ClearBoth(A& a, B& b)
{
    a.clear();
    b.clear();
}

} // namespace

// ---- typed accessors ----

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_timeseries_uint64(Key metric, Key labels) const
    -> Series<zur::data::metrics::UInt64Tag>&
{
    return get_timeseries_impl<zur::data::metrics::UInt64Tag, 0>(metric, labels);
}

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_timeseries_uint64(Key metric, const LabelSet& labels) const
    -> Series<zur::data::metrics::UInt64Tag>&
{
    return get_timeseries_uint64(metric, get_or_add_labels(labels));
}

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_timeseries_bit64(Key metric, Key labels) const
    -> Series<zur::data::metrics::Bit64Tag>&
{
    return get_timeseries_impl<zur::data::metrics::Bit64Tag, 5>(metric, labels);
}

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_timeseries_bit64(Key metric, const LabelSet& labels) const
    -> Series<zur::data::metrics::Bit64Tag>&
{
    return get_timeseries_bit64(metric, get_or_add_labels(labels));
}

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_histogram_timeseries(Key metric, Key labels) const
    -> Series<HistogramBuckets>&
{
    return get_timeseries_impl<HistogramBuckets, 3>(metric, labels);
}

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_histogram_timeseries(Key metric, const LabelSet& labels) const
    -> Series<HistogramBuckets>&
{
    return get_histogram_timeseries(metric, get_or_add_labels(labels));
}

ZUR_STORE_TEMPLATE auto ZUR_STORE::get_uint64_timeseries_with_type(const TimeSeriesId& id,
                                                                   const MetricType* type) const
    -> Series<zur::data::metrics::UInt64Tag>&
{
    auto& series = get_timeseries_uint64(id.first, id.second);
    if (type) series.metric_type = *type;
    return series;
}

// ---- queries ----

// Calls f with the numeric series that the metric's registered type names
// (the unsigned one when none is), null when it does not exist; false for
// string and histogram metrics.
#define ZUR_VISIT_NUMERIC(metric, labels, f)                                                                 \
    [&]() -> bool {                                                                                          \
        switch (get_metric_value_type(metric)) {                                                             \
        case ValueType::None:                                                                                \
        case ValueType::UInt64:                                                                              \
            f(find_timeseries<zur::data::metrics::UInt64Tag>(metric, labels));                               \
            return true;                                                                                     \
        case ValueType::Double: f(find_timeseries<double>(metric, labels)); return true;                     \
        case ValueType::Bit64: f(find_timeseries<zur::data::metrics::Bit64Tag>(metric, labels));             \
            return true;                                                                                     \
        case ValueType::Int64: f(find_timeseries<long>(metric, labels)); return true;                        \
        default: return false;                                                                               \
        }                                                                                                    \
    }()

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_all_most_recent_values_as_double_and_timestamps(
    const TimeSeriesId& id, std::vector<double>& values, std::vector<Ts>& timestamps, uint64_t max) const
{
    try {
        uint64_t n = 0;
        auto read = [&](const auto* series) {
            if (!series) return ClearBoth(values, timestamps);
            n = series->get_most_recent_values_as_double_and_timestamps(values, timestamps,
                                                                        max ? max : series->size());
        };
        if (!ZUR_VISIT_NUMERIC(id.first, id.second, read)) ClearBoth(values, timestamps);
        return n;
    } catch (const std::exception&) {
        ClearBoth(values, timestamps);
        return 0;
    }
}

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_data_points_in_range(const TimeSeriesId& id,
                                                                std::vector<double>& values,
                                                                std::vector<Ts>& timestamps, Ts start, Ts end,
                                                                uint64_t) const
{
    try {
        uint64_t n = 0;
        auto read = [&](const auto* series) {
            if (series)
                n = series->get_data_points_in_range(values, timestamps, start, end);
            else if (start == 0 || start != end) // a point query finding nothing leaves them
                ClearBoth(values, timestamps);
        };
        if (!ZUR_VISIT_NUMERIC(id.first, id.second, read)) ClearBoth(values, timestamps);
        return n;
    } catch (const std::exception&) {
        ClearBoth(values, timestamps);
        return 0;
    }
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::get_most_recent_sample_at_timestamp(const TimeSeriesId& id, Ts t,
                                                                       double& out, Ts max_age) const
{
    try {
        const ValueType type = get_metric_value_type(id.first);
        if (type == ValueType::None) return false;
        const Ts oldest = max_age < t ? t - max_age : 0;
        bool found = false;
        auto read = [&](const auto* series) {
            if (!series) return;
            typename std::remove_pointer_t<decltype(series)>::ValueStorage value{};
            Ts at = 0;
            if (series->get_most_recent_sample_with_staleness(t, value, at, oldest)) {
                out = zur::data::metrics::to_double(value);
                found = true;
            }
        };
        ZUR_VISIT_NUMERIC(id.first, id.second, read);
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::count_data_points_in_range(const TimeSeriesId& id, Ts start,
                                                                  Ts end) const
{
    try {
        uint64_t n = 0;
        auto count = [&](const auto* series) {
            if (series) n = series->count_data_points_in_range(start, end);
        };
        ZUR_VISIT_NUMERIC(id.first, id.second, count);
        return n;
    } catch (const std::exception&) {
        return 0;
    }
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::contains_data_points_in_range(const TimeSeriesId& id, Ts start,
                                                                 Ts end) const
{
    return count_data_points_in_range(id, start, end) != 0;
}

#undef ZUR_VISIT_NUMERIC

// ---- per-caller reads ----

namespace {

template <typename Series, typename V, typename Ts>
uint64_t ReadBatch(const Series* series, uint64_t caller, std::vector<V>& values, std::vector<Ts>& timestamps,
                   uint64_t max)
{
    if (!series) {
        ClearBoth(values, timestamps);
        return 0;
    }
    return series->get_next_batch_values_and_timestamps(caller, values, timestamps, max);
}

} // namespace

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_metric_values_and_timestamps(CallerID caller,
                                                                        const TimeSeriesId& id,
                                                                        std::vector<uint64_t>& values,
                                                                        std::vector<Ts>& timestamps,
                                                                        uint64_t max) const
{
    return ReadBatch(find_timeseries<zur::data::metrics::UInt64Tag>(id.first, id.second), caller, values,
                     timestamps, max);
}

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_metric_values_and_timestamps(CallerID caller,
                                                                        const TimeSeriesId& id,
                                                                        std::vector<double>& values,
                                                                        std::vector<Ts>& timestamps,
                                                                        uint64_t max) const
{
    return ReadBatch(find_timeseries<double>(id.first, id.second), caller, values, timestamps, max);
}

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_metric_values_and_timestamps(CallerID caller,
                                                                        const TimeSeriesId& id,
                                                                        std::vector<long>& values,
                                                                        std::vector<Ts>& timestamps,
                                                                        uint64_t max) const
{
    return ReadBatch(find_timeseries<long>(id.first, id.second), caller, values, timestamps, max);
}

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_metric_values_and_timestamps(CallerID caller,
                                                                        const TimeSeriesId& id,
                                                                        std::vector<std::string>& values,
                                                                        std::vector<Ts>& timestamps,
                                                                        uint64_t max) const
{
    return ReadBatch(find_timeseries<std::string>(id.first, id.second), caller, values, timestamps, max);
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::check_for_changes(CallerID caller, const std::string& name) const
{
    return check_for_changes(caller, symbol_table.get_or_add_symbol(name));
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::check_for_changes(CallerID caller,
                                                     const std::vector<std::string>& names) const
{
    for (const std::string& name : names)
        if (check_for_changes(caller, name)) return true;
    return false;
}

ZUR_STORE_TEMPLATE std::unordered_set<std::string>
ZUR_STORE::get_changed_metrics(CallerID caller, const std::unordered_set<std::string>& names) const
{
    std::unordered_set<std::string> changed;
    for (const std::string& name : names)
        if (check_for_changes(caller, name)) changed.insert(name);
    return changed;
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::get_next_label_set(CallerID caller, Key metric, uint64_t& cursor,
                                                      uint32_t& index, LabelSet& labels,
                                                      bool unread_only) const
{
    std::vector<Key> candidates;
    for_each_cache([&](const auto& cache) {
        auto it = cache.series.find(metric);
        if (it == cache.series.end()) return;
        for (const auto& [set, s] : it->second)
            candidates.push_back(set);
    });
    for (uint64_t pos = cursor; pos < candidates.size(); ++pos) {
        const Key set = candidates[pos];
        if (unread_only) {
            // Only series that exist are asked: the walk makes none.
            bool unread = false;
            for_each_cache([&](const auto& cache) {
                if (unread) return;
                const auto* series = cache.find(metric, set);
                unread = series && series->has_unread_data(caller);
            });
            if (!unread) continue;
        }
        auto found = label_sets.find(set);
        if (found == label_sets.end()) continue;
        labels = found->second;
        index = label_set_index.getValue(set);
        cursor = pos + 1;
        return true;
    }
    return false;
}

} // namespace zur::metrics
