// A producer's records travel through local IPC into a data file: a real
// standalone context serves the manager socket, the producers' client
// writes records straight into the shared page and hands it over, the
// context feeds the page in place to its data writer, and the independent
// reader (tests/data/data_file_reader.py) reads the file back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <ev.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/run_command.h"
#include "common/zur_json.h"
#include "context/zur_context_api.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_provider_client.h"
#include "context/zur_options_api.h"
#include "data/two_type_schema.h"
#include "data/zur_schema_json.h"

namespace {

namespace fs = std::filesystem;

TEST(IpcEndToEnd, RecordsOfAProducerReachTheDataFile)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    std::string pattern = ::testing::TempDir() + "/ipc_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    std::vector<std::string> args = {
        "zur_collector", "--standalone",  "--stats", "0",
        "--output",      folder + "/out", "-X",      "ipc-sockets-dir=" + folder + "/ipc"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    zur_options_t* options = zur_get_options(static_cast<int>(args.size()), argv.data());
    ASSERT_NE(options, nullptr);
    bool exit_requested = false;
    zur_context_t* context = zur_create_context(options, &exit_requested);
    ASSERT_NE(context, nullptr);
    ev_async stop{};
    ev_async_init(&stop, [](struct ev_loop* loop, ev_async*, int) { ev_break(loop, EVBREAK_ALL); });
    ev_async_start(context->loop, &stop);
    std::thread loop([context] { zur_context_start(context); });

    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, zur::test::kTwoTypeSchema, &index), 0);
    zur_ipc_provider_config_t* config = zur_ipc_provider_client_create_config(
        (folder + "/ipc/zur_ipc_mngr_sock").c_str(), (folder + "/ipc/zur_ipc_cli_e2e").c_str(),
        ("zur_ipc_e2e_" + std::to_string(getpid())).c_str(), 8192, 64, 2, 3000000, 1, 0, "e2e_src",
        "e2e_tag");
    zur_ipc_provider_client_t* client = zur_ipc_provider_client_create(config, types, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(zur_ipc_provider_client_attach(client));
    // Three port records (node, rx, tx), one hand-over.
    const uint64_t records[] = {0x0a0b0c0d01020304, 5, 6, 0x0a0b0c0d01020305, 7, 8,
                                0x0a0b0c0d01020306, 9, 10};
    zur_source_t source{};
    std::strcpy(source.id, "e2e_src");
    std::strcpy(source.tag, "e2e_tag");
    ASSERT_TRUE(zur_ipc_provider_client_write_event_impl(client, records, 0, 3, true, &source));
    ASSERT_TRUE(zur_ipc_provider_client_detach(client));

    ev_async_send(context->loop, &stop);
    loop.join();
    ev_async_stop(context->loop, &stop);
    zur_destroy_context(context);
    zur_release_options(options);
    zur_destroy_type_system(types);

    std::vector<std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(folder + "/out"))
        if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u) << zur::test::RunCommand("find '" + folder + "'");
    const std::string text = zur::test::RunCommand(
        "/usr/bin/python3 '" ZUR_TEST_SOURCE_DIR "/tests/data/data_file_reader.py' '" + files[0] + "'");
    auto parsed = zur::json::TryParse(text);
    ASSERT_TRUE(parsed) << text;
    const auto& file = (*parsed)[files[0]];
    EXPECT_EQ(file["magic"], "ZURF");
    EXPECT_EQ(file["source_id"], "e2e_src");
    EXPECT_EQ(file["source_tag"], "e2e_tag");
    EXPECT_EQ(file["block_size"], 64.0);
    EXPECT_EQ(file["file_size"], file["actual_size"]);
    ASSERT_TRUE(file["chunk_magics"].is_array()) << text;
    EXPECT_EQ(file["chunk_magics"][0], "ZURS") << text;
    // The records themselves, as the producer wrote them.
    std::ifstream in(files[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string wanted(reinterpret_cast<const char*>(records), sizeof(records));
    EXPECT_NE(bytes.find(wanted), std::string::npos);
    fs::remove_all(folder);
    zur_set_log_func(nullptr, 0);
}

} // namespace
