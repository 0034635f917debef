// Chart data of TypedMetricsData: the series of a store as the page's
// JavaScript statements. Included by zur_metrics_data.cpp.

namespace zur::metrics {

ZUR_STORE_TEMPLATE void ZUR_STORE::write_metrics_data_points(std::ostream& out, CallerID caller,
                                                             const std::vector<TimeSeriesId>& ids,
                                                             uint64_t visual_limit,
                                                             uint64_t original_limit) const
{
    out << "\n// === Metrics Data ===\n";
    for (const TimeSeriesId& id : ids) {
        auto set = label_sets.find(id.second);
        if (set == label_sets.end()) continue;
        std::string labels;
        for (const auto& [nameId, valueId] : set->second) {
            if (!labels.empty()) labels += ", ";
            auto name = symbol_table.symbols.find(nameId);
            auto value = symbol_table.symbols.find(valueId);
            if (name == symbol_table.symbols.end() || value == symbol_table.symbols.end())
                labels += "unknown_label=unknown_value";
            else
                labels += name->second + "=" + value->second;
        }
        auto metric = symbol_table.symbols.find(id.first);
        if (metric == symbol_table.symbols.end()) continue;
        // The id is the hash of the name, so the registry is read by it
        // directly; interning here would add a reference per page written.
        try {
            write_metric_with_correct_type(out, caller, id, metric->second, labels, visual_limit,
                                           original_limit, get_metric_value_type(id.first));
        } catch (const std::exception&) {
        }
    }
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::write_metric_with_correct_type(
    std::ostream& out, CallerID, const TimeSeriesId& id, const std::string& name, const std::string& labels,
    uint64_t visual_limit, uint64_t original_limit, ValueType type) const
{
    auto write = [&](const auto* series, auto text) {
        if (!series || series->size() == 0) return false;
        const uint64_t n = series->size();
        std::vector<typename std::remove_pointer_t<decltype(series)>::ValueStorage> values(n);
        std::vector<Ts> timestamps(n);
        series->values.copy_out(0, n, values.data());
        series->timestamps.copy_out(0, std::min<uint64_t>(n, series->timestamps.held()), timestamps.data());
        if constexpr (std::is_same_v<decltype(values), std::vector<uint64_t>>) {
            write_chart_series(out, id.first, labels, values, timestamps, visual_limit, original_limit);
            return true;
        }
        write_chart_statements(out, id.first, labels, n, timestamps, visual_limit, original_limit,
                               [&](std::string& o, uint64_t i) { text(o, values[i]); });
        return true;
    };
    auto integer = [](std::string& o, auto v) { append_js_integer(o, v); };
    auto real = [](std::string& o, double v) { append_js_double(o, v); };
    try {
        switch (type) {
        case ValueType::UInt64:
            return write(find_timeseries<zur::data::metrics::UInt64Tag>(id.first, id.second), integer);
        case ValueType::Bit64:
            return write(find_timeseries<zur::data::metrics::Bit64Tag>(id.first, id.second), integer);
        case ValueType::Int64: return write(find_timeseries<long>(id.first, id.second), integer);
        case ValueType::Double: return write(find_timeseries<double>(id.first, id.second), real);
        case ValueType::Histogram:
            zur_log_error("[zur typed metrics data] Skipping histogram visualization for metric: %s",
                          name.c_str());
            return false;
        default: return false;
        }
    } catch (const std::exception& e) {
        zur_log_error(
            "[zur typed metrics data] write_metric_with_correct_type exception for metric %s [%s]: %s",
            name.c_str(), labels.c_str(), e.what());
    } catch (...) {
        zur_log_error(
            "[zur typed metrics data] write_metric_with_correct_type unknown exception for metric %s [%s]",
            name.c_str(), labels.c_str());
    }
    return false;
}

} // namespace zur::metrics
