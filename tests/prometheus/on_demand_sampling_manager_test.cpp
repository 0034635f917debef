// The on-demand sampling manager and its grace period: request groups,
// join windows and fresh iterations driven from the loop side with a moved
// clock, the grace period table, the settings with their overflow guard,
// shutdown under blocked requests, and many requesters against a sweep
// thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "prometheus/exporter/zur_on_demand_sampling_manager.h"
#include "prometheus/on_demand_test_support.h"

namespace {

using zur::data::GroupingConfig;
using zur::data::OnDemandGracePeriodManager;
using zur::data::OnDemandSamplingManager;
using zur::test::CapturedLog;

using zur::test::Eventually;
// An alias for the shared atomic that the fake clock reads. It has to be atomic because requester
// threads read the time while the test body moves it.
auto& g_now = zur::test::g_onDemandNow;

constexpr uint64_t kLong = 60000000; // a minute: never reached in a passing run

// The clock hook is set through a free function and outlasts the fixture, so TearDown must clear
// it or later tests would run on a clock that nobody moves.
class OnDemandClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Earlier tests leave the clock moved forward. Starting again from 1000000 keeps absolute
        // times predictable, such as the 63000000 expected in a log line below.
        g_now = 1000000;
        zur::data::setOnDemandClockForTest(&zur::test::OnDemandFakeNow);
    }
    void TearDown() override { zur::data::setOnDemandClockForTest(nullptr); }
};

class OnDemandSamplingManagerTest : public OnDemandClockTest {
protected:
    // A requester on its own thread.
    std::future<bool> Request(OnDemandSamplingManager& manager, uint64_t timeout = kLong)
    {
        // The async policy forces a real thread; a deferred call would not start before get(), and
        // the waits for a group count would run out. The manager is captured by reference, so it
        // must be declared before the future, whose destructor waits for the thread.
        return std::async(std::launch::async,
                          [&manager, timeout] { return manager.requestSamplingAndWait(timeout); });
    }
    static bool Ready(std::future<bool>& f)
    {
        // A zero wait polls the state without blocking, which lets a test check that a requester
        // is still held.
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
};

TEST_F(OnDemandSamplingManagerTest, RequestsCloseTogetherShareOneCycle)
{
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    // Nobody has asked yet, so the loop side gives up after its 1000 usec and reports no work.
    EXPECT_FALSE(manager.waitForSamplingRequestOrTimeout(1000));
    auto first = Request(manager);
    // The first request must be in its group before the clock moves; otherwise it could take the
    // later time and the distance between the two requests would be lost.
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    EXPECT_TRUE(manager.isSamplingRequested());
    // Half of the 1000000 usec join window, so the second request enters the active group and the
    // queue stays empty.
    g_now += 500000;
    auto second = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 2; }));
    EXPECT_EQ(manager.getQueueSize(), 0u);
    EXPECT_TRUE(manager.waitForSamplingRequestOrTimeout(kLong)); // at once
    manager.setSamplingStartTime();
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_FALSE(manager.isSamplingInProgress());
    EXPECT_TRUE(manager.isInGracePeriod());
    // The clock has not moved since the cycle completed, so the whole default period of 10000000
    // usec is left.
    EXPECT_EQ(manager.getGracePeriodRemainingTime(), 10000000u);
}

