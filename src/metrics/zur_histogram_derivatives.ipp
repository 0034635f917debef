// Flat "_sum", "_count" and "_bucket" series of a store's histograms, in a
// new store of the same kind. Included by zur_metrics_data.cpp.

namespace zur::metrics {

ZUR_STORE_TEMPLATE std::unique_ptr<ZUR_STORE>
ZUR_STORE::generate_histogram_derivative_metrics_in_range(const std::string& query, Ts start, Ts end) const
{
    using zur::data::metrics::UInt64Tag;
    auto derived = std::make_unique<TypedMetricsData>(metric_capacities);
    const std::string queryBase = NativeHistogram::extract_base_name(query);
    const std::vector<NativeHistogram::DerivativeType> kinds =
        NativeHistogram::get_derivative_types_for_query(query);
    const zur::data::metrics::SymbolTable& out = derived->symbol_table;
    const Key le = out.get_or_add_symbol("le");
    const Key inf = out.get_or_add_symbol("+Inf");
    static zur::common::RateLimit extraBuckets;
    size_t appended = 0;
    const auto& cache = std::get<3>(caches);
    if (!cache) return derived;
    for (const auto& [metric, inner] : cache->series) {
        auto symbol = symbol_table.symbols.find(metric);
        if (symbol == symbol_table.symbols.end()) continue;
        const std::string base = NativeHistogram::extract_base_name(symbol->second);
        if (!query.empty() && base != queryBase) continue;
        for (const auto& [set, series] : inner) {
            const LabelSet labels = translate_labels_to_derivative_table(set, *derived);
            std::vector<HistogramBuckets> samples;
            std::vector<Ts> times;
            const uint64_t n = series.get_values_and_timestamps_in_range(samples, times, start, end);
            if (n == 0 || samples.empty()) continue;
            const uint64_t count = std::min<uint64_t>(samples.size(), times.size());
            for (NativeHistogram::DerivativeType kind : kinds) {
                const std::string name = NativeHistogram::get_derivative_name(base, kind);
                const Key id = out.get_or_add_symbol(name);
                zur_log_debug("[zur typed metrics data] Generating histogram derivative: %s (type: %d)",
                              base.c_str(), static_cast<int>(kind));
                if (kind == NativeHistogram::SUM) {
                    auto& target = derived->template get_timeseries_impl<double, 2>(
                        id, derived->get_or_add_labels(labels));
                    for (uint64_t i = 0; i < count; ++i, ++appended)
                        target.append(times[i], samples[i].sum);
                } else if (kind == NativeHistogram::COUNT) {
                    auto& target = derived->get_timeseries_uint64(id, derived->get_or_add_labels(labels));
                    for (uint64_t i = 0; i < count; ++i, ++appended)
                        target.append(times[i], samples[i].count);
                } else {
                    // One series per bucket of the first sample, then "+Inf".
                    std::vector<Series<UInt64Tag>*> targets;
                    for (const auto& bucket : samples.front().buckets) {
                        LabelSet withLe = labels;
                        withLe[le] =
                            out.get_or_add_symbol(NativeHistogram::upper_bound_to_string(bucket.upper_bound));
                        targets.push_back(
                            &derived->get_timeseries_uint64(id, derived->get_or_add_labels(withLe)));
                    }
                    LabelSet withInf = labels;
                    withInf[le] = inf;
                    auto& total = derived->get_timeseries_uint64(id, derived->get_or_add_labels(withInf));
                    for (uint64_t i = 0; i < count; ++i) {
                        const auto& buckets = samples[i].buckets;
                        if (buckets.size() > targets.size() && extraBuckets.Pass(ZUR_LOG_LEVEL_WARNING))
                            zur_log_warning(
                                "[zur typed metrics data] Histogram %s has more buckets than its first "
                                "sample in range; the extra ones are left out",
                                base.c_str());
                        const size_t shown = std::min(buckets.size(), targets.size());
                        for (size_t b = 0; b < shown; ++b, ++appended)
                            targets[b]->append(times[i], buckets[b].count);
                        total.append(times[i], samples[i].count);
                        ++appended;
                    }
                }
            }
            zur_log_debug(
                "[zur typed metrics data] Generated histogram derivative data for: '%s' with %zu derivatives",
                base.c_str(), appended);
        }
    }
    return derived;
}

} // namespace zur::metrics
