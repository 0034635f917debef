// Page hand-off order and the process-wide export contexts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "counters/api_test_support.h"
#include "counters/zur_api.h"
#include "counters/zur_api_context_impl.h"
#include "data/page_test_support.h"
#include "data/schema_manager_test_support.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_manager_api.h"

namespace zur::test {
namespace {

// Follows finished pages out of a context to its consumers and checks the export contexts that all
// API contexts of the process share. Most consumers are fakes that note their calls, but the data
// writer is real, so BytesUnder adds up the file sizes below a directory to show whether it has
// run; a directory that does not exist counts as 0. The tests set environment and parameters
// before creating a context, because creation decides which consumers exist. Shared export
// contexts are counted by reference and go away with the last API context using them.
uint64_t BytesUnder(const std::string& root)
{
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) total += it->file_size();
    return total;
}

class ApiExportTest : public ApiTest {
protected:
    // Switches on the consumers that are chosen through the environment, so it has to run before
    // the context is created. The IPC client and the data writer are chosen through the parameters
    // instead.
    void EnableAllExports()
    {
        env_.set("PROMETHEUS_ENDPOINT", "127.0.0.1:0");
        env_.set("FLUENT_BIT_EXPORT_ENABLE", "1");
        env_.set("FLUENT_BIT_CONFIG_DIR", "/fb/conf");
        // Both the LID and the QPN have to be valid numbers, or no transfer sender is made.
        env_.set("ZUR_DT_DST_LID", "12");
        env_.set("ZUR_DT_DST_QPN", "34");
        env_.set("ZUR_DT_DST_QKEY", "56");
        env_.set("ZUR_METADATA_FILE", "/labels.json");
    }
};

TEST_F(ApiExportTest, PagesReachEveryConsumerInOrder)
{
    // Comes first because the context reads these settings while it is being created.
    EnableAllExports();
    TempDir dir;
    const std::string root = dir.path();
    params_->ipc_enabled = true;
    params_->ipc_sockets_dir = strdup((root + "/sockets").c_str());
    params_->file_write_enabled = true;
    params_->data_root = strdup((root + "/data").c_str());
    params_->data_path_template = strdup("api_data.bin");
    params_->schema_path = strdup((root + "/schemas").c_str());
    params_->file_size_limit = 1 << 20;
    params_->file_time_limit = 3600000000ull;
    params_->source_id = strdup("src");
    params_->source_tag = strdup("tg");
    // The fake refuses to attach by default; with this set, the status checked below is 0.
    Fakes().ipc_attach_result = true;

    // Where the data writer runs: after the IPC send, before the metadata refresh.
    std::vector<uint64_t> written_at;
    // Samples the size of the data directory at each recorded call, so the data writer's turn can
    // be placed between two fakes. The lambda refers to locals of this test, so the context has to
    // be destroyed before they go out of scope.
    Fakes().on_call = [&](const std::string&) { written_at.push_back(BytesUnder(root + "/data")); };

    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->ipc, nullptr);
    ASSERT_NE(context->data_writer, nullptr);
    EXPECT_EQ(zur_api_get_ipc_status(context), 0);
    // No event has been written yet, so the schema file must come from creating the context.
    EXPECT_GT(BytesUnder(root + "/schemas"), 0u) << "the primary writes its schema file";
    EXPECT_EQ(Fakes().pt_settings["schema_path"], root + "/schemas");

    const auto event = SampleEvent{1, 3, 1, {}};
    ASSERT_TRUE(zur_api_write_event(context, &event, 0, 1));
    // One event does not fill the page; forcing the write hands it to the consumers now.
    zur_api_force_write(context);
    const std::vector<std::string> order = {"ipc_send",   "metadata_refresh", "exporter_manager",
                                            "fluent_bit", "prometheus",       "umad"};
    EXPECT_EQ(Fakes().calls, order);
    // One sample for each recorded call, so the indexes of written_at match those of the order
    // list.
    ASSERT_EQ(written_at.size(), order.size());
    // Nothing is on disk at "ipc_send", index 0, but there is data at "metadata_refresh", index 1.
    // The data writer therefore runs between them.
    EXPECT_EQ(written_at[0], 0u);
    EXPECT_GT(written_at[1], 0u);

