#include "serializers/zur_elk_serializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/captured_log.h"
#include "../data/page_test_support.h"
#include "common/zur_timestamp.h"
#include "serializer_fixture.h"

namespace {

using zur::data::ElkSerializer;
using zur::data::TimestampToIsoString;
using zur::test::CapturedLog;
using zur::test::ExactCopy;
using zur::test::PageBuilder;
using zur::test::SerializerFixture;

class ElkSerializerTest : public ::testing::Test, protected SerializerFixture {
protected:
    std::vector<std::string> Serialize(PageBuilder& page, const ElkSerializer::Tags& tags)
    {
        auto exact = ExactCopy(page.page());
        return serializer_.SerializeDataPage(tags, reinterpret_cast<zur_data_page_t*>(exact.get()), types);
    }
    ElkSerializer serializer_;
};

TEST_F(ElkSerializerTest, TimestampTexts)
{
    const struct {
        uint64_t timestamp;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00"},
        {1700000000000000ULL, "2023-11-14T22:13:20"},
        {1700000000123456ULL, "2023-11-14T22:13:20.123456"},
        {1700000000500000ULL, "2023-11-14T22:13:20.500000"},
        {253402300799999999ULL, "9999-12-31T23:59:59.999999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimestampToIsoString(c.timestamp, false), c.text) << c.timestamp;
}

TEST_F(ElkSerializerTest, OutOfRangeTimestampGivesTheSentinelWarnedOncePerTenSeconds)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    const int64_t offset = zur_timestamp_get_offset();
    zur_timestamp_set_offset(offset + 3600000000LL); // clear of any earlier warning
    const std::string warning = "TimestampToIsoString: out-of-range timestamp 253402300800000000 (";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TimestampToIsoString(253402300800000000ULL, false), "1970-01-01T00:00:00");
    EXPECT_EQ(TimestampToIsoString(UINT64_MAX, false), "1970-01-01T00:00:00");
    EXPECT_EQ(CapturedLog::matching(warning).size(), 1u);
    EXPECT_EQ(CapturedLog::matching("); emitting epoch sentinel").size(), 1u);
    zur_timestamp_set_offset(offset + 3600000000LL + 9000000);
    TimestampToIsoString(253402300800000000ULL, false);
    EXPECT_EQ(CapturedLog::matching(warning).size(), 1u);
    zur_timestamp_set_offset(offset + 3600000000LL + 10000001);
    TimestampToIsoString(253402300800000000ULL, false);
    EXPECT_EQ(CapturedLog::matching(warning).size(), 2u);
    zur_timestamp_set_offset(offset);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST_F(ElkSerializerTest, DocumentsOfEventsAndCounterSets)
{
    auto page = Page(2);
    const std::vector<std::string> docs = Serialize(*page, {{"node", "alpha/1"}});
    const std::string event =
        R"({"timestamp":1700000000123456,"@timestamp":"2023-11-14T22:13:20.123456","tags":{"node":"alpha/1"},"value":{)"
        R"("rates":[1,2,3],"link":{"lanes":[{"err":4,"ok":1},{"err":5,"ok":0}]},"name":"ab\u0001cd",)"
        R"("big":1.8446744073709552e+19,"ratio":null,"total":7,"in bytes":9}})";
    const std::string head = R"({"timestamp":1700000000123456,"@timestamp":"2023-11-14T22:13:20.123456",)";
    const std::vector<std::string> expected = {
        event,
        event,
        head +
            R"("tags":{"node":"alpha/1","granularity":"NODE","NODE":0},"values":{"brx5_1:1:port_rcv_data":100,)"
            R"("brx5_10:1:port_rcv_data":1000,"brx5_1:2:port_xmit_data":200,"brx5_10:2:port_xmit_data":2000,)"
            R"("brx5_1:temperature":-5,"brx5_10:temperature":45,"brx5_1:3:x":3,"load":1.5,)"
            R"("flags":"0x000000000000002a","huge":1.8446744073709552e+19,"label":"a\"b\\",)"
            R"("mask":"0b0000000000000000000000000000000000000000000000000000000000000101"}})",
        head + R"("tags":{"node":"alpha/1","granularity":"CPU","CPU":0},"values":{"user":0.25}})",
    };
    EXPECT_EQ(docs, expected);

    // Parsed independently: member order, and @timestamp against the microseconds.
    zur::test::TempFile file("docs.jsonl");
    {
        std::ofstream out(file.path());
        for (const std::string& doc : docs)
            out << doc << "\n";
    }
    const std::string checker = R"(
import json, sys, datetime
for line in open(sys.argv[1]):
    d = json.loads(line)
    keys = list(d.keys())
    assert keys[:3] == ["timestamp", "@timestamp", "tags"], keys
    assert keys[3] in ("value", "values") and len(keys) == 4, keys
    t = datetime.datetime.fromisoformat(d["@timestamp"]).replace(tzinfo=datetime.timezone.utc)
    micros = int(t.timestamp()) * 1000000 + t.microsecond
    assert micros == d["timestamp"], (micros, d["timestamp"])
    tags = d["tags"]
    if keys[3] == "values":
        print(list(tags.items()), sorted(d["values"].keys())[:2])
    else:
        print(d["value"]["rates"], d["value"]["total"])
)";
    EXPECT_EQ(zur::test::RunPython(checker, file.path()),
              "[1, 2, 3] 7\n[1, 2, 3] 7\n"
              "[('node', 'alpha/1'), ('granularity', 'NODE'), ('NODE', 0)] ['brx5_10:1:port_rcv_data', "
              "'brx5_10:2:port_xmit_data']\n"
              "[('node', 'alpha/1'), ('granularity', 'CPU'), ('CPU', 0)] ['user']\n");
}

