// The type-definition lookups handed to the page filter and to the
// dictionary reader: through the producer's type system, else through the
// schema manager by the schema id that the page's schemas block names,
// with the block and header checks.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/captured_log.h"
#include "data/zur_schema.h"
#include "data/zur_schema_manager.h"
#include "data/zur_type_system.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

class FilterSchemaLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        types = zur_create_type_system();
        uint8_t position = 0;
        schema = zur_type_system_add_schema(types, "prov", 1, &position);
        const zur_type_field_info_t a = {"a", "", "uint64_t", 0, 1};
        const zur_type_field_info_t b = {"b", "", "uint8_t", 0, 1};
        ASSERT_EQ(zur_schema_add_type(schema, "port_t", &a, 1, &portIndex), 0);
        ASSERT_EQ(zur_schema_add_type(schema, "cable_t", &b, 1, &cableIndex), 0);
        zur_type_system_update_md5_hashes(types);
        manager.appendTypeSystem(
            std::shared_ptr<const zur_type_system_t>(types, [](const zur_type_system_t*) {}));
        block.block_size = sizeof(block);
        block.num_schema_ids = 2;
        block.schema_ids[0][0] = 0x42; // unknown
        std::memcpy(block.schema_ids[1], schema->md5_digest, ZUR_SCHEMA_ID_SIZE);
        header.schema_index = 1;
        header.type_index = cableIndex;
    }
    void TearDown() override { zur_destroy_type_system(types); }

    const zur_type_definition_t* Lookup(const zur_type_system_t* ts, zur::SchemaManager* sm)
    {
        PrometheusFilterSchemaCtx context{};
        const zur_exporter_schema_manager_t esm = zur_prometheus_filter_esm_for_test(&context, ts, sm);
        EXPECT_EQ(esm.user_data, &context);
        EXPECT_EQ(esm.get_provider_name, nullptr);
        EXPECT_EQ(esm.visit_group_names, nullptr);
        EXPECT_EQ(esm.user_data_is_schema_manager, 0u);
        return esm.get_type_definition(esm.user_data, &block, &header);
    }

    // The dictionary reader's lookup over the same arguments.
    const zur_type_definition_t* DictionaryLookup(const zur_type_system_t* ts, zur::SchemaManager* sm)
    {
        schema_ctx_t context{};
        const zur_exporter_schema_manager_t esm = zur_prometheus_dict_source_esm_for_test(&context, ts, sm);
        EXPECT_EQ(esm.user_data, &context);
        EXPECT_EQ(context.ts_, ts);
        EXPECT_EQ(context.schema_manager_, sm);
        EXPECT_EQ(esm.get_provider_name, nullptr);
        EXPECT_EQ(esm.visit_group_names, nullptr);
        EXPECT_EQ(esm.user_data_is_schema_manager, 0u);
        return esm.get_type_definition(esm.user_data, &block, &header);
    }

    zur_type_system_t* types = nullptr;
    zur_schema_t* schema = nullptr;
    uint8_t portIndex = 0, cableIndex = 0;
    zur::SchemaManager manager;
    zur_schema_block_t block{};
    zur_event_header_t header{};
};

TEST_F(FilterSchemaLookup, ThroughTheSchemaManager)
{
    const zur_type_definition_t* type = Lookup(nullptr, &manager);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->name, "cable_t");
    header.type_index = portIndex;
    ASSERT_NE(Lookup(nullptr, &manager), nullptr);
    EXPECT_STREQ(Lookup(nullptr, &manager)->name, "port_t");
    EXPECT_EQ(Lookup(nullptr, nullptr), nullptr); // neither given
}

TEST_F(FilterSchemaLookup, ThroughTheTypeSystemFirst)
{
    const zur_type_definition_t* expected =
        zur_type_system_exporter_get_type_definition(types, &block, &header);
    EXPECT_EQ(Lookup(types, &manager), expected);
    EXPECT_EQ(Lookup(types, nullptr), expected);
}

TEST_F(FilterSchemaLookup, RefusedBlocksAndHeaders)
{
    struct Case {
        const char* what;
        uint16_t ids;
        uint16_t size;
        uint8_t schemaIndex;
        uint16_t typeIndex;
    } cases[] = {
        {"15 schema ids", 15, sizeof(zur_schema_block_t), 1, 0},
        {"a block shorter than 256 bytes", 2, 255, 1, 0},
        {"a schema index equal to the id count", 2, sizeof(zur_schema_block_t), 2, 0},
        {"an unknown schema id", 2, sizeof(zur_schema_block_t), 0, 0},
        {"a type index past the schema's types", 2, sizeof(zur_schema_block_t), 1, 200},
    };
    for (const auto& c : cases) {
        block.num_schema_ids = c.ids;
        block.block_size = c.size;
        header.schema_index = c.schemaIndex;
        header.type_index = c.typeIndex;
        EXPECT_EQ(Lookup(nullptr, &manager), nullptr) << c.what;
    }
}

// The dictionary reader resolves as the filter does and logs what it
// cannot resolve.
TEST_F(FilterSchemaLookup, DictionaryLookupResolvesAndLogs)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    EXPECT_EQ(DictionaryLookup(nullptr, &manager), Lookup(nullptr, &manager));
    EXPECT_EQ(DictionaryLookup(types, nullptr), Lookup(types, nullptr));
    EXPECT_TRUE(zur::test::CapturedLog::snapshot().empty());

    EXPECT_EQ(DictionaryLookup(nullptr, nullptr), nullptr);
    header.type_index = 200;
    EXPECT_EQ(DictionaryLookup(nullptr, &manager), nullptr); // not logged
    EXPECT_EQ(DictionaryLookup(types, nullptr), nullptr);
    EXPECT_EQ(zur::test::CapturedLog::snapshot(),
              (std::vector<std::string>{
                  "Unable to obtain zur_type_definition_t: both ts_ and schema_manager_ are NULL",
                  "Unable to get type_definition for schema_index:1 type_index:200"}));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
}

} // namespace
