/*
 * Drives HTTP sessions over real TCP and Unix sockets and checks what a client sees with
 * pipelining, size limits, failing handlers, streamed bodies, raw writes, keep-alive and a stopped
 * server. The fixture registers its routes and starts a TCP server before each of its tests; the
 * Unix tests build their own server. Clients send hand-written requests, then read the replies or
 * wait for the close, and several tests also check the log. Streamed routes return producers that
 * are drained by alternating prepare() and consume() until is_done() or an error.
 */
#include "http/session.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/router.h"
#include "server_harness.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;

// Hands out a body in fixed chunks, with an empty answer before each one
// ("nothing ready yet"), as a streamed renderer does.
class ChunkedProducer : public BuffersGeneratorConcept {
public:
    ChunkedProducer(std::string wire, std::size_t chunk) : wire_(std::move(wire)), chunk_(chunk) {}
    // Only consume() moves offset_, so after a partial write the next chunk starts at the first
    // unsent byte. An empty answer from prepare() does not mean the end; this method alone reports
    // it.
    bool is_done() const override { return offset_ == wire_.size(); }
    const_buffers_type prepare(boost::system::error_code& ec) override
    {
        ec = {};
        // ready_ starts as true and flips on each call: the first call makes it false and returns
        // no buffers and no error, the second hands out a chunk, and so on. A writer that took the
        // empty answer for the end would cut the body short.
        if ((ready_ = !ready_) == false) return {};
        // Points into wire_ without copying, so wire_ must stay unchanged while a write is under
        // way. std::min shortens the last chunk to what is left.
        buffer_ = boost::asio::const_buffer(wire_.data() + offset_, std::min(chunk_, wire_.size() - offset_));
        // The result refers to the member buffer_, which outlives this call as a local would not.
        // The next chunk overwrites it.
        return const_buffers_type(&buffer_, 1);
    }
    void consume(std::size_t n) override { offset_ += n; }
    bool keep_alive() const override { return true; }

private:
    std::string wire_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
    bool ready_ = true;
    boost::asio::const_buffer buffer_;
};

// Hands out a header and part of a close-delimited body, then fails, as a
// streamed renderer does when its serializer stops mid-body.
class FailingProducer : public BuffersGeneratorConcept {
public:
    // Never done, so the error from prepare() is the only way this body ends.
    bool is_done() const override { return false; }
    const_buffers_type prepare(boost::system::error_code& ec) override
    {
        ec = {};
        // The error comes only after every byte has been consumed, so the header and "partial" are
        // handed over before the failure.
        if (offset_ == wire_.size()) {
            ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
            return {};
        }
        buffer_ = boost::asio::const_buffer(wire_.data() + offset_, wire_.size() - offset_);
        return const_buffers_type(&buffer_, 1);
    }
    void consume(std::size_t n) override { offset_ += n; }
    bool keep_alive() const override { return false; }

private:
    std::string wire_ = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial";
    std::size_t offset_ = 0;
    boost::asio::const_buffer buffer_;
};

