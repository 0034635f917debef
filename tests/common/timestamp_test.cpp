#include "common/zur_timestamp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"

namespace {

using zur::test::CapturedLog;

constexpr int64_t kFiveSeconds = 5000000;

uint64_t realtimeUsec()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The clock state is process-wide: every test starts from the initial one.
class TimestampTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        CapturedLog::install();
        zur_timestamp_set_monotonic_timestamps_enabled(false);
        zur_timestamp_offset_release(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC);
        zur_timestamp_offset_release(ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
        zur_timestamp_set_offset(0);
        __atomic_store_n(&_zur_last_emitted_usec, 0, __ATOMIC_SEQ_CST);
    }
};

TEST_F(TimestampTest, FollowsTheRealClockPlusTheOffset)
{
    const uint64_t before = realtimeUsec();
    const uint64_t t = zur_take_timestamp();
    const uint64_t after = realtimeUsec();
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);

    zur_timestamp_set_offset(kFiveSeconds);
    EXPECT_EQ(zur_timestamp_get_offset(), kFiveSeconds);
    EXPECT_GE(zur_take_timestamp(), after + kFiveSeconds);
    EXPECT_EQ(_zur_last_emitted_usec, 0u) << "the guard is off: nothing is recorded";
}

TEST_F(TimestampTest, LoweredOffsetRepeatsLastValueWithGuardOn)
{
    zur_timestamp_set_monotonic_timestamps_enabled(true);
    EXPECT_TRUE(zur_timestamp_monotonic_timestamps_enabled());
    EXPECT_EQ(_zur_monotonic_timestamps_enabled, 1);
    ASSERT_TRUE(zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC));
    const uint64_t last = zur_take_timestamp();
    EXPECT_EQ(_zur_last_emitted_usec, last);
    zur_timestamp_set_offset(-kFiveSeconds);
    // The real clock needs five seconds to catch up; until then the last
    // value handed out comes back.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(zur_take_timestamp(), last);
}

TEST_F(TimestampTest, LoweredOffsetMovesTimeBackWithGuardOff)
{
    const uint64_t before = zur_take_timestamp();
    zur_timestamp_set_offset(-kFiveSeconds);
    const uint64_t after = zur_take_timestamp();
    EXPECT_LT(after, before);
    EXPECT_GE(before - after, static_cast<uint64_t>(kFiveSeconds) - 500000);
    EXPECT_LE(before - after, static_cast<uint64_t>(kFiveSeconds));
}

