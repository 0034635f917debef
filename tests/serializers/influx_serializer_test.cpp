/*
 * Checks the conversion of a binary data page into InfluxDB line protocol, first for whole pages
 * and then for the single steps. A page yields its event lines first, then one line per time
 * series: the template step decides which counters belong to the node, CPU, port or adapter
 * series, and the block step prints them with tags and time. The fixture supplies the page, the
 * type definitions and the sample values. The clock offset and the log function are process-wide,
 * so the test class sets them before each test and puts them back after it.
 */
#include "serializers/zur_influx_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../common/captured_log.h"
#include "common/zur_timestamp.h"
#include "serializer_fixture.h"
#include "serializers/zur_influx_serializer_api.h"

namespace {

using zur::data::InfluxSerializer;
using zur::test::CapturedLog;
using zur::test::CounterSpec;
using zur::test::ExactCopy;
using zur::test::PageBuilder;
using zur::test::SerializerFixture;

// The values hold a space and a comma, so each full line also checks tag escaping. Tags are
// printed sorted by name, which puts dc before host.
const InfluxSerializer::Tags kTags = {{"host", "a b"}, {"dc", "x,y"}};

class InfluxSerializerTest : public ::testing::Test, protected SerializerFixture {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
        // Each test starts with every warning limiter due.
        offset_ = zur_timestamp_get_offset();
        // Each test runs 100 s later than the one before it, far more than the 10 s window of the
        // warnings. With a constant shift, a warning in one test could silence the same warning in
        // the next.
        zur_timestamp_set_offset(offset_ + (++shift_) * 100000000LL);
    }
    void TearDown() override
    {
        zur_timestamp_set_offset(offset_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    // Serializes a copy of the page, never the builder's own buffer. The copy lives until the
    // strings have been returned.
    std::vector<std::string> Serialize(PageBuilder& page)
    {
        auto exact = ExactCopy(page.page());
        return serializer_.SerializeDataPage(kTags, reinterpret_cast<zur_data_page_t*>(exact.get()), types);
    }

    InfluxSerializer serializer_;
    int64_t offset_ = 0;
    // Static because googletest creates a new fixture object for each test; an ordinary member
    // would start from 0 every time.
    static inline int shift_ = 0;
};

TEST_F(InfluxSerializerTest, PageGivesEventLinesThenSeriesInNodeCpuPortAdapterOrder)
{
    auto page = Page();
    // Nested event fields are flattened into dotted names with array indexes, as in
    // link.lanes.1.ok. A counter loses the prefix of its series, so brx5_1:1:port_rcv_data is
    // printed as port_rcv_data with the adapter and port moved to tags. There is no port 3, so
    // brx5_1:3:x stays in the node series under its full name. The colon in the prefix keeps
    // brx5_1 from taking the counters of brx5_10.
    const std::vector<std::string> expected = {
        R"(port_event,dc=x\,y,host=a\ b rates.0=1i,rates.1=2i,rates.2=3i,link.lanes.0.err=4i,link.lanes.0.ok=true,)"
        R"(link.lanes.1.err=5i,link.lanes.1.ok=false,name="ab",total=7i,in\ bytes=9i 1700000000123)",
        R"(node_counters,dc=x\,y,host=a\ b,node_guid=0x0002c90300a1b2c3,system_image_guid=0x0002c90300a1b2c0 )"
        R"(brx5_1:3:x=3i,load=1.500000,flags="0x000000000000002a",label="a\"b\\",)"
        R"(mask="0b0000000000000000000000000000000000000000000000000000000000000101" 1700000000123)",
        R"(cpu_counters,cpu_num=0,dc=x\,y,host=a\ b,node_guid=0x0002c90300a1b2c3,)"
        R"(system_image_guid=0x0002c90300a1b2c0 user=0.250000 1700000000123)",
        R"(hca_port_counters,dc=x\,y,hca_name=brx5_1,host=a\ b,node_guid=0x0002c90300a1b2c3,)"
        R"(port_guid=0x0002c90300a1b2c4,port_num=1 port_rcv_data=100i 1700000000123)",
        R"(hca_port_counters,dc=x\,y,hca_name=brx5_1,host=a\ b,node_guid=0x0002c90300a1b2c3,)"
        R"(port_guid=0x0002c90300a1b2c5,port_num=2 port_xmit_data=200i 1700000000123)",
        R"(hca_port_counters,dc=x\,y,hca_name=brx5_10,host=a\ b,node_guid=0x0002c90300d4e5f6,)"
        R"(port_guid=0x0002c90300d4e5f7,port_num=1 port_rcv_data=1000i 1700000000123)",
        R"(hca_port_counters,dc=x\,y,hca_name=brx5_10,host=a\ b,node_guid=0x0002c90300d4e5f6,)"
        R"(port_guid=0x0002c90300d4e5f8,port_num=2 port_xmit_data=2000i 1700000000123)",
        R"(hca_counters,dc=x\,y,hca_name=brx5_1,host=a\ b,node_guid=0x0002c90300a1b2c3,)"
        R"(system_image_guid=0x0002c90300a1b2c0 temperature=-5i 1700000000123)",
        R"(hca_counters,dc=x\,y,hca_name=brx5_10,host=a\ b,node_guid=0x0002c90300d4e5f6,)"
        R"(system_image_guid=0x0002c90300d4e5f0 temperature=45i 1700000000123)",
    };
    EXPECT_EQ(Serialize(*page), expected);
    // The 2^64-1 counter, the big event field and the NaN are left out; the
    // first of them is warned, the others fall in the same 10 s.
    EXPECT_EQ(CapturedLog::count("[influx] Leaving out an event field: InfluxDB cannot store the value "
                                 "18446744073709551615"),
              1u);
    // The count above looks for the exact value; this one shows that no other field caused a
    // second warning.
    EXPECT_EQ(CapturedLog::matching("[influx] Leaving out").size(), 1u);
}

TEST_F(InfluxSerializerTest, SeriesWithoutAdaptersAndWithoutPortTwo)
{
    PageBuilder page;
    // This adapter has no system image GUID and no GUID for a second port. The first leaves out a
    // tag, the second a whole port series.
    page.adapter(0, "brx5_0", "0002c90300000001", "", "0002c90300000002", "");
    const std::vector<uint8_t> values = Values();
    page.counters(zur::test::kBlockTime, values.data(), values.size());
    const auto series = serializer_.BuildTimeSeriesTemplate({}, page.page(), types->counters_schema);
    ASSERT_EQ(series.size(), 4u); // node, cpu 0, port 1, adapter
    EXPECT_EQ(series[0].measurement, "node_counters");
    EXPECT_EQ(series[1].measurement, "cpu_counters");
    // The prefix is the adapter name, the port number and a colon after each. Counters that begin
    // with it belong to this series.
    EXPECT_EQ(series[2].prefix, "brx5_0:1:");
    EXPECT_EQ(series[3].measurement, "hca_counters");
    // An unread GUID leaves its tag out.
    EXPECT_EQ(series[3].tags,
              (InfluxSerializer::Tags{{"hca_name", "brx5_0"}, {"node_guid", "0x0002c90300000001"}}));
    EXPECT_EQ(series[0].tags.count("system_image_guid"), 0u);
    // Every brx counter falls to the node series under its full name.
    std::vector<std::string> node_fields;
    for (const auto& counter : series[0].counters)
        node_fields.emplace_back(counter.name);
    EXPECT_EQ(node_fields.size(), 12u);
    EXPECT_EQ(node_fields[0], "brx5_1:1:port_rcv_data");

    PageBuilder bare;
    bare.counters(zur::test::kBlockTime, values.data(), values.size());
    // Without adapter records only the node series and the one for CPU 0 remain.
    EXPECT_EQ(serializer_.BuildTimeSeriesTemplate({}, bare.page(), types->counters_schema).size(), 2u);
}

// Placement by prefix, also for adapter names that hold a ':' and for two
// records of one name (the first takes the counters).
TEST_F(InfluxSerializerTest, CountersGoToTheFirstSeriesWhosePrefixTheyBeginWith)
{
    zur_counters_schema_t* schema = zur_create_counters_schema();
    // The adapter brx:a has a colon in its own name, so names must be matched against whole
    // prefixes and cannot be split at the first colon. brx:a:1:rx matches the port prefix brx:a:1:
    // and keeps rx. brx:a:9 does begin with brx:a:, but a number follows, so it stays with the
    // node. brx7 lacks the colon and matches no prefix.
    zur_counters_schema_append_group(schema, zur::test::MakeGroup("g", ZUR_GRANULARITY_NODE,
                                                                  {{"brx:a:1:rx", ZUR_DATA_TYPE_UINT64, 0, 0},
                                                                   {"brx:a:temp", ZUR_DATA_TYPE_UINT64, 0, 0},
                                                                   {"brx:a:9", ZUR_DATA_TYPE_UINT64, 0, 0},
                                                                   {"brx7:2:tx", ZUR_DATA_TYPE_UINT64, 0, 0},
                                                                   {"brx7:v", ZUR_DATA_TYPE_UINT64, 0, 0},
                                                                   {"brx7", ZUR_DATA_TYPE_UINT64, 0, 0}}));
    for (bool with_colon : {true, false}) {
        PageBuilder page;
        if (with_colon) page.adapter(0, "brx:a", "1", "", "2", "");
        page.adapter(1, "brx7", "3", "", "4", "5");
        page.adapter(2, "brx7", "6", "", "7", "8");
        const auto series = serializer_.BuildTimeSeriesTemplate({}, page.page(), schema);
        std::vector<std::string> placed;
        // A series without counters adds nothing to the list, so the second brx7 record leaves no
        // trace in it.
        for (const auto& one : series)
            for (const auto& counter : one.counters)
                placed.push_back(one.measurement + "/" + one.prefix + "/" + std::string(counter.name));
        std::vector<std::string> expected = {"node_counters//brx7", "hca_port_counters/brx7:2:/tx",
                                             "hca_counters/brx7:/v"};
        if (with_colon) {
            expected = {"node_counters//brx:a:9",        "node_counters//brx7",
                        "hca_port_counters/brx:a:1:/rx", "hca_port_counters/brx7:2:/tx",
                        "hca_counters/brx:a:/temp",      "hca_counters/brx7:/v"};
        } else {
            // Without the brx:a record its three counters find no prefix and join the node series,
            // ahead of brx7 because they come earlier in the schema.
            expected.insert(expected.begin(), {"node_counters//brx:a:1:rx", "node_counters//brx:a:temp",
                                               "node_counters//brx:a:9"});
        }
        EXPECT_EQ(placed, expected) << with_colon;
    }
    // The schema is made by this test and not by the fixture. It is freed only after both rounds,
    // since each builds its templates from it.
    zur_destroy_counters_schema(schema);
}

TEST_F(InfluxSerializerTest, CounterValuesByTypeAndFormat)
{
    // InfluxDB integers are signed 64-bit, so 2^63-1 is the largest one printed and 2^63 is left
    // out. The limit does not touch hexadecimal values, which are written as quoted text. BIT64 is
    // hexadecimal by default; asking for decimal turns it into an integer and brings the limit
    // back.
    const struct {
        int data_type;
        int format;
        uint64_t value;
        std::string text; // empty: left out
    } cases[] = {
        {ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DEFAULT, 42, "42i"},
        {ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DECIMAL, (uint64_t{1} << 63) - 1, "9223372036854775807i"},
        {ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DEFAULT, uint64_t{1} << 63, ""},
        {ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_HEXADECIMAL, uint64_t(-1), "\"0xffffffffffffffff\""},
        {ZUR_DATA_TYPE_INT64, ZUR_STRING_FORMAT_DEFAULT, uint64_t(-5), "-5i"},
        {ZUR_DATA_TYPE_UNDEFINED, ZUR_STRING_FORMAT_DECIMAL, 7, "7i"},
        {ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_DEFAULT, 42, "\"0x000000000000002a\""},
        {ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_DECIMAL, 42, "42i"},
        {ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_DECIMAL, uint64_t{1} << 63, ""},
        {ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_HEXADECIMAL, uint64_t{1} << 63, "\"0x8000000000000000\""},
    };
    zur_counter_info_t info = {};
    info.name = const_cast<char*>("c");
    for (const auto& c : cases) {
        info.data_type = c.data_type;
        info.string_format = c.format;
        // The value is copied bit for bit into a byte slot, as it would lie in a page. The 8
        // passed below is the number of bytes left in the values area from the slot on.
        uint8_t slot[8];
        std::memcpy(slot, &c.value, 8);
        EXPECT_EQ(serializer_.SerializeCounterValue(slot, &info, 8), c.text) << c.value;
    }
    // Doubles get six decimals, so -0.0000004 is rounded to zero but keeps its sign. NaN and
    // infinity cannot be written as field values and give an empty text.
    const struct {
        double value;
        std::string text;
    } doubles[] = {{1.5, "1.500000"},
                   {-0.0000004, "-0.000000"},
                   {std::nan(""), ""},
                   {std::numeric_limits<double>::infinity(), ""}};
    info.data_type = ZUR_DATA_TYPE_FP64;
    info.string_format = ZUR_STRING_FORMAT_DEFAULT;
    for (const auto& d : doubles) {
        uint8_t slot[8];
        std::memcpy(slot, &d.value, 8);
        EXPECT_EQ(serializer_.SerializeCounterValue(slot, &info, 8), d.text) << d.value;
    }

    // Texts: at most length bytes, never past the values area.
    info.data_type = ZUR_DATA_TYPE_STRING;
    // Length 0 sets no limit of its own, and the array has no terminator, so the text ends only
    // with the four bytes of the area. With length 2 it is cut to "en".
    info.length = 0;
    const char text[] = {'e', 'n', 'd', '\\'};
    EXPECT_EQ(serializer_.SerializeCounterValue(reinterpret_cast<const uint8_t*>(text), &info, sizeof text),
              R"("end\\")");
    info.length = 2;
    EXPECT_EQ(serializer_.SerializeCounterValue(reinterpret_cast<const uint8_t*>(text), &info, sizeof text),
              "\"en\"");

    info.data_type = ZUR_DATA_TYPE_UINT128;
    info.string_format = ZUR_STRING_FORMAT_UUID;
    uint8_t wide[16];
    for (int i = 0; i < 16; ++i)
        wide[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(serializer_.SerializeCounterValue(wide, &info, 16), "\"00010203-0405-0607-0809-0a0b0c0d0e0f\"");
    // A 128-bit value needs 16 bytes; with 15 left it is not printed at all.
    EXPECT_EQ(serializer_.SerializeCounterValue(wide, &info, 15), "");
}

TEST_F(InfluxSerializerTest, NamesThatWouldBreakTheLineAreLeftOut)
{
    // A line feed or carriage return would split the line, and a backslash at the end would escape
    // the separator that follows it. Those three tags are dropped, while spaces, commas and equals
    // signs are escaped and kept.
    const InfluxSerializer::Tags tags = {
        {"ok", "v=1"}, {"lf", "a\nb"}, {"cr\r", "x"}, {"slash", "end\\"}, {"k ey", "v,al"}};
    EXPECT_EQ(serializer_.SerializeTags(tags), R"(k\ ey=v\,al,ok=v\=1)");

    InfluxSerializer::TimeSeriesTemplate series{"node counters", {{"t", "1"}}, "", {}};
    const uint64_t values[3] = {1, 2, 3};
    zur_counter_info_t info = {};
    info.data_type = ZUR_DATA_TYPE_UINT64;
    // Each entry gives a name, an offset into the values and the type. The last two share offset
    // 16, so the single 3 in the expected line belongs to a=b and shows that the name ending in a
    // backslash was dropped.
    series.counters = {
        {"good", 0, &info}, {"bad\nname", 8, &info}, {"tail\\", 16, &info}, {"a=b", 16, &info}};
    PageBuilder page;
    // The block time of 5000 microseconds appears as 5 at the end of the line, in milliseconds.
    const uint8_t* block = page.counters(5000, values, sizeof values);
    EXPECT_EQ(
        serializer_.SerializedBlockValues(series, reinterpret_cast<const zur_counters_data_t*>(block), 24),
        R"(node\ counters,t=1 good=1i,a\=b=3i 5)");
    // A measurement name that cannot be written costs the whole line, even though good fields are
    // left.
    series.measurement = "bad\r";
    EXPECT_EQ(
        serializer_.SerializedBlockValues(series, reinterpret_cast<const zur_counters_data_t*>(block), 24),
        "");
    series.measurement = "m";
    // Line protocol needs at least one field. The only counter here has an unusable name, so the
    // result is empty.
    series.counters = {{"bad\nname", 8, &info}};
    EXPECT_EQ(
        serializer_.SerializedBlockValues(series, reinterpret_cast<const zur_counters_data_t*>(block), 24),
        "");
    // Both warnings come through although the clock stands still between them, so they are not
    // held back by one common limiter.
    EXPECT_EQ(CapturedLog::matching("[influx] Dropping a line of measurement 'm': no field left").size(), 1u);
    EXPECT_EQ(CapturedLog::matching("[influx] Dropping a line of measurement 'bad").size(), 1u);
}

TEST_F(InfluxSerializerTest, WarningsAtMostOncePerTenSeconds)
{
    zur_counter_info_t info = {};
    info.name = const_cast<char*>("huge");
    info.data_type = ZUR_DATA_TYPE_UINT64;
    const uint64_t huge = std::numeric_limits<uint64_t>::max();
    uint8_t slot[8];
    std::memcpy(slot, &huge, 8);
    const std::string fragment = "[influx] Leaving out counter huge";
    // Five calls at nearly the same moment give one warning. 9 s later the window is still closed;
    // another 2 s make 11 s, and the next call warns again.
    for (int i = 0; i < 5; ++i)
        serializer_.SerializeCounterValue(slot, &info, 8);
    EXPECT_EQ(CapturedLog::matching(fragment).size(), 1u);
    // The step is added to the current offset and not to offset_, because SetUp has already moved
    // the clock for this test.
    zur_timestamp_set_offset(zur_timestamp_get_offset() + 9000000);
    serializer_.SerializeCounterValue(slot, &info, 8);
    EXPECT_EQ(CapturedLog::matching(fragment).size(), 1u);
    zur_timestamp_set_offset(zur_timestamp_get_offset() + 2000000);
    serializer_.SerializeCounterValue(slot, &info, 8);
    EXPECT_EQ(CapturedLog::matching(fragment).size(), 2u);
}

TEST_F(InfluxSerializerTest, EventBlocksConsumeTheirRecordsOnly)
{
    const uint64_t size = sizeof(zur::test::EventRecord);
    const zur::test::EventRecord r[3] = {Record(), Record(), Record()};
    PageBuilder page;
    const zur_event_header_t* header = page.events(0, event_type, 3, r, sizeof r);
    // consumed tells the caller how far to step to reach the next block: 16 bytes of header plus
    // the size of each record read.
    uint64_t consumed = 0;
    EXPECT_EQ(serializer_.SerializeEvents({}, header, types, 16 + 3 * size, &consumed).size(), 3u);
    EXPECT_EQ(consumed, 16 + 3 * size);
    // One byte short of three records: the third is neither printed nor counted, so two lines and
    // 16 + 2 * size remain.
    EXPECT_EQ(serializer_.SerializeEvents({}, header, types, 16 + 3 * size - 1, &consumed).size(), 2u);
    EXPECT_EQ(consumed, 16 + 2 * size);
    EXPECT_TRUE(serializer_.SerializeEvents({}, header, types, 16 + size - 1, &consumed).empty());
    EXPECT_EQ(consumed, 16u);
    PageBuilder none;
    const zur_event_header_t* empty = none.events(0, event_type, 0, nullptr, 0);
    EXPECT_TRUE(serializer_.SerializeEvents({}, empty, types, 16, &consumed).empty());
    // A block without records still takes up its header, so a walk over the page can go on behind
    // it.
    EXPECT_EQ(consumed, 16u);
    PageBuilder unknown;
    const zur_event_header_t* stranger = unknown.events(0, 250, 1, r, size);
    EXPECT_TRUE(serializer_.SerializeEvents({}, stranger, types, 16 + size, &consumed).empty());
    // The size of a record of an unknown type cannot be known, so not even the header counts as
    // consumed. Zero means that there is no next position to go to.
    EXPECT_EQ(consumed, 0u);
}

TEST_F(InfluxSerializerTest, StringifyOneRecord)
{
    const zur_type_definition_t* pair = types->schemas[1]->types[pair_type];
    // The record is packed: the int32 takes bytes 0 to 3 and the double follows at 4. An ordinary
    // C struct would usually pad the double to offset 8, so the members are copied in one by one.
    uint8_t record[12];
    const int32_t a = 1;
    const double b = 2;
    std::memcpy(record, &a, 4);
    std::memcpy(record + 4, &b, 8);
    // The caller owns the returned text and must hand it to the matching free function, which also
    // accepts a null pointer. A null definition gives a null result.
    char* text = zur_type_definition_stringify_data(pair, record);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a=1i,b=2.000000");
    zur_type_definition_stringify_data_free(text);
    zur_type_definition_stringify_data_free(nullptr);
    EXPECT_EQ(zur_type_definition_stringify_data(nullptr, record), nullptr);

    const zur_type_definition_t* event = types->schemas[1]->types[event_type];
    const zur::test::EventRecord r = Record();
    // This is the same field text as in the event line of the page test, without measurement, tags
    // and time.
    text = zur_type_definition_stringify_data(event, &r);
    EXPECT_STREQ(text, R"(rates.0=1i,rates.1=2i,rates.2=3i,link.lanes.0.err=4i,link.lanes.0.ok=true,)"
                       R"(link.lanes.1.err=5i,link.lanes.1.ok=false,name="ab",total=7i,in\ bytes=9i)");
    zur_type_definition_stringify_data_free(text);
}

// Pages that once hung the walk or read past the page, each in a buffer of
// exactly its filled size (AddressSanitizer catches any overread).
TEST_F(InfluxSerializerTest, WalkEndsAndStaysInsideThePage)
{
    const std::vector<uint8_t> values = Values();
    {
        PageBuilder page;
        auto* block = page.schemas(types);
        // A block of size 0 gives no step forward, so the walk has to stop here. The valid
        // counters behind it are not reached.
        block->block_size = 0;
        page.counters(1000, values.data(), values.size());
        EXPECT_TRUE(Serialize(page).empty());
    }
    {
        PageBuilder page;
        const zur::test::EventRecord r = Record();
        // Without a schema the length of the records is unknown, so the walk cannot find the
        // counters block that follows.
        page.events(9, 0, 1, &r, sizeof r); // no such schema
        page.counters(1000, values.data(), values.size());
        EXPECT_TRUE(Serialize(page).empty());
    }
    {
        PageBuilder page;
        // One byte less than the schema asks for, and the whole block is left out, including the
        // counters that would still fit.
        page.counters(1000, values.data(), values.size() - 1); // cut short by the page end
        EXPECT_TRUE(Serialize(page).empty());
    }
    {
        PageBuilder page;
        const zur::test::EventRecord r[2] = {Record(), Record()};
        // The announced count is not relied on: only records that lie completely within the page
        // are printed.
        page.events(0, event_type, 3, r, sizeof r); // three announced, two present
        EXPECT_EQ(Serialize(page).size(), 2u);
    }
    {
        PageBuilder page;
        page.events(0, event_type, 0, nullptr, 0);
        page.block('B', 3);
        EXPECT_TRUE(Serialize(page).empty());
    }
    {
        // A text counter of length 0 as the last value of the page.
        zur_counters_schema_t* schema = zur_create_counters_schema();
        zur_counters_schema_append_group(schema, zur::test::MakeGroup("g", ZUR_GRANULARITY_NODE,
                                                                      {{"n", ZUR_DATA_TYPE_UINT64, 0, 0},
                                                                       {"s", ZUR_DATA_TYPE_STRING, 0, 0}}));
        // The text counter is moved to offset 8 while the schema size is also 8, so it begins
        // exactly where the values end. No byte is left to read, and the line keeps only n.
        schema->groups[0]->counters[1]->offset = 8;
        schema->size = 8;
        // Serialize reads the schema through types, so it is exchanged there for a while. The
        // saved pointer has to be back before the temporary schema is destroyed, or types would be
        // left pointing at freed memory.
        zur_counters_schema_t* saved = types->counters_schema;
        types->counters_schema = schema;
        PageBuilder page;
        const uint64_t n = 1;
        page.counters(2000, &n, sizeof n);
        EXPECT_EQ(Serialize(page), (std::vector<std::string>{R"(node_counters,dc=x\,y,host=a\ b n=1i 2)"}));
        types->counters_schema = saved;
        zur_destroy_counters_schema(schema);
    }
}

} // namespace
