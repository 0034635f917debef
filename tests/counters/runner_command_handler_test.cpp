// The runner half of configuration commands over recording runners.

#include "counters/zur_runner_command_handler.h"

#include <gtest/gtest.h>

#include "common/zur_json.h"
#include "common/zur_string_array.h"

namespace zur::plugin_runner {
namespace {

using zur::json::Document;

// Keeps its settings in public fields that tests preset and read back. Setters that would need a
// running provider to start again raise restart, and RestartRequired reports it while the runner
// is enabled.
class FakeRunner : public PluginRunnerInterface {
public:
    bool IsEnabled() const override { return enabled; }
    int64_t GetUpdateInterval() const override { return interval; }
    bool ExecutePluginGetConfiguration(command_response_t* response) const override
    {
        // Leaves a mark in the response, so a test can see that the provider's own configuration
        // was merged into its section.
        return cmd_set_string_by_key(response, "own", "yes");
    }
    void Pause() override { enabled = false; }
    void Resume() override
    {
        // Raises restart even if the runner was enabled already, so an "enabled": true request
        // leads to a restart.
        enabled = true;
        restart = true;
    }
    void SetUpdateInterval(int64_t value) override { interval = value; }
    bool ExecutePluginCommand(const command_request_t* request, command_response_t*) override
    {
        // Records the number of members in the request, which tells a whole section from one with
        // the handled keys removed.
        commands.push_back(cmd_get_number_of_items(request));
        return command_result;
    }
    bool RestartRequired() const override { return enabled && restart; }
    void SetCounterIncludePatterns(const std::string& p) override
    {
        include = p;
        restart = true;
    }
    void SetCounterExcludePatterns(const std::string& p) override
    {
        exclude = p;
        restart = true;
    }
    std::string GetCounterIncludePatterns() const override { return include; }
    std::string GetCounterExcludePatterns() const override { return exclude; }
    bool HasCounterProvider() const override { return !counters.empty(); }
    zur_string_array_t* GetCounterSet() const override
    {
        // Builds a new list on each call. The append function gets the address of the pointer, so
        // it can replace the list as it grows.
        zur_string_array_t* list = zur_init_string_array();
        for (const std::string& c : counters)
            zur_append_string_array(&list, c.c_str());
        return list;
    }

    bool enabled = true;
    bool restart = false;
    bool command_result = true;
    int64_t interval = 1000000;
    std::string include = "*";
    std::string exclude;
    std::vector<std::string> counters;
    std::vector<uint64_t> commands; // member count of each provider command
};

class RunnerCommandHandlerTest : public ::testing::Test {
protected:
    // The map points at the fixture's own runners. Assigning a fresh FakeRunner to a_ or b_ keeps
    // those addresses.
    RunnerMap Map() { return {{"a", &a_}, {"b", &b_}}; }

    bool Run(const char* text)
    {
        Document request = Document::parse(text);
        // The response starts empty on each run, so expectations hold for one request and not for
        // the sum of several.
        response_ = Document::object();
        command_request_t request_view{zur::json::ObjectHandle(request)};
        command_response_t response_view{zur::json::ObjectHandle(response_)};
        return handler_.HandleCommandRequest(&request_view, &response_view, Map(),
                                             [this](const std::string& name) {
                                                 // Stands in for the restart: it notes the name,
                                                 // clears the runner's flag even when a failure is to
                                                 // be reported, and returns the preset result.
                                                 restarted_.push_back(name);
                                                 (name == "a" ? a_ : b_).restart = false;
                                                 return restart_result_;
                                             });
    }