// Reads until the peer ends the connection; true when it was reset.
bool ReadUntilReset(int fd, std::string& received)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 200 ms lets the loop check its five-second deadline even when the
        // peer stays silent.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A result of 0 is an orderly end and gives false; only ECONNRESET counts as a reset.
        // errno is read right after recv(), before another call can change it.
        return n < 0 && errno == ECONNRESET;
    }
    return false;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& server = harness_.Tcp();
        auto& router = server.router;
        router.registerHandler(
            "/echo", bhttp::verb::post,
            [](const Router::Request& r, std::ostream& out, Parameters&) { out << "echo:" << r.body; });
        router.registerHandler("/n", bhttp::verb::get,
                               [this](const Router::Request& r, std::ostream& out, Parameters&) {
                                   // at(0) throws when the query is empty, so requests to this
                                   // route must carry a parameter.
                                   out << "n=" << r.parameters.at(0).value;
                                   // Counted on a server thread and read by the test, hence
                                   // atomic. The count rises before the handler returns, so it is
                                   // up to date once the client has the response.
                                   ++served_;
                               });
        router.registerHandler("/bad204", bhttp::verb::get,
                               [](const Router::Request&, std::ostream& out, Parameters& p) {
                                   // A 204 response may not have a body, so the text written next
                                   // makes the response invalid. The test expects a 500 in its
                                   // place.
                                   p.push_back({":status", "204"});
                                   out << "not allowed";
                               });
        router.registerPatternHandler(
            "/stream/*", bhttp::verb::get, StreamingRouteHandler([](const Router::Request& r) {
                if (r.path == "/stream/throw") throw std::runtime_error("renderer failed");
                // No producer, only the flag to close: the client gets no response and sees the
                // connection end.
                if (r.path == "/stream/close") return BuffersGenerator(nullptr, true);
                if (r.path == "/stream/fail") return BuffersGenerator(std::make_shared<FailingProducer>());
                const std::string body(100000, 's');
                const std::string wire =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                // The producer supplies the whole response, header included: 43 header bytes and
                // 100000 body bytes make 100043. In chunks of 7000 that is 14 full ones and a last
                // one of 2043, if each is consumed whole.
                return BuffersGenerator(std::make_shared<ChunkedProducer>(wire, 7000));
            }));
        router.registerHandler("/raw", bhttp::verb::get,
                               [](const Router::Request& r, std::ostream& out, Parameters&) {
                                   // Writing zero bytes from a null pointer must count as a
                                   // success. Each bool prints as 1 when true, so "after raw 11"
                                   // means that both writes succeeded.
                                   const bool empty_ok = r.writer(nullptr, 0);
                                   const std::string early = "RAW-BYTES;";
                                   const bool sent = r.writer(early.data(), early.size());
                                   out << "after raw " << empty_ok << sent;
                               });
        ASSERT_TRUE(server.start());
    }

    ServerHarness harness_;
    std::atomic<int> served_{0};
};

TEST_F(SessionTest, PipelinedRequestsAreAnsweredInOrder)
{
    auto client = harness_.Connect();
    std::string burst;
    for (int i = 0; i < 20; ++i)
        burst += Get("/n?i=" + std::to_string(i));
    // A request with a body closes the burst, so the session must also find the body's bounds in
    // data it has already buffered.
    burst += Request("POST", "/echo", "tail");
    ASSERT_TRUE(client.Send(burst)); // one write, many requests
    for (int i = 0; i < 20; ++i) {
        const auto response = client.ReadResponse();
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->body, "n=" + std::to_string(i));
    }
    const auto last = client.ReadResponse();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "echo:tail");
}