TEST_F(ElkSerializerTest, CounterSetsOfAGroupAndTagsOfTheSameName)
{
    zur_counters_schema_t* schema = zur_create_counters_schema();
    zur_counter_group_t* group =
        zur::test::MakeGroup("cpu", ZUR_GRANULARITY_CPU, {{"u", ZUR_DATA_TYPE_UINT64, 0, 0}});
    group->num_counter_sets = 2;
    zur_counters_schema_append_group(schema, group);
    zur_counters_schema_update_counter_offsets(schema);
    schema->size = 8;
    PageBuilder page;
    const uint64_t value = 3;
    const uint8_t* block = page.counters(5, &value, sizeof value);
    const auto docs =
        serializer_.SerializeDataBlock({{"CPU", "x"}, {"granularity", "g"}, {"node", "n"}},
                                       reinterpret_cast<const zur_counters_data_t*>(block), schema);
    EXPECT_EQ(
        docs,
        (std::vector<std::string>{
            R"({"timestamp":5,"@timestamp":"1970-01-01T00:00:00.000005","tags":{"CPU":0,"granularity":"CPU",)"
            R"("node":"n"},"values":{"u":3}})",
            R"({"timestamp":5,"@timestamp":"1970-01-01T00:00:00.000005","tags":{"CPU":1,"granularity":"CPU",)"
            R"("node":"n"},"values":{"u":3}})"}));
    zur_destroy_counters_schema(schema);
}

TEST_F(ElkSerializerTest, WalkEndsAndStaysInsideThePage)
{
    const std::vector<uint8_t> values = Values();
    PageBuilder empty;
    EXPECT_TRUE(Serialize(empty, {}).empty());
    PageBuilder zero_schemas;
    zero_schemas.schemas(types)->block_size = 0;
    zero_schemas.counters(1, values.data(), values.size());
    EXPECT_TRUE(Serialize(zero_schemas, {}).empty());
    PageBuilder unknown;
    const zur::test::EventRecord r = Record();
    unknown.events(0, 200, 1, &r, sizeof r);
    unknown.counters(1, values.data(), values.size());
    EXPECT_TRUE(Serialize(unknown, {}).empty());
    PageBuilder cut;
    cut.counters(1, values.data(), values.size() - 8);
    EXPECT_TRUE(Serialize(cut, {}).empty());
}

} // namespace
