// "/ondemand/*" on the exporter: path rewriting, the sync and async modes
// with a sweep driven from the test, the dynamic timeout, the headers over
// loopback, and detaching and destroying the manager under waiting requests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/on_demand_test_support.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::data::GroupingConfig;
using zur::data::OnDemandSamplingManager;
using zur::test::ShellOutput;

using zur::test::Eventually;
// A reference, so assigning to it moves the clock that SetUp installs; a copy would leave the
// manager's time standing still.
auto& g_now = zur::test::g_onDemandNow;

// What one request produced, whether it returned or threw: Capture leaves the status at 200 unless
// it catches an error, and then the text holds the message.
struct Answer {
    int status = 200;
    std::string text;
    std::string body;
    yrn::http::Parameters response;
    std::map<std::string, std::string> headers; // of a 202

    std::string param(const std::string& name) const
    {
        for (const auto& p : response)
            if (p.name == name) return p.value;
        return "<none>";
    }
    // Of the response parameters, just Content-Type takes part, and the headers are left out. A
    // stale or grace-period answer therefore still equals the plain one, and tests check its extra
    // parameters separately.
    bool operator==(const Answer& o) const
    {
        return status == o.status && text == o.text && body == o.body &&
               param("Content-Type") == o.param("Content-Type");
    }
};

class ExporterOnDemandTest : public ::testing::Test, public zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        // Cleared before the exporter exists, so values inherited from the caller's shell cannot
        // change the modes or the expected numbers.
        for (const char* name :
             {"ZUR_ENABLE_ON_DEMAND_SAMPLING", "ZUR_ON_DEMAND_SAMPLING_ASYNC",
              "ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC", "ZUR_GRACE_PERIOD_MULTIPLIER", "ZUR_RETRY_AFTER_SEC"})
            unsetenv(name);
        // The fake clock counts microseconds: the retry rows further down treat 1000000 as one
        // second.
        g_now = 1000000;
        zur::data::setOnDemandClockForTest(&zur::test::OnDemandFakeNow);
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        // The C handle is the C++ object's address, which lets tests call members that the C
        // interface is not used for here.
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        // Every scrape shows the whole cache, so answers compare equal.
        setenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", "0", 1);
        auto page = Page();
        page->source("host1", "nic");
        ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr));
        unsetenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES");
    }
    void TearDown() override
    {
        // The exporter goes first, while the fake clock is still in place, so its teardown does
        // not run across a change of clock.
        zur_destroy_pt_exporter(handle);
        zur::data::setOnDemandClockForTest(nullptr);
        unsetenv("ZUR_ENABLE_ON_DEMAND_SAMPLING");
        unsetenv("ZUR_ON_DEMAND_SAMPLING_ASYNC");
        unsetenv("ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC");
    }

    // Runs the call with a fresh stream and parameter list and turns a thrown HTTP error into an
    // Answer, so tests compare successes and errors in the same way.
    template <typename F> static Answer Capture(F&& call)
    {
        Answer answer;
        std::ostringstream out;
        try {
            call(out, answer.response);
        } catch (const yrn::http::ErrorAccepted& e) {
            // This handler stands before the general one so that a 202 keeps its headers, which
            // the general handler does not copy.
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
            answer.headers = e.headers();
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        }
        // Read after the try block, so output written before a throw would show up in the
        // comparison as well.
        answer.body = out.str();
        return answer;
    }
    // Calls the on-demand handler directly, without a server. The default client is the same for
    // each call, which matters in async mode, where the grace period is tracked per client.
    Answer OnDemand(const std::string& target, const std::string& client = "10.0.0.1:1000",
                    const std::string& method = "GET")
    {
        return Capture([&](std::ostream& out, yrn::http::Parameters& response) {
            exporter->processOnDemandMetricsRequest(client, target, {}, {}, method, "", out, response);
        });
    }
    // Gives the reference answer by sending the target through the ordinary request handler.
    Answer Plain(const std::string& target)
    {
        return Capture([&](std::ostream& out, yrn::http::Parameters& response) {
            exporter->handleRequest("10.0.0.1:1000", target, {}, {}, "GET", "", out, response);
        });
    }

    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