TEST_F(SessionTest, OversizedHeaderOrBodyEndsTheConnectionWithoutResponse)
{
    struct Case {
        std::string request;
        std::string log;
        bool cut = false; // the server may end the connection before all is sent
    };
    // Ten fields of 87 bytes and ninety of 88 make 8790 bytes, so the sum breaks the limit
    // although each field is small.
    std::string many_fields;
    for (int i = 0; i < 100; ++i)
        many_fields += "X-" + std::to_string(i) + ": " + std::string(80, 't') + "\r\n";
    // 16777217 is one more than 16 MiB (16 * 1024 * 1024). Only three body bytes follow, so the
    // refusal must come from the declared length. The TLS row expects just the common start of the
    // message and leaves the parser's own text open.
    const Case cases[] = {
        {"GET /n?i=1 HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8300, 'h') + "\r\n\r\n",
         "[http] session has an issue to read request: header limit exceeded"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 16777217\r\n\r\nabc",
         "[http] session has an issue to read request: body limit exceeded"},
        // TLS bytes on a plain endpoint: the first read does not parse.
        {std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + "\r\n\r\n",
         "[http] session has an issue to read request: "},
        // A chunked body's trailer has the header's limit: one field too
        // large for the field container, many small ones, one never ended.
        {ChunkedPost("/echo", "X-T: " + std::string(65534, 't') + "\r\n"),
         "[http] session has an issue to read request: header limit exceeded", true},
        {ChunkedPost("/echo", many_fields),
         "[http] session has an issue to read request: header limit exceeded"},
        {ChunkedPost("/echo", "X-T: " + std::string(300000, 't')).substr(0, 300000),
         "[http] session has an issue to read request: buffer overflow", true},
    };
    for (const auto& c : cases) {
        LogCapture log(ZUR_LOG_LEVEL_WARNING);
        // Each row ends its connection, so each needs a new one.
        auto client = harness_.Connect();
        const bool sent = client.Send(c.request);
        ASSERT_TRUE(sent || c.cut) << c.log;
        EXPECT_TRUE(client.WaitPeerClosed()) << c.log;
        EXPECT_TRUE(LogCapture::WaitContains(c.log)) << c.log;
    }
    // A header, and a trailer, just under the limit are served.
    auto client = harness_.Connect();
    ASSERT_TRUE(
        client.Send("GET /n?i=2 HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(7900, 'h') + "\r\n\r\n"));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "n=2");
    // Goes out on the same connection, so the header bytes of the earlier request must not count
    // against this trailer.
    ASSERT_TRUE(client.Send(ChunkedPost("/echo", "X-T: " + std::string(8000, 't') + "\r\n")));
    const auto echoed = client.ReadResponse();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "echo:abc");
}

TEST_F(SessionTest, ExceptionsLeavingTheRouterBecome500AndTheConnectionGoesOn)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    auto client = harness_.Connect();
    const std::string error_body =
        "{\n    \"error\": \"Internal Server Error\",\n    \"message\": \"invalid response body\"\n}";
    for (int round = 0; round < 3; ++round) { // the worker threads survive every time
        // All three requests arrive together. After two failures the session must still hold the
        // third in its buffer and answer it.
        ASSERT_TRUE(client.Send(Get("/bad204") + Get("/stream/throw") + Get("/n?i=ok")));
        auto first = client.ReadResponse();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 500);
        EXPECT_EQ(first->body, error_body);
        auto second = client.ReadResponse();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->status, 500);
        // Here the exception's own text reaches the client inside the error body, so only that
        // part is compared.
        EXPECT_NE(second->body.find("renderer failed"), std::string::npos);
        auto third = client.ReadResponse();
        ASSERT_TRUE(third);
        EXPECT_EQ(third->body, "n=ok");
    }
    EXPECT_TRUE(log.Contains("[http] session has an issue to handle request: invalid response body"));
}

TEST_F(SessionTest, StreamedBodyAndCloseConnectionFlag)
{
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send(Get("/stream/ok")));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    // Shows that the empty answers between chunks neither end the body nor add to it.
    EXPECT_EQ(response->body, std::string(100000, 's'));
    ASSERT_TRUE(client.Send(Get("/stream/close")));
    EXPECT_TRUE(client.WaitPeerClosed());
}

// A body that fails after its header went out is no whole body: the
// client sees a reset, not the clean end of a close-delimited body.
TEST_F(SessionTest, ABodyFailingMidwayResetsTheConnection)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send(Get("/stream/fail")));
    std::string received;
    EXPECT_TRUE(ReadUntilReset(client.fd(), received)) << received;
    // The text belongs to the io_error set by FailingProducer, so the producer's error is reported
    // as the write error.
    EXPECT_TRUE(
        LogCapture::WaitContains("[http] session has an issue to write response: Input/output error"));
    ASSERT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 0; }));
}

TEST(SessionUnixTest, ABodyFailingMidwayClosesAUnixConnection)
{
    // Declared before harness and so destroyed after it, which keeps the socket's directory in
    // place while the server exists.
    TempDir dir;
    ServerHarness harness;
    auto& server = harness.Unix(dir.path() + "/f.sock");
    server.router.registerPatternHandler("/stream/*", bhttp::verb::get,
                                         StreamingRouteHandler([](const Router::Request&) {
                                             return BuffersGenerator(std::make_shared<FailingProducer>());
                                         }));
    ASSERT_TRUE(server.start());
    auto client = RawClient::Unix(dir.path() + "/f.sock");
    ASSERT_TRUE(client.Send(Get("/stream/fail")));
    std::string received;
    // Unlike the TCP test, this one expects a plain close after the bytes already sent, not a
    // reset.
    EXPECT_TRUE(client.ReadUntilClosed(received));
    EXPECT_EQ(received, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial");
}

TEST_F(SessionTest, RawWriterBytesGoAheadOfTheResponse)
{
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send(Get("/raw")));
    std::string all;
    // The connection stays open, so ReadUntilClosed() serves as a timed read of 20 ms: its result
    // is ignored and the pieces are joined until the end of the body shows up.
    ASSERT_TRUE(WaitFor([&] {
        std::string part;
        client.ReadUntilClosed(part, std::chrono::milliseconds(20));
        all += part;
        return all.find("after raw 11") != std::string::npos;
    }));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: nothing may come before the raw bytes.
    EXPECT_EQ(all.rfind("RAW-BYTES;HTTP/1.1 200 OK\r\n", 0), 0u) << all;
}