    // A page re-injected by the transfer receiver is never sent out again,
    // and skips the exporter manager only when the setting says false.
    internal_zur_api_set_received_by_dt_receiver(context, true);
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(context));
    // Cleared before each page, so the expected list covers that page alone.
    Fakes().calls.clear();
    ASSERT_TRUE(zur_api_write_event(context, &event, 0, 1));
    zur_api_force_write(context);
    // The same list as before without "umad" at the end.
    EXPECT_EQ(Fakes().calls, (std::vector<std::string>{"ipc_send", "metadata_refresh", "exporter_manager",
                                                       "fluent_bit", "prometheus"}));
    // Set while the context is alive and still effective for its next page, so the API does not
    // settle this choice at creation.
    env_.set("ZUR_EXPORTER_MANAGER_PROCESS_DATA_RECEIVED_VIA_DT", "false");
    Fakes().calls.clear();
    ASSERT_TRUE(zur_api_write_event(context, &event, 0, 1));
    zur_api_force_write(context);
    EXPECT_EQ(Fakes().calls,
              (std::vector<std::string>{"ipc_send", "metadata_refresh", "fluent_bit", "prometheus"}));

    // A failing consumer does not stop the others.
    Fakes().ipc_send_result = false;
    Fakes().calls.clear();
    ASSERT_TRUE(zur_api_write_event(context, &event, 0, 1));
    zur_api_force_write(context);
    EXPECT_EQ(Fakes().calls.size(), 4u);
    // The status turns from 0 to 1 once a send has failed.
    EXPECT_EQ(zur_api_get_ipc_status(context), 1);
    zur_api_destroy_context(context);
    // Destroying the context detaches its client exactly once, even after the failed send.
    EXPECT_EQ(Fakes().ipc_clients_detached, 1);
}

TEST_F(ApiExportTest, WriteIntervalSkipsOnlyTheDataWriter)
{
    TempDir dir;
    const std::string root = dir.path();
    // Read at creation and kept in write_interval, so it has to be set before the context exists.
    env_.set("ZUR_API_WRITE_TIME_INTERVAL", "60");
    params_->file_write_enabled = true;
    params_->data_root = strdup(root.c_str());
    params_->data_path_template = strdup("api_data.bin");
    params_->file_size_limit = 1 << 20;
    params_->file_time_limit = 3600000000ull;
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->write_interval, 60u);
    const auto event = SampleEvent{1, 3, 1, {}};
    ASSERT_TRUE(zur_api_write_event(context, &event, 0, 1));
    zur_api_force_write(context);
    // The size after the first page is the mark to compare with; the second page must leave it
    // unchanged.
    const uint64_t after_first = BytesUnder(root);
    EXPECT_GT(after_first, 0u) << "the first page is always written";
    // Follows the first page at once, far inside the interval of 60, so the data writer passes it
    // over.
    ASSERT_TRUE(zur_api_write_event(context, &event, 0, 1));
    zur_api_force_write(context);
    EXPECT_EQ(BytesUnder(root), after_first) << "within the interval";
    // Both pages arrive here, which shows that the interval holds back the file and not the page
    // itself.
    EXPECT_EQ(Fakes().exporter_pages.size(), 2u) << "other consumers still get it";
    zur_api_destroy_context(context);
}

TEST_F(ApiExportTest, PrometheusContextIsSharedByReferenceCount)
{
    // Created before the endpoint is set, so this context has no exporter, and statistics calls on
    // it must fail.
    zur_api_context_t* none = zur_api_create_context(params_, &provider_);
    EXPECT_EQ(none->prometheus, nullptr);
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    // Five failures in a row leave one log line, because the message is limited in rate.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(zur_api_add_stat_uint64(none, "g", 1, nullptr, nullptr));
    EXPECT_EQ(log.count("Unable to set statistics counter g: no pt_exporter created"), 1u) << "once per 10 s";
    // Without an exporter there is no value to return, so the result is null and nothing has to be
    // freed.
    EXPECT_EQ(zur_api_get_key_value_from_server(none, "k", 0), nullptr);
    zur_api_destroy_context(none);

    env_.set("PROMETHEUS_ENDPOINT", "127.0.0.1:0");
    zur_api_context_t* first = zur_api_create_context(params_, &provider_);
    zur_api_context_t* second = zur_api_create_context(params_, &provider_);
    ASSERT_NE(first->prometheus, nullptr);
    // The same pointer in both contexts: the second creation raised the count to 2 and made no new
    // exporter.
    EXPECT_EQ(first->prometheus, second->prometheus);
    EXPECT_EQ(global_prometheus_export_context->refcount, 2);
    EXPECT_EQ(Fakes().pt_created, 1);
    EXPECT_EQ(Fakes().pt_started, 1);
    EXPECT_TRUE(zur_api_add_stat_double(first, "d", nullptr, nullptr, 1.5));
    char* value = zur_api_get_key_value_from_server(first, "k", 0);
    EXPECT_STREQ(value, "value-of-k");
    // The value was allocated for the caller, who releases it with free().
    free(value);
    // Takes the count from 2 to 1, so the exporter has to survive for the second context.
    zur_api_destroy_context(first);
    EXPECT_EQ(Fakes().pt_destroyed, 0) << "still referenced";
    // Takes the count to 0, which stops and deletes the exporter and clears the global pointer.
    zur_api_destroy_context(second);
    EXPECT_EQ(Fakes().pt_stopped, 1);
    EXPECT_EQ(Fakes().pt_destroyed, 1);
    EXPECT_EQ(global_prometheus_export_context, nullptr);
    zur_api_context_t* third = zur_api_create_context(params_, &provider_);
    EXPECT_EQ(Fakes().pt_created, 2) << "a new exporter after the last reference went";
    zur_api_destroy_context(third);
}

