/*
 * Writes opaque events into real pages and reads them back from the raw bytes with a small parser
 * of its own. A payload goes out either whole, through zur_opaque_events_write(), or in chunks,
 * through a begin call, repeated next calls and a done call. Either way the serializer is reset on
 * the page before a write, and its used count is consumed afterwards. Parse() then walks a copy of
 * the page, using the type sizes held in schema_. The hexdump test at the end needs none of this.
 */
#include "data/zur_opaque_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/page_test_support.h"
#include "data/zur_hexdump.h"
#include "data/zur_page_manager.h"

namespace {

using zur::test::LogCapture;

// The bytes all differ, so a swapped group would show in the text form that the error message test
// expects: 10111213-2021-3031-4041-505152535455.
const uint8_t kAppId[16] = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x30, 0x31,
                            0x40, 0x41, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55};

// One opaque record as read back from raw page bytes.
struct Record {
    std::string type_name;
    uint64_t timestamp = 0;
    // 0 is an event written whole, 1 the metadata of a chunked event and 2 one chunk of its
    // payload.
    uint8_t subtype = 0;
    // Both words are zero for whole events. For chunked ones the first word is the total payload
    // size in the metadata record and the byte offset in a data record; the second is the event
    // number.
    uint32_t priv[2] = {};
    uint8_t app_id[16] = {};
    uint64_t user1 = 0, user2 = 0;
    std::string data;
};

class OpaqueEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts_ = zur_create_type_system();
        uint8_t index = 0;
        schema_ = zur_type_system_add_schema(ts_, "opaque", 0x501, &index);
        writer_ = zur_opaque_events_create(schema_);
        ASSERT_NE(writer_, nullptr);
    }
    // The type system goes last because the writer was made from its schema and the page manager
    // is bound to it. Tests that never call Bind() pass a null pm_ here.
    void TearDown() override
    {
        zur_opaque_events_delete(writer_);
        zur_destroy_page_manager(pm_);
        zur_destroy_type_system(ts_);
    }

    // The type system is bound before the first swap, since Parse() expects a schemas block in the
    // page that comes back. EXPECT is used because the fatal ASSERT macros need a function
    // returning void.
    zur_data_page_t* Bind(uint64_t page_size, uint8_t pages = 1)
    {
        const zur_page_allocation_t record{};
        pm_ = zur_create_page_manager(pages, 0, page_size, &record);
        EXPECT_TRUE(zur_page_manager_set_type_system(pm_, ts_, ZUR_PAGE_MANAGER_BIND_STAGED));
        return zur_page_manager_swap_pages(pm_);
    }

    // Walks the blocks of a page copy: the schemas block, then event blocks.
    std::vector<Record> Parse(const std::vector<uint8_t>& page) const
    {
        std::vector<Record> records;
        // Structures are copied out instead of being cast in place. Record sizes such as 61 are
        // odd, so a later block header can start at an unaligned address.
        zur_data_page_t header;
        memcpy(&header, page.data(), sizeof(header));
        // The schemas block takes bytes 720 to 975, so the first event block starts at 976.
        size_t at = 720;
        EXPECT_EQ(memcmp(page.data() + at, "ZURS", 4), 0);
        at += 256;
        while (at < header.filled_bytes) {
            zur_event_header_t event;
            memcpy(&event, page.data() + at, sizeof(event));
            EXPECT_EQ(memcmp(event.magic, "ZURE", 4), 0);
            EXPECT_EQ(event.schema_index, 0);
            const zur_type_definition_t* type = schema_->types[event.type_index];
            at += 16;
            // The step is the full size of the type, not the size of the payload. Nine bytes
            // stored in opaque_event_16 still take 53 + 16 = 69 bytes, and data_size tells how
            // many of the last 16 count.
            for (int i = 0; i < event.num_events; ++i, at += type->size) {
                EXPECT_LE(at + type->size, header.filled_bytes);
                // The fields are packed without padding: 8 + 1 + 8 + 16 + 8 + 8 + 4 = 53 bytes
                // come before the data. These offsets must agree with the ones checked in
                // TwelveTypesWithTheFixedLayout.
                const uint8_t* r = page.data() + at;
                Record record;
                record.type_name = type->name;
                memcpy(&record.timestamp, r, 8);
                record.subtype = r[8];
                memcpy(record.priv, r + 9, 8);
                memcpy(record.app_id, r + 17, 16);
                memcpy(&record.user1, r + 33, 8);
                memcpy(&record.user2, r + 41, 8);
                uint32_t size = 0;
                memcpy(&size, r + 49, 4);
                EXPECT_LE(size + 53u, type->size);
                record.data.assign(reinterpret_cast<const char*>(r + 53), size);
                records.push_back(record);
            }
        }
        // The walk has to end exactly at the fill mark; a wrong type size or event count would
        // stop it elsewhere.
        EXPECT_EQ(at, header.filled_bytes);
        return records;
    }

    // The copy must be taken before the next swap, because a manager with two pages hands the same
    // memory out again.
    std::vector<uint8_t> Snapshot(const zur_data_page_t* page) const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(page);
        return std::vector<uint8_t>(bytes, bytes + page->page_size);
    }

    zur_type_system_t* ts_ = nullptr;
    zur_schema_t* schema_ = nullptr;
    zur_opaque_events_t* writer_ = nullptr;
    zur_page_manager_t* pm_ = nullptr;
};

