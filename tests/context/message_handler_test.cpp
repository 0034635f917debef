// Configuration commands on a standalone context built from options, and
// the replay of the runtime configuration file at start.

#include "context/zur_message_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "common/zur_periodic_job.h"
#include "context/zur_context_api.h"
#include "context/zur_context_state.h"
#include "context/zur_options_api.h"
#include "context/zur_runtime_configuration_api.h"

namespace {

using zur::json::Document;
using zur::test::CapturedLog;

class MessageHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        std::string pattern = ::testing::TempDir() + "/message_handler_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        zur_destroy_context(context_);
        zur_release_options(options_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
        std::filesystem::remove_all(folder_);
    }
    // A standalone context; its loop runs until a test job ends it.
    void Create()
    {
        std::vector<std::string> args = {"zur_collector",
                                         "--standalone",
                                         "--update",
                                         "100",
                                         "--stats",
                                         "0",
                                         "--runtime-configuration-folder",
                                         folder_ + "/runtime"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        options_ = zur_get_options(static_cast<int>(args.size()), argv.data());
        ASSERT_NE(options_, nullptr);
        bool exit_requested = true;
        context_ = zur_create_context(options_, &exit_requested);
        ASSERT_NE(context_, nullptr);
        EXPECT_FALSE(exit_requested);
    }
    Document Apply(const Document& command)
    {
        Document answer = Document::object();
        command_request_t request{zur::json::ObjectHandle(command)};
        command_response_t response{zur::json::ObjectHandle(answer)};
        handle_zur_message(context_, &request, &response);
        return answer;
    }

    std::string folder_;
    zur_options_t* options_ = nullptr;
    zur_context_t* context_ = nullptr;
};

TEST_F(MessageHandler, LogLevelsFromZeroToSevenAreAccepted)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    struct Case {
        double value;
        bool accepted;
        int level;
    } cases[] = {{0, true, 0}, {3, true, 3}, {7.9, true, 7}, {9, false, 7}, {-3, false, 7}, {1e30, false, 7}};
    for (const auto& c : cases) {
        Document answer = Apply({{"zur", {{"log_level", c.value}}}});
        EXPECT_EQ(answer["zur"].contains("log_level"), c.accepted) << c.value;
        if (c.accepted) {
            EXPECT_EQ(answer["zur"]["log_level"], "accepted") << c.value;
        }
        EXPECT_EQ(zur_log_level, c.level) << c.value;
    }
    EXPECT_EQ(CapturedLog::count("[context] changed log level from 3 to 7"), 1u);
}

TEST_F(MessageHandler, PeriodsChangeTheContextAndItsJobs)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_EQ(context_->stats_job, nullptr);
    Document answer = Apply({{"zur", {{"update_period", 0.5}, {"send_period", 2}}}, {"providers", {}}});
    EXPECT_EQ(answer, (Document{{"zur", {{"update_period", "accepted"}, {"send_period", "accepted"}}}}));
    EXPECT_EQ(context_->update_period_sec, 0.5);
    EXPECT_EQ(context_->stats_period_sec, 2.0);
    EXPECT_NE(context_->stats_job, nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Setting update_period to 0.500000.  previous value: 0.100000"),
              1u);
    EXPECT_EQ(CapturedLog::count("[context] Setting send_period to 2.000000. previous value: 0.000000"), 1u);

    for (double refused : {0.0, -1.0}) {
        answer = Apply({{"zur", {{"update_period", refused}, {"send_period", refused}}}});
        EXPECT_EQ(answer, (Document{{"zur", Document::object()}})) << refused;
        EXPECT_EQ(context_->update_period_sec, 0.5);
        EXPECT_EQ(context_->stats_period_sec, 2.0);
    }
    // Without a "zur" section nothing is answered.
    EXPECT_EQ(Apply({{"providers", {}}}), Document::object());
    EXPECT_EQ(Apply({{"zur", "text"}}), Document::object());
}

TEST_F(MessageHandler, TheSavedConfigurationIsReplayedAtStart)
{
    std::filesystem::create_directories(folder_ + "/runtime");
    std::ofstream(folder_ + "/runtime/zur_configuration_0.json")
        << R"({"zur": {"update_period": 0.25, "send_period": 30}, "providers": {}, "actions": {}})";
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_EQ(context_->update_period_sec, 0.1);
    // Ends the loop after one second.
    zur_periodic_job_t* stop = zur_create_periodic_job([](void*) { return false; }, nullptr);
    ASSERT_NE(stop, nullptr);
    zur_periodic_job_start(stop, context_->loop, 1.0f);
    zur_context_start(context_);
    zur_destroy_periodic_job(stop);
    EXPECT_EQ(context_->update_period_sec, 0.25);
    EXPECT_EQ(context_->stats_period_sec, 30.0);
    EXPECT_EQ(CapturedLog::count("[context] Setting update_period to 0.250000.  previous value: 0.100000"),
              1u);
    EXPECT_EQ(CapturedLog::count_prefix("[context] json configuration response {"), 1u);
    // That second ticked at 0.25 s rather than 0.1 s.
    EXPECT_LE(context_->statistics.ticks, 6u);
}

TEST_F(MessageHandler, AFileThatIsNotJsonIsReportedAndIgnored)
{
    std::filesystem::create_directories(folder_ + "/runtime");
    const std::string path = folder_ + "/runtime/zur_configuration_0.json";
    std::ofstream(path) << "{not json";
    ASSERT_NO_FATAL_FAILURE(Create());
    zur::context::ReplayRuntimeConfiguration(context_);
    EXPECT_EQ(context_->update_period_sec, 0.1);
    EXPECT_EQ(CapturedLog::count("[context] Unable to parse json in file " + path), 1u);

    std::ofstream(path) << "[1]";
    zur::context::ReplayRuntimeConfiguration(context_);
    EXPECT_EQ(CapturedLog::count("[context] failed to get JSON object from the json configuration value"),
              1u);
}

} // namespace

namespace {

TEST_F(MessageHandler, AFullSaveWritesTheRunningState)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    zur_save_json_configuration_in_file(context_);
    std::ifstream in(folder_ + "/runtime/zur_configuration_" + std::to_string(options_->port) + ".json");
    std::stringstream text;
    text << in.rdbuf();
    const Document saved = Document::parse(text.str());
    ASSERT_TRUE(saved.contains("zur")) << text.str();
    EXPECT_FLOAT_EQ(saved["zur"]["update_period"].get<float>(), 0.1f); // answers carry floats
    EXPECT_DOUBLE_EQ(saved["zur"]["send_period"].get<double>(), 0.0);
    // Saved whole through a temporary file: nothing else is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_ + "/runtime"))
        ++files;
    EXPECT_EQ(files, 1u);
}

} // namespace
