// Type systems handed to the exporter: one listing per schema id however
// often they arrive, the field-set index pattern derived from them unless
// one is configured, and the index values of all cached sources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "data/page_builder.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::test::CapturedLog;

class ExporterTypeSystemsTest : public ::testing::Test, public zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }
    void TearDown() override
    {
        zur_destroy_pt_exporter(handle);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }

    std::vector<std::string> ListedIds()
    {
        std::lock_guard<std::mutex> lock(exporter->schemaListingsMutex());
        std::vector<std::string> ids;
        for (const auto& entry : exporter->schemasFromMemory())
            ids.push_back(entry->schemaId());
        return ids;
    }
    static int Logged(const std::string& text)
    {
        int n = 0;
        for (const auto& record : CapturedLog::records())
            n += record.second.find(text) != std::string::npos;
        return n;
    }
    static std::string CountersId(const zur_type_system_t* types)
    {
        char* text = zur_schema_id_string(types->counters_schema->schema_id);
        std::string id(text);
        free(text);
        return id;
    }

    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ExporterTypeSystemsTest, ListsEverySchemaOnceInIdOrder)
{
    exporter->addTypeSystem(types);
    exporter->addTypeSystem(types);
    std::vector<std::string> expected = {types->schemas[1]->schema_id_str, CountersId(types)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListedIds(), expected);
    EXPECT_EQ(Logged("Failed to add events schema_" + std::string(types->schemas[1]->schema_id_str) +
                     " to schemas from memory set: Element already exists in the set"),
              1);
    EXPECT_EQ(Logged("Failed to add counters schema_" + CountersId(types) +
                     " to schemas from memory set: Element already exists in the set"),
              1);

    std::lock_guard<std::mutex> lock(exporter->schemaListingsMutex());
    for (const auto& entry : exporter->schemasFromMemory()) {
        const auto* memory = dynamic_cast<const PrometheusSchemaFromMemory*>(entry.get());
        ASSERT_NE(memory, nullptr);
        EXPECT_NE(entry->creationTime(), 0u);
        // Exactly one of the two schemas, the one the id names.
        EXPECT_NE(memory->eventsSchema() == nullptr, memory->countersSchema() == nullptr);
        json_value_t* json = entry->getSchemaJson();
        EXPECT_NE(json, nullptr);
        json_value_free(json);
    }
    auto found = exporter->schemasFromMemory().find(std::string(types->schemas[1]->schema_id_str));
    ASSERT_NE(found, exporter->schemasFromMemory().end());
    EXPECT_EQ(dynamic_cast<const PrometheusSchemaFromMemory*>(found->get())->eventsSchema(),
              types->schemas[1]);
}

// A page that brings an unknown type system lists it as addTypeSystem does.
TEST_F(ExporterTypeSystemsTest, FirstPageOfATypeSystemListsItsSchemas)
{
    auto page = Page();
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr));
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr));
    EXPECT_EQ(ListedIds().size(), 2u);
    EXPECT_EQ(Logged("Element already exists in the set"), 0);
}

// Slots without a schema or an id are skipped; a counters schema whose
// cached id is zero gets it computed in place; one without groups is left out.
TEST_F(ExporterTypeSystemsTest, SkipsWhatHasNoIdAndComputesAMissingCountersId)
{
    zur_type_system_t* odd = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_NE(zur_type_system_add_schema(odd, "empty", 0x00000100, &index), nullptr);
    ASSERT_NE(odd->counters_schema, nullptr);
    EXPECT_TRUE(exporter->buildSchemasFromMemory(odd));
    EXPECT_TRUE(ListedIds().empty());
    EXPECT_EQ(Logged("Event schema was not added to schemas from memory set: The schema_id is empty"), 1);
    EXPECT_EQ(
        Logged("Counters schema was not added to schemas from memory set: ts->counters_schema is NULL or "
               "ts->counters_schema->num_groups is 0"),
        1);

    zur_counters_schema_append_group(
        odd->counters_schema,
        zur::test::MakeGroup("cpu", ZUR_GRANULARITY_CPU, {{"user", ZUR_DATA_TYPE_FP64, 0, 0}}));
    memset(odd->counters_schema->schema_id, 0, sizeof odd->counters_schema->schema_id);
    EXPECT_TRUE(exporter->buildSchemasFromMemory(odd));
    EXPECT_EQ(Logged("Computed missing counters schema id on the fly"), 1);
    uint8_t expected[ZUR_SCHEMA_ID_SIZE] = {};
    ASSERT_TRUE(zur_calc_counters_schema_id(expected, odd->counters_schema));
    EXPECT_EQ(memcmp(expected, odd->counters_schema->schema_id, sizeof expected), 0);
    EXPECT_EQ(ListedIds(), std::vector<std::string>{CountersId(odd)});
    zur_destroy_type_system(odd);
}

TEST_F(ExporterTypeSystemsTest, NullTypeSystemOnlyWarns)
{
    exporter->addTypeSystem(nullptr);
    EXPECT_EQ(Logged("Prometheus type-system wasn't added. GET requests to /management/schema may not return "
                     "the associated schemas"),
              1);
    EXPECT_TRUE(ListedIds().empty());
}

// The first type system fills an empty pattern; a configured one stays.
TEST_F(ExporterTypeSystemsTest, IndexPatternComesFromSchemasOnlyWhenNoneIsSet)
{
    std::vector<std::string> pieces;
    zur::data::CounterSetStorage::constructFsetIndexPattern(types->schemas[1], pieces);
    std::string joined;
    for (const auto& piece : pieces)
        joined += (joined.empty() ? "" : ",") + piece;
    exporter->addTypeSystem(types);
    EXPECT_EQ(exporter->getFsetIndexPattern(), joined);
    EXPECT_EQ(Logged("Generated fset_index_pattern from schema: " + joined), 1);

    ASSERT_TRUE(exporter->setFsetIndexPattern("[port_event]total"));
    exporter->addTypeSystem(types);
    EXPECT_EQ(exporter->getFsetIndexPattern(), "[port_event]total");
    EXPECT_EQ(Logged("Skipping field indexes from schemas, as fset index pattern is already set to "
                     "[port_event]total."),
              1);
}

// Values of one index name from two sources are united under their category.
TEST_F(ExporterTypeSystemsTest, AggregatesIndexValuesOverSources)
{
    EXPECT_TRUE(exporter->aggregateIndexValues().empty());
    ASSERT_TRUE(exporter->setFsetIndexPattern("[port_event]total,big"));
    ASSERT_TRUE(exporter->setCsetIndexPattern("load"));
    auto first = Page();
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, first->page(), types, nullptr));
    zur::test::PageBuilder second;
    second.source("host2", "");
    second.schemas(types);
    zur::test::EventRecord record = Record();
    record.total = 8;
    second.events(0, event_type, 1, &record, sizeof record, zur::test::kBlockTime);
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, second.page(), types, nullptr));

    const zur::prometheus::Source::IndexValues expected = {
        {"counters", {{"load", {"1.5"}}}},
        {"port_event", {{"big", {"18446744073709551615"}}, {"total", {"7", "8"}}}},
    };
    EXPECT_EQ(exporter->aggregateIndexValues(), expected);
}

} // namespace
