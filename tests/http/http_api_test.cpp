/*
 * Tests the HTTP API service from outside: handler objects are registered, mostly through the zur_
 * functions, and their effect is read back over raw client connections. A successful registration
 * passes the object to the service, which adds a route and a help line and deletes the object
 * after unregistration or with itself; a failed one leaves it with the caller. Unknown targets are
 * offered to registered objects, which may create a handler for them. The lifecycle tests cover
 * creation, stopping and destruction, including requests held in flight by a Gate, and count
 * threads to see that none stays behind.
 */
#include "http/zur_http_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <mutex>
#include <condition_variable>

#include "http/http_request_handler_interface.h"
#include "http/http_server_context.h"
#include "http_test_support.h"

namespace {

using namespace yrn::http;
using namespace zur_test;
namespace bhttp = boost::beast::http;

// A handler object that answers its path with a fixed text and counts its
// destruction.
class TextHandler : public HTTPRequestHandlerInterface {
public:
    // deleted may be null; otherwise the counter belongs to the test and must outlive the object,
    // since the destructor writes to it.
    TextHandler(std::string endpoint, bhttp::verb method, std::string text,
                std::atomic<int>* deleted = nullptr)
        : HTTPRequestHandlerInterface(std::move(endpoint), method), text_(std::move(text)), deleted_(deleted)
    {
    }
    ~TextHandler() override
    {
        if (deleted_) ++*deleted_;
    }
    RouteHandler Handler() override
    {
        // The route captures this, so the object must stay alive for as long as the route can run.
        // The service has to see to that.
        return [this](const Router::Request&, std::ostream& out, Parameters&) {
            std::lock_guard<std::mutex> lock(mutex_);
            out << text_;
        };
    }

private:
    std::string text_;
    std::atomic<int>* deleted_;
};

// Offers a new object for every GET under /dyn/.
class DynamicFactory : public TextHandler {
public:
    DynamicFactory() : TextHandler("/factory", bhttp::verb::get, "factory") {}
    HTTPRequestHandlerInterface* CreateHandlerForUnknownRequest(const std::string& endpoint,
                                                                const std::string& target,
                                                                bhttp::verb method) override
    {
        // The prefix must stand at position 0. Returning null declines the target, and only
        // accepted ones are counted.
        if (endpoint.rfind("/dyn/", 0) != 0 || method != bhttp::verb::get) return nullptr;
        ++created;
        class Made : public TextHandler {
        public:
            explicit Made(const std::string& path) : TextHandler(path, bhttp::verb::get, "route " + path) {}
            // Answers the request that caused the creation; later ones go to Handler through the
            // new route. The different texts let a test tell which of the two ran.
            RouteHandler UnknownHandler() override
            {
                return [this](const Router::Request& r, std::ostream& out, Parameters&) {
                    out << "first " << r.path << " " << EndPoint();
                };
            }
        };
        // The target becomes the endpoint of the new object, so the next request for it finds a
        // route. The object is handed over to the service.
        return new Made(target);
    }
    std::atomic<int> created{0};
};

class ThrowingDescription : public TextHandler {
public:
    ThrowingDescription() : TextHandler("/throws", bhttp::verb::get, "x") {}
    // Makes the registration fail with an exception, whose text the error log must then show.
    std::string Description() const override { throw std::runtime_error("no description"); }
};

class HttpApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = FreePort();
        api_ = zur_create_http_api(("http://127.0.0.1:" + std::to_string(port_)).c_str());
        ASSERT_NE(api_, nullptr);
    }
    void TearDown() override
    {
        // Null after a failed SetUp; destroying null returns false and would add a second,
        // misleading failure.
        if (api_) {
            EXPECT_TRUE(zur_destroy_http_api(api_));
        }
    }
    // Opens a new connection for each request, so no answer depends on an earlier session. Gives
    // nullopt when sending fails.
    std::optional<Response> Ask(const std::string& request)
    {
        auto client = RawClient::Tcp(port_);
        if (!client.Send(request)) return std::nullopt;
        return client.ReadResponse();
    }

    void* api_ = nullptr;
    unsigned short port_ = 0;
};

// The help page's lines, after the fixed head (the order of the options is
// not defined).
std::set<std::string> HelpLines(const std::string& body)
{
    const std::string head = "zur HTTP API Available endpoints:\n\nOptions:\n";
    // The head must stand at the very start, since the text after its length is taken as the
    // option lines.
    EXPECT_EQ(body.rfind(head, 0), 0u) << body;
    std::set<std::string> lines;
    std::istringstream in(body.substr(head.size()));
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    EXPECT_EQ(body.back(), '\n');
    return lines;
}