TEST_F(OnDemandSamplingManagerTest, LateJoinerForcesOneFreshIteration)
{
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    auto first = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    g_now += 100;
    // The iteration starts at 1000100 and the late request arrives at 1000200. A sample begun
    // before a request may be too old for it, which is why the completion below is refused.
    manager.setSamplingStartTime();
    g_now += 100;
    auto late = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 2; }));
    EXPECT_FALSE(manager.signalSamplingCompletionAny()); // sample again
    // The repeat does not count as a new request: this flag stays false, yet the wait below
    // returns true to send the loop round again.
    EXPECT_FALSE(manager.isSamplingRequested());
    EXPECT_TRUE(manager.isSamplingInProgress());
    EXPECT_TRUE(manager.waitForSamplingRequestOrTimeout(kLong));
    g_now += 100;
    manager.setSamplingStartTime();
    // One more joiner during the fresh iteration: no second check.
    g_now += 100;
    // This one joins at 1000400, after the fresh start at 1000300, and the completion is still
    // accepted. With a repeat for each late joiner, a steady stream of requests could hold the
    // group open without end.
    auto third = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 3; }));
    // The refused completion released nobody, so even the first requester, who was in time, waits
    // for the second iteration.
    EXPECT_FALSE(Ready(first));
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(late.get());
    EXPECT_TRUE(third.get());
}

TEST_F(OnDemandSamplingManagerTest, MissedWindowGoesIntoTheOneWaitingGroup)
{
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    auto first = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    // The clock goes from 1000000 to 3000000, twice the join window, so the second request has to
    // open group 2 in the queue.
    g_now += 2000000; // past the window
    auto second = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getQueueSize() == 1; }));
    g_now += 60000000; // the waiting group takes any age
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    auto third = Request(manager);
    // The queue size counts groups, not requests, and stays at 1 when the third request arrives.
    // The log line is what shows that it joined group 2, at 1000000 + 2000000 + 60000000 =
    // 63000000.
    ASSERT_TRUE(Eventually([&] {
        return CapturedLog::matching("Added request to group 2 at time 63000000 (waiting: 2)").size() == 1;
    }));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    EXPECT_EQ(manager.getQueueSize(), 1u);
    // Completing the active group also promotes the waiting one, so the queue empties and a new
    // cycle is due without a further request.
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    EXPECT_TRUE(first.get());
    EXPECT_EQ(manager.getQueueSize(), 0u);
    EXPECT_TRUE(manager.isSamplingRequested()); // the waiting group is active now
    EXPECT_TRUE(manager.waitForSamplingRequestOrTimeout(kLong));
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 2; }));
    // The first group's cycle must not answer members of the second; they are released by the next
    // completion.
    EXPECT_FALSE(Ready(second));
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(third.get());
}

