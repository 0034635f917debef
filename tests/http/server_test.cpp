/*
 * Runs Server over real loopback TCP and Unix-domain sockets, after a first test that covers
 * address parsing alone. The fixture owns the threads and one server: a test makes the server,
 * registers its routes, calls start() and then talks to it with a RawClient, and TearDown() takes
 * everything down. Tests that need a second server give it an IoRunner of its own and stop that
 * runner before the server is destroyed. Failures at start are checked through the result of
 * start() together with the captured log.
 */
#include "http/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "http_test_support.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;

TEST(ServerUrlTest, AddressValidation)
{
    // The parts are compared for invalid addresses too, since parsing fills in what it finds
    // before the address is judged.
    struct Case {
        std::string address;
        bool valid;
        std::string scheme, host, path;
        unsigned port;
        std::string endpoint; // getEndpoint()
        std::string log;      // expected error text
    };
    // Query and fragment are dropped from the path, and the brackets of an IPv6 host are kept. The
    // usable ports end at 65534: both 0 and 65535 are reported as a missing port and leave port at
    // 0. For a Unix address the endpoint is the socket path; for an invalid one it is empty.
    const Case cases[] = {
        {"http://0.0.0.0:9100", true, "http", "0.0.0.0", "", 9100, "0.0.0.0:9100", ""},
        {"http://localhost:80/x?y#z", true, "http", "localhost", "/x", 80, "localhost:80", ""},
        {"https://0.0.0.0:9443", true, "https", "0.0.0.0", "", 9443, "0.0.0.0:9443", ""},
        {"http://[::1]:9100", true, "http", "[::1]", "", 9100, "[::1]:9100", ""},
        {"unix:///tmp/api.sock", true, "unix", "", "/tmp/api.sock", 0, "/tmp/api.sock", ""},
        {"http://host", false, "http", "host", "", 0, "",
         "[http] No port for http/https scheme in address 'http://host'"},
        {"http://host:0", false, "http", "host", "", 0, "", "No port for http/https scheme"},
        {"http://host:65535", false, "http", "host", "", 0, "", "No port for http/https scheme"},
        {"http://host:65534", true, "http", "host", "", 65534, "host:65534", ""},
        {"http://:80", false, "http", "", "", 80, "",
         "[http] No host for http/https scheme in address 'http://:80'"},
        {"ftp://host:21", false, "ftp", "host", "", 21, "",
         "[http] Unsupported scheme 'ftp' in address 'ftp://host:21'"},
        {"unix:", false, "unix", "", "", 0, "", "[http] No path for unix scheme in address 'unix:'"},
        {"0.0.0.0:9100", false, "", "", "", 0, "", "[http] Unsupported scheme '' in address '0.0.0.0:9100'"},
    };
    for (const auto& c : cases) {
        // Opened before the UrlView, which logs its complaint while it is being constructed.
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        const Server::UrlView view(c.address);
        EXPECT_EQ(view.valid(), c.valid) << c.address;
        EXPECT_EQ(view.scheme, c.scheme) << c.address;
        EXPECT_EQ(view.host, c.host) << c.address;
        EXPECT_EQ(view.path, c.path) << c.address;
        EXPECT_EQ(view.port, c.port) << c.address;
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.address;
        }
        boost::asio::io_context io;
        // Constructing a Server on an invalid address must not throw; the address just yields an
        // empty endpoint. The io_context is declared first so that it outlives the server.
        Server server(io, c.address);
        EXPECT_EQ(server.getEndpoint(), c.endpoint) << c.address;
    }
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const Server::UrlView not_uri("0.0.0.0:9100");
    EXPECT_TRUE(log.Contains(
        "[http] Wrong server address: 0.0.0.0:9100. Expected unix:///my_sock or http(s)://host:port. "));
    // A port that cannot be converted to a number is reported by an exception and not through
    // valid(): nothing after the colon gives invalid_argument, and too many digits give
    // out_of_range.
    EXPECT_THROW(Server::UrlView("http://host:"), std::invalid_argument);
    EXPECT_THROW(Server::UrlView("http://host:99999999999"), std::out_of_range);
}

