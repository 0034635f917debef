#include "http/listener.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <vector>

#include "http/router.h"
#include "http/server.h"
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

TEST(ListenerTest, MaxConnectionsSetting)
{
    struct Case {
        const char* value; // null: unset
        std::size_t expected;
    };
    const Case cases[] = {{nullptr, 512}, {"16", 16}, {"1", 1}, {"0", 512}, {"-5", 512}, {"many", 512}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv(Listener<tcp>::kMaxConnectionsSetting, c.value, 1);
        else
            ::unsetenv(Listener<tcp>::kMaxConnectionsSetting);
        EXPECT_EQ(Listener<tcp>::MaxConnectionsFromSettings(), c.expected) << (c.value ? c.value : "unset");
    }
    ::unsetenv(Listener<tcp>::kMaxConnectionsSetting);
}

// The child's log goes down a pipe, a line per record.
int g_log_fd = -1;

void LogToPipe(int, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    n = std::min<int>(n, static_cast<int>(sizeof line) - 2);
    line[n++] = '\n';
    if (::write(g_log_fd, line, static_cast<std::size_t>(n)) < 0) return;
}

constexpr int kChildDescriptors = 64;
constexpr int kSmallLimit = 16; // connections of the first listener
constexpr int kLargeLimit = 64; // more than the descriptors leave it

// In the child: its log goes down the pipe and it has few descriptors;
// true when the limit took.
bool StarveChild(int log)
{
    g_log_fd = log;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = kChildDescriptors;
    const bool ok = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    zur_set_log_func(LogToPipe, ZUR_LOG_LEVEL_INFO);
    return ok;
}

// A server answering "ok" on /n, never destroyed: the process ends.
bool StartServer(IoRunner& runner, unsigned short port)
{
    auto* server = new Server(runner.io(), "http://127.0.0.1:" + std::to_string(port));
    server->router.registerHandler(
        "/n", bhttp::verb::get, [](const Router::Request&, std::ostream& out, Parameters&) { out << "ok"; });
    return server->start();
}

// Reports on `ready` whether the servers started, serves until `control`
// is closed, then ends the process.
[[noreturn]] void ServeUntilClosed(bool started, int ready, int control)
{
    const char byte = started ? '1' : '0';
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
    char c;
    while (::read(control, &c, 1) > 0) {
    }
    ::_exit(0);
}

// Runs two servers with few descriptors until `control` is closed.
[[noreturn]] void RunStarvedServers(unsigned short small, unsigned short large, int ready, int control,
                                    int log)
{
    bool ok = StarveChild(log);
    auto* runner = new IoRunner(2); // never destroyed: the process ends
    const auto make = [&](unsigned short port, int connections) {
        ::setenv(Listener<tcp>::kMaxConnectionsSetting, std::to_string(connections).c_str(), 1);
        return StartServer(*runner, port);
    };
    ok = make(small, kSmallLimit) && make(large, kLargeLimit) && ok;
    ServeUntilClosed(ok, ready, control);
}

// Runs a server whose process has no descriptor left once it has accepted
// one more connection, until `control` is closed.
[[noreturn]] void RunServerWithOneDescriptorLeft(unsigned short port, int ready, int control, int log)
{
    bool ok = StarveChild(log);
    auto* runner = new IoRunner(2); // never destroyed: the process ends
    ok = StartServer(*runner, port) && ok;
    int last = -1;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        last = fd;
    ok = ok && last >= 0 && ::close(last) == 0;
    ServeUntilClosed(ok, ready, control);
}

// A child process running `serve` with the write end of a ready pipe, the
// read end of a control pipe and the write end of a log pipe; killed and
// reaped, the parent's ends closed, on destruction.
class ServerChild {
public:
    template <class Serve> explicit ServerChild(Serve serve)
    {
        int ready[2], control[2], log[2];
        if (::pipe(ready) != 0 || ::pipe(control) != 0 || ::pipe2(log, O_NONBLOCK) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(control[1]);
            ::close(log[0]);
            serve(ready[1], control[0], log[1]);
        }
        ::close(ready[1]);
        ::close(control[0]);
        ::close(log[1]);
        ready_ = ready[0];
        control_ = control[1];
        log_ = log[0];
    }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;
    ~ServerChild()
    {
        End();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (ready_ >= 0) ::close(ready_);
        if (log_ >= 0) ::close(log_);
    }

    bool forked() const { return pid_ > 0; }
    // True once the child reports its servers listening.
    bool Started() const
    {
        pollfd entry{ready_, POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, 10000) == 1 && ::read(ready_, &byte, 1) == 1 && byte == '1';
    }
    // Closes the control pipe: the child ends.
    void End()
    {
        if (control_ >= 0) ::close(control_);
        control_ = -1;
    }
    int log() const { return log_; }

private:
    pid_t pid_ = -1;
    int ready_ = -1, control_ = -1, log_ = -1;
};

int ConnectLater(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

bool AllConnected(const std::vector<int>& fds, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (const int fd : fds) {
        for (;;) {
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, 20) == 1) break;
            if (Clock::now() > deadline) return false;
        }
    }
    return true;
}

