// Life cycle of a plug-in runner over a scripted event provider: thread,
// states, options copy, pause, resume, restart and the update interval.

#include "counters/zur_plugin_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "runner_test_support.h"

namespace zur::test {
namespace {

// Drives single runners without a registry. The installed provider is the one that the static
// ScriptedProvider::Construct hands to a runner, so it has to be set before Initialize.
class PluginRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerContextFake::Get().Reset();
        CapturedLog::install();
        ScriptedProvider::Install(&provider_);
    }
    void TearDown() override
    {
        // Runners are locals of the test bodies and are gone by now, so no thread still uses the
        // provider or the log.
        ScriptedProvider::Install(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }

    bool HasLog(const std::string& text) { return !CapturedLog::matching(text).empty(); }

    TestOptions options_;
    ScriptedProvider provider_;
};

TEST_F(PluginRunnerTest, NullContextThrows)
{
    // The constructor itself throws, after logging under the tag, so a runner without a context
    // cannot exist.
    EXPECT_THROW(PluginRunner(nullptr, "t", "", &ScriptedProvider::Construct, 0, 1000, 1, 1, false, false,
                              std::nullopt, 0.0f, false, {}, "*", ""),
                 std::runtime_error);
    EXPECT_TRUE(HasLog("[plugin runner] [t] Unable to get zur context"));
}

TEST_F(PluginRunnerTest, RunsOnThreadNamedAfterTagAndStops)
{
    provider_.SetScript({}, {ZUR_PROGRESS_FORCE_SYNC, 100});
    RunnerArgs args;
    // Linux limits thread names to 15 characters plus a terminator. This tag has 22, so
    // "a_long_source_t" is what remains.
    args.tag = "a_long_source_tag_name";
    auto runner = MakeRunner(args);
    EXPECT_TRUE(StatusIs(*runner, "Created"));
    ASSERT_TRUE(runner->Initialize(options_.get()));
    // Pages come from the runner's own thread, so the test waits for two of them before it looks
    // at the first.
    ASSERT_TRUE(RunnerContextFake::Get().WaitFor([](const auto& pages) { return pages.size() >= 2; }));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Running"); }));
    const FedPage first = RunnerContextFake::Get().Pages().front();
    EXPECT_EQ(first.thread_name, "a_long_source_t");
    EXPECT_EQ(first.source_tag, "a_long_source_t"); // tags hold 15 characters
    EXPECT_TRUE(runner->IsRunning());
    EXPECT_EQ(provider_.initializes.load(), 1);
    EXPECT_EQ(provider_.starts.load(), 1);
    EXPECT_GE(RunnerContextFake::Get().schema_writes, 1);

    // Stop may be called repeatedly: the provider's stop and finalize counts still end at 1. The
    // state is checked after Stop(true), which returns with the runner fully stopped.
    runner->Stop(false);
    runner->Stop(true);
    runner->Stop(true);
    EXPECT_TRUE(StatusIs(*runner, "Stopped"));
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_EQ(provider_.stops.load(), 1);
    EXPECT_EQ(provider_.finalizes.load(), 1);
    EXPECT_TRUE(HasLog("zur_set_thread_name: thread name truncated to 'a_long_source_t'"));
}

// The provider sees the caller's options plus runtime keys worked out by the runner. These go into
// a copy, so the caller's own dictionary must not contain them afterwards.
TEST_F(PluginRunnerTest, OptionsCopyCarriesRuntimeKeysAndLeavesCollectorsAlone)
{
    options_.Set("custom-key", "v");
    RunnerArgs args;
    args.update_us = 250000;
    args.sync_interval_us = 1000000;
    auto runner = MakeRunner(args);
    ASSERT_TRUE(runner->Initialize(options_.get()));
    const auto seen = provider_.OptionsSeen();
    EXPECT_EQ(seen.at("custom-key"), "v");
    EXPECT_EQ(seen.at("runtime-sample-interval-us"), "250000");
    EXPECT_EQ(seen.at("runtime-plugin-enabled"), "1");
    // One sync interval of 1000000 us holds four updates of 250000 us.
    EXPECT_EQ(seen.at("runtime-expected-batch-size"), "4");
    EXPECT_EQ(zur_dict_get(options_.get()->custom_options, "runtime-sample-interval-us"), nullptr);
}

TEST_F(PluginRunnerTest, StopWhileWaitingForContextCallsNoProviderCallback)
{
    // Holds the runner's thread in its wait for the context, before the provider is touched. Since
    // initialize was never called, stopping must not call finalize either.
    RunnerContextFake::Get().ready = false;
    auto runner = MakeRunner({});
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Waiting for context"); }));
    runner->Stop(true);
    EXPECT_TRUE(StatusIs(*runner, "Initialization not completed"));
    EXPECT_EQ(provider_.initializes.load(), 0);
    EXPECT_EQ(provider_.finalizes.load(), 0);
}

TEST_F(PluginRunnerTest, FailedInitializeRetriesThenFinalizesOnStop)
{
    // Initialize on the runner still returns true, because the provider's initialize runs later on
    // the thread and is tried again after a failure.
    provider_.initialize_result = false;
    auto runner = MakeRunner({});
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return provider_.initializes.load() >= 2; }));
    EXPECT_TRUE(StatusIs(*runner, "Retrying initialization"));
    runner->Stop(true);
    EXPECT_TRUE(StatusIs(*runner, "Stopped"));
    EXPECT_EQ(provider_.starts.load(), 0);
    EXPECT_EQ(provider_.stops.load(), 0);
    // Finalize is called once even though no initialize succeeded, while start and stop are
    // skipped.
    EXPECT_EQ(provider_.finalizes.load(), 1);
}

