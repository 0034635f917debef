/*
 * Tests how schemas are narrowed while being decoded, by a set of wanted names read from a text
 * file. SetFile turns lines into the two kinds of set handle, and Decode runs a JSON text through
 * the field filter. For types and fields the tests fix the layout, the questions put to the set,
 * and how "nothing wanted" differs from a failure when both return null. For counters they show
 * the opposite layout rule: the kept ones are moved together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "data/page_test_support.h"
#include "data/two_type_schema.h"
#include "data/zur_counters_schema.h"
#include "data/zur_provider_sets.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace zur::test {
// Collects the questions put to a set, in the order asked. It is shared state, so a test must
// clear it before comparing.
extern std::vector<std::string> g_set_questions;
}

namespace {

using zur::test::LogCapture;

// A set file with the given lines, and the handles made from it.
class SetFile {
public:
    explicit SetFile(const std::vector<std::string>& lines) : file_("set.txt")
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        // The file must be written before the handles are created from it, which is why they are
        // set in the body and not in an initializer list.
        file_.write(text.data(), text.size());
        fields_ = zur_provider_field_set_create_from_file(file_.path().c_str());
        counters_ = zur_provider_counter_set_create(file_.path().c_str());
    }
    // The handles go first; the temporary file is a member and is destroyed after this body.
    ~SetFile()
    {
        zur_provider_field_set_destroy(fields_);
        zur_provider_counter_set_destroy(counters_);
    }
    // Lends the handle; SetFile still owns and destroys it.
    zur_provider_field_set_t* fields() const { return fields_; }
    zur_provider_counter_set_t* counters() const { return counters_; }

private:
    zur::test::TempFile file_;
    zur_provider_field_set_t* fields_;
    zur_provider_counter_set_t* counters_;
};

// The JSON tree is freed before returning, so the schema has to stand on its own. The caller owns
// a non-null result and must destroy it.
zur_schema_t* Decode(const char* text, zur_provider_field_set_t* fset, int* skipped)
{
    json_value_t* value = zur::json::NewValue(zur::json::Parse(text));
    zur_schema_t* schema = zur_schema_from_json_filtered_by_fset(value, fset, skipped);
    json_value_free(value);
    return schema;
}

TEST(SchemaFilterTest, KeptFieldKeepsItsOffsetAndTheFullSize)
{
    SetFile set({"port.tx"});
    // Starts at -1, so that the 0 expected below proves the call wrote it.
    int skipped = -1;
    zur_schema_t* schema = Decode(zur::test::kTwoTypeSchema, set.fields(), &skipped);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(schema->num_types, 1);
    const zur_type_definition_t* port = schema->types[0];
    EXPECT_STREQ(port->name, "port");
    // The type still spans 24 bytes and tx stays at 16, although it is the only field left. The
    // filtered schema thus still fits data laid out by the full one.
    EXPECT_EQ(port->size, 24u);
    ASSERT_EQ(port->num_fields, 1);
    EXPECT_STREQ(port->fields[0]->field_name, "tx");
    EXPECT_EQ(port->fields[0]->offset, 16u);
    zur_destroy_schema(schema);
}

TEST(SchemaFilterTest, NothingWantedIsSkippedNotFailed)
{
    SetFile none({"other"});
    int skipped = -1;
    EXPECT_EQ(Decode(zur::test::kTwoTypeSchema, none.fields(), &skipped), nullptr);
    // The result is null for a skip and for a failure alike; this flag tells them apart, 1 for a
    // skip.
    EXPECT_EQ(skipped, 1);
    // A failed question counts as an unwanted field.
    SetFile failing({"!cable.state"});
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_EQ(Decode(zur::test::kTwoTypeSchema, failing.fields(), &skipped), nullptr);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(log.count("fset query failed for field 'cable.state'"), 1u);
    // A broken schema is a failure, filtered or not.
    EXPECT_EQ(
        Decode(R"({"zur_version": "9.0.0", "provider_name": "p", "provider_version": "1", "types": []})",
               none.fields(), &skipped),
        nullptr);
    // The flag was 1 from the call before, so the failure must have reset it.
    EXPECT_EQ(skipped, 0);
}

TEST(SchemaFilterTest, LoadingASchemaFileThroughAFieldSet)
{
    zur::test::TempFile file("schema.json");
    // The size without the terminating zero. This needs the schema text to be an array, as sizeof
    // on a pointer would give the wrong length.
    file.write(zur::test::kTwoTypeSchema, sizeof(zur::test::kTwoTypeSchema) - 1);
    zur_type_system_t* ts = zur_create_type_system();
    SetFile cable({"cable"});
    int loaded = -1;
    zur::test::g_set_questions.clear();
    zur_schema_t* schema =
        zur_type_system_load_schema_filtered_by_fset(ts, file.path().c_str(), cable.fields(), &loaded);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(ts->num_schemas, 1);
    // Compared by pointer: the field must refer to the type system's own entry, not to an equal
    // copy, so the type system has to outlive such uses.
    EXPECT_EQ(schema->types[0]->fields[0]->type_definition, ts->schemas[0]->types[17]);
    // The set rejects port, so none of its fields are asked about. It accepts cable, and the
    // type's field is then asked for as well.
    const std::vector<std::string> asked = {"type port", "type cable", "field cable.state"};
    EXPECT_EQ(zur::test::g_set_questions, asked);
    SetFile none({"other"});
    EXPECT_EQ(zur_type_system_load_schema_filtered_by_fset(ts, file.path().c_str(), none.fields(), &loaded),
              nullptr);
    // Null with 1 means that nothing in the file was wanted; null with 0, as for the missing file
    // below, means that loading failed.
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(
        zur_type_system_load_schema_filtered_by_fset(ts, "/nonexistent/schema.json", none.fields(), &loaded),
        nullptr);
    EXPECT_EQ(loaded, 0);
    zur_destroy_type_system(ts);
}

TEST(CountersFilterTest, FilteredSchemaHasItsOwnClosedOffsets)
{
    const char text[] = R"({"version": "1.5.0", "counter_groups": [
        {"granularity": "NODE", "name": "a", "num_counters": 2, "num_counter_sets": 1, "counters": [
            {"name": "x", "description": "", "units": "", "data_type": "UINT64", "counting_type": "DELTA",
             "length": 8, "offset": 0},
            {"name": "y", "description": "", "units": "", "data_type": "UINT64", "counting_type": "DELTA",
             "length": 8, "offset": 8}]},
        {"granularity": "NODE", "name": "b", "num_counters": 1, "num_counter_sets": 1, "counters": [
            {"name": "z", "description": "", "units": "", "data_type": "UINT64", "counting_type": "DELTA",
             "length": 8, "offset": 16}]}]})";
    json_value_t* value = zur::json::NewValue(zur::json::Parse(text));
    SetFile set({"y"});
    zur_counters_schema_t* schema = zur_counters_schema_from_json_filtered_by_cset(value, set.counters());
    ASSERT_NE(schema, nullptr);
    ASSERT_EQ(schema->num_groups, 1u);
    ASSERT_EQ(schema->groups[0]->num_counters, 1u);
    EXPECT_STREQ(schema->groups[0]->counters[0]->name, "y");
    // In the source y lies at offset 8, behind x. Here it moves to 0 and the schema shrinks to 8
    // bytes, unlike a filtered type, which keeps its offsets.
    EXPECT_EQ(schema->groups[0]->counters[0]->offset, 0u);
    EXPECT_EQ(schema->size, 8u);
    zur_destroy_counters_schema(schema);
    // Decoding the same tree again without a filter shows that the first pass left it intact: two
    // groups and 3 * 8 = 24 bytes. The tree can therefore be freed only after this call.
    zur_counters_schema_t* whole = zur_counters_schema_from_json(value);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->num_groups, 2u);
    EXPECT_EQ(whole->size, 24u);
    zur_destroy_counters_schema(whole);
    json_value_free(value);
}

} // namespace
