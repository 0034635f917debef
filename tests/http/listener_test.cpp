#include "http/listener.h"

#include <gtest/gtest.h>

#include <memory>

#include "http/router.h"
#include "http_test_support.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using uxd = boost::asio::local::stream_protocol;

TEST(ListenerTest, RefusedKindsCloseEveryConnectionAndAreNotCounted)
{
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    IoRunner runner(1);
    Router router;
    TlsContext tls = -1;
    CancellationMonitorPool monitors;
    const auto port = FreePort();
    auto tls_only = std::make_shared<Listener<tcp>>(
        runner.io(), tls, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), kSessionTls,
        router, 1024, monitors);
    ASSERT_TRUE(tls_only->run());
    TempDir dir;
    auto no_unix = std::make_shared<Listener<uxd>>(runner.io(), tls, uxd::endpoint(dir.path() + "/s.sock"),
                                                   kSessionPlain, router, 1024, monitors);
    ASSERT_TRUE(no_unix->run());
    for (int i = 0; i < 2; ++i) {
        auto client = RawClient::Tcp(port);
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.WaitPeerClosed());
        auto local = RawClient::Unix(dir.path() + "/s.sock");
        ASSERT_TRUE(local.connected());
        EXPECT_TRUE(local.WaitPeerClosed());
    }
    EXPECT_TRUE(WaitFor([] {
        return LogCapture::Count("[http] session detector plain session detected, but no plain http support "
                                 "enabled: Success") == 2 &&
               LogCapture::Count(
                   "[http] session detector uxd session detected, but no uxd support enabled: Success") == 2;
    }));
    EXPECT_EQ(tls_only->session_manager()->total(), 0u);
    // Closing with the accept pending: it completes as cancelled, silently.
    log.Clear();
    tls_only->close();
    no_unix->close();
    ASSERT_TRUE(WaitFor([] { return LogCapture::Count("continued opened = 0") == 2; }));
    EXPECT_FALSE(tls_only->session_manager()->is_running());
    EXPECT_FALSE(RawClient::Tcp(port).connected());
    for (const auto& line : LogCapture::Lines())
        EXPECT_EQ(line.find("Failed accept"), std::string::npos) << line;
    runner.Stop();
}

TEST(ListenerTest, AFailedBindLeavesTheAcceptorOpenSoTheNextRunFailsToOpen)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    boost::asio::io_context io;
    Router router;
    TlsContext tls = -1;
    CancellationMonitorPool monitors;
    auto listener = std::make_shared<Listener<uxd>>(io, tls, uxd::endpoint("/nonexistent-dir/x.sock"),
                                                    kSessionUnix, router, 1024, monitors);
    EXPECT_FALSE(listener->run());
    EXPECT_TRUE(log.Contains("Failed to bind the acceptor to endpoint /nonexistent-dir/x.sock. Message "));
    EXPECT_FALSE(listener->run());
    EXPECT_TRUE(log.Contains("Failed to open the acceptor Already open"));
}

} // namespace