TEST_F(PluginRunnerTest, StartFailureEndsThreadWithoutStopOrFinalize)
{
    // Unlike a failed initialize, a failed start is not retried: the thread ends by itself. The
    // later Stop(true) must not call the provider's stop or finalize.
    provider_.start_result = false;
    auto runner = MakeRunner({});
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Start failed"); }));
    runner->Stop(true);
    EXPECT_EQ(provider_.stops.load(), 0);
    EXPECT_EQ(provider_.finalizes.load(), 0);
}

TEST_F(PluginRunnerTest, FatalProgressStopsTheRunner)
{
    // The first progress call succeeds and the second is fatal, so a count of exactly 2 shows that
    // no call follows the fatal one. The runner gets to Stopped without a call to Stop.
    provider_.SetScript({{ZUR_PROGRESS_SUCCESS, 10}, {ZUR_PROGRESS_FATAL_ERROR, 0}});
    auto runner = MakeRunner({});
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Stopped"); }));
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_EQ(provider_.progresses.load(), 2);
    EXPECT_EQ(provider_.stops.load(), 1);
    EXPECT_TRUE(HasLog("provider progress failed with a fatal error. Stopping plugin runner."));
}

TEST_F(PluginRunnerTest, RecordWithEnableCallbackIsRefused)
{
    // The record is checked inside Initialize, so the refusal reaches the caller as false and no
    // thread is left running.
    provider_.record()->on_enable = [](zur_event_provider_t*) {};
    auto runner = MakeRunner({});
    EXPECT_FALSE(runner->Initialize(options_.get()));
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_TRUE(HasLog("set_user_data, wakeup or pause callback is not supported for push-based telemetry"));
}

TEST_F(PluginRunnerTest, MissingProviderFailsInitialize)
{
    // With nothing installed there is no provider to construct. That shows up as a failed
    // Initialize, not as an exception from the constructor.
    ScriptedProvider::Install(nullptr);
    auto runner = MakeRunner({});
    EXPECT_FALSE(runner->Initialize(options_.get()));
    EXPECT_TRUE(HasLog("[plugin runner] [scripted] Failed to construct provider"));
}