// Many threads take timestamps while the owner keeps lowering and raising the
// offset. Every thread checks its own readings never fall, and that each
// reading is at least the largest one any thread had published before it.
TEST_F(TimestampTest, NeverDecreaseAcrossThreadsWhileOwnerLowersOffset)
{
    zur_timestamp_set_monotonic_timestamps_enabled(true);
    ASSERT_TRUE(zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC));

    constexpr int kThreads = 8;
    constexpr int kReadings = 50000;
    std::atomic<uint64_t> shared_max{0};
    std::atomic<bool> stop_owner{false};
    std::atomic<int> failures{0};

    std::thread owner([&] {
        int64_t offset = 0;
        while (!stop_owner.load()) {
            offset = offset <= -kFiveSeconds ? kFiveSeconds / 10 : offset - 1000000;
            zur_timestamp_set_offset(offset);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> takers;
    for (int n = 0; n < kThreads; ++n) {
        takers.emplace_back([&] {
            uint64_t previous = 0;
            for (int i = 0; i < kReadings; ++i) {
                const uint64_t seen = shared_max.load(std::memory_order_acquire);
                const uint64_t t = zur_take_timestamp();
                if (t < previous || t < seen) failures.fetch_add(1);
                previous = t;
                uint64_t current = shared_max.load(std::memory_order_relaxed);
                while (current < t &&
                       !shared_max.compare_exchange_weak(current, t, std::memory_order_release)) {
                }
            }
        });
    }
    for (std::thread& t : takers)
        t.join();
    stop_owner.store(true);
    owner.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(_zur_last_emitted_usec, shared_max.load());
}

TEST_F(TimestampTest, OwnerTable)
{
    enum Op { kClaim, kRelease, kRaise };
    struct Step {
        Op op;
        int owner;
        int64_t offset; // for kRaise
        bool expected;  // result of claim or raise
        int owner_after;
        int64_t offset_after;
    };
    const Step steps[] = {
        {kClaim, 0, 0, false, 0, 0},     // owner 0 is no owner
        {kRaise, 2, 10, false, 0, 0},    // nobody owns it yet
        {kClaim, 2, 0, true, 2, 0},      // first claim wins
        {kClaim, 3, 0, false, 2, 0},     // a second party is refused
        {kClaim, 2, 0, true, 2, 0},      // the owner claims again
        {kRelease, 3, 0, false, 2, 0},   // a non-owner cannot release
        {kRaise, 3, 100, false, 2, 0},   // nor raise
        {kRaise, 0, 100, false, 2, 0},   // owner 0 never raises
        {kRaise, 2, 100, true, 2, 100},  // the owner raises
        {kRaise, 2, 50, true, 2, 100},   // lower: true, no change
        {kRaise, 2, 100, true, 2, 100},  // equal: true, no change
        {kRaise, 2, -5, true, 2, 100},   // signed comparison
        {kRelease, 2, 0, false, 0, 100}, // the owner releases
        {kClaim, 3, 0, true, 3, 100},    // now free for another
        {kRaise, 3, 200, true, 3, 200},
    };
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (s.op) {
        case kClaim: EXPECT_EQ(zur_timestamp_offset_claim(s.owner), s.expected); break;
        case kRelease: zur_timestamp_offset_release(s.owner); break;
        case kRaise: EXPECT_EQ(zur_timestamp_set_offset_monotonic(s.offset, s.owner), s.expected); break;
        }
        EXPECT_EQ(zur_timestamp_offset_get_owner(), s.owner_after);
        EXPECT_EQ(zur_timestamp_get_offset(), s.offset_after);
    }
}

TEST_F(TimestampTest, SetOffsetIgnoresTheOwner)
{
    ASSERT_TRUE(zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC));
    zur_timestamp_set_offset(-42);
    EXPECT_EQ(zur_timestamp_get_offset(), -42);
    EXPECT_EQ(_zur_timestamp_offset_usec, -42);
}

