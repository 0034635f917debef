/*
 * Checks the counters schema from its layout in memory through its JSON text to the bytes of a
 * counters block. The fixture builds one group of four counters taking 8 + 20 + 16 + 8 = 52 bytes,
 * and several tests rely on exactly that layout. Others build their own schema or decode short
 * JSON texts to test provider names, refusals and loading by id. The last test gives a filled
 * block to Python, which shows that another program can read it from the offsets alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_timestamp.h"
#include "data/page_test_support.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"

namespace {

using zur::test::LogCapture;

// The casts are needed because the record has non-const text pointers while the tests pass
// literals. The length matters for strings; the 64-bit and 128-bit counters here leave it at 0 and
// still get their sizes.
zur_counter_info_t Counter(const char* name, zur_data_type_t type, uint32_t length = 0)
{
    // Fields not set below start as zero or null.
    zur_counter_info_t info{};
    info.name = const_cast<char*>(name);
    info.description = const_cast<char*>("desc");
    info.units = const_cast<char*>("");
    info.data_type = type;
    info.counting_type = ZUR_COUNTING_DELTA;
    info.length = length;
    return info;
}

// Copies the text and releases the serializer's buffer. A null result becomes an empty string, so
// a failed serialization shows up as a mismatch in the caller.
std::string Serialize(const zur_counters_schema_t* schema)
{
    char* text = zur_counters_schema_serialize(schema);
    std::string out = text ? text : "";
    json_free_serialized_string(text);
    return out;
}

class CountersSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        schema_ = zur_create_counters_schema();
        // The 20-byte string comes second on purpose for the layout: the values behind it land on
        // offsets that are not multiples of 8.
        const zur_counter_info_t counters[] = {
            Counter("a", ZUR_DATA_TYPE_UINT64), Counter("s", ZUR_DATA_TYPE_STRING, 20),
            Counter("u", ZUR_DATA_TYPE_UINT128), Counter("f", ZUR_DATA_TYPE_FP64)};
        // A failed assertion here skips the test body, but TearDown still runs and destroys the
        // schema.
        ASSERT_TRUE(zur_counters_schema_add_counter(schema_, counters, 4, "grp"));
        ASSERT_TRUE(zur_counters_schema_update_counter_offsets(schema_));
    }
    void TearDown() override { zur_destroy_counters_schema(schema_); }

    // Returns the schema's own counter, not a copy, so offsets read through it are the current
    // ones.
    const zur_counter_info_t* At(size_t i) const { return schema_->groups[0]->counters[i]; }

    zur_counters_schema_t* schema_ = nullptr;
};

TEST_F(CountersSchemaTest, OffsetsAreUnalignedAndClosed)
{
    EXPECT_EQ(At(0)->offset, 0u);
    EXPECT_EQ(At(1)->offset, 8u);
    // 8 + 20 = 28, with no rounding up to 32. The next offsets follow the same way: 28 + 16 = 44,
    // and 44 + 8 = 52 is the total size.
    EXPECT_EQ(At(2)->offset, 28u);
    EXPECT_EQ(At(3)->offset, 44u);
    EXPECT_EQ(zur_counters_schema_size_of_counters(schema_), 52u);
    EXPECT_EQ(schema_->size, 52u);
    EXPECT_EQ(zur_counters_schema_number_of_counters(schema_), 4u);
    EXPECT_EQ(zur_counters_schema_total_number_of_counters(schema_), 4u);
    // The lookup must return the very counter stored in the schema, so pointers are compared. An
    // unknown name gives null.
    EXPECT_EQ(zur_counters_schema_get_counter_by_name(schema_, "u"), At(2));
    EXPECT_EQ(zur_counters_schema_get_counter_by_name(schema_, "nope"), nullptr);
}

TEST_F(CountersSchemaTest, GoldenJsonAndRoundTrip)
{
    const std::string text = Serialize(schema_);
    const std::string head = R"({
    "title": "Telvane performance counters collector",
    "version": "1.5.0",
    "counter_groups": [
        {
            "granularity": "NODE",
            "name": "grp",)";
    // Compared as exact text, so the order of the keys and the indentation are part of what is
    // promised.
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The string counter is the one worth checking in full: its length is the caller's 20, and its
    // offset of 8 follows from the counter before it.
    EXPECT_NE(text.find(R"(                {
                    "name": "s",
                    "description": "desc",
                    "units": "",
                    "data_type": "STRING",
                    "length": 20,
                    "offset": 8,
                    "hidden": 0,
                    "mandatory": 0,
                    "counting_type": "DELTA",
                    "string_format": "DEFAULT",
                    "index": 0
                },)"),
              std::string::npos)
        << text;
    zur_counters_schema_t* back = zur_counters_schema_deserialize(text.c_str());
    ASSERT_NE(back, nullptr);
    // Serializing the decoded schema must give the same text again, so nothing written to the JSON
    // is lost in reading it.
    EXPECT_EQ(Serialize(back), text);
    EXPECT_EQ(back->size, 52u);
    uint8_t a[16], b[16];
    // The id is calculated separately for both schemas. Equal ids let a schema read back from text
    // stand for the one that was written.
    ASSERT_TRUE(zur_calc_counters_schema_id(a, schema_));
    ASSERT_TRUE(zur_calc_counters_schema_id(b, back));
    EXPECT_EQ(memcmp(a, b, 16), 0);
    zur_destroy_counters_schema(back);
}

TEST_F(CountersSchemaTest, FrozenAndDuplicateRefusals)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_counter_group_t* group = schema_->groups[0];
    EXPECT_FALSE(zur_counters_schema_append_group(schema_, group));
    EXPECT_EQ(log.count("Counter group is already present in this schema; refusing duplicate append"), 1u);
    // This group is not added to the schema at any point, so the test frees it itself at the end.
    zur_counter_group_t* stranger = zur_create_counter_group_no_provider("x", "p");
    zur_counter_info_t counter = Counter("z", ZUR_DATA_TYPE_INT64);
    EXPECT_FALSE(zur_counters_schema_add_counter_to_group(schema_, stranger, &counter));
    EXPECT_EQ(log.count("group is not a member of this counters schema; refusing"), 1u);

    schema_->frozen = true;
    // The stranger is not yet in the schema, so the duplicate check cannot be the cause of this
    // refusal.
    EXPECT_FALSE(zur_counters_schema_append_group(schema_, stranger));
    EXPECT_FALSE(zur_counters_schema_add_counter(schema_, &counter, 1, "g"));
    // The group is a member, so the membership check is passed and the frozen state is what
    // refuses the counter.
    EXPECT_FALSE(zur_counters_schema_add_counter_to_group(schema_, group, &counter));
    EXPECT_FALSE(zur_counters_schema_update_counter_offsets(schema_));
    EXPECT_EQ(log.count("[zur_counters_schema_append_group] refusing to mutate frozen counters schema"), 1u);
    EXPECT_EQ(
        log.count("[zur_counters_schema_add_counter_to_group] refusing to mutate frozen counters schema"),
        1u);
    schema_->frozen = false;
    // The one group from SetUp is still the only one, so none of the refused calls left a change
    // behind.
    EXPECT_EQ(schema_->num_groups, 1u);
    zur_free_counter_group(stranger);
}

TEST_F(CountersSchemaTest, ChangesClearTheCachedId)
{
    // Stores the id in the schema's own field and sets the flag by hand, which puts the schema in
    // the state of having a cached id.
    ASSERT_TRUE(zur_calc_counters_schema_id(schema_->schema_id, schema_));
    schema_->schema_id_valid = true;
    // The provider name is not part of the JSON.
    ASSERT_TRUE(zur_counters_schema_set_provider_name(schema_, "prov"));
    EXPECT_TRUE(schema_->schema_id_valid);
    EXPECT_STREQ(zur_counters_schema_resolve_provider_name(schema_), "prov");
    zur_counter_info_t counter = Counter("z", ZUR_DATA_TYPE_INT64);
    ASSERT_TRUE(zur_counters_schema_add_counter_to_group(schema_, schema_->groups[0], &counter));
    EXPECT_FALSE(schema_->schema_id_valid);
    // The new 64-bit counter makes 52 + 8 = 60. The size is up to date without a separate call to
    // update the offsets.
    EXPECT_EQ(schema_->size, 60u);
}

TEST(CountersSchemaProviderNameTest, Resolution)
{
    // A null schema is allowed and gives the default name, as does a schema without groups.
    EXPECT_STREQ(zur_counters_schema_resolve_provider_name(nullptr), "counters");
    zur_counters_schema_t* schema = zur_create_counters_schema();
    EXPECT_STREQ(zur_counters_schema_resolve_provider_name(schema), "counters");
    zur_counters_schema_append_group(schema, zur_create_counter_group_no_provider("g1", "alpha"));
    zur_counters_schema_append_group(schema, zur_create_counter_group_no_provider("g2", "alpha"));
    // Groups that agree on a provider give its name. One group that differs, added next, brings
    // back the default, because no single name fits them.
    EXPECT_STREQ(zur_counters_schema_resolve_provider_name(schema), "alpha");
    zur_counters_schema_append_group(schema, zur_create_counter_group_no_provider("g3", "beta"));
    EXPECT_STREQ(zur_counters_schema_resolve_provider_name(schema), "counters");
    zur_destroy_counters_schema(schema);
}

TEST(CountersSchemaDecodeTest, VersionsTemplatesAndStrings)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    zur_counters_schema_t* later =
        zur_counters_schema_deserialize(R"({"version": "2.0.0", "counter_groups": []})");
    // A newer version is reported in the log but does not stop the decoding.
    EXPECT_NE(later, nullptr);
    EXPECT_EQ(
        log.count("Version '2.0.0' of parsing schema is incompatible with current schema version '1.5.0'"),
        1u);
    zur_destroy_counters_schema(later);
    // The list of groups is required, so leaving it out gives null, unlike the empty list above.
    EXPECT_EQ(zur_counters_schema_deserialize(R"({"version": "1.5.0"})"), nullptr);
    EXPECT_EQ(log.count("JSON does not match schema"), 1u);
    // A string counter needs its length.
    EXPECT_EQ(
        zur_counters_schema_deserialize(R"({"version": "1.5.0", "counter_groups": [{"granularity": "NODE",
        "num_counters": 1, "num_counter_sets": 1, "counters": [{"name": "s", "description": "", "units": "",
        "data_type": "STRING", "counting_type": "ABSOLUTE"}]}]})"),
        nullptr);
    // A missing length is read as 0, which a string cannot have, so the whole schema is refused.
    EXPECT_EQ(log.count("Fail: received 0 length string counter s"), 1u);
    EXPECT_EQ(zur_counters_schema_deserialize("not json"), nullptr);
    // Offsets and the values size must agree for values from outside.
    EXPECT_EQ(
        zur_counters_schema_deserialize(R"({"version": "1.5.0", "counter_groups": [{"granularity": "NODE",
        "num_counters": 1, "num_counter_sets": 1, "counters": [{"name": "w", "description": "", "units": "",
        "data_type": "UINT64", "counting_type": "ABSOLUTE", "length": 100}]}]})"),
        nullptr);
    // The width of a number follows from its type. Accepting 100 here would reserve far more room
    // than the 8 bytes of the value.
    EXPECT_EQ(log.count("counter 'w' has length 100; a 64-bit value takes 8 bytes"), 1u);
}

TEST(CountersSchemaFileTest, LoadFromDirByIdAndFrom)
{
    zur_counters_schema_t* schema = zur_create_counters_schema();
    zur_counter_info_t counter = Counter("c", ZUR_DATA_TYPE_UINT64);
    ASSERT_TRUE(zur_counters_schema_add_counter(schema, &counter, 1, "g"));
    const std::string text = Serialize(schema);
    uint8_t id[16];
    ASSERT_TRUE(zur_calc_counters_schema_id(id, schema));
    // 16 bytes make 32 hex digits, and the terminator needs one more.
    char hex[33];
    zur_schema_id_to_schema_string(id, hex);
    // The loader is given just an id and a folder, so the file must carry the id in its name in
    // this form to be found.
    zur::test::TempFile file(std::string("schema_") + hex + ".json");
    file.write(text.data(), text.size());
    const std::string folder = file.path().substr(0, file.path().rfind('/'));
    zur_counters_schema_t* loaded = zur_counters_load_schema_from_dir(id, folder.c_str());
    ASSERT_NE(loaded, nullptr);
    // Compares the text, which covers the groups and counters at once.
    EXPECT_EQ(Serialize(loaded), text);
    zur_destroy_counters_schema(loaded);
    uint8_t unset[16] = {};
    EXPECT_EQ(zur_counters_load_schema_from_dir(unset, folder.c_str()), nullptr);
    zur_destroy_counters_schema(schema);
}

// A counters block as another program reads it: header, then each value at
// 16 + its offset.
TEST_F(CountersSchemaTest, CountersBlockGoldenLayout)
{
    // The header takes 16 bytes and the values 52, so the block has 68. The filler makes any byte
    // left unwritten visible in the decoded output, including the padding in the header that must
    // read as 0.
    std::vector<uint8_t> block(16 + schema_->size, 0xee);
    auto* header = reinterpret_cast<zur_counters_data_t*>(block.data());
    const uint64_t before = zur_take_timestamp();
    zur_counters_data_reset(header);
    // Equal is allowed, because both timestamps may be taken within one tick of the clock.
    EXPECT_GE(header->timestamp, before);
    // A fixed value with eight different bytes replaces the current time, so the output can be
    // predicted and a wrong byte order would show.
    header->timestamp = 0x0102030405060708ull;
    uint8_t* values = block.data() + 16;
    const uint64_t a = 77;
    // Values are copied bytewise, since an offset such as 44 is not aligned for an 8-byte value.
    memcpy(values + At(0)->offset, &a, 8);
    // The field is cleared first because hello fills 5 of its 20 bytes. The decoder strips zeros
    // from the end, so leftover filler would break the text.
    memset(values + At(1)->offset, 0, 20);
    memcpy(values + At(1)->offset, "hello", 5);
    for (int i = 0; i < 16; ++i)
        values[At(2)->offset + i] = static_cast<uint8_t>(i);
    const double f = 2.5;
    memcpy(values + At(3)->offset, &f, 8);
    zur::test::TempFile file("counters.bin");
    file.write(block.data(), block.size());
    // The < in the formats means little-endian without padding: 4 + 4 + 8 = 16 for the header and
    // 8 + 20 + 16 + 8 = 52 for the values. With native alignment the last number would be looked
    // for at offset 48 instead of 44.
    const std::string decoder = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
magic, pad, ts = struct.unpack_from('<4sIQ', data, 0)
a, s, u, f = struct.unpack_from('<Q20s16sd', data, 16)
assert len(data) == 16 + 52
print(magic.decode(), pad, hex(ts), a, s.rstrip(b'\0').decode(), u.hex(), f)
)";
    EXPECT_EQ(zur::test::RunPython(decoder, file.path()),
              "ZURD 0 0x102030405060708 77 hello 000102030405060708090a0b0c0d0e0f 2.5\n");
}

} // namespace
