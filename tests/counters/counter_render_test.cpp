/*
 * Checks how raw counter values turn into JSON and into a printed table. Each test describes its
 * counters as a list of Case rows; Rendered builds a one-group schema from them, lays it out and
 * copies the raw bytes to the resulting offsets. The render functions then get that group and the
 * values area, and their output is compared with the expected text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "data/zur_counter_info.h"
#include "data/zur_counter_render.h"
#include "data/zur_counters_schema.h"

namespace {

// length matters for STRING counters and is 0 for the others here. Empty bytes leave the value
// zeroed. PrintedTable compares the whole table at once and leaves json blank.
struct Case {
    const char* name;
    zur_data_type_t type;
    zur_string_format_t format;
    uint32_t length;
    std::vector<uint8_t> bytes;
    const char* json; // compact JSON of the value
};

std::vector<uint8_t> U64(uint64_t v)
{
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &v, 8);
    return out;
}

std::vector<uint8_t> F64(double v)
{
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &v, 8);
    return out;
}

// Built from the cases into one group over one values area.
class Rendered {
public:
    // Needs at least one case, because group() takes the first group. infos dies with the
    // constructor, so the schema must hold its own counter records. Counters keep the order of the
    // cases, which lets the copy loop pair both by index.
    explicit Rendered(const std::vector<Case>& cases)
    {
        schema_ = zur_create_counters_schema();
        std::vector<zur_counter_info_t> infos;
        for (const Case& c : cases) {
            zur_counter_info_t info{};
            info.name = const_cast<char*>(c.name);
            info.description = const_cast<char*>("");
            info.units = const_cast<char*>("");
            info.data_type = c.type;
            info.string_format = c.format;
            info.length = c.length;
            infos.push_back(info);
        }
        zur_counters_schema_add_counter(schema_, infos.data(), infos.size(), "g");
        // Must follow the adding of counters and precede the sizing of values_: this call settles
        // schema_->size and the offsets that the memcpy relies on.
        zur_counters_schema_update_counter_offsets(schema_);
        values_.assign(schema_->size, 0);
        for (size_t i = 0; i < cases.size(); ++i) {
            const zur_counter_info_t* info = group()->counters[i];
            if (!cases[i].bytes.empty()) {
                memcpy(values_.data() + info->offset, cases[i].bytes.data(), cases[i].bytes.size());
            }
        }
    }
    // The group and its counters belong to the schema, so pointers taken from group() end with
    // this object.
    ~Rendered() { zur_destroy_counters_schema(schema_); }
    zur_counter_group_t* group() const { return schema_->groups[0]; }
    const uint8_t* values() const { return values_.data(); }

private:
    zur_counters_schema_t* schema_;
    std::vector<uint8_t> values_;
};

TEST(CounterRenderTest, ValuesTable)
{
    std::vector<uint8_t> text(8, 0);
    memcpy(text.data(), "abc", 3);
    std::vector<uint8_t> u128(16);
    for (int i = 0; i < 16; ++i)
        u128[i] = static_cast<uint8_t>(i);
    // The two lowercase _guid names come out as 16 hex digits, even under DECIMAL, while NodeGuid
    // prints a plain 5. BIT64 is hex by default and decimal on request. 1ull << 63 is one more
    // than a signed 64-bit integer holds, and is expected in floating-point form. The label text
    // ends at its first zero byte, giving "abc" from 8 bytes. The 128-bit values print their bytes
    // in memory order, 00 first.
    const std::vector<Case> cases = {
        {"port_guid", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DEFAULT, 0, U64(0xabc),
         "\"0x0000000000000abc\""},
        {"bytes", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DEFAULT, 0, U64(12), "12"},
        {"NodeGuid", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DECIMAL, 0, U64(5), "5"},
        {"node_guid", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DECIMAL, 0, U64(5), "\"0x0000000000000005\""},
        {"flags", ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_DECIMAL, 0, U64(255), "255"},
        {"mask", ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_DEFAULT, 0, U64(255), "\"0x00000000000000ff\""},
        {"top", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DEFAULT, 0, U64(1ull << 63),
         "9.2233720368547758e+18"},
        {"bin", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_BINARY, 0, U64(5),
         "\"0b0000000000000000000000000000000000000000000000000000000000000101\""},
        {"neg", ZUR_DATA_TYPE_INT64, ZUR_STRING_FORMAT_DEFAULT, 0, U64(static_cast<uint64_t>(-3)), "-3"},
        {"ratio", ZUR_DATA_TYPE_FP64, ZUR_STRING_FORMAT_DEFAULT, 0, F64(0.5), "0.5"},
        {"empty", ZUR_DATA_TYPE_STRING, ZUR_STRING_FORMAT_DEFAULT, 1, {}, "\"\""},
        {"label", ZUR_DATA_TYPE_STRING, ZUR_STRING_FORMAT_DEFAULT, 8, text, "\"abc\""},
        {"uuid", ZUR_DATA_TYPE_UINT128, ZUR_STRING_FORMAT_UUID, 0, u128,
         "\"00010203-0405-0607-0809-0a0b0c0d0e0f\""},
        {"wide", ZUR_DATA_TYPE_INT128, ZUR_STRING_FORMAT_DEFAULT, 0, u128,
         "\"000102030405060708090a0b0c0d0e0f\""},
    };
    Rendered rendered(cases);
    json_value_t* value = zur_counter_set_values_jsonify(rendered.group(), rendered.values());
    ASSERT_NE(value, nullptr);
    for (const Case& c : cases) {
        ASSERT_TRUE(value->document.contains(c.name)) << c.name;
        EXPECT_EQ(zur::json::CompactText(value->document[c.name]), c.json) << c.name;
    }
    json_value_free(value);

    json_value_t* group = zur_counter_group_values_jsonify(rendered.group(), rendered.values());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->document["granularity"].get<std::string>(), "NODE");
    EXPECT_EQ(group->document["name"].get<std::string>(), "g");
    EXPECT_EQ(group->document["counter_sets"].size(), 1u);
    json_value_free(group);
}

TEST(CounterRenderTest, PrintedTable)
{
    const std::vector<Case> cases = {
        {"a", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_DEFAULT, 0, U64(7), ""},
        {"b", ZUR_DATA_TYPE_UNDEFINED, ZUR_STRING_FORMAT_DEFAULT, 0, U64(12345), ""},
    };
    Rendered rendered(cases);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    zur_print_counter_group_values(rendered.group(), rendered.values(), stream);
    fclose(stream);
    // Each of the 2 counter columns takes 23 characters: 21 for the right-aligned value, a space
    // and a bar. The leading "| NODE |" takes 4 for the name, 3 for bar and spaces and 1 for the
    // closing bar, so the rule is 46 + 8 = 54 wide. The title is padded by 31 - 4 = 27 to the same
    // width. 12345 is shortened to "12 k".
    const std::string rule(23 * 2 + 4 + 3 + 1, '-');
    const std::string expected = rule + "\n| Counter values per NODE" + std::string(31 - 4, ' ') + " |\n" +
                                 rule + "\n| NODE |                    a |                    b |\n" + rule +
                                 "\n|    0 |                    7 |" + std::string(17, ' ') + "12 k |\n" +
                                 rule + "\n";
    EXPECT_EQ(std::string(buffer), expected);
    free(buffer);
}

} // namespace
