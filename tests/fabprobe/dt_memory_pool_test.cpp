// Record buffer pools of the transfer receiver: class choice, growth
// bounds, exhaustion for good, reuse, heap buffers and their bound.
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/dt_memory_pool.h"

namespace {

using Manager = dt::Defragmenter::MemoryPoolManager;
using zur::test::CapturedLog;

using dt_test::ScopedEnv;

class MemoryPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts past every rate-limit window of the one before.
        offset_ += 11000000;
        zur_timestamp_set_offset(offset_);
        CapturedLog::install();
    }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }
    static int64_t offset_;
};
int64_t MemoryPoolTest::offset_ = 0;

const char kExhausted[] =
    "[defragment] [malloc] Cannot allocate - reached max pool size limit (16352 buffers).";

TEST_F(MemoryPoolTest, NewManagerLogsItsConfiguration)
{
    ScopedEnv unparsable("ZUR_DT_MEMPOOL_2048_MAX_BUFFERS", "many");
    Manager manager;
    std::string expected =
        "[defragment] [MemoryPoolManager] Generated Memory pool manager\nInitial amount of "
        "buffers (on first allocation) = 32\n";
    for (const char* size : {"1024", "2048", "4096", "8192", "16384", "32768", "65536"})
        expected += std::string("\t mempool_") + size + " maximal buffers number = 16352\n";
    EXPECT_EQ(CapturedLog::count(expected), 1u);
}

TEST_F(MemoryPoolTest, AClassHandsOut8192FreshBuffersThenServesOnlyReleasedOnes)
{
    Manager manager;
    std::vector<unsigned char*> taken;
    for (int i = 0; i < 8192; ++i) {
        unsigned char* b = manager.getBuffer(4000);
        ASSERT_NE(b, nullptr) << i;
        taken.push_back(b);
    }
    EXPECT_EQ(manager.getBuffer(4096), nullptr);
    EXPECT_EQ(CapturedLog::count_prefix(kExhausted), 1u);
    EXPECT_EQ(CapturedLog::count("[defragment] [getBuffer] Failed to malloc. Consider setting "
                                 "ZUR_DT_MEMPOOL_4096_MAX_BUFFERS to larger value"),
              1u);
    // A second failure inside the window logs nothing more.
    EXPECT_EQ(manager.getBuffer(3000), nullptr);
    EXPECT_EQ(CapturedLog::count_prefix(kExhausted), 1u);

    manager.releaseBuffer(taken.back());
    unsigned char* reused = manager.getBuffer(2049);
    EXPECT_EQ(reused, taken.back());
    EXPECT_EQ(manager.getBuffer(2049), nullptr) << "exhausted for good";
    // Other classes are not affected.
    unsigned char* other = manager.getBuffer(8192);
    EXPECT_NE(other, nullptr);
    manager.releaseBuffer(other);
    for (unsigned char* b : taken)
        manager.releaseBuffer(b);
    EXPECT_EQ(manager.largeBuffers(), 0u);
}

TEST_F(MemoryPoolTest, RequestsChooseTheirClassOrTheHeap)
{
    Manager manager;
    for (uint64_t size : {0ull, 1ull, 1024ull, 1025ull, 65536ull}) {
        unsigned char* b = manager.getBuffer(size);
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(manager.largeBuffers(), 0u) << size;
        manager.releaseBuffer(b);
    }
    EXPECT_EQ(CapturedLog::matching("Allocating large buffer").size(), 0u);

    unsigned char* large = manager.getBuffer(65537);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(manager.largeBuffers(), 1u);
    EXPECT_EQ(manager.largeBytes(), 65537u);
    const auto lines = CapturedLog::matching("Allocated large buffer of 65537B at ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find("(total large buffers: 1)"), std::string::npos);
    manager.releaseBuffer(large);
    EXPECT_EQ(manager.largeBuffers(), 0u);
    EXPECT_EQ(
        CapturedLog::matching("[defragment] [releaseBuffer] Freeing large dynamically allocated buffer at ")
            .size(),
        1u);
}

TEST_F(MemoryPoolTest, UnusablePairsAreRefused)
{
    struct Case {
        uint64_t initial, max;
        bool throws;
        uint64_t limit;
    };
    const Case cases[] = {
        {32, 16384, false, 16352}, {0, 16384, true, 0}, {32, 63, true, 0},
        {32, 0, true, 0},          {33, 64, false, 32}, {1, 2, false, 1},
    };
    for (const Case& c : cases) {
        if (c.throws) {
            try {
                dt::PoolLimit(c.initial, c.max);
                ADD_FAILURE() << c.initial << "," << c.max;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "Receiver memory pool initial chunk size (" +
                                                     std::to_string(c.initial) +
                                                     ") should be positive and less than max buffers (" +
                                                     std::to_string(c.max) + ")");
            }
        } else {
            EXPECT_EQ(dt::PoolLimit(c.initial, c.max), c.limit) << c.initial << "," << c.max;
        }
    }
    ScopedEnv small("ZUR_DT_MEMPOOL_32768_MAX_BUFFERS", "63");
    EXPECT_THROW(Manager(), std::invalid_argument);
}

