// Release of many requests blocked in one on-demand cycle: the time from
// the loop's completion until the last request has returned.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "prometheus/exporter/zur_on_demand_sampling_manager.h"

namespace {

// One instant for every request, so that all of them join the same group
// (with the real clock a request stamped before the group's creation goes
// into the next one).
uint64_t FixedNow()
{
    return 1000;
}

void BM_ReleaseWaitersAfterOneCompletion(benchmark::State& state)
{
    zur::data::setOnDemandClockForTest(&FixedNow);
    const int waiters = static_cast<int>(state.range(0));
    for (auto _ : state) {
        zur::data::OnDemandSamplingManager manager(zur::data::GroupingConfig{UINT64_MAX, 100});
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        threads.reserve(waiters);
        for (int i = 0; i < waiters; ++i)
            threads.emplace_back([&] {
                manager.requestSamplingAndWait(60000000);
                done.fetch_add(1, std::memory_order_release);
            });
        while (manager.getActiveGroupWaitingCount() < static_cast<size_t>(waiters))
            std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        manager.signalSamplingCompletionAny();
        while (done.load(std::memory_order_acquire) < waiters)
            std::this_thread::yield();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        for (auto& thread : threads)
            thread.join();
    }
    zur::data::setOnDemandClockForTest(nullptr);
}
BENCHMARK(BM_ReleaseWaitersAfterOneCompletion)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
