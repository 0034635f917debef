// Read and write time-outs. The settings are read once per process, at the
// first request, so this file sets them before any test runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "http/session.h"
#include "server_harness.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;

// Runs while static objects are initialised, before main starts any test. The last argument 1
// makes setenv replace a value inherited from the shell.
const bool kSettings = [] {
    ::setenv(SessionSettings::kReadTimeoutSetting, "1", 1);
    ::setenv(SessionSettings::kWriteTimeoutSetting, "1", 1);
    return true;
}();

class SessionTimeoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSettings);
        auto& router = harness_.Tcp().router;
        router.registerHandler(
            "/small", bhttp::verb::get,
            [](const Router::Request&, std::ostream& out, Parameters&) { out << "small"; });
        // Reads the parameter by position, not by name: with "/big?mib=24" the first value is 24
        // and the body is 24 blocks of 1 MiB.
        router.registerHandler("/big", bhttp::verb::get,
                               [](const Router::Request& r, std::ostream& out, Parameters&) {
                                   const std::size_t mib = std::stoul(r.parameters.at(0).value);
                                   const std::string block(1 << 20, 'b');
                                   for (std::size_t i = 0; i < mib; ++i)
                                       out << block;
                               });
        // Bypasses the response stream and calls the session's writer directly, at most 64 times
        // with 1 MiB, stopping at the first false. The seconds are stored before the result
        // because the test polls the result and then reads the seconds.
        router.registerHandler("/rawbig", bhttp::verb::get,
                               [this](const Router::Request& r, std::ostream& out, Parameters&) {
                                   const std::string block(1 << 20, 'r');
                                   const auto start = Clock::now();
                                   bool ok = true;
                                   for (int i = 0; i < 64 && ok; ++i)
                                       ok = r.writer(block.data(), block.size());
                                   raw_seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
                                   raw_result_ = ok ? 1 : 0;
                                   out << "done";
                               });
        ASSERT_TRUE(harness_.server().start());
    }

    ServerHarness harness_;
    // -1 means the handler has not finished, 0 that a write was refused, 1 that all 64 blocks were
    // accepted.
    std::atomic<int> raw_result_{-1};
    std::atomic<double> raw_seconds_{0};
};

TEST_F(SessionTimeoutTest, IdleAndPartialRequestsEndAfterTheReadTimeout)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    auto idle = harness_.Connect();
    // One complete exchange first, so this connection times out while waiting for a second
    // request.
    ASSERT_TRUE(idle.Send(Get("/small")));
    ASSERT_TRUE(idle.ReadResponse());
    auto partial = harness_.Connect();
    ASSERT_TRUE(partial.Send("GET /small HTTP/1.1\r\nHost: x\r\n")); // never finished
    // Both connections are already waiting when the clock starts, so the measured time can fall a
    // little short of the setting; hence the lower bound of 0.7.
    const auto start = Clock::now();
    EXPECT_TRUE(idle.WaitPeerClosed(std::chrono::seconds(4)));
    EXPECT_TRUE(partial.WaitPeerClosed(std::chrono::seconds(4)));
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(waited, 0.7);
    EXPECT_LT(waited, 3.0);
    // The count of two needs one warning from each connection. It is polled because the client may
    // see the close before the line is logged.
    EXPECT_TRUE(WaitFor([&] {
        return log.Count(
                   "[http] session has an issue to read request: The socket was closed due to a timeout") ==
               2;
    }));
}

TEST_F(SessionTimeoutTest, AClientThatNeverReadsIsDropped)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    auto client = harness_.Connect(4096);
    // Nothing reads the answer, and 64 MiB is far more than socket buffers normally hold, so the
    // server's write has to stall.
    ASSERT_TRUE(client.Send(Get("/big?mib=64")));
    ASSERT_TRUE(WaitFor([&] { return log.Contains("[http] session has an issue to write response: "); },
                        std::chrono::seconds(8)));
    // The warning alone is not enough: the session object must go away too.
    EXPECT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 0; }, std::chrono::seconds(3)));
}

TEST_F(SessionTimeoutTest, ASlowButLiveReaderGetsTheWholeBody)
{
    auto client = harness_.Connect(256 * 1024);
    ASSERT_TRUE(client.Send(Get("/big?mib=24")));
    // 24 MiB is 25165824 bytes. The received count includes the response header, so it may pass
    // this number.
    const std::size_t expected = 24u << 20;
    std::size_t received = 0;
    const auto start = Clock::now();
    // Read in small steps: every chunk the server writes makes progress well
    // within the time-out, the whole transfer takes longer than it.
    while (received < expected + 64 && Clock::now() - start < std::chrono::seconds(20)) {
        const std::size_t n = client.ReadSome(256 * 1024, std::chrono::milliseconds(500));
        // An empty read ends the loop when the connection is gone too; otherwise the next round
        // tries again, up to the 20 second limit.
        if (n == 0 && !client.connected()) break;
        received += n;
        if (received >= expected) break;
        // With at most 256 KiB per step, 24 MiB takes 96 steps, and 96 pauses of 20 ms add up to
        // 1.92 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // pacing of the slow reader
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(received, expected);
    // Proves the transfer outlasted the setting of 1, so the limit cannot be on the whole
    // response.
    EXPECT_GT(seconds, 1.2);
}

TEST_F(SessionTimeoutTest, TheRawWriterGivesUpAfterTheWriteTimeout)
{
    auto client = harness_.Connect(4096);
    ASSERT_TRUE(client.Send(Get("/rawbig")));
    ASSERT_TRUE(WaitFor([&] { return raw_result_.load() != -1; }, std::chrono::seconds(8)));
    EXPECT_EQ(raw_result_.load(), 0);
    EXPECT_GT(raw_seconds_.load(), 0.7);
    EXPECT_LT(raw_seconds_.load(), 3.0);
    std::string rest;
    EXPECT_TRUE(client.ReadUntilClosed(rest, std::chrono::seconds(5))); // the connection is closed
}

} // namespace
