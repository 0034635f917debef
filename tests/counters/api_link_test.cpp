// The collector link of API contexts and the process-wide label metadata
// storage.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "counters/api_test_support.h"
#include "counters/zur_api.h"
#include "counters/zur_api_context_impl.h"
#include "data/page_test_support.h"

namespace zur::test {
namespace {

class ApiLinkTest : public ApiTest {};

bool IgnoreCommand(const char*, char*, size_t, size_t*, int32_t*, void*)
{
    return false;
}

TEST_F(ApiLinkTest, ContextWithoutIpcHasNoLink)
{
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(zur_api_get_ipc_status(context), -1);
    EXPECT_EQ(zur_api_get_ipc_status(nullptr), 1);
    EXPECT_FALSE(zur_api_ipc_connect_if_needed(context));
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_FALSE(zur_api_register_command_callback(context, &IgnoreCommand, nullptr));
    EXPECT_EQ(
        log.count("[zur_api_register_command_callback] no IPC client on this context (is IPC enabled?)"), 1u);
    zur_api_poll_commands(context);
    zur_api_destroy_context(context);
}

TEST_F(ApiLinkTest, LinkWithoutCollectorAndItsSharingByClones)
{
    TempDir dir;
    const std::string sockets = dir.path() + "/sockets";
    params_->ipc_enabled = true;
    params_->ipc_sockets_dir = strdup(sockets.c_str());
    params_->source_id = strdup("only_id"); // no tag: both defaults
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->ipc, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(sockets.c_str(), &st), 0);
    // Sticky: anyone adds a socket, nobody removes another user's.
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    auto& f = Fakes();
    EXPECT_EQ(f.ipc_manager_socket, sockets + "/zur_ipc_mngr_sock");
    ASSERT_EQ(f.ipc_client_socket.size(), sockets.size() + strlen("/zur_ipc_cli_") + 32);
    EXPECT_EQ(f.ipc_shm_name, "zur_ipc_" + f.ipc_client_socket.substr(f.ipc_client_socket.size() - 32));
    EXPECT_EQ(f.ipc_page_size, 61440u);
    EXPECT_EQ(f.ipc_num_pages, 2);
    EXPECT_EQ(f.ipc_timeout_us, 3000000u);
    EXPECT_EQ(f.ipc_attempts, 10);
    EXPECT_EQ(f.ipc_delay_us, 100000u);
    EXPECT_EQ(f.ipc_source_id, "default_id");
    EXPECT_EQ(f.ipc_source_tag, "default_tag");

    EXPECT_EQ(zur_api_get_ipc_status(context), 1) << "no collector attached";
    EXPECT_FALSE(zur_api_ipc_connect_if_needed(context));
    EXPECT_EQ(f.ipc_reattach_calls, 1);
    EXPECT_TRUE(zur_api_register_command_callback(context, &IgnoreCommand, nullptr));
    EXPECT_TRUE(f.ipc_callback_set);

    zur_api_params_t clone_params{};
    clone_params.source_id = strdup("c");
    clone_params.source_tag = strdup("t");
    zur_api_context_t* clone1 = zur_api_clone_context(context, &clone_params);
    zur_api_context_t* clone2 = zur_api_clone_context(context, &clone_params);
    ASSERT_NE(clone1, nullptr);
    ASSERT_NE(clone2, nullptr);
    EXPECT_EQ(clone1->ipc->link, context->ipc->link);
    EXPECT_EQ(context->ipc->link->clone_count, 2);
    EXPECT_STREQ(clone1->ipc->data_source->id, "c");
    zur_api_destroy_context(clone1);
    EXPECT_EQ(context->ipc->link->clone_count, 1);
    zur_api_destroy_context(clone2);
    EXPECT_EQ(context->ipc->link->clone_count, 0);
    EXPECT_EQ(f.ipc_clients_detached, 0) << "the primary still holds the link";
    zur_api_destroy_context(context);
    EXPECT_EQ(f.ipc_clients_detached, 1);
    zur_api_params_destroy(&clone_params);

