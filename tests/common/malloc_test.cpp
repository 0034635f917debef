/*
 * Tests allocator tuning, heap trimming and the periodic trim job. Tuning and trimming take the
 * system calls they need as function pointers, so fakes can record arguments and give prepared
 * answers through globals, which a test resets before use. Results are checked both by return
 * value and by the captured log lines. Settings come from the process environment, which the
 * fixture clears around each test. The real calls run too: tuning in a child process, trimming
 * directly and from a timer on a libev loop.
 */
#include "common/zur_malloc.h"

#include <ev.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "common/zur_malloc_maintenance.h"

namespace {

using zur::common::AllocatorTuning;
using zur::common::HeapTrim;
using zur::test::CapturedLog;

// Both spellings of the settings. A variable used by a test but not listed here would leak into
// the tests that follow.
const char* const kSettings[] = {"ZUR_MALLOC_MMAP_ENABLED",   "MALLOC_MMAP_ENABLED",
                                 "ZUR_MALLOC_MMAP_THRESHOLD", "MALLOC_MMAP_THRESHOLD",
                                 "ZUR_MALLOC_TRIM_THRESHOLD", "MALLOC_TRIM_THRESHOLD",
                                 "ZUR_MALLOC_TOP_PAD",        "MALLOC_TOP_PAD",
                                 "ZUR_MALLOC_ARENA_MAX",      "MALLOC_ARENA_MAX",
                                 "ZUR_MALLOC_RELEASE_PERIOD", "MALLOC_RELEASE_PERIOD"};

class MallocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kSettings)
            unsetenv(name);
        CapturedLog::install();
    }
    void TearDown() override
    {
        for (const char* name : kSettings)
            unsetenv(name);
    }
};

// Arguments in the order of the calls, so a comparison also checks the sequence.
std::vector<std::pair<int, int>> g_calls;
// mallopt() returns 1 on success and 0 on error; the fake gives this answer to each call.
int g_answer = 1;

// Takes the place of mallopt(), so the allocator of the test process keeps its own settings.
int recordMallopt(int parameter, int value)
{
    g_calls.emplace_back(parameter, value);
    return g_answer;
}

TEST_F(MallocTest, TuningPassesSettingsInOrder)
{
    g_calls.clear();
    g_answer = 1;
    AllocatorTuning::apply(recordMallopt);
    // With nothing set, both thresholds are 128 * 1024 = 131072, and the top pad and arena limit
    // are 0.
    EXPECT_EQ(g_calls,
              (std::vector<std::pair<int, int>>{
                  {M_MMAP_THRESHOLD, 131072}, {M_TRIM_THRESHOLD, 131072}, {M_TOP_PAD, 0}, {M_ARENA_MAX, 0}}));
    EXPECT_EQ(CapturedLog::snapshot(), (std::vector<std::string>{
                                           "[malloc] Setting malloc parameters",
                                           "[malloc]     M_MMAP_THRESHOLD = 131072 --> success",
                                           "[malloc]     M_TRIM_THRESHOLD = 131072 --> success",
                                           "[malloc]     M_TOP_PAD        = 0 --> success",
                                           "[malloc]     M_ARENA_MAX      = 0 --> success",
                                       }));

    // Set values, a bare name, a text that is no number, and refusals.
    g_calls.clear();
    // Every call is now refused. All four are still expected, so one refusal must not end the
    // sequence.
    g_answer = 0;
    CapturedLog::clear();
    setenv("ZUR_MALLOC_MMAP_THRESHOLD", "65536", 1);
    // The leading number counts and the rest is ignored, so "-5kb" gives -5. "lots" has no leading
    // number and gives the default 0.
    setenv("MALLOC_TRIM_THRESHOLD", "-5kb", 1);
    setenv("ZUR_MALLOC_TOP_PAD", "lots", 1);
    setenv("ZUR_MALLOC_ARENA_MAX", "4", 1);
    AllocatorTuning::apply(recordMallopt);
    EXPECT_EQ(g_calls,
              (std::vector<std::pair<int, int>>{
                  {M_MMAP_THRESHOLD, 65536}, {M_TRIM_THRESHOLD, -5}, {M_TOP_PAD, 0}, {M_ARENA_MAX, 4}}));
    EXPECT_EQ(CapturedLog::count("[malloc]     M_ARENA_MAX      = 4 --> failed"), 1u);
    EXPECT_EQ(CapturedLog::count("[malloc]     M_TOP_PAD        = 0 --> failed"), 1u);

    setenv("ZUR_MALLOC_ARENA_MAX", "not-a-number", 1);
    g_calls.clear();
    AllocatorTuning::apply(recordMallopt);
    ASSERT_EQ(g_calls.size(), 4u);
    // The earlier limit of 4 must not survive: a text without a number leads back to the default.
    EXPECT_EQ(g_calls[3], std::make_pair(M_ARENA_MAX, 0));
}

