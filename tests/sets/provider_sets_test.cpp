#include "data/zur_provider_sets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"
#include "sets/sets_test_support.h"
#include "data/two_type_schema.h"

namespace {

using zur::test::CapturedLog;

class ProviderSetsTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_INFO); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    zur_provider_field_set_t* Fields(const std::string& name, const std::string& text)
    {
        return zur_provider_field_set_create_from_file(dir_.write(name, text).c_str());
    }
    zur_provider_counter_set_t* Counters(const std::string& text)
    {
        return zur_provider_counter_set_create(dir_.write("c.cset", text).c_str());
    }
    // The included flag of one field question; "fail" when it cannot be answered.
    static std::string Field(zur_provider_field_set_t* set, const char* type, const char* field)
    {
        bool included = false;
        if (!zur_provider_field_set_should_include_field(set, type, field, &included)) return "fail";
        return included ? "yes" : "no";
    }

    zur::test::SetFileDir dir_;
};

TEST_F(ProviderSetsTest, FieldSetQuestions)
{
    zur_provider_field_set_t* power = Fields("power.fset", "[power]\n");
    ASSERT_NE(power, nullptr);
    EXPECT_TRUE(zur_provider_field_set_is_type_of_interest(power, "power"));
    EXPECT_FALSE(zur_provider_field_set_is_type_of_interest(power, "fan"));
    EXPECT_EQ(Field(power, "power", "watts"), "yes");
    EXPECT_EQ(Field(power, "power", "anything"), "yes");
    EXPECT_EQ(Field(power, "fan", "rpm"), "no");
    zur_provider_field_set_destroy(power);

    zur_provider_field_set_t* t = Fields("t.fset", "[T]\n^a\n[pow*]\n-x\n");
    EXPECT_EQ(Field(t, "T", "ab"), "yes");
    EXPECT_EQ(Field(t, "T", "ba"), "no");
    EXPECT_EQ(Field(t, "power", "y"), "yes");
    EXPECT_EQ(Field(t, "power", "x"), "no");
    // Questions never change the handle: the wildcard copy stays in the copy.
    EXPECT_TRUE(zur_provider_field_set_is_type_of_interest(t, "powder"));
    EXPECT_FALSE(zur_provider_field_set_is_type_of_interest(t, "fan"));
    // A type name the draft schema refuses cannot be answered.
    CapturedLog::clear();
    EXPECT_EQ(Field(t, "uint64_t", "v"), "fail");
    EXPECT_EQ(CapturedLog::count(
                  "[zur_provider_field_set_should_include_field] failed to add draft type 'uint64_t'"),
              1u);
    zur_provider_field_set_destroy(t);

    zur_provider_field_set_t* all = Fields("all.fset", "# nothing\n");
    EXPECT_TRUE(zur_provider_field_set_is_type_of_interest(all, "x"));
    EXPECT_EQ(Field(all, "x", "y"), "yes");
    zur_provider_field_set_destroy(all);
}

TEST_F(ProviderSetsTest, FieldSetNameAndConfiguration)
{
    const std::string sub = dir_.path();
    zur_provider_field_set_t* set = Fields("b.c.fset", "x\n[t, u]\ny=^z$\n");
    char* name = zur_provider_field_set_get_name(set);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "b.c");
    free(name);
    CapturedLog::clear();
    zur_provider_field_set_print_configuration(set);
    const std::string tag = "[zur_provider_field_set_print_configuration] ";
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{tag + "'b.c' configuration:", tag + "  Sections: 3", tag + "  [ u]",
                                        tag + "    ^z$", tag + "  [default]", tag + "    x", tag + "  [t]",
                                        tag + "    ^z$"}));
    zur_provider_field_set_destroy(set);
}

TEST_F(ProviderSetsTest, CounterSetQuestions)
{
    zur_provider_counter_set_t* meta =
        Counters("meta_field_add:site=s\nmeta_field_alias:timestamp=ts\n# c\n");
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(zur_provider_counter_set_should_include_counter(meta, "anything"));
    zur_provider_counter_set_destroy(meta);

    zur_provider_counter_set_t* minus = Counters("-x\n");
    EXPECT_FALSE(zur_provider_counter_set_should_include_counter(minus, "ax"));
    EXPECT_TRUE(zur_provider_counter_set_should_include_counter(minus, "ab"));
    zur_provider_counter_set_destroy(minus);

    zur_provider_counter_set_t* caption = Counters("c=^port\n");
    EXPECT_TRUE(zur_provider_counter_set_should_include_counter(caption, "port_rcv"));
    EXPECT_FALSE(zur_provider_counter_set_should_include_counter(caption, "rcv_port"));
    zur_provider_counter_set_destroy(caption);
}