TEST_F(OpaqueEventsTest, TwelveTypesWithTheFixedLayout)
{
    ASSERT_EQ(schema_->num_types, 12);
    EXPECT_EQ(writer_->fixed_size, 53);
    // The largest type carries a constant's name where the others carry a number, so its capacity
    // has to come from its size and not from its name.
    const char* last = "opaque_event_OPAQUE_EVENT_MAX_SIZE";
    EXPECT_STREQ(schema_->types[11]->name, last);
    EXPECT_EQ(schema_->types[11]->size, 53u + 32768);
    // Plain doubling from 8 would put 2048 at index 8. That step is left out, so payloads just
    // above 1024 bytes go straight to the 4096 type.
    EXPECT_STREQ(schema_->types[8]->name, "opaque_event_4096");
    EXPECT_EQ(schema_->types[0]->size, 61u);
    const zur_type_definition_t* type = schema_->types[0];
    const char* names[] = {"timestamp",     "type",          "priv",      "app_id",
                           "user_defined1", "user_defined2", "data_size", "data"};
    const uint64_t offsets[] = {0, 8, 9, 17, 33, 41, 49, 53};
    ASSERT_EQ(type->num_fields, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(type->fields[i]->field_name, names[i]);
        EXPECT_EQ(type->fields[i]->offset, offsets[i]);
    }
    EXPECT_EQ(zur_opaque_events_get_max_size(), 32768u);
}

TEST_F(OpaqueEventsTest, SmallestTypeThatHoldsThePayload)
{
    // The four records take 61 + 69 + 4149 + 32821 = 37100 bytes. With 976 bytes in front and up
    // to four 16-byte event headers that makes 38140, well within the 67584 bytes of the page.
    zur_data_page_t* page = Bind(64 * 1024 + 2048);
    const struct {
        uint32_t size;
        const char* type;
    } cases[] = {{0, "opaque_event_8"},
                 {9, "opaque_event_16"},
                 {2000, "opaque_event_4096"},
                 {32768, "opaque_event_OPAQUE_EVENT_MAX_SIZE"}};
    std::vector<uint8_t> payload(40000, 0x5a);
    for (const auto& c : cases) {
        zur_data_serializer_t serializer{};
        zur_data_serializer_reset(&serializer, ts_, page);
        ASSERT_TRUE(zur_opaque_events_write(writer_, &serializer, 0, kAppId, 1, 2, payload.data(), c.size))
            << c.size;
        // This moves the page's fill mark past the record. Without it the next reset would start
        // from the same place and the records would overwrite each other.
        zur_data_page_consume_free_space(page, serializer.used);
    }
    const std::vector<Record> records = Parse(Snapshot(page));
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].type_name, cases[i].type);
        EXPECT_EQ(records[i].data.size(), cases[i].size);
        EXPECT_EQ(records[i].subtype, 0);
        EXPECT_EQ(records[i].priv[0] | records[i].priv[1], 0u);
        EXPECT_EQ(records[i].user1, 1u);
        EXPECT_EQ(records[i].user2, 2u);
        EXPECT_GT(records[i].timestamp, 0u);
    }
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_data_serializer_t serializer{};
    zur_data_serializer_reset(&serializer, ts_, page);
    // One byte more than the largest type holds. The message shows that the type lookup refuses
    // it, whatever room the page has.
    EXPECT_FALSE(zur_opaque_events_write(writer_, &serializer, 0, kAppId, 1, 2, payload.data(), 32769));
    EXPECT_EQ(
        log.count("[opaque events] cannot find type for event 10111213-2021-3031-4041-505152535455 of 32769 "
                  "bytes"),
        1u);
}

