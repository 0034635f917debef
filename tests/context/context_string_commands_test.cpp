// The context's string commands: dispatch by case-insensitive prefix in
// registration order, and the "get_configuration" answer.

#include <gtest/gtest.h>

#include <string>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_string_commands.h"

namespace {

using zur::test::CapturedLog;

// Checks how a command text finds its handler and what the built-in configuration answer holds.
// The fixture gives each test a new context with its own plugin manager. Record serves as the
// handler and copies the text it receives into g_seen, the one piece of shared state, so an empty
// g_seen after a call means that no handler ran.
std::string g_seen;

void Record(zur_context_t*, const char* command, command_response_t*)
{
    g_seen = command;
}

class StringCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        g_seen.clear();
        context_.plugin_manager = zur_create_plugin_manager(4096, 4096);
        ASSERT_NE(context_.plugin_manager, nullptr);
        zur_plugin_manager_set_context(context_.plugin_manager, &context_);
    }
    void TearDown() override
    {
        zur_destroy_plugin_manager(context_.plugin_manager);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    zur_context_t context_;
};

TEST_F(StringCommands, TheFirstNameThatStartsTheTextAnswersIt)
{
    zur::context::RegisterStringCommand(&context_, "turn", Record);
    zur::context::RegisterStringCommand(&context_, "turn_off_all", Record);
    zur::json::Document answer = zur::json::Document::object();
    command_response_t view{zur::json::ObjectHandle(answer)};
    struct Case {
        const char* text;
        bool handled;
    } cases[] = {
        {"turn", true},  {"TURN on perf_event", true}, {"turn_off_all", true}, {"tur", false}, {"", false},
        {"xturn", false}};
    for (const auto& c : cases) {
        g_seen.clear();
        EXPECT_EQ(zur_context_run_string_command(&context_, c.text, &view), c.handled) << c.text;
        // The handler gets the whole text with its case kept, such as "TURN on perf_event", not
        // just the part after the name.
        EXPECT_EQ(g_seen, c.handled ? c.text : "") << c.text;
    }
    // A null context, text or answer gives false, even though "turn" is registered.
    EXPECT_FALSE(zur_context_run_string_command(nullptr, "turn", &view));
    EXPECT_FALSE(zur_context_run_string_command(&context_, nullptr, &view));
    EXPECT_FALSE(zur_context_run_string_command(&context_, "turn", nullptr));
}

TEST_F(StringCommands, GetConfigurationReportsThePeriodsAndTheSchemaId)
{
    zur::context::RegisterBuiltinStringCommands(&context_);
    // An assertion, because the next lines index entries 0 and 3.
    ASSERT_EQ(context_.string_commands.size(), 4u);
    EXPECT_STREQ(context_.string_commands[0].name, "get_configuration");
    EXPECT_STREQ(context_.string_commands[3].name, "cancel_actions");
    // 0.5 and 15 are exact in binary, so plain equality holds after the trip through JSON.
    context_.update_period_sec = 0.5;
    context_.stats_period_sec = 15;
    zur::json::Document answer = zur::json::Document::object();
    command_response_t view{zur::json::ObjectHandle(answer)};
    ASSERT_TRUE(zur_context_run_string_command(&context_, "Get_Configuration", &view));
    EXPECT_EQ(answer["zur"]["update_period"].get<double>(), 0.5);
    EXPECT_EQ(answer["zur"]["send_period"].get<double>(), 15.0);
    // No schema id has been set yet, so the key is absent rather than empty.
    EXPECT_FALSE(answer["zur"].contains("schema_id"));

    zur_context_set_counters_schema_id(&context_, "0123456789abcdef0123456789abcdef");
    // Starting from an empty document, the schema id found below can only come from the second
    // command.
    answer = zur::json::Document::object();
    command_response_t again{zur::json::ObjectHandle(answer)};
    ASSERT_TRUE(zur_context_run_string_command(&context_, "get_configuration", &again));
    EXPECT_EQ(answer["zur"]["schema_id"], "0123456789abcdef0123456789abcdef");
}

} // namespace
