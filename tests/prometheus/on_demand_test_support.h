#pragma once

// A moved clock for the on-demand classes and a bounded wait for
// conditions, shared by the on-demand tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace zur::test {

inline std::atomic<uint64_t> g_onDemandNow{1000000};
inline uint64_t OnDemandFakeNow()
{
    return g_onDemandNow.load();
}

// Waits for a condition with a deadline; no sleeps.
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace zur::test
