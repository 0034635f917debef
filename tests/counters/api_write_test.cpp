// Writing events, counters records, opaque events and blocks through an
// API context; pages are read back from their raw bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "counters/api_test_support.h"
#include "counters/zur_api.h"
#include "counters/zur_api_context_impl.h"
#include "data/page_test_support.h"
#include "data/zur_schema_json.h"

namespace zur::test {
namespace {

// Independent reader of one page: header sizes, then every block by its
// magic, then the padding after filled_bytes.
const char kPageDecoder[] = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
page_size, filled = struct.unpack_from('<QQ', b, 8)
out = ['size=%d' % page_size]
off = 720
ids = []
while off < filled:
    magic = b[off:off+4]
    if magic == b'ZURS':
        size, n = struct.unpack_from('<HH', b, off + 4)
        assert b[off+252:off+256] == b'zurs'
        out.append('S%d' % n)
        off += size
    elif magic == b'ZURE':
        ts, si, ti, n = struct.unpack_from('<QBHB', b, off + 4)
        off += 16
        recs = [struct.unpack_from('<IQB', b, off + 16 * i) for i in range(n)]
        ids += [r[0] for r in recs]
        assert all(r[1] == r[0] * 3 and r[2] == r[0] % 2 for r in recs)
        out.append('E%d:%d:%d' % (si, ti, n))
        off += 16 * n
    else:
        out.append('?' + magic.hex())
        break
pad = b[filled:page_size]
out.append('pad=%d' % len(pad))
out.append('padok=%s' % (pad == b'\x2d' * len(pad)))
out.append('ids=%d..%d' % (ids[0], ids[-1]) if ids else 'ids=none')
print(' '.join(out))
)PY";

std::string DecodePage(const std::vector<uint8_t>& page)
{
    TempFile file("page.bin");
    file.write(page.data(), page.size());
    return RunPython(kPageDecoder, file.path());
}

std::vector<SampleEvent> Events(uint32_t first, uint32_t count)
{
    std::vector<SampleEvent> events(count);
    for (uint32_t i = 0; i < count; ++i) {
        events[i] = {};
        events[i].id = first + i;
        events[i].value = uint64_t{first + i} * 3;
        events[i].flag = static_cast<uint8_t>((first + i) % 2);
    }
    return events;
}

class ApiWriteTest : public ApiTest {};

TEST_F(ApiWriteTest, ThreeHundredEventsGiveTwoFiveFiveAndFortyFiveAcrossTwoPages)
{
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    const auto events = Events(0, 300);
    ASSERT_TRUE(zur_api_write_event_ts(context, events.data(), 1234567, 0, 300));
    ASSERT_EQ(Fakes().exporter_pages.size(), 1u);
    zur_api_force_write(context);
    ASSERT_EQ(Fakes().exporter_pages.size(), 2u);
    const uint64_t first_fill = 720 + 256 + 16 + 255 * 16;
    EXPECT_EQ(DecodePage(Fakes().exporter_pages[0]),
              "size=61440 S1 E0:0:255 pad=" + std::to_string(61440 - first_fill) +
                  " padok=True ids=0..254\n");
    EXPECT_EQ(DecodePage(Fakes().exporter_pages[1]),
              "size=61440 S1 E0:0:45 pad=" + std::to_string(61440 - (720 + 256 + 16 + 45 * 16)) +
                  " padok=True ids=255..299\n");
    // The event header carries the given timestamp.
    uint64_t ts = 0;
    memcpy(&ts, Fakes().exporter_pages[1].data() + 720 + 256 + 4, sizeof(ts));
    EXPECT_EQ(ts, 1234567u);
    EXPECT_TRUE(zur_api_destroy_context(context));
    EXPECT_EQ(Fakes().exporter_pages.size(), 2u) << "an empty page is not handed on at destruction";
}

TEST_F(ApiWriteTest, WritesRotatePagesWhenFullAndRefuseWhatNeverFits)
{
    params_->buffer_size = 1024; // 1024 - 720 - 256 = 48 bytes: one header and two events
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    const auto events = Events(10, 5);
    ASSERT_TRUE(zur_api_write_event(context, events.data(), 0, 5));
    zur_api_force_write(context);
    ASSERT_EQ(Fakes().exporter_pages.size(), 3u);
    EXPECT_EQ(DecodePage(Fakes().exporter_pages[0]), "size=1024 S1 E0:0:2 pad=0 padok=True ids=10..11\n");
    EXPECT_EQ(DecodePage(Fakes().exporter_pages[2]), "size=1024 S1 E0:0:1 pad=16 padok=True ids=14..14\n");

    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_FALSE(zur_api_write_event(context, events.data(), 7, 1)); // no such type: size 0 never fits
    zur_api_destroy_context(context);

    // A type larger than an empty page.
    provider_.initialize = [](zur_api_context_t* c, zur_api_provider_t*) {
        static const zur_api_event_field_info_t big[] = {{"blob", "", "uint8_t", 0, 400}};
        uint8_t index = 0;
        return zur_api_add_event_type(c, "big", big, 1, &index) == 0;
    };
    context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    std::vector<uint8_t> blob(400, 1);
    EXPECT_FALSE(zur_api_write_event(context, blob.data(), 0, 1));
    EXPECT_GE(log.count("cannot fit buffer of page"), 1u);
    zur_api_destroy_context(context);
}

TEST_F(ApiWriteTest, PageFormatGuardAndItsSetting)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(zur_api_get_page_format(nullptr), ZUR_API_PAGE_FORMAT_UNSET);
    EXPECT_FALSE(zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_UNSET));
    EXPECT_EQ(log.count("zur_api_claim_page_format: invalid arguments"), 1u);

    EXPECT_TRUE(zur_api_write_event_ts(context, nullptr, 1, 0, 0))
        << "count 0 claims EVENTS and writes nothing";
    EXPECT_EQ(zur_api_get_page_format(context), ZUR_API_PAGE_FORMAT_EVENTS);
    uint32_t size = 0;
    EXPECT_EQ(zur_api_get_counters_buffer(context, 1, &size), nullptr);
    EXPECT_EQ(log.count("zur_api context already bound to page_format EVENTS, cannot use as COUNTERS"), 1u);

    env_.set("ZUR_API_DISABLE_PAGE_FORMAT_CHECK", "1");
    EXPECT_FALSE(zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_COUNTERS)) << "cached reading";
    zur_api_reset_page_format_check_cache();
    EXPECT_TRUE(zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_COUNTERS));
    EXPECT_EQ(zur_api_get_page_format(context), ZUR_API_PAGE_FORMAT_EVENTS);
    EXPECT_EQ(log.count("ZUR_API_DISABLE_PAGE_FORMAT_CHECK=1: page_format guard disabled"), 1u);

    env_.unset("ZUR_API_DISABLE_PAGE_FORMAT_CHECK");
    zur_api_reset_page_format_check_cache();
    EXPECT_FALSE(zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_COUNTERS));
    zur_api_destroy_context(context);
}

