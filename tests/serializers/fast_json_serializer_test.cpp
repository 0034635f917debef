/*
 * Checks the JSON writer's handling of counter sets, statistics, lists, maps, index values,
 * environment variables and Python events by comparing the text it leaves in the stream. Counter
 * sets form one array: the first row written opens it, later rows add a comma, and generateOutput
 * closes it. The other calls write pieces that are complete in themselves, and what generateOutput
 * adds depends on the kind of call made last. Options taken from the environment must be set while
 * the writer is constructed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>

#include "common/captured_log.h"
#include "csv_fixture.h"
#include "serializers/zur_fast_json_serializer.h"
#include "text_readers.h"

namespace {

using zur::data::FastJsonSerializer;
using zur::test::Block;
using zur::test::CapturedLog;
using zur::test::MakeCounter;
using zur::test::MakeSet;

const zur::prometheus::Tag kTag("nic");

using Labels = zur::test::RowStorage;

TEST(FastJsonSerializer, KeysInMapOrderAndSuppressedByCounters)
{
    Block block;
    block.put<uint64_t>(16, 5);
    Labels labels;
    // A metadata label that bears the name of a built-in key; it is written at the head of the
    // first object.
    labels.row = {{"source_id", "meta"}};
    auto plain = MakeSet("t", {});
    auto tagged = MakeSet("t", {MakeCounter("tag", 16, ZUR_BUILTIN_UINT64)});
    std::ostringstream out;
    FastJsonSerializer writer(true, true, true, false, &labels, out);
    writer.serializeCounterSet("h", kTag, plain, block.data(), 1234567, "sid");
    // The writer holds a pointer to this storage and asks it again for each set, so the second
    // object comes without the metadata member.
    labels.row.clear();
    // The counter named tag takes over that key, so its value 5 is printed and "nic" is not. No
    // schema id is passed here, so schema_id is absent. The time 1234567 becomes 1234, the
    // remainder of the division by 1000 being dropped.
    writer.serializeCounterSet("h", kTag, tagged, block.data(), 1234567);
    EXPECT_EQ(out.str(),
              "[{\"source_id\":\"meta\",\"data_type\":\"t\",\"schema_id\":\"sid\",\"source_id\":\"h\","
              "\"tag\":\"nic\",\"timestamp\":1234},"
              "{\"tag\":5,\"data_type\":\"t\",\"source_id\":\"h\",\"timestamp\":1234}");
    writer.generateOutput();
    EXPECT_EQ(out.str().substr(out.str().size() - 2), "]\n");
    // Nothing to write in a row: an empty object.
    std::ostringstream bare;
    FastJsonSerializer empty(false, false, false, false, nullptr, bare);
    // A counter of data type 0 without a constant value adds no member. The next test has one with
    // constant_value_ set, and that one is printed.
    empty.serializeCounterSet("", kTag, MakeSet("", {MakeCounter("none", 0, 0)}), block.data(), 0);
    empty.generateOutput();
    EXPECT_EQ(bare.str(), "[{}]\n");
}

TEST(FastJsonSerializer, CounterMembers)
{
    Block block;
    // The text takes five bytes, its terminator included. Its counter may read up to 16, so the
    // terminator is what ends the printed value.
    block.text(16, "q\"t\\", 5).put<uint64_t>(32, 0x1f).put<uint64_t>(40, 16).put<float>(48, std::nanf(""));
    block.put<uint64_t>(56, std::numeric_limits<uint64_t>::max()).put<uint8_t>(64, 1).put<uint64_t>(72, 2);
    // The counter at offset 72 holds 2, which the lookup replaces by its text; that text is
    // escaped like any other string.
    auto lookup = std::make_shared<zur::data::Lookup>();
    lookup->insert(2, "two \"2\"");
    // Two ways to ask for hexadecimal, is_hex_ and string_format_, with the same result: a quoted
    // value padded to 16 digits, so 16 becomes 0x0000000000000010.
    zur::data::Counter hex = MakeCounter("hex", 32, ZUR_BUILTIN_UINT64);
    hex.is_hex_ = true;
    zur::data::Counter hexFormat = MakeCounter("hexfmt", 40, ZUR_BUILTIN_UINT64);
    hexFormat.string_format_ = ZUR_STRING_FORMAT_HEXADECIMAL;
    zur::data::Counter looked = MakeCounter("looked", 72, ZUR_BUILTIN_UINT64);
    looked.lookup_ = lookup;
    zur::data::Counter constant = MakeCounter("const", 0, 0);
    constant.constant_value_ = "c\"1";
    // Members come out in the order of this list. Nothing is stored at offset 80, so id prints as
    // 32 zeros, and the unknown data type 30 of odd prints as an empty string.
    auto set =
        MakeSet("t", {MakeCounter("text", 16, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 16), hex, hexFormat,
                      MakeCounter("f", 48, ZUR_BUILTIN_FLOAT), MakeCounter("na", 56, ZUR_BUILTIN_UINT64),
                      MakeCounter("flag", 64, ZUR_BUILTIN_BOOL), looked, constant,
                      MakeCounter("id", 80, ZUR_BUILTIN_UINT128), MakeCounter("odd", 96, 30)});
    // With both variables set, the largest 64-bit value at offset 56 is printed as N/A in quotes.
    // They are cleared before the row is serialized, so the constructor must have read them.
    setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1", 1);
    setenv("ZUR_PROMETHEUS_QUOTE_NA", "1", 1);
    std::ostringstream out;
    FastJsonSerializer writer(false, false, false, false, nullptr, out);
    unsetenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA");
    unsetenv("ZUR_PROMETHEUS_QUOTE_NA");
    writer.serializeCounterSet("", kTag, set, block.data(), 0);
    writer.generateOutput();
    EXPECT_EQ(out.str(),
              "[{\"text\":\"q\\\"t\\\\\",\"hex\":\"0x000000000000001f\",\"hexfmt\":\"0x0000000000000010\","
              "\"f\":\"nan\",\"na\":\"N/A\",\"flag\":true,\"looked\":\"two \\\"2\\\"\",\"const\":\"c\\\"1\","
              "\"id\":\"0x00000000000000000000000000000000\",\"odd\":\"\",\"data_type\":\"t\"}]\n");
    // The quotes round nan and N/A matter here, since neither is a JSON literal and a reader would
    // reject the bare words.
    EXPECT_TRUE(zur::test::PythonJsonAccepts(out.str()));
}

TEST(FastJsonSerializer, Statistics)
{
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    StatisticStorage storage;
    using Rep = StatisticStorage::CounterRepresentation;
    // The last member is the timestamp: 0 leaves it out of the object, while 1700000000123 is
    // printed unchanged. An empty label map likewise leaves out labels.
    storage.counters.insert(Rep{zur::prometheus::Counter, "a", "1.5", {{"x", "y\"z"}}, 0});
    storage.counters.insert(Rep{zur::prometheus::Counter, "b", "abc", {}, 1700000000123});
    // std::stod accepts "nan", so this value is turned down by a separate check for finite
    // numbers. Like "abc" it is written as 0.0, which keeps the object valid JSON.
    storage.counters.insert(Rep{zur::prometheus::Gauge, "c", "nan", {}, 0});
    // The cast gives a type outside the known ones, which is written as "unknown" and logged.
    storage.counters.insert(Rep{static_cast<zur::prometheus::MetricType>(5), "d", "123456789", {}, 0});
    std::ostringstream out;
    FastJsonSerializer writer(false, false, false, false, nullptr, out);
    writer.serializeStatisticStorage(&storage);
    EXPECT_EQ(out.str(), "[{\"name\":\"a\",\"value\":1.5,\"type\":\"counter\",\"labels\":{\"x\":\"y\\\"z\"}},"
                         "{\"name\":\"b\",\"value\":0.0,\"timestamp\":1700000000123,\"type\":\"counter\"},"
                         "{\"name\":\"c\",\"value\":0.0,\"type\":\"gauge\"},"
                         "{\"name\":\"d\",\"value\":123456789,\"type\":\"unknown\"}]");
    // Comparing the entire log also shows that the entry named a caused no message.
    EXPECT_EQ(CapturedLog::snapshot(), (std::vector<std::string>{
                                           "Failed to convert value 'abc' to double: stod",
                                           "Failed to convert value 'nan' to double: not a finite number",
                                           "Counter d has unexpected counter type 5",
                                       }));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST(FastJsonSerializer, ListsMapsAndIndexValues)
{
    std::ostringstream out;
    FastJsonSerializer writer(false, false, false, false, nullptr, out);
    // All four kinds of call go to one writer and simply follow each other in the stream, with no
    // separator between them.
    writer.serializeStringList({});
    writer.serializeStringList({"a", "b\"c"});
    writer.serializeIndexFieldValues({{"t1", {{"f1", {"a", "b"}}, {"f2", {}}}}, {"t2", {}}});
    writer.serializeStringMapAsJson({{"k1", {"a"}}, {"k2", {}}});
    writer.generateOutput();
    EXPECT_EQ(out.str(), "[][\"a\",\"b\\\"c\"]"
                         "{\"t1\": {\"f1\": [\"a\",\"b\"],\"f2\": []},\"t2\": {}}"
                         "{\n  \"k1\": [\"a\"],\n  \"k2\": []\n}\n");
}

TEST(FastJsonSerializer, EnvironmentVariableSecretsMasked)
{
    setenv("ZUR_X_PASSWORD", "hunter2", 1);
    setenv("ZUR_X_PLAIN", "a\"b", 1);
    // Cleared first, because a value inherited from the calling shell would change the expected
    // error.
    unsetenv("ZUR_X_UNSET");
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"ZUR_X_PASSWORD", "{\"variable\":\"ZUR_X_PASSWORD\",\"value\":\"****\"}"},
        {"ZUR_X_PLAIN", "{\"variable\":\"ZUR_X_PLAIN\",\"value\":\"a\\\"b\"}"},
        {"X_PLAIN", "{\"variable\":\"X_PLAIN\",\"error\":\"Environment variable not found\"}"},
        {"ZUR_X_UNSET", "{\"variable\":\"ZUR_X_UNSET\",\"error\":\"Environment variable not found\"}"},
    };
    for (const auto& c : cases) {
        // Each name gets its own writer. The object is complete after the first call, and
        // generateOutput adds neither a bracket nor a line feed to it.
        std::ostringstream out;
        FastJsonSerializer writer(false, false, false, false, nullptr, out);
        writer.serializeEnvironmentVariable(c.name);
        writer.generateOutput();
        EXPECT_EQ(out.str(), c.expected);
    }
    unsetenv("ZUR_X_PASSWORD");
    unsetenv("ZUR_X_PLAIN");
}

TEST(FastJsonSerializer, DocumentModeFollowsTheLastOperation)
{
    Block block;
    auto set = MakeSet("t", {});
    CacheContext::CachedEvent event;
    event.items = {zur::test::EventItem(PYTHON_BOOL_TRUE)};
    {
        std::ostringstream out;
        FastJsonSerializer writer(false, false, false, false, nullptr, out);
        writer.serializeCounterSet("", kTag, set, block.data(), 0);
        // The event sets documentMode, so generateOutput no longer writes the bracket that would
        // close the array begun by the row.
        writer.serializePythonEvent("s", event);
        EXPECT_TRUE(writer.documentMode);
        writer.generateOutput();
        EXPECT_EQ(out.str(), "[{\"data_type\":\"t\"}[true]\n");
    }
    {
        std::ostringstream out;
        FastJsonSerializer writer(false, false, false, false, nullptr, out);
        writer.serializePythonEvent("s", event);
        // In the reverse order the row decides: the array is closed as usual, and the event's
        // [true] is not in the output.
        writer.serializeCounterSet("", kTag, set, block.data(), 0);
        writer.generateOutput();
        EXPECT_EQ(out.str(), "[{\"data_type\":\"t\"}]\n");
    }
    // Every row filtered: nothing at all.
    zur::test::CsvSets sets;
    std::ostringstream out;
    FastJsonSerializer writer(false, false, false, false, nullptr, out);
    // The opening bracket is written together with the first row. No row passes the filter, so
    // generateOutput has no array to close.
    writer.serializeCounterSet("h", kTag, sets.filtered, sets.block.data(), 1);
    writer.generateOutput();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(writer.contentType(), "application/json");
    EXPECT_STREQ(writer.formatName(), "json");
}

} // namespace
