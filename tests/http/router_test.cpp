/*
 * Calls Router::handle() directly, without sockets, and checks what a client would read back.
 * Message() builds a request, Handle() passes it to the router with a made-up TCP peer, Drain()
 * turns the returned generator into raw bytes and ParseWire() parses these again, so a test can
 * look at the parsed message or at the exact bytes. What a handler receives is copied into locals
 * of the test through reference captures and compared once the call has returned. Routes must be
 * registered before the request is handled, and a LogCapture must exist before the code whose log
 * lines it is to hold.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_test_support.h"

namespace {

using namespace yrn::http;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using uxd = boost::asio::local::stream_protocol;

// Serializes a response the way a connection would: prepare() hands out the next run of buffers,
// their bytes are copied, and consume() moves the generator on. Taken by value because draining
// uses the generator up.
std::string Drain(BuffersGenerator generator)
{
    std::string wire;
    while (!generator.is_done()) {
        boost::system::error_code ec;
        auto buffers = generator.prepare(ec);
        EXPECT_FALSE(ec);
        std::size_t n = 0;
        for (const auto& b : buffers) {
            wire.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
        }
        // Must be the exact number of bytes copied above: a smaller count would make the next
        // prepare() hand out some bytes again, and with none consumed the loop would not end.
        generator.consume(n);
    }
    return wire;
}

struct Parsed {
    unsigned status = 0;
    std::string body;
    // Field lookups here ignore the case of names, so tests that care about spelling search the
    // wire text instead.
    bhttp::response<bhttp::string_body> message;
    std::string wire;
};

// Parses one complete response held in memory. A parse error is recorded with the offending text
// but does not stop the test, so the caller's own checks still run.
Parsed ParseWire(const std::string& wire)
{
    Parsed parsed;
    parsed.wire = wire;
    bhttp::response_parser<bhttp::string_body> parser;
    // Without eager mode put() returns once the header is complete, and the body would be left
    // unread.
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(wire), ec);
    EXPECT_FALSE(ec) << ec.message() << " in " << wire;
    parsed.message = parser.release();
    parsed.status = parsed.message.result_int();
    parsed.body = parsed.message.body();
    return parsed;
}

// Builds an HTTP/1.1 request (11 is Beast's form of the version). The order matters to tests that
// index the headers: Host goes in first, then prepare_payload() adds Content-Length if the body
// calls for one. A GET with an empty body gets no Content-Length.
RequestMessage Message(bhttp::verb method, const std::string& target, const std::string& body = "")
{
    RequestMessage message{method, target, 11};
    message.set(bhttp::field::host, "localhost");
    message.body() = body;
    // Has to follow the body assignment, since the length is taken from the body as it is at this
    // moment.
    message.prepare_payload();
    return message;
}

Parsed Handle(Router& router, const RequestMessage& message, const std::string& peer_address = "127.0.0.1")
{
    const tcp::endpoint peer(boost::asio::ip::make_address(peer_address), 5000);
    return ParseWire(Drain(router.handle(message, peer, {}, std::make_shared<RequestCancellation>())));
}

TEST(RouterTest, QueryNamesAreDecodedValuesKeptRaw)
{
    Router router;
    std::vector<Parameter> parameters;
    std::string path;
    router.registerHandler("/p", bhttp::verb::get, [&](const Router::Request& r, std::ostream&, Parameters&) {
        parameters = r.parameters;
        path = r.path;
    });
    // Covers the splitting rules in one target: '+' and %41 are decoded in names but kept in
    // values, the empty piece between "&&" yields no parameter, and a name without '=' gets an
    // empty value. The broken escapes "%zz" and "%4" stay as they are, the second because the text
    // ends after one digit.
    Handle(router, Message(bhttp::verb::get, "/p?x+y=1+2&&%41=%41&c&%zz=3&%4"));
    EXPECT_EQ(path, "/p");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"x y", "1+2"}, {"A", "%41"}, {"c", ""}, {"%zz", "3"}, {"%4", ""}};
    ASSERT_EQ(parameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parameters[i].name, expected[i].first) << i;
        EXPECT_EQ(parameters[i].value, expected[i].second) << i;
    }
    // The handler assigns the whole vector on each call, so an empty result here shows that a bare
    // '?' produces no parameters and not that the old ones were kept.
    Handle(router, Message(bhttp::verb::get, "/p?"));
    EXPECT_EQ(path, "/p");
    EXPECT_TRUE(parameters.empty());
    // strtol reads a sign: %-1 is the byte 0xFF; repeated names all stay.
    Handle(router, Message(bhttp::verb::get, "/p?%-1=a&k=1&k=2&=v"));
    // Unlike the empty piece in "&&", "=v" does count as a parameter, with an empty name. That
    // makes four: one from "%-1=a", two from k and this one.
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters[0].name, "\xFF");
    EXPECT_EQ(parameters[1].value, "1");
    EXPECT_EQ(parameters[2].value, "2");
    EXPECT_EQ(parameters[3].name, "");
    EXPECT_EQ(parameters[3].value, "v");
}

TEST(RouterTest, RequestFieldsHeadersAndVersion)
{
    Router router;
    std::vector<Parameter> headers;
    std::string method, body;
    int version = 0;
    // Starts as true so that the later check for false can pass only if the handler stored the
    // request's value.
    bool keep_alive = true;
    router.registerHandler("/r", bhttp::verb::post,
                           [&](const Router::Request& r, std::ostream&, Parameters&) {
                               headers = r.headers;
                               method = r.method;
                               body = r.body;
                               version = r.version;
                               keep_alive = r.keep_alive;
                           });
    auto message = Message(bhttp::verb::post, "/r", "{\"a\": 1}");
    message.insert("X-Custom", "  padded value\t");
    // HTTP/1.0 closes the connection unless the client asks to keep it, and this request has no
    // Connection field, so keep_alive must reach the handler as false.
    message.version(10);
    Handle(router, message);
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(body, "{\"a\": 1}");
    EXPECT_EQ(version, 10);
    EXPECT_FALSE(keep_alive);
    // Host, the Content-Length added by prepare_payload() and X-Custom, in order of insertion. The
    // custom field is therefore at index 2, and its outer blanks are gone while the inner one
    // stays.
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].name, "Host");
    EXPECT_EQ(headers[2].name, "X-Custom");
    EXPECT_EQ(headers[2].value, "padded value");
}

TEST(RouterTest, ClientIdentityFromForwardedHeaders)
{
    // One request to "/id": the forwarding fields it carries, the address it comes from and the
    // client_id the handler should see.
    struct Case {
        std::string forwarded_for; // empty: no field
        std::string forwarded_port;
        std::string peer_address;
        std::string expected;
    };
    const Case cases[] = {
        {"10.0.0.1, 10.0.0.2", "", "127.0.0.1", "10.0.0.1:"},
        {"10.0.0.1, 10.0.0.2", "8080", "127.0.0.1", "10.0.0.1:8080"},
        {"", "", "127.0.0.1", "127.0.0.1:5000"},
        // A peer that is not a trusted proxy cannot choose its identity.
        {"10.0.0.1", "8080", "192.0.2.7", "192.0.2.7:5000"},
        {"10.0.0.1", "", "::1", "10.0.0.1:"},
        {"10.0.0.1", "", "::ffff:127.0.0.1", "10.0.0.1:"},
    };
    Router router(TrustedProxies(TrustedProxies::kDefault));
    std::string client_id;
    router.registerHandler(
        "/id", bhttp::verb::get,
        [&](const Router::Request& r, std::ostream&, Parameters&) { client_id = r.client_id; });
    for (const auto& c : cases) {
        auto message = Message(bhttp::verb::get, "/id");
        if (!c.forwarded_for.empty()) message.set("x-forwarded-for", c.forwarded_for);
        if (!c.forwarded_port.empty()) message.set("X-Forwarded-Port", c.forwarded_port);
        if (c.forwarded_for.empty() && c.forwarded_port.empty() && c.expected == "127.0.0.1:5000")
            message.set("X-Forwarded-For", "");
        Handle(router, message, c.peer_address);
        EXPECT_EQ(client_id, c.expected) << c.forwarded_for << " from " << c.peer_address;
    }
    // Unix-domain peers: empty identity, forwarded headers honoured when
    // "unix" is trusted.
    const uxd::endpoint unix_peer;
    auto message = Message(bhttp::verb::get, "/id");
    Drain(router.handle(message, unix_peer, {}, {}));
    EXPECT_EQ(client_id, "");
    message.set("X-Forwarded-For", "10.9.9.9");
    Drain(router.handle(message, unix_peer, {}, {}));
    EXPECT_EQ(client_id, "10.9.9.9:");
    // A list of its own replaces the defaults: neither loopback nor Unix-domain peers are trusted
    // by this router.
    Router strict(TrustedProxies("10.0.0.0/8"));
    strict.registerHandler(
        "/id", bhttp::verb::get,
        [&](const Router::Request& r, std::ostream&, Parameters&) { client_id = r.client_id; });
    Drain(strict.handle(message, unix_peer, {}, {}));
    EXPECT_EQ(client_id, "");
    auto forwarded = Message(bhttp::verb::get, "/id");
    forwarded.set("X-Forwarded-For", "1.2.3.4");
    Handle(strict, forwarded, "10.200.0.1");
    EXPECT_EQ(client_id, "1.2.3.4:");
    Handle(strict, forwarded, "127.0.0.1");
    EXPECT_EQ(client_id, "127.0.0.1:5000");
}

TEST(RouterTest, TrustedProxySettingParsing)
{
    // Has to come before the constructor call, because bad entries are logged while the list is
    // parsed.
    zur_test::LogCapture log;
    const TrustedProxies proxies(" 192.168.1.0/24 , fe80::/10,bogus, 10.1.2.3/33 ,2001:db8::1");
    EXPECT_TRUE(proxies.trusts(boost::asio::ip::make_address("192.168.1.77")));
    EXPECT_FALSE(proxies.trusts(boost::asio::ip::make_address("192.168.2.1")));
    EXPECT_TRUE(proxies.trusts(boost::asio::ip::make_address("fe80::1234")));
    EXPECT_TRUE(proxies.trusts(boost::asio::ip::make_address("2001:db8::1")));
    EXPECT_FALSE(proxies.trusts(boost::asio::ip::make_address("2001:db8::2")));
    EXPECT_FALSE(proxies.trusts(boost::asio::ip::make_address("127.0.0.1")));
    EXPECT_FALSE(proxies.trusts_unix());
    EXPECT_TRUE(log.Contains("ignoring invalid entry 'bogus'"));
    EXPECT_TRUE(log.Contains("ignoring invalid entry '10.1.2.3/33'"));
    // An empty list trusts nobody; it does not fall back to the default.
    EXPECT_FALSE(TrustedProxies("").trusts(boost::asio::ip::make_address("127.0.0.1")));
    ::setenv(TrustedProxies::kSettingName, "unix", 1);
    // Read while the variable is set. The object keeps what it read, so the checks after
    // unsetenv() still see "unix".
    const auto from_setting = TrustedProxies::FromSettings();
    ::unsetenv(TrustedProxies::kSettingName);
    EXPECT_TRUE(from_setting.trusts_unix());
    EXPECT_FALSE(from_setting.trusts(boost::asio::ip::make_address("127.0.0.1")));
    EXPECT_TRUE(TrustedProxies::FromSettings().trusts(boost::asio::ip::make_address("127.9.9.9")));
}

TEST(RouterTest, MatchesPattern)
{
    Router router;
    struct Case {
        const char* pattern;
        const char* target;
        bool matches;
    };
    const Case cases[] = {
        {"/a/*", "/a", true},   {"/a/*", "/a/", true},     {"/a/*", "/a/b/c", true}, {"/a/*", "/ab", false},
        {"/*", "/", true},      {"/*", "/anything", true}, {"/*", "", true},         {"/*", "x", false},
        {"/a", "/a", true},     {"/a", "/a/b", false},     {"*", "*", true},         {"*", "/x", false},
        {"/a*", "/a/b", false}, {"/a*", "/a*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(router.matchesPattern(c.pattern, c.target), c.matches) << c.pattern << " ~ " << c.target;
}

TEST(RouterTest, FirstRegistrationWinsForRoutesAndPatterns)
{
    Router router;
    // Makes a handler that writes a fixed text, so the response body tells which registration
    // answered.
    auto writer = [](const char* text) {
        return [text](const Router::Request&, std::ostream& body, Parameters&) { body << text; };
    };
    EXPECT_TRUE(router.registerHandler("/x", bhttp::verb::get, writer("first")));
    EXPECT_FALSE(router.registerHandler("/x", bhttp::verb::get, writer("second")));
    router.registerPatternHandler("/p/*", bhttp::verb::get, writer("p-first"));
    // Registering the same pattern again adds what is new: GET stays with "p-first", while PUT,
    // which the pattern lacked, goes to "p-second".
    router.registerPatternHandler("/p/*", std::vector<bhttp::verb>{bhttp::verb::get, bhttp::verb::put},
                                  writer("p-second"));
    EXPECT_EQ(Handle(router, Message(bhttp::verb::get, "/x")).body, "first");
    EXPECT_EQ(Handle(router, Message(bhttp::verb::get, "/p/1")).body, "p-first");
    EXPECT_EQ(Handle(router, Message(bhttp::verb::put, "/p/1")).body, "p-second");
    // The result says whether there was a handler to remove, so the repeat below returns false.
    // With its one method gone the path is unknown and answers 404, not 405.
    EXPECT_TRUE(router.unregisterHandler("/x", bhttp::verb::get));
    EXPECT_FALSE(router.unregisterHandler("/x", bhttp::verb::get));
    EXPECT_EQ(Handle(router, Message(bhttp::verb::get, "/x")).status, 404u);
}

TEST(RouterTest, ResponseDirectives)
{
    // What a handler puts in its output parameters and what must come of it. The name ":status"
    // sets the response status; other names become header fields.
    struct Case {
        Parameters directives;
        unsigned status;
        std::vector<std::pair<std::string, std::string>> headers; // expected, in order after Server
        std::string warning;                                      // expected log text, or empty
    };
    // A bad :status leaves 200 in place and is logged with its text as given. 4294967297 is 2^32 +
    // 1, which 32-bit arithmetic would wrap to 1. Leading zeros are accepted ("0000202" is 202),
    // and the later of two valid values wins. Names are compared without regard to case: a
    // repeated Cache-Control replaces the earlier value, whereas a repeated X-One keeps the first
    // and logs the second. Server counts as a duplicate at once, because the response already has
    // it.
    const Case cases[] = {
        {{}, 200, {{"Content-Type", "application/json"}, {"Content-Length", "0"}}, ""},
        {{{":status", "abc"}}, 200, {}, "[http router] invalid :status value 'abc'; keeping default status"},
        {{{":status", "99"}}, 200, {}, "invalid :status value '99'"},
        {{{":status", "600"}}, 200, {}, "invalid :status value '600'"},
        {{{":status", ""}}, 200, {}, "invalid :status value ''"},
        {{{":status", "4294967297"}}, 200, {}, "invalid :status value '4294967297'"},
        {{{":status", "0000202"}}, 202, {}, ""},
        {{{":status", "201"}, {":status", "503"}}, 503, {}, ""},
        {{{"Content-Type", "text/plain"}}, 200, {{"Content-Type", "text/plain"}}, ""},
        {{{"CACHE-control", "no-store"}, {"cache-control", "max-age=1"}},
         200,
         {{"Cache-Control", "max-age=1"}},
         ""},
        {{{"Server", "other"}},
         200,
         {{"Server", "Telvane/1.7.0"}},
         "[http router] duplicate header Server ignored"},
        {{{"X-One", "1"}, {"x-one", "2"}},
         200,
         {{"X-One", "1"}},
         "[http router] duplicate header x-one ignored"},
        {{{"Retry-After", "5"}, {"Warning", "199 w"}}, 200, {{"Retry-After", "5"}, {"Warning", "199 w"}}, ""},
    };
    for (const auto& c : cases) {
        // A new capture per row keeps one row's warnings out of the next. The level matters as
        // well: lower-level messages would make the check for an empty log fail.
        zur_test::LogCapture log(ZUR_LOG_LEVEL_WARNING);
        Router router;
        router.registerHandler(
            "/d", bhttp::verb::get,
            [&](const Router::Request&, std::ostream&, Parameters& out) { out = c.directives; });
        const auto parsed = Handle(router, Message(bhttp::verb::get, "/d"));
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.message[bhttp::field::server], "Telvane/1.7.0");
        for (const auto& [name, value] : c.headers) {
            // Looking up the value alone would not notice a second field of the same name.
            EXPECT_EQ(parsed.message.count(name), 1u) << name;
            EXPECT_EQ(parsed.message[name], value) << name;
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
        } else {
            // The streamed part is evaluated only when the check fails, so front() is not reached
            // on an empty list.
            EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
        }
    }
    // A custom header keeps the name exactly as the handler wrote it.
    Router router;
    router.registerHandler("/c", bhttp::verb::get,
                           [](const Router::Request&, std::ostream&, Parameters& out) {
                               out.push_back({"x-MiXeD", "v"});
                           });
    const auto parsed = Handle(router, Message(bhttp::verb::get, "/c"));
    // Searches the raw bytes because lookups in the parsed message ignore case. The line breaks on
    // both sides make sure the whole header line matches.
    EXPECT_NE(parsed.wire.find("\r\nx-MiXeD: v\r\n"), std::string::npos) << parsed.wire;
}

TEST(RouterTest, ExceptionsBecomeErrorResponses)
{
    struct Case {
        std::function<void()> raise;
        unsigned status;
        std::string body;
    };
    // Builds the expected error JSON, indented by four spaces. It escapes nothing, so the rows
    // pass message text that is already escaped.
    auto body = [](const char* error, const char* message) {
        return std::string("{\n    \"error\": \"") + error + "\",\n    \"message\": \"" + message + "\"\n}";
    };
    // runtime_error and invalid_argument put their own text in the body, as 500 and 400. The text
    // "range" of out_of_range does not appear: it is answered like the thrown int, with "Unknown
    // exception". Quotes and the tab come out as JSON escapes.
    const Case cases[] = {
        {[] { throw std::out_of_range("range"); }, 500, body("Internal Server Error", "Unknown exception")},
        {[] { throw std::runtime_error("went \"wrong\""); }, 500,
         body("Internal Server Error", "went \\\"wrong\\\"")},
        {[] { throw std::invalid_argument("bad\targ"); }, 400, body("Bad Request", "bad\\targ")},
        {[] { throw ErrorConflict("taken"); }, 409, body("Conflict", "taken")},
        {[] { throw 42; }, 500, body("Internal Server Error", "Unknown exception")},
        {[] { throw ErrorNoContent("nothing"); }, 204, ""},
    };
    for (const auto& c : cases) {
        Router router;
        router.registerHandler("/e", bhttp::verb::get,
                               [&](const Router::Request&, std::ostream& out, Parameters& p) {
                                   // Output made before the throw must not leak into the error
                                   // response; the body and X-Dropped checks below depend on these
                                   // two lines.
                                   out << "dropped";
                                   p.push_back({"X-Dropped", "1"});
                                   c.raise();
                               });
        const auto parsed = Handle(router, Message(bhttp::verb::get, "/e"));
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.body, c.body);
        EXPECT_EQ(parsed.message.count("X-Dropped"), 0u);
        // A 204 has no content, so neither a type nor a length may be announced, not even a length
        // of 0.
        if (c.status == 204) {
            EXPECT_EQ(parsed.message.count(bhttp::field::content_type), 0u);
            EXPECT_EQ(parsed.message.count(bhttp::field::content_length), 0u);
        } else {
            EXPECT_EQ(parsed.message[bhttp::field::content_type], "application/json");
            EXPECT_EQ(parsed.message[bhttp::field::content_length], std::to_string(c.body.size()));
        }
    }
    // ErrorAccepted: its status, JSON body and headers.
    Router router;
    router.registerHandler("/a", bhttp::verb::get, [](const Router::Request&, std::ostream&, Parameters&) {
        throw ErrorAccepted(bhttp::status::accepted, "later",
                            {{"Retry-After", "3"}, {"Cache-Control", "no-cache"}});
    });
    const auto parsed = Handle(router, Message(bhttp::verb::get, "/a"));
    EXPECT_EQ(parsed.status, 202u);
    EXPECT_EQ(parsed.body, body("Accepted", "later"));
    EXPECT_NE(parsed.wire.find("\r\nRetry-After: 3\r\n"), std::string::npos) << parsed.wire;
    // Cache-Control leaves this path in lower case, while Retry-After keeps its spelling. A lookup
    // in the parsed message would not show the difference.
    EXPECT_NE(parsed.wire.find("\r\ncache-control: no-cache\r\n"), std::string::npos) << parsed.wire;
}

TEST(RouterTest, NoContentWithABodyLeavesHandle)
{
    Router router;
    router.registerHandler("/n", bhttp::verb::get,
                           [](const Router::Request&, std::ostream& out, Parameters& p) {
                               p.push_back({":status", "204"});
                               out << "body";
                           });
    const tcp::endpoint peer(boost::asio::ip::make_address("127.0.0.1"), 1);
    // An explicit try block, because the text of the exception is checked too. The exception
    // reaches the caller of handle() and is not turned into a 500, unlike one thrown inside a
    // handler.
    try {
        router.handle(Message(bhttp::verb::get, "/n"), peer, {}, {});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid response body");
    }
    // The counterpart: 304 with nothing written to the body gives a normal response.
    router.registerHandler("/m", bhttp::verb::get, [](const Router::Request&, std::ostream&, Parameters& p) {
        p.push_back({":status", "304"});
    });
    const auto parsed = Handle(router, Message(bhttp::verb::get, "/m"));
    EXPECT_EQ(parsed.status, 304u);
}

TEST(RouterTest, DebugLoggingOfBodiesAndParameters)
{
    // Bodies and parameters are logged at debug level, so the capture has to be opened at that
    // level.
    zur_test::LogCapture log(ZUR_LOG_LEVEL_DEBUG);
    Router router;
    router.registerHandler(
        "/j", bhttp::verb::post,
        [](const Router::Request&, std::ostream& out, Parameters&) { out << "{\"b\":[1,2]}"; });
    router.registerHandler("/t", bhttp::verb::get,
                           [](const Router::Request&, std::ostream& out, Parameters&) { out << "plain"; });
    // "flag" has no '=', and its log line has none either. The compact JSON of the request and of
    // the response is expected in the log re-indented by four spaces.
    Handle(router, Message(bhttp::verb::post, "/j?k=v&flag", "{\"a\":1}"));
    Handle(router, Message(bhttp::verb::get, "/t"));
    EXPECT_TRUE(log.Contains("handling http request from 127.0.0.1:5000 POST to /j?k=v&flag"));
    EXPECT_TRUE(log.Contains("parameter: k=v"));
    EXPECT_TRUE(log.Contains("parameter: flag"));
    EXPECT_TRUE(log.Contains("/j?k=v&flag->/j"));
    EXPECT_TRUE(log.Contains("<-- {\n    \"a\": 1\n}"));
    EXPECT_TRUE(log.Contains("Response body JSON: {\n    \"b\": [\n        1,\n        2\n    ]\n}"));
    // "plain" does not parse as JSON, so it is logged as it is and under a different label.
    EXPECT_TRUE(log.Contains("Response body string: plain"));
}

TEST(RouterTest, BodyEchoMasksSecretMembersAtAnyDepth)
{
    zur_test::LogCapture log(ZUR_LOG_LEVEL_DEBUG);
    Router router;
    std::string seen;
    router.registerHandler(
        "/s", bhttp::verb::post,
        [&seen](const Router::Request& request, std::ostream&, Parameters&) { seen = request.body; });
    // Names of the ad-hoc rule (password, secret, token) and of the
    // settings rule (a name ending in KEY, CREDENTIAL); a secret member
    // whose value is an object or an array is masked whole.
    const std::string body =
        R"({"provider":"p","provider.api-token":"t0k","count":2,"options":{"Password":"pw","depth":[1,)"
        R"({"ssh_key":"k","user_credentials":{"a":1},"name":"n"}]},"secrets":[1,2],"keyboard":"q"})";
    Handle(router, Message(bhttp::verb::post, "/s", body));
    EXPECT_EQ(seen, body); // the handler gets the body as sent
    // Members keep their order, and masking reaches into the object inside the "depth" array.
    // "Password" shows that case is ignored, and "keyboard" stays readable because KEY has to be
    // at the end of the name.
    EXPECT_TRUE(log.Contains("<-- {\n"
                             "    \"provider\": \"p\",\n"
                             "    \"provider.api-token\": \"****\",\n"
                             "    \"count\": 2,\n"
                             "    \"options\": {\n"
                             "        \"Password\": \"****\",\n"
                             "        \"depth\": [\n"
                             "            1,\n"
                             "            {\n"
                             "                \"ssh_key\": \"****\",\n"
                             "                \"user_credentials\": \"****\",\n"
                             "                \"name\": \"n\"\n"
                             "            }\n"
                             "        ]\n"
                             "    },\n"
                             "    \"secrets\": \"****\",\n"
                             "    \"keyboard\": \"q\"\n"
                             "}"))
        << ::testing::PrintToString(log.Lines());
    // Looks for the secret values anywhere in the log, not just in the body echo. The short ones
    // are searched with their quotes, since a bare k or a also occurs in ordinary words such as
    // "keyboard".
    for (const char* secret : {"t0k", "\"pw\"", "\"k\"", "\"a\""})
        EXPECT_FALSE(log.Contains(secret)) << secret;
}

} // namespace
