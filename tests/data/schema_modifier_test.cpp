/*
 * Enlarges counters schemas by a requested number of pad counters and checks the schema file that
 * results. The fixture writes an input schema and keeps its id; the tests pass that id to
 * ExpandSchema and reload the output under the new id to inspect names, lengths and offsets. The
 * id ties the steps together, since it is both the MD5 of the file and part of its name. Failed
 * runs must leave the caller's result as it was, and the last test looks at a single pad made by
 * CreatePadCounter.
 */
#include "data/zur_schema_modifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/zur_counters_schema.h"
#include "file_tools_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zur::data;
using zur::test::LogCapture;
using zur::test::TempDir;

std::vector<std::string> Names(const zur_counter_group_t* group)
{
    std::vector<std::string> names;
    for (uint32_t c = 0; c < group->num_counters; ++c)
        names.push_back(group->counters[c]->name);
    return names;
}

class SchemaModifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(in_);
        // WriteSchemaFile returns the id as text, and IdBytes turns it into the raw bytes that
        // SchemaId is built from.
        id_ = SchemaId(
            zur::test::IdBytes(zur::test::WriteSchemaFile(
                                   in_, zur::test::CountersSchemaDoc({{"g0", {{"a"}, {"b", "STRING", 4}}},
                                                                      {"g1", {{"c", "UINT128"}}}})))
                .data());
    }

    TempDir dir_;
    // This initializer reads dir_, so dir_ has to stay declared above it.
    std::string in_ = dir_.path() + "/in";
    SchemaId id_;
};

TEST_F(SchemaModifierTest, PadCountersSpreadOverGroupsAndTheFileHashesToItsName)
{
    const std::string out = dir_.path() + "/out";
    SchemaModifier modifier(in_, out, 5);
    SchemaExpansionResult result;
    ASSERT_TRUE(modifier.ExpandSchema(id_, result));
    EXPECT_EQ(result.original_schema_id, id_);
    // A block has 16 bytes beyond its counters: 16 + 8 for a + 4 for b + 16 for c = 44.
    EXPECT_EQ(result.original_block_size, 16u + 8 + 4 + 16);
    // g0 gets a_000, b_000, a_001; g1 gets c_000, c_001.
    EXPECT_EQ(result.new_block_size, 16u + 3 * 8 + 2 * 4 + 3 * 16);
    EXPECT_EQ(result.counters_added, 5u);

    const std::string file = out + "/schema_" + result.new_schema_id.str() + ".json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(zur::test::PythonMd5(file), result.new_schema_id.str());
    zur_counters_schema_t* schema =
        zur_counters_load_schema_from_dir(result.new_schema_id.data(), out.c_str());
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(Names(schema->groups[0]), (std::vector<std::string>{"a", "b", "a_000", "b_000", "a_001"}));
    EXPECT_EQ(Names(schema->groups[1]), (std::vector<std::string>{"c", "c_000", "c_001"}));
    // Position 3 is b_000, which keeps the string length of its source b.
    EXPECT_EQ(schema->groups[0]->counters[3]->length, 4u);
    // Offsets leave out the 16 extra bytes and run on across groups: g0 now takes 3 * 8 + 2 * 4 =
    // 32, so c sits at 32, c_000 at 48 and c_001 at 64.
    EXPECT_EQ(schema->groups[1]->counters[2]->offset, 64u);
    zur_destroy_counters_schema(schema);

    // Asking for no pads is a success, not a refusal, and still writes a schema file.
    SchemaModifier none(in_, out, 0);
    SchemaExpansionResult zero;
    ASSERT_TRUE(none.ExpandSchema(id_, zero));
    EXPECT_EQ(zero.counters_added, 0u);
    EXPECT_EQ(zero.new_block_size, zero.original_block_size);
    EXPECT_TRUE(fs::exists(out + "/schema_" + zero.new_schema_id.str() + ".json"));
}

