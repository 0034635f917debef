// A row filter of three FilterSpecs (query text through the factory) over
// 1 M rows, against a hand-written function doing the same three tests,
// called once per row as a filter is. Each test passes for about half of
// the rows, so all three run often.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sets/zur_counter_set.h"
#include "sets/zur_filter_factory.h"
#include "sets/zur_query_parser.h"

namespace {

#pragma pack(push, 1)
// Packed, so the fields lie at offsets 0, 8, 12 and 16 and the padding array brings the row to 18
// + 14 = 32 bytes. Set() describes the fields by offsetof and follows a change of layout, but not
// a change of a field's type.
struct Row {
    uint64_t timestamp;
    uint32_t port_state;
    int32_t temperature;
    uint16_t flags;
    char pad[14];
};
#pragma pack(pop)

constexpr size_t kRows = 1000000;
// The three conditions correspond to those in HandWritten, in the same order. A change to one has
// to be made in the other, or the two benchmarks no longer do the same work.
constexpr const char* kQuery = "port_state=4&temperature__gt__70&flags__bitand__6";

// Built once with a fixed seed, so both benchmarks filter the same rows. port_state is 4 for about
// half of them, temperature runs from 0 to 139 with 69 of the 140 values above 70, and of the 16
// flag values 6, 7, 14 and 15 have both bits of 6 set.
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = [] {
        std::vector<Row> built(kRows);
        std::mt19937_64 random(15);
        for (Row& row : built) {
            row = Row{};
            row.port_state = (random() & 1) ? 4 : 1;
            row.temperature = static_cast<int32_t>(random() % 140);
            row.flags = static_cast<uint16_t>(random() & 0xf);
        }
        return built;
    }();
    return rows;
}

// Tells the filter where each tested field lies in a Row and which type it has. The names have to
// match those used in kQuery.
const zur::data::CounterSet& Set()
{
    using zur::data::Counter;
    static const zur::data::CounterSet set(
        "bench", "port_counters",
        {Counter("port_state", "port_state", "", offsetof(Row, port_state), 1, ZUR_BUILTIN_UINT32,
                 ZUR_COUNTING_ABSOLUTE),
         Counter("temperature", "temperature", "", offsetof(Row, temperature), 1, ZUR_BUILTIN_INT32,
                 ZUR_COUNTING_ABSOLUTE),
         Counter("flags", "flags", "", offsetof(Row, flags), 1, ZUR_BUILTIN_UINT16, ZUR_COUNTING_ABSOLUTE)});
    return set;
}

// Without noinline the compiler could merge the tests into the loop, and the comparison with one
// call per row would be lost. && stops at the first failed test, so later tests run for fewer
// rows.
__attribute__((noinline)) bool HandWritten(unsigned long, const void* data)
{
    const Row* row = static_cast<const Row*>(data);
    return row->port_state == 4 && row->temperature > 70 && (row->flags & 6) == 6;
}

void BM_RowFilterThreeFilterSpecs(benchmark::State& state)
{
    // Parsing the query and constructing the filter happen once, ahead of the timed loop, so only
    // matching is measured.
    const auto filter = zur::data::filter::FilterFactory::constructFilter(
        Set(), zur::data::filter::QueryParser::parse(kQuery));
    const std::vector<Row>& rows = Rows();
    size_t shown = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < rows.size(); ++i)
            shown += filter->match(i, &rows[i]);
        benchmark::DoNotOptimize(shown);
    }
    // `shown` adds up over all iterations, so dividing gives the rows accepted per pass. Comparing
    // this figure with that of the other benchmark shows whether both accept the same number of
    // rows.
    state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_RowFilterThreeFilterSpecs)->Unit(benchmark::kMillisecond);

void BM_HandWrittenThreeTests(benchmark::State& state)
{
    const std::vector<Row>& rows = Rows();
    size_t shown = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < rows.size(); ++i)
            shown += HandWritten(i, &rows[i]);
        // Makes the sum count as used, so the compiler cannot remove the loop that computes it.
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_HandWrittenThreeTests)->Unit(benchmark::kMillisecond);

} // namespace
