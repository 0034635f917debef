// The collection tick's timing rules (sync limit, shutdown), the CPU
// rotation and the force-push look-up, on a context with a real plug-in
// manager that has no providers and a recording exporter manager as its
// consumer.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"

namespace {

using zur::test::CapturedLog;
using zur::test::ExporterManagerRecord;

// The tests call the tick, the CPU switch and the force-push callback directly on a context they
// fill in themselves, and judge them by the log, the statistics and the thread's affinity. The
// clock is real: instead of waiting, a test moves the last sync time into the past. The constant
// is matched as a prefix, which leaves the rest of the message open.
constexpr char kForcedFeed[] = "[context] Collecting for too long";

// Fields that SetUp leaves alone start at zero, so a test that sets no sync limit runs without
// one.
class CollectionTick : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        // The record is shared by all tests in the process, so what an earlier one left is
        // cleared.
        ExporterManagerRecord() = {};
        context_.plugin_manager = zur_create_plugin_manager(4096, 4096);
        ASSERT_NE(context_.plugin_manager, nullptr);
        context_.exporter_manager =
            zur_exporter_manager_create(nullptr, nullptr, nullptr, nullptr, nullptr, false);
        context_.statistics.start_time = zur_take_timestamp();
    }

    void TearDown() override
    {
        zur_exporter_manager_delete(context_.exporter_manager);
        zur_destroy_plugin_manager(context_.plugin_manager);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    zur_context_t context_{};
};

// With a limit of 5000000 microseconds the feed is due from 4999500. The first case stays 99500
// below that, room enough for a slow machine; the second sits right on it and would not be forced
// without the early margin.
TEST_F(CollectionTick, TheSyncLimitForcesAFeedHalfAMillisecondEarly)
{
    context_.sync_time_limit_usec = 5000000;
    struct Case {
        uint64_t since_last_sync;
        bool forced;
    } cases[] = {{4900000, false}, {4999500, true}, {7000000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since_last_sync);
        CapturedLog::clear();
        // The clock is read before the tick, so the tick sees at least the elapsed time of the
        // case, never less.
        const uint64_t last = zur_take_timestamp() - c.since_last_sync;
        context_.statistics.last_sync_time = last;
        EXPECT_TRUE(zur_context_collection_tick(&context_));
        EXPECT_EQ(CapturedLog::count_prefix(kForcedFeed), c.forced ? 1u : 0u);
        // last + since_last_sync is the clock reading taken above, so a forced feed must have
        // moved the sync time to that moment or later.
        if (c.forced)
            EXPECT_GT(context_.statistics.last_sync_time, last + c.since_last_sync - 1);
        else
            EXPECT_EQ(context_.statistics.last_sync_time, last);
    }
}

TEST_F(CollectionTick, WithoutASyncLimitNothingIsForced)
{
    // A sync time this far back would be overdue under any ordinary limit. The tick count checked
    // below shows that the tick did run.
    context_.statistics.last_sync_time = 1;
    EXPECT_TRUE(zur_context_collection_tick(&context_));
    EXPECT_EQ(CapturedLog::count_prefix(kForcedFeed), 0u);
    EXPECT_EQ(context_.statistics.ticks, 1u);
}

TEST_F(CollectionTick, ForcePushNamesAProviderThatIsNotLoaded)
{
    EXPECT_FALSE(zur_context_force_push_data_cb("absent", &context_));
    EXPECT_EQ(CapturedLog::count("[zur_context_force_push_data_cb] Cannot find provider 'absent'"), 1u);
}

// The affinity of the thread that rotates, read back after each step.
std::vector<int> RotationSteps(zur_context_t* context, int steps)
{
    std::vector<int> cpus;
    // Affinity belongs to the calling thread, so the rotation runs in a thread of its own and the
    // test thread keeps its CPUs for later tests.
    std::thread worker([&] {
        for (int i = 0; i < steps; ++i) {
            zur_context_switch_cpu(context);
            cpu_set_t set;
            CPU_ZERO(&set);
            // Records -1 when the thread is not bound to exactly one CPU, as after a failed move
            // that leaves it with several.
            if (sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) != 1) {
                cpus.push_back(-1);
                continue;
            }
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
        }
    });
    // The worker fills cpus without a lock; joining first makes it ready to read.
    worker.join();
    return cpus;
}

TEST(CpuRotation, MovesTheCallingThreadOneCpuAtATimeStartingWithCpuOne)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // With one CPU no movement could be seen, and a CPU outside the allowed set could make a move
    // fail.
    if (online < 2 || CPU_COUNT(&allowed) < online) GTEST_SKIP() << "needs every online CPU allowed";

    zur_context_t context{};
    context.cpu_count = online;
    // One step more than there are CPUs shows the wrap: with 4 online the expected order is 1, 2,
    // 3, 0, 1.
    const int steps = static_cast<int>(online) + 1;
    std::vector<int> expected;
    for (int i = 1; i <= steps; ++i)
        expected.push_back(static_cast<int>(i % online));
    EXPECT_EQ(RotationSteps(&context, steps), expected);
    // The set is left empty for the next step.
    EXPECT_EQ(CPU_COUNT(&context.cpu_set), 0);
}

TEST(CpuRotation, AMoveThatFailsIsLoggedOnceAndTheRotationGoesOn)
{
    CapturedLog::install();
    // CPUs 1024 and 1025 cannot be set, so those two steps fail; then the
    // rotation wraps to CPUs 0 and 1.
    zur_context_t context{};
    // glibc's cpu_set_t covers CPUs 0 to 1023. The index advances before each move, so starting
    // from 1023 the first step tries 1024.
    context.cpu_count = 1026;
    context.cpu_index = 1023;
    std::vector<int> steps = RotationSteps(&context, 4);
    // This test has no TearDown, so the log function is reset before the assertion that could end
    // it; the captured messages can still be read.
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    EXPECT_EQ(steps, (std::vector<int>{-1, -1, 0, 1}));
    const auto failures = CapturedLog::matching("[context] Could not move the collection thread to CPU");
    // Two moves fail but only the first is logged. The assertion also guards the access to
    // failures[0] below.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, ZUR_LOG_LEVEL_WARNING);
    EXPECT_NE(failures[0].second.find("CPU 1024: Invalid argument"), std::string::npos) << failures[0].second;
}

} // namespace