TEST_F(OnDemandSamplingManagerTest, RefusalsTimeoutsAndOutOfOrderLoopCalls)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    {
        // No queue: nothing is accepted while no cycle is active.
        OnDemandSamplingManager manager(GroupingConfig{1000000, 0});
        // With a queue size of 0 the request is refused at once, even though the manager is idle,
        // and leaves no cycle behind.
        EXPECT_FALSE(manager.requestSamplingAndWait(kLong));
        EXPECT_FALSE(manager.isSamplingInProgress());
        EXPECT_EQ(CapturedLog::matching("Request queue full (size: 0), rejecting request").size(), 1u);
    }
    {
        // Timeout 0 leaves at once; the cycle still takes place.
        OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
        // The request opens its group before it gives up, so sampling stays requested with 0
        // waiters, and completing that empty group brings the manager back to idle.
        EXPECT_FALSE(manager.requestSamplingAndWait(0));
        EXPECT_TRUE(manager.isSamplingRequested());
        EXPECT_EQ(manager.getActiveGroupWaitingCount(), 0u);
        EXPECT_TRUE(manager.signalSamplingCompletionAny());
        EXPECT_FALSE(manager.isSamplingInProgress());
    }
    {
        // A fresh iteration without a group ends in Idle and opens no grace period.
        OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
        EXPECT_TRUE(manager.signalSamplingCompletionAny()); // Idle: no effect
        manager.setSamplingStartTime();                     // no group: ignored
        manager.triggerFreshIteration();
        // The trigger alone is enough to wake the loop, although no request is recorded.
        EXPECT_TRUE(manager.waitForSamplingRequestOrTimeout(kLong));
        EXPECT_FALSE(manager.isSamplingRequested());
        EXPECT_TRUE(manager.signalSamplingCompletionAny());
        EXPECT_FALSE(manager.isSamplingInProgress());
        EXPECT_FALSE(manager.isInGracePeriod());
    }
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST_F(OnDemandSamplingManagerTest, ShutdownReleasesEveryWaiterAndStaysUsable)
{
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(Request(manager));
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 3; }));
    // Five seconds are past the one second join window, so the fourth request starts a queued
    // group instead of joining the first three.
    g_now += 5000000;
    waiters.push_back(Request(manager)); // queued group
    ASSERT_TRUE(Eventually([&] { return manager.getQueueSize() == 1; }));
    EXPECT_TRUE(manager.signalSamplingCompletionAny()); // completes the active group...
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waiters[i].get());
    // Shutdown is to meet group 2 as the active group with its requester still blocked, so the
    // promotion must be visible first.
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    // The log is captured around this call alone, and the snapshot is taken right after it
    // returns, so a line logged by a requester that left later would not be in it.
    manager.shutdown(); // ...and returns only after the next one's request left
    const auto log = CapturedLog::snapshot();
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    // Gives the index of the first log line that contains the text, or the log's size if there is
    // none. A missing left-hand line therefore fails the comparison, but a missing right-hand line
    // would pass it.
    const auto at = [&](const std::string& text) {
        return std::find_if(log.begin(), log.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
               log.begin();
    };
    EXPECT_LT(at("Cancelling active group 2 during shutdown"),
              at("Removed request from group 2 (waiting: 0, active: 0)"));
    EXPECT_LT(at("Removed request from group 2 (waiting: 0, active: 0)"),
              at("shutdown complete - all threads finished"));
    // Makes sure that the last line was logged at all, since an absent one would satisfy the
    // comparison before it.
    EXPECT_LT(at("shutdown complete - all threads finished"), static_cast<long>(log.size()));
    // A request cancelled by shutdown is answered false, unlike the three whose cycle was
    // completed.
    EXPECT_FALSE(waiters[3].get());
    EXPECT_FALSE(manager.isSamplingInProgress());
    // Shutdown leaves no wake-up pending, so the loop side times out as on a new manager.
    EXPECT_FALSE(manager.waitForSamplingRequestOrTimeout(1000));

    // Still usable: a new group and a cycle.
    auto again = Request(manager);
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    EXPECT_TRUE(again.get());
}

// Environment settings of the manager, each row in a clean environment.
struct SettingsRow {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    // This and the next two are expected results; the join window and the grace period are in
    // microseconds.
    uint64_t joinWindow;
    uint64_t maxQueue;
    uint64_t grace;
    // A part of the expected warning, not its whole text.
    const char* warning; // "" for none
};