// Builds the padding expected on the page: with width 22, the length of the longest option here,
// 26 spaces come first, then the option, a tab, 49 spaces and the description.
std::string HelpLine(const std::string& option, const std::string& description, std::size_t width)
{
    std::string line = "  ";
    line.resize(width + 4, ' ');
    line += option + "\t";
    line.resize(line.size() + 49, ' ');
    return line + description;
}

TEST_F(HttpApiTest, HelpPageOfAFreshServiceAndAfterRegistering)
{
    const auto fresh = Ask(Get("/management/help"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200);
    EXPECT_EQ(fresh->header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(fresh->header("Server").value_or(""), "Telvane/1.7.0");
    EXPECT_EQ(fresh->body, "zur HTTP API Available endpoints:\n\nOptions:\n" +
                               HelpLine("- GET /management/help", "This help page", 22) + "\n");

    auto* version = new TextHandler("/version", bhttp::verb::get, "1.7.0");
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, version));
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, version)); // twice: one entry
    auto* post = new TextHandler("/command", bhttp::verb::post, "ok");
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, post));
    const auto help = Ask(Get("/management/help"));
    ASSERT_TRUE(help);
    // TextHandler sets no description of its own, so the default, the endpoint followed by the
    // word description, is expected.
    const std::set<std::string> expected = {HelpLine("- GET /management/help", "This help page", 22),
                                            HelpLine("- GET /version", "/version description", 22),
                                            HelpLine("- POST /command", "/command description", 22)};
    EXPECT_EQ(HelpLines(help->body), expected);
    const auto answer = Ask(Get("/version"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "1.7.0");
    EXPECT_EQ(Ask(Request("POST", "/command"))->body, "ok");
}

// The service runs on one thread by default: a request that ended it would
// leave the service deaf.
TEST_F(HttpApiTest, RequestsWithOversizedTrailersEndOnlyThemselves)
{
    ASSERT_TRUE(SendOversizedTrailers(port_, 100));
    const auto answer = Ask(Get("/management/help"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(HttpApiTest, UnknownTargetsGet404And405ThroughTheDynamicEndpoint)
{
    const std::string not_found =
        "{\n    \"error\": \"Not Found\",\n    \"message\": \"Unsupported API end point\"\n}";
    const std::string not_allowed =
        "{\n    \"error\": \"Method Not Allowed\",\n    \"message\": \"Unsupported API method\"\n}";
    // The path exists but only for GET, which makes this a 405; a path with no route at all gives
    // the 404 below.
    const auto post_help = Ask(Request("POST", "/management/help"));
    ASSERT_TRUE(post_help);
    EXPECT_EQ(post_help->status, 405);
    EXPECT_EQ(post_help->body, not_allowed);
    const auto nothing = Ask(Get("/nothing/here"));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 404);
    EXPECT_EQ(nothing->body, not_found);
    // An object that creates nothing for the target changes nothing.
    auto* factory = new DynamicFactory();
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, factory));
    EXPECT_EQ(Ask(Get("/elsewhere"))->status, 404);
    EXPECT_EQ(factory->created.load(), 0);
}

