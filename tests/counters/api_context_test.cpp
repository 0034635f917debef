// API contexts: parameters, page geometry, creation stages, clones,
// destruction and schema override.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/zur_timestamp.h"
#include "counters/api_test_support.h"
#include "counters/zur_api.h"
#include "counters/zur_api_context_impl.h"
#include "data/page_test_support.h"
#include "common/zur_json_writer.h"
#include "data/zur_schema_json.h"

namespace zur::test {
namespace {

// Checks how an API context comes into being, which settings shape it, and how it is cloned, given
// another schema and destroyed. The fixture adds nothing to ApiTest; it gives these tests a suite
// name of their own. A test adjusts the inherited parameters, provider or environment first, since
// creation reads them, then creates a context and inspects its fields directly. What the context
// asked of its exporters is read from Fakes(). Clones share the type system and parameters of
// their primary, so they are destroyed before it.
class ApiContextTest : public ApiTest {};

TEST_F(ApiContextTest, ParamsCopyIsDeepAndDestroyFreesEveryText)
{
    zur_api_params_t* source = zur_api_params_create();
    ASSERT_NE(source, nullptr);
    // The texts are allocated with strdup because the parameter functions release them.
    source->source_id = strdup("port_counters");
    source->source_tag = strdup("tag");
    source->data_root = strdup("/data");
    source->ipc_sockets_dir = strdup("/tmp/s");
    source->reserved_text2 = strdup("r2");
    source->netflow_collector_addr = strdup("10.0.0.1");
    source->buffer_size = 4096;
    source->ipc_reattach_attempts = 3;
    source->netflow_max_packet_size = 1400;

    // Zeroed so that the unset pointers are null, then given one text of its own, so the copy also
    // meets a field that is already in use.
    zur_api_params_t copy{};
    copy.data_root = strdup("replaced");
    ASSERT_TRUE(zur_api_params_copy(&copy, source));
    EXPECT_STREQ(copy.source_id, "port_counters");
    // Compares the pointers, not the texts: equal content at a different address shows that the
    // copy has its own storage.
    EXPECT_NE(copy.source_id, source->source_id);
    EXPECT_STREQ(copy.data_root, "/data");
    EXPECT_STREQ(copy.reserved_text2, "r2");
    // A text that is unset in the source stays null in the copy and does not turn into "".
    EXPECT_EQ(copy.exporters_dir, nullptr);
    EXPECT_EQ(copy.buffer_size, 4096u);
    EXPECT_EQ(copy.ipc_reattach_attempts, 3);
    EXPECT_EQ(copy.netflow_max_packet_size, 1400);
    // For a struct on the stack: the texts go and the pointers become null, but the struct itself
    // stays usable, as the init call below shows. The delete function is for objects from
    // zur_api_params_create.
    zur_api_params_destroy(&copy);
    EXPECT_EQ(copy.source_id, nullptr);
    EXPECT_EQ(copy.netflow_collector_addr, nullptr);
    EXPECT_TRUE(zur_api_params_init(&copy));
    zur_api_params_delete(source);
    zur_api_params_delete(nullptr);
}

TEST_F(ApiContextTest, PageGeometryTable)
{
    // The counters and buffer fields are the inputs; block and page are the expected results.
    struct Case {
        uint32_t counters;
        uint64_t buffer;
        uint32_t block;
        uint64_t page;
    };
    // Without counters the page takes the buffer size, with 61440 for 0 and at least 1024. With
    // counters the rows fit a block of counters + 16 and a page of 720 plus whole blocks, at least
    // one. For 84 counters the block is 100: a buffer of 250 holds two blocks, giving 720 + 200 =
    // 920, and a buffer of 50 still gets one, giving 820.
    const Case cases[] = {
        {0, 0, 0, 61440},    {0, 100, 0, 1024},
        {0, 1023, 0, 1024},  {0, 1024, 0, 1024},
        {0, 5000, 0, 5000},  {84, 0, 100, 820},
        {84, 50, 100, 820},  {84, 10000, 100, 10720},
        {84, 250, 100, 920}, {8, (1ull << 32) + 48, 24, 720 + 48}, // only the low 32 bits count
    };
    for (const Case& c : cases) {
        zur_api_params_t params{};
        params.buffer_size = c.buffer;
        // Both outputs start at 1, a value no row expects, so a result that was not written fails
        // the comparison.
        uint32_t block = 1;
        uint64_t page = 1;
        zur::api::PageGeometry(&params, c.counters, &block, &page);
        EXPECT_EQ(block, c.block) << c.counters << "/" << c.buffer;
        EXPECT_EQ(page, c.page) << c.counters << "/" << c.buffer;
    }
    // Capturing starts after the table, whose rows with 100 and 1023 would otherwise add warnings
    // of their own.
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    zur_api_params_t params{};
    uint32_t block = 0;
    uint64_t page = 0;
    params.buffer_size = 100;
    zur::api::PageGeometry(&params, 0, &block, &page);
    // Exactly the minimum, so this call must stay silent.
    params.buffer_size = 1024;
    zur::api::PageGeometry(&params, 0, &block, &page);
    EXPECT_EQ(log.count("given buffer_size=100 will set to the minimum valid: 1024"), 1u);
    // The shorter text matches a warning for any size, so a count of 1 rules out a second one for
    // 1024.
    EXPECT_EQ(log.count("given buffer_size="), 1u);
}

TEST_F(ApiContextTest, ZeroParamsGiveADefaultContextAndClientIdsCountUp)
{
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->magic, ZUR_API_CONTEXT_MAGIC);
    // Looks at the bytes in memory order, which the comparison of the number above does not show.
    EXPECT_EQ(memcmp(&context->magic, "ZURC", 4), 0);
    EXPECT_TRUE(context->is_primary);
    EXPECT_EQ(context->provider, &provider_);
    EXPECT_EQ(context->data_writer, nullptr);
    EXPECT_EQ(context->ipc, nullptr);
    // The same default as in the geometry table for no counters and a buffer size of 0.
    EXPECT_EQ(context->current_page->page_size, 61440u);
    EXPECT_STREQ(context->client_id->host_name, "--hostname--");
    EXPECT_STREQ(context->current_page->allocation.name, "the_app");
    EXPECT_FALSE(zur_api_is_file_write_enabled(context));
    EXPECT_EQ(zur_api_get_data_root(context), nullptr);
    EXPECT_EQ(zur_api_get_max_types_num(), 254u);
    // Without an IPC client the status is -1; the export tests see 0 for an attached client and 1
    // after a failed send.
    EXPECT_EQ(zur_api_get_ipc_status(context), -1);
    EXPECT_EQ(zur_api_get_params(context)->buffer_size, 0u);
    EXPECT_TRUE(context->type_system->schemas[1]->frozen) << "bound in staged mode";

