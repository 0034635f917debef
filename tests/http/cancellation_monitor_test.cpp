/*
 * Tests how a running request learns that its client has gone. The first tests drive the pool and
 * monitor directly on a socket pair: a CancellationMonitor takes a thread from the pool, watches
 * one socket for its own lifetime and marks a shared RequestCancellation when the peer closes,
 * without reading waiting bytes. The server tests then check the same through a real server, where
 * a handler polls the cancellation in its request. The order of declarations matters: a monitor
 * comes after its socket and pool, so it ends before either is destroyed.
 */
#include "http/cancellation_monitor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "server_harness.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;

TEST(CancellationMonitorSettingsTest, StepsPerCheck)
{
    struct Case {
        int poll_ms, granularity_ms, steps;
    };
    // Steps are poll divided by granularity, rounded down and at least 1: 505/10 gives 50, and
    // 5/10 gives 1 instead of 0. A granularity of zero or less counts as 1 for the division, so
    // 500/-3 gives 500.
    const Case cases[] = {{500, 10, 50}, {5, 10, 1}, {500, 0, 500}, {500, -3, 500},
                          {0, 10, 1},    {-5, 0, 1}, {505, 10, 50}};
    for (const auto& c : cases) {
        const auto settings = CancellationMonitorSettings::Make(c.poll_ms, c.granularity_ms);
        EXPECT_EQ(settings.steps_per_check, c.steps) << c.poll_ms << "/" << c.granularity_ms;
        EXPECT_EQ(settings.granularity_ms, c.granularity_ms); // kept as read
    }
    ::setenv(CancellationMonitorSettings::kPollSetting, "not a number", 1);
    ::setenv(CancellationMonitorSettings::kGranularitySetting, "20", 1);
    // The unreadable poll value falls back to 500 while the valid granularity is still taken, so
    // 500 / 20 makes 25 steps. One bad setting must not discard the other.
    const auto read = CancellationMonitorSettings::FromSettings();
    ::unsetenv(CancellationMonitorSettings::kPollSetting);
    ::unsetenv(CancellationMonitorSettings::kGranularitySetting);
    EXPECT_EQ(read.poll_ms, 500);
    EXPECT_EQ(read.granularity_ms, 20);
    EXPECT_EQ(read.steps_per_check, 25);
}