TEST_F(SessionTest, ClientClosingAfterItsResponseLogsNothing)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    {
        auto client = harness_.Connect();
        ASSERT_TRUE(client.Send(Get("/n?i=1")));
        ASSERT_TRUE(client.ReadResponse());
    }
    ASSERT_TRUE(WaitFor([&] { return harness_.LiveSessions() == 0; }));
    // front() is evaluated only when the check fails, and then there is at least one line.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST_F(SessionTest, KeepAliveSetting)
{
    struct Case {
        const char* value; // null: unset
        bool keep_alive;
    };
    // "0", "false" and "No" end the connection after one response, while "yes" and an unset
    // variable keep it open.
    const Case cases[] = {{"0", false}, {"false", false}, {"No", false},
                          {"", true},   {"yes", true},    {nullptr, true}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv(SessionSettings::kKeepAliveSetting, c.value, 1);
        else
            ::unsetenv(SessionSettings::kKeepAliveSetting);
        auto client = harness_.Connect(); // read at every session construction
        // Both requests are sent at once, so with keep-alive off the second is left unanswered
        // even though it was sent before the first response.
        ASSERT_TRUE(client.Send(Get("/n?i=a") + Get("/n?i=b")));
        const auto first = client.ReadResponse();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->body, "n=a");
        if (c.keep_alive) {
            const auto second = client.ReadResponse();
            ASSERT_TRUE(second) << (c.value ? c.value : "unset");
            EXPECT_EQ(second->body, "n=b");
        } else {
            // Streaming c.value directly is fine here, since the null row expects keep-alive and
            // takes the other branch.
            EXPECT_TRUE(client.WaitPeerClosed()) << c.value; // the send side is shut down
        }
    }
    ::unsetenv(SessionSettings::kKeepAliveSetting);
}

TEST_F(SessionTest, ConnectionCloseAndHttp10)
{
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send("GET /n?i=c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("Connection").value_or(""), "close");
    EXPECT_TRUE(client.WaitPeerClosed());
    auto old = harness_.Connect();
    // HTTP/1.0 closes after the response unless the client asks for keep-alive, and this request
    // does not. The reply must also carry the client's version.
    ASSERT_TRUE(old.Send("GET /n?i=d HTTP/1.0\r\n\r\n"));
    const auto answer = old.ReadResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->version, "HTTP/1.0");
    EXPECT_TRUE(old.WaitPeerClosed());
}

TEST_F(SessionTest, NoRequestIsHandledAfterTheServerStopped)
{
    auto client = harness_.Connect();
    ASSERT_TRUE(client.Send(Get("/n?i=1")));
    ASSERT_TRUE(client.ReadResponse());
    // Taken after the full response, so the first request is already counted and a later rise
    // could come only from the second.
    const int before = served_.load();
    harness_.server().stop();
    ASSERT_TRUE(client.Send(Get("/n?i=2")));
    EXPECT_TRUE(client.WaitPeerClosed());
    EXPECT_EQ(served_.load(), before);
}

TEST(SessionUnixTest, UnixSessionsServeAndPipeline)
{
    TempDir dir;
    ServerHarness harness;
    auto& server = harness.Unix(dir.path() + "/s.sock");
    server.router.registerHandler(
        "/u", bhttp::verb::get,
        [](const Router::Request& r, std::ostream& out, Parameters&) { out << r.parameters.at(0).value; });
    ASSERT_TRUE(server.start());
    auto client = RawClient::Unix(dir.path() + "/s.sock");
    // Pipelining must work on this transport too: both requests go out in one write and the
    // answers must keep their order.
    ASSERT_TRUE(client.Send(Get("/u?a=1") + Get("/u?a=2")));
    for (const char* expected : {"1", "2"}) {
        const auto response = client.ReadResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, expected);
    }
}

} // namespace