bool DeclareCounters(zur_api_context_t* context, zur_api_provider_t*)
{
    // 84-byte record: ten 8-byte values and one 4-byte string.
    for (int i = 0; i < 10; ++i) {
        const std::string name = "c" + std::to_string(i);
        zur_api_counter_info_t info{name.c_str(), "", "", ZUR_DATA_TYPE_UINT64, 0, 0, 0};
        int32_t index = -1;
        if (!zur_api_add_counter(context, &info, i < 5 ? "g1" : "g2", &index) || index != i % 5) return false;
    }
    zur_api_counter_info_t text{"label", "", "", ZUR_DATA_TYPE_STRING, 0, 0, 4};
    int32_t index = -1;
    return zur_api_add_counter(context, &text, "g2", &index) && index == 5;
}

TEST_F(ApiWriteTest, CountersRecordsFillWholeBlocksAndRotate)
{
    provider_.initialize = &DeclareCounters;
    params_->buffer_size = 200; // two 100-byte blocks per page
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(zur_api_get_counters_schema_size(context), 84u);

    std::vector<uint8_t*> records;
    for (int i = 0; i < 3; ++i) {
        uint32_t size = 0;
        auto* record = static_cast<uint8_t*>(zur_api_get_counters_buffer(context, 1000 + i, &size));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(size, 84u);
        memset(record, 0x11 * (i + 1), size);
        records.push_back(record);
    }
    // Third record: the full first page went out and a fresh one started.
    ASSERT_EQ(Fakes().exporter_pages.size(), 1u);
    const auto& page = Fakes().exporter_pages[0];
    zur_data_page_t header;
    memcpy(&header, page.data(), sizeof(header));
    EXPECT_EQ(header.page_size, 920u);
    EXPECT_EQ(header.filled_bytes, 920u);
    EXPECT_EQ(header.block_size, 100u);
    for (int b = 0; b < 2; ++b) {
        const uint8_t* block = page.data() + 720 + 100 * b;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 4), "ZURD");
        uint64_t ts = 0;
        memcpy(&ts, block + 8, sizeof(ts));
        EXPECT_EQ(ts, 1000u + b);
        EXPECT_EQ(block[16], 0x11 * (b + 1));
        EXPECT_EQ(block[99], 0x11 * (b + 1));
    }
    zur_api_destroy_context(context);
    EXPECT_EQ(Fakes().exporter_pages.size(), 2u) << "the partly filled page is flushed at destruction";
}