// A connected pair of stream sockets: [0] is watched, [1] is the peer.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair()
    {
        // Skips the end that ClosePeer already closed; closing its old number again could hit a
        // descriptor opened since.
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void ClosePeer()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

TEST(CancellationMonitorTest, PeerCloseCancelsPendingBytesDoNot)
{
    for (const int granularity : {10, 0}) {
        SocketPair pair;
        CancellationMonitorPool pool;
        auto cancellation = std::make_shared<RequestCancellation>();
        CancellationMonitor monitor(pool, pair.fds[0], cancellation,
                                    CancellationMonitorSettings::Make(20, granularity));
        ASSERT_EQ(::write(pair.fds[1], "next request", 12), 12);
        // Several checks with bytes waiting: none may cancel.
        EXPECT_FALSE(WaitFor([&] { return cancellation->is_cancelled(); }, std::chrono::milliseconds(100)))
            << granularity;
        pair.ClosePeer(); // the bytes are still unread: the close must count anyway
        EXPECT_TRUE(WaitFor([&] { return cancellation->is_cancelled(); }, std::chrono::seconds(2)))
            << granularity;
        char buffer[32];
        EXPECT_EQ(::read(pair.fds[0], buffer, sizeof buffer), 12); // nothing was read by the monitor
    }
}

TEST(CancellationMonitorTest, WatchesReuseParkedThreadsAndEndAtOnce)
{
    SocketPair pair;
    CancellationMonitorPool pool;
    auto cancellation = std::make_shared<RequestCancellation>();
    const auto start = Clock::now();
    // Each monitor ends at the close of its loop round, so a single thread can serve all 200.
    // Waiting out one 200 ms step each would take 40 s, far over the 2 s limit.
    for (int i = 0; i < 200; ++i) {
        CancellationMonitor monitor(pool, pair.fds[0], cancellation,
                                    CancellationMonitorSettings::Make(500, 200));
    }
    // Ending a watch never waits for the monitor's 200 ms step.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(pool.threads(), 1u);
    {
        // Two requests at once need two threads; each is watched on its own.
        SocketPair other;
        auto first = std::make_shared<RequestCancellation>();
        auto second = std::make_shared<RequestCancellation>();
        CancellationMonitor a(pool, pair.fds[0], first, CancellationMonitorSettings::Make(10, 1));
        CancellationMonitor b(pool, other.fds[0], second, CancellationMonitorSettings::Make(10, 1));
        // One of these is the thread parked by the loop above; only the second is new.
        EXPECT_EQ(pool.threads(), 2u);
        other.ClosePeer();
        EXPECT_TRUE(WaitFor([&] { return second->is_cancelled(); }));
        EXPECT_FALSE(first->is_cancelled());
    }
    // A watch started after the peer already closed is marked too.
    pair.ClosePeer();
    auto late = std::make_shared<RequestCancellation>();
    CancellationMonitor c(pool, pair.fds[0], late, CancellationMonitorSettings::Make(10, 1));
    EXPECT_TRUE(WaitFor([&] { return late->is_cancelled(); }));
    EXPECT_FALSE(cancellation->is_cancelled()); // ended watches are never marked
}

TEST(CancellationMonitorTest, StopWaitsForRunningWatchesJoinsEveryThreadAndThePoolStartsAgain)
{
    SocketPair pair;
    CancellationMonitorPool pool;
    auto cancellation = std::make_shared<RequestCancellation>();
    std::atomic<bool> stopped{false};
    // Held in an optional so that reset() can end the watch in the middle of the test, while
    // stop() is waiting on another thread.
    std::optional<CancellationMonitor> running;
    running.emplace(pool, pair.fds[0], cancellation, CancellationMonitorSettings::Make(10, 1));
    {
        // Runs beside the first watch and so needs a second thread, which is parked when the scope
        // closes. stop() then meets one busy and one parked thread.
        CancellationMonitor ended(pool, pair.fds[0], cancellation, CancellationMonitorSettings::Make(10, 1));
    }
    EXPECT_EQ(pool.threads(), 2u);
    std::thread stopper([&] {
        pool.stop();
        stopped = true;
    });
    // The running watch still uses its thread: stop() waits for it.
    EXPECT_FALSE(WaitFor([&] { return stopped.load(); }, std::chrono::milliseconds(100)));
    // Must come before the join: stopper returns only when stop() does, and stop() waits for this
    // watch.
    running.reset();
    stopper.join();
    EXPECT_EQ(pool.threads(), 0u);
    // A later request gets a new thread, watched as before.
    CancellationMonitor later(pool, pair.fds[0], cancellation, CancellationMonitorSettings::Make(10, 1));
    EXPECT_EQ(pool.threads(), 1u);
    // No watch has seen a close so far, so only the later one can mark the shared cancellation.
    pair.ClosePeer();
    EXPECT_TRUE(WaitFor([&] { return cancellation->is_cancelled(); }));
}

// Over a real server with the default settings (500 ms, 10 ms).
class CancellationServerTest : public ::testing::Test {
protected:
    // Handlers go into the router before the server starts, so no request can arrive ahead of its
    // route.
    void SetUp() override
    {
        auto& router = harness_.Tcp().router;
        router.registerHandler(
            "/long", bhttp::verb::get, [this](const Router::Request& r, std::ostream& out, Parameters&) {
                started_ = true;
                // The ms parameter sets the longest run time; the loop leaves earlier once the
                // cancellation is marked, which it looks for about every millisecond.
                const auto deadline =
                    Clock::now() + std::chrono::milliseconds(std::stoi(r.parameters.at(0).value));
                while (Clock::now() < deadline && !r.cancellation->is_cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Not atomic, so it must be written before finished_: a test that has seen
                // finished_ set may then read it without a race.
                cancelled_at_ = Clock::now();
                cancelled_ = r.cancellation->is_cancelled();
                finished_ = true;
                out << (cancelled_ ? "cancelled" : "complete");
            });
        router.registerHandler("/quick", bhttp::verb::get,
                               [](const Router::Request&, std::ostream& out, Parameters&) { out << "q"; });
        ASSERT_TRUE(harness_.server().start());
    }

    ServerHarness harness_;
    std::atomic<bool> started_{false}, finished_{false}, cancelled_{false};
    Clock::time_point cancelled_at_;
};

TEST_F(CancellationServerTest, AClientLeavingCancelsWithinAboutOnePollInterval)
{
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send(Get("/long?ms=5000")));
    ASSERT_TRUE(WaitFor([&] { return started_.load(); }));
    EXPECT_TRUE(WaitFor([] {
        const auto names = ThreadNames();
        return std::find(names.begin(), names.end(), "yrn_sess_mon") != names.end();
    }));
    const auto closed_at = Clock::now();
    client.Close();
    // Waits longer than the 5 s run, so a request that is never cancelled still finishes and fails
    // on cancelled_ rather than here.
    ASSERT_TRUE(WaitFor([&] { return finished_.load(); }, std::chrono::seconds(6)));
    EXPECT_TRUE(cancelled_.load());
    // One 500 ms poll plus scheduling on a loaded machine, and far from the
    // 5 s the request would run to.
    EXPECT_LT(cancelled_at_ - closed_at, std::chrono::milliseconds(1000));
}

TEST_F(CancellationServerTest, APipeliningClientIsNotCancelled)
{
    auto client = harness_.Connect();
    // 800 ms is longer than one 500 ms poll, so a check can fall while the second request's bytes
    // lie unread.
    ASSERT_TRUE(client.Send(Get("/long?ms=800")));
    ASSERT_TRUE(WaitFor([&] { return started_.load(); }));
    ASSERT_TRUE(client.Send(Get("/quick"))); // separate bytes, while the first runs
    const auto first = client.ReadResponse(std::chrono::seconds(5));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "complete");
    const auto second = client.ReadResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "q");
}

TEST_F(CancellationServerTest, QuickRequestsPayNoMonitorDelay)
{
    auto client = harness_.Connect();
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(client.Send(Get("/quick")));
        ASSERT_TRUE(client.ReadResponse());
    }
    // A join that waited one 10 ms step per request would need a second.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(700));
}

} // namespace