// The connections the server has not closed.
std::vector<bool> StillOpen(const std::vector<int>& fds)
{
    std::vector<bool> open;
    for (const int fd : fds) {
        pollfd entry{fd, POLLIN, 0};
        open.push_back(::poll(&entry, 1, 0) == 0);
    }
    return open;
}

std::size_t Count(const std::vector<bool>& flags)
{
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

// Out of descriptors, with many more idle clients than descriptors on both
// ports: each listener keeps to its limit by closing its oldest idle
// connections, refusals are reported rarely, and a new client is answered
// at once on either port.
TEST(ListenerTest, FloodsOfIdleConnectionsNeitherSpinNorFloodTheLogNorLockClientsOut)
{
#ifdef ZUR_TEST_UBSAN
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs free descriptors for its checks";
#endif
    const unsigned short small = FreePort();
    unsigned short large = FreePort();
    while (large == small)
        large = FreePort();
    // The clients are closed once the child is gone.
    std::vector<int> flood[2];
    struct CloseFloods {
        ~CloseFloods()
        {
            for (auto* fds : floods)
                for (const int fd : *fds)
                    ::close(fd);
        }
        std::vector<std::vector<int>*> floods;
    } close_floods{{&flood[0], &flood[1]}};
    ServerChild child(
        [&](int ready, int control, int log) { RunStarvedServers(small, large, ready, control, log); });
    ASSERT_TRUE(child.forked());
    ASSERT_TRUE(child.Started()) << "the servers did not start";

    // Batches smaller than the accept backlog, so that no handshake waits
    // for the kernel's retry.
    const unsigned short ports[2] = {small, large};
    for (int p = 0; p < 2; ++p) {
        for (int batch = 0; batch < 6; ++batch) {
            std::vector<int> fds;
            for (int i = 0; i < 50; ++i)
                fds.push_back(ConnectLater(ports[p]));
            flood[p].insert(flood[p].end(), fds.begin(), fds.end());
            ASSERT_TRUE(AllConnected(fds, std::chrono::seconds(10))) << "port " << p << " batch " << batch;
        }
    }
    // Each listener keeps to its limit, or to what the descriptors leave it;
    // so the accept backlog has room again when the new clients come.
    const auto limit = std::chrono::seconds(10);
    EXPECT_TRUE(WaitFor([&] { return Count(StillOpen(flood[0])) <= kSmallLimit; }, limit))
        << Count(StillOpen(flood[0]));
    EXPECT_TRUE(WaitFor([&] { return Count(StillOpen(flood[1])) <= kChildDescriptors; }, limit))
        << Count(StillOpen(flood[1]));
    // The oldest were closed first.
    const auto open = StillOpen(flood[0]);
    EXPECT_EQ(Count(std::vector<bool>(open.begin(), open.begin() + 100)), 0u);
    for (const unsigned short port : ports) {
        const auto start = Clock::now();
        auto client = RawClient::Tcp(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.Send(Get("/n")));
        const auto response = client.ReadResponse(std::chrono::seconds(2));
        ASSERT_TRUE(response) << port;
        EXPECT_EQ(response->body, "ok");
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }

    // The child ends when the control pipe closes; its log is read to the end.
    child.End();
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        pollfd entry{child.log(), POLLIN, 0};
        if (::poll(&entry, 1, 50) != 1) continue;
        char buffer[65536];
        const ssize_t n = ::read(child.log(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_LE(lines, 20) << text.substr(0, 4000);
    EXPECT_NE(text.find("Failed accept connection Too many open files (1 times since the last report)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[http] connection limit of 16 reached on 127.0.0.1:" + std::to_string(small)),
              std::string::npos)
        << text;
}

// The kernel refuses an accept for want of a descriptor even when no client
// waits: the connection just accepted is kept and answered, and closed for
// room only once another client waits.
TEST(ListenerTest, OutOfDescriptorsAnIdleConnectionIsClosedOnlyForAWaitingClient)
{
#ifdef ZUR_TEST_UBSAN
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs free descriptors for its checks";
#endif
    const unsigned short port = FreePort();
    ServerChild child(
        [&](int ready, int control, int log) { RunServerWithOneDescriptorLeft(port, ready, control, log); });
    ASSERT_TRUE(child.forked());
    ASSERT_TRUE(child.Started()) << "the server did not start";

    auto first = RawClient::Tcp(port);
    ASSERT_TRUE(first.connected());
    EXPECT_FALSE(first.WaitPeerClosed(std::chrono::milliseconds(300))) << "closed with nobody waiting";
    ASSERT_TRUE(first.Send(Get("/n")));
    auto response = first.ReadResponse(std::chrono::seconds(2));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok");

    // Idle again: it makes room for the next client.
    auto second = RawClient::Tcp(port);
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(second.Send(Get("/n")));
    response = second.ReadResponse(std::chrono::seconds(2));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok");
    EXPECT_TRUE(first.WaitPeerClosed(std::chrono::seconds(2)));
}

} // namespace
