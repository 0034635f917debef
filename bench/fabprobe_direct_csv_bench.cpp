// The counter-set table of the direct CSV entry over 40,000 cached ports
// (1,000 nodes of 40 ports) and 100 counters, with a lookup file of 1,000
// lines, into a discarding stream; against the same cells written with
// std::to_chars into one buffer. Also: an incremental scrape with nothing
// changed, the tracker per row, and the column choice of a ten-line set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "direct_csv_bench_ports.h"
#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/cset_parser.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "prometheus/exporter/zur_direct_csv_records.h"

extern "C" int32_t export_api_direct_csv_serialize_file(std::ostream* out, const char* path,
                                                        const export_api_direct_csv_options_t* options,
                                                        const export_api_direct_csv_query_t* query);

namespace {

using direct_csv_bench::Discard;
using direct_csv_bench::kNodes;
using direct_csv_bench::kPorts;
using zur::direct_csv::CounterRegistry;

struct Fixture : direct_csv_bench::PortCache {
    std::string setFile, tenLines, lookupFile;
    Fixture() : PortCache("/tmp/direct_csv_bench_XXXXXX")
    {
        setFile = root + "/bench.cset";
        std::ofstream(setFile) << setLines;
        tenLines = root + "/ten.cset";
        std::ofstream ten(tenLines);
        for (int i = 0; i < 10; ++i)
            ten << "T" << i << " = " << counters[static_cast<size_t>(i) * 7].second->name << "\n";
        lookupFile = root + "/lookup.txt";
        std::ofstream lookups(lookupFile);
        for (int i = 0; i < 1000; ++i)
            lookups << "lookup:state" << i % 10 << ":" << i << ":text" << i << "\n";
    }
};

Fixture& F()
{
    static Fixture fixture;
    return fixture;
}

void BM_EntryFullTable(benchmark::State& state)
{
    Fixture& f = F();
    export_api_direct_csv_options_t options{};
    options.add_string_counters_as_labels = 1;
    options.lookup_file_path = f.lookupFile.c_str();
    Discard sink;
    std::ostream out(&sink);
    std::vector<double> holds;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        export_api_direct_csv_serialize_file(&out, f.setFile.c_str(), &options, nullptr);
        holds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        allocations += g_allocations.load() - before;
    }
    std::sort(holds.begin(), holds.end());
    const double rows = static_cast<double>(kNodes * kPorts);
    state.counters["rows/s"] = benchmark::Counter(rows * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kIsRate);
    state.counters["allocs/row"] = static_cast<double>(allocations) / (rows * state.iterations());
    state.counters["lock_p50_ms"] = holds[holds.size() / 2];
    state.counters["lock_p99_ms"] = holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
}
BENCHMARK(BM_EntryFullTable)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same cells and separators with std::to_chars into one buffer.
void BM_ToCharsLimit(benchmark::State& state)
{
    Fixture& f = F();
    std::string buffer;
    uint64_t bytes = 0;
    for (auto _ : state) {
        buffer.clear();
        char digits[24];
        auto put = [&](uint64_t v, int base) {
            const auto r = std::to_chars(digits, digits + sizeof(digits), v, base);
            buffer.append(digits, r.ptr);
        };
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        for (const auto& [kind, guids] : *global_context_api_export->type_to_data_map) {
            for (const auto& [guid, node] : *guids) {
                for (const auto& [port, record] : *node->ports) {
                    const auto* src = reinterpret_cast<const counters_src_t*>(record->data->source);
                    put(src->timestamp / 1000, 10);
                    for (uint64_t g : {src->node_guid, src->node_guid, src->port_guid}) {
                        buffer += ",0x00000000000";
                        put(g, 16);
                    }
                    buffer += ',';
                    put(port, 10);
                    for (const auto& [meta, counter] : f.counters) {
                        buffer += ',';
                        put(zur::direct_csv::readCounterValue(
                                zur::direct_csv::getStructPointer(record->data, meta), counter),
                            10);
                    }
                    buffer += '\n';
                }
            }
        }
        bytes += buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    const double rows = static_cast<double>(kNodes * kPorts);
    state.counters["rows/s"] = benchmark::Counter(rows * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToCharsLimit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A scraper asking again with nothing changed: every row skipped.
void BM_EntryIncrementalUnchanged(benchmark::State& state)
{
    Fixture& f = F();
    export_api_direct_csv_query_t query{};
    query.scraper_id = "bench";
    Discard sink;
    std::ostream out(&sink);
    export_api_direct_csv_serialize_file(&out, f.setFile.c_str(), nullptr, &query);
    sink.bytes = 0;
    for (auto _ : state)
        export_api_direct_csv_serialize_file(&out, f.setFile.c_str(), nullptr, &query);
    state.counters["bytes"] = static_cast<double>(sink.bytes);
}
BENCHMARK(BM_EntryIncrementalUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TrackerPerRow(benchmark::State& state)
{
    zur::direct_csv::DirectCsvScrapeTracker tracker;
    const std::string scraper = "10.0.0.1:4000";
    std::vector<uint64_t> ids(kNodes * kPorts);
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = 0x7f0000000000 + i * 762;
    for (uint64_t id : ids)
        tracker.shouldEmitRow(scraper, zur::direct_csv::DirectCsvRowKind::Port, id, 1);
    for (auto _ : state)
        for (uint64_t id : ids)
            benchmark::DoNotOptimize(
                tracker.shouldEmitRow(scraper, zur::direct_csv::DirectCsvRowKind::Port, id, 1));
    // items_per_second: rows; ns per row is its inverse.
    state.SetItemsProcessed(static_cast<int64_t>(ids.size()) * state.iterations());
}
BENCHMARK(BM_TrackerPerRow)->Unit(benchmark::kMillisecond);

void BM_ColumnChoiceTenLines(benchmark::State& state)
{
    Fixture& f = F();
    state.counters["registry"] = static_cast<double>(CounterRegistry::getAllCounterNames().size());
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        benchmark::DoNotOptimize(zur::direct_csv::CsetParser::parse(f.tenLines));
    }
}
BENCHMARK(BM_ColumnChoiceTenLines)->Unit(benchmark::kMicrosecond);

} // namespace