    zur_api_params_t clone_params{};
    // Allocated because zur_api_params_destroy releases them at the end of the test.
    clone_params.source_id = strdup("clone_source");
    clone_params.source_tag = strdup("ct");
    zur_api_context_t* clone = zur_api_clone_context(context, &clone_params);
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->is_primary);
    // The clone points to the primary's type system and parameters but has its own page manager,
    // so the two contexts fill separate pages.
    EXPECT_EQ(clone->type_system, context->type_system);
    EXPECT_EQ(clone->params, context->params);
    EXPECT_NE(clone->page_manager, context->page_manager);
    // The port field tells contexts apart here: the clone gets the number after the primary's.
    EXPECT_EQ(clone->client_id->port, context->client_id->port + 1);
    EXPECT_STREQ(clone->current_page->source_id, "clone_source");
    EXPECT_STREQ(clone->current_page->source_tag, "ct");
    EXPECT_EQ(zur_api_get_page_format(clone), ZUR_API_PAGE_FORMAT_UNSET);

    // One small event does not fill the page, so nothing has been handed on yet. The single
    // exporter page counted below therefore comes from destroying the clone.
    const auto event = SampleEvent{5, 15, 1, {}};
    ASSERT_TRUE(zur_api_write_event(clone, &event, 0, 1));
    EXPECT_TRUE(zur_api_destroy_context(clone)) << "flushes its page";
    EXPECT_EQ(Fakes().exporter_pages.size(), 1u);
    zur_api_params_destroy(&clone_params);
    // The primary goes last, because the clone used its type system and parameters.
    EXPECT_TRUE(zur_api_destroy_context(context));
    EXPECT_TRUE(zur_api_destroy_context(nullptr));
}

TEST_F(ApiContextTest, FailuresOfCreationAreReportedAndCleanedUp)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    // Refuses in the provider's own hook, so creation must end with a null context and one logged
    // error.
    provider_.initialize = [](zur_api_context_t*, zur_api_provider_t*) { return false; };
    EXPECT_EQ(zur_api_create_context(params_, &provider_), nullptr);
    EXPECT_EQ(log.count("Failed to initialize provider"), 1u);

    // Restores a provider that initializes, or creation would stop at the hook again and not get
    // as far as the data writer.
    provider_ = SampleProvider();
    params_->file_write_enabled = true; // no data root, no template: the writer refuses
    EXPECT_EQ(zur_api_create_context(params_, &provider_), nullptr);
    EXPECT_EQ(log.count("Failed to set data writer properties"), 1u);
    // Covers both failed attempts: every exporter manager made on the way must also have been
    // deleted.
    EXPECT_EQ(Fakes().em_deleted, Fakes().em_created) << "the half-built context is destroyed";
}

