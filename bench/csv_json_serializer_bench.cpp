// The CSV and JSON writers: fast CSV rows of 50 cells against CsvSerializer
// on the same blocks, fast JSON row objects against JsonSerializer, and a
// metrics store of 100,000 series as CSV and JSON against its Prometheus
// text. Each case also reports its heap peak against the output's size.

#include <benchmark/benchmark.h>

#include <boost/uuid/random_generator.hpp>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "counter_sets_input.h"
#include "serializers/zur_csv_serializer.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_json_serializer.h"

namespace {

// Counts what is written and keeps nothing, so the heap peak is the
// writer's own; tellp works for the payload check.
class CountingBuffer : public std::streambuf {
public:
    size_t size() const { return size_; }

protected:
    // Returns the character itself, since eof would tell the stream that the write had failed.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) ++size_;
        return c;
    }
    // Claims all n characters as written; a smaller number would put the stream into a failed
    // state and stop later output.
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        size_ += static_cast<size_t>(n);
        return n;
    }
    // Ignores its arguments and answers with the count so far, which is what tellp needs; real
    // seeking is not supported. The inherited version returns -1, and tellp would then report a
    // failure.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override
    {
        return pos_type(static_cast<off_type>(size_));
    }

private:
    size_t size_ = 0;
};

constexpr int kSets = 10;
// Rows per render; spread over 10 sets, each set gets 2,000 of them.
constexpr int kBlocks = 20000;
constexpr int kCounters = 48; // with timestamp and source_id: 50 cells

// No labels, so the shared block is 2 header words and 48 counters, 400 bytes.
struct Rows : CounterSetsInput {
    Rows() : CounterSetsInput(kSets, kCounters, 0) {}
};

const Rows& rows()
{
    static const Rows in;
    return in;
}

// Turns on the two columns that bring the 48 counters to 50 cells.
zur::data::RenderOptions csvOptions()
{
    zur::data::RenderOptions options;
    options.printTimestamps = true;
    options.useSourceIdAsLabel = true;
    return options;
}

using MakeWriter = std::function<std::unique_ptr<PrometheusSerializer>(std::ostream&)>;

// Renders all rows with a fresh writer into a counting stream and returns the number of bytes
// written. The buffer is declared before the stream and the stream before the writer, so each
// outlives the one that refers to it.
size_t renderRows(const MakeWriter& make)
{
    CountingBuffer buffer;
    std::ostream out(&buffer);
    auto writer = make(out);
    const Rows& in = rows();
    for (int b = 0; b < kBlocks; ++b)
        writer->serializeCounterSet("node", zur::prometheus::Tag(), in.sets[b % kSets], in.data(),
                                    1700000000123456ULL);
    // Must come before the size is read, because a writer may hold output back until this call; it
    // also puts that work into the timing.
    writer->generateOutput();
    return buffer.size();
}

// Heap peak above the start, against the output's bytes.
void reportPeak(benchmark::State& state, const std::function<size_t()>& render)
{
    // The peak only ever rises, so it is lowered to the current bytes first; otherwise the peak of
    // an earlier benchmark could be reported. Memory already in use is subtracted as the base. A
    // render that writes 10 MB and peaks 5 MB above the base gives 0.5.
    g_heap_peak.store(g_heap_bytes.load());
    const int64_t base = g_heap_bytes.load();
    const size_t bytes = render();
    const double peak = static_cast<double>(g_heap_peak.load() - base);
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_per_output"] = peak / static_cast<double>(bytes);
}

void runRows(benchmark::State& state, const MakeWriter& make)
{
    size_t bytes = 0;
    for (auto _ : state)
        bytes = renderRows(make);
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    // The peak comes from one more render after the timed loop, so reading it does not disturb the
    // times.
    reportPeak(state, [&make] { return renderRows(make); });
}

