// The statistics line: short form without a peer, long form with the
// traffic totals, times that were never set shown as 0.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "context/zur_statistics.h"

namespace {

using zur::test::CapturedLog;

// One table row: the inputs of a dump and the whole line it must log. Times are ages, turned into
// timestamps only when the test runs.
struct DumpCase {
    const char* name;
    bool standalone;
    // A negative load prints as "unavailable", whereas 0 is a real reading and prints as 0.0%.
    float cpu;
    // Seconds before now; a negative value leaves the time unset (0).
    double started, synced, connected, updated;
    const char* expected; // a regular expression over the whole line
};

// Timestamps count microseconds: an age of 20 gives now - 20000000, and -1 gives 0, the unset
// mark.
uint64_t Ago(uint64_t now, double seconds)
{
    return seconds < 0 ? 0 : now - static_cast<uint64_t>(seconds * 1e6);
}

class StatisticsDump : public ::testing::TestWithParam<DumpCase> {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_INFO); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }
};

TEST_P(StatisticsDump, FormsTheLine)
{
    const DumpCase& c = GetParam();
    zur_statistics_t s{};
    // The dump runs slightly later than this reading, so the patterns fix the whole seconds and
    // leave the tenths open.
    const uint64_t now = zur_take_timestamp();
    s.start_time = Ago(now, c.started);
    s.last_sync_time = Ago(now, c.synced);
    s.connected_since = Ago(now, c.connected);
    s.last_event_time = Ago(now, c.updated);
    s.cpu_utilization = c.cpu;
    // 3584 KB must print as 3.5 MB, and the two byte counts below must add up to 4196.
    s.rss_kb = 3 * 1024 + 512;
    s.counter_bytes_sent = 4096;
    s.event_bytes_sent = 100;
    s.failures = 2;
    zur_statistics_dump(&s, c.standalone);
    const auto lines = CapturedLog::snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.expected))) << lines[0];
}

// The standalone rows expect no connection, traffic or failure fields even though the test fills
// the counters in every case.
INSTANTIATE_TEST_SUITE_P(
    Forms, StatisticsDump,
    ::testing::Values(
        DumpCase{"Standalone", true, 12.5f, 20, 5, -1, -1,
                 R"(uptime = 20\.\d sec, last sync = 5\.\d sec, cpu = 12\.5%, memory = 3\.5 MB)"},
        DumpCase{"StandaloneWithoutCpu", true, -1.0f, 1, -1, -1, -1,
                 R"(uptime = 1\.\d sec, last sync = 0\.0 sec, cpu = unavailable, memory = 3\.5 MB)"},
        DumpCase{"WithPeer", false, 0.0f, 30, 2, 10, -1,
                 R"(uptime = 30\.\d sec, connection = 10\.\d sec, last sync = 2\.\d sec, )"
                 R"(last update = 0\.0 sec, bytes sent = 4196, counters = 4096, events = 100, )"
                 R"(fails = 2, cpu = 0\.0%, memory = 3\.5 MB)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Statistics, InitStartsTheUptimeAndTheSyncClockNow)
{
    zur_statistics_t s;
    // A leftover value shows that init resets the counter instead of relying on zeroed memory.
    s.ticks = 7;
    const uint64_t before = zur_take_timestamp();
    ASSERT_TRUE(zur_statistics_init(&s));
    EXPECT_EQ(s.ticks, 0u);
    EXPECT_GE(s.start_time, before);
    // Equality holds only if both times come from one clock reading.
    EXPECT_EQ(s.last_sync_time, s.start_time);
    EXPECT_FALSE(zur_statistics_init(nullptr));
}

} // namespace
