#include "common/zur_resolve.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"

namespace {

using boost::asio::ip::tcp;
using namespace zur::util;
using zur::test::CapturedLog;

// A resolver that answers only when the test opens the gate; it answers
// for 127.0.0.1 whatever the host, from the real resolver, so that
// freeaddrinfo applies to its results.
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
std::atomic<int> g_calls{0};

int gated_resolver(const char*, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    ++g_calls;
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_gate_cv.wait(lock, [] { return g_gate_open; });
    return getaddrinfo("127.0.0.1", service, hints, res);
}

void open_gate()
{
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    g_gate_open = true;
    g_gate_cv.notify_all();
}

int failing_resolver(const char*, const char*, const struct addrinfo*, struct addrinfo**)
{
    return EAI_NONAME;
}

int unknown_family_resolver(const char*, const char* service, const struct addrinfo* hints,
                            struct addrinfo** res)
{
    const int rc = getaddrinfo("127.0.0.1", service, hints, res);
    if (rc == 0)
        for (struct addrinfo* ai = *res; ai; ai = ai->ai_next)
            ai->ai_family = AF_APPLETALK;
    return rc;
}

int short_address_resolver(const char*, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res)
{
    const int rc = getaddrinfo("127.0.0.1", service, hints, res);
    if (rc == 0)
        for (struct addrinfo* ai = *res; ai; ai = ai->ai_next)
            ai->ai_addrlen = 8;
    return rc;
}

template <typename Pred> bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class Resolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        {
            std::lock_guard<std::mutex> lock(g_gate_mutex);
            g_gate_open = false;
        }
        g_calls = 0;
        skip_rate_window();
    }
    void TearDown() override
    {
        open_gate();
        EXPECT_TRUE(wait_for([] { return resolve_outstanding_lookups_for_test() == 0; }));
        set_resolve_lookup_override_for_test(nullptr);
        set_module_pin_override_for_test(kModulePinUnset);
    }
    // Messages are rate-limited on the system timestamp; moving its offset
    // past the window stands in for waiting 10 s.
    static void skip_rate_window() { zur_timestamp_set_offset(zur_timestamp_get_offset() + 11000000); }

    const tcp::endpoint sentinel_{boost::asio::ip::make_address("10.9.8.7"), 1};
};

TEST_F(Resolve, ResolvesLocallyAndReplacesTheList)
{
    std::vector<tcp::endpoint> endpoints{sentinel_};
    ASSERT_TRUE(resolve_with_timeout("127.0.0.1", "8080", nullptr, &endpoints, 5));
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0], tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 8080));

    endpoints = {sentinel_};
    ASSERT_TRUE(resolve_with_timeout("localhost", "80", nullptr, &endpoints, 5));
    ASSERT_FALSE(endpoints.empty());
    for (const auto& e : endpoints) {
        EXPECT_TRUE(e.address().is_loopback()) << e;
        EXPECT_EQ(e.port(), 80);
    }
    EXPECT_TRUE(wait_for([] { return resolve_outstanding_lookups_for_test() == 0; }));
    // The test program itself holds this code.
    EXPECT_EQ(resolve_module_pin_state(), kModulePinMain);
}

TEST_F(Resolve, NinthOutstandingLookupFailsFast)
{
    set_resolve_lookup_override_for_test(gated_resolver);
    for (int i = 0; i < kMaxOutstandingLookups; ++i)
        EXPECT_FALSE(resolve_with_timeout("slow" + std::to_string(i), "80", nullptr, nullptr, 0));
    EXPECT_EQ(resolve_outstanding_lookups_for_test(), 8);
    EXPECT_TRUE(wait_for([] { return g_calls.load() == 8; }));

    std::vector<tcp::endpoint> endpoints{sentinel_};
    EXPECT_FALSE(resolve_with_timeout("ninth", "80", nullptr, &endpoints, 5));
    EXPECT_FALSE(resolve_with_timeout("tenth", "80", nullptr, &endpoints, 5));
    EXPECT_EQ(resolve_outstanding_lookups_for_test(), 8);
    EXPECT_EQ(g_calls.load(), 8);
    EXPECT_EQ(endpoints, std::vector<tcp::endpoint>{sentinel_});
    EXPECT_EQ(CapturedLog::count("[socket timeout] 8 lookups already outstanding in this module; resolve of "
                                 "'ninth' fails fast"),
              1u);
    EXPECT_EQ(CapturedLog::count_prefix("[socket timeout] 8 lookups already outstanding"), 1u);
    // Time-outs themselves log nothing.
    EXPECT_EQ(CapturedLog::snapshot().size(), 1u);

    open_gate();
    EXPECT_TRUE(wait_for([] { return resolve_outstanding_lookups_for_test() == 0; }));
}