TEST_F(SchemaModifierTest, OneGroupCyclesItsCounters)
{
    const std::string id =
        zur::test::WriteSchemaFile(in_, zur::test::CountersSchemaDoc({{"g", {{"a"}, {"b"}}}}));
    SchemaExpansionResult result;
    // Input and output folder may be the same, because the expanded schema gets its own id and so
    // its own file name. The number in a pad's name rises once per round over the sources, which
    // gives a_000, b_000, a_001.
    ASSERT_TRUE(SchemaModifier(in_, in_, 5).ExpandSchema(SchemaId(zur::test::IdBytes(id).data()), result));
    zur_counters_schema_t* schema =
        zur_counters_load_schema_from_dir(result.new_schema_id.data(), in_.c_str());
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(Names(schema->groups[0]),
              (std::vector<std::string>{"a", "b", "a_000", "b_000", "a_001", "b_001", "a_002"}));
    zur_destroy_counters_schema(schema);
}

TEST_F(SchemaModifierTest, AMissingSchemaFileIsAFailureWithTheResultUntouched)
{
    SchemaExpansionResult learned;
    // This run only serves to learn the new id. It does not depend on the output folder, so the
    // next run will aim at the same file name.
    ASSERT_TRUE(SchemaModifier(in_, dir_.path() + "/a", 5).ExpandSchema(id_, learned));
    // Tests run as root: a folder standing at the schema file's path makes
    // the write fail.
    const std::string out = dir_.path() + "/b";
    fs::create_directories(out + "/schema_" + learned.new_schema_id.str() + ".json");
    SchemaExpansionResult result;
    // A marker value: if a failing call wrote to the result, 77 would be gone.
    result.counters_added = 77;
    LogCapture log;
    EXPECT_FALSE(SchemaModifier(in_, out, 5).ExpandSchema(id_, result));
    EXPECT_EQ(result.counters_added, 77u);
    EXPECT_EQ(log.count("[schema_modifier] Wrote schema_"), 0u);
    EXPECT_EQ(log.count("Could not write schema file"), 1u);

    EXPECT_FALSE(SchemaModifier(dir_.path() + "/nowhere", out, 1).ExpandSchema(id_, result));
    EXPECT_EQ(log.count("[schema_modifier] Failed to load schema " + id_.str() + " from " + dir_.path() +
                        "/nowhere"),
              1u);
    // This schema file exists and loads, but offers no group to take pads from.
    const std::string empty = zur::test::WriteSchemaFile(in_, zur::test::CountersSchemaDoc({}));
    EXPECT_FALSE(
        SchemaModifier(in_, out, 1).ExpandSchema(SchemaId(zur::test::IdBytes(empty).data()), result));
    EXPECT_EQ(log.count("has no groups"), 1u);
    EXPECT_EQ(result.counters_added, 77u);
}

TEST(SchemaModifier, PadCounterFields)
{
    std::string long_name(252, 'n');
    zur_counter_info_t source{};
    source.name = long_name.data();
    source.data_type = ZUR_DATA_TYPE_STRING;
    source.length = 12;
    source.hidden = true;
    source.mandatory = true;
    source.index = 3;
    source.offset = 40;
    source.string_format = ZUR_STRING_FORMAT_HEXADECIMAL;
    zur_counter_info_t* pad = SchemaModifier::CreatePadCounter(source, 1234, 9);
    ASSERT_NE(pad, nullptr);
    // Only three characters are left after the 252 of the source name, so "_1234" shrinks to
    // "_12".
    EXPECT_EQ(std::string(pad->name), long_name + "_12"); // cut to 255 characters
    EXPECT_STREQ(pad->description, "");
    EXPECT_STREQ(pad->units, "");
    EXPECT_EQ(pad->id, 9u);
    EXPECT_EQ(pad->length, 12u);
    EXPECT_TRUE(pad->hidden);
    // The source sets mandatory, index and offset to non-default values to show that a pad does
    // not inherit them, while length, hidden and string format carry over.
    EXPECT_FALSE(pad->mandatory);
    EXPECT_EQ(pad->index, 0);
    EXPECT_EQ(pad->offset, 0u);
    EXPECT_EQ(pad->string_format, ZUR_STRING_FORMAT_HEXADECIMAL);
    // This call leaves the struct itself allocated, so free must follow it, in this order.
    zur_destroy_counter_info(pad);
    free(pad);

    SchemaId id;
    // Values below 16 show that each byte prints as two digits with a leading zero.
    for (uint8_t i = 0; i < 16; ++i)
        id.bytes[i] = i;
    EXPECT_EQ(id.str(), "000102030405060708090a0b0c0d0e0f");
}

} // namespace
