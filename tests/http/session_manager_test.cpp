/*
 * Checks how a session manager ends live sessions when a server stops, and how a listener makes
 * room at its connection limit. Most tests run a real server through ServerHarness, connect raw
 * clients, stop the server and judge the outcome by closed sockets, session counts and captured
 * log lines. One test drives SessionManager directly with fake sessions on an io_context it runs
 * itself. Settings pass through process-wide environment variables, so they must be set before the
 * server reads them and unset afterwards, or they would leak into later tests.
 */
#include "http/session_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "http/listener.h"
#include "http/session_base.h"
#include "server_harness.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;

// Seconds in the variable become milliseconds: "10" gives 10000, and a negative value is kept, so
// "-2" gives -2000. Text after the digits is dropped ("3s" gives 3000), while text without a
// leading number falls back to 1000, as if the variable were unset.
TEST(SessionManagerSettingTest, ShutdownTimeout)
{
    struct Case {
        const char* value;
        std::int64_t ms;
    };
    const Case cases[] = {{nullptr, 1000}, {"10", 10000}, {"0", 0},
                          {"-2", -2000},   {"abc", 1000}, {"3s", 3000}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv(SessionManager::kShutdownTimeoutSetting, c.value, 1);
        else
            ::unsetenv(SessionManager::kShutdownTimeoutSetting);
        // The null row prints as "unset", because a null char pointer must not be streamed as a
        // string.
        EXPECT_EQ(SessionManager::ShutdownTimeoutFromSettings(), c.ms) << (c.value ? c.value : "unset");
    }
    ::unsetenv(SessionManager::kShutdownTimeoutSetting);
}

class ShutdownTest : public ::testing::Test {
protected:
    // A null timeout removes the variable, so the default applies. ASSERT_TRUE works only in a
    // function returning void; Served() returns a client and therefore uses EXPECT_TRUE.
    void Start(const char* timeout)
    {
        if (timeout)
            ::setenv(SessionManager::kShutdownTimeoutSetting, timeout, 1);
        else
            ::unsetenv(SessionManager::kShutdownTimeoutSetting);
        auto& server = harness_.Tcp();
        server.router.registerHandler(
            "/q", bhttp::verb::get,
            [](const Router::Request&, std::ostream& out, Parameters&) { out << "q"; });
        ASSERT_TRUE(server.start()); // the listener reads the time-out here
        ::unsetenv(SessionManager::kShutdownTimeoutSetting);
    }
    // A full round trip proves that the session exists on the server before the caller goes on.
    // The connection stays open for as long as the caller keeps the returned client.
    RawClient Served()
    {
        auto client = harness_.Connect();
        EXPECT_TRUE(client.Send(Get("/q")));
        EXPECT_TRUE(client.ReadResponse());
        return client;
    }

    ServerHarness harness_;
};

TEST_F(ShutdownTest, NoLiveSessionsLogsTheStatisticsAndStartsNoTimer)
{
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    Start(nullptr);
    {
        // The client is destroyed at the end of this scope, which ends its connection. The session
        // must be gone before stop(), or the statistics would count it as still open.
        auto gone = Served();
    }
    ASSERT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 0; }));
    harness_.server().stop();
    ASSERT_TRUE(LogCapture::WaitContains(
        "[http] Sessions statistics from shutdown: total = 1, continued opened = 0"));
    // Absence can only be shown by waiting: the log is polled for 200 ms and the test passes when
    // WaitFor gives up.
    EXPECT_FALSE(WaitFor([&] { return log.Contains("force stop"); }, std::chrono::milliseconds(200)));
}