TEST_F(ProviderSetsTest, MissingArgumentsAndFiles)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    bool included = true;
    zur_provider_field_set_t* set = Fields("x.fset", "x\n");
    zur_provider_counter_set_t* counters = Counters("x\n");
    const std::string missing = dir_.path() + "/missing.fset";
    const std::string missing_cset = dir_.path() + "/missing.cset";
    EXPECT_EQ(zur_provider_field_set_create_from_file(nullptr), nullptr);
    EXPECT_EQ(zur_provider_field_set_create_from_file(missing.c_str()), nullptr);
    EXPECT_TRUE(zur_provider_field_set_is_type_of_interest(nullptr, "t"));
    EXPECT_TRUE(zur_provider_field_set_is_type_of_interest(set, nullptr));
    EXPECT_FALSE(zur_provider_field_set_should_include_field(set, "t", "f", nullptr));
    EXPECT_FALSE(zur_provider_field_set_should_include_field(set, nullptr, "f", &included));
    EXPECT_FALSE(zur_provider_field_set_should_include_field(nullptr, "t", "f", &included));
    EXPECT_TRUE(included);
    EXPECT_EQ(zur_provider_field_set_get_name(nullptr), nullptr);
    zur_provider_field_set_print_configuration(nullptr);
    EXPECT_EQ(zur_provider_counter_set_create(nullptr), nullptr);
    EXPECT_EQ(zur_provider_counter_set_create(missing_cset.c_str()), nullptr);
    EXPECT_FALSE(zur_provider_counter_set_should_include_counter(nullptr, "c"));
    EXPECT_FALSE(zur_provider_counter_set_should_include_counter(counters, nullptr));
    zur_provider_field_set_destroy(nullptr);
    zur_provider_counter_set_destroy(nullptr);
    const std::vector<std::string> expected = {
        "[zur_provider_field_set_create_from_file] missing fset_filename parameter",
        "Cannot open field set file " + missing,
        "[zur_provider_field_set_create_from_file] failed to initialize FieldSet from '" + missing + "'",
        "[zur_provider_field_set_is_type_of_interest] missing field_set parameter",
        "[zur_provider_field_set_is_type_of_interest] missing type_name parameter",
        "[zur_provider_field_set_should_include_field] missing included out-parameter",
        "[zur_provider_field_set_should_include_field] missing parameter",
        "[zur_provider_field_set_should_include_field] missing parameter",
        "[zur_provider_field_set_get_name] missing field_set parameter",
        "[zur_provider_field_set_print_configuration] missing field_set parameter",
        "[zur_provider_counter_set_create] missing cset_filename parameter",
        "Cannot open counterset file '" + missing_cset + "'",
        "[zur_provider_counter_set_create] failed to read cset file '" + missing_cset + "'",
        "[zur_provider_counter_set_should_include_counter] missing counter_set parameter",
        "[zur_provider_counter_set_should_include_counter] missing counter_name parameter"};
    EXPECT_EQ(CapturedLog::snapshot(), expected);
    zur_provider_field_set_destroy(set);
    zur_provider_counter_set_destroy(counters);
}

const char kCounters[] = R"({"version": "1.5.0", "counter_groups": [
    {"granularity": "NODE", "name": "a", "num_counters": 2, "num_counter_sets": 1, "counters": [
        {"name": "port_rcv_data", "description": "", "units": "", "data_type": "UINT64", "counting_type": "DELTA",
         "length": 8, "offset": 0},
        {"name": "port_xmit_data", "description": "", "units": "", "data_type": "UINT64",
         "counting_type": "DELTA", "length": 8, "offset": 8}]},
    {"granularity": "NODE", "name": "b", "num_counters": 1, "num_counter_sets": 1, "counters": [
        {"name": "symbol_error", "description": "", "units": "", "data_type": "UINT64", "counting_type": "DELTA",
         "length": 8, "offset": 16}]}]})";

TEST_F(ProviderSetsTest, FilteredLoadersEndToEnd)
{
    const std::string schema_path = dir_.write("schema.json", zur::test::kTwoTypeSchema);
    zur_provider_field_set_t* fset = Fields("f.fset", "[port]\n^tx$\n");
    zur_type_system_t* types = zur_create_type_system();
    int loaded = -1;
    zur_schema_t* schema =
        zur_type_system_load_schema_filtered_by_fset(types, schema_path.c_str(), fset, &loaded);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(loaded, 1);
    ASSERT_EQ(schema->num_types, 1);
    EXPECT_STREQ(schema->types[0]->name, "port");
    ASSERT_EQ(schema->types[0]->num_fields, 1);
    EXPECT_STREQ(schema->types[0]->fields[0]->field_name, "tx");
    EXPECT_EQ(schema->types[0]->fields[0]->offset, 16u);
    zur_destroy_type_system(types);
    zur_provider_field_set_destroy(fset);

    const std::string counters_path = dir_.write("counters.json", kCounters);
    // An exclusive-only token keeps every counter it does not exclude.
    zur_provider_counter_set_t* cset = Counters("data\n-xmit\n");
    zur_counters_schema_t* counters = zur_counters_schema_load_filtered_by_cset(counters_path.c_str(), cset);
    ASSERT_NE(counters, nullptr);
    ASSERT_EQ(counters->num_groups, 2u);
    ASSERT_EQ(counters->groups[0]->num_counters, 1u);
    EXPECT_STREQ(counters->groups[0]->counters[0]->name, "port_rcv_data");
    EXPECT_STREQ(counters->groups[1]->counters[0]->name, "symbol_error");
    EXPECT_EQ(counters->groups[1]->counters[0]->offset, 8u);
    zur_destroy_counters_schema(counters);
    zur_provider_counter_set_destroy(cset);
}

} // namespace
