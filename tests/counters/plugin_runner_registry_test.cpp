// The runner-owning side of the registry: selection, adding, lookups,
// statistics, status texts, commands, shutdown, and readers racing
// commands that pause and rebuild runners.

#include "counters/zur_plugin_runner_registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/captured_log.h"
#include "common/paced_threads.h"
#include "common/zur_json.h"
#include "runner_test_support.h"

namespace zur::test {
namespace {

using zur::json::Document;
using zur::plugin_runner::PluginRunnerRegistry;

// AddProvider takes plain functions, which cannot capture the fixture, so the constructors below
// reach its providers through these pointers. SetUp sets them before a runner can be added.
ScriptedProvider* g_alpha = nullptr;
ScriptedProvider* g_beta = nullptr;

// Each call hands out the same record, so a rebuilt runner drives the same provider and its call
// counts add up across restarts.
zur_event_provider_t* ConstructAlpha(const zur_custom_options*)
{
    return g_alpha->record();
}
zur_event_provider_t* ConstructBeta(const zur_custom_options*)
{
    return g_beta->record();
}

// Runs a real registry over two scripted providers and a fake context. Both providers belong to
// the fixture and have to outlive the runners that call them from their own threads.
class PluginRunnerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerContextFake::Get().Reset();
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        g_alpha = &alpha_;
        g_beta = &beta_;
        // The value is in milliseconds: the command test reads it back as an update period of
        // 0.002 seconds.
        options_.Set("alpha-update", "2");
    }
    void TearDown() override
    {
        // The registry goes while the providers and the log capture are still in place, since its
        // runners use both.
        registry_.reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }

    // Built on first use, so a test can still change options_ or a provider record before then.
    PluginRunnerRegistry& Registry()
    {
        if (!registry_) registry_ = std::make_unique<PluginRunnerRegistry>(FakeContext(), options_.get());
        return *registry_;
    }
    // Returns once both providers have made progress, so tests start with both threads past
    // initialization and start. A failed assertion here leaves this helper but not the calling
    // test.
    void AddBoth()
    {
        ASSERT_TRUE(Registry().AddProvider("/a/libalpha_provider.so", &ConstructAlpha, options_.get()));
        ASSERT_TRUE(Registry().AddProvider("/a/libbeta_provider.so", &ConstructBeta, options_.get()));
        ASSERT_TRUE(Eventually([&] { return alpha_.progresses.load() > 0 && beta_.progresses.load() > 0; }));
    }
    // `first` is both input and output: it says whether the next object opens the list, and it is
    // cleared once an object is written. The returned end offset doubles as the length because
    // writing starts at 0.
    std::string Stats(bool& first)
    {
        char buffer[4096] = {};
        const int end = Registry().AppendProviderStatsJson(buffer, sizeof(buffer), 0, &first);
        return std::string(buffer, static_cast<size_t>(end));
    }
    // Joins the text and the reported length, as the two differ when the buffer is too small. With
    // size 8 the buffer holds the seven characters "Runner " and a terminator, while the length
    // stays 23. A length of zero or less becomes an empty string.
    std::string Status(const char* name, size_t size = 256)
    {
        std::vector<char> buffer(size);
        const int length = Registry().GetProviderRuntimeStatus(name, buffer.data(), buffer.size());
        return length > 0 ? std::string(buffer.data()) + "|" + std::to_string(length) : std::string();
    }

    TestOptions options_;
    ScriptedProvider alpha_{"alpha"};
    ScriptedProvider beta_{"beta"};
    // Declared last so that it is destroyed first, ahead of the providers and options its runners
    // use.
    std::unique_ptr<PluginRunnerRegistry> registry_;
};

TEST_F(PluginRunnerRegistryTest, RunnerListSelectsProviders)
{
    // Entries are split at commas, trimmed, and dropped if blank, so " brsk , ,perf " leaves brsk
    // and perf. The entry "all" selects both libraries, whatever their names.
    struct Case {
        const char* list;
        std::vector<std::string> entries;
        bool brsk, other;
    };
    for (const Case& c : {Case{" brsk , ,perf ", {"brsk", "perf"}, true, false},
                          Case{"  all ", {"all"}, true, true}, Case{"", {}, false, false}}) {
        TestOptions options;
        options.Set("plugin-runner-list", c.list);
        PluginRunnerRegistry registry(FakeContext(), options.get());
        EXPECT_EQ(registry.RunnerList(), c.entries) << c.list;
        EXPECT_EQ(registry.ShouldUseRunner(nullptr, "/x/libbrsk_provider.so"), c.brsk) << c.list;
        EXPECT_EQ(registry.ShouldUseRunner(nullptr, "/x/libevents_other_provider.so"), c.other) << c.list;
    }
    TestOptions options;
    PluginRunnerRegistry registry(FakeContext(), options.get());
    // The file name lacks the lib..._provider.so form, so no provider name can be taken from it;
    // the result is false and a log line.
    EXPECT_FALSE(registry.IsInPluginRunnerList("/x/notaplugin.so"));
    EXPECT_FALSE(
        CapturedLog::matching("unable to extract provider name from file path /x/notaplugin.so").empty());
}