TEST_F(ApiContextTest, ExporterManagerSettingsAndNetflowOptions)
{
    struct Case {
        const char* value; // null: unset
        bool manager;
    };
    // Unset, empty and affirmative values leave the manager on; "0" and "no" switch it off.
    for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", true}, Case{"yes", true},
                          Case{"0", false}, Case{"no", false}}) {
        ResetFakes();
        if (c.value)
            env_.set("ZUR_API_ENABLE_EXPORT_MANAGER", c.value);
        else
            env_.unset("ZUR_API_ENABLE_EXPORT_MANAGER");
        zur_api_context_t* context = zur_api_create_context(params_, &provider_);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->exporter_manager != nullptr, c.manager) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(internal_zur_api_is_exporter_manager_started(context), c.manager);
        zur_api_destroy_context(context);
    }
    // The loop ends with "no", which would leave the contexts below without a manager and their
    // option checks without meaning.
    env_.unset("ZUR_API_ENABLE_EXPORT_MANAGER");

    ResetFakes();
    params_->netflow_collector_addr = strdup("10.1.1.1");
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    EXPECT_TRUE(Fakes().em_options.empty()) << "an address without a port adds nothing";
    EXPECT_FALSE(Fakes().em_has_enabled);
    EXPECT_FALSE(Fakes().em_has_disabled);
    zur_api_destroy_context(context);

    // The address set above is still in params_, so the port now completes the pair and the
    // options appear.
    params_->netflow_collector_port = 2055;
    params_->netflow_max_packet_size = 1400;
    params_->enabled_exporters = strdup("a,b");
    context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Fakes().em_options["netflow-collector-addr"], "10.1.1.1");
    // Options travel as text, so the numbers arrive as decimal strings.
    EXPECT_EQ(Fakes().em_options["netflow-collector-port"], "2055");
    EXPECT_EQ(Fakes().em_options["netflow-max-packet-size"], "1400");
    // The list "a,b" is split at the comma into two names, in the order given.
    EXPECT_EQ(Fakes().em_enabled, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Fakes().em_has_disabled) << "the other list is an empty array";
    EXPECT_TRUE(Fakes().em_disabled.empty());
    EXPECT_EQ(internal_zur_api_get_exporter_manager_loaded_count(context), 3u);
    EXPECT_TRUE(internal_zur_api_is_exporter_loaded(context, "loaded"));
    // A null name or a null context answers false; the fake itself could not take a null name.
    EXPECT_FALSE(internal_zur_api_is_exporter_loaded(context, nullptr));
    EXPECT_FALSE(internal_zur_api_is_exporter_loaded(nullptr, "loaded"));
    zur_api_destroy_context(context);
}

// The first stage gives a context that accepts event types but has no page. Applying the schema
// with the parameters makes the page and freezes the schema, so types have to be declared between
// the two calls.
TEST_F(ApiContextTest, TwoStageCreationWithoutProvider)
{
    zur_api_context_t* context = zur_api_init_context_with_schema("staged_schema", 1);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->current_page, nullptr);
    ASSERT_TRUE(DeclareSampleEvent(context, nullptr));
    ASSERT_TRUE(zur_api_context_apply_schema(context, params_));
    EXPECT_EQ(context->provider, nullptr);
    ASSERT_NE(context->current_page, nullptr);
    const zur_api_event_field_info_t field = {"x", "", "uint8_t", 0, 1};
    uint8_t index = 0;
    // Refused because the schema has been applied; the page in use was laid out for the types
    // known then.
    EXPECT_EQ(zur_api_add_event_type(context, "late", &field, 1, &index), ZUR_SCHEMA_ERR_FROZEN);
    zur_api_destroy_context(context);
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_FALSE(zur_api_context_apply_schema(nullptr, params_));
    EXPECT_EQ(log.count("Cannot apply schema: ctx is NULL"), 1u);
}