TEST(OnDemandSamplingSettings, EnvironmentTable)
{
    const char* names[] = {"ZUR_ON_DEMAND_JOIN_WINDOW_USEC", "ZUR_ON_DEMAND_MAX_QUEUE_SIZE",
                           "ZUR_GRACE_PERIOD_MULTIPLIER", "ZUR_RETRY_AFTER_SEC"};
    // The grace period is multiplier times retry seconds times 1000000. An invalid multiplier
    // falls back to 2, so with a retry of 7 it is 14000000. Two values of 2147483647 give about
    // 4.6e24, beyond int64_t, and are held at its maximum, while 2147483647 times 1 still fits. A
    // queue size of -5 wraps to an unsigned value close to 2^64.
    const std::vector<SettingsRow> rows = {
        {"defaults", {}, 1000000, 100, 10000000, ""},
        {"negative window and queue are unbounded",
         {{"ZUR_ON_DEMAND_JOIN_WINDOW_USEC", "-1"}, {"ZUR_ON_DEMAND_MAX_QUEUE_SIZE", "-5"}},
         UINT64_MAX,
         static_cast<uint64_t>(-5),
         10000000,
         ""},
        {"unparsable keeps defaults",
         {{"ZUR_ON_DEMAND_JOIN_WINDOW_USEC", "x"}, {"ZUR_RETRY_AFTER_SEC", "?"}},
         1000000,
         100,
         10000000,
         ""},
        {"zero multiplier", {{"ZUR_GRACE_PERIOD_MULTIPLIER", "0"}}, 1000000, 100, 0, ""},
        {"negative retry",
         {{"ZUR_RETRY_AFTER_SEC", "-3"}},
         1000000,
         100,
         10000000,
         "ZUR_RETRY_AFTER_SEC is set to -3, which is invalid. Setting to 5"},
        {"negative multiplier",
         {{"ZUR_GRACE_PERIOD_MULTIPLIER", "-1"}, {"ZUR_RETRY_AFTER_SEC", "7"}},
         1000000,
         100,
         14000000,
         "ZUR_GRACE_PERIOD_MULTIPLIER is set to -1, which is invalid. Setting to 2"},
        {"largest values saturate",
         {{"ZUR_GRACE_PERIOD_MULTIPLIER", "2147483647"}, {"ZUR_RETRY_AFTER_SEC", "2147483647"}},
         1000000,
         100,
         static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
         "Setting to 9223372036854775807 usec"},
        {"largest in range",
         {{"ZUR_GRACE_PERIOD_MULTIPLIER", "2147483647"}, {"ZUR_RETRY_AFTER_SEC", "1"}},
         1000000,
         100,
         2147483647000000ull,
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* name : names) {
            unsetenv(name);
            // Adding 4 steps over "ZUR_", so the name without the prefix is cleared too and no
            // value from the surrounding environment can affect a row.
            unsetenv(name + 4);
        }
        for (const auto& [name, value] : row.env)
            setenv(name, value, 1);
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        // The settings and their warnings belong to construction, so the variables must be set and
        // the log captured before this line.
        OnDemandSamplingManager manager;
        EXPECT_EQ(manager.config().join_window, row.joinWindow);
        EXPECT_EQ(manager.config().max_queue_size, row.maxQueue);
        EXPECT_EQ(manager.gracePeriodLength(), row.grace);
        const auto warnings = CapturedLog::records();
        size_t count = 0;
        for (const auto& [level, text] : warnings)
            if (level == ZUR_LOG_LEVEL_WARNING) {
                ++count;
                // An empty text is found in any string, so a row that expects no warning is
                // checked by the count below, not here.
                EXPECT_NE(text.find(row.warning), std::string::npos) << text;
            }
        // The first character is the terminating zero for "", which makes the expected count 0.
        EXPECT_EQ(count, *row.warning ? 1u : 0u);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    // The environment belongs to the whole process, so the last row's values must not reach later
    // tests.
    for (const char* name : names)
        unsetenv(name);
}

TEST_F(OnDemandClockTest, NegativeJoinWindowKeepsTheActiveGroupOpen)
{
    setenv("ZUR_ON_DEMAND_JOIN_WINDOW_USEC", "-1", 1);
    OnDemandSamplingManager manager;
    // The variable can go at once: the manager keeps the window it got at construction, as the
    // late join below shows.
    unsetenv("ZUR_ON_DEMAND_JOIN_WINDOW_USEC");
    auto first = std::async(std::launch::async, [&] { return manager.requestSamplingAndWait(kLong); });
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    // About eleven and a half days, far past a finite window of the usual size, and still the
    // request joins the active group.
    g_now += 1000000000000ull;
    auto second = std::async(std::launch::async, [&] { return manager.requestSamplingAndWait(kLong); });
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 2; }));
    EXPECT_EQ(manager.getQueueSize(), 0u);
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST_F(OnDemandClockTest, GracePeriodWindowAndClients)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    OnDemandGracePeriodManager grace;
    EXPECT_FALSE(grace.isInGracePeriod());
    EXPECT_EQ(grace.getGracePeriodRemainingTime(), 0u);
    const uint64_t start = g_now;
    grace.storeGracePeriodData(start, 10000000, "");
    // Asking does not use up the client's turn. Consuming does, and after that both calls answer
    // false for this client until a new period is stored.
    EXPECT_TRUE(grace.hasGracePeriodData("a"));
    EXPECT_TRUE(grace.consumeGracePeriodData("a"));
    EXPECT_FALSE(grace.hasGracePeriodData("a"));
    EXPECT_FALSE(grace.consumeGracePeriodData("a"));
    EXPECT_TRUE(grace.consumeGracePeriodData("b"));
    EXPECT_EQ(CapturedLog::matching("consumed by client: a (1 clients served)").size(), 1u);
    EXPECT_EQ(CapturedLog::matching("consumed by client: b (2 clients served)").size(), 1u);
    // 9900000 of the 10000000 usec have passed, which leaves 100000.
    g_now = start + 9900000;
    EXPECT_TRUE(grace.isInGracePeriod());
    EXPECT_EQ(grace.getGracePeriodRemainingTime(), 100000u);
    // A new cycle restarts the period and forgets who was served.
    grace.storeGracePeriodData(g_now, 10000000, "");
    EXPECT_TRUE(grace.hasGracePeriodData("a"));
    // Exactly the length of the period, counted from the second store: the end itself is already
    // outside.
    g_now += 10000000;
    EXPECT_FALSE(grace.isInGracePeriod()); // closes it
    EXPECT_FALSE(grace.hasGracePeriodData("c"));
    // Length 0 is elapsed at once.
    grace.storeGracePeriodData(g_now, 0, "");
    // Even a client that has not been served in this period gets nothing, although the clock has
    // not moved.
    EXPECT_FALSE(grace.consumeGracePeriodData("a"));
    // A client limit answers false without closing.
    grace.storeGracePeriodData(g_now, 10000000, "", 1);
    EXPECT_TRUE(grace.consumeGracePeriodData("a"));
    // Client "a" has used the single place, so "b" is refused and the period reports itself as
    // over, while the remaining time still shows the full length.
    EXPECT_FALSE(grace.hasGracePeriodData("b"));
    EXPECT_FALSE(grace.isInGracePeriod());
    EXPECT_EQ(grace.getGracePeriodRemainingTime(), 10000000u);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

