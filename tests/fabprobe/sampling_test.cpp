// The sample rate shared with the exporter and the on-demand sampling
// entries over the export context's manager.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

#include "common/fresh_process.h"
#include "common/zur_log.h"
#include "fabprobe/export_api/fabprobe_sampling.h"
#include "fabprobe/fabprobe_in_process.h"
#include "prometheus/exporter/zur_on_demand_sampling_manager.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

class SamplingTest : public InProcess {};

std::string g_log;
void Record(int, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_log += std::string(buffer) + "\n";
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

TEST_F(SamplingTest, RateIsSecondsOrNegativeMillisecondsAndNeedsTheHostObject)
{
    PassThrottlePeriod();
    bool result = true;
    const std::string first = Printed([&] { result = update_sample_rate_value(-500); });
    EXPECT_FALSE(result);
    EXPECT_EQ(get_current_sample_rate_value(), 500);
    EXPECT_NE(
        first.find("[ExportAPI] [ExportAPI] Sample rate updated from 0 msec to 500 msec (source: HTTP)"),
        std::string::npos)
        << first;
    // A second change within the period is silent.
    const std::string second = Printed([&] { result = update_sample_rate_value(2); });
    EXPECT_FALSE(result);
    EXPECT_EQ(get_current_sample_rate_value(), 2000);
    EXPECT_EQ(Occurrences(second, "Sample rate updated"), 0u) << second;

    int host_object = 0;
    Printed([&] { set_global_export_api_instance(&host_object); });
    PassThrottlePeriod();
    const std::string third = Printed([&] { result = update_sample_rate_value(3); });
    EXPECT_TRUE(result);
    EXPECT_EQ(third,
              "[ExportAPI] [ExportAPI] Sample rate updated from 2000 msec to 3000 msec (source: HTTP)\n"
              "[ExportAPI] Sample rate of 3000 msec recorded; the sweep period is unchanged\n");
    PassThrottlePeriod();
    const std::string direct = Printed([] { update_sample_rate_msec_direct(250); });
    EXPECT_EQ(direct, "[ExportAPI] [ExportAPI] Sample rate updated from 3000 msec to 250 msec (source: "
                      "UpdateSamplingRate)\n");
    EXPECT_EQ(get_current_sample_rate_value(), 250);
}

TEST_F(SamplingTest, ForwardersWithoutManagerLogAndFail)
{
    // Another test leaves a live manager for the export's shutdown.
    if (!zur::test::InFreshProcess()) return;
    ASSERT_EQ(zur_get_global_sampling_manager(), nullptr);
    const zur_log_func_t previous = zur_get_log_func();
    zur_set_log_func(&Record, ZUR_LOG_LEVEL_DEBUG);
    EXPECT_FALSE(wait_for_sampling_request_or_timeout(60000000)); // at once
    EXPECT_FALSE(is_on_demand_sampling_requested());
    EXPECT_FALSE(signal_sampling_completion());
    trigger_fresh_iteration();
    EXPECT_FALSE(destroy_on_demand_sampling_manager());
    zur_set_log_func(previous, ZUR_LOG_LEVEL_WARNING);
    const std::string log = g_log;
    for (const char* name : {"wait_for_sampling_request_or_timeout", "is_on_demand_sampling_requested",
                             "signal_sampling_completion", "trigger_fresh_iteration"})
        EXPECT_NE(log.find(std::string(name) + ": OnDemandSamplingManager is not set"), std::string::npos)
            << name << "\n"
            << log;
}

TEST_F(SamplingTest, OneManagerDrivenByTheLoopAndDestroyedUnderAWaiter)
{
    setenv("ZUR_ON_DEMAND_JOIN_WINDOW_USEC", "-1", 1);
    void* manager = get_on_demand_sampling_manager();
    unsetenv("ZUR_ON_DEMAND_JOIN_WINDOW_USEC");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(get_on_demand_sampling_manager(), manager);
    EXPECT_EQ(zur_get_global_sampling_manager(), manager);
    EXPECT_EQ(static_cast<zur::data::OnDemandSamplingManager*>(manager)->config().join_window, UINT64_MAX);

    // A fresh-iteration trigger makes the next wait return at once.
    trigger_fresh_iteration();
    EXPECT_TRUE(wait_for_sampling_request_or_timeout(60000000));
    EXPECT_FALSE(is_on_demand_sampling_requested()); // not a request
    EXPECT_TRUE(signal_sampling_completion());       // no group: back to idle, nothing to resample
    EXPECT_FALSE(wait_for_sampling_request_or_timeout(1000));

    // Destruction wakes a waiter and frees the manager only after it left.
    std::atomic<int> waited{-1};
    std::thread waiter([&] { waited = wait_for_sampling_request_or_timeout(600000000) ? 1 : 0; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool destroyed = false;
    // The waiter may not have entered the manager yet; either way the wait
    // ends long before its time-out.
    destroyed = destroy_on_demand_sampling_manager();
    waiter.join();
    EXPECT_TRUE(destroyed);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
    EXPECT_EQ(waited.load(), 0);
    EXPECT_EQ(zur_get_global_sampling_manager(), nullptr);
    EXPECT_FALSE(destroy_on_demand_sampling_manager());

    // The export's shutdown detaches and destroys a live one.
    ASSERT_NE(get_on_demand_sampling_manager(), nullptr);
}

} // namespace