TEST_F(ApiContextTest, MonotonicTimestampSettingSwitchesTheGuardOnOnly)
{
    // The guard belongs to the whole process, so its state is saved here and put back at the end
    // for the tests that follow.
    const bool before = zur_timestamp_monotonic_timestamps_enabled();
    zur_timestamp_set_monotonic_timestamps_enabled(false);
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    EXPECT_FALSE(zur_timestamp_monotonic_timestamps_enabled()) << "off by default";
    zur_api_destroy_context(context);

    env_.set("ZUR_ENABLE_MONOTONIC_TIMESTAMPS", "1");
    context = zur_api_create_context(params_, &provider_);
    EXPECT_TRUE(zur_timestamp_monotonic_timestamps_enabled());
    zur_api_destroy_context(context);

    // The guard is still on from the step above, so this shows that "0" leaves the state alone.
    env_.set("ZUR_ENABLE_MONOTONIC_TIMESTAMPS", "0");
    context = zur_api_create_context(params_, &provider_);
    EXPECT_TRUE(zur_timestamp_monotonic_timestamps_enabled()) << "the setting never switches it off";
    zur_api_destroy_context(context);
    zur_timestamp_set_monotonic_timestamps_enabled(before);
}

// The JSON text of a schema declared through the API.
std::string SchemaText(const char* name, bool with_counters)
{
    // Only the first creation stage runs, since declaring a schema needs neither a page nor
    // parameters.
    zur_api_context_t* context = zur_api_init_context_with_schema(name, 1);
    std::string text;
    if (with_counters) {
        zur_api_counter_info_t info{"rx", "", "", ZUR_DATA_TYPE_UINT64, 0, 0, 8};
        int32_t index = 0;
        zur_api_add_counter(context, &info, "g", &index);
        // No apply stage runs in this helper, so the offsets are brought up to date by hand before
        // the schema is serialized.
        zur_counters_schema_update_counter_offsets(context->type_system->counters_schema);
        char* serialized = zur_counters_schema_serialize(context->type_system->counters_schema);
        text = serialized ? serialized : "";
        // The text has been copied into a std::string by now; the serialized buffer goes back
        // through the JSON library's own release function.
        json_free_serialized_string(serialized);
    } else {
        DeclareSampleEvent(context, nullptr);
        text = zur::json::PrettyText(*zur::data::JsonifySchema(*context->schema));
    }
    zur_api_destroy_context(context);
    return text;
}

TEST_F(ApiContextTest, OverrideSchemaReplacesTheTypeSystemOrLeavesItUnchanged)
{
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    // Kept for comparing addresses. After a successful override it must not be read through.
    zur_type_system_t* old = context->type_system;
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_FALSE(zur_api_override_schema(context, "/nonexistent/schema.json"));
    // Error 2 is ENOENT, the system's code for a file that does not exist.
    EXPECT_EQ(log.count("zur_api_override_schema: open failed (error=2)"), 1u);
    EXPECT_EQ(context->type_system, old);

    TempFile event_file("event.json");
    {
        // The inner block closes the stream, so the whole text is on disk before the API opens the
        // file.
        std::ofstream out(event_file.path());
        out << SchemaText("override_schema", false);
    }
    // Refused while a clone shares the type system.
    zur_api_params_t clone_params{};
    zur_api_context_t* clone = zur_api_clone_context(context, &clone_params);
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(zur_api_override_schema(context, event_file.path().c_str()));
    EXPECT_EQ(context->type_system, old);
    zur_api_destroy_context(clone);

    // The same file that was refused a moment ago is accepted now that the clone is gone.
    ASSERT_TRUE(zur_api_override_schema(context, event_file.path().c_str()));
    EXPECT_NE(context->type_system, old);
    ASSERT_NE(context->schema, nullptr);
    EXPECT_STREQ(context->schema->name, "override_schema");
    EXPECT_EQ(context->schema_index, 0);
    // The hint follows the schema that was loaded: false for this event schema, true for the one
    // below that has just counters.
    EXPECT_FALSE(context->page_manager->counters_hint);
    const auto event = SampleEvent{1, 3, 1, {}};
    // Writing shows that the context got a usable page for the new schema, and not just new
    // pointers.
    EXPECT_TRUE(zur_api_write_event(context, &event, 0, 1));

    TempFile counters_file("counters.json");
    {
        std::ofstream out(counters_file.path());
        out << SchemaText("counters_only", true);
    }
    ASSERT_TRUE(zur_api_override_schema(context, counters_file.path().c_str()));
    // A file with counters alone leaves no event schema. The index is 0 here as it was after the
    // event schema, so the null pointer is what tells the two apart.
    EXPECT_EQ(context->schema, nullptr);
    EXPECT_EQ(context->schema_index, 0);
    EXPECT_TRUE(context->page_manager->counters_hint);
    EXPECT_STREQ(context->type_system->counters_schema->provider_name, "sample_provider")
        << "the old provider name is kept";
    zur_api_destroy_context(context);
}

} // namespace
} // namespace zur::test
