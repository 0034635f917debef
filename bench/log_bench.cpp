#include <benchmark/benchmark.h>

#include "common/zur_log.h"

// A record below the level costs one comparison; its arguments are never
// evaluated.
static void BM_FilteredOutLog(benchmark::State& state)
{
    zur_init_stderr_logger(ZUR_LOG_LEVEL_WARNING);
    double value = 1.5;
    for (auto _ : state) {
        zur_log_debug("value %f of %s", value, "name");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FilteredOutLog);

// A written record, to /dev/null, for scale.
static void BM_WrittenLog(benchmark::State& state)
{
    zur_init_file_logger("/dev/null", ZUR_LOG_LEVEL_INFO);
    for (auto _ : state) zur_log_info("value %d of %s", 42, "name");
    zur_close_logger();
}
BENCHMARK(BM_WrittenLog);