TEST_F(PluginRunnerRegistryTest, AddLookUpAndLibraries)
{
    AddBoth();
    EXPECT_EQ(Registry().Size(), 2u);
    // Providers are keyed by the name taken from the file, so another directory does not make this
    // a new one.
    EXPECT_FALSE(Registry().AddProvider("/other/libalpha_provider.so", &ConstructAlpha, options_.get()));
    EXPECT_FALSE(CapturedLog::matching("[plugin runner registry] [alpha] Provider already exists in registry")
                     .empty());
    EXPECT_FALSE(Registry().NameTakenByOtherLibrary("/other/libalpha_provider.so"));
    // Both file names yield the provider name alpha, but they are different libraries. The check
    // above has the same file name in another directory and does not count as a conflict.
    EXPECT_TRUE(Registry().NameTakenByOtherLibrary("/other/libevents_alpha_provider.so"));
    EXPECT_FALSE(Registry().NameTakenByOtherLibrary("/other/libgamma_provider.so"));

    // Nothing was added from /z; the lookup works because just the provider name drawn from the
    // path counts.
    const auto provider = Registry().GetProvider("/z/libalpha_provider.so");
    ASSERT_TRUE(provider.has_value());
    EXPECT_EQ(std::get<zur_event_provider_t*>(*provider), alpha_.record());
    EXPECT_FALSE(Registry().GetProvider("/z/libgamma_provider.so").has_value());

    ASSERT_TRUE(Registry().Pause("alpha"));
    EXPECT_FALSE(Registry().Pause("gamma"));
}

TEST_F(PluginRunnerRegistryTest, FailedInitializationIsNotRegistered)
{
    // Merely having this callback set makes the runner refuse the record, so the body can stay
    // empty. The registry must then keep no entry for the name.
    alpha_.record()->on_enable = [](zur_event_provider_t*) {};
    EXPECT_FALSE(Registry().AddProvider("/a/libalpha_provider.so", &ConstructAlpha, options_.get()));
    EXPECT_EQ(Registry().Size(), 0u);
    EXPECT_FALSE(
        CapturedLog::matching("[plugin runner registry] [alpha] Failed to initialize runner").empty());
}

TEST_F(PluginRunnerRegistryTest, StatisticsObjectsContinueTheCallersList)
{
    AddBoth();
    ASSERT_TRUE(Eventually([&] {
        bool first = true;
        return Stats(first).find("\"status_message\":\"Running\"") != std::string::npos &&
               Stats(first).find("\"status_message\":\"Running\"", 10) != std::string::npos;
    }));
    bool first = true;
    // Pins the exact fields and their order, as the text is compared literally. The comma expected
    // right after it shows that a second object follows.
    const std::string object_a = R"({"name":"alpha","description":"scripted provider","version":"1.2.3",)"
                                 R"("type":"event","mode":"push","run_status":"running",)"
                                 R"("status_message":"Running","num_samples":0})";
    const std::string text = Stats(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(text.substr(0, object_a.size() + 1), object_a + ",");
    EXPECT_NE(text.find(R"({"name":"beta")"), std::string::npos);
    // The earlier call cleared `first`, so this output opens with a comma and can be appended to a
    // list already begun.
    EXPECT_EQ(Stats(first).front(), ',');

    // A paused runner stays in the statistics and is reported as paused instead of being left out.
    ASSERT_TRUE(Registry().Pause("beta"));
    EXPECT_NE(Stats(first).find(R"("run_status":"paused")"), std::string::npos);

    Document providers = Document::array();
    Registry().AppendProviderStats(providers);
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[1]["run_status"], "paused");
}

TEST_F(PluginRunnerRegistryTest, RuntimeStatusTexts)
{
    AddBoth();
    ASSERT_TRUE(Eventually([&] { return Status("alpha") == "Runner Status: Running\n|23"; }));
    EXPECT_EQ(Status("alpha", 8), "Runner |23"); // cut, whole length returned
    EXPECT_EQ(Status("gamma"), "");

    zur_event_provider_status_t statistics{};
    char message[] = "hello";
    statistics.status_message = message;
    // With its own status set, the provider's message replaces the runner's line. The length 6 is
    // the leading newline plus the five letters of hello.
    statistics.status_set = 1;
    beta_.record()->statistics = &statistics;
    EXPECT_EQ(Status("beta"), "\nhello|6");
    registry_.reset(); // before `statistics` goes
}