// An io_context with two threads and one Server on it; the Server is
// stopped and the threads joined before the Server goes.
class ServerTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a test that ends early does not leave threads
    // running.
    void TearDown() override { StopAll(); }
    void StopAll()
    {
        // There may be no server: a test can fail before it makes one, or StopAll() may have run
        // already.
        if (server_) server_->stop();
        runner_.Stop();
        server_.reset();
    }
    // The returned reference is valid until StopAll() or another call to Make() destroys the
    // server.
    Server& Make(const std::string& address)
    {
        server_ = std::make_unique<Server>(runner_.io(), address);
        return *server_;
    }
    Server& MakeTcp()
    {
        port_ = FreePort();
        return Make("http://127.0.0.1:" + std::to_string(port_));
    }

    // Declared before server_ and therefore destroyed after it, because the server uses this
    // runner's io_context.
    IoRunner runner_;
    std::unique_ptr<Server> server_;
    // Set by MakeTcp() only; it stays 0 for servers made through Make().
    unsigned short port_ = 0;
};

// Expects text that is already JSON-escaped, as it adds the quotes and the indentation but no
// escapes.
std::string ErrorBody(const std::string& error, const std::string& message)
{
    return "{\n    \"error\": \"" + error + "\",\n    \"message\": \"" + message + "\"\n}";
}

TEST_F(ServerTest, RoutingAndErrorTableOverLoopback)
{
    auto& server = MakeTcp();
    auto text = [](const char* body) {
        return [body](const Router::Request&, std::ostream& out, Parameters&) { out << body; };
    };
    // The routes are in place before start(), after which the runner's threads may be serving
    // requests.
    server.router.registerHandler("/x", bhttp::verb::get, text("exact x"));
    server.router.registerPatternHandler("/x/*", bhttp::verb::get, text("pattern x"));
    server.router.registerPatternHandler("/a/*", bhttp::verb::get, text("pattern a"));
    server.router.registerPatternHandler("/*", bhttp::verb::post, text("pattern all"));
    server.router.registerHandler("/fail", bhttp::verb::get,
                                  [](const Router::Request& r, std::ostream&, Parameters&) {
                                      // The message holds a quote, the control byte 0x01 and a
                                      // backslash, so the answer is valid JSON only if each is
                                      // escaped. The query value arrives undecoded: v=%22q shows
                                      // up as %22q.
                                      throw ErrorBadRequest("bad \"" + r.parameters.at(0).value + "\"\x01\\");
                                  });
    server.router.registerHandler("/empty", bhttp::verb::delete_,
                                  [](const Router::Request&, std::ostream&, Parameters&) {});
    server.router.registerHandler(
        "/nc", bhttp::verb::get,
        [](const Router::Request&, std::ostream&, Parameters&) { throw ErrorNoContent("x"); });
    server.router.registerHandler(
        "/accepted", bhttp::verb::get, [](const Router::Request&, std::ostream&, Parameters&) {
            throw ErrorAccepted(bhttp::status::accepted, "retry", {{"Retry-After", "7"}, {"X-Why", "busy"}});
        });
    ASSERT_TRUE(server.start());

    const std::string not_found = ErrorBody("Not Found", "Unsupported API end point");
    const std::string not_allowed = ErrorBody("Method Not Allowed", "Unsupported API method");
    struct Case {
        std::string method, target;
        unsigned status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"GET", "/x", 200, "exact x", {{"Content-Type", "application/json"}, {"Content-Length", "7"}}},
        {"GET", "/x?q=1", 200, "exact x", {}},
        {"POST", "/x", 405, not_allowed, {{"Content-Type", "application/json"}}}, // patterns not tried
        {"GET", "/x/y", 200, "pattern x", {}},
        {"POST", "/a/b", 405, not_allowed, {}}, // the first matching pattern decides
        {"POST", "/zzz", 200, "pattern all", {}},
        {"GET", "/zzz", 405, not_allowed, {}},
        {"GET", "nostart", 404, not_found, {{"Content-Length", std::to_string(not_found.size())}}},
        {"HEAD", "/x", 405, not_allowed, {}},
        {"BREW", "/x", 405, not_allowed, {}},
        {"GET", "/fail?v=%22q", 400, ErrorBody("Bad Request", "bad \\\"%22q\\\"\\u0001\\\\"), {}},
        {"DELETE", "/empty", 200, "", {{"Content-Length", "0"}, {"Content-Type", "application/json"}}},
        {"GET", "/nc", 204, "", {}},
        {"GET", "/accepted", 202, ErrorBody("Accepted", "retry"), {{"Retry-After", "7"}, {"x-why", "busy"}}},
    };
    // One connection serves the whole table, so it must stay usable after error responses and
    // after the 204. A body of the wrong length would also upset the rows that follow.
    auto client = RawClient::Tcp(port_);
    ASSERT_TRUE(client.connected());
    for (const auto& c : cases) {
        ASSERT_TRUE(client.Send(Request(c.method, c.target)));
        const auto response = client.ReadResponse();
        ASSERT_TRUE(response) << c.method << " " << c.target;
        EXPECT_EQ(response->status, static_cast<int>(c.status)) << c.method << " " << c.target;
        EXPECT_EQ(response->body, c.body) << c.method << " " << c.target;
        EXPECT_EQ(response->header("Server").value_or(""), "Telvane/1.7.0");
        for (const auto& [name, value] : c.headers) {
            bool exact = false;
            // Compares names exactly, case included. This is how the last row can tell that X-Why
            // arrives as x-why while Retry-After is unchanged.
            for (const auto& [n, v] : response->headers)
                exact |= (n == name && v == value);
            EXPECT_TRUE(exact) << c.method << " " << c.target << " " << name << ": " << value;
        }
        if (c.status == 204) {
            EXPECT_FALSE(response->header("Content-Type"));
            EXPECT_FALSE(response->header("Content-Length"));
        }
    }
}