struct SwitchCase {
    const char* value; // null: unset
    bool enabled;
};

TEST_F(MallocTest, MasterSwitch)
{
    // Unset and empty both mean enabled, so maintenance stops only on an explicit refusal.
    const SwitchCase cases[] = {{nullptr, true},  {"", true},   {"TRUE", true}, {"Yes", true}, {"1", true},
                                {"false", false}, {"0", false}, {"no", false},  {"off", false}};
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("ZUR_MALLOC_MMAP_ENABLED", c.value, 1);
        else
            unsetenv("ZUR_MALLOC_MMAP_ENABLED");
        CapturedLog::clear();
        g_calls.clear();
        // The switch governs three things: this query, the mallopt calls and the creation of the
        // job. When off, tuning and creation log one line each, and the wording stays "=false"
        // whichever refusal was given.
        EXPECT_EQ(zur_common_malloc_maintenance_enabled(), c.enabled);
        AllocatorTuning::apply(recordMallopt);
        zur_malloc_maintenance_t* maintenance = zur_malloc_maintenance_create(nullptr);
        EXPECT_EQ(maintenance != nullptr, c.enabled);
        EXPECT_EQ(g_calls.empty(), !c.enabled);
        EXPECT_EQ(CapturedLog::count("[malloc] allocator tuning disabled (ZUR_MALLOC_MMAP_ENABLED=false)"),
                  c.enabled ? 0u : 1u);
        EXPECT_EQ(CapturedLog::count(
                      "[malloc_maint] periodic malloc_trim disabled (ZUR_MALLOC_MMAP_ENABLED=false)"),
                  c.enabled ? 0u : 1u);
        // The handle is null in the disabled cases, which destroy has to accept.
        zur_malloc_maintenance_destroy(maintenance);
    }
    // The bare name is honoured too.
    unsetenv("ZUR_MALLOC_MMAP_ENABLED");
    // The loop left "off" under the prefixed name. Had it stayed, it would give false by itself
    // and hide whether the bare name is read.
    setenv("MALLOC_MMAP_ENABLED", "n", 1);
    EXPECT_FALSE(zur_common_malloc_maintenance_enabled());
}

// Reports through the exit code, the only result the parent test looks at. The first call logs a
// heading and four settings, five lines in all; the second must return 0 as well and add no line.
void checkTuningOnce()
{
    CapturedLog::install();
    const int first = zur_common_malloc_tune_allocator_once();
    const size_t after_first = CapturedLog::snapshot().size();
    const int second = zur_common_malloc_tune_allocator_once();
    const bool ok = first == 0 && second == 0 && after_first == 5 &&
                    CapturedLog::snapshot().size() == after_first &&
                    CapturedLog::count("[malloc] Setting malloc parameters") == 1;
    std::exit(ok ? 0 : 1);
}

// The once-only guard lives for the process, so this runs in a child.
TEST_F(MallocTest, TuningAppliesOncePerProcess)
{
    EXPECT_EXIT(checkTuningOnce(), ::testing::ExitedWithCode(0), "");
}

// Resident sizes in KB: index 0 is read before the trim and index 1 after it.
uint64_t g_rss[2];
int g_rss_reads = 0;
int g_trim_answer = 1;

uint64_t fakeRss()
{
    // The counter alternates between the two sizes, so it has to be 0 when a case starts, or
    // before and after would swap.
    return g_rss[g_rss_reads++ % 2];
}

// malloc_trim() returns 1 if memory went back to the system and 0 if not. The fake answers so for
// a pad of 0 and gives -1, which the real call does not return, for another pad.
int fakeTrim(size_t pad)
{
    return pad == 0 ? g_trim_answer : -1;
}