TEST_F(ShutdownTest, IdleSessionsAreForcedAfterTheTimeout)
{
    struct Case {
        const char* timeout;
        int min_ms, max_ms;
    };
    // The lower bound shows that sessions get their grace period, the upper one that they do not
    // linger. With "0" the closing must come 30 to 600 ms after stop(), with the default of 1000
    // ms it must come after 900 to 2500.
    for (const Case c : {Case{"0", 30, 600}, Case{nullptr, 900, 2500}}) {
        LogCapture log(ZUR_LOG_LEVEL_INFO);
        // Each round has its own server, so the time-out is read anew and the expected total of 2
        // holds in both rounds.
        ServerHarness local;
        if (c.timeout) ::setenv(SessionManager::kShutdownTimeoutSetting, c.timeout, 1);
        auto& server = local.Tcp();
        server.router.registerHandler(
            "/q", bhttp::verb::get,
            [](const Router::Request&, std::ostream& out, Parameters&) { out << "q"; });
        ASSERT_TRUE(server.start());
        ::unsetenv(SessionManager::kShutdownTimeoutSetting);
        // Idle connections: their sessions wait in their first read. (A
        // session that is still finishing a response write when the server
        // stops ends by itself.)
        auto first = local.Connect();
        auto second = local.Connect();
        // A client's connect can complete before the server has accepted it. Without this wait
        // stop() could run with fewer than two sessions registered.
        ASSERT_TRUE(WaitFor([&] { return local.LiveSessions() == 2; }));
        const auto start = Clock::now();
        server.stop();
        EXPECT_TRUE(first.WaitPeerClosed(std::chrono::seconds(5)));
        EXPECT_TRUE(second.WaitPeerClosed(std::chrono::seconds(5)));
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(waited, c.min_ms) << (c.timeout ? c.timeout : "default");
        EXPECT_LE(waited, c.max_ms) << (c.timeout ? c.timeout : "default");
        EXPECT_TRUE(
            log.Contains("[http] Sessions statistics from shutdown: total = 2, continued opened = 2"));
        EXPECT_TRUE(
            LogCapture::WaitContains("[http] Sessions statistics from shutdown: force stop 2 sessions"));
        EXPECT_TRUE(WaitFor([&] { return local.LiveSessions() == 0; }));
    }
}

TEST_F(ShutdownTest, ASessionThatEndsDuringTheWaitIsNeverForced)
{
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    // Two seconds leave the client enough time to close before the sessions would be forced.
    Start("2");
    auto client = harness_.Connect();
    ASSERT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 1; }));
    harness_.server().stop();
    // The lambda after the assertion runs only on failure, and then prints the captured lines.
    ASSERT_TRUE(LogCapture::WaitContains("continued opened = 1")) << [&] {
        std::string all;
        for (const auto& l : log.Lines())
            all += l + "\n";
        return all;
    }();
    client.Close();
    ASSERT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 0; }));
    EXPECT_FALSE(WaitFor([&] { return log.Contains("force stop"); }, std::chrono::milliseconds(400)));
}

TEST_F(ShutdownTest, ASessionInTheMiddleOfARequestFinishesAndEnds)
{
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    // The handler runs on a server thread and the test on its own, hence atomics. entered tells
    // the test that the request is in progress; release holds the handler there until the server
    // has been stopped.
    std::atomic<bool> entered{false}, release{false};
    ::setenv(SessionManager::kShutdownTimeoutSetting, "5", 1);
    auto& server = harness_.Tcp();
    ::unsetenv(SessionManager::kShutdownTimeoutSetting);
    server.router.registerHandler("/slow", bhttp::verb::get,
                                  [&](const Router::Request&, std::ostream& out, Parameters&) {
                                      entered = true;
                                      WaitFor([&] { return release.load(); });
                                      out << "finished";
                                  });
    ASSERT_TRUE(server.start());
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send(Get("/slow")));
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // The handler is still blocked here and is released only by the next line, so stop() has to
    // return without waiting for running requests.
    server.stop();
    release = true;
    // The response still goes out; after it the session shuts its side down.
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "finished");
    EXPECT_TRUE(client.WaitPeerClosed());
    EXPECT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 0; }));
    EXPECT_FALSE(log.Contains("force stop"));
}

// cleanup() must pass over a session whose destruction has begun.
class FakeSession : public SessionBase {
public:
    FakeSession(std::shared_ptr<SessionManager> manager, std::atomic<int>& stops)
        : SessionBase(std::move(manager)), stops_(stops)
    {
    }
    void stop() override { ++stops_; }

private:
    // Refers to a counter shared by all fakes of a test, which must outlive them.
    std::atomic<int>& stops_;
};

