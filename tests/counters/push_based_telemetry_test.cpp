// The push-based services: context lookup, page managers, the wait for the
// aggregator link and page registration.

#include "counters/zur_push_based_telemetry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/captured_log.h"
#include "runner_context_fakes.h"

namespace zur::test {
namespace {

using namespace zur::push_based_telemetry;

class PushBasedTelemetryTest : public ::testing::Test {
protected:
    // The fake is one object shared by the whole process, so settings left by an earlier test have
    // to be cleared here.
    void SetUp() override
    {
        RunnerContextFake::Get().Reset();
        CapturedLog::install();
    }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR); }
};

TEST_F(PushBasedTelemetryTest, NoExportedContextGivesNull)
{
    EXPECT_EQ(getZurContext(), nullptr);
}

TEST_F(PushBasedTelemetryTest, PageManagerKeepsFiftyNineCharactersOfTheName)
{
    const std::string name(70, 'n');
    zur_page_manager_t* manager = getPageManager(116, 4096, name.c_str());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->num_pages, 2);
    EXPECT_EQ(manager->page_size, 4096u);
    // The 70-character name is cut to its first 59 characters without an error; a null name,
    // below, gives no manager and a log line.
    EXPECT_EQ(std::string(manager->pages[0]->allocation.name), name.substr(0, 59));
    zur_destroy_page_manager(manager);

    EXPECT_EQ(getPageManager(116, 4096, nullptr), nullptr);
    EXPECT_FALSE(CapturedLog::matching("[common] Page manager name is null").empty());
}

TEST_F(PushBasedTelemetryTest, WaitReturnsAtOnceWhenStoppedOrConnected)
{
    // Reset left connected at false, so the first call can return only because running is false.
    // The second has running set and returns because of the link.
    std::atomic<bool> running{false};
    waitForYrnConnection(running, FakeContext());
    RunnerContextFake::Get().connected = true;
    running = true;
    waitForYrnConnection(running, FakeContext());
    EXPECT_TRUE(CapturedLog::matching("waiting for connection").empty());
}

TEST_F(PushBasedTelemetryTest, RegistrationSteps)
{
    struct Case {
        int send;
        bool registers;
        bool result;
        const char* error;
        size_t registered;
    };
    // A non-zero send result, 7 here, ends the call before registration, so no name is recorded.
    // In the last case the count is 1 despite the failure, because the fake records the name
    // before it returns its result.
    for (const Case& c : {Case{0, true, true, "", 1}, Case{7, true, false, "Failed to send schema to YRN", 0},
                          Case{0, false, false, "Failed to register data pages to YRN", 1}}) {
        RunnerContextFake& fake = RunnerContextFake::Get();
        fake.Reset();
        fake.send_schema_result = c.send;
        fake.register_result = c.registers;
        zur_type_system_t* ts = zur_create_type_system();
        std::string error;
        EXPECT_EQ(registerDataPages(FakeContext(), ts, nullptr, "pm", error), c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fake.registered.size(), c.registered);
        zur_destroy_type_system(ts);
    }
    // The log is not cleared between cases, so a schema line from one of them satisfies this.
    EXPECT_FALSE(CapturedLog::matching("[common] [pm] Schema sent to YRN (").empty());
}

} // namespace
} // namespace zur::test
