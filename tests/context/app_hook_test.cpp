// The collector program's hook, found by name in the process: called with
// the new context before anything is built (so it can hand over a metadata
// storage) and with none at destruction. This test program exports the
// hook itself.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_options_api.h"

namespace {

std::vector<zur_context_t*> g_hook_calls;
bool g_hand_over_storage = false;

} // namespace

extern "C" __attribute__((visibility("default"))) void zur_app_set_context(zur_context_t* context)
{
    g_hook_calls.push_back(context);
    if (context && g_hand_over_storage)
        zur_context_set_metadata_storage(context, zur_metadata_storage_create(nullptr));
}

namespace {

namespace fs = std::filesystem;
using zur::test::CapturedLog;
using zur::test::ConsumerRecord;

class AppHook : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        ConsumerRecord() = {};
        g_hook_calls.clear();
        g_hand_over_storage = false;
        std::string pattern = ::testing::TempDir() + "/app_hook_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        zur_release_options(options_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
        fs::remove_all(folder_);
    }

    zur_context_t* Create(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"zur_collector", "--standalone", "--stats", "0", "--output",
                                   folder_ + "/out", "-X", "ipc-sockets-dir=" + folder_ + "/ipc"});
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        options_ = zur_get_options(static_cast<int>(args.size()), argv.data());
        return options_ ? zur_create_context(options_, nullptr) : nullptr;
    }

    std::string folder_;
    zur_options_t* options_ = nullptr;
};

TEST_F(AppHook, SeesTheContextFirstAndNoneAtDestruction)
{
    zur_context_t* context = Create({});
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0], context);
    zur_destroy_context(context);
    ASSERT_EQ(g_hook_calls.size(), 2u);
    EXPECT_EQ(g_hook_calls[1], nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Unable to set zur context - function not found"), 0u);
}

TEST_F(AppHook, AStorageHandedOverByTheHookWinsOverTheMetadataFileOption)
{
    g_hand_over_storage = true;
    const std::string file = folder_ + "/labels.json";
    zur_context_t* context = Create({"--metadata-file", file});
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Metadata file '" + file +
                                 "' specified but storage already exists, file will be ignored"),
              1u);
    // Only the hook's storage was made: the file was never opened as one.
    EXPECT_EQ(ConsumerRecord().md_live, 1);
    EXPECT_EQ(std::count(ConsumerRecord().calls.begin(), ConsumerRecord().calls.end(), "md_create " + file),
              0);
    zur_destroy_context(context);
    EXPECT_EQ(ConsumerRecord().md_live, 0);
}

} // namespace
