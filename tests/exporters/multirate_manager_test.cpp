// The export-interval gate under a moved clock, and the data router.

#include "exporters/zur_multirate_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "exporters/exporter_test_support.h"

namespace zur::test {
namespace {

// One second in microseconds, the unit of intervals and clock offsets here.
constexpr uint64_t kSecond = 1000000;

class MultirateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The offset is shared by the whole process; TearDown puts it back so that moved time does
        // not reach other tests.
        saved_offset_ = zur_timestamp_get_offset();
        manager_ = zur_multirate_manager_create();
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        zur_multirate_manager_destroy(manager_);
        zur_timestamp_set_offset(saved_offset_);
    }
    // Moves the collector clock forward.
    void Advance(uint64_t usec) { zur_timestamp_set_offset(zur_timestamp_get_offset() + int64_t(usec)); }
    uint16_t Add(uint64_t interval)
    {
        // Starts at the highest index, so a refused registration is not mistaken for timer 0.
        uint16_t index = 0xffff;
        EXPECT_TRUE(zur_multirate_manager_add(manager_, interval, &index));
        return index;
    }
    bool Decide(uint16_t index, const char* tag, bool first)
    {
        // The page lives until the end of this statement, so the manager can use the pointer only
        // during the call.
        return zur_multirate_manager_should_export_page(manager_, MakePage("host", tag, 16, first).get(),
                                                        index);
    }

    zur_multirate_manager_t* manager_ = nullptr;
    int64_t saved_offset_ = 0;
};

TEST_F(MultirateTest, SequencesOfPagesGetTheirCycleDecision)
{
    struct Step {
        uint64_t advance;
        const char* tag;
        bool first;
        bool exported;
    };
    // The advance of a step is applied before its decision, so times add up within a case. In the
    // third case the cycle at 10 s is withheld and the one at 10 + 50 = 60 s passes: reaching the
    // interval is enough. In the fourth, b is new at 10 s and passes while a is still held back.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"a new source's first cycle passes whole",
         {{0, "t", true, true}, {0, "t", false, true}, {0, "t", false, true}}},
        {"a continuation of a new source waits for the next first page",
         {{0, "t", false, false}, {0, "t", false, false}, {kSecond, "t", true, true}, {0, "t", false, true}}},
        {"a cycle inside the interval is withheld whole",
         {{0, "t", true, true},
          {10 * kSecond, "t", true, false},
          {0, "t", false, false},
          {50 * kSecond, "t", true, true},
          {0, "t", false, true}}},
        {"two tags of one id decide apart",
         {{0, "a", true, true},
          {10 * kSecond, "b", true, true},
          {0, "a", true, false},
          {0, "b", false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // A new timer for each case, so that tags seen in earlier cases count as new again.
        const uint16_t index = Add(60 * kSecond);
        int step = 0;
        for (const auto& s : c.second) {
            Advance(s.advance);
            EXPECT_EQ(Decide(index, s.tag, s.first), s.exported) << "step " << step;
            ++step;
        }
    }
}

TEST_F(MultirateTest, SixtySecondsOverTenSecondCyclesPassOneWholeCycleInSix)
{
    const uint16_t index = Add(60 * kSecond);
    int whole = 0;
    for (int cycle = 0; cycle < 300; ++cycle) {
        const bool first = Decide(index, "t", true);
        const bool second = Decide(index, "t", false);
        const bool third = Decide(index, "t", false);
        // The two later pages must get the same answer as the first page; a cycle is passed or
        // withheld whole.
        ASSERT_EQ(first, second) << cycle;
        ASSERT_EQ(first, third) << cycle;
        whole += first ? 1 : 0;
        Advance(10 * kSecond);
    }
    // Cycles start every 10 s, so those at 0, 60, 120 s and so on pass: 300 / 6 = 50.
    EXPECT_EQ(whole, 50);
}

TEST_F(MultirateTest, TimersDecideApartAlsoBeyond256Registrations)
{
    const uint16_t slow = Add(60 * kSecond);
    uint16_t last = slow;
    // Registers indexes 1 to 256, the last with interval 0, which lets every cycle pass. 256 cut
    // to eight bits would be 0, the index of slow, so the opposite answers after 10 s prove that
    // the full index is used.
    for (int i = 1; i <= 256; ++i)
        last = Add(i == 256 ? 0 : 60 * kSecond);
    ASSERT_EQ(last, 256);
    EXPECT_TRUE(Decide(slow, "t", true));
    EXPECT_TRUE(Decide(last, "t", true));
    Advance(10 * kSecond);
    EXPECT_FALSE(Decide(slow, "t", true));
    EXPECT_TRUE(Decide(last, "t", true));
    // Two timers of one interval keep their own sources.
    const uint16_t other = Add(60 * kSecond);
    // The same tag was just withheld by slow, but this timer has not seen it yet, so it passes.
    EXPECT_TRUE(Decide(other, "t", true));
}

TEST_F(MultirateTest, IndexWithoutTimerPassesEveryPage)
{
    CapturedLog::install();
    // No timer was registered, so index 7 is unknown; both first and later pages pass instead of
    // being dropped.
    EXPECT_TRUE(Decide(7, "t", true));
    EXPECT_TRUE(Decide(7, "t", false));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST_F(MultirateTest, AddRefusesOnceEveryIndexIsTaken)
{
    // Fills all 65536 values of a 16-bit index. The counter is wider because a uint16_t would wrap
    // to 0 and never end the loop.
    for (uint32_t i = 0; i < 65536; ++i) {
        uint16_t index = 0;
        ASSERT_TRUE(zur_multirate_manager_add(manager_, kSecond, &index));
        ASSERT_EQ(index, i);
    }
    CapturedLog::install();
    uint16_t index = 0;
    // Refusing matters here: a wrapped index would be 0 and share the first timer.
    EXPECT_FALSE(zur_multirate_manager_add(manager_, kSecond, &index));
    EXPECT_FALSE(CapturedLog::matching("[multirate_manager] Cannot add a timer").empty());
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

// Builds n0, n1 and so on; the caller frees the array.
zur_string_array_t* Names(int count)
{
    zur_string_array_t* names = zur_init_string_array();
    for (int i = 0; i < count; ++i)
        zur_append_string_array(&names, ("n" + std::to_string(i)).c_str());
    return names;
}

TEST(DataRouterTest, SelectsEveryInstanceUpTo64)
{
    // The result has one bit per instance from the lowest up, so 3 gives binary 111, which is 7.
    // At 64 all bits are set, a case that a plain shift by 64 could not produce.
    const std::vector<std::pair<int, uint64_t>> cases = {{0, 0}, {1, 1}, {3, 7}, {64, ~0ull}};
    for (const auto& c : cases) {
        zur_string_array_t* names = Names(c.first);
        zur_data_router_t* router = zur_data_router_create(nullptr, names);
        ASSERT_NE(router, nullptr) << c.first;
        EXPECT_EQ(zur_data_router_select(router), c.second) << c.first;
        // The router goes before the names it was created from, and the test frees the names
        // itself.
        zur_data_router_destroy(router);
        zur_free_string_array(names);
    }
    zur_string_array_t* over = Names(65);
    // A 65th instance has no bit left in the 64-bit result, so creation returns null, as it does
    // for a null array.
    EXPECT_EQ(zur_data_router_create(nullptr, over), nullptr);
    zur_free_string_array(over);
    EXPECT_EQ(zur_data_router_create(nullptr, nullptr), nullptr);
    EXPECT_EQ(zur_data_router_select(nullptr), 0u);
}

} // namespace
} // namespace zur::test
