// The block error rate estimate of one port against a plain loop of the
// multiply-adds its searches make.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fabprobe/export_api/fabprobe_block_error.h"

namespace {

const uint64_t kBins[21] = {100000000000, 7000000, 200000, 9000, 500, 40, 4, 1};

void BM_EstimateBlockErrorRate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(estimate_block_error_rate(kBins, 21));
}
BENCHMARK(BM_EstimateBlockErrorRate)->Unit(benchmark::kMicrosecond);

// About 5 M multiply-adds: ~1,000 candidates of nine 20 x 20 and one
// 20 x 20 convolution.
void BM_PlainMultiplyAddLoop(benchmark::State& state)
{
    double a[20], b[20];
    for (int i = 0; i < 20; ++i) {
        a[i] = 1e-3 * i;
        b[i] = 1e-4 * i;
    }
    for (auto _ : state) {
        double out[39] = {};
        for (int candidate = 0; candidate < 1232; ++candidate)
            for (int round = 0; round < 10; ++round)
                for (int i = 0; i < 20; ++i)
                    for (int j = 0; j < 20; ++j)
                        out[i + j] += a[i] * b[j];
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PlainMultiplyAddLoop)->Unit(benchmark::kMicrosecond);

} // namespace
