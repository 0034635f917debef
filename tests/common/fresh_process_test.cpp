// The test helper that runs a test again in a process of its own: what the
// first process did is not there, a failure there fails the test here.

#include "common/fresh_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/run_command.h"

namespace {

int g_uses = 0;

TEST(FreshProcess, TheSecondProcessStartsWithoutTheFirstOnesState)
{
    ++g_uses;
    if (!zur::test::InFreshProcess()) {
        EXPECT_EQ(g_uses, 1);
        return;
    }
    EXPECT_EQ(g_uses, 1);
    // The mark is for this test alone, not for programs it starts.
    EXPECT_EQ(getenv("ZUR_TEST_FRESH_PROCESS"), nullptr);
}

// Fails in its second process when asked to, for the test below.
TEST(FreshProcess, FailsWhenAsked)
{
    if (!zur::test::InFreshProcess()) return;
    EXPECT_EQ(getenv("ZUR_TEST_FRESH_PROCESS_FAIL"), nullptr) << "asked to fail";
}

TEST(FreshProcess, AFailureInTheSecondProcessFailsTheTest)
{
    const std::string output =
        zur::test::RunCommand("ZUR_TEST_FRESH_PROCESS_FAIL=1 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=FreshProcess.FailsWhenAsked 2>&1; echo \"status $?\"");
    EXPECT_NE(output.find("asked to fail"), std::string::npos) << output;
    EXPECT_NE(output.find("FreshProcess.FailsWhenAsked failed in its own process"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\nstatus 1\n"), std::string::npos) << output;
}

} // namespace
