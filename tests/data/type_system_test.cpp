/*
 * Exercises a type system from the built-in type table up to schema ids. The tests on a type
 * system each create their own, mostly fill it through AddSchemaWithType, and destroy it at the
 * end, so no state passes between them. Slot 0 of schemas holds the built-in schema and is not
 * counted in num_schemas, so event schema i sits at schemas[i + 1]; many index checks rest on this
 * offset. Digests have to be filled in before a lookup by id can succeed, either by updating them
 * in place or by staging them in a separate vector and committing it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/page_test_support.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace {

using zur::test::LogCapture;

zur_type_field_info_t Field(const char* name, const char* type, uint16_t length = 1)
{
    return zur_type_field_info_t{name, "", type, 0, length};
}

// The one field is an array of uint8_t, so bytes is also the size of type "t": passing 40 gives a
// 40-byte type. The type system keeps the returned schema and frees it, so callers must not
// destroy it.
zur_schema_t* AddSchemaWithType(zur_type_system_t* ts, const char* name, uint16_t bytes)
{
    zur_schema_t* schema = zur_type_system_add_schema(ts, name, 1, nullptr);
    const zur_type_field_info_t fields[] = {Field("b", "uint8_t", bytes)};
    EXPECT_EQ(zur_schema_add_type(schema, "t", fields, 1, nullptr), 0);
    return schema;
}

// The strings point at literals with const cast away, so nothing may write to them or free them.
// Value-initialisation leaves the members not set here at zero.
zur_counter_info_t Counter(const char* name, zur_data_type_t type, uint32_t length = 0)
{
    zur_counter_info_t info{};
    info.name = const_cast<char*>(name);
    info.description = const_cast<char*>("");
    info.units = const_cast<char*>("");
    info.data_type = type;
    info.length = length;
    return info;
}

TEST(BuiltinTypeTest, Table)
{
    EXPECT_EQ(zur_builtin_type_from_name("uint64_t"), 21u);
    // Lookup needs the exact, case-sensitive spelling. Index 0 means "no such type", which is why
    // it also has size 0 below.
    EXPECT_EQ(zur_builtin_type_from_name("UINT64_T"), 0u);
    EXPECT_EQ(zur_builtin_type_from_name("uint64"), 0u);
    EXPECT_EQ(zur_builtin_type_from_name("long long"), 6u);
    EXPECT_STREQ(zur_builtin_type_name(22), "timestamp");
    EXPECT_EQ(zur_builtin_type_name(25), nullptr);
    EXPECT_EQ(zur_builtin_type_size(23), 16u);
    EXPECT_EQ(zur_builtin_type_size(0), 0u);
    zur_type_definition_t* defs[4] = {};
    ASSERT_EQ(zur_builtin_type_get_type_defs(defs, 4), 4);
    EXPECT_STREQ(defs[3]->name, "int");
    // Entry 3 carries builtin type 4 because index 0 is kept for unknown names, so the definitions
    // start at type 1.
    EXPECT_EQ(defs[3]->builtin_type, 4u);
    // The definitions belong to the caller once returned, so each one is destroyed here.
    for (auto* def : defs)
        zur_destroy_type_definition(def);
}

TEST(TypeSystemTest, NewTypeSystem)
{
    zur_type_system_t* ts = zur_create_type_system();
    ASSERT_NE(ts, nullptr);
    // The built-in schema is present from the start, yet the count covers event schemas only and
    // so begins at 0.
    EXPECT_EQ(ts->num_schemas, 0);
    EXPECT_STREQ(ts->schemas[0]->name, "<built-in>");
    EXPECT_EQ(ts->schemas[0]->num_types, 24);
    // The version packs its major number in the low byte and its minor in the next: 1 | (5 << 8)
    // is 1281 for 1.5.
    EXPECT_EQ(ts->schemas[0]->version, 1u | (5u << 8));
    ASSERT_NE(ts->counters_schema, nullptr);
    EXPECT_EQ(ts->counters_schema->num_groups, 0u);
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, Holds255EventSchemas)
{
    zur_type_system_t* ts = zur_create_type_system();
    uint8_t index = 0;
    for (int i = 0; i < 255; ++i)
        ASSERT_NE(zur_type_system_add_schema(ts, "p", 1, &index), nullptr) << i;
    // Returned indexes are zero-based event indexes, so the 255th schema gets 254. One more add
    // must fail, and the removal that follows has to bring the count from 255 to 254, which shows
    // that the failed add left it alone.
    EXPECT_EQ(index, 254);
    EXPECT_EQ(zur_type_system_add_schema(ts, "p", 1, &index), nullptr);
    zur_type_system_remove_last_schema(ts);
    EXPECT_EQ(ts->num_schemas, 254);
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, PublishedTypeSystemRefusesMutation)
{
    zur_type_system_t* ts = zur_create_type_system();
    zur_schema_t* schema = AddSchemaWithType(ts, "p", 1);
    // What a staged binding does.
    ts->counters_schema->frozen = true;
    // The two flags guard different calls: the one on the counters schema makes the whole type
    // system refuse changes, while this one makes zur_schema_add_type return
    // ZUR_SCHEMA_ERR_FROZEN.
    schema->frozen = true;
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_EQ(zur_type_system_add_schema(ts, "q", 1, nullptr), nullptr);
    zur_type_system_remove_last_schema(ts);
    zur_schema_t* other = zur_create_schema("o", 1);
    EXPECT_EQ(zur_type_system_clone_schemas(ts, 1, &other, nullptr), -1);
    // A refused clone does not take the schema over, so it still belongs to the test and must be
    // freed here.
    zur_destroy_schema(other);
    zur_type_system_update_md5_hashes(ts);
    const zur_type_field_info_t fields[] = {Field("x", "uint8_t")};
    EXPECT_EQ(zur_schema_add_type(schema, "u", fields, 1, nullptr), ZUR_SCHEMA_ERR_FROZEN);
    EXPECT_EQ(zur_type_system_add_schema_from_authored_json(ts, "{}", nullptr), -1);
    EXPECT_EQ(ts->num_schemas, 1);
    EXPECT_EQ(log.count("[zur_type_system_add_schema] refusing to mutate a published type system"), 1u);
    EXPECT_EQ(log.count("[zur_type_system_remove_last_schema] refusing to mutate a published type system"),
              1u);
    EXPECT_EQ(log.count("[zur_type_system_clone_schemas] refusing to clone into a published type system"),
              1u);
    EXPECT_EQ(log.count("[zur_type_system_update_md5_hashes] refusing to mutate a published type system"),
              1u);
    // The authored JSON loader reports under the name of the shared helper it goes through, not
    // under its own.
    EXPECT_EQ(log.count("[add_schema_from_json_with_id_policy] refusing to mutate a published type system"),
              1u);
    // The type system calls have to stop at their own check; none of them may get as far as the
    // counters schema and log its message too. Only the direct setter call below produces that
    // line.
    EXPECT_EQ(log.count("refusing to mutate frozen counters schema"), 0u);
    EXPECT_FALSE(zur_counters_schema_set_provider_name(ts->counters_schema, "x"));
    EXPECT_EQ(log.count("[zur_counters_schema_set_provider_name] refusing to mutate frozen counters schema"),
              1u);
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, CloneTakesSchemasOver)
{
    zur_type_system_t* ts = zur_create_type_system();
    zur_schema_t* schemas[2] = {zur_create_schema("a", 1), zur_create_schema("b", 1)};
    uint8_t index = 0;
    // On success the type system stores the very pointers it was given and owns them from then on,
    // so destroying it is the only cleanup. The index reported is that of the last schema added,
    // here 1.
    ASSERT_EQ(zur_type_system_clone_schemas(ts, 2, schemas, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ts->schemas[2], schemas[1]);
    // The next links run back towards older schemas: the first one added points at the built-in
    // schema in slot 0.
    EXPECT_EQ(schemas[0]->next, ts->schemas[0]);
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, FindsSchemasAndTypes)
{
    zur_type_system_t* ts = zur_create_type_system();
    for (int i = 0; i < 4; ++i)
        AddSchemaWithType(ts, ("p" + std::to_string(i)).c_str(), static_cast<uint16_t>(i + 1));
    // The lookups by id below compare digests, so these must be computed after the last type has
    // been added.
    zur_type_system_update_md5_hashes(ts);
    uint8_t index = 0;
    // Slot 3 is reported as event index 2, since the built-in schema in slot 0 is not counted.
    EXPECT_TRUE(zur_type_system_find_schema(ts, ts->schemas[3]->schema_id_str, &index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(zur_type_system_find_event_schema_by_id(ts, 0, ts->schemas[4]->md5_digest), ts->schemas[4]);
    EXPECT_STREQ(zur_type_system_exporter_provider_name(ts, ts->schemas[2]->md5_digest), "p1");

    zur_event_header_t header{};
    header.schema_index = 3;
    header.type_index = 0;
    // Without a block the header's schema_index counts the type system's own event schemas, so 3
    // leads to slot 4.
    EXPECT_EQ(zur_type_system_exporter_get_type_definition(ts, nullptr, &header), ts->schemas[4]->types[0]);
    header.type_index = 1;
    // Each schema here has a single type, so type index 1 is already out of range.
    EXPECT_EQ(zur_type_system_exporter_get_type_definition(ts, nullptr, &header), nullptr);
    header.type_index = 0;
    zur_schema_block_t block{};
    block.block_size = 256;
    block.num_schema_ids = 3;
    for (int i = 0; i < 3; ++i)
        memcpy(block.schema_ids[i], ts->schemas[i + 1]->md5_digest, 16);
    // With a block, schema_index picks from the block's ids instead. The block lists three, so
    // index 3 is refused although the type system does hold a fourth event schema.
    EXPECT_EQ(zur_type_system_exporter_get_type_definition(ts, &block, &header), nullptr);
    header.schema_index = 2;
    EXPECT_EQ(zur_type_system_exporter_get_type_definition(ts, &block, &header), ts->schemas[3]->types[0]);
    // A block from a page names the schema by id, whatever the slot order.
    memcpy(block.schema_ids[2], ts->schemas[1]->md5_digest, 16);
    EXPECT_EQ(zur_type_system_exporter_get_type_definition(ts, &block, &header), ts->schemas[1]->types[0]);
    block.block_size = 255;
    // Only the block size has changed since the successful lookup above, so 256 is the smallest
    // size accepted here.
    EXPECT_EQ(zur_type_system_exporter_get_type_definition(ts, &block, &header), nullptr);
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, MaxTypeSizeCoversCounters)
{
    zur_type_system_t* ts = zur_create_type_system();
    AddSchemaWithType(ts, "p", 40);
    EXPECT_EQ(zur_type_system_get_max_event_type_size(ts), 40u);
    std::vector<zur_counter_info_t> counters;
    for (int i = 0; i < 12; ++i)
        counters.push_back(Counter("c", ZUR_DATA_TYPE_UINT64));
    ASSERT_TRUE(zur_counters_schema_add_counter(ts->counters_schema, counters.data(), counters.size(), "g"));
    // Twelve 8-byte counters take 96 bytes, more than the 40-byte event type, and the overall
    // maximum must follow the larger of the two.
    EXPECT_EQ(zur_type_system_max_type_size(ts), 96u);
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, CountersSchemaIdAndGroupNames)
{
    zur_type_system_t* ts = zur_create_type_system();
    zur_counter_info_t counter = Counter("c", ZUR_DATA_TYPE_UINT64);
    ASSERT_TRUE(zur_counters_schema_add_counter(ts->counters_schema, &counter, 1, "first"));
    zur_counter_group_t* unnamed = zur_create_counter_group_no_provider("", "prov");
    ASSERT_TRUE(zur_counters_schema_append_group(ts->counters_schema, unnamed));
    zur_counter_group_t* named = zur_create_counter_group_no_provider("third", "prov");
    ASSERT_TRUE(zur_counters_schema_append_group(ts->counters_schema, named));

    uint8_t computed[16];
    // Reading computes the id without storing it, so schema_id_valid stays false; filling gives
    // the same 16 bytes and marks them valid. The read must come first for this difference to
    // show.
    ASSERT_TRUE(zur_type_system_read_counters_schema_id(ts, computed));
    EXPECT_FALSE(ts->counters_schema->schema_id_valid);
    uint8_t filled[16];
    ASSERT_TRUE(zur_type_system_fill_counter_schema_id(ts, filled));
    EXPECT_EQ(memcmp(computed, filled, 16), 0);
    EXPECT_TRUE(ts->counters_schema->schema_id_valid);
    EXPECT_STREQ(zur_type_system_exporter_provider_name(ts, filled), "counters");

    std::vector<std::pair<std::string, uint32_t>> seen;
    // The lambda captures nothing so that it can convert to a plain function pointer; the vector
    // reaches it through the context argument.
    auto visitor = [](const char* name, void* context, uint32_t index) {
        static_cast<decltype(seen)*>(context)->emplace_back(name, index);
        return true;
    };
    EXPECT_TRUE(zur_type_system_exporter_visit_group_names(ts, filled, visitor, &seen));
    // The group with an empty name at position 1 is skipped, but the others keep their own
    // positions, hence 0 and 2 rather than 0 and 1.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("first"), 0u));
    EXPECT_EQ(seen[1], std::make_pair(std::string("third"), 2u));
    uint8_t other[16] = {1};
    EXPECT_FALSE(zur_type_system_exporter_visit_group_names(ts, other, visitor, &seen));
    zur_destroy_type_system(ts);
}

TEST(TypeSystemTest, StagingAndCommitting)
{
    zur_type_system_t* ts = zur_create_type_system();
    AddSchemaWithType(ts, "a", 1);
    zur_type_system_add_schema(ts, "empty", 1, nullptr);
    zur_staged_schema_ids_t staged{};
    ASSERT_TRUE(zur_type_system_stage_event_ids(ts, ZUR_STAGE_IDS_STORED, &staged));
    EXPECT_EQ(staged.count, 2);
    EXPECT_FALSE(zur_schema_id_is_unset(staged.ids[0]));
    // A schema without types still takes up an entry, left unset, so that staged ids stay aligned
    // with event indexes.
    EXPECT_TRUE(zur_schema_id_is_unset(staged.ids[1]));
    // Staging writes to the vector alone; the schema's digest changes only with the commit.
    EXPECT_TRUE(zur_schema_id_is_unset(ts->schemas[1]->md5_digest));
    zur_type_system_commit_event_ids(ts, &staged);
    EXPECT_EQ(memcmp(ts->schemas[1]->md5_digest, staged.ids[0], 16), 0);

    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    // The vector now claims one id for two schemas, and a commit needs the counts to match.
    staged.count = 1;
    zur_type_system_commit_event_ids(ts, &staged);
    EXPECT_EQ(
        log.count("refusing to commit a staged vector whose cardinality does not match the type system"), 1u);
    zur_destroy_type_system(ts);
}

} // namespace