// SetUp leaves sampling disabled, so the first part needs no manager: on-demand requests answer at
// once, exactly as their plain targets do.
TEST_F(ExporterOnDemandTest, TargetsServeTheRestOfThePath)
{
    const Answer metrics = Plain("/metrics");
    ASSERT_EQ(metrics.status, 200);
    // An empty rest, a rest that is just a query and a missing final slash must lead to
    // "/metrics", like the full spelling.
    for (const char* target : {"/ondemand/", "/ondemand/?x=1", "/ondemand", "/ondemand/metrics"})
        EXPECT_EQ(OnDemand(target), metrics) << target;
    EXPECT_EQ(OnDemand("/ondemand/csv/metrics"), Plain("/csv/metrics"));
    // Equality covers status and message too, so this holds whether the plain target succeeds or
    // fails.
    EXPECT_EQ(OnDemand("/ondemand/csv/x"), Plain("/csv/x"));
    // The method is refused although sampling is disabled, and the message names the target as the
    // client sent it, not the rewritten path.
    const Answer post = OnDemand("/ondemand/metrics", "c", "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.text,
              "Unsupported method 'POST' for on-demand endpoint '/ondemand/metrics'. Only GET is supported.");

    // Once enabled, a request needs a manager; with none attached it fails with 500 instead of
    // falling back to the cache.
    setenv("ZUR_ENABLE_ON_DEMAND_SAMPLING", "yes", 1);
    const Answer none = OnDemand("/ondemand/metrics");
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.text, "Sampling manager is not initialized");
}

TEST_F(ExporterOnDemandTest, DynamicTimeoutFollowsTheSampleRateGauge)
{
    EXPECT_EQ(exporter->calculateDynamicTimeout(30), 30); // no gauge
    const struct {
        double rate;
        int64_t timeout;
    } rows[] = {{60, 66},           {3, 5},     {0, 17},
                {-4, 17},           {10.5, 11}, {std::numeric_limits<double>::infinity(), 2147483647},
                {1e300, 2147483647}};
    for (const auto& row : rows) {
        // Adding the gauge again under the same name must replace its value, otherwise later rows
        // would still see the first rate.
        ASSERT_TRUE(zur_pt_add_double_gauge(handle, "fabsweep_sample_rate_sec", row.rate, nullptr, nullptr));
        EXPECT_EQ(exporter->calculateDynamicTimeout(17), row.timeout) << row.rate;
    }
    // NaN must count as unusable and give the fallback, not reach the conversion to an integer.
    ASSERT_TRUE(zur_pt_add_double_gauge(handle, "fabsweep_sample_rate_sec", std::nan(""), nullptr, nullptr));
    EXPECT_EQ(exporter->calculateDynamicTimeout(17), 17);
}

TEST_F(ExporterOnDemandTest, SyncModeServesFreshOrMarksStale)
{
    setenv("ZUR_ENABLE_ON_DEMAND_SAMPLING", "1", 1);
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    exporter->setSamplingManager(&manager);
    const Answer metrics = Plain("/metrics");

    setenv("ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC", "-1", 1); // 0: stale at once
    // Nobody signals completion, so the request gives up at once and serves the cache, marked by
    // two extra parameters.
    const Answer stale = OnDemand("/ondemand/metrics");
    EXPECT_EQ(stale, metrics);
    EXPECT_EQ(stale.param("Cache-Status"), "OnDemandCache; fwd=stale");
    EXPECT_EQ(stale.param("Warning"), "199 - \"On-demand sampling timed out, serving stale data\"");
    EXPECT_EQ(stale.param("Warning").size(), 56u);
    // The manager stays usable after this: the next request waits in a group again until it is
    // signalled.
    manager.shutdown();

    unsetenv("ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC");
    // Needs its own thread, because the request blocks until this one signals completion.
    auto fresh = std::async(std::launch::async, [&] { return OnDemand("/ondemand/metrics"); });
    // Signalling before the request is counted as waiting could find no cycle to complete.
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    const Answer answer = fresh.get();
    EXPECT_EQ(answer, metrics);
    EXPECT_EQ(answer.param("Cache-Status"), "<none>");
    // The manager is a local and is destroyed at the end of the test, before TearDown destroys the
    // exporter, so the pointer must be dropped here.
    exporter->setSamplingManager(nullptr);
}