// Follows one runner through pause, changes made while paused, resume and rebuild. Resume does not
// start anything by itself; it marks the runner so that RestartPlugin can replace it.
TEST_F(PluginRunnerTest, PauseTearsDownResumeQueuesRestart)
{
    auto runner = MakeRunner({});
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Running"); }));
    runner->Resume(); // not paused: nothing
    EXPECT_FALSE(runner->RestartRequired());

    // Pause returns after the teardown: the finalize count and the empty page list are checked
    // without waiting.
    runner->Pause();
    EXPECT_FALSE(runner->IsEnabled());
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_EQ(provider_.finalizes.load(), 1);
    EXPECT_TRUE(runner->PageManagers().empty());
    // The new pattern is kept although no restart is reported yet. It reaches the rebuilt runner,
    // where it is read back below.
    runner->SetCounterIncludePatterns("a");
    EXPECT_FALSE(runner->RestartRequired()); // false while paused

    command_request_t request{};
    // A null response is refused even while paused, before the command could be ignored as the
    // next call is.
    EXPECT_TRUE(runner->ExecutePluginCommand(&request, nullptr) == false);
    zur::json::Document doc = zur::json::Document::object();
    command_response_t response{zur::json::ObjectHandle(doc)};
    EXPECT_TRUE(runner->ExecutePluginCommand(&request, &response)); // ignored while paused

    runner->Resume();
    EXPECT_TRUE(runner->IsEnabled());
    EXPECT_TRUE(runner->RestartRequired());

    std::unique_ptr<PluginRunner> slot = std::move(runner);
    // RestartPlugin takes the owning pointer by reference and leaves the rebuilt runner in it. Use
    // `slot` from here on; `runner` was emptied by the move, and the provider is constructed a
    // second time.
    ASSERT_TRUE(PluginRunner::RestartPlugin("scripted", slot, options_.get()));
    EXPECT_EQ(slot->GetCounterIncludePatterns(), "a");
    EXPECT_FALSE(slot->RestartRequired());
    ASSERT_TRUE(Eventually([&] { return StatusIs(*slot, "Running"); }));
    EXPECT_EQ(provider_.constructions.load(), 2);
    EXPECT_EQ(provider_.initializes.load(), 2);
}

TEST_F(PluginRunnerTest, RestartPluginRefusesEmptySlotOrOptions)
{
    std::unique_ptr<PluginRunner> empty;
    EXPECT_FALSE(PluginRunner::RestartPlugin("x", empty, options_.get()));
    auto runner = MakeRunner({});
    EXPECT_FALSE(PluginRunner::RestartPlugin("x", runner, nullptr));
}

TEST_F(PluginRunnerTest, UpdateIntervalChanges)
{
    // A restart is needed when the runner was made with reload_required and the value also differs
    // from the starting 2000 us. Without that flag, 3000 is taken over directly.
    struct Case {
        bool reload;
        int64_t value;
        bool restart;
    };
    for (const Case& c : {Case{false, 2000, false}, Case{false, 3000, false}, Case{true, 2000, false},
                          Case{true, 3000, true}}) {
        // A fresh runner per case keeps a restart mark from one case out of the next.
        RunnerArgs args;
        args.reload_required = c.reload;
        auto runner = MakeRunner(args);
        runner->SetUpdateInterval(c.value);
        EXPECT_EQ(runner->GetUpdateInterval(), c.value);
        EXPECT_EQ(runner->RestartRequired(), c.restart) << c.reload << " " << c.value;
    }
    EXPECT_TRUE(HasLog("Update interval unchanged (2000us), nothing to do"));
}

TEST_F(PluginRunnerTest, ResendSchemaNeedsRegisteredPages)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    // Schemas are sent when connected and not standalone, so the fake is set up that way before
    // the runner exists.
    fake.standalone = false;
    fake.connected = true;
    auto runner = MakeRunner({});
    runner->ResendSchema(); // nothing registered yet
    EXPECT_EQ(fake.schema_sends, 0);
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Running"); }));
    EXPECT_EQ(fake.registered, std::vector<std::string>{"scripted"});
    // Starting up may already have sent schemas, so the test counts from here and expects exactly
    // one more.
    const int sends = fake.schema_sends;
    runner->ResendSchema();
    EXPECT_EQ(fake.schema_sends, sends + 1);
}

} // namespace
} // namespace zur::test

namespace zur::test {
namespace {

// A counter provider with one component of 64-bit counters.
struct CounterProvider {
    zur_provider_t record{};
    zur_component_t* component = nullptr;

