// The series side of the metrics store: one caller's batch reads against a
// plain copy of the same bytes, change checks over many series, the chart
// page of a large store against writing as many bytes, and histogram
// derivatives.

#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "metrics/zur_metrics_page.h"

namespace {

using zur::data::metrics::UInt64Tag;
using zur::metrics::MetricsData;

// Serves as series capacity, batch limit and copy length, so the read and the plain copy handle
// the same number of samples.
constexpr uint64_t kSamples = 100000;

// Returns a store filled once per process. The static flag's initializer does the filling, so
// later calls and repeated runs of the benchmark reuse the same samples.
MetricsData& ReadStore()
{
    static MetricsData store;
    static bool filled = [] {
        // The capacity is set before the series is created and equals the number of samples
        // appended, so the series has room for all of them.
        store.set_default_capacity(kSamples);
        auto& s = store.get_timeseries_impl<UInt64Tag, 0>(store.get_symbol_key("m"), 0);
        for (uint64_t i = 0; i < kSamples; ++i)
            s.append(i + 1, i);
        return true;
    }();
    (void)filled;
    return store;
}

// A new caller each round reads every held sample in one batch.
void BM_CallerBatchRead(benchmark::State& state)
{
    MetricsData& store = ReadStore();
    const uint64_t m = store.get_symbol_key("m");
    std::vector<uint64_t> values, timestamps;
    uint64_t caller = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            store.get_metric_values_and_timestamps(caller, {m, 0}, values, timestamps, kSamples));
        // Drops what the store keeps for this caller, so reader state does not pile up over the
        // iterations, and moves on to an unused id.
        store.cleanup_reader(caller++);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    // Each sample is an 8-byte value and an 8-byte timestamp, so a round counts as 1,600,000
    // bytes, the same as in the copy below.
    state.SetBytesProcessed(state.iterations() * kSamples * 16);
}
BENCHMARK(BM_CallerBatchRead);

// The limit: copying the same bytes (values and timestamps).
void BM_MemcpyOfTheSameBytes(benchmark::State& state)
{
    std::vector<uint64_t> a(kSamples), b(kSamples), va(kSamples), vb(kSamples);
    for (auto _ : state) {
        std::memcpy(va.data(), a.data(), kSamples * 8);
        std::memcpy(vb.data(), b.data(), kSamples * 8);
        // Makes the compiler treat the copied bytes as read; without it the copies could be
        // optimized away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * kSamples * 16);
}
BENCHMARK(BM_MemcpyOfTheSameBytes);

// Ten thousand series hold one sample each. The symbol keys are collected beforehand, so the timed
// loop holds only the change checks and their sum, which is kept so the results count as used.
void BM_CheckForChanges10k(benchmark::State& state)
{
    MetricsData store;
    std::vector<uint64_t> metrics;
    for (int i = 0; i < 10000; ++i) {
        const uint64_t m = store.get_symbol_key("m" + std::to_string(i));
        store.get_timeseries_impl<UInt64Tag, 0>(m, 0).append(1, 1);
        metrics.push_back(m);
    }
    for (auto _ : state) {
        uint64_t changed = 0;
        for (uint64_t m : metrics)
            changed += store.check_for_changes(1, m);
        benchmark::DoNotOptimize(changed);
    }
    state.SetItemsProcessed(state.iterations() * metrics.size());
}
BENCHMARK(BM_CheckForChanges10k)->Unit(benchmark::kMillisecond);

// Builds 10,000 series once: each has its own host label, and 100 metric names are shared among
// them. For example, metric_7 gets hosts 7, 107 and so on up to 9907, which is 100 series. At 1000
// samples each the store holds 10 million samples.
MetricsData& PageStore()
{
    static MetricsData store;
    static bool filled = [] {
        // Equals the samples appended per series below; raise both together, or the page is no
        // longer drawn from full series.
        store.set_default_capacity(1000);
        for (int i = 0; i < 10000; ++i) {
            const uint64_t set =
                store.add_labels(std::map<std::string, std::string>{{"host", std::to_string(i)}});
            const uint64_t m = store.get_symbol_key("metric_" + std::to_string(i % 100));
            auto& s = store.get_timeseries_impl<UInt64Tag, 0>(m, set);
            for (uint64_t t = 0; t < 1000; ++t)
                s.append(1700000000000000 + t * 1000000, t * 7);
        }
        return true;
    }();
    (void)filled;
    return store;
}

// Renders the page into a fresh stream each round. Throughput multiplies the size of the last page
// by the number of iterations, which relies on the store staying unchanged between rounds.
void BM_PageOf10kSeries(benchmark::State& state)
{
    MetricsData& store = PageStore();
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        zur::metrics::dump_metrics_to_html(out, 1, store);
        bytes = out.tellp();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PageOf10kSeries)->Unit(benchmark::kMillisecond);

// The page is rendered once, outside the timed loop, from the same store and with the same
// arguments as BM_PageOf10kSeries, so the timed writes carry as many bytes with no formatting
// work. The last piece may be short: 150 bytes would go out as 64, 64 and 22.
void BM_OstreamWriteOfAsManyBytes(benchmark::State& state)
{
    std::ostringstream probe;
    zur::metrics::dump_metrics_to_html(probe, 1, PageStore());
    const std::string text = probe.str();
    for (auto _ : state) {
        std::ostringstream out;
        // In page-sized pieces, as a writer hands them over.
        for (size_t at = 0; at < text.size(); at += 64)
            out.write(text.data() + at, static_cast<std::streamsize>(std::min<size_t>(64, text.size() - at)));
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_OstreamWriteOfAsManyBytes)->Unit(benchmark::kMillisecond);

void BM_HistogramDerivatives(benchmark::State& state)
{
    // Capacities are keyed by symbol key, and the static calculate_symbol_key yields those keys
    // before any store exists. The value 100 matches the timestamps added per host below.
    std::unordered_map<uint64_t, uint64_t> capacities;
    for (const char* n : {"h", "h_sum", "h_count", "h_bucket"})
        capacities[MetricsData::calculate_symbol_key(n)] = 100;
    MetricsData store(capacities);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t set =
            store.add_labels(std::map<std::string, std::string>{{"host", std::to_string(i)}});
        for (uint64_t t = 1; t <= 100; ++t) {
            zur::metrics::NativeHistogram h;
            h.name = "h";
            h.timestamp = t * 1000;
            h.label_set_id = set;
            // Bounds run from 1 to 10 and the counts grow linearly with t: at t = 2 they are 0, 2,
            // 4 up to 18, with a total count of 20. Between neighbouring timestamps bucket b
            // therefore always gains b.
            for (int b = 0; b < 10; ++b)
                h.buckets.push_back({static_cast<double>(b + 1), t * b});
            h.count = t * 10;
            store.add_histogram_data_point(h);
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(store.generate_histogram_derivative_metrics_in_range("h", 0, 0));
    // An item is one stored histogram, 100,000 per round, not one bucket.
    state.SetItemsProcessed(state.iterations() * 1000 * 100);
}
BENCHMARK(BM_HistogramDerivatives)->Unit(benchmark::kMillisecond);

} // namespace