TEST_F(ApiWriteTest, CounterDeclarationsAreCheckedBeforeAnyGroupIsMade)
{
    zur_api_context_t* context = zur_api_init_context_with_schema("declared", 1);
    ASSERT_NE(context, nullptr);
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    struct Case {
        int32_t type;
        int32_t length;
        const char* units;
        bool ok;
        int32_t final_length;
        const char* message;
    };
    const Case cases[] = {
        {ZUR_DATA_TYPE_STRING, 0, "", false, 0, "Counter length 0 is not allowed: x"},
        {ZUR_DATA_TYPE_INT128, 0, "", true, 16, "Received 0 length 128-bit counter 'x'. Updating to 16"},
        {ZUR_DATA_TYPE_UINT64, 0, "", true, 8, "Received 0 length counter 'x'. Updating to 8"},
        {ZUR_DATA_TYPE_STRING, 3, "", false, 3, "Counter length cannot be odd. Length = 3"},
        {ZUR_DATA_TYPE_UINT64, 8, nullptr, false, 8, "Units may not be null.  Use empty string instead"},
    };
    for (const Case& c : cases) {
        log.clear();
        zur_api_counter_info_t info{"x", "", c.units, c.type, 0, 0, c.length};
        int32_t index = -1;
        EXPECT_EQ(zur_api_add_counter(context, &info, c.ok ? "ok" : "refused", &index), c.ok) << c.message;
        EXPECT_EQ(info.length, c.final_length) << c.message;
        EXPECT_EQ(log.count(c.message), 1u) << c.message;
    }
    // Only the accepted counters made a group, and both landed in it.
    zur_counters_schema_t* cs = context->type_system->counters_schema;
    ASSERT_EQ(cs->num_groups, 1u);
    EXPECT_STREQ(cs->groups[0]->name, "ok");
    EXPECT_EQ(cs->groups[0]->num_counters, 2u);
    EXPECT_EQ(zur_api_get_group_impl(cs, "refused"), nullptr);

    ASSERT_TRUE(zur_api_context_apply_schema(context, params_));
    zur_api_counter_info_t late{"late", "", "", ZUR_DATA_TYPE_UINT64, 0, 0, 8};
    int32_t index = -1;
    EXPECT_FALSE(zur_api_add_counter(context, &late, "ok", &index)) << "frozen after the second stage";
    zur_api_destroy_context(context);
}

TEST_F(ApiWriteTest, OpaqueEventsUseTheFreeBytesOfAFreshPage)
{
    params_->opaque_events_enabled = true;
    uint8_t sample_index = 0;
    provider_.data = &sample_index;
    const uint8_t app_id[16] = {1, 2, 3};
    // The size promised must fit a fresh page, small pages included.
    for (const uint64_t buffer_size : {2048u, 4096u, 61440u}) {
        ResetFakes();
        params_->buffer_size = buffer_size;
        zur_api_context_t* context = zur_api_create_context(params_, &provider_);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(sample_index, ZUR_OPAQUE_EVENT_NUM_TYPES) << "opaque types come first";
        const uint16_t max = zur_api_opaque_event_max_data_size(context);
        ASSERT_GT(max, 0u) << buffer_size;
        EXPECT_LT(max, buffer_size - 720 - 256 - 16 - ZUR_OPAQUE_EVENT_FIXED_SIZE + 1);
        std::vector<uint8_t> payload(max, 0x5a);
        EXPECT_TRUE(zur_api_opaque_event_write(context, app_id, 7, 8, payload.data(), max)) << buffer_size;
        EXPECT_TRUE(Fakes().exporter_pages.empty()) << "fits the first page: " << buffer_size;
        EXPECT_TRUE(zur_api_opaque_event_write(context, app_id, 7, 8, payload.data(), max)) << buffer_size;

        // Chunked with metadata, spread over pages.
        const zur_opaque_event_meta_t meta[] = {{"k", "v"}, {nullptr, nullptr}};
        std::vector<uint8_t> large(3 * buffer_size, 0x33);
        const size_t before = Fakes().exporter_pages.size();
        EXPECT_TRUE(zur_api_opaque_event_write_ex(context, meta, app_id, 1, 2, large.data(),
                                                  static_cast<uint32_t>(large.size())));
        EXPECT_GE(Fakes().exporter_pages.size(), before + 2);
        zur_api_destroy_context(context);
    }

    params_->opaque_events_enabled = false;
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(zur_api_opaque_event_max_data_size(context), 0u);
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const uint8_t payload[4] = {};
    EXPECT_FALSE(zur_api_opaque_event_write(context, app_id, 0, 0, payload, 4));
    EXPECT_EQ(log.count("[api] cannot write opaque events (disabled?)"), 1u);
    zur_api_destroy_context(context);
}