    explicit CounterProvider(const std::vector<const char*>& names)
    {
        // Sized up front because pointers to its elements are collected below, and growth would
        // move them. Both vectors end with the constructor, so the component has to keep its own
        // copies.
        std::vector<zur_counter_info_t> infos(names.size());
        std::vector<zur_counter_info_t*> pointers;
        for (size_t i = 0; i < names.size(); ++i) {
            infos[i].name = const_cast<char*>(names[i]);
            infos[i].data_type = ZUR_DATA_TYPE_UINT64;
            pointers.push_back(&infos[i]);
        }
        component = zur_create_component("c0", "", int32_t(names.size()), pointers.data());
        record.name = "cprov";
        record.num_components = 1;
        // The record points at this object's own member, so a copied or moved CounterProvider
        // would refer to the old one. The fixture builds it in place.
        record.components = &component;
        record.create_counter_group = [](const zur_component_t*) {
            // Zeroed memory leaves every field except the number of counter sets at zero or null.
            auto* group = static_cast<zur_counter_group_t*>(std::calloc(1, sizeof(zur_counter_group_t)));
            group->num_counter_sets = 1;
            return group;
        };
        record.start_counter_group = [](zur_counter_group_t*) { return true; };
        record.stop_counter_group = [](zur_counter_group_t*, zur_counter_value_t*) { return true; };
        // Reports success without writing values, so these tests can check names, states and pages
        // but not counter readings.
        record.read_counter_group_values = [](zur_counter_group_t*, zur_counter_value_t*) { return true; };
    }
    ~CounterProvider() { zur_free_component_info(component); }
};

CounterProvider* g_counter_provider = nullptr;

zur_provider_t* ConstructCounters(const zur_options_t*)
{
    return &g_counter_provider->record;
}

class CounterRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerContextFake::Get().Reset();
        CapturedLog::install();
        g_counter_provider = &provider_;
    }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR); }

    // The include and exclude patterns are what the tests vary; the other settings stay fixed,
    // with an update interval of 2000 us.
    std::unique_ptr<PluginRunner> Make(const std::string& include, const std::string& exclude = "")
    {
        return std::make_unique<PluginRunner>(FakeContext(), "ctag", "cprov", &ConstructCounters, 0, 2000,
                                              3600, 5, false, false, std::nullopt, 0.0f, false,
                                              std::vector<uint32_t>{}, include, exclude);
    }

    TestOptions options_;
    CounterProvider provider_{{"b", "a", "c"}};
};

TEST_F(CounterRunnerTest, CollectsIntoCountersPagesAndListsItsCounterSet)
{
    auto runner = Make("*");
    ASSERT_TRUE(runner->Initialize(options_.get()));
    ASSERT_TRUE(Eventually([&] { return StatusIs(*runner, "Running"); }));
    EXPECT_TRUE(runner->HasCounterProvider());
    zur_string_array_t* set = runner->GetCounterSet();
    ASSERT_NE(set, nullptr);
    // The returned array belongs to the caller, so the names are copied before it is freed. The
    // provider lists b, a, c, but the set comes back sorted.
    std::vector<std::string> names(set->strings, set->strings + set->count);
    zur_free_string_array(set);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(
        CapturedLog::matching("[plugin runner] [ctag] component cprov/c0: 3 available, 3 selected").empty());
    ASSERT_EQ(runner->PageManagers().size(), 1u);
    EXPECT_TRUE(runner->PageManagers()[0]->counters_hint);
    runner->Stop(true);
    EXPECT_TRUE(StatusIs(*runner, "Stopped"));
}

TEST_F(CounterRunnerTest, NothingLeftAfterFilteringStartsNoThread)
{
    auto runner = Make("zzz");
    // An empty selection is not an error: Initialize returns true, yet no thread runs. A caller
    // that needs a live runner has to ask IsRunning.
    ASSERT_TRUE(runner->Initialize(options_.get()));
    EXPECT_TRUE(StatusIs(*runner, "No counters"));
    EXPECT_FALSE(runner->IsRunning());
}

TEST_F(CounterRunnerTest, BarePatternsGainCompanions)
{
    // The bare pattern a also gains the form "*:a", while b:c already has a colon and must not
    // become "*:b:c".
    auto runner = Make("a,b:c", "q");
    ASSERT_TRUE(runner->Initialize(options_.get()));
    bool found = false;
    // Both conditions must hold on the same log line, the one that reports the effective include
    // list.
    for (const std::string& line : CapturedLog::snapshot())
        found = found || (line.find("effective include") != std::string::npos &&
                          line.find("*:a") != std::string::npos && line.find("*:b:c") == std::string::npos);
    EXPECT_TRUE(found);
    runner->Stop(true);
}

} // namespace
} // namespace zur::test