    // Settings given: timeout, attempts and spread.
    ResetFakes();
    params_->ipc_timeout_ms = 50;
    params_->ipc_reattach_attempts = 4;
    params_->ipc_reattach_time_ms = 200;
    Fakes().ipc_attach_result = true;
    context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Fakes().ipc_timeout_us, 50000u);
    EXPECT_EQ(Fakes().ipc_attempts, 4);
    EXPECT_EQ(Fakes().ipc_delay_us, 50000u);
    EXPECT_EQ(zur_api_get_ipc_status(context), 0);
    zur_api_destroy_context(context);
}

TEST_F(ApiLinkTest, LinkThatCannotBeBuiltTurnsIpcOff)
{
    TempDir dir;
    const std::string blocker = dir.path() + "/file";
    FILE* f = fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    params_->ipc_enabled = true;
    params_->ipc_sockets_dir = strdup((blocker + "/sockets").c_str());
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_api_context_t* context = zur_api_create_context(params_, &provider_);
    ASSERT_NE(context, nullptr) << "no IPC is no failure";
    EXPECT_EQ(log.count("Cannot create ipc sockets dir"), 1u);
    EXPECT_FALSE(zur_api_get_params(context)->ipc_enabled);
    EXPECT_EQ(zur_api_get_ipc_status(context), -1);
    zur_api_destroy_context(context);
}

TEST_F(ApiLinkTest, MetadataStorageSourceMatrix)
{
    struct Case {
        const char* qvn;
        const char* file;
        const char* from_url;
        const char* want; // null: no storage
    };
    const Case cases[] = {
        {"http://qvn/", nullptr, nullptr,
         "http://qvn/qvnRest/app/fabric_snapshot?output=row&levels=true&token=secret"},
        {"http://qvn/", "/m.json", "1",
         "http://qvn/qvnRest/app/fabric_snapshot?output=row&levels=true&token=secret"},
        {"http://qvn/", "/m.json", "0", "/m.json"},
        {"http://qvn/", nullptr, "0", nullptr},
        {nullptr, "/m.json", "0", "/m.json"},
        {nullptr, nullptr, nullptr, nullptr},
        {"", "", nullptr, nullptr},
    };
    env_.set("ZUR_QVN_TOKEN", "secret");
    for (const Case& c : cases) {
        ResetFakes();
        for (auto [name, value] : {std::pair{"ZUR_QVN_ADDR", c.qvn}, std::pair{"ZUR_METADATA_FILE", c.file},
                                   std::pair{"ZUR_METADATA_FROM_URL_ENABLE", c.from_url}}) {
            if (value)
                env_.set(name, value);
            else
                env_.unset(name);
        }
        zur_api_context_t* a = zur_api_create_context(params_, &provider_);
        zur_api_context_t* b = zur_api_create_context(params_, &provider_);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->metadata_storage != nullptr, c.want != nullptr);
        EXPECT_EQ(a->metadata_storage, b->metadata_storage) << "one storage for the process";
        if (c.want) {
            EXPECT_EQ(Fakes().md_source, c.want);
            EXPECT_EQ(Fakes().md_created, 1);
            EXPECT_EQ(global_api_metadata_storage->refcount, 2);
            const auto event = SampleEvent{1, 3, 1, {}};
            ASSERT_TRUE(zur_api_write_event(a, &event, 0, 1));
            zur_api_force_write(a);
            EXPECT_EQ(Fakes().md_refreshed, 1) << "refreshed at every hand-off";
        }
        zur_api_destroy_context(a);
        EXPECT_EQ(Fakes().md_destroyed, 0);
        zur_api_destroy_context(b);
        EXPECT_EQ(Fakes().md_destroyed, c.want ? 1 : 0);
        EXPECT_EQ(global_api_metadata_storage, nullptr);
    }
}

} // namespace
} // namespace zur::test