TEST_F(ExporterOnDemandTest, AsyncModeGracePeriodAndRetries)
{
    setenv("ZUR_ENABLE_ON_DEMAND_SAMPLING", "t", 1);
    setenv("ZUR_ON_DEMAND_SAMPLING_ASYNC", "1", 1);
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    exporter->setSamplingManager(&manager);
    const Answer metrics = Plain("/metrics");
    const std::string a = "10.0.0.1:1000";
    const std::string b = "10.0.0.2:2000";

    // A starts a cycle; B, asking meanwhile, does not join it.
    auto first = std::async(std::launch::async, [&] { return OnDemand("/ondemand/metrics", a); });
    ASSERT_TRUE(Eventually([&] { return manager.getActiveGroupWaitingCount() == 1; }));
    // Runs on the test thread while A's cycle is still open, so it has to return without waiting
    // for the signal sent below.
    const Answer busy = OnDemand("/ondemand/metrics", b);
    EXPECT_EQ(busy.status, 202);
    EXPECT_EQ(busy.text, "Sampling already in progress, please retry");
    EXPECT_EQ(busy.headers, (std::map<std::string, std::string>{
                                {"cache-control", "max-age=0, must-revalidate"}, {"retry-after", "5"}}));
    EXPECT_TRUE(manager.signalSamplingCompletionAny());
    const Answer fresh = first.get();
    EXPECT_EQ(fresh, metrics);
    EXPECT_EQ(fresh.param("X-Data-Source"), "<none>");

    // Within the grace period each client is served once.
    for (const std::string& client : {a, b}) {
        const Answer served = OnDemand("/ondemand/metrics", client);
        EXPECT_EQ(served, metrics);
        EXPECT_EQ(served.param("X-Data-Source"), "grace-period");
        EXPECT_EQ(served.param("X-Grace-Period-Used"), "true");
    }
    // The time left of a 10-second period is rounded up to whole seconds: after 8999999 there are
    // 1000001 microseconds left, giving "2", and after 9999999 a single one still gives "1", so a
    // client is not told to retry after 0 seconds.
    const struct {
        uint64_t elapsed;
        const char* seconds;
    } rows[] = {{0, "10"}, {1, "10"}, {1000000, "9"}, {8999999, "2"}, {9999999, "1"}};
    // The clock has not moved since the cycle completed, so this is also the moment the grace
    // period began.
    const uint64_t start = g_now;
    for (const auto& row : rows) {
        g_now = start + row.elapsed;
        const Answer again = OnDemand("/ondemand/metrics", a);
        EXPECT_EQ(again.status, 202);
        EXPECT_EQ(again.text, "Grace period active for previous request, please retry");
        EXPECT_EQ(again.headers,
                  (std::map<std::string, std::string>{{"cache-control", "max-age=0, must-revalidate"},
                                                      {"retry-after", row.seconds},
                                                      {"x-grace-period-active", "true"},
                                                      {"x-grace-period-remaining", row.seconds}}))
            << row.elapsed;
    }
    // After it, a request whose cycle does not finish in time is told to retry.
    g_now = start + 10000000;
    // Set so that the request returns by itself, as nothing signals its cycle. At exactly 10000000
    // the grace period is already over, which makes its end exclusive.
    setenv("ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC", "0", 1);
    const Answer late = OnDemand("/ondemand/metrics", a);
    EXPECT_EQ(late.status, 202);
    EXPECT_EQ(late.text, "On-demand sampling in progress, please retry");
    EXPECT_EQ(late.headers.at("retry-after"), "5");
    exporter->setSamplingManager(nullptr);
}