TEST_F(Resolve, LateAnswerIsCollectedThroughTheHeldLookup)
{
    set_resolve_lookup_override_for_test(gated_resolver);
    std::shared_ptr<ResolveState> held;
    std::vector<tcp::endpoint> endpoints{sentinel_};
    EXPECT_FALSE(resolve_with_timeout("late", "443", &held, &endpoints, 0));
    ASSERT_TRUE(held);
    // Still running: no new lookup.
    EXPECT_FALSE(resolve_with_timeout("late", "443", &held, &endpoints, 5));
    EXPECT_TRUE(wait_for([] { return g_calls.load() == 1; }));
    EXPECT_EQ(resolve_outstanding_lookups_for_test(), 1);
    EXPECT_EQ(endpoints, std::vector<tcp::endpoint>{sentinel_});

    open_gate();
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        ASSERT_TRUE(held->cv.wait_for(lock, std::chrono::seconds(5), [&] { return held->done; }));
    }
    EXPECT_TRUE(resolve_with_timeout("late", "443", &held, &endpoints, 5));
    EXPECT_FALSE(held);
    EXPECT_EQ(endpoints,
              std::vector<tcp::endpoint>{tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 443)});
    EXPECT_EQ(g_calls.load(), 1);
}

TEST_F(Resolve, PinOverride)
{
    set_module_pin_override_for_test(kModulePinFailed);
    EXPECT_EQ(resolve_module_pin_state(), kModulePinFailed);
    std::vector<tcp::endpoint> endpoints;
    EXPECT_FALSE(resolve_with_timeout("127.0.0.1", "1", nullptr, &endpoints, 5));
    EXPECT_FALSE(resolve_with_timeout("127.0.0.1", "1", nullptr, &endpoints, 5));
    EXPECT_EQ(CapturedLog::count(
                  "[socket timeout] resolve of '127.0.0.1' refused: containing module is not pinned"),
              1u);
    EXPECT_EQ(resolve_outstanding_lookups_for_test(), 0);
    for (ModulePinState allowed : {kModulePinPinned, kModulePinMain}) {
        set_module_pin_override_for_test(allowed);
        EXPECT_TRUE(resolve_with_timeout("127.0.0.1", "1", nullptr, &endpoints, 5));
    }
}

TEST_F(Resolve, FailuresKeepTheListAndAreRateLimited)
{
    struct Case {
        ResolveLookupFn fn;
        std::string message;
    } cases[] = {
        {failing_resolver, std::string("[socket timeout] cannot resolve 'h': ") + gai_strerror(EAI_NONAME)},
        {unknown_family_resolver, "[socket timeout] resolve of 'h' returned no usable TCP endpoints"},
        {short_address_resolver, "[socket timeout] resolve of 'h' returned no usable TCP endpoints"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CapturedLog::clear();
        skip_rate_window();
        set_resolve_lookup_override_for_test(c.fn);
        std::vector<tcp::endpoint> endpoints{sentinel_};
        EXPECT_FALSE(resolve_with_timeout("h", "80", nullptr, &endpoints, 5));
        EXPECT_FALSE(resolve_with_timeout("h", "80", nullptr, &endpoints, 5));
        EXPECT_EQ(CapturedLog::count(c.message), 1u);
        skip_rate_window();
        EXPECT_FALSE(resolve_with_timeout("h", "80", nullptr, &endpoints, 5));
        EXPECT_EQ(CapturedLog::count(c.message), 2u);
        EXPECT_EQ(endpoints, std::vector<tcp::endpoint>{sentinel_});
    }
}

} // namespace