TEST_F(MallocTest, TrimReportsTheDrop)
{
    // The drop counts only if the trim reports success and the size shrank: 5000 - 4000 = 1000.
    // For 5000 to 6000 the unsigned difference would wrap to a huge number, so 0 is expected.
    struct Case {
        uint64_t before, after;
        int trimmed;
        uint64_t released;
        const char* log;
    } cases[] = {
        {5000, 4000, 1, 1000, "[malloc_maint] released 1000 KB, RSS 4000 KB"},
        {5000, 6000, 1, 0, "[malloc_maint] released 0 KB, RSS 6000 KB"}, // grew
        {5000, 4000, 0, 0, "[malloc_maint] released 0 KB, RSS 4000 KB"}, // trim released nothing
        {0, 0, 1, 0, "[malloc_maint] released 0 KB, RSS 0 KB"},          // unreadable size
    };
    for (const Case& c : cases) {
        CapturedLog::clear();
        g_rss[0] = c.before;
        g_rss[1] = c.after;
        g_rss_reads = 0;
        g_trim_answer = c.trimmed;
        EXPECT_EQ(HeapTrim::trimAndLog(fakeTrim, fakeRss), c.released);
        // One read on either side of the trim, even when it releases nothing.
        EXPECT_EQ(g_rss_reads, 2);
        EXPECT_EQ(CapturedLog::snapshot(), std::vector<std::string>{c.log});
    }

    // The real trim logs the real resident size.
    CapturedLog::clear();
    zur_common_malloc_trim_and_log();
    EXPECT_EQ(CapturedLog::count_prefix("[malloc_maint] released "), 1u);
    // A running process has a resident size above zero, so this line would mean the size could not
    // be read.
    EXPECT_EQ(CapturedLog::count_prefix("[malloc_maint] released 0 KB, RSS 0 KB"), 0u);
}

TEST_F(MallocTest, ReleasePeriod)
{
    zur_custom_options* options = zur_dict_create();
    ASSERT_NE(options, nullptr);
    // Both periods go under the same key, so the second round also relies on zur_dict_add()
    // replacing the value: the log must name -250 and not 0.
    for (const char* period : {"0", "-250"}) {
        CapturedLog::clear();
        ASSERT_TRUE(zur_dict_add(options, "malloc-release-period", period));
        EXPECT_EQ(zur_malloc_maintenance_create(options), nullptr);
        EXPECT_EQ(CapturedLog::count(
                      std::string("[malloc_maint] periodic malloc_trim disabled (malloc-release-period=") +
                      period + ")"),
                  1u);
    }

    // The environment is read when the dictionary has no value.
    setenv("ZUR_MALLOC_RELEASE_PERIOD", "0", 1);
    EXPECT_EQ(zur_malloc_maintenance_create(nullptr), nullptr);
    unsetenv("ZUR_MALLOC_RELEASE_PERIOD");

    zur_malloc_maintenance_t* defaulted = zur_malloc_maintenance_create(nullptr);
    ASSERT_NE(defaulted, nullptr);
    // Neither the dictionary nor the environment gives a period here, so the default of 30 seconds
    // applies.
    EXPECT_EQ(defaulted->period_ms, 30000);
    zur_malloc_maintenance_destroy(defaulted);

    ASSERT_TRUE(zur_dict_add(options, "malloc-release-period", "1"));
    zur_malloc_maintenance_t* maintenance = zur_malloc_maintenance_create(options);
    ASSERT_NE(maintenance, nullptr);
    EXPECT_EQ(maintenance->period_ms, 1);
    ASSERT_NE(maintenance->job, nullptr);

    // Started on a real loop: an interval of 0.001 s, and the job trims
    // again and again without stopping the loop.
    struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
    ASSERT_NE(loop, nullptr);
    CapturedLog::clear();
    zur_malloc_maintenance_start(maintenance, loop);
    EXPECT_EQ(CapturedLog::count("[malloc_maint] periodic malloc_trim started, period=1 ms"), 1u);
    // The interval passes through a float. 0.001f widened to double is not equal to the double
    // 0.001, so an exact comparison needs the same conversion.
    EXPECT_EQ(maintenance->job->watcher.interval, static_cast<double>(0.001f));
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Each pass lets the loop handle one round of events. Three trim lines prove that the timer
    // repeats; one that fired once would run into the ten-second limit. The monotonic clock keeps
    // that limit independent of changes to the system time.
    for (;;) {
        ev_run(loop, EVRUN_ONCE);
        if (CapturedLog::count_prefix("[malloc_maint] released ") >= 3) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        ASSERT_LT(now.tv_sec - start.tv_sec, 10) << "the maintenance job did not run";
    }
    EXPECT_GT(ev_iteration(loop), 0u);

    // The job's watcher is still attached to the loop, so the handle must go before
    // ev_loop_destroy().
    zur_malloc_maintenance_destroy(maintenance);
    EXPECT_EQ(ev_pending_count(loop), 0u);

    // Absent handles, jobs and loops are accepted.
    zur_malloc_maintenance_start(nullptr, loop);
    ev_loop_destroy(loop);
    zur_malloc_maintenance_destroy(nullptr);
    // A handle without a job: start has nothing to attach and must not touch the null loop.
    zur_malloc_maintenance_t empty{nullptr, 5};
    zur_malloc_maintenance_start(&empty, nullptr);
    zur_dict_delete(options);
}

} // namespace