TEST_F(ApiExportTest, PrometheusDirectoriesFallBackOnEachOther)
{
    // The first three fields are the environment values, with null for unset. A null in the wanted
    // fields means that the setter must not be called.
    struct Case {
        const char* cset;
        const char* fset;
        const char* xcset;
        const char* want_cset;
        const char* want_xcset;
        const char* want_fset;
    };
    // A single directory given as fset or cset serves for all three. An unset xcset falls back
    // like this, but an empty one switches the setting off, as the third row shows: cset "/c",
    // fset "/f" and no xcset at all.
    const Case cases[] = {
        {nullptr, "/f", nullptr, "/f", "/f", "/f"},
        {"/c", nullptr, nullptr, "/c", "/c", "/c"},
        {"/c", "/f", "", "/c", nullptr, "/f"},
        {"/c", "/f", "/x", "/c", "/x", "/f"},
    };
    env_.set("PROMETHEUS_ENDPOINT", "127.0.0.1:0");
    for (const Case& c : cases) {
        ResetFakes();
        // Each variable is either set or removed in every round, so no value is left over from the
        // row before.
        for (auto [name, value] :
             {std::pair{"PROMETHEUS_CSET_DIR", c.cset}, std::pair{"PROMETHEUS_FSET_DIR", c.fset},
              std::pair{"PROMETHEUS_XCSET_DIR", c.xcset}}) {
            if (value)
                env_.set(name, value);
            else
                env_.unset(name);
        }
        zur_api_context_t* context = zur_api_create_context(params_, &provider_);
        ASSERT_NE(context, nullptr);
        auto& s = Fakes().pt_settings;
        // Checks with count first, because operator[] would insert a missing key. A setter that
        // was not called gives null, which EXPECT_STREQ treats as equal to a wanted null.
        auto get = [&](const char* key) { return s.count(key) ? s[key].c_str() : nullptr; };
        EXPECT_STREQ(get("cset_dir"), c.want_cset);
        EXPECT_STREQ(get("xcset_dir"), c.want_xcset);
        EXPECT_STREQ(get("fset_dir"), c.want_fset);
        EXPECT_EQ(s["endpoint"], "127.0.0.1:0");
        zur_api_destroy_context(context);
    }
}

TEST_F(ApiExportTest, UmadContextNeedsADestinationUnlessUdp)
{
    // The first four fields are environment values, with null for unset; made says whether a
    // transfer sender is expected.
    struct Case {
        const char* lid;
        const char* qpn;
        const char* mode;
        const char* with_sender;
        bool made;
    };
    // The first three rows lack a usable destination, the third because "x" is not a number. LID 5
    // with QPN 6 is enough, and UDP mode needs neither. In the last row the sender is switched off
    // although the destination is complete.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false}, {"5", nullptr, nullptr, nullptr, false},
        {"5", "x", nullptr, nullptr, false},         {"5", "6", nullptr, nullptr, true},
        {nullptr, nullptr, "UDP", nullptr, true},    {"5", "6", nullptr, "0", false},
    };
    for (const Case& c : cases) {
        ResetFakes();
        for (auto [name, value] :
             {std::pair{"ZUR_DT_DST_LID", c.lid}, std::pair{"ZUR_DT_DST_QPN", c.qpn},
              std::pair{"ZUR_DT_XMIT_MODE", c.mode}, std::pair{"ZUR_DT_WITH_SENDER", c.with_sender}}) {
            if (value)
                env_.set(name, value);
            else
                env_.unset(name);
        }
        zur_api_context_t* context = zur_api_create_context(params_, &provider_);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->umad != nullptr, c.made) << (c.lid ? c.lid : "-") << (c.mode ? c.mode : "");
        if (c.made && c.mode) {
            // The record starts at -1, so a 0 here shows that the sender was created with an empty
            // destination.
            EXPECT_EQ(Fakes().umad_lid, 0);
            EXPECT_EQ(Fakes().umad_qpn, 0);
        }
        // Called in every row, so it also has to cope with a context that has no sender.
        internal_zur_api_update_umad_exporter(context, 0xabc, 1, 1);
        zur_api_destroy_context(context);
        // The fake counts only senders that existed, so rows without one expect 0.
        EXPECT_EQ(Fakes().umad_destroyed, c.made ? 1 : 0);
        // The global pointer must be empty again, or the next row would find the sender of this
        // one.
        EXPECT_EQ(global_umad_export_context, nullptr);
    }
}

