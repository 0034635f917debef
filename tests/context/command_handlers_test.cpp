// The HTTP management endpoints of a running standalone collector, over
// loopback with curl: version, command results, the IPC client list in
// JSON and CSV, and every body form of POST "/management/cmd".

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ev.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <chrono>
#include <mutex>
#include <future>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "common/run_command.h"
#include "context/zur_context_api.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_manager_state.h"
#include "context/zur_options_api.h"

namespace {

using zur::test::FreeLoopbackPort;

// Drives the HTTP endpoints of a live standalone context with curl while its event loop runs on a
// second thread. SetUp builds options and context on a free loopback port, probes the version
// endpoint, retries with a new port if no answer came, and then hands the loop to loop_. The tests
// speak HTTP through Get and Post, which append the status after the body so that one string
// comparison covers both. Once loop_ runs, this thread may touch the loop only through
// ev_async_send. Tear-down therefore ends and joins the thread before it frees the context, and
// frees the context before its options.
class CommandHandlersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        std::string pattern = ::testing::TempDir() + "/cmdh_XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and folder_ is taken from it only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("ZUR_HOST_NAME", "node1", 1);
        // A port another test takes meanwhile leaves no API: try again.
        for (int attempt = 0; attempt < 5 && !context_; ++attempt) {
            port_ = FreeLoopbackPort();
            std::vector<std::string> args = {"zur_collector",
                                             "--standalone",
                                             "--stats",
                                             "0",
                                             "--output",
                                             folder_ + "/out",
                                             "--enable-http-api",
                                             "--http-port",
                                             std::to_string(port_),
                                             "-X",
                                             "ipc-sockets-dir=" + folder_ + "/ipc",
                                             "-X",
                                             "http-api-host=127.0.0.1"};
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            options_ = zur_get_options(static_cast<int>(args.size()), argv.data());
            ASSERT_NE(options_, nullptr);
            bool exit_requested = false;
            context_ = zur_create_context(options_, &exit_requested);
            ASSERT_NE(context_, nullptr);
            // The probe runs before loop_ exists, so the version has to be answered without the
            // event loop turning.
            if (Get("/management/version").empty()) {
                // Both objects go before the next attempt overwrites the pointers, the context
                // first. A null context_ is also what keeps the for loop trying.
                zur_destroy_context(context_);
                context_ = nullptr;
                zur_release_options(options_);
                options_ = nullptr;
            }
        }
        ASSERT_NE(context_, nullptr);
        EXPECT_EQ(zur::test::CapturedLog::matching("HTTP management API on 127.0.0.1:").size(), 1u);
        // Ends the loop from this thread at tear-down.
        ev_async_init(&stop_, [](struct ev_loop* loop, ev_async*, int) { ev_break(loop, EVBREAK_ALL); });
        // The watcher is started before the thread exists, because in libev only ev_async_send may
        // be called while another thread runs the loop.
        ev_async_start(context_->loop, &stop_);
        loop_ = std::thread([this] { zur_context_start(context_); });
    }
    void TearDown() override
    {
        // Not joinable when SetUp gave up early or when a test has already joined the thread. In
        // both cases context_ may be null, so its loop must not be read here.
        if (loop_.joinable()) {
            ev_async_send(context_->loop, &stop_);
            loop_.join();
            // Allowed again after the join, and needed before the context and its loop go.
            ev_async_stop(context_->loop, &stop_);
        }
        zur_destroy_context(context_);
        zur_release_options(options_);
        zur_set_log_func(nullptr, 0);
        unsetenv("ZUR_HOST_NAME");
        std::filesystem::remove_all(folder_);
    }
    // Body, then a line with the status and the content type.
    std::string Get(const std::string& target)
    {
        // The single quotes keep the shell from acting on the '?' and '&' of a target, -g turns
        // off curl's own bracket expansion, and -m 10 ends a request that hangs.
        return zur::test::RunCommand(
            "curl -s -m 10 -g -w '\\n%{http_code} %{content_type}' 'http://127.0.0.1:" +
            std::to_string(port_) + target + "'");
    }
    std::string Post(const std::string& body)
    {
        // The body is placed between single quotes for the shell, so it must not contain one
        // itself, nor start with '@', which curl would read as a file name.
        return zur::test::RunCommand("curl -s -m 10 -w '\\n%{http_code}' -X POST --data-binary '" + body +
                                     "' 'http://127.0.0.1:" + std::to_string(port_) + "/management/cmd'");
    }

    std::string folder_;
    uint16_t port_ = 0;
    zur_options_t* options_ = nullptr;
    zur_context_t* context_ = nullptr;
    std::thread loop_;
    ev_async stop_{};
};