TEST_F(ServerTest, UnixSocketEndpointServesAndReplacesOnlyAStaleSocket)
{
    TempDir dir;
    const std::string path = dir.path() + "/api.sock";
    {
        // A stale socket file left by an earlier run.
        IoRunner other(1);
        // Started and stopped just to leave its socket file behind, since stop() does not remove
        // it.
        Server first(other.io(), "unix://" + path);
        ASSERT_TRUE(first.start());
        first.stop();
        other.Stop();
    }
    struct stat info {};
    // Makes sure there is a stale socket for the next start() to replace; without one the test
    // would pass and prove nothing. lstat() looks at the path itself and does not follow a link.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    ASSERT_TRUE(S_ISSOCK(info.st_mode));

    auto& server = Make("unix://" + path);
    // The brackets make an empty identity visible: a Unix peer without forwarded headers gives
    // "[]", which cannot be confused with a missing body.
    server.router.registerHandler(
        "/u", bhttp::verb::get,
        [](const Router::Request& r, std::ostream& out, Parameters&) { out << "[" << r.client_id << "]"; });
    EXPECT_EQ(server.getEndpoint(), path);
    ASSERT_TRUE(server.start());
    auto client = RawClient::Unix(path);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(Get("/u")));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "[]");

    // Anything but a socket at the path is not ours to delete.
    const std::string regular = dir.path() + "/data.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // server looks at the path.
    std::ofstream(regular) << "keep me";
    {
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        IoRunner other(1);
        Server refused(other.io(), "unix://" + regular);
        EXPECT_FALSE(refused.start());
        EXPECT_TRUE(log.Contains("is not a socket"));
        other.Stop();
    }
    // Reads the file again, because a refused start could still have deleted or emptied it.
    std::ifstream in(regular);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
    // A missing directory fails in the bind step.
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    IoRunner other(1);
    Server missing(other.io(), "unix://" + dir.path() + "/no/such/dir/s.sock");
    EXPECT_FALSE(missing.start());
    EXPECT_TRUE(log.Contains("Failed to bind the acceptor to endpoint " + dir.path() +
                             "/no/such/dir/s.sock. Message"));
    other.Stop();
}