TEST_F(PluginRunnerRegistryTest, StopAllEmptiesTheRegistry)
{
    AddBoth();
    // The finalize counts are checked without waiting, so StopAll must return after the providers
    // are torn down. It also frees their names, as the last check shows.
    Registry().StopAll();
    EXPECT_EQ(Registry().Size(), 0u);
    EXPECT_EQ(alpha_.finalizes.load(), 1);
    EXPECT_EQ(beta_.finalizes.load(), 1);
    EXPECT_EQ(Status("alpha"), "");
    bool first = true;
    EXPECT_EQ(Stats(first), "");
    EXPECT_TRUE(first);
    EXPECT_FALSE(Registry().NameTakenByOtherLibrary("/x/libevents_alpha_provider.so"));
}

TEST_F(PluginRunnerRegistryTest, CommandPausesAndRebuildsRunners)
{
    AddBoth();
    // The request and response views refer to documents local to this lambda, so they are good
    // just for the call. The response document itself is returned by value.
    auto command = [&](const char* text) {
        Document request = Document::parse(text);
        Document response = Document::object();
        command_request_t request_view{zur::json::ObjectHandle(request)};
        command_response_t response_view{zur::json::ObjectHandle(response)};
        EXPECT_TRUE(Registry().HandleCommand(&request_view, &response_view)) << text;
        return response;
    };
    command(R"({"providers":{"alpha":{"enabled":false}}})");
    // Disabling tears the provider down before the command returns, so no wait is needed here.
    // Enabling starts a new thread, and its second initialization has to be waited for.
    EXPECT_EQ(alpha_.finalizes.load(), 1);
    const Document response = command(R"({"providers":{"alpha":{"enabled":true}}})");
    EXPECT_EQ(response, Document::parse(R"({"providers":{"alpha":{"enabled":"accepted"}}})"));
    ASSERT_TRUE(Eventually([&] { return alpha_.initializes.load() == 2; }));

    Document configuration = Document::object();
    command_response_t view{zur::json::ObjectHandle(configuration)};
    Registry().GetConfigurations(&view);
    EXPECT_EQ(configuration["providers"]["alpha"]["enabled"], true);
    EXPECT_FLOAT_EQ(configuration["providers"]["alpha"]["update_period"].get<double>(), 0.002f);
}

// Checks that reads stay valid while commands tear down and replace the runners being read. Each
// read uses its own buffers and documents, so the registry is what the threads share.
TEST_F(PluginRunnerRegistryTest, ReadersSurviveConcurrentPauseAndRestart)
{
    AddBoth();
    std::atomic<int> reads{0};
    zur::test::PacedThreads readers(3, [&](uint64_t) {
        bool first = true;
        Stats(first);
        Status("alpha");
        Status("beta");
        Document configuration = Document::object();
        command_response_t view{zur::json::ObjectHandle(configuration)};
        Registry().GetConfigurations(&view);
        Registry().GetProvider("/a/libalpha_provider.so");
        ++reads;
    });
    for (int i = 0; i < 8; ++i) {
        readers.Hand(3); // reads while this round's commands run
        // A different pattern each round, p0 to p7, gives beta a changed include list in every
        // command.
        const std::string include = "p" + std::to_string(i);
        Document request = Document::parse(R"({"providers":{"alpha":{"enabled":false},"beta":{"include":[")" +
                                           include + R"("]}}})");
        Document response = Document::object();
        command_request_t request_view{zur::json::ObjectHandle(request)};
        command_response_t response_view{zur::json::ObjectHandle(response)};
        EXPECT_TRUE(Registry().HandleCommand(&request_view, &response_view));
        // Resume just marks alpha for a restart. The next command carries it out although it names
        // no provider, which gives alpha one rebuild per round.
        EXPECT_TRUE(Registry().Resume("alpha"));
        Document again = Document::parse(R"({"zur":{}})");
        command_request_t again_view{zur::json::ObjectHandle(again)};
        EXPECT_TRUE(Registry().HandleCommand(&again_view, &response_view)); // restarts alpha
    }
    readers.Stop();
    // Three threads, eight rounds and three reads handed out per round make 72, so no handed-out
    // read may be lost when the readers stop.
    EXPECT_EQ(reads.load(), 3 * 8 * 3);
    // Every command rebuilt the runner it named. How many of the rebuilt
    // runners got as far as initializing their provider is up to the
    // scheduler: one that the next restart stops before its thread reached
    // the provider never initializes it.
    EXPECT_EQ(CapturedLog::count("[plugin runner] [beta] Runner was restarted successfully"), 8u);
    EXPECT_EQ(CapturedLog::count("[plugin runner] [alpha] Runner was restarted successfully"), 8u);
    // AddBoth already saw beta make progress, so one initialization is certain whatever the
    // scheduler does later.
    EXPECT_GE(beta_.initializes.load(), 1);
    EXPECT_EQ(Registry().Size(), 2u);
}

} // namespace
} // namespace zur::test