void BM_CsvRows(benchmark::State& state)
{
    runRows(state, [](std::ostream& out) {
        return std::make_unique<CsvSerializer>(false, true, false, false, nullptr, out, false);
    });
}
BENCHMARK(BM_CsvRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastCsvRows(benchmark::State& state)
{
    runRows(state, [](std::ostream& out) {
        return std::make_unique<zur::data::FastCSVSerializer>(csvOptions(), nullptr, out);
    });
}
BENCHMARK(BM_FastCsvRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonRows(benchmark::State& state)
{
    runRows(state, [](std::ostream& out) {
        return std::make_unique<JsonSerializer>(false, true, false, false, nullptr, out);
    });
}
BENCHMARK(BM_JsonRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastJsonRows(benchmark::State& state)
{
    runRows(state, [](std::ostream& out) {
        return std::make_unique<zur::data::FastJsonSerializer>(false, true, false, false, nullptr, out);
    });
}
BENCHMARK(BM_FastJsonRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 metrics over 1,000 label sets of two labels each.
constexpr int kMetrics = 100;
constexpr int kLabelSets = 1000;

const zur::metrics::SingleValueMetricsData& store()
{
    // The store cannot be copied or moved, so it is built in place once.
    static const auto* data = [] {
        // Never deleted: the static pointer keeps the store for the rest of the process, and all
        // store benchmarks read the same one.
        auto* s = new zur::metrics::SingleValueMetricsData;
        const uint64_t port = s->symbol_table.get_or_add_symbol("port");
        const uint64_t node = s->symbol_table.get_or_add_symbol("node");
        // Ports repeat after 64 but node names do not, so each label set is distinct: l = 65 has
        // port "1" and node "node65".
        for (int l = 0; l < kLabelSets; ++l)
            s->label_sets[l] = {{port, s->symbol_table.get_or_add_symbol(std::to_string(l % 64))},
                                {node, s->symbol_table.get_or_add_symbol("node" + std::to_string(l))}};
        for (int m = 0; m < kMetrics; ++m) {
            const uint64_t id = s->symbol_table.get_or_add_symbol("metric_" + std::to_string(m));
            s->metric_value_types[id] = zur::data::metrics::ValueType::UInt64;
            // One sample per series, all with the same timestamp; metric 2 with label set 3 holds
            // 1000003 * 5 = 5000015. With 100 metrics and 1,000 label sets this makes the 100,000
            // series.
            for (int l = 0; l < kLabelSets; ++l)
                s->get_timeseries_impl<zur::data::metrics::UInt64Tag, 0>(id, l).append(1700000000123456ULL,
                                                                                       1000003ULL * (m + l));
        }
        return s;
    }();
    return *data;
}

// Times a full export of the store, with a new writer and a new counting stream for each render.
// The item rate counts series, 100,000 per iteration.
void runStore(benchmark::State& state, const MakeWriter& make)
{
    auto render = [&make] {
        CountingBuffer buffer;
        std::ostream out(&buffer);
        auto writer = make(out);
        writer->serializeMetricsData(store(), zur::metrics::MetricsFilter(), "src");
        writer->generateOutput();
        return buffer.size();
    };
    render(); // the store's caches exist before timing
    size_t bytes = 0;
    for (auto _ : state)
        bytes = render();
    state.SetItemsProcessed(state.iterations() * kMetrics * kLabelSets);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    // The store and its caches exist by now, so they belong to the base and the peak shows what
    // the writer adds.
    reportPeak(state, render);
}

// The reference for the CSV and JSON store cases below, which go through the same runStore.
void BM_StorePrometheus(benchmark::State& state)
{
    runStore(state, [](std::ostream& out) {
        return std::make_unique<PrometheusSerializer>(false, true, false, false, nullptr, out, false);
    });
}
BENCHMARK(BM_StorePrometheus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreCsv(benchmark::State& state)
{
    runStore(state, [](std::ostream& out) {
        return std::make_unique<zur::data::FastCSVSerializer>(csvOptions(), nullptr, out);
    });
}
BENCHMARK(BM_StoreCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreJson(benchmark::State& state)
{
    runStore(state, [](std::ostream& out) {
        return std::make_unique<zur::data::FastJsonSerializer>(false, true, false, false, nullptr, out);
    });
}
BENCHMARK(BM_StoreJson)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
