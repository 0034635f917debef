/*
 * Exercises packing events into a buffer of fixed size, where each block is a 16-byte header
 * followed by the raw events. The first tests use a plain buffer, so that capacities can be chosen
 * to the byte. The last one drives the same calls against pages of a page manager. There the order
 * matters: reset the serializer on the current page, write, add the used bytes to the page, and
 * swap pages when not everything fitted.
 */
#include "data/zur_data_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "data/page_test_support.h"
#include "data/page_test_types.h"
#include "data/zur_page_manager.h"

namespace {

using zur::test::LogCapture;
using zur::test::MakeTypeSystem;

// A serializer over a plain buffer of `capacity` bytes.
struct Area {
    // The vector is 8 bytes longer than the capacity given to the serializer, and filled with
    // 0xEE, so a write past the end shows up as a changed byte and stays inside the allocation.
    explicit Area(zur_type_system_t* ts, uint64_t capacity) : bytes(capacity + 8, 0xEE)
    {
        serializer.type_system = ts;
        // The serializer points into the vector of the same object. Resizing the vector or copying
        // an Area would leave this pointer aimed at the wrong storage.
        serializer.buffer = bytes.data();
        serializer.capacity = capacity;
        serializer.used = 0;
    }
    std::vector<uint8_t> bytes;
    zur_data_serializer_t serializer{};
};

class SerializerTest : public ::testing::Test {
protected:
    // The types at index 0 used in these tests have events of 100 bytes, which the sums below rely
    // on.
    void SetUp() override { ts_ = MakeTypeSystem(2, 100); }
    void TearDown() override { zur_destroy_type_system(ts_); }
    zur_type_system_t* ts_ = nullptr;
};

TEST_F(SerializerTest, CapacityArithmetic)
{
    std::vector<uint8_t> events(20 * 100);
    for (size_t i = 0; i < events.size(); ++i)
        events[i] = static_cast<uint8_t>(i);
    // 1016 is 16 bytes of header plus 10 events of 100 bytes. Of the 20 events offered, the first
    // 10 are written and the count tells the caller where to continue.
    Area area(ts_, 1016);
    EXPECT_EQ(zur_data_serializer_get_capacity(&area.serializer, 1, 0), 10u);
    EXPECT_EQ(zur_data_serializer_write_events_ts(&area.serializer, 1, 0, events.data(), 20, 77), 10u);
    EXPECT_EQ(area.serializer.used, 1016u);
    // The buffer is full, so the call returns 0 and does not write a header for an empty block.
    EXPECT_EQ(zur_data_serializer_write_events_ts(&area.serializer, 1, 0, events.data() + 1000, 10, 78), 0u);
    EXPECT_EQ(area.bytes[1016], 0xEE); // nothing past the capacity
    zur_event_header_t header;
    memcpy(&header, area.bytes.data(), sizeof(header));
    EXPECT_EQ(memcmp(header.magic, "ZURE", 4), 0);
    EXPECT_EQ(header.timestamp, 77u);
    EXPECT_EQ(header.schema_index, 1);
    EXPECT_EQ(header.type_index, 0);
    EXPECT_EQ(header.num_events, 10);
    EXPECT_EQ(memcmp(area.bytes.data() + 16, events.data(), 1000), 0);

    // 116 bytes hold the header and one event, and 115 are one byte short. The last case has room
    // for 300 events, but the header stores the count in a single byte, so a block ends at 255.
    const struct {
        uint64_t capacity;
        uint32_t fits;
    } cases[] = {{116, 1}, {115, 0}, {16, 0}, {0, 0}, {1016 + 100 * 300, 255}};
    for (const auto& c : cases) {
        Area a(ts_, c.capacity);
        std::vector<uint8_t> many(300 * 100);
        EXPECT_EQ(zur_data_serializer_write_events(&a.serializer, 0, 0, many.data(), 300), c.fits)
            << c.capacity;
    }
}

TEST_F(SerializerTest, ReserveAndEventsBuffer)
{
    LogCapture log(ZUR_LOG_LEVEL_DEBUG);
    Area area(ts_, 400);
    uint64_t size = 0;
    // Reserves a block without copying: the header is written at once, and the returned pointer is
    // just behind it for the caller to fill. The size covers the events alone, 3 * 100, while used
    // grows by 316.
    void* room = zur_data_serializer_get_events_buffer(&area.serializer, 0, 0, 3, &size);
    ASSERT_EQ(room, area.bytes.data() + 16);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(area.serializer.used, 316u);
    EXPECT_EQ(area.bytes[15], 3); // num_events
    // 400 - 316 leaves 84 bytes. A new block needs 16 of them for its header, so 68 remain, too
    // few for one event.
    EXPECT_EQ(zur_data_serializer_get_events_buffer(&area.serializer, 0, 0, 1, &size), nullptr);
    EXPECT_EQ(log.count("[Data Serializer][zur_data_serializer_get_events_buffer] Cannot get data buffer. "
                        "free_space = 68 < data_size = 100"),
              1u);
    // One byte more than the 84 left is refused, and used stays as it was. The exact 84 then
    // succeed.
    EXPECT_EQ(zur_data_serializer_reserve_buffer(&area.serializer, 85), nullptr);
    EXPECT_EQ(area.serializer.used, 316u);
    EXPECT_EQ(zur_data_serializer_reserve_buffer(&area.serializer, 84), area.bytes.data() + 316);
    EXPECT_EQ(area.serializer.used, 400u);
    EXPECT_EQ(zur_data_serializer_reserve_buffer(&area.serializer, 1), nullptr);
}

TEST_F(SerializerTest, ZeroSizeTypeIsReportedOncePerTenSecondsPerOperation)
{
    zur_schema_t* schema = ts_->schemas[1];
    const zur_type_field_info_t empty = {"nothing", "", "uint8_t", 0, 0};
    uint8_t index = 0;
    ASSERT_EQ(zur_schema_add_type(schema, "empty", &empty, 1, &index), 0);
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    Area area(ts_, 1000);
    uint8_t event = 0;
    EXPECT_EQ(zur_data_serializer_write_events(&area.serializer, 0, index, &event, 1), 0u);
    EXPECT_EQ(zur_data_serializer_write_events(&area.serializer, 0, index, &event, 1), 0u);
    EXPECT_EQ(zur_data_serializer_get_capacity(&area.serializer, 0, index), 0u);
    EXPECT_EQ(zur_data_serializer_get_capacity(&area.serializer, 0, index), 0u);
    // Four calls give two lines: the second call of each kind falls within the ten seconds and
    // stays silent.
    EXPECT_EQ(log.count("type index 1 size is zero"), 2u); // one for writing, one for the capacity query
    EXPECT_EQ(area.serializer.used, 0u);
}

// Random event counts and sizes through a page manager with random locks:
// filled bytes never pass the page size, every block parses back, and a
// locked page is never handed out.
TEST(SerializerSequence, RandomizedWritesThroughAPageManager)
{
    zur_type_system_t* ts = zur_create_type_system();
    const uint16_t sizes[] = {1, 7, 100, 333, 1024};
    uint8_t schema_index = 0;
    zur_schema_t* schema = zur_type_system_add_schema(ts, "random", 0x501, &schema_index);
    for (uint16_t size : sizes) {
        const zur_type_field_info_t field = {"bytes", "", "uint8_t", 0, size};
        ASSERT_EQ(zur_schema_add_type(schema, ("t" + std::to_string(size)).c_str(), &field, 1, nullptr), 0);
    }
    const zur_page_allocation_t record{};
    zur_page_manager_t* pm = zur_create_page_manager(3, 512, 4096, &record);
    ASSERT_TRUE(zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_STAGED));
    // The fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 random(12345);
    // Large enough for the biggest request below: 255 events of 1024 bytes.
    std::vector<uint8_t> events(255 * 1024);
    for (size_t i = 0; i < events.size(); ++i)
        events[i] = static_cast<uint8_t>(i * 31);
    zur_data_serializer_t serializer{};
    uint64_t written_total = 0;
    uint64_t bytes_total = 0;
    for (int step = 0; step < 3000; ++step) {
        // Consumers lock and release pages at random.
        for (uint8_t i = 0; i < pm->num_pages; ++i)
            if (random() % 8 == 0) pm->pages[i]->lock = pm->pages[i]->lock ? 0 : 1;
        // No page is returned when none can be used, for instance because the random locks hold
        // them. Unlocking lets the next step go on; this step writes nothing.
        zur_data_page_t* page = zur_page_manager_current_page(pm);
        if (!page) {
            zur_page_manager_unlock_all_pages(pm);
            continue;
        }
        ASSERT_EQ(page->lock, 0u) << step;
        const uint8_t type = static_cast<uint8_t>(random() % 5);
        const uint32_t count = 1 + random() % 255;
        // The current page can differ from the last step, so the serializer is bound to it again.
        // This also restarts used at zero, which is why the checks below see a single block.
        zur_data_serializer_reset(&serializer, ts, page);
        // The fill level counts from the start of the page object, so before the write it is also
        // the offset of the new block.
        const uint64_t before = page->filled_bytes;
        const uint32_t written = zur_data_serializer_write_events(&serializer, 0, type, events.data(), count);
        ASSERT_LE(written, count);
        // Either a full header with its events was written or nothing at all. For example, 3
        // events of 333 bytes use 16 + 999 = 1015 bytes.
        ASSERT_EQ(serializer.used, written ? 16 + written * uint64_t(sizes[type]) : 0u);
        if (written) {
            const auto* header =
                reinterpret_cast<const zur_event_header_t*>(reinterpret_cast<uint8_t*>(page) + before);
            ASSERT_EQ(header->num_events, written);
            ASSERT_EQ(header->type_index, type);
            ASSERT_EQ(memcmp(header + 1, events.data(), written * sizes[type]), 0);
        }
        // Writing does not move the page's own fill level. Without this call the next reset would
        // start at the same place and overwrite the block.
        zur_data_page_consume_free_space(page, serializer.used);
        ASSERT_LE(page->filled_bytes, page->page_size) << step;
        written_total += written;
        bytes_total += serializer.used;
        if (written < count) zur_page_manager_swap_pages(pm); // full: hand it over
    }
    // Guards against a run that passes because hardly anything was written.
    EXPECT_GT(written_total, 1000u);
    EXPECT_GT(bytes_total, 100000u);
    // The page manager is bound to the type system, so it goes first.
    zur_destroy_page_manager(pm);
    zur_destroy_type_system(ts);
}

} // namespace
