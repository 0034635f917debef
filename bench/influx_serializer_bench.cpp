// InfluxDB lines of one counters block of 2,000 counters on a page with 6
// adapters of 2 ports, against writing the same 2,000 numbers with
// std::to_chars into one buffer (the limit).

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "../tests/data/page_builder.h"
#include "data/zur_type_system.h"
#include "serializers/zur_influx_serializer.h"

namespace {

// Measures how fast a page's counters block becomes InfluxDB lines, with plain number formatting
// as the lower bound. CountersPage builds a type system and a matching page, and each benchmark
// constructs its own before its timed loop. The two serializer benchmarks read the page and the
// schema, while the to_chars one needs only the vector of values.
constexpr int kCounters = 2000;
constexpr int kAdapters = 6;

struct CountersPage {
    CountersPage()
    {
        types = zur_create_type_system();
        // A schema is created only when the new type system came without one.
        if (!types->counters_schema) types->counters_schema = zur_create_counters_schema();
        zur_counter_group_t* group = zur_create_counter_group_no_provider("node", "bench");
        group->granularity = ZUR_GRANULARITY_NODE;
        // Per adapter 100 counters of each port and 100 of the adapter;
        // the rest are node counters.
        std::vector<std::string> names;
        // Gives 6 * 100 * 3 = 1,800 names. The loop after it continues from the current size, so
        // it adds node_counter_1800 up to node_counter_1999.
        for (int a = 0; a < kAdapters; ++a)
            for (int i = 0; i < 100; ++i) {
                const std::string adapter = "brx5_" + std::to_string(a);
                names.push_back(adapter + ":1:port_counter_" + std::to_string(i));
                names.push_back(adapter + ":2:port_counter_" + std::to_string(i));
                names.push_back(adapter + ":hca_counter_" + std::to_string(i));
            }
        while (names.size() < kCounters)
            names.push_back("node_counter_" + std::to_string(names.size()));
        for (const std::string& name : names) {
            zur_counter_info_t info = {};
            info.name = const_cast<char*>(name.c_str());
            info.data_type = ZUR_DATA_TYPE_UINT64;
            zur_add_counter_to_group(group, &info);
        }
        zur_counters_schema_append_group(types->counters_schema, group);
        // Runs after the group with its 2,000 counters is in the schema, so that the offsets cover
        // them all.
        zur_counters_schema_update_counter_offsets(types->counters_schema);
        for (int a = 0; a < kAdapters; ++a)
            page.adapter(a, "brx5_" + std::to_string(a), "0002c90300a1b2c" + std::to_string(a),
                         "0002c90300a1b2c0", "0002c90300a1b2d" + std::to_string(a),
                         "0002c90300a1b2e" + std::to_string(a));
        // Runs from 1234567 to 17064648, so the numbers have seven or eight digits and differ from
        // each other.
        for (int i = 0; i < kCounters; ++i)
            values.push_back(uint64_t(i) * 7919 + 1234567);
        page.counters(1700000000123456ULL, values.data(), values.size() * sizeof(uint64_t));
    }
    ~CountersPage() { zur_destroy_type_system(types); }
    zur_type_system_t* types = nullptr;
    // Comes to 16,800 bytes, of which the counters take 16,000. As a member initializer it runs
    // before the constructor body, which already fills the page.
    zur::test::PageBuilder page{720 + 16 + kCounters * 8 + 64};
    std::vector<uint64_t> values;
};

void BM_InfluxLinesOfCountersBlock(benchmark::State& state)
{
    CountersPage fixture;
    zur::data::InfluxSerializer serializer;
    const zur::data::Serializer::Tags tags = {{"host", "node-017"}, {"dc", "east"}};
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::string> lines =
            serializer.SerializeDataPage(tags, fixture.page.page(), fixture.types);
        // Reset on each pass, so line_bytes reports the size of one serialized page and not a sum
        // over the run.
        bytes = 0;
        for (const std::string& line : lines)
            bytes += line.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["line_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kCounters);
}
BENCHMARK(BM_InfluxLinesOfCountersBlock);

void BM_ToCharsOfTheSameNumbers(benchmark::State& state)
{
    CountersPage fixture;
    // A uint64_t has at most 20 digits, so 24 bytes for each number leave room for the comma and
    // to_chars cannot run out of space.
    std::string buffer(kCounters * 24, '\0');
    for (auto _ : state) {
        char* at = buffer.data();
        for (uint64_t value : fixture.values) {
            // to_chars writes no terminator and returns the position after the last digit, which
            // is where the comma goes.
            at = std::to_chars(at, buffer.data() + buffer.size(), value).ptr;
            *at++ = ',';
        }
        benchmark::DoNotOptimize(at);
        // Makes the compiler treat the buffer as read, so the writes into it cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCounters);
}
BENCHMARK(BM_ToCharsOfTheSameNumbers);

} // namespace
namespace {

// The series templates alone, built afresh for every counters block.
void BM_SeriesTemplatesOfCountersBlock(benchmark::State& state)
{
    CountersPage fixture;
    zur::data::InfluxSerializer serializer;
    const zur::data::Serializer::Tags tags = {{"host", "node-017"}, {"dc", "east"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            serializer.BuildTimeSeriesTemplate(tags, fixture.page.page(), fixture.types->counters_schema));
}
BENCHMARK(BM_SeriesTemplatesOfCountersBlock);

} // namespace