TEST_F(ApiWriteTest, CopyBufferBlobsAndStamps)
{
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    std::vector<uint8_t> schemas(256, 0);
    memcpy(schemas.data(), "ZURS", 4);
    EXPECT_TRUE(internal_zur_api_copy_buffer(context, schemas.data(), 256, true));
    EXPECT_TRUE(zur_api_is_empty_data_page(context)) << "a lone schemas block is not copied";
    EXPECT_FALSE(internal_zur_api_copy_buffer(context, schemas.data(), 200, true));
    EXPECT_EQ(log.count("first block marked as schemas block but buffer is smaller"), 1u);

    std::vector<uint8_t> blocks(256 + 32, 0x42);
    memcpy(blocks.data(), "ZURS", 4);
    ASSERT_TRUE(internal_zur_api_copy_buffer(context, blocks.data(), blocks.size(), true));
    const uint8_t id[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_TRUE(internal_zur_api_set_data_page_schema_id(context, id));
    zur_api_set_first_timestamp(context, 42);
    zur_api_force_write(context);
    ASSERT_EQ(Fakes().exporter_pages.size(), 1u);
    zur_data_page_t header;
    memcpy(&header, Fakes().exporter_pages[0].data(), sizeof(header));
    EXPECT_EQ(header.filled_bytes, 720u + 256 + 32);
    EXPECT_EQ(header.first_timestamp, 42u);
    EXPECT_EQ(memcmp(header.schema_id, id, 16), 0);
    EXPECT_EQ(Fakes().exporter_pages[0][720 + 256], 0x42);

    // A blob goes to the exporter manager only, on a page of its own.
    const char bytes[] = "blob bytes";
    EXPECT_TRUE(zur_api_write_blob_data(context, bytes, sizeof(bytes)));
    EXPECT_EQ(Fakes().calls.back(), "exporter_manager");
    EXPECT_EQ(Fakes().exporter_pages.size(), 2u);
    zur_api_destroy_context(context);

    env_.set("ZUR_API_ENABLE_EXPORT_MANAGER", "0");
    context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(zur_api_write_blob_data(context, bytes, sizeof(bytes)));
    EXPECT_EQ(Fakes().exporter_pages.size(), 2u);
    zur_api_destroy_context(context);
}

TEST_F(ApiWriteTest, SchemaIdsAndTimestamps)
{
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    uint8_t id[16] = {};
    ASSERT_TRUE(internal_zur_api_get_events_schema_id(context, id));
    uint8_t expected[16] = {};
    ASSERT_TRUE(zur_schema_extract_id(zur_api_dbg_get_schema(context), expected));
    EXPECT_EQ(memcmp(id, expected, 16), 0);
    // The page's schemas block names the same id.
    const auto events = Events(1, 1);
    ASSERT_TRUE(zur_api_write_event(context, events.data(), 0, 1));
    zur_api_force_write(context);
    ASSERT_EQ(Fakes().exporter_pages.size(), 1u);
    EXPECT_EQ(memcmp(Fakes().exporter_pages[0].data() + 720 + 16, id, 16), 0);
    uint8_t counters_id[16] = {};
    EXPECT_TRUE(internal_zur_api_get_counters_schema_id(context, counters_id));
    zur_api_destroy_context(context);

    EXPECT_EQ(zur_api_timestamp_from_time(1700000000), 1700000000000000ull);
    struct tm t {};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_isdst = -1;
    EXPECT_EQ(zur_api_timestamp_from_tm(&t), static_cast<uint64_t>(mktime(&t)) * 1000000u);
    char* text = zur_api_get_str_timestamp();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), strlen("2024-01-02 00:00:00.000"));
    free(text);
}

} // namespace
} // namespace zur::test