TEST_F(HttpApiTest, DynamicHandlersServeTheirFirstRequestThenTheirRoute)
{
    auto* factory = new DynamicFactory();
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, factory));
    const auto first = Ask(Get("/dyn/a"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // The first path is the request's, the second the new object's EndPoint, so both must equal
    // the target.
    EXPECT_EQ(first->body, "first /dyn/a /dyn/a");
    const auto second = Ask(Get("/dyn/a"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "route /dyn/a");
    // The second request used the route and did not ask the factory again.
    EXPECT_EQ(factory->created.load(), 1);
    // A POST to the new path: 405 from the dynamic endpoint (the factory
    // only makes GET handlers).
    EXPECT_EQ(Ask(Request("POST", "/dyn/a"))->status, 405);
    const auto help = Ask(Get("/management/help"));
    EXPECT_NE(help->body.find("- GET /dyn/a"), std::string::npos);
}

TEST_F(HttpApiTest, UnregisteringRemovesTheRouteAndHelpLineButNotAnotherObjectsRoute)
{
    // Rises by one for each object deleted: b, other, a, then c, which ends at 4.
    std::atomic<int> deleted{0};
    auto* a = new TextHandler("/same", bhttp::verb::get, "A", &deleted);
    auto* b = new TextHandler("/same", bhttp::verb::get, "B", &deleted);
    auto* other = new TextHandler("/other", bhttp::verb::get, "O", &deleted);
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, a));
    // Both calls succeed: b is owned by the service although the route still answers with A.
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, b)); // the first registration wins
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, other));
    EXPECT_EQ(Ask(Get("/same"))->body, "A");
    ASSERT_TRUE(zur_http_api_unregister_owned_handler(api_, b));
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(Ask(Get("/same"))->body, "A"); // A's route stays
    ASSERT_TRUE(zur_http_api_unregister_owned_handler(api_, other));
    EXPECT_EQ(deleted.load(), 2);
    const auto gone = Ask(Get("/other"));
    EXPECT_EQ(gone->status, 404); // no freed object is run
    EXPECT_EQ(Ask(Get("/management/help"))->body.find("/other"), std::string::npos);
    EXPECT_NE(Ask(Get("/management/help"))->body.find("- GET /same"), std::string::npos);
    // A later object for the same path takes the route over from A.
    auto* c = new TextHandler("/same", bhttp::verb::get, "C", &deleted);
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, c));
    ASSERT_TRUE(zur_http_api_unregister_owned_handler(api_, a));
    // Removing A must not take the path down with it, since C is still registered for it.
    EXPECT_EQ(Ask(Get("/same"))->body, "C");
    ASSERT_TRUE(zur_http_api_unregister_owned_handler(api_, c));
    EXPECT_EQ(Ask(Get("/same"))->status, 404);
    EXPECT_EQ(Ask(Get("/management/help"))->body.find("/same"), std::string::npos);
    EXPECT_EQ(deleted.load(), 4);
    EXPECT_TRUE(zur_http_api_unregister_owned_handler(api_, a)); // unknown now: ignored
}

// Blocks in its request until released; counts its destruction.
class BlockingHandler : public HTTPRequestHandlerInterface {
public:
    // All three flags live in the test, because the object may be deleted before the test has
    // finished reading them.
    BlockingHandler(std::atomic<bool>& entered, std::atomic<bool>& release, std::atomic<int>& deleted)
        : HTTPRequestHandlerInterface("/block", bhttp::verb::get), entered_(entered), release_(release),
          deleted_(deleted)
    {
    }
    ~BlockingHandler() override { ++deleted_; }
    RouteHandler Handler() override
    {
        return [this](const Router::Request&, std::ostream& out, Parameters&) {
            // entered_ tells the test that the object is in use; only then does it unregister, so
            // the order is fixed and not left to timing.
            entered_ = true;
            WaitFor([&] { return release_.load(); });
            out << "still here " << EndPoint(); // uses the object after the unregistration
        };
    }

private:
    std::atomic<bool>& entered_;
    std::atomic<bool>& release_;
    std::atomic<int>& deleted_;
};

TEST_F(HttpApiTest, AnObjectInUseOutlivesItsUnregistration)
{
    std::atomic<bool> entered{false}, release{false};
    std::atomic<int> deleted{0};
    auto* blocking = new BlockingHandler(entered, release, deleted);
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, blocking));
    auto client = RawClient::Tcp(port_);
    ASSERT_TRUE(client.Send(Get("/block")));
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    ASSERT_TRUE(zur_http_api_unregister_owned_handler(api_, blocking));
    // The unregistration returned without waiting for the running request, which still keeps the
    // object alive.
    EXPECT_EQ(deleted.load(), 0);
    release = true;
    const auto response = client.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "still here /block");
    // The last use may end after the response is sent, so the deletion is waited for.
    EXPECT_TRUE(WaitFor([&] { return deleted.load() == 1; }));
}

TEST_F(HttpApiTest, RegistrationFromInsideARequestDoesNotDeadlock)
{
    class Registrar : public TextHandler {
    public:
        Registrar(void* api) : TextHandler("/register", bhttp::verb::post, ""), api_(api) {}
        RouteHandler Handler() override
        {
            // Runs on a service thread, so a registration that waited for running requests to end
            // would wait for itself. The request body names the new endpoint, and the bool result
            // prints as 1.
            return [this](const Router::Request& r, std::ostream& out, Parameters&) {
                out << zur_http_api_register_owned_handler(api_,
                                                           new TextHandler(r.body, bhttp::verb::get, "made"));
            };
        }
        void* api_;
    };
    ASSERT_TRUE(zur_http_api_register_owned_handler(api_, new Registrar(api_)));
    EXPECT_EQ(Ask(Request("POST", "/register", "/made"))->body, "1");
    EXPECT_EQ(Ask(Get("/made"))->body, "made");
}