TEST_F(ExporterOnDemandTest, HeadersOverLoopback)
{
    setenv("ZUR_ENABLE_ON_DEMAND_SAMPLING", "1", 1);
    setenv("ZUR_ON_DEMAND_SAMPLING_TIMEOUT_SEC", "0", 1);
    OnDemandSamplingManager manager(GroupingConfig{1000000, 100});
    const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    ASSERT_TRUE(zur_pt_exporter_set_sampling_manager(handle, &manager));
    const auto headers = [&](const std::string& path) {
        // Prints the headers and discards the body. Stripping carriage returns and filtering by
        // name keeps varying headers out, while the remaining lines stay in the order sent, so
        // that order is checked too.
        return ShellOutput("curl -s -D - -o /dev/null '" + base + path +
                           "' | tr -d '\\r' | grep -i "
                           "'^HTTP\\|^cache-status\\|^warning\\|^retry-after\\|^content-type'");
    };
    EXPECT_EQ(headers("/ondemand/?x=1"),
              "HTTP/1.1 200 OK\n"
              "Cache-Status: OnDemandCache; fwd=stale\n"
              "Warning: 199 - \"On-demand sampling timed out, serving stale data\"\n"
              "Content-Type: text/plain;version=0.0.4\n");
    // Changed while the server is running, so the mode has to be looked up per request: the same
    // timeout now gives a 202 instead of stale data.
    setenv("ZUR_ON_DEMAND_SAMPLING_ASYNC", "1", 1);
    EXPECT_EQ(headers("/ondemand/metrics"), "HTTP/1.1 202 Accepted\n"
                                            "Content-Type: application/json\n"
                                            "Retry-After: 5\n");
    // The server stops before the manager is detached and goes out of scope.
    EXPECT_TRUE(zur_pt_exporter_stop(handle));
    EXPECT_TRUE(zur_pt_exporter_set_sampling_manager(handle, nullptr));
}

// The fabric library's teardown: detach, then free, while eight requests
// wait in the manager. Each gets the stale answer; nothing touches the
// freed manager (AddressSanitizer would report it).
TEST_F(ExporterOnDemandTest, DetachAndDestroyWhileEightRequestsWait)
{
    setenv("ZUR_ENABLE_ON_DEMAND_SAMPLING", "1", 1);
    // Sync has to come first: the async variable is set in the second pass and is not cleared
    // between passes.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        if (async) setenv("ZUR_ON_DEMAND_SAMPLING_ASYNC", "1", 1);
        // On the heap so that it can be freed in the middle of the test, with requests still
        // inside.
        auto* manager = new OnDemandSamplingManager(GroupingConfig{UINT64_MAX, 100});
        exporter->setSamplingManager(manager);
        exporter->setSamplingManager(manager); // the same pointer: nothing
        std::vector<std::future<Answer>> requests;
        for (int i = 0; i < 8; ++i)
            requests.push_back(std::async(std::launch::async, [this, i] {
                return OnDemand("/ondemand/metrics", "10.0.0." + std::to_string(i) + ":1");
            }));
        // Async: the first request(s) wait in the cycle, the others were told to retry.
        auto ready = [&] {
            int n = 0;
            for (auto& request : requests)
                n += request.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            return n;
        };
        // How many async requests wait depends on timing, so waiting and finished ones are added
        // up. In sync mode none may finish early, and all eight must be waiting.
        if (async)
            ASSERT_TRUE(Eventually([&] { return manager->getActiveGroupWaitingCount() + ready() == 8; }));
        else
            ASSERT_TRUE(Eventually([&] { return manager->getActiveGroupWaitingCount() == 8; }));
        // Must come before the delete, and must not return while a request can still use the
        // manager.
        exporter->setSamplingManager(nullptr);
        delete manager;
        for (auto& request : requests) {
            const Answer answer = request.get();
            // Those that waited and those turned away both end as 202, so the count of each does
            // not matter.
            if (async) {
                EXPECT_EQ(answer.status, 202);
            } else {
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.param("Cache-Status"), "OnDemandCache; fwd=stale");
            }
        }
        // Detached: enabled requests answer 500 now.
        EXPECT_EQ(OnDemand("/ondemand/metrics").status, 500);
    }
}

} // namespace
