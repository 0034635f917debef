// The power data manager's sensor reply: 10,000 rows parsed and merged
// into the per-switch map, against splitting the same text at line feeds
// and commas with string_view (aim: within 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "fabprobe/qvn/fabprobe_qvn_power.h"

// Times the parsing and merging of a generated sensor table beside a bare split of the same text,
// which shows how much of the cost goes beyond finding the separators. Both benchmarks read one
// string that is built on first use, ahead of the timed loops. The environment lookups return
// their defaults, so a variable read through them cannot shift the result.
bool get_bool_from_env(const char*, bool default_value)
{
    return default_value;
}

int get_int_from_env(const char*, int default_value)
{
    return default_value;
}

namespace {

constexpr int kRows = 10'000;

const std::string& SensorCsv()
{
    static const std::string text = [] {
        std::string out = "node_guid,module_index,power,voltage,current,module_description,sensor,status\n";
        char row[160];
        for (int i = 0; i < kRows; ++i) {
            // Four rows share a GUID, which gives 2,500 switches. Row i = 5 has GUID
            // 0x0000000051000001, module 2, 305.5, 12.5 and 25.25.
            snprintf(row, sizeof row, "0x%016x,%d,%d.5,12.%d,%d.25,Power supply %d,PS%d sensor,OK\n",
                     0x51000000 + i / 4, i % 4 + 1, 300 + i % 50, i % 10, 20 + i % 7, i % 4 + 1, i % 4 + 1);
            out += row;
        }
        return out;
    }();
    return text;
}

void BM_SensorCsvParseAndMerge(benchmark::State& state)
{
    QVNDataManager manager(0, "fm.example");
    const std::string& text = SensorCsv();
    for (auto _ : state) {
        // A new object each time makes every merge start from nothing; its destruction is timed
        // too.
        QVNPowerData data;
        benchmark::DoNotOptimize(manager.mergeSensorPowerCsv(text.c_str(), data));
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SensorCsvParseAndMerge)->Unit(benchmark::kMillisecond);

void BM_SensorCsvStringViewSplit(benchmark::State& state)
{
    const std::string_view text = SensorCsv();
    for (auto _ : state) {
        size_t fields = 0, bytes = 0;
        std::string_view rest = text;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // The test for npos is needed: npos + 1 wraps to 0, and substr(0) would return the
            // same text for ever.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            while (true) {
                const size_t comma = line.find(',');
                const std::string_view field = line.substr(0, comma);
                ++fields;
                bytes += field.size();
                // Leaves only after the last field is counted, so seven commas give eight fields.
                if (comma == std::string_view::npos) break;
                line.remove_prefix(comma + 1);
            }
        }
        benchmark::DoNotOptimize(fields);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SensorCsvStringViewSplit)->Unit(benchmark::kMillisecond);

} // namespace