TEST_F(ServerTest, HttpsIsRefusedAtStart)
{
    // Opened before Make(), since the message about certificates is logged by the constructor. The
    // capture is at info level so that messages below error level are kept too.
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    auto& server = Make("https://127.0.0.1:" + std::to_string(FreePort()));
    EXPECT_TRUE(log.Contains(
        "HTTP server is requested to load SSL certificates, while no SSL/TLS support is enabled"));
    // An https address is well formed, and refusing it is left to start().
    EXPECT_TRUE(server.url_view().valid());
    EXPECT_FALSE(server.start());
    EXPECT_TRUE(log.Contains("this build has no TLS support"));
}

TEST_F(ServerTest, BindFailuresAndASecondStart)
{
    auto& server = MakeTcp();
    server.router.registerHandler(
        "/ok", bhttp::verb::get, [](const Router::Request&, std::ostream& out, Parameters&) { out << "ok"; });
    ASSERT_TRUE(server.start());
    {
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        // Fails in the open step, before any bind, and must leave the running listener alone. The
        // request at the end of the test confirms this.
        EXPECT_FALSE(server.start()); // already accepting
        EXPECT_TRUE(log.Contains("Failed to open the acceptor"));
        // The port is taken: a second server fails in the bind step.
        IoRunner other(1);
        Server taken(other.io(), "http://127.0.0.1:" + std::to_string(port_));
        EXPECT_FALSE(taken.start());
        EXPECT_TRUE(log.Contains(
            "Failed to bind the acceptor to endpoint 127.0.0.1:" + std::to_string(port_) + ". Message"));
        other.Stop();
    }
    // Neither the repeated start nor the rival server may have disturbed the first one, so it
    // still has to answer on its port.
    auto client = RawClient::Tcp(port_);
    ASSERT_TRUE(client.Send(Get("/ok")));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok");
}

TEST_F(ServerTest, StopThenStartAgainReusesTheListener)
{
    // On a unix socket: a TCP port released by the stop could be taken by
    // another test running meanwhile before the second start binds it.
    TempDir dir;
    const std::string path = dir.path() + "/api.sock";
    auto& server = Make("unix://" + path);
    server.router.registerHandler(
        "/ok", bhttp::verb::get, [](const Router::Request&, std::ostream& out, Parameters&) { out << "ok"; });
    ASSERT_TRUE(server.start());
    server.stop();
    // The acceptor closes on its strand; new connections are then refused.
    ASSERT_TRUE(WaitFor([&] { return !RawClient::Unix(path).connected(); }));
    // The socket file stays after a stop and only a new listener removes it.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The same Server object with the same router: "/ok" was registered before the stop and must
    // answer without being registered again.
    ASSERT_TRUE(server.start());
    auto client = RawClient::Unix(path);
    ASSERT_TRUE(client.Send(Get("/ok")));
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok");
}

TEST_F(ServerTest, HostNamesAreResolvedAtStart)
{
    // The messages about resolving come from start() and are not errors, hence the info level.
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    const auto port = FreePort();
    auto& server = Make("http://localhost:" + std::to_string(port));
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(log.Contains("[http] Host 'localhost' is not an IP address, resolving hostname..."));
    EXPECT_TRUE(log.Contains("[http] Resolved 'localhost' to "));
    // Bracketed IPv6 literals are neither address form and do not resolve.
    IoRunner other(1);
    Server bracketed(other.io(), "http://[::1]:" + std::to_string(FreePort()));
    // The address passes validation, as the table in the first test shows, yet start() throws here
    // and does not return false. The host keeps its brackets, so it is handed to the resolver as a
    // name.
    try {
        bracketed.start();
        FAIL() << "no resolver error";
    } catch (const boost::system::system_error& e) {
        // rfind() with position 0 tests whether the text begins with "resolve", which ties the
        // error to the lookup and not to a later step such as bind.
        EXPECT_EQ(std::string(e.what()).rfind("resolve", 0), 0u) << e.what();
    }
    other.Stop();
}

} // namespace