// Many requesters against a sweep thread: every request is answered true.
TEST(OnDemandSamplingThreads, EveryRequestOfManyThreadsIsAnswered)
{
    // There is no fixture here, so the moved clock is not installed.
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    std::atomic<bool> stop{false};
    std::thread sweep([&] {
        // The short wait of 1000 usec lets the thread look at the stop flag again when no requests
        // come in.
        while (!stop)
            if (manager.waitForSamplingRequestOrTimeout(1000)) {
                // The start time must be set before completion is signalled, as it is what late
                // joiners are measured against.
                manager.setSamplingStartTime();
                // The result can be dropped: on false the waiters stay blocked and the next wait
                // returns true, so the loop makes the fresh iteration by itself.
                manager.signalSamplingCompletionAny();
            }
    });
    constexpr int kThreads = 64;
    constexpr int kCycles = 1000;
    std::atomic<int> answered{0};
    std::vector<std::thread> requesters;
    for (int t = 0; t < kThreads; ++t)
        requesters.emplace_back([&] {
            for (int i = 0; i < kCycles; ++i)
                if (manager.requestSamplingAndWait(kLong)) ++answered;
        });
    // The sweep must outlive the requesters. If it stopped first, the remaining requests would
    // have nobody to complete them.
    for (auto& requester : requesters)
        requester.join();
    stop = true;
    sweep.join();
    // 64 threads with 1000 requests each make 64000, and a single timeout or refusal would lower
    // the count.
    EXPECT_EQ(answered.load(), kThreads * kCycles);
}

} // namespace
