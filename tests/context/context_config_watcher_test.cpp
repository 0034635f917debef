// The configuration watcher on a loop of its own: a change of the watched
// files breaks the loop, reading them does not, and a configuration file
// changed since the options were read ends the process.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/captured_log.h"
#include "common/zur_md5.h"
#include "context/zur_config_watcher.h"

namespace fs = std::filesystem;

namespace {

using zur::context::ConfigWatcher;
using zur::test::CapturedLog;

class ConfigWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        char pattern[] = "/tmp/config_watcher_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        config_ = folder_ + "/zur.ini";
        std::ofstream(config_) << "[zur]\nupdate = 1000\n";
        options_.config_file = config_.data();
        loop_ = ev_loop_new(0);
    }

    void TearDown() override
    {
        ev_loop_destroy(loop_);
        fs::remove_all(folder_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // Runs the loop until the watcher breaks it (true) or the deadline
    // passes (false).
    bool RunUntilBroken(double deadline_seconds)
    {
        struct Deadline {
            ev_timer timer;
            bool fired = false;
        } deadline;
        ev_timer_init(
            &deadline.timer,
            [](struct ev_loop* loop, ev_timer* timer, int) {
                reinterpret_cast<Deadline*>(timer)->fired = true;
                ev_break(loop, EVBREAK_ALL);
            },
            deadline_seconds, 0.0);
        ev_timer_start(loop_, &deadline.timer);
        ev_run(loop_, 0);
        ev_timer_stop(loop_, &deadline.timer);
        return !deadline.fired;
    }

    std::string folder_;
    std::string config_;
    zur_options_t options_{};
    struct ev_loop* loop_ = nullptr;
};

TEST_F(ConfigWatcherTest, EditingTheFileInPlaceBreaksTheLoop)
{
    auto watcher = ConfigWatcher::Create(&options_, loop_);
    ASSERT_NE(watcher, nullptr);
    std::ofstream(config_, std::ios::app) << "stats = 5\n";
    EXPECT_TRUE(RunUntilBroken(10.0));
    EXPECT_EQ(CapturedLog::count("[context] IN_MODIFY"), 1u);
    EXPECT_EQ(CapturedLog::count("[context] File " + config_ + " has changed: restarting"), 1u);
}

TEST_F(ConfigWatcherTest, ReplacingTheFileByRenameBreaksTheLoop)
{
    auto watcher = ConfigWatcher::Create(&options_, loop_);
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(rename(config_.c_str(), (folder_ + "/old.ini").c_str()), 0);
    EXPECT_TRUE(RunUntilBroken(10.0));
    EXPECT_EQ(CapturedLog::count("[context] IN_MOVE_SELF"), 1u);
}

TEST_F(ConfigWatcherTest, ReadingTheFileDoesNotBreakTheLoop)
{
    auto watcher = ConfigWatcher::Create(&options_, loop_);
    ASSERT_NE(watcher, nullptr);
    std::string text;
    std::getline(std::ifstream(config_), text);
    EXPECT_FALSE(RunUntilBroken(0.3));
    EXPECT_EQ(CapturedLog::count_prefix("[context] File "), 0u);
}

TEST_F(ConfigWatcherTest, ALevelLabelsFileBreaksTheLoopAndAMissingOneIsOnlyLogged)
{
    std::string labels = folder_ + "/labels.json";
    options_.level_labels_file = labels.data();
    {
        auto watcher = ConfigWatcher::Create(&options_, loop_);
        ASSERT_NE(watcher, nullptr);
        EXPECT_EQ(CapturedLog::count("[append_inotify_watcher] Cannot add inotify watch for " + labels), 1u);
    }
    std::ofstream(labels) << "{}";
    auto watcher = ConfigWatcher::Create(&options_, loop_);
    std::ofstream(labels, std::ios::app) << " ";
    EXPECT_TRUE(RunUntilBroken(10.0));
    EXPECT_EQ(CapturedLog::count("[context] Level labels file " + labels + " has changed: restarting"), 1u);
}

TEST_F(ConfigWatcherTest, WithoutAConfigurationFileNothingIsWatched)
{
    options_.config_file = nullptr;
    EXPECT_EQ(ConfigWatcher::Create(&options_, loop_), nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Running without inotify config watcher. No config file is found"),
              1u);
}

TEST_F(ConfigWatcherTest, AMatchingMd5IsVerified)
{
    ASSERT_TRUE(zur_compute_file_md5(config_.c_str(), options_.config_md5));
    EXPECT_NE(ConfigWatcher::Create(&options_, loop_), nullptr);
    EXPECT_EQ(CapturedLog::count(std::string("[context] Config file MD5 verified: ") + options_.config_md5),
              1u);
}

TEST_F(ConfigWatcherTest, AFileChangedSinceTheOptionsWereReadKillsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    strcpy(options_.config_md5, "00000000000000000000000000000000");
    EXPECT_EXIT(ConfigWatcher::Create(&options_, loop_), ::testing::KilledBySignal(SIGKILL), "");
}

} // namespace