TEST(SessionManagerTest, CleanupStopsLiveSessionsOnlyAndCountsTotals)
{
    boost::asio::io_context io;
    CancellationMonitorPool monitors;
    auto manager = std::make_shared<SessionManager>(io, 0, monitors);
    std::atomic<int> stops{0};
    auto a = std::make_shared<FakeSession>(manager, stops);
    auto b = std::make_shared<FakeSession>(manager, stops);
    {
        // c dies with this scope: it leaves the live sessions but stays in the total, giving 2
        // live out of 3.
        auto c = std::make_shared<FakeSession>(manager, stops);
    }
    EXPECT_EQ(manager->live_sessions(), 2u);
    EXPECT_EQ(manager->total(), 3u);
    manager->cleanup();
    EXPECT_EQ(stops.load(), 2);
    EXPECT_EQ(manager->live_sessions(), 0u);
    a.reset(); // unregistering after cleanup is harmless
    EXPECT_EQ(manager->live_sessions(), 0u);
    // shutdown with a live session and a time-out of 0: one check after 50 ms, then forced.
    auto d = std::make_shared<FakeSession>(manager, stops);
    // Switched on first, so that the is_running() check below shows that shutdown() turned it off.
    manager->set_running(true);
    manager->shutdown();
    EXPECT_FALSE(manager->is_running());
    EXPECT_EQ(manager->total(), 0u);
    // Nothing has run on io until now. This drives the shutdown timer for at most two seconds and
    // returns earlier once no work is left.
    io.run_for(std::chrono::seconds(2));
    EXPECT_EQ(stops.load(), 3); // only d: cleanup emptied the set, b left it
}

// At its connection limit a listener closes the connection that has waited
// longest for a request, quietly; with every connection busy it refuses
// the new one. Sessions on three threads mark themselves idle and busy
// while the acceptor picks among them.
TEST(SessionLimitTest, TheOldestIdleConnectionMakesRoomAndBusyOnesAreKept)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    ServerHarness harness(3);
    auto& server = harness.Tcp();
    std::atomic<int> slow_started{0};
    std::atomic<bool> release{false};
    server.router.registerHandler("/q", bhttp::verb::get,
                                  [](const Router::Request&, std::ostream& out, Parameters&) { out << "q"; });
    server.router.registerHandler("/slow", bhttp::verb::get,
                                  [&](const Router::Request&, std::ostream& out, Parameters&) {
                                      ++slow_started;
                                      WaitFor([&] { return release.load(); });
                                      out << "slow";
                                  });
    ::setenv(Listener<boost::asio::ip::tcp>::kMaxConnectionsSetting, "2", 1);
    ASSERT_TRUE(server.start()); // the listener reads the limit here
    ::unsetenv(Listener<boost::asio::ip::tcp>::kMaxConnectionsSetting);
    const auto served = [&](RawClient& client, const char* target) {
        return client.Send(Get(target)) && client.ReadResponse().has_value();
    };
    // A session may turn idle slightly after its client has the response, so the count is polled.
    const auto idle = [&](std::size_t count) {
        return WaitFor([&] { return server.session_manager()->idle_sessions() == count; });
    };
    auto a = harness.Connect();
    ASSERT_TRUE(served(a, "/q"));
    ASSERT_TRUE(idle(1)); // a waits before b begins
    auto b = harness.Connect();
    ASSERT_TRUE(served(b, "/q"));
    ASSERT_TRUE(idle(2));
    auto c = harness.Connect();
    ASSERT_TRUE(served(c, "/q"));
    EXPECT_TRUE(a.WaitPeerClosed());
    EXPECT_TRUE(served(b, "/q")); // the newer idle one stays
    ASSERT_TRUE(b.Send(Get("/slow")));
    ASSERT_TRUE(c.Send(Get("/slow")));
    // Both sessions must be inside the handler before d connects, or an idle one could be closed
    // in its favour. They block two of the three threads, which leaves one for the acceptor.
    ASSERT_TRUE(WaitFor([&] { return slow_started.load() == 2; }));
    auto d = harness.Connect();
    std::string answer;
    EXPECT_TRUE(d.ReadUntilClosed(answer));
    EXPECT_EQ(answer, "");
    release = true;
    for (auto* busy : {&b, &c}) {
        const auto response = busy->ReadResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "slow");
    }
    // Two connections are closed, a and later d, but exactly one line with a count of 1 is
    // expected: the closing of d is not reported again by this point.
    EXPECT_EQ(LogCapture::Count(
                  "[http] connection limit of 2 reached on 127.0.0.1:" + std::to_string(harness.port()) +
                  ": 1 connections closed since the last report"),
              1);
    // a was waiting in a read when it was closed, and that must not be logged as a failed read.
    EXPECT_EQ(LogCapture::Count("read request"), 0);
}

} // namespace