TEST_F(ApiExportTest, FluentBitContextAndSchemaManagerFlag)
{
    env_.set("FLUENT_BIT_EXPORT_ENABLE", "0");
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    EXPECT_EQ(context->fluent_bit, nullptr);
    zur_api_destroy_context(context);

    env_.set("FLUENT_BIT_EXPORT_ENABLE", "1");
    zur_api_context_t* a = zur_api_create_context(params_, &provider_);
    zur_api_context_t* b = zur_api_create_context(params_, &provider_);
    ASSERT_NE(a->fluent_bit, nullptr);
    EXPECT_EQ(a->fluent_bit, b->fluent_bit);
    EXPECT_EQ(Fakes().fb_created, 1);
    // No directory is configured here. The fake would note a null as "(null)", so the empty text
    // is what the API passed.
    EXPECT_EQ(Fakes().fb_dir, "");
    EXPECT_EQ(Fakes().fb_update_sets, 2) << "each context hands its type system";
    // The array is still referenced by the other context, so it must not be destroyed yet.
    zur_api_destroy_context(a);
    EXPECT_EQ(Fakes().fb_destroyed, 0);
    zur_api_destroy_context(b);
    EXPECT_EQ(Fakes().fb_destroyed, 1);

    context = zur_api_create_context(params_, &provider_);
    // Made-up addresses that are compared but cannot be read, so the call under test may do no
    // more than store them.
    auto* first = reinterpret_cast<zur_api_schema_manager_t*>(0x1000);
    auto* second = reinterpret_cast<zur_api_schema_manager_t*>(0x2000);
    EXPECT_FALSE(internal_zur_api_set_schema_manager(context, nullptr));
    EXPECT_TRUE(internal_zur_api_set_schema_manager(context, first));
    // Also reports success, yet the next check finds the first manager still in place: the first
    // one set wins.
    EXPECT_TRUE(internal_zur_api_set_schema_manager(context, second));
    EXPECT_EQ(context->schema_manager, first);
    // Left without initial values on purpose of the checks below: each field they look at has to
    // be written by the call, including those expected to be null.
    zur_exporter_schema_manager_t handle;
    internal_zur_api_make_exporter_schema_manager(&handle, context->type_system);
    EXPECT_EQ(handle.user_data, context->type_system);
    EXPECT_NE(handle.get_type_definition, nullptr);
    EXPECT_NE(handle.get_provider_name, nullptr);
    EXPECT_NE(handle.visit_group_names, nullptr);
    EXPECT_EQ(handle.yrn_type_system, nullptr);
    EXPECT_EQ(handle.yrn_node_tag, nullptr);
    // Marks user_data as a type system and not as a schema manager, in line with the pointer
    // checked above.
    EXPECT_EQ(handle.user_data_is_schema_manager, 0u);
    zur_api_destroy_context(context);
}

TEST_F(ApiExportTest, ReceivedSchemasAreSavedIntoASchemaManager)
{
    ScratchDir dir;
    zur_schema_manager_t* manager = zur_schema_manager_create();
    ASSERT_NE(manager, nullptr);
    zur_schema_manager_set_schema_dir(manager, dir.path().c_str());
    const zur::json::Document counters = CountersSchemaJson("ports");
    // Text and id are both derived from the same document, so they belong together and the save
    // can succeed.
    const std::string text = zur::json::CanonicalText(counters);
    const zur::data::SchemaId id(zur::test::IdOf(counters));
    // An id of 32 characters that does not belong to the text, used to show that a mismatch is
    // refused.
    const zur::data::SchemaId other(std::string(32, 'a'));
    // Each of the four refusals spoils one thing: the manager, the id, the text, or the match
    // between text and id.
    EXPECT_FALSE(internal_zur_api_save_schema_to_cache(nullptr, id.bytes, text.data(), text.size()));
    EXPECT_FALSE(internal_zur_api_save_schema_to_cache(manager, nullptr, text.data(), text.size()));
    EXPECT_FALSE(internal_zur_api_save_schema_to_cache(manager, id.bytes, nullptr, 0));
    EXPECT_FALSE(internal_zur_api_save_schema_to_cache(manager, other.bytes, text.data(), text.size()))
        << "the text must hash to the declared id";
    ASSERT_TRUE(internal_zur_api_save_schema_to_cache(manager, id.bytes, text.data(), text.size()));
    // A successful save has two effects: the schema can be found in the manager by its id, and a
    // file named after the id appears in the schema directory.
    EXPECT_NE(zur_schema_manager_get_counters_schema(manager, id.str().c_str()), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/schema_" + id.str() + ".json"));
    zur_schema_manager_destroy(manager);
}

} // namespace
} // namespace zur::test
