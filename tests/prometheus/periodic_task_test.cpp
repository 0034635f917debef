// Periodic tasks on a real I/O context: the first run one interval after
// Start, pauses measured from the end of a run, idempotent Start and Stop,
// throwing callbacks, and the release of a task with its pending wait.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "prometheus/exporter/zur_periodic_task.h"

namespace {

using namespace std::chrono_literals;
using zur::data::PeriodicTask;
using zur::test::CapturedLog;
using Clock = std::chrono::steady_clock;

// An I/O context with two worker threads, as the exporter runs its own.
class Context {
public:
    // The work guard keeps run() from returning while no handler is pending; without it the
    // threads could end before a task is started. They start in the body, when the other members
    // already exist.
    Context() : guard(boost::asio::make_work_guard(io))
    {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    ~Context() { stop(); }
    // Handlers that are still pending are not run, but one already running finishes before the
    // join returns. The joinable check allows a second call, which the destructor makes after a
    // test has stopped the context itself.
    void stop()
    {
        guard.reset();
        io.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
    // The guard is built from the context, so the context must be declared first; it is then also
    // destroyed after the guard.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::vector<std::thread> threads;
};

// Run times, waited on with a deadline.
class Runs {
public:
    void record()
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
        changed.notify_all();
    }
    bool waitFor(size_t count, std::chrono::milliseconds deadline = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers runs recorded before the wait began as well as spurious wake-ups;
        // false means that the deadline passed first.
        return changed.wait_for(lock, deadline, [&] { return times.size() >= count; });
    }
    std::vector<Clock::time_point> snapshot()
    {
        // A copy made under the lock, since a worker may still be adding times.
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;
};

class PeriodicTaskTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
};

TEST_F(PeriodicTaskTest, FirstRunOneIntervalAfterStartAndOneChainOnly)
{
    Context context;
    Runs runs;
    auto task = std::make_shared<PeriodicTask>(context.io, 50ms, "statistics", [&] { runs.record(); });
    const auto started = Clock::now();
    task->Start();
    // The second call must not arm another wait. Two chains would put runs much closer together
    // than 50 ms, which the loop below would notice.
    task->Start();
    ASSERT_TRUE(runs.waitFor(4));
    task->Stop();
    const auto times = runs.snapshot();
    // Just lower bounds are checked, because a loaded machine can delay a run but must not bring
    // it forward.
    EXPECT_GE(times[0] - started, 50ms);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 50ms) << i; // one chain
}

TEST_F(PeriodicTaskTest, StopBeforeTheFirstExpiryRunsNothing)
{
    Context context;
    std::atomic<int> calls{0};
    Runs other;
    auto task = std::make_shared<PeriodicTask>(context.io, 50ms, "malloc trim", [&] { ++calls; });
    // A second task on the same context shows time has passed.
    auto witness = std::make_shared<PeriodicTask>(context.io, 60ms, "witness", [&] { other.record(); });
    task->Start();
    task->Stop();
    task->Stop();
    witness->Start();
    // Three witness runs take at least 180 ms, more than three of the stopped task's intervals, so
    // a wait that survived Stop would have had time to fire.
    ASSERT_TRUE(other.waitFor(3));
    witness->Stop();
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(PeriodicTaskTest, ThrowingCallbackIsLoggedEveryTimeAndKeepsRunning)
{
    Context context;
    Runs runs;
    std::atomic<int> calls{0};
    auto task = std::make_shared<PeriodicTask>(context.io, 50ms, "prometheus exporter", [&] {
        runs.record();
        // Odd calls throw a standard exception and even calls an int, so four runs give two of
        // each kind and reach both handlers.
        if (++calls % 2) throw std::runtime_error("boom");
        throw 7;
    });
    task->Start();
    ASSERT_TRUE(runs.waitFor(4));
    task->Stop();
    // The run is recorded before the exception is thrown, so the fourth log line may still be
    // outstanding. Stopping the context joins the workers and makes sure it is there.
    context.stop();
    const auto thrown =
        CapturedLog::matching("[periodic task] prometheus exporter: Error executing callback: boom");
    const auto unknown =
        CapturedLog::matching("[periodic task] prometheus exporter: Unknown error executing callback");
    EXPECT_GE(thrown.size(), 2u);
    EXPECT_GE(unknown.size(), 2u);
}

TEST_F(PeriodicTaskTest, SlowCallbackPausesFromItsEndNeverOverlapping)
{
    Context context;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto task = std::make_shared<PeriodicTask>(context.io, 50ms, "slow", [&] {
        // The context has two workers, so a second callback could really run beside the first, and
        // the counter would then reach 2.
        if (++inside > 1) overlapped = true;
        const auto begin = Clock::now();
        // Busy for longer than the interval, without sleeping.
        while (Clock::now() - begin < 80ms) {
        }
        --inside;
        std::lock_guard<std::mutex> lock(mutex);
        spans.emplace_back(begin, Clock::now());
        changed.notify_all();
    });
    task->Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return spans.size() >= 3; }));
    }
    task->Stop();
    // With the workers joined, the spans can be read below without the lock.
    context.stop();
    EXPECT_FALSE(overlapped);
    // The gap runs from the end of one call to the start of the next. Pauses measured from the
    // start would leave no full gap, as the 80 ms of work outlast the 50 ms interval.
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_GE(spans[i].first - spans[i - 1].second, 50ms);
}

TEST_F(PeriodicTaskTest, LastReferenceGoingWithThePendingWait)
{
    std::atomic<int> calls{0};
    {
        // The inner scope ends the context's life before the checks, so they see what its
        // destruction did.
        boost::asio::io_context io;
        {
            auto task = std::make_shared<PeriodicTask>(io, 50ms, "orphan", [&] { ++calls; });
            task->Start();
            // Ten milliseconds are enough to arm the wait but not to reach its 50 ms expiry. When
            // the local pointer goes, the pending handler holds the last reference.
            io.run_for(10ms); // the wait is armed and holds a reference
        }
        // Destroying the context releases the pending handler and the task.
    }
    EXPECT_EQ(calls.load(), 0);
    // Exactly one such line shows that the task was destroyed, and once only, instead of leaking
    // with its handler.
    EXPECT_EQ(CapturedLog::matching(
                  "[periodic task] orphan: Object is being destroyed - timer destructor will handle cleanup")
                  .size(),
              1u);
}

TEST_F(PeriodicTaskTest, StartWithoutSharedOwnerThrows)
{
    boost::asio::io_context io;
    // A plain local object has no shared owner, so Start cannot get the reference that the pending
    // wait is meant to hold, and it throws instead of arming a timer.
    PeriodicTask task(io, 50ms, "bare", [] {});
    EXPECT_THROW(task.Start(), std::bad_weak_ptr);
}

} // namespace