    CommandHandler handler_{nullptr, "*", ""};
    FakeRunner a_, b_;
    Document response_;
    std::vector<std::string> restarted_;
    bool restart_result_ = true;
};

TEST_F(RunnerCommandHandlerTest, GlobalUpdatePeriodReachesEveryRunner)
{
    EXPECT_TRUE(Run(R"({"zur":{"update_period":2.5}})"));
    // The request is in seconds and the runner works in microseconds: 2.5 becomes 2500000.
    EXPECT_EQ(a_.interval, 2500000);
    EXPECT_EQ(b_.interval, 2500000);
    EXPECT_EQ(response_, Document::parse(R"({"zur":{"update_period":"accepted"}})"));
}

TEST_F(RunnerCommandHandlerTest, NegativeGlobalPeriodFailsBeforeAnythingElse)
{
    // The request also carries patterns and a provider section. The response has the one failure,
    // and the checks below show that neither of the other parts was applied.
    EXPECT_FALSE(Run(R"({"zur":{"update_period":-1,"include":["x"]},"providers":{"a":{"enabled":false}}})"));
    EXPECT_EQ(response_, Document::parse(R"({"zur":{"update_period":"failure"}})"));
    EXPECT_EQ(a_.include, "*");
    EXPECT_TRUE(a_.enabled);
    EXPECT_EQ(handler_.IncludePatterns(), "*");
}

TEST_F(RunnerCommandHandlerTest, GlobalPatternsReplaceAndRestart)
{
    EXPECT_TRUE(Run(R"({"zur":{"include":["x","y:z"],"exclude":[]}})"));
    // The array is joined with commas and "y:z" passes through as it is; an empty array gives an
    // empty string.
    EXPECT_EQ(a_.include, "x,y:z");
    EXPECT_EQ(b_.exclude, "");
    EXPECT_EQ(handler_.IncludePatterns(), "x,y:z");
    // Both patterns changed on both runners, yet each is restarted once, after the whole request
    // was applied.
    EXPECT_EQ(restarted_, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RunnerCommandHandlerTest, ProviderSections)
{
    struct Case {
        const char* request;
        bool result;
        const char* response;
        size_t commands_to_a; // member count of the command handed to a, 0 for none
        std::vector<std::string> restarted;
    };
    // In the first case a's command has 2 members: the unknown key foo makes the handler pass the
    // section on with update_period still in it. With update_period alone nothing is passed on. A
    // negative period stops a's section before foo, but b is still handled and the command
    // succeeds. The unknown provider tick is skipped without a response entry. In the last case a
    // is paused and so not restarted, while b is resumed and is.
    const Case cases[] = {
        {R"({"providers":{"a":{"update_period":1,"foo":3}}})",
         true,
         R"({"providers":{"a":{"update_period":"accepted"}}})",
         2,
         {}},
        {R"({"providers":{"a":{"update_period":1}}})",
         true,
         R"({"providers":{"a":{"update_period":"accepted"}}})",
         0,
         {}},
        {R"({"providers":{"a":{"update_period":-2,"foo":1},"b":{"include":["q"]}}})",
         true,
         R"({"providers":{"a":{"update_period":"failure"},"b":{"include":"accepted"}}})",
         0,
         {"b"}},
        {R"({"providers":{"tick":{"enabled":false}}})", true, R"({"providers":{}})", 0, {}},
        {R"({"providers":{"a":{"enabled":false},"b":{"enabled":true}}})",
         true,
         R"({"providers":{"a":{"enabled":"accepted"},"b":{"enabled":"accepted"}}})",
         0,
         {"b"}},
    };
    for (const Case& c : cases) {
        // Fresh runners drop the flags, patterns and recorded commands of the case before.
        a_ = FakeRunner{};
        b_ = FakeRunner{};
        restarted_.clear();
        EXPECT_EQ(Run(c.request), c.result) << c.request;
        EXPECT_EQ(response_, Document::parse(c.response)) << c.request;
        EXPECT_EQ(a_.commands.empty() ? 0u : a_.commands[0], c.commands_to_a) << c.request;
        EXPECT_EQ(restarted_, c.restarted) << c.request;
    }
}

TEST_F(RunnerCommandHandlerTest, FailedProviderCommandOrRestartFailsTheCommand)
{
    a_.command_result = false;
    // b is due for a restart, so the empty restarted_ list below shows that the failed command
    // ended the request before the restart step.
    b_.restart = true;
    EXPECT_FALSE(Run(R"({"providers":{"a":{"foo":1}}})"));
    EXPECT_TRUE(restarted_.empty());

    a_.command_result = true;
    a_.restart = true;
    restart_result_ = false;
    // An empty request still runs the restart step for runners that are due.
    EXPECT_FALSE(Run(R"({})"));
    EXPECT_EQ(restarted_, std::vector<std::string>{"a"}); // b is not tried
}

TEST_F(RunnerCommandHandlerTest, ConfigurationShowsOnlyOverridingPatterns)
{
    // b's include pattern differs from the handler's "*" and is listed in its section. Its exclude
    // pattern and both of a's equal the global ones and are left out. The interval of 500000
    // microseconds is shown as 0.5.
    b_.include = "k";
    b_.enabled = false;
    b_.interval = 500000;
    Document response = Document::object();
    command_response_t view{zur::json::ObjectHandle(response)};
    handler_.HandleGetConfigurations(&view, Map());
    EXPECT_EQ(response, Document::parse(R"({"zur":{"include":["*"],"exclude":[]},
        "providers":{"a":{"enabled":true,"update_period":1,"own":"yes"},
                     "b":{"enabled":false,"update_period":0.5,"include":["k"],"own":"yes"}}})"));
}

TEST_F(RunnerCommandHandlerTest, DottedProviderNameNests)
{
    FakeRunner dotted;
    Document response = Document::object();
    command_response_t view{zur::json::ObjectHandle(response)};
    // The dot in the name is taken as a path separator, so the section is found under x and then
    // y, not under a key "x.y".
    handler_.HandleGetConfigurations(&view, RunnerMap{{"x.y", &dotted}});
    EXPECT_TRUE(response["providers"]["x"]["y"].is_object());
}

TEST_F(RunnerCommandHandlerTest, CounterSets)
{
    Document response = Document::object();
    command_response_t view{zur::json::ObjectHandle(response)};
    CommandHandler::HandleGetCounterSet(&view, Map());
    EXPECT_EQ(response, Document::object()); // no counter provider: untouched

    b_.counters = {"c1", "c2"};
    CommandHandler::HandleGetCounterSet(&view, Map());
    // a still has no counters and gets no entry, not even an empty one.
    EXPECT_EQ(response, Document::parse(R"({"providers":{"b":{"counters":["c1","c2"]}}})"));
}

} // namespace
} // namespace zur::plugin_runner
