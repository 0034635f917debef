#include "common/zur_watcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using zur::test::CapturedLog;

// What the watcher operations saw, shared with the test thread.
struct Probe {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Clock::time_point> ticks;
    int stop_at = 0; // run returns false at this call (0: never)
    bool fail_create = false;
    int destroyed = 0;
    std::thread::id destroy_thread;
    std::string thread_name;

    size_t tick_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.size();
    }
    bool wait_ticks(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, limit, [&] { return ticks.size() >= n; });
    }
};

void* probe_create(void* arg)
{
    auto* p = static_cast<Probe*>(arg);
    return p->fail_create ? nullptr : p;
}

bool probe_run(void* watcher)
{
    auto* p = static_cast<Probe*>(watcher);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(p->mutex);
    p->thread_name = name;
    p->ticks.push_back(Clock::now());
    p->cv.notify_all();
    return p->stop_at == 0 || static_cast<int>(p->ticks.size()) != p->stop_at;
}

void probe_destroy(void* watcher)
{
    auto* p = static_cast<Probe*>(watcher);
    std::lock_guard<std::mutex> lock(p->mutex);
    ++p->destroyed;
    p->destroy_thread = std::this_thread::get_id();
}

const zur_watcher_ops_t kOps = {probe_create, probe_run, probe_destroy};

bool wait_logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = Clock::now() + limit;
    while (CapturedLog::count(text) == 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class Watcher : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
};

TEST_F(Watcher, FirstTickAtOnceThenOnePerInterval)
{
    Probe probe;
    const auto start = Clock::now();
    zur_watcher_ctx_t* ctx = zur_watcher_run(&kOps, &probe, 0.2);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(probe.wait_ticks(3));
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        EXPECT_LT(probe.ticks[0] - start, std::chrono::milliseconds(150));
        // A repeating timer catches up after a late tick, so measure from the start.
        for (size_t i = 1; i < 3; ++i)
            EXPECT_GE(probe.ticks[i] - start, std::chrono::milliseconds(200 * i - 1)) << i;
        EXPECT_EQ(probe.thread_name, "watcher_ev_lp");
    }
    EXPECT_TRUE(zur_watcher_stop(ctx));
    EXPECT_EQ(probe.destroyed, 1);
    EXPECT_EQ(CapturedLog::count("[watcher_manager] spawning watcher thread..."), 1u);
    EXPECT_EQ(CapturedLog::count("[watcher_manager] destructing event loop"), 1u);
}

TEST_F(Watcher, FalseResultEndsTheThreadAndStopJoinsAtOnce)
{
    Probe probe;
    probe.stop_at = 3;
    zur_watcher_ctx_t* ctx = zur_watcher_run(&kOps, &probe, 0.02);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(probe.wait_ticks(3));
    ASSERT_TRUE(wait_logged("[watcher_manager] destructing event loop"));
    EXPECT_EQ(probe.tick_count(), 3u);
    EXPECT_EQ(probe.destroyed, 0); // the thread leaves the watcher to stop
    EXPECT_TRUE(zur_watcher_stop(ctx));
    EXPECT_EQ(probe.tick_count(), 3u);
    EXPECT_EQ(probe.destroyed, 1);
    EXPECT_EQ(probe.destroy_thread, std::this_thread::get_id());
}

TEST_F(Watcher, StopWaitsForTheNextTickWhichStillRuns)
{
    Probe probe;
    zur_watcher_ctx_t* ctx = zur_watcher_run(&kOps, &probe, 0.5);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(probe.wait_ticks(1));
    const auto asked = Clock::now();
    EXPECT_TRUE(zur_watcher_stop(ctx));
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));
    EXPECT_EQ(probe.tick_count(), 2u);
    EXPECT_EQ(probe.destroyed, 1);
}

TEST_F(Watcher, StartFailuresLeaveNothingBehind)
{
    Probe probe;
    probe.fail_create = true;
    EXPECT_EQ(zur_watcher_run(&kOps, &probe, 1.0), nullptr);
    EXPECT_EQ(CapturedLog::count("[watcher_manager] failed to create watcher"), 1u);
    EXPECT_EQ(CapturedLog::count("[watcher_manager] spawning watcher thread..."), 0u);
    EXPECT_EQ(probe.tick_count(), 0u);

    CapturedLog::clear();
    probe.fail_create = false;
    EXPECT_EQ(zur_watcher_run(nullptr, &probe, 1.0), nullptr);
    EXPECT_EQ(zur_watcher_run(&kOps, nullptr, 1.0), nullptr);
    EXPECT_TRUE(CapturedLog::snapshot().empty());
    // libev would abort on a negative repeat.
    EXPECT_EQ(zur_watcher_run(&kOps, &probe, -1.0), nullptr);
    EXPECT_EQ(probe.destroyed, 0);
    EXPECT_FALSE(zur_watcher_stop(nullptr));
}

} // namespace