TEST_F(MemoryPoolTest, ChunkOf33WithMaximum64StopsAt32FreshBuffers)
{
    dt::BoundedMemoryPool<dt::Buffer2048> pool(33, 64);
    std::vector<unsigned char*> taken;
    for (int i = 0; i < 32; ++i) {
        taken.push_back(pool.malloc());
        ASSERT_NE(taken.back(), nullptr) << i;
    }
    EXPECT_EQ(pool.malloc(), nullptr);
    EXPECT_EQ(CapturedLog::count_prefix(
                  "[defragment] [malloc] Cannot allocate - reached max pool size limit (32 buffers)."),
              1u);
    unsigned char foreign[16];
    EXPECT_FALSE(pool.free(foreign));
    for (unsigned char* b : taken)
        EXPECT_TRUE(pool.free(b));
}

TEST_F(MemoryPoolTest, AForeignAddressIsReportedOncePerTenSeconds)
{
    Manager manager;
    unsigned char foreign[64];
    for (int i = 0; i < 5; ++i)
        manager.releaseBuffer(foreign);
    EXPECT_EQ(CapturedLog::matching("[defragment] [releaseBuffer] Failed to release buffer at ").size(), 1u);
    zur_timestamp_set_offset(offset_ += 11000000);
    manager.releaseBuffer(foreign + 1);
    EXPECT_EQ(CapturedLog::matching("[defragment] [releaseBuffer] Failed to release buffer at ").size(), 2u);
}

TEST_F(MemoryPoolTest, HeapBuffersOfOneManagerAreBounded)
{
    ScopedEnv bound("ZUR_DT_MEMPOOL_MAX_LARGE_BYTES", "200000");
    Manager manager;
    unsigned char* first = manager.getBuffer(150000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.getBuffer(100000), nullptr);
    EXPECT_EQ(manager.getBuffer(4294967295ull), nullptr);
    EXPECT_EQ(CapturedLog::matching("Consider setting ZUR_DT_MEMPOOL_MAX_LARGE_BYTES to larger value").size(),
              1u);
    unsigned char* second = manager.getBuffer(50000);
    ASSERT_NE(second, nullptr) << "exactly up to the bound";
    manager.releaseBuffer(first);
    unsigned char* third = manager.getBuffer(100000);
    EXPECT_NE(third, nullptr);
    manager.releaseBuffer(second);
    manager.releaseBuffer(third);
    EXPECT_EQ(manager.largeBytes(), 0u);
}

TEST_F(MemoryPoolTest, DestructionFreesLargeBuffersStillHandedOut)
{
    {
        Manager manager;
        ASSERT_NE(manager.getBuffer(70000), nullptr);
        ASSERT_NE(manager.getBuffer(80000), nullptr);
    }
    EXPECT_EQ(CapturedLog::count(
                  "[defragment] [MemoryPoolManager destructor] Cleaning up 2 remaining large buffers"),
              1u);
}

// One receive thread takes buffers while three others give them back.
TEST_F(MemoryPoolTest, ConcurrentTakeAndRelease)
{
    Manager manager;
    constexpr int kRounds = 20000;
    std::atomic<unsigned char*> slots[3] = {};
    std::atomic<bool> done{false};
    std::atomic<int> released{0};
    std::vector<std::thread> releasers;
    for (int r = 0; r < 3; ++r)
        releasers.emplace_back([&, r] {
            for (;;) {
                unsigned char* b = slots[r].exchange(nullptr);
                if (b) {
                    manager.releaseBuffer(b);
                    released.fetch_add(1);
                } else if (done.load()) {
                    // The last hand-over may land after the exchange above.
                    b = slots[r].exchange(nullptr);
                    if (!b) return;
                    manager.releaseBuffer(b);
                    released.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    int handed = 0;
    for (int i = 0; i < kRounds; ++i) {
        unsigned char* b = manager.getBuffer(i % 2 ? 1000 : 70000);
        ASSERT_NE(b, nullptr);
        b[0] = static_cast<unsigned char>(i);
        auto& slot = slots[i % 3];
        unsigned char* expected = nullptr;
        while (!slot.compare_exchange_weak(expected, b))
            expected = nullptr, std::this_thread::yield();
        ++handed;
    }
    done = true;
    for (auto& t : releasers)
        t.join();
    EXPECT_EQ(released.load(), handed);
    EXPECT_EQ(manager.largeBuffers(), 0u);
    EXPECT_EQ(CapturedLog::matching("Failed to release").size(), 0u);
}

} // namespace
