/*
 * Checks the counter description code: text conversions of its enums, deep copies, JSON in both
 * directions, and groups with and without a provider. Counter builds a record over string
 * literals, and the library makes heap copies from it that the tests release. A group made without
 * a provider goes to zur_free_counter_group, and one made through a provider goes to
 * zur_destroy_counter_group, which calls the provider back. FakeProvider plays that provider and
 * keeps its state in statics, so a test that changes it must restore it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/zur_json.h"
#include "data/page_test_support.h"
#include "data/zur_counter_info.h"
#include "data/zur_counter_info_json.h"
#include "data/zur_provider.h"

namespace {

using zur::test::LogCapture;

// The casts only satisfy the non-const char* fields. The texts are literals, so never pass this
// record to zur_destroy_counter_info, which frees texts; only copies made by the library may go
// there. Unset fields stay zero, which the JSON below shows as ABSOLUTE and DEFAULT.
zur_counter_info_t Counter(const char* name, zur_data_type_t type)
{
    zur_counter_info_t info{};
    info.name = const_cast<char*>(name);
    info.description = const_cast<char*>("d");
    info.units = const_cast<char*>("u");
    info.data_type = type;
    return info;
}

json_value_t* Parse(const std::string& text)
{
    return zur::json::NewValue(zur::json::Parse(text));
}

// Misses differ by table: an out-of-range data or counting type gives a null text, a granularity
// gives "unknown", and an unmatched text gives -1. Matching is case-sensitive, so UUID yields 3
// but uuid yields -1. A null string format is not a miss and yields 0, the default.
TEST(CounterEnumTest, Texts)
{
    EXPECT_STREQ(zur_data_type_string(6), "UINT128");
    EXPECT_EQ(zur_data_type_string(9), nullptr);
    EXPECT_EQ(zur_data_type_from_string("uint64"), -1);
    EXPECT_EQ(zur_data_type_from_string("BIT64"), 3);
    EXPECT_STREQ(zur_granularity_string(7), "unknown");
    EXPECT_EQ(zur_granularity_from_string("PACKAGE"), 2);
    EXPECT_EQ(zur_counting_type_string(3), nullptr);
    EXPECT_EQ(zur_counting_type_from_string("RUNNING_SUM"), 1);
    EXPECT_EQ(zur_string_format_from_string(nullptr), 0);
    EXPECT_EQ(zur_string_format_from_string("UUID"), 3);
    EXPECT_EQ(zur_string_format_from_string("uuid"), -1);
    EXPECT_STREQ(zur_string_format_string(4), "BINARY");
}

TEST(CounterInfoTest, HiddenSurvivesCopiesAndJson)
{
    zur_counter_info_t info = Counter("c", ZUR_DATA_TYPE_UINT64);
    info.hidden = true;
    info.index = 3;
    zur_counter_info_t* copy = zur_counter_info_deep_copy(&info);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->hidden);
    EXPECT_NE(copy->name, info.name);

    zur_counter_group_t* group = zur_create_counter_group_no_provider("g", "p");
    ASSERT_TRUE(zur_add_counter_to_group(group, copy));
    // The same record may be added twice: the count becomes 2 and both entries reach the JSON. The
    // group stores its own copies, so the group and copy are released separately at the end.
    ASSERT_TRUE(zur_add_counter_to_group(group, copy));
    EXPECT_EQ(group->num_counters, 2u);
    EXPECT_TRUE(group->counters[1]->hidden);
    json_value_t* json = zur_counter_group_jsonify(group);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(
        zur::json::CompactText(json->document),
        R"({"granularity":"NODE","name":"g","provider":"p","num_counter_sets":1,"num_counters":2,"counters":[)"
        R"({"name":"c","description":"d","units":"u","data_type":"UINT64","length":0,"offset":0,"hidden":1,)"
        R"("mandatory":0,"counting_type":"ABSOLUTE","string_format":"DEFAULT","index":3},)"
        R"({"name":"c","description":"d","units":"u","data_type":"UINT64","length":0,"offset":0,"hidden":1,)"
        R"("mandatory":0,"counting_type":"ABSOLUTE","string_format":"DEFAULT","index":3}]})");
    zur_counter_group_t* back = zur_counter_group_from_json(json);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->num_counters, 2u);
    EXPECT_TRUE(back->counters[0]->hidden);
    EXPECT_STREQ(back->provider_name, "p");
    json_value_free(json);
    zur_free_counter_group(back);
    zur_free_counter_group(group);
    // This releases the texts but not the struct, so a heap record needs free afterwards, in that
    // order.
    zur_destroy_counter_info(copy);
    free(copy);
}

TEST(CounterInfoTest, DecodingTable)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    json_value_t* no_units = Parse(R"({"name": "c", "description": "", "data_type": "UINT64",
        "counting_type": "DELTA"})");
    // The input without units is refused: the result is null, and one logged error quotes the
    // expected schema.
    EXPECT_EQ(zur_counter_info_from_json(no_units), nullptr);
    EXPECT_EQ(log.count("JSON does not match schema '{\"name\" : \"\""), 1u);
    json_value_free(no_units);

    json_value_t* full = Parse(R"({"name": "c", "description": "x", "units": "B", "data_type": "STRING",
        "counting_type": "DELTA", "length": 12, "offset": 4, "hidden": 2, "mandatory": 0, "index": 2})");
    zur_counter_info_t* info = zur_counter_info_from_json(full);
    ASSERT_NE(info, nullptr);
    // The input has neither string_format nor id, so both are optional and come back as zero
    // values. hidden is 2 in the input and still decodes as true.
    EXPECT_EQ(info->string_format, ZUR_STRING_FORMAT_DEFAULT);
    EXPECT_EQ(info->index, 2);
    EXPECT_EQ(info->length, 12u);
    EXPECT_EQ(info->offset, 4u);
    EXPECT_TRUE(info->hidden);
    EXPECT_FALSE(info->mandatory);
    EXPECT_EQ(info->counting_type, ZUR_COUNTING_DELTA);
    EXPECT_EQ(info->id, 0u);
    json_value_free(full);
    zur_destroy_counter_info(info);
    free(info);
}

TEST(CounterInfoTest, DestroyingMissingTextsWarns)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    zur_counter_info_t empty{};
    zur_destroy_counter_info(&empty);
    // The zeroed record has three null texts (name, description and units), and each one gives a
    // warning instead of ending the call.
    EXPECT_EQ(log.count("on counter_data, zur_destroy_counter_info"), 3u);
    EXPECT_EQ(log.count("attempted to free NULL ptr"), 3u);
}

// A provider that accepts counters itself by raising the count.
struct FakeProvider {
    // Raises the count but leaves the counters array alone, so storing the copy falls to
    // zur_add_counter_to_group. The count rises even when accept is false, so a test of the
    // refusal has to put num_counters back.
    static bool AddCounter(zur_counter_group_t* group, const zur_counter_info_t*)
    {
        group->num_counters++;
        return accept;
    }
    // Returns a zeroed group and ignores the component, so the names and component id found by the
    // test must come from zur_create_counter_group.
    static zur_counter_group_t* Create(const zur_component_t*)
    {
        return static_cast<zur_counter_group_t*>(calloc(1, sizeof(zur_counter_group_t)));
    }
    static bool Free(zur_counter_group_t* group)
    {
        ++freed;
        zur_free_counter_group(group);
        return true;
    }
    static inline bool accept = true;
    static inline int freed = 0;
};

TEST(CounterGroupTest, ProviderAddCallbackKeepsLibraryCopyLast)
{
    zur_provider_t provider{};
    provider.name = "prov";
    provider.create_counter_group = &FakeProvider::Create;
    provider.free_counter_group = &FakeProvider::Free;
    provider.add_counter_to_group = &FakeProvider::AddCounter;
    zur_counter_info_t info = Counter("c", ZUR_DATA_TYPE_UINT64);
    zur_counter_info_t* counters[] = {&info};
    zur_component_t* component = zur_create_component("comp", "desc", 1, counters);
    ASSERT_NE(component, nullptr);
    component->id = 4;

    zur_counter_group_t* group = zur_create_counter_group(&provider, component);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->name, "comp");
    EXPECT_STREQ(group->provider_name, "prov");
    EXPECT_EQ(group->component_id, 4u);
    // The callback has already raised the count to 1, so the library must not raise it again. Its
    // own copy goes into the last slot, index 1 - 1 = 0.
    ASSERT_TRUE(zur_add_counter_to_group(group, &info));
    EXPECT_EQ(group->num_counters, 1u);
    ASSERT_NE(group->counters[0], nullptr);
    EXPECT_NE(group->counters[0], &info);
    FakeProvider::accept = false;
    EXPECT_FALSE(zur_add_counter_to_group(group, &info));
    FakeProvider::accept = true;
    // The refusing callback raised the count without a counter being stored. Setting it back makes
    // the later release see only the one real entry.
    group->num_counters = 1;
    // The lookup goes through provider.components, which is still empty here even though a group
    // already exists.
    EXPECT_EQ(zur_query_counter_component(&provider, "c"), nullptr);
    zur_component_t* components[] = {component};
    provider.components = components;
    provider.num_components = 1;
    EXPECT_EQ(zur_query_counter_component(&provider, "c"), component);
    EXPECT_EQ(zur_query_counter_information(component, "missing"), nullptr);
    zur_destroy_counter_group(group);
    EXPECT_EQ(FakeProvider::freed, 1);
    zur_free_component_info(component);
}

TEST(ComponentTest, DisabledComponentJson)
{
    zur_counter_info_t info = Counter("c", ZUR_DATA_TYPE_UINT64);
    zur_counter_info_t* counters[] = {&info};
    zur_component_t* component = zur_create_component("comp", "desc", 1, counters);
    json_value_t* enabled = zur_jsonify_component_info(component, true);
    EXPECT_TRUE(enabled->document.contains("counters"));
    component->enabled = false;
    component->status_string = strdup("no device");
    // Although counters are requested again, a disabled component reports only their number,
    // together with its status_string.
    json_value_t* disabled = zur_jsonify_component_info(component, true);
    EXPECT_EQ(zur::json::CompactText(disabled->document),
              R"({"id":0,"name":"comp","description":"desc","enabled":false,"num_counters":1,)"
              R"("status_string":"no device"})");
    json_value_free(enabled);
    json_value_free(disabled);

    zur_provider_t provider{};
    provider.name = "prov";
    provider.description = "pd";
    provider.initialized = 1;
    zur_component_t* components[] = {component};
    provider.components = components;
    provider.num_components = 1;
    json_value_t* json = zur_jsonify_provider_info(&provider, true, false);
    EXPECT_EQ(json->document["version"].get<std::string>(), "1.0.0");
    EXPECT_EQ(json->document["components"].size(), 1u);
    json_value_free(json);
    zur_free_component_info(component);
    EXPECT_EQ(zur_create_component(nullptr, "d", 0, counters), nullptr);
}

TEST(CounterGroupTest, ValuesResetAndPrintedLayouts)
{
    zur_counter_group_t* group = zur_create_counter_group_no_provider(nullptr, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->name, "");
    zur_counter_info_t info = Counter("c", ZUR_DATA_TYPE_UINT64);
    ASSERT_TRUE(zur_add_counter_to_group(group, &info));
    ASSERT_TRUE(zur_add_counter_to_group(group, &info));
    uint64_t values[3] = {1, 2, 3};
    // The reset covers the group's 2 counters of 8 bytes each, 16 bytes in all. The third value is
    // a guard and must remain 3.
    zur_reset_counter_group_values(group, values);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 0u);
    EXPECT_EQ(values[2], 3u);
    EXPECT_FALSE(zur_start_counting_group(group));
    EXPECT_FALSE(zur_stop_counting_group(group));

    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    zur_counters_data_t header{};
    zur_counters_data_reset(&header);
    header.timestamp = 12;
    zur_counters_data_print_info(stream, &header);
    // open_memstream makes buffer valid only on a flush or close, so it is read after fclose and
    // then freed by the test.
    fclose(stream);
    EXPECT_EQ(std::string(buffer), "Data block\n magic number         = ZURD\n last timestamp       = 12\n");
    free(buffer);
    zur_free_counter_group(group);
}

} // namespace
