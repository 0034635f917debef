/*
 * Feeds StallDetector full and not-full arrivals and checks its log lines and totals. An overload
 * episode starts with a full arrival and ends with the first that finds room, which brings the
 * loss report. Time moves just when a test adds to now_, so the ten-second limits are tested
 * without waiting.
 */
#include "exporters/pagora/zur_stall_detector.h"

#include <gtest/gtest.h>

#include <string>

#include "common/captured_log.h"

namespace {

using zur::data::StallDetector;
using zur::test::CapturedLog;

class StallDetectorTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }

    StallDetector Make(size_t capacity)
    {
        // The clock reads now_ through the fixture, so a detector must not outlive it.
        return StallDetector("[Q] ", capacity, [this] { return now_; });
    }
    static size_t Count(const std::string& fragment) { return CapturedLog::matching(fragment).size(); }

    // In microseconds: the tests treat 10000000 as ten seconds.
    uint64_t now_ = 1000000000;
};

TEST_F(StallDetectorTest, EpisodesReportTheirLossAndTheTotal)
{
    StallDetector d = Make(4);
    // Episode 1: three full arrivals then room (3 of 4 lost); episode 2:
    // one full (1 of 2); the total counts both.
    for (bool full : {true, true, true, false})
        d.check(full);
    now_ += 10000000;
    for (bool full : {true, false})
        d.check(full);
    EXPECT_EQ(Count("[Q] : Queue at capacity (4 items) - buffering incoming data"), 2u);
    EXPECT_EQ(
        Count("[Q] : Queue overload - processed 4 items, lost 3 (75.0% loss) - URGENT! Total system loss: "
              "75.0%"),
        1u);
    // The total spans both episodes: 3 + 1 lost of 4 + 2 processed is 66.7%.
    EXPECT_EQ(
        Count("[Q] : Queue overload - processed 2 items, lost 1 (50.0% loss) - URGENT! Total system loss: "
              "66.7%"),
        1u);
    EXPECT_EQ(d.total_lost(), 4u);
    EXPECT_EQ(d.total_processed(), 6u);
}

TEST_F(StallDetectorTest, EachLineAtMostOncePerTenSeconds)
{
    StallDetector d = Make(2);
    const std::string recovered = "[Q] : Queue recovered - processed 1 items with 0% data loss";
    d.check(false);
    d.check(false);
    EXPECT_EQ(Count(recovered), 1u);
    now_ += 9999999; // not more than 10 s
    d.check(false);
    EXPECT_EQ(Count(recovered), 1u);
    // Now exactly ten seconds have passed, which is enough.
    now_ += 1;
    d.check(false);
    EXPECT_EQ(Count(recovered), 2u);
    // An overload right after keeps its own limit.
    d.check(true);
    d.check(false);
    d.check(true);
    d.check(false);
    // The second episode falls at the same instant, so both its lines are held back.
    EXPECT_EQ(Count("Queue overload"), 1u);
    EXPECT_EQ(Count("Queue at capacity"), 1u);
}

} // namespace