TEST_F(HttpApiTest, AFailedRegistrationLeavesTheObjectToTheCaller)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    auto* bad = new ThrowingDescription();
    EXPECT_FALSE(zur_http_api_register_owned_handler(api_, bad));
    EXPECT_TRUE(log.Contains("[zur HTTP API] failed to register handler: no description"));
    EXPECT_EQ(Ask(Get("/throws"))->status, 404); // no route was left behind
    delete bad;                                  // still ours
    EXPECT_FALSE(zur_http_api_register_owned_handler(api_, nullptr));
    EXPECT_FALSE(zur_http_api_register_owned_handler(nullptr, nullptr));
    EXPECT_FALSE(zur_http_api_unregister_owned_handler(nullptr, nullptr));
}

// Holds its requests until the test opens it, so that a request can be in
// flight while the service goes. The state lives in the test: the service
// deletes the object when it is destroyed.
struct Gate {
    // Guards entered and open; changed is signalled under it after either flag is set.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    // open stays set, so a request that arrives afterwards passes straight through.
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // The predicate is tested first, so a request that entered before this call is not missed.
    // Gives false after 5 s without one.
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; });
    }
};

class GateHandler : public HTTPRequestHandlerInterface {
public:
    explicit GateHandler(Gate& gate) : HTTPRequestHandlerInterface("/gate", bhttp::verb::get), gate_(gate) {}
    RouteHandler Handler() override
    {
        // Captures the test's Gate and not this, so the lambda needs nothing from the handler
        // object while it waits.
        return [&gate = gate_](const Router::Request&, std::ostream& out, Parameters&) {
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.entered = true;
            gate.changed.notify_all();
            // Waiting releases the mutex, which Open needs. The 30 s limit lets the request end
            // even if a failing test never opens the gate.
            gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.open; });
            out << "opened";
        };
    }

private:
    Gate& gate_;
};

