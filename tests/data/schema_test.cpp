/*
 * Builds type schemas in memory and checks their byte layout, the changes they refuse, the ids
 * computed from them and the block that stores those ids. The fixture creates a type system and
 * adds the schema "prov" to it; types go in first, and finalizing then sets the id. Later changes
 * clear that id again, so the order of calls decides whether one is present. The block tests
 * gather ids from a whole type system, either computed on the spot, staged in a separate vector or
 * committed to the schemas.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/page_test_support.h"
#include "data/zur_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace {

using zur::test::LogCapture;

// The length counts elements, not bytes: a field of type "inner" with length 2 holds two whole
// inner values.
zur_type_field_info_t Field(const char* name, const char* type, uint16_t length = 1)
{
    return zur_type_field_info_t{name, "", type, 0, length};
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts_ = zur_create_type_system();
        ASSERT_NE(ts_, nullptr);
        schema_ = zur_type_system_add_schema(ts_, "prov", 1, nullptr);
        ASSERT_NE(schema_, nullptr);
    }
    // Destroying the type system also disposes of schema_, which therefore must not be freed
    // separately.
    void TearDown() override { zur_destroy_type_system(ts_); }

    zur_type_system_t* ts_ = nullptr;
    zur_schema_t* schema_ = nullptr;
};

TEST_F(SchemaTest, FieldsArePackedWithoutAlignment)
{
    const zur_type_field_info_t fields[] = {Field("a", "uint8_t"), Field("b", "uint64_t"),
                                            Field("s", "char", 16), Field("none", "char", 0)};
    uint8_t index = 99;
    ASSERT_EQ(zur_schema_add_type(schema_, "t", fields, 4, &index), 0);
    EXPECT_EQ(index, 0);
    const zur_type_definition_t* t = schema_->types[0];
    // With no padding, a takes 1 byte, b 8 and s 16. That puts b at offset 1 and s at 9, where
    // natural alignment would have moved b to 8.
    EXPECT_EQ(t->size, 9u + 16u);
    EXPECT_EQ(t->fields[1]->offset, 1u);
    EXPECT_EQ(t->fields[2]->offset, 9u);
    // A field of length 0 is accepted and adds nothing; its offset equals the size of the type.
    EXPECT_EQ(t->fields[3]->offset, 25u);
    EXPECT_EQ(t->fields[1]->type_size, 8u);
    EXPECT_EQ(zur_schema_sizeof_type(schema_, "t"), 25u);
    EXPECT_EQ(zur_schema_sizeof_type(schema_, "uint64_t"), 8u);
    // An unknown name gives 0 and not a negative code, so callers have to treat 0 as "not found".
    EXPECT_EQ(zur_schema_sizeof_type(schema_, "nope"), 0u);
}

TEST_F(SchemaTest, CompositeFieldsTakeEarlierTypesOnly)
{
    const zur_type_field_info_t inner[] = {Field("x", "uint32_t"), Field("y", "uint16_t")};
    ASSERT_EQ(zur_schema_add_type(schema_, "inner", inner, 2, nullptr), 0);
    const zur_type_field_info_t outer[] = {Field("i", "inner", 2), Field("z", "uint8_t")};
    ASSERT_EQ(zur_schema_add_type(schema_, "outer", outer, 2, nullptr), 0);
    // One inner is 4 + 2 = 6 bytes, so outer takes 2 * 6 + 1 = 13.
    EXPECT_EQ(schema_->types[1]->size, 13u);
    const zur_type_field_info_t later[] = {Field("l", "later")};
    // Field types are resolved at the moment of adding, so a type has to be added before the ones
    // that contain it.
    EXPECT_EQ(zur_schema_add_type(schema_, "uses_later", later, 1, nullptr), ZUR_SCHEMA_ERR_UNKNOWN_TYPE);
}

TEST_F(SchemaTest, RefusalsLeaveTheSchemaUnchanged)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const zur_type_field_info_t dup_second[] = {Field("a", "uint8_t"), Field("a", "uint8_t")};
    const zur_type_field_info_t dup_last[] = {Field("a", "uint8_t"), Field("b", "uint8_t"),
                                              Field("a", "uint8_t")};
    const zur_type_field_info_t ok[] = {Field("a", "uint8_t")};
    // The repeated name is tried next to the first one and also with another field between them,
    // so comparing only neighbours would not be enough.
    EXPECT_EQ(zur_schema_add_type(schema_, "t", dup_second, 2, nullptr), ZUR_SCHEMA_ERR_DUPLICATE);
    EXPECT_EQ(zur_schema_add_type(schema_, "t", dup_last, 3, nullptr), ZUR_SCHEMA_ERR_DUPLICATE);
    EXPECT_EQ(log.count("field name 'a' occurs more than once."), 2u);
    EXPECT_EQ(schema_->num_types, 0);
    ASSERT_EQ(zur_schema_add_type(schema_, "t", ok, 1, nullptr), 0);
    // The same name is refused even though the fields are identical; adding is not idempotent.
    EXPECT_EQ(zur_schema_add_type(schema_, "t", ok, 1, nullptr), ZUR_SCHEMA_ERR_DUPLICATE);
    // Names of built-in types are taken from the start.
    EXPECT_EQ(zur_schema_add_type(schema_, "uint8_t", ok, 1, nullptr), ZUR_SCHEMA_ERR_DUPLICATE);
    EXPECT_EQ(log.count("Schema 'prov' already contains type 't'"), 1u);
    EXPECT_EQ(schema_->num_types, 1);
}

TEST_F(SchemaTest, HoldsAtMost254Types)
{
    const zur_type_field_info_t ok[] = {Field("a", "uint8_t")};
    for (int i = 0; i < ZUR_MAX_TYPES; ++i) {
        const std::string name = "t" + std::to_string(i);
        ASSERT_EQ(zur_schema_add_type(schema_, name.c_str(), ok, 1, nullptr), 0) << i;
    }
    // The loop has used up every slot, so this otherwise valid type is refused and the count must
    // stay at the maximum.
    EXPECT_EQ(zur_schema_add_type(schema_, "one_more", ok, 1, nullptr), ZUR_SCHEMA_ERR_MAX_TYPES);
    EXPECT_EQ(schema_->num_types, ZUR_MAX_TYPES);
}

TEST_F(SchemaTest, MutationsClearTheId)
{
    const zur_type_field_info_t fields[] = {Field("node", "uint64_t"), Field("port", "uint8_t"),
                                            Field("value", "uint64_t")};
    ASSERT_EQ(zur_schema_add_type(schema_, "t", fields, 3, nullptr), 0);
    // Finalizing also takes the type system's schema in slot 0, which is there before the test
    // adds any. It fills both forms of the id, the digest and its 32-digit text.
    ASSERT_TRUE(zur_schema_finalize(schema_, ts_->schemas[0]));
    EXPECT_FALSE(zur_schema_id_is_unset(schema_->md5_digest));
    EXPECT_EQ(strlen(schema_->schema_id_str), 32u);

    // Index numbers start at 1 and follow the order of this list, but an unknown name uses up no
    // number: port gets 1, "missing" is skipped and node gets 2. A field that is not listed has
    // index 0.
    const char* names[] = {"port", "missing", "node"};
    EXPECT_EQ(zur_schema_set_field_indexes(schema_, 0, names, 3), 0);
    // The indexes were changed after finalizing, so the old id no longer fits and both of its
    // forms are cleared together.
    EXPECT_TRUE(zur_schema_id_is_unset(schema_->md5_digest));
    EXPECT_EQ(schema_->schema_id_str[0], '\0');
    const zur_type_definition_t* t = schema_->types[0];
    EXPECT_EQ(t->fields[0]->index, 2);
    EXPECT_EQ(t->fields[1]->index, 1);
    EXPECT_EQ(t->fields[2]->index, 0);

    size_t count = 9;
    const char** indexed = zur_schema_get_indexed_fields(schema_, 0, &count);
    ASSERT_NE(indexed, nullptr);
    ASSERT_EQ(count, 2u);
    // The result follows the order of the fields in the type and not their index numbers: node has
    // index 2 but comes before port with 1.
    EXPECT_STREQ(indexed[0], "node");
    EXPECT_STREQ(indexed[1], "port");
    // The caller owns the array and releases it with one free; the names in it are not freed one
    // by one.
    free(indexed);
}

TEST_F(SchemaTest, IndexedFieldsLogsFixedFileAndLines)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    size_t count = 5;
    EXPECT_EQ(zur_schema_get_indexed_fields(schema_, 0, nullptr), nullptr);
    EXPECT_EQ(zur_schema_get_indexed_fields(nullptr, 0, &count), nullptr);
    // The count is reset from 5 to 0 on failure too, so a caller never goes on with a stale
    // number.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(zur_schema_get_indexed_fields(schema_, 3, &count), nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    // File tag and numbers are part of the expected text, so moving code around in the schema
    // source must not alter them.
    EXPECT_EQ(lines[0], "[src/data/schema 244] out_count is NULL");
    EXPECT_EQ(lines[1], "[src/data/schema 250] schema is NULL");
    EXPECT_EQ(lines[2], "[src/data/schema 255] type_index 3 out of bounds (max: 0)");

    const char* names[] = {"a"};
    // The schema has no types yet, so index 0 does not exist. A null name list gets the same
    // answer.
    EXPECT_EQ(zur_schema_set_field_indexes(schema_, 0, names, 1), ZUR_SCHEMA_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(zur_schema_set_field_indexes(schema_, 0, nullptr, 1), ZUR_SCHEMA_ERR_UNKNOWN_TYPE);
}

TEST_F(SchemaTest, FrozenSchemaRefusesEveryMutation)
{
    const zur_type_field_info_t ok[] = {Field("a", "uint8_t")};
    ASSERT_EQ(zur_schema_add_type(schema_, "t", ok, 1, nullptr), 0);
    // The type had to be added before this point, because a frozen schema refuses additions as
    // well.
    schema_->frozen = true;
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const char* names[] = {"a"};
    EXPECT_EQ(zur_schema_add_type(schema_, "u", ok, 1, nullptr), ZUR_SCHEMA_ERR_FROZEN);
    EXPECT_EQ(zur_schema_set_field_indexes(schema_, 0, names, 1), ZUR_SCHEMA_ERR_FROZEN);
    EXPECT_FALSE(zur_schema_finalize(schema_, ts_->schemas[0]));
    EXPECT_FALSE(zur_schema_adjust_field_type_references(schema_, schema_->types[0]));
    EXPECT_EQ(log.count("[zur_schema_add_type] refusing to mutate frozen schema 'prov'"), 1u);
    EXPECT_EQ(log.count("refusing to finalize frozen schema 'prov'"), 1u);
    EXPECT_EQ(log.count("refusing to adjust references of frozen schema 'prov'"), 1u);
    schema_->frozen = false;
}

TEST(SchemaIdTest, TextFormsAndBlob)
{
    uint8_t id[16];
    // Multiplying by 17 repeats the hex digit: 1 gives 0x11, 10 gives 0xaa and 15 gives 0xff, the
    // largest value a byte can hold.
    for (int i = 0; i < 16; ++i)
        id[i] = static_cast<uint8_t>(i * 17);
    char text[33];
    zur_schema_id_to_schema_string(id, text);
    EXPECT_STREQ(text, "00112233445566778899aabbccddeeff");
    char* copy = zur_schema_id_string(id);
    EXPECT_STREQ(copy, text);
    free(copy);

    uint8_t parsed[16] = {};
    // Upper-case digits are accepted on input, although the text form is written in lower case.
    EXPECT_TRUE(zur_schema_from_id_string("00112233445566778899AABBCCDDEEFF", parsed));
    EXPECT_EQ(zur_compare_schema_id(parsed, id), 0);
    // Exactly 32 hex digits are needed: 31, 33 and a "g" among 32 characters are all refused.
    EXPECT_FALSE(zur_schema_from_id_string("00112233445566778899aabbccddeef", parsed));
    EXPECT_FALSE(zur_schema_from_id_string("00112233445566778899aabbccddeeff0", parsed));
    EXPECT_FALSE(zur_schema_from_id_string("0011223344556677889gaabbccddeeff", parsed));

    EXPECT_FALSE(zur_schema_id_is_unset(id));
    zur_reset_schema_id(id);
    EXPECT_TRUE(zur_schema_id_is_unset(id));
    zur_schema_id_set_blob(id);
    EXPECT_TRUE(zur_schema_id_is_blob(id));
    // The marker fills all 16 bytes and leaves no room for a terminator, so it is compared as
    // memory and not as a string.
    EXPECT_EQ(memcmp(id, "BLOB_DATA_SCHEMA", 16), 0);
}

TEST(ValueTypeTest, Texts)
{
    EXPECT_STREQ(zur_value_type_string(0), "ABSOLUTE");
    EXPECT_STREQ(zur_value_type_string(2), "DELTA");
    EXPECT_EQ(zur_value_type_string(3), nullptr);
    // Two texts map to the value 1. The match is case-sensitive, and an unknown text gives -1.
    EXPECT_EQ(zur_value_type_from_string("RUNNING_SUM"), 1);
    EXPECT_EQ(zur_value_type_from_string("ABSOLUTE_MONOTONIC"), 1);
    EXPECT_EQ(zur_value_type_from_string("absolute"), -1);
}

// The schemas block as another program reads it.
TEST(SchemaBlockTest, GoldenLayoutReadByIndependentDecoder)
{
    zur_type_system_t* ts = zur_create_type_system();
    ASSERT_NE(ts, nullptr);
    const zur_type_field_info_t fields[] = {Field("a", "uint8_t")};
    for (int i = 0; i < 3; ++i) {
        zur_schema_t* s = zur_type_system_add_schema(ts, ("p" + std::to_string(i)).c_str(), 1, nullptr);
        ASSERT_EQ(zur_schema_add_type(s, "t", fields, 1, nullptr), 0);
    }
    zur_schema_block_t* block = zur_create_schema_block(ts);
    ASSERT_NE(block, nullptr);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        uint8_t id[16];
        // Slot 0 holds a schema that is not one of the three added here, so they start at slot 1.
        // The decoder's check for n == 3 shows that slot 0 is not counted in the block.
        ASSERT_TRUE(zur_schema_extract_id(ts->schemas[i + 1], id));
        char text[33];
        zur_schema_id_to_schema_string(id, text);
        expected += text;
        expected += "\n";
    }
    zur::test::TempFile file("block.bin");
    file.write(block, sizeof(*block));
    // The format reads little-endian fields without padding: 4 + 2 + 2 + 8 + 224 + 12 + 4 = 256
    // bytes. The 224 bytes have room for 14 ids of 16, of which three are used and the rest must
    // be zero. Changing the struct breaks this decoder even where C++ code would still compile.
    const std::string decoder = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
assert len(data) == 256
magic, size, n, ts, ids, pad, end = struct.unpack('<4sHHQ224s12s4s', data)
assert magic == b'ZURS' and end == b'zurs' and size == 256 and n == 3 and ts == 0
assert pad == bytes(12) and ids[16 * 3:] == bytes(224 - 48)
for i in range(n):
    print(ids[16 * i:16 * i + 16].hex())
)";
    EXPECT_EQ(zur::test::RunPython(decoder, file.path()), expected);
    zur_destroy_schema_block(block);
    zur_destroy_type_system(ts);
}

TEST(SchemaBlockTest, LimitsAndStagedSlots)
{
    zur_type_system_t* ts = zur_create_type_system();
    const zur_type_field_info_t fields[] = {Field("a", "uint8_t")};
    for (int i = 0; i < 14; ++i) {
        zur_schema_t* s = zur_type_system_add_schema(ts, "p", static_cast<uint32_t>(i), nullptr);
        // Schema 1 stays without types, so no id can be computed for it.
        if (i != 1) {
            ASSERT_EQ(zur_schema_add_type(s, "t", fields, 1, nullptr), 0);
        }
    }
    // Plain blocks need an id for every schema; staged ones leave empty schemas zero.
    EXPECT_EQ(zur_create_schema_block(ts), nullptr);
    zur_staged_schema_ids_t staged{};
    // Staging puts the computed ids into a separate vector and leaves the schemas untouched, which
    // is why the later call without a vector still fails.
    ASSERT_TRUE(zur_type_system_stage_event_ids(ts, ZUR_STAGE_IDS_COMPUTE, &staged));
    zur_schema_block_t* block = zur_create_schema_block_staged(ts, &staged);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->num_schema_ids, 14);
    EXPECT_TRUE(zur_schema_id_is_unset(block->schema_ids[1]));
    EXPECT_FALSE(zur_schema_id_is_unset(block->schema_ids[13]));
    zur_destroy_schema_block(block);
    // Without a vector the stored digests are used; they are unset yet.
    EXPECT_EQ(zur_create_schema_block_staged(ts, nullptr), nullptr);
    // Committing stores the staged ids in the schemas, so the same call without a vector now
    // succeeds.
    zur_type_system_commit_event_ids(ts, &staged);
    block = zur_create_schema_block_staged(ts, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block->schema_ids[0], staged.ids[0], 16), 0);
    zur_destroy_schema_block(block);

    // This is the fifteenth schema, one more than the 14 ids a block can hold.
    zur_schema_t* s = zur_type_system_add_schema(ts, "p15", 1, nullptr);
    ASSERT_EQ(zur_schema_add_type(s, "t", fields, 1, nullptr), 0);
    EXPECT_EQ(zur_create_schema_block_staged(ts, nullptr), nullptr);
    zur_destroy_type_system(ts);
}

} // namespace
