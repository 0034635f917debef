#include <benchmark/benchmark.h>

#include "common/zur_timestamp.h"

namespace {

void BM_TakeTimestamp(benchmark::State& state)
{
    zur_timestamp_set_monotonic_timestamps_enabled(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_take_timestamp());
    zur_timestamp_set_monotonic_timestamps_enabled(false);
}

// Guard off (0) and on (1); on several threads the guard's compare-and-swap
// on the shared last value is contended.
BENCHMARK(BM_TakeTimestamp)->ArgName("guard")->Arg(0)->Arg(1);
BENCHMARK(BM_TakeTimestamp)->ArgName("guard")->Arg(0)->Arg(1)->Threads(4);

} // namespace