TEST_F(TimestampTest, IpcApplyOffset)
{
    // Invalid, or equal to the offset in force: not adopted, no claim.
    EXPECT_FALSE(zur_timestamp_ipc_apply_offset(500, false));
    EXPECT_FALSE(zur_timestamp_ipc_apply_offset(0, true));
    EXPECT_EQ(zur_timestamp_offset_get_owner(), 0);

    // Guard off: set, also downwards, and owner 3 claimed.
    EXPECT_TRUE(zur_timestamp_ipc_apply_offset(500, true));
    EXPECT_EQ(zur_timestamp_offset_get_owner(), ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
    EXPECT_TRUE(zur_timestamp_ipc_apply_offset(-500, true));
    EXPECT_EQ(zur_timestamp_get_offset(), -500);

    // Guard on: only raised.
    zur_timestamp_set_monotonic_timestamps_enabled(true);
    EXPECT_TRUE(zur_timestamp_ipc_apply_offset(-900, true));
    EXPECT_EQ(zur_timestamp_get_offset(), -500);
    EXPECT_TRUE(zur_timestamp_ipc_apply_offset(700, true));
    EXPECT_EQ(zur_timestamp_get_offset(), 700);

    // Another owner holds it: refused.
    zur_timestamp_offset_release(ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
    ASSERT_TRUE(zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC));
    EXPECT_FALSE(zur_timestamp_ipc_apply_offset(900, true));
    EXPECT_EQ(zur_timestamp_get_offset(), 700);
}

TEST(TimestampText, Formats)
{
    const char* saved = getenv("TZ");
    const std::string saved_tz = saved ? saved : "";
    struct Case {
        const char* tz;
        uint64_t timestamp;
        const char* millis;
        const char* micros;
    };
    // 1700000000 s is 2023-11-14 22:13:20 UTC.
    const Case cases[] = {
        {"UTC", 1700000000123456ULL, "2023-11-14 22:13:20.123", "2023-11-14 22:13:20.123456"},
        {"UTC", 1700000000000005ULL, "2023-11-14 22:13:20.000", "2023-11-14 22:13:20.000005"},
        {"UTC", 1700000000999999ULL, "2023-11-14 22:13:20.999", "2023-11-14 22:13:20.999999"},
        {"UTC", 0, "1970-01-01 00:00:00.000", "1970-01-01 00:00:00.000000"},
        {"EST5", 1700000000123456ULL, "2023-11-14 17:13:20.123", "2023-11-14 17:13:20.123456"},
        {"UTC", 253402300799000001ULL, "9999-12-31 23:59:59.000", "9999-12-31 23:59:59.000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.micros);
        setenv("TZ", c.tz, 1);
        tzset();
        char* millis = zur_timestamp_to_string(c.timestamp);
        char* millis_ex = zur_timestamp_to_string_ex(c.timestamp, false);
        char* micros = zur_timestamp_to_string_ex(c.timestamp, true);
        ASSERT_NE(millis, nullptr);
        ASSERT_NE(millis_ex, nullptr);
        ASSERT_NE(micros, nullptr);
        EXPECT_STREQ(millis, c.millis);
        EXPECT_STREQ(millis_ex, c.millis);
        EXPECT_STREQ(micros, c.micros);
        free(millis);
        free(millis_ex);
        free(micros);
    }
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(TimestampTest, ClockSyncStateRecordAndSnapshot)
{
    zur_clock_sync_state_t state;
    uint64_t at = 1;
    zur_clock_sync_state_snapshot(&state, &at);
    const uint64_t updates_before = state.updates;

    zur_timestamp_set_offset(kFiveSeconds);
    const uint64_t before = realtimeUsec() + kFiveSeconds;
    zur_clock_sync_state_record(-123, 0xfedcba9876543210ULL, ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC);
    const uint64_t after = realtimeUsec() + kFiveSeconds;
    zur_clock_sync_state_snapshot(&state, &at);
    EXPECT_EQ(state.updates, updates_before + 1);
    EXPECT_GE(state.recorded_at_usec, before);
    EXPECT_LE(state.recorded_at_usec, after);
    EXPECT_EQ(at, state.recorded_at_usec);
    EXPECT_EQ(state.offset_usec, kFiveSeconds);
    EXPECT_EQ(state.proposed_offset_usec, -123);
    EXPECT_EQ(state.peer_value, 0xfedcba9876543210ULL);
    EXPECT_EQ(state.owner, ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC);
    EXPECT_TRUE(CapturedLog::records().empty());
}

TEST_F(TimestampTest, ClockSyncSnapshotWithNullOutLogsAndWritesNothing)
{
    zur_clock_sync_state_t state;
    memset(&state, 0xab, sizeof(state));
    uint64_t at = 77;
    zur_clock_sync_state_snapshot(nullptr, &at);
    zur_clock_sync_state_snapshot(&state, nullptr);
    EXPECT_EQ(at, 77u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&state);
    for (size_t i = 0; i < sizeof(state); ++i)
        ASSERT_EQ(bytes[i], 0xab);
    const std::vector<std::string> records = CapturedLog::leveled();
    ASSERT_EQ(records.size(), 2u);
    char expected[256];
    snprintf(expected, sizeof(expected),
             "3 [clock_sync] zur_clock_sync_state_snapshot called with NULL out (out=%p, out_timestamp=%p)",
             static_cast<void*>(nullptr), static_cast<void*>(&at));
    EXPECT_EQ(records[0], expected);
}

} // namespace