TEST(HttpApiLifecycleTest, CreateDestroyLeavesNoThreadAndNamesItsThreads)
{
    const int before = ThreadCount();
    TempDir dir;
    const std::string path = dir.path() + "/api.sock";
    void* api = zur_create_http_api_with_threads(("unix://" + path).c_str(), 2);
    ASSERT_NE(api, nullptr);
    // Polls, because a new thread may get its name only after the creating call has returned.
    auto named = [](const char* name) {
        return WaitFor([&] {
            const auto names = ThreadNames();
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    };
    EXPECT_TRUE(named("yrn_http_0"));
    // The wish for 2 threads is capped by kNumThreadsMax, so the second exists only where that
    // allows it.
    if (HTTPServerContext::kNumThreadsMax >= 2) {
        EXPECT_TRUE(named("yrn_http_1"));
    }
    auto client = RawClient::Unix(path);
    ASSERT_TRUE(client.Send(Get("/management/help")));
    const auto help = client.ReadResponse();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 200);
    EXPECT_EQ(help->header("Server").value_or(""), "Telvane/1.7.0");
    EXPECT_NE(help->body.find("- GET /management/help"), std::string::npos);
    client.Close();
    EXPECT_TRUE(named("yrn_sess_mon")); // the help request was watched

    // Destruction waits for a request in flight (its monitor thread is
    // busy), and connections still open, one idle and one half-sent, do not
    // hold it up.
    Gate gate;
    ASSERT_TRUE(zur_http_api_register_owned_handler(api, new GateHandler(gate)));
    auto in_flight = RawClient::Unix(path);
    ASSERT_TRUE(in_flight.Send(Get("/gate")));
    ASSERT_TRUE(gate.WaitEntered());
    auto idle = RawClient::Unix(path);
    auto partial = RawClient::Unix(path);
    // No blank line ends the header, so the server is left waiting for the rest of it.
    ASSERT_TRUE(partial.Send("GET /management/help HTTP/1.1\r\n"));
    LogCapture log(ZUR_LOG_LEVEL_DEBUG);
    std::atomic<bool> destroyed{false};
    // On its own thread, because destruction waits for the gated request, and the gate is opened
    // only afterwards from here.
    std::thread destroyer([&] { destroyed = zur_destroy_http_api(api); });
    // Opening the gate before this message could let the request finish early, and the wait for it
    // would go untested.
    EXPECT_TRUE(log.WaitContains("[http] server stopped"));
    gate.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(idle.WaitPeerClosed());
    EXPECT_TRUE(partial.WaitPeerClosed());
    EXPECT_TRUE(NoLibraryThreadLeft(before)) << ThreadCount() << " threads, " << before << " before";
}

TEST(HttpApiLifecycleTest, StopJoinsTheMonitorThreadsWhileTheServiceLives)
{
    const int before = ThreadCount();
    TempDir dir;
    const std::string path = dir.path() + "/api.sock";
    HTTPServerContext context("unix://" + path);
    context.WithNumberOfThreads(2).Start();
    // Two requests at once: two monitor threads, parked afterwards.
    Gate gate;
    context.http_server().RegisterOwnedHandler(new GateHandler(gate));
    auto held = RawClient::Unix(path);
    ASSERT_TRUE(held.Send(Get("/gate")));
    ASSERT_TRUE(gate.WaitEntered());
    auto client = RawClient::Unix(path);
    // Sent while the first request is held, so it cannot reuse that one's monitor thread and needs
    // a second.
    ASSERT_TRUE(client.Send(Get("/management/help")));
    ASSERT_TRUE(client.ReadResponse());
    gate.Open();
    ASSERT_TRUE(held.ReadResponse());
    // The sessions of both clients are still open, so the server's session
    // bookkeeping lives on; the monitor threads must not.
    context.Stop();
    EXPECT_TRUE(NoLibraryThreadLeft(before)) << ThreadCount() << " threads, " << before << " before";
}

TEST(HttpApiLifecycleTest, ThreadCountIsCappedAndFailuresGiveNull)
{
    // Start is not called: only the stored thread count matters here, so the address is never
    // served.
    HTTPServerContext context("http://127.0.0.1:1");
    EXPECT_EQ(context.threads(), HTTPServerContext::kNumThreadsDefault);
    context.WithNumberOfThreads(HTTPServerContext::kNumThreadsMax + 100);
    EXPECT_EQ(context.threads(), HTTPServerContext::kNumThreadsMax);
    context.WithNumberOfThreads(0); // a service without threads would serve nothing
    EXPECT_EQ(context.threads(), 1u);

    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    // An address without a scheme gives null and a logged reason instead of an exception, which a
    // C caller could not handle.
    EXPECT_EQ(zur_create_http_api("0.0.0.0:9100"), nullptr);
    EXPECT_TRUE(log.Contains("[zur HTTP API] failed to create service: "));
    // A free port is used so that the failure comes from the https scheme and not from a port
    // already taken.
    EXPECT_EQ(zur_create_http_api(("https://127.0.0.1:" + std::to_string(FreePort())).c_str()), nullptr);
    EXPECT_EQ(zur_create_http_api("http://host:"), nullptr); // the port parse throws; caught
    EXPECT_EQ(zur_create_http_api(nullptr), nullptr);
    EXPECT_FALSE(zur_destroy_http_api(nullptr));
}

TEST(HttpApiLifecycleTest, TheLibraryExportsTheUnregisterFunctionWithCppLinkage)
{
    const std::string library = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so";
    // RTLD_LOCAL keeps the library's symbols out of the global scope, where they could meet the
    // test program's own.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) GTEST_SKIP() << "libzur_api.so not built: " << ::dlerror();
    using Unregister = bool (*)(void*, void*);
    // The mangled form encodes the length of the name, 37, and the two parameters: Pv is void*,
    // and S_ repeats it. A changed signature would give another symbol and a null here.
    auto unregister =
        reinterpret_cast<Unregister>(::dlsym(handle, "_Z37zur_http_api_unregister_owned_handlerPvS_"));
    ASSERT_NE(unregister, nullptr);
    EXPECT_NE(::dlsym(handle, "zur_create_http_api"), nullptr);
    EXPECT_NE(::dlsym(handle, "zur_destroy_http_api"), nullptr);
    EXPECT_EQ(::dlsym(handle, "zur_http_api_unregister_owned_handler"), nullptr); // not C linkage
    EXPECT_FALSE(unregister(nullptr, nullptr));
    ::dlclose(handle);
}

} // namespace
