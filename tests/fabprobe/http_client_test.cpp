// The library's HTTP client factory: the build's client by default, a test
// client once installed; the test-only Beast client against a one-request
// server over TCP and unix sockets, with what it records.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/captured_log.h"
#include "common/zur_log.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "fakes/beast_http_client.h"
#include "http/http_error.h"

namespace {

// Accepts one connection, keeps the raw request and answers with a status.
class OneRequestServer {
public:
    OneRequestServer(int status, std::string body, const std::string& unix_path = "")
    {
        if (unix_path.empty()) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            socklen_t len = sizeof a;
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        } else {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, unix_path.c_str(), sizeof a.sun_path - 1);
            unlink(unix_path.c_str());
            EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            path_ = unix_path;
        }
        EXPECT_EQ(listen(fd_, 1), 0);
        thread_ = std::thread([this, status, body = std::move(body)] { Serve(status, body); });
    }
    ~OneRequestServer()
    {
        if (thread_.joinable()) thread_.join();
        close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    uint16_t port() const { return port_; }
    // The request as received (waits for the exchange to end).
    const std::string& request()
    {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void Serve(int status, const std::string& body)
    {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        size_t want = std::string::npos;
        while (request_.size() < want) {
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request_.append(buf, size_t(n));
            const size_t end = request_.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                size_t length = 0;
                const size_t at = request_.find("Content-Length: ");
                if (at != std::string::npos && at < end) length = std::stoul(request_.substr(at + 16));
                want = end + 4 + length;
            }
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                  " X\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        (void)!write(c, reply.data(), reply.size());
        close(c);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::string path_;
    std::string request_;
    std::thread thread_;
};

class HttpClientFactoryTest : public ::testing::Test {
protected:
    void TearDown() override { fabprobe::SetHttpClientFactoryForTesting(nullptr); }
};

TEST_F(HttpClientFactoryTest, TheDefaultIsTheBuildsClientThatFailsEveryRequest)
{
    auto client = fabprobe::MakeHttpClient();
    client->WithTimeout(3).WithConnectTimeout(2);
    std::string body = "left over";
    zur::http::RequestFailure failure;
    EXPECT_FALSE(client->GetWithFailure("http://127.0.0.1:9/x", body, failure));
    EXPECT_EQ(body, "");
    EXPECT_EQ(failure.code, 1);
    EXPECT_EQ(failure.message, zur::http::Client::kUnavailable);
    EXPECT_THROW(client->Get("http://127.0.0.1:9/x"), std::runtime_error);
    // Nothing is sent, and the other requests say so too.
    EXPECT_THROW(client->Post("http://127.0.0.1:9/x", "b", "text/plain"), std::runtime_error);
    EXPECT_THROW(client->Put("http://127.0.0.1:9/x", "b", "text/plain"), std::runtime_error);
    EXPECT_THROW(client->Custom("DELETE", "http://127.0.0.1:9/x"), std::runtime_error);
    EXPECT_EQ(client->getLastResponseCode(), 0);
    EXPECT_EQ(client->settings().timeout, 3);
}

// A feature that sends through the build's client warns once that it will
// get no answers; with a client installed in its place it does not.
TEST_F(HttpClientFactoryTest, AFeatureOnTheBuildsClientWarnsOnceThatNothingIsSent)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const std::string line = "[http] This build sends no HTTP requests: feature one (turned on by SETTING_ONE) "
                             "will get no answers";
    fabprobe::MakeHttpClient("feature one", "SETTING_ONE");
    fabprobe::MakeHttpClient("feature one", "SETTING_ONE");
    fabprobe::WarnIfNothingIsSent("feature one", "SETTING_ONE");
    EXPECT_EQ(zur::test::CapturedLog::count(line), 1u);
    fabprobe::MakeHttpClient(); // no feature named: nothing to say
    EXPECT_EQ(zur::test::CapturedLog::count_prefix("[http] This build sends no HTTP requests"), 1u);

    fabprobe::SetHttpClientFactoryForTesting(
        zur::test::BeastHttpClient::Factory(std::make_shared<zur::test::HttpRequestLog>()));
    fabprobe::MakeHttpClient("feature two", "SETTING_TWO");
    fabprobe::WarnIfNothingIsSent("feature three", "SETTING_THREE");
    EXPECT_EQ(zur::test::CapturedLog::count_prefix("[http] This build sends no HTTP requests"), 1u);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST_F(HttpClientFactoryTest, TheBeastClientSendsAndRecordsItsInputs)
{
    auto log = std::make_shared<zur::test::HttpRequestLog>();
    fabprobe::SetHttpClientFactoryForTesting(zur::test::BeastHttpClient::Factory(log));
    OneRequestServer server(200, "{\"status\": \"ok\"}");
    auto client = fabprobe::MakeHttpClient();
    zur::http::Auth auth;
    auth.kind = 2;
    auth.token = "Bearer";
    client->WithConnectTimeout(4).WithTimeout(7).WithUserAgent("agent/1").WithBasicAuth("u", "p").WithAuth(
        auth);
    client->SetHeader("X-One", "1");
    client->SetHeader("X-Empty", "");
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/management/config_file?a=b";
    EXPECT_EQ(client->Post(url, "body text", "text/plain"), "{\"status\": \"ok\"}");
    EXPECT_EQ(client->getLastResponseCode(), 200);

    const std::string& request = server.request();
    EXPECT_EQ(request.rfind("POST /management/config_file?a=b HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_NE(request.find("User-Agent: agent/1\r\n"), std::string::npos);
    EXPECT_NE(request.find("Authorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_NE(request.find("X-One: 1\r\n"), std::string::npos);
    EXPECT_EQ(request.find("X-Empty"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - 9), "body text");

    const auto records = log->records();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, url);
    EXPECT_EQ(r.body, "body text");
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.settings.connect_timeout, 4);
    EXPECT_EQ(r.settings.timeout, 7);
    EXPECT_TRUE(r.settings.auth_set);
    EXPECT_EQ(r.settings.auth.kind, 2);
    EXPECT_EQ(r.settings.auth.token, "Bearer");
    ASSERT_EQ(r.settings.headers.size(), 2u);
    EXPECT_EQ(r.settings.headers[1].first, "X-Empty");
}

TEST_F(HttpClientFactoryTest, AUnixSocketPathTakesTheRestOfTheUrlAsTarget)
{
    const std::string path = ::testing::TempDir() + "fpb_http_" + std::to_string(getpid()) + ".sock";
    struct Case {
        std::string url;
        const char* request_line;
    };
    for (const Case& c :
         {Case{path + "/management/key_value/sample_guids?timestamp=5",
               "GET /management/key_value/sample_guids?timestamp=5 HTTP/1.1\r\n"},
          Case{"http://localhost/management/key_value", "GET /management/key_value HTTP/1.1\r\n"}}) {
        OneRequestServer server(200, "{}", path);
        auto log = std::make_shared<zur::test::HttpRequestLog>();
        zur::test::BeastHttpClient client(log);
        client.WithUnixSocket(path);
        EXPECT_EQ(client.Get(c.url), "{}");
        EXPECT_EQ(server.request().rfind(c.request_line, 0), 0u) << server.request();
        ASSERT_EQ(log->records().size(), 1u);
        EXPECT_EQ(log->records()[0].settings.unix_socket, path);
    }
}

TEST_F(HttpClientFactoryTest, ErrorStatusesAndFailedConnections)
{
    struct Case {
        int status;
        bool bad_request;
    };
    for (const Case& c : {Case{403, false}, Case{502, false}, Case{400, true}}) {
        OneRequestServer server(c.status, "refused");
        zur::test::BeastHttpClient client;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
        try {
            client.Post(url, "", "");
            ADD_FAILURE() << c.status;
        } catch (const yrn::http::ErrorBadRequest& e) {
            EXPECT_TRUE(c.bad_request);
            EXPECT_STREQ(e.what(), "refused");
        } catch (const yrn::http::GenericError& e) {
            EXPECT_FALSE(c.bad_request);
            EXPECT_EQ(int(e.status()), c.status);
        }
        EXPECT_EQ(client.getLastResponseCode(), c.status);
    }
    // Nobody listens on a port just released.
    uint16_t port = 0;
    {
        OneRequestServer server(200, "");
        port = server.port();
        zur::test::BeastHttpClient().Get("http://127.0.0.1:" + std::to_string(port) + "/");
    }
    zur::test::BeastHttpClient client;
    std::string body;
    zur::http::RequestFailure failure;
    EXPECT_FALSE(client.GetWithFailure("http://127.0.0.1:" + std::to_string(port) + "/", body, failure));
    EXPECT_EQ(failure.code, 2);
    EXPECT_FALSE(failure.message.empty());
    EXPECT_EQ(client.getLastResponseCode(), 0);
    EXPECT_THROW(client.Get("http://127.0.0.1:" + std::to_string(port) + "/"), std::runtime_error);
}

} // namespace
