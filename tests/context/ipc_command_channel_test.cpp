// The IPC command channel: commands submitted on this thread, routed on the
// manager's loop thread, fetched and answered by a producer's client, their
// results waited for or polled, expiry by moving the clock offset, and the
// client list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "common/zur_timestamp.h"
#include "context/ipc_manager_thread.h"
#include "context/zur_ipc_provider_manager.h"
#include "counters/zur_ipc_provider_client.h"

namespace {

using zur::test::CapturedLog;

// Answers {"echo": <command>} with status 7.
bool Echo(const char* command, char* output, size_t size, size_t* length, int32_t* status, void*)
{
    *status = 7;
    // snprintf returns the length without the terminating null, and a negative value on an
    // encoding error, which is passed on as an empty answer. For the command {"x": 1} the answer
    // is {"echo": {"x": 1}}, 18 bytes.
    const int n = std::snprintf(output, size, "{\"echo\": %s}", command);
    *length = n < 0 ? 0 : static_cast<size_t>(n);
    return true;
}

// Gives the JSON as one string, so a test compares the whole object, absent keys included. Text
// that is JSON is embedded as a value and its numbers come out as doubles: {"x": 1} is dumped as
// {"x":1.0}.
std::string Render(int32_t status, const char* text)
{
    zur::json::Document object = zur::json::Document::object();
    ipc_command_result_to_json(object, status, text);
    return object.dump();
}

class IpcCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the
        // real folder name afterwards.
        std::string pattern = ::testing::TempDir() + "/ipccmd_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        manager_ = std::make_unique<zur::test::ManagerThread>(folder_ + "/zur_ipc_mngr_sock");
        ASSERT_TRUE(manager_->ok());
    }
    void TearDown() override
    {
        // The client goes first, while the manager it is attached to still runs. In tests that
        // never call Attach this pointer is still null.
        zur_destroy_ipc_provider_client(client_);
        manager_.reset();
        // The offset outlives the fixture, so a clock moved by 61 s would carry over into the next
        // test.
        zur_timestamp_set_offset(0);
        zur_set_log_func(nullptr, 0);
        std::filesystem::remove_all(folder_);
    }
    zur_ipc_provider_manager_t* m() const { return manager_->get(); }
    // A schema-less client with the tag "tag", attached, with the echo.
    void Attach()
    {
        // The socket path must be the one SetUp gave the manager. The process id in the shared
        // memory name keeps test runs side by side apart.
        zur_ipc_provider_config_t* config = zur_ipc_provider_client_create_config(
            (folder_ + "/zur_ipc_mngr_sock").c_str(), (folder_ + "/zur_ipc_cli_c").c_str(),
            ("zur_ipc_cmd_test_" + std::to_string(getpid())).c_str(), 4096, 0, 2, 2000000, 1, 0, "src",
            "tag");
        client_ = zur_ipc_provider_client_create(config, nullptr, 0);
        ASSERT_NE(client_, nullptr);
        ASSERT_TRUE(zur_ipc_provider_client_attach(client_));
        ASSERT_TRUE(zur_ipc_provider_client_set_command_callback(client_, Echo, nullptr));
    }

    std::string folder_;
    std::unique_ptr<zur::test::ManagerThread> manager_;
    zur_ipc_provider_client_t* client_ = nullptr;
};