TEST_F(OpaqueEventsTest, LargestPayloadForFreeBytes)
{
    // A record needs 53 fixed bytes and a 16-byte event header besides its data. 1100 - 69 = 1031
    // leaves room for 1024, while 1077 - 69 = 1008 falls back to 512. 4096 bytes also give 1024,
    // since there is no 2048 type. With 54 bytes or fewer not even the smallest type fits, and the
    // result is 0.
    const struct {
        uint64_t free;
        uint32_t size;
    } cases[] = {{61440, 32768}, {4096, 1024}, {1100, 1024}, {1077, 512}, {54, 0}, {53, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(zur_opaque_events_max_write_data_size(writer_, c.free), c.size) << c.free;
}

TEST_F(OpaqueEventsTest, SmallChunkedEventInOnePage)
{
    zur_data_page_t* page = Bind(8192);
    // A null key ends the list, while a null value only gives an empty one. Each pair is stored as
    // key=value with a closing zero byte: 4 bytes for a=1 and 3 for b= make the 7 checked below.
    const zur_opaque_event_meta_t meta[] = {{"a", "1"}, {"b", nullptr}, {nullptr, nullptr}};
    const std::string payload = "twenty bytes payload";
    zur_opaque_events_write_ctx_t* first = zur_opaque_events_write_begin(
        writer_, meta, kAppId, 3, 4, payload.data(), static_cast<int32_t>(payload.size()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->meta_length, 7u);
    EXPECT_EQ(memcmp(first->meta, "a=1\0b=\0", 7), 0);
    zur_data_serializer_t serializer{};
    zur_data_serializer_reset(&serializer, ts_, page);
    // A single call writes both the metadata record and the only chunk, because the page has room
    // for both. True means that nothing is left to write.
    ASSERT_TRUE(zur_opaque_events_write_next(first, &serializer, 0));
    zur_data_page_consume_free_space(page, serializer.used);
    zur_opaque_events_write_done(first);

    const std::vector<Record> records = Parse(Snapshot(page));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subtype, 1);
    EXPECT_EQ(records[0].priv[0], 20u);
    EXPECT_EQ(records[0].priv[1], 0u);
    EXPECT_EQ(records[0].data, std::string("a=1\0b=\0", 7));
    // Twenty bytes are too many for the 16-byte type. The payload still reads back as 20 bytes
    // because data_size keeps the real length.
    EXPECT_EQ(records[1].type_name, "opaque_event_32");
    EXPECT_EQ(records[1].subtype, 2);
    EXPECT_EQ(records[1].priv[0], 0u);
    EXPECT_EQ(records[1].data, payload);
    EXPECT_EQ(memcmp(records[1].app_id, kAppId, 16), 0);

    zur_opaque_events_write_ctx_t* second =
        zur_opaque_events_write_begin(writer_, nullptr, kAppId, 0, 0, "x", 1);
    // Numbers start at 0 and rise with each begin on the same writer. The context is released
    // through the done call even though nothing was written from it.
    EXPECT_EQ(second->event_number, 1u);
    zur_opaque_events_write_done(second);
}

// A 100 KiB payload spread over pages of 16 KiB, each page copied out as a
// consumer would, then reassembled from the raw bytes alone.
TEST_F(OpaqueEventsTest, LargePayloadChunkedAcrossPagesReassembles)
{
    zur_data_page_t* page = Bind(16 * 1024, 2);
    std::string payload(100 * 1024, '\0');
    // The byte value depends on the position, so a chunk that is lost, repeated or misplaced shows
    // in the final comparison.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 7919) >> 3);
    const zur_opaque_event_meta_t meta[] = {{"name", "core.dump"}, {"encoding", "raw"}, {nullptr, nullptr}};
    zur_opaque_events_write_ctx_t* ctx = zur_opaque_events_write_begin(
        writer_, meta, kAppId, 11, 22, payload.data(), static_cast<int32_t>(payload.size()));
    ASSERT_NE(ctx, nullptr);
    std::vector<std::vector<uint8_t>> copies;
    zur_data_serializer_t serializer{};
    // The limit on rounds keeps a writer that makes no progress from looping forever.
    for (int round = 0; round < 100; ++round) {
        zur_data_serializer_reset(&serializer, ts_, page);
        // False means the page is used up with payload still left. The context remembers its
        // position, so the next call goes on from there on a new page.
        const bool done = zur_opaque_events_write_next(ctx, &serializer, 0);
        zur_data_page_consume_free_space(page, serializer.used);
        ASSERT_LE(page->filled_bytes, page->page_size);
        copies.push_back(Snapshot(page));
        if (done) break;
        page = zur_page_manager_swap_pages(pm_);
        ASSERT_NE(page, nullptr);
    }
    zur_opaque_events_write_done(ctx);
    // At most 16384 - 976 = 15408 bytes of a page can hold events, and 102400 / 15408 is about
    // 6.6, so fewer than seven pages cannot be enough.
    ASSERT_GE(copies.size(), 7u);

    std::string metadata, assembled;
    uint32_t total = 0;
    for (const auto& copy : copies) {
        for (const Record& r : Parse(copy)) {
            EXPECT_EQ(memcmp(r.app_id, kAppId, 16), 0);
            EXPECT_EQ(r.user1, 11u);
            EXPECT_EQ(r.user2, 22u);
            EXPECT_EQ(r.priv[1], 0u); // event number
            if (r.subtype == 1) {
                // The metadata has to come before the first chunk, so that a reader knows the
                // total size before any data arrives.
                EXPECT_TRUE(assembled.empty());
                metadata = r.data;
                total = r.priv[0];
            } else {
                ASSERT_EQ(r.subtype, 2);
                EXPECT_EQ(r.priv[0], assembled.size()); // chunks arrive in order
                assembled += r.data;
            }
        }
    }
    // The length is given because the text contains zero bytes: 15 for the first pair and 13 for
    // the second. Without it the string would end after core.dump.
    EXPECT_EQ(metadata, std::string("name=core.dump\0encoding=raw\0", 28));
    EXPECT_EQ(total, payload.size());
    EXPECT_EQ(assembled, payload);
}

TEST(Hexdump, LinesOfSixteenBytes)
{
    const uint8_t three[] = {0x41, 0x00, 0x7e};
    std::ostringstream out;
    out << std::dec;
    EXPECT_TRUE(hexdump(out, three, three + 3));
    // A short line is not padded before its text column, and the zero byte is shown as a dot.
    EXPECT_EQ(out.str(), "00000000: 41 00 7e   |A.~|\n");
    out << 255; // format flags restored
    // Had the hexadecimal format been left on the stream, this would read ff.
    EXPECT_EQ(out.str().substr(out.str().size() - 3), "255");
    const std::string text = "0123456789abcdefXY";
    EXPECT_EQ(hexdump(text),
              "00000000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66   |0123456789abcdef|\n"
              "00000010: 58 59   |XY|\n");
    EXPECT_EQ(hexdump(std::string()), "");
}

} // namespace