TEST_F(CommandHandlersTest, GetEndpoints)
{
    const std::string version = Get("/management/version");
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the version open.
    EXPECT_EQ(version.rfind("{\"version\":\"1.7.", 0), 0u) << version;
    EXPECT_NE(version.find("\n200 application/json"), std::string::npos) << version;
    // A missing id, a non-numeric id and an id that was not issued all give "unknown" with status
    // 200. An empty format means JSON, and csv followed by json gives JSON too. The CSV answer
    // without clients still has its header row; the first newline ends that row and the second
    // comes from curl's -w text.
    struct Case {
        const char* target;
        const char* expected;
    } cases[] = {
        {"/management/cmd", "{\"status\":\"unknown\"}\n200 application/json"},
        {"/management/cmd?id=abc", "{\"status\":\"unknown\"}\n200 application/json"},
        {"/management/cmd?id=12", "{\"status\":\"unknown\"}\n200 application/json"},
        {"/management/ipc/clients", "{\"clients\":[]}\n200 application/json"},
        {"/management/ipc/clients?format=", "{\"clients\":[]}\n200 application/json"},
        {"/management/ipc/clients?format=csv&format=json", "{\"clients\":[]}\n200 application/json"},
        {"/management/ipc/clients?format=csv",
         "pid,source_id,source_tag,last_seen_usec,idle_ms,command_state\n\n200 text/csv; charset=utf-8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(c.target), c.expected) << c.target;
    const std::string bad = Get("/management/ipc/clients?format=xml");
    EXPECT_NE(bad.find("format must be 'json' or 'csv'"), std::string::npos) << bad;
    EXPECT_NE(bad.find("\n400 "), std::string::npos) << bad;
}

TEST_F(CommandHandlersTest, PostBodies)
{
    // With wait_ms 0 a command is answered "accepted" at once; with 2000 the answer waits for the
    // outcome, well inside curl's limit of 10 s.
    struct Case {
        const char* body;
        const char* fragment; // in the answer; "" for an empty body
    } cases[] = {
        {"\"foo\"", "\"foo\": \"unable to execute command\""},
        {"\"get_configuration\"", "\"update_period\""},
        {"[1]", ""},
        {"not json", ""},
        {"", ""},
        {"{\"ipc_command\": {\"command\": {\"a\": 1}, \"wait_ms\": 0}}", "\"status\": \"accepted\""},
        {"{\"ipc_command\": {\"command\": {\"a\": 1}, \"wait_ms\": 2000}}",
         "\"status\": \"no_matching_client\""},
        {"{\"ipc_command\": {\"wait_ms\": 0}}", "\"status\": \"error\""},
        {"{\"ipc_command\": \"text\", \"zur\": {\"update_period\": 2}}", "\"update_period\": \"accepted\""},
    };
    for (const Case& c : cases) {
        const std::string answer = Post(c.body);
        // An empty fragment would be found in every answer, so these cases compare the whole
        // string: nothing before the newline, then 200.
        if (!*c.fragment)
            EXPECT_EQ(answer, "\n200") << c.body;
        else
            EXPECT_NE(answer.find(c.fragment), std::string::npos) << c.body << " -> " << answer;
    }
    // The accepted command had no client: its result is taken once.
    EXPECT_EQ(Get("/management/cmd?id=1"), "{\"status\":\"no_matching_client\"}\n200 application/json");
    // The read above used up the result, so id 1, the first command this context accepted, now
    // looks like an id that never existed.
    EXPECT_EQ(Get("/management/cmd?id=1"), "{\"status\":\"unknown\"}\n200 application/json");
}

// The context goes while an IPC command waits for its result on an HTTP
// thread: the server stops first, so the handler never reaches a freed IPC
// manager, plug-in manager or loop (the sanitizers watch).
TEST_F(CommandHandlersTest, DestructionWithACommandInFlight)
{
    // No loop: the command is never routed and waits its 2 s.
    ev_async_send(context_->loop, &stop_);
    // After this join loop_ is no longer joinable, which makes TearDown skip its own stop
    // sequence.
    loop_.join();
    ev_async_stop(context_->loop, &stop_);
    // Post blocks until curl ends, so it needs its own thread while this one destroys the context.
    auto answer = std::async(std::launch::async, [this] {
        return Post("{\"ipc_command\": {\"command\": {\"a\": 1}, \"wait_ms\": 2000}}");
    });
    zur_ipc_provider_manager_t* ipc = context_->ipc_manager;
    ASSERT_NE(ipc, nullptr);
    bool submitted = false;
    // Waits up to 2000 times 5 ms, about 10 s, for the handler to hand out an id. Destroying
    // earlier could miss the state under test, a command already waiting.
    for (int i = 0; i < 2000 && !submitted; ++i) {
        {
            // The lock is held only for the read and released before the sleep, so the HTTP thread
            // can take it to submit the command.
            std::lock_guard<std::mutex> lock(ipc->results_lock);
            submitted = ipc->last_command_id > 0;
        }
        if (!submitted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(submitted);
    zur_destroy_context(context_);
    // Keeps TearDown from destroying the same context a second time.
    context_ = nullptr;
    // Whatever the client got (the wait's answer or a closed connection),
    // it got it.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

} // namespace
