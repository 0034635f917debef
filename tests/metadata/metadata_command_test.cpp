// Generation and merge commands through the shell, with their time-outs.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/child_reaper.h"
#include "common/zur_timestamp.h"
#include "metadata/zur_metadata_command.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata_fixture.h"

namespace {

using zur::data::runShellCommand;
using zur::test::LogCapture;
using zur::test::TempDir;

// Runs shell commands directly through runShellCommand and indirectly through a MetadataStorage,
// and checks result codes, the kill on time-out and how often a command is started. The storage
// tests pass their commands in environment variables, set before the storage is built, and judge
// the outcome by the files the commands leave, the status text and the log.
TEST(MetadataCommand, ResultCodes)
{
    EXPECT_EQ(runShellCommand("true", 10), 0);
    EXPECT_EQ(runShellCommand("exit 3", 10), 3);
    EXPECT_EQ(runShellCommand("/no/such/program", 10), 2);
    EXPECT_EQ(runShellCommand("kill -TERM $$", 10), SIGTERM);
}

// The collector's loop reaps every child that signals its end; the shell's
// status must still be the command's result, every time.
TEST(MetadataCommand, ResultsSurviveWhateverReapsChildren)
{
    using zur::test::ChildReaper;
    for (const auto mode : zur::test::kReaperModes) {
        SCOPED_TRACE(ChildReaper::name(mode));
        ChildReaper reaper(mode);
        // Two parties waiting for the same child is a matter of timing, so one good round would
        // prove little.
        for (int round = 0; round < 100; ++round) {
            ASSERT_EQ(runShellCommand("true", 10), 0) << "round " << round;
            ASSERT_EQ(runShellCommand("exit 3", 10), 3) << "round " << round;
        }
        // Zero means that the reaper never got hold of a command's shell.
        EXPECT_EQ(reaper.reaped(), 0);
    }
}

TEST(MetadataCommand, TimeOutKillsTheWholeGroupAtOnce)
{
    TempDir dir;
    const std::string marker = dir.path() + "/m";
    // The first command is one sleeping process. The second puts its sleep into a background
    // subshell, which would live on and write the marker if only the outer shell were killed.
    for (const std::string& command :
         {std::string("sleep 36.125"), "(sleep 36.125; touch " + marker + ") & wait"}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        // A time-out of 0 expires at once, and the result is the number of SIGKILL. Five seconds
        // is well below the 36 seconds of the sleep.
        EXPECT_EQ(runShellCommand(command, 0), 9);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // No process of a killed group is left: nothing writes the marker and
    // sleep of ours runs on.
    const std::string check = "pgrep -x -f 'sleep 36.125' > /dev/null";
    EXPECT_NE(std::system(check.c_str()), 0);
    std::ifstream in(marker);
    EXPECT_FALSE(in.good());
}

class MetadataGeneration : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
        unsetenv("ZUR_METADATA_GENERATION_INTERVAL");
    }
    // The environment belongs to the process, so a command left here would run in later tests as
    // well.
    void TearDown() override
    {
        unsetenv("ZUR_METADATA_COMMAND");
        unsetenv("ZUR_METADATA_COMMAND2");
        unsetenv("ZUR_METADATA_GENERATION_INTERVAL");
    }
    TempDir dir;
};

TEST_F(MetadataGeneration, RunsOncePerIntervalAndReportsFailures)
{
    const std::string count = dir.path() + "/count";
    setenv("ZUR_METADATA_COMMAND", ("echo x >> " + count).c_str(), 1);
    zur::data::MetadataStorage storage;
    ASSERT_TRUE(storage.refresh());
    // The second refresh falls within the same interval and must not start the command again, so
    // the file still has one line.
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(std::system(("test $(wc -l < " + count + ") -eq 1").c_str()), 0);
    const int64_t offset = zur_timestamp_get_offset();
    // Moves the clock 601 seconds ahead, in microseconds, past the interval that holds when its
    // variable is unset. The saved offset is put back right after the refresh.
    zur_timestamp_set_offset(offset + 601 * 1000000LL);
    ASSERT_TRUE(storage.refresh());
    zur_timestamp_set_offset(offset);
    EXPECT_EQ(std::system(("test $(wc -l < " + count + ") -eq 2").c_str()), 0);

    setenv("ZUR_METADATA_COMMAND", "exit 3", 1);
    setenv("ZUR_METADATA_GENERATION_INTERVAL", "0", 1);
    LogCapture log;
    zur::data::MetadataStorage failing;
    // A failed command does not make refresh fail; it shows only in the status and the log.
    EXPECT_TRUE(failing.refresh());
    EXPECT_EQ(failing.status(), "Failed to generate metadata file. ");
    EXPECT_EQ(LogCapture::count("ZUR_METADATA_COMMAND (exit 3) filed with code 3"), 1u);
}

TEST_F(MetadataGeneration, MergeReplacesTheInputArgument)
{
    const std::string args = dir.path() + "/args";
    // printf writes its arguments one to a line, so the file shows what the command was given: the
    // value of --input is replaced and --keep stays.
    setenv("ZUR_METADATA_COMMAND2", ("printf '%s\\n' --input=old.txt --keep > " + args).c_str(), 1);
    zur::data::MetadataStorage storage;
    EXPECT_TRUE(storage.executeMergeCommand("/x/labels_a.txt"));
    std::ifstream in(args);
    std::string first, second;
    in >> first >> second;
    EXPECT_EQ(first, "--input=/x/labels_a.txt");
    EXPECT_EQ(second, "--keep");

    unsetenv("ZUR_METADATA_COMMAND2");
    zur::data::MetadataStorage unset;
    // Without a command there is nothing to run, and the answer is false, not success.
    EXPECT_FALSE(unset.executeMergeCommand("/x"));
}

} // namespace