TEST_F(IpcCommandTest, ACommandTravelsToTheClientAndItsResultBack)
{
    Attach();
    // A command is addressed by tag with process id 0, or, as for the second one below, by process
    // id with a null tag.
    const uint64_t id = zur_ipc_provider_manager_submit_command(m(), "tag", 0, "{\"x\": 1}");
    ASSERT_GT(id, 0u);
    // Routed but not fetched: a wait of 0 gives nothing, a take says pending.
    bool pending = false;
    // Routing runs on the manager's thread, so its log record is awaited for about 1 s (200 times
    // 5 ms). Without this the listed command state could be read too early.
    for (int i = 0; i < 200 && CapturedLog::matching("queued for client pid=").empty(); ++i)
        usleep(5000);
    EXPECT_FALSE(zur_ipc_provider_manager_wait_result(m(), id, 0, nullptr, nullptr));
    // Taking a pending entry leaves it in the store: the same id is waited for again further down.
    EXPECT_TRUE(zur_ipc_provider_manager_take_result(m(), id, &pending, nullptr, nullptr));
    EXPECT_TRUE(pending);
    zur_ipc_client_snapshot_t listed[2] = {};
    ASSERT_EQ(zur_ipc_provider_manager_list_clients(m(), listed, 2), 1);
    EXPECT_EQ(listed[0].pid, getpid());
    EXPECT_STREQ(listed[0].source_tag, "tag");
    EXPECT_EQ(listed[0].command_state, 1);
    // A second command for the same client while the first waits.
    const uint64_t second = zur_ipc_provider_manager_submit_command(m(), nullptr, getpid(), "{}");
    int32_t status = 0;
    char* text = nullptr;
    // The client has not polled yet, so this answer comes without its callback having run.
    ASSERT_TRUE(zur_ipc_provider_manager_wait_result(m(), second, 5000, &status, &text));
    EXPECT_EQ(Render(status, text), R"({"status":"busy"})");
    // The caller owns the returned text and frees it before the pointer is reused.
    free(text);

    // The first command is fetched and answered by Echo only here.
    zur_ipc_provider_client_poll_commands(client_);
    ASSERT_TRUE(zur_ipc_provider_manager_wait_result(m(), id, 5000, &status, &text));
    EXPECT_EQ(Render(status, text),
              R"({"status":"completed","result_status":7.0,"result":{"echo":{"x":1.0}}})");
    free(text);
    EXPECT_FALSE(zur_ipc_provider_manager_take_result(m(), id, &pending, nullptr, nullptr)) << "taken once";
    // The return value counts the clients even when there is no array to fill.
    EXPECT_EQ(zur_ipc_provider_manager_list_clients(m(), nullptr, 0), 1);
}

TEST_F(IpcCommandTest, SubmissionLimitsRoutingMissesAndExpiry)
{
    // The terminating null counts towards the limit: 4095 characters make 4096 bytes and are
    // accepted, one more makes 4097 and gives id 0.
    const std::string longest(4095, ' ');
    const uint64_t accepted = zur_ipc_provider_manager_submit_command(m(), nullptr, 0, longest.c_str());
    EXPECT_GT(accepted, 0u);
    EXPECT_EQ(zur_ipc_provider_manager_submit_command(m(), nullptr, 0, (longest + " ").c_str()), 0u);
    EXPECT_EQ(
        CapturedLog::count_prefix("[IPC] [zur_ipc_provider_manager_submit_command] command JSON too large "
                                  "(4097 bytes, max 4096)"),
        1u);
    int32_t status = 0;
    ASSERT_TRUE(zur_ipc_provider_manager_wait_result(m(), accepted, 5000, &status, nullptr));
    EXPECT_EQ(Render(status, nullptr), R"({"status":"no_matching_client"})");

    // An entry not taken within 60 s is gone at the next take.
    const uint64_t late = zur_ipc_provider_manager_submit_command(m(), "none", 0, "{}");
    ASSERT_GT(late, 0u);
    // The offset is in microseconds: 61 s passes the 60 s limit without sleeping.
    zur_timestamp_set_offset(61 * 1000000LL);
    EXPECT_FALSE(zur_ipc_provider_manager_take_result(m(), late, nullptr, nullptr, nullptr));

    // 1024 entries fill the store.
    for (int i = 0; i < 1024; ++i)
        ASSERT_GT(zur_ipc_provider_manager_submit_command(m(), "none", 0, "{}"), 0u) << i;
    // The two earlier entries are gone, one waited for and one expired, so the loop filled the
    // store exactly. Entries nobody takes keep their places, and this 1025th submission gets id 0.
    EXPECT_EQ(zur_ipc_provider_manager_submit_command(m(), "none", 0, "{}"), 0u);
    EXPECT_EQ(CapturedLog::count("[IPC] [results_seed_locked] result store is full (1024 entries)"), 1u);
}

// Status -1002 has a word of its own and no result_status, while -3 is passed through as the
// command's own status. Null text leaves out the result key, and text that is not JSON becomes a
// string.
TEST_F(IpcCommandTest, RenderingOfResults)
{
    EXPECT_EQ(Render(-1002, nullptr), R"({"status":"busy"})");
    EXPECT_EQ(Render(0, "plain text"), R"({"status":"completed","result_status":0.0,"result":"plain text"})");
    EXPECT_EQ(Render(-3, nullptr), R"({"status":"completed","result_status":-3.0})");
}

} // namespace
