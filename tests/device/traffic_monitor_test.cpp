#include "device/zur_traffic_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "common/captured_log.h"

namespace {

using zur::test::CapturedLog;

// Time moves only when a test says so.
class FakeClock : public zur::device::TrafficClock {
public:
    explicit FakeClock(int64_t now) : now_(now) {}
    int64_t wall_seconds() const override { return now_.load(); }
    std::chrono::steady_clock::time_point monotonic_now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(now_.load()));
    }
    void set(int64_t now) { now_ = now; }
    void advance(int64_t seconds) { now_ += seconds; }

private:
    std::atomic<int64_t> now_;
};

using Blocks = std::vector<std::pair<int64_t, uint64_t>>;

Blocks pairs(const std::vector<TrafficBlock>& blocks)
{
    Blocks out;
    for (const auto& b : blocks)
        out.emplace_back(b.start, b.bytes);
    return out;
}

class TrafficEntryTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(100);
};

TEST_F(TrafficEntryTest, ReadingsOfOneBlockAddUp)
{
    TrafficMonitorEntry entry("k", 5, 60, clock_);
    entry.add_reading(100);
    clock_->set(104);
    entry.add_reading(50);
    clock_->set(105);
    entry.add_reading(7);
    EXPECT_EQ(entry.get_total(), 157u);
    EXPECT_EQ(entry.get_total_cumulative(), 157u);
    clock_->set(110);
    EXPECT_EQ(pairs(entry.get_blocks(0)), (Blocks{{100, 150}, {105, 7}}));
}

TEST_F(TrafficEntryTest, WindowCountsCompleteBlocksOnly)
{
    TrafficMonitorEntry entry("k", 5, 60, clock_);
    clock_->set(90);
    entry.add_reading(1000);
    clock_->set(95);
    entry.add_reading(500);
    clock_->set(100);
    entry.add_reading(9999); // the current block at 103
    clock_->set(103);
    EXPECT_EQ(entry.get_total(10), 1500u);
    EXPECT_DOUBLE_EQ(entry.get_average(10), 150.0);
    EXPECT_EQ(entry.get_total(0), 0u);
    EXPECT_DOUBLE_EQ(entry.get_average(-1), 0.0);
    // A block straddling the window start counts whole.
    EXPECT_EQ(entry.get_total(5), 500u);
    EXPECT_EQ(entry.get_total(6), 500u);
    EXPECT_EQ(entry.get_total(9), 1500u);
    clock_->set(105);
    EXPECT_EQ(entry.get_total(10), 500u + 9999u);
    EXPECT_EQ(entry.get_total(), 1500u + 9999u);
}

TEST_F(TrafficEntryTest, DenseAndRangeSeries)
{
    TrafficMonitorEntry entry("k", 5, 60, clock_);
    clock_->set(95);
    entry.add_reading(300);
    clock_->set(103);
    EXPECT_EQ(pairs(entry.get_blocks(10)), (Blocks{{90, 0}, {95, 300}}));
    clock_->set(100);
    entry.add_reading(40); // current: not listed at 103
    clock_->set(103);
    EXPECT_EQ(pairs(entry.get_blocks(10)), (Blocks{{90, 0}, {95, 300}}));
    EXPECT_EQ(pairs(entry.get_blocks_range(0, 0)), (Blocks{{95, 300}}));
    clock_->set(106);
    EXPECT_EQ(pairs(entry.get_blocks_range(96, 0)), (Blocks{{100, 40}}));
    EXPECT_EQ(pairs(entry.get_blocks_range(90, 99)), (Blocks{{95, 300}}));
    EXPECT_EQ(pairs(entry.get_blocks(0)), (Blocks{{95, 300}, {100, 40}}));
}

TEST_F(TrafficEntryTest, FullBufferDropsTheOldestBlockButNotTheCumulativeTotal)
{
    TrafficMonitorEntry entry("k", 5, 10, clock_); // 3 blocks
    for (int i = 0; i < 4; ++i) {
        clock_->set(100 + 5 * i);
        entry.add_reading(10 * (i + 1));
    }
    EXPECT_EQ(entry.get_total(), 20u + 30u + 40u);
    EXPECT_EQ(entry.get_total_cumulative(), 100u);

    TrafficMonitorEntry none("n", 5, -5, clock_); // capacity 0: only the total grows
    none.add_reading(5);
    EXPECT_EQ(none.get_total(), 0u);
    EXPECT_EQ(none.get_total_cumulative(), 5u);
    EXPECT_THROW(TrafficMonitorEntry("bad", 5, -10, clock_), std::length_error);
}

TEST_F(TrafficEntryTest, RecentActivityMeasuresFromTheNewestCompleteBlock)
{
    TrafficMonitorEntry entry("k", 5, 60, clock_);
    EXPECT_FALSE(entry.has_recent_activity(100));
    entry.add_reading(1);
    EXPECT_FALSE(entry.has_recent_activity(100)); // only the current block
    clock_->set(107);
    EXPECT_FALSE(entry.has_recent_activity(5));
    EXPECT_TRUE(entry.has_recent_activity(7));
}

class TrafficMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_INFO); }
    void TearDown() override { zur_set_log_func(nullptr, -1); }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1000);
};

TEST_F(TrafficMonitorTest, EntryKeysJoinNonEmptyTexts)
{
    TrafficMonitor monitor(clock_);
    auto ac = monitor.get_entry("a", "", "c", 60);
    auto ab = monitor.get_entry("a", "b", "", 60);
    EXPECT_EQ(ac->key(), "a:c");
    EXPECT_EQ(ab->key(), "a:b");
    EXPECT_EQ(monitor.get_entry("a", "", "c", 999), ac); // window of an existing key ignored
    EXPECT_EQ(ac->window_seconds(), 60);
    monitor.initialize_overall_traffic();
    auto names = monitor.get_all_source_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"overall http data", "a:c", "a:b"}));
}

TEST_F(TrafficMonitorTest, NewBlockSizeAppliesToLaterEntriesOnly)
{
    TrafficMonitor monitor(clock_);
    monitor.set_block_size(10);
    EXPECT_EQ(monitor.get_entry("overall http data", "", "", 1)->block_seconds(), 5);
    EXPECT_EQ(monitor.get_entry("later", "", "", 60)->block_seconds(), 10);
    monitor.set_block_size(0); // below one second: one second, with a warning
    EXPECT_EQ(monitor.get_entry("tiny", "", "", 60)->block_seconds(), 1);
    EXPECT_EQ(CapturedLog::count("traffic monitor: block size 0 is below 1 second, using 1"), 1u);
}

TEST_F(TrafficMonitorTest, ThrottledDumpLogsAtMostOncePerInterval)
{
    TrafficMonitor monitor("Mon", 5, 0.0, false, clock_);
    monitor.tag = "[SEND]";
    monitor.add_reading(10240);
    clock_->advance(5);
    monitor.dump_throttled(5); // 5 s since construction: logs
    monitor.dump_throttled(5);
    clock_->advance(4);
    monitor.dump_throttled(5);
    const std::string line =
        "Traffic Monitor: Mon [SEND]:  overall data: rate= 1.00 KB/s (last 10s), total=    "
        "0.01 MB (last 10s), cumulative=    0.01 MB (since start)";
    EXPECT_EQ(CapturedLog::count(line), 1u);
    clock_->advance(1);
    monitor.dump_throttled(5);
    EXPECT_EQ(CapturedLog::count(line), 2u);
}

TEST_F(TrafficMonitorTest, DumpsLeaveOutIdleEntries)
{
    TrafficMonitor monitor("Mon", 5, 0.0, true, clock_);
    auto busy = monitor.get_entry("busy", "", "", 600);
    auto old = monitor.get_entry("old", "", "", 600);
    old->add_reading(2048);
    clock_->advance(30);
    busy->add_reading(4096);
    clock_->advance(6); // busy's block is complete, old's lies 36 s back
    CapturedLog::clear();
    monitor.dump();
    EXPECT_EQ(CapturedLog::count_prefix("Traffic Monitor: Mon:  busy: rate= 0.40 KB/s"), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("Traffic Monitor: Mon:  old:"), 0u);
    EXPECT_EQ(CapturedLog::snapshot().size(), 1u);
    // Still within the 10-second statistics a few seconds later.
    clock_->advance(8);
    CapturedLog::clear();
    monitor.dump_throttled(1);
    EXPECT_EQ(CapturedLog::count_prefix("Traffic Monitor: Mon:  busy:"), 1u);
    clock_->advance(2);
    CapturedLog::clear();
    monitor.dump_throttled(1);
    EXPECT_EQ(CapturedLog::snapshot().size(), 0u);

    monitor.set_threshold_for_logging(1.0);
    clock_->advance(100);
    busy->add_reading(4096); // 0.4 KB/s over 10 s: under the threshold
    clock_->advance(5);
    CapturedLog::clear();
    monitor.dump();
    EXPECT_EQ(CapturedLog::snapshot().size(), 0u);
}

TEST_F(TrafficMonitorTest, ConcurrentReadingsAreAllCounted)
{
    TrafficMonitor monitor("Mon", 5, 0.0, true, clock_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&monitor, t] {
            auto entry = monitor.get_entry("src", std::to_string(t % 2), "", 600);
            for (int i = 0; i < 1000; ++i) {
                entry->add_reading(1);
                monitor.add_reading(1);
            }
            (void)monitor.export_to_json(10);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(monitor.get_entry("overall http data", "", "", 0)->get_total_cumulative(), 8000u);
    EXPECT_EQ(monitor.get_entry("src", "0", "", 0)->get_total_cumulative(), 4000u);
}

} // namespace
