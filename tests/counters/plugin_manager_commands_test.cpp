// Configuration commands, the configuration JSON and the statistics of the
// plug-in manager.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_manager_state.h"

namespace {

using zur::json::Document;
using zur::test::CapturedLog;

// Event plug-in double whose callbacks count and record what the manager asks of it. They are
// lambdas without captures, so they convert to plain function pointers and reach the counters
// through record.data. Because data holds this object's address, a Plugin must stay where it was
// built once its record is registered.
struct Plugin {
    zur_event_provider_t record{};
    int enables = 0, disables = 0;
    std::string seen_command;

    explicit Plugin(const char* name)
    {
        record.name = name;
        record.description = "an event plug-in";
        record.version = 0x00030201;
        record.data = this;
        record.initialize = [](zur_event_provider_t*, zur_type_system_t*, struct ev_loop*,
                               zur_push_data_cb_t) { return true; };
        record.progress = [](zur_event_provider_t*, uint16_t, zur_data_serializer_t*, zur_type_system_t*) {
            return int(ZUR_PROGRESS_SUCCESS);
        };
        record.on_enable = [](zur_event_provider_t* self) { static_cast<Plugin*>(self->data)->enables++; };
        record.on_disable = [](zur_event_provider_t* self) { static_cast<Plugin*>(self->data)->disables++; };
        // The answer is "done" whether or not the request has a mode; seen_command changes just
        // when the lookup succeeds. As "done" differs from the "fast" of get_configuration, a test
        // can tell which callback supplied a value.
        record.command = [](zur_event_provider_t* self, command_request_t* request,
                            command_response_t* response) {
            const char* text = nullptr;
            if (cmd_get_string_by_key(request, "mode", &text))
                static_cast<Plugin*>(self->data)->seen_command = text;
            cmd_set_string_by_key(response, "mode", "done");
        };
        record.get_configuration = [](zur_event_provider_t*, command_response_t* response) {
            cmd_set_string_by_key(response, "mode", "fast");
        };
    }
};

// Gives the manager two providers reached by different routes: ev, an event plug-in with its own
// context, and prov, a counter provider appended to the manager's counters plug-in. The manager is
// initialised but not started, which shows in the status of ev.
class PluginManagerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        type_system_ = zur_create_type_system();
        manager_ = zur_create_plugin_manager(4096, 4096);
        zur_counter_info_t counter{};
        counter.name = const_cast<char*>("c");
        zur_counter_info_t* counters[] = {&counter};
        hca_ = zur_create_component("hca", "", 1, counters);
        dev_ = zur_create_component("dev", "", 1, counters);
        ASSERT_TRUE(hca_ && dev_);
        hca_->enabled = dev_->enabled = true;
        components_[0] = hca_;
        components_[1] = dev_;
        counters_.name = "prov";
        counters_.num_components = 2;
        counters_.components = components_;
        ASSERT_TRUE(zur_counters_plugin_append_provider(manager_->counters_plugin, &counters_));
        ASSERT_TRUE(zur_plugin_manager_append_provider(manager_, &plugin_.record));
        ASSERT_TRUE(zur_plugin_manager_initialize(manager_, type_system_, nullptr));
    }
    // The manager goes first because its counters plug-in still refers to counters_ and the
    // components. Tests that destroy the manager themselves set manager_ to nullptr, so it is not
    // destroyed twice.
    void TearDown() override
    {
        zur_destroy_plugin_manager(manager_);
        zur_destroy_type_system(type_system_);
        zur_free_component_info(hca_);
        zur_free_component_info(dev_);
    }

    // Parses the request, lets the manager write into a new response object through a handle, and
    // returns that object. Both documents outlive the views made on them.
    Document Dispatch(const char* request_text)
    {
        Document request = Document::parse(request_text);
        Document response = Document::object();
        command_request_t request_view{zur::json::ObjectHandle(request)};
        command_response_t response_view{zur::json::ObjectHandle(response)};
        zur_plugin_manager_dispatch_command(manager_, &request_view, &response_view);
        return response;
    }

    zur_plugin_context_t* Context() { return zur_plugin_manager_find_context(manager_, "ev"); }

    zur_type_system_t* type_system_ = nullptr;
    zur_plugin_manager_t* manager_ = nullptr;
    Plugin plugin_{"ev"};
    zur_component_t* hca_ = nullptr;
    zur_component_t* dev_ = nullptr;
    // counters_.components points at this array, so it has to live as long as the record.
    zur_component_t* components_[2] = {};
    zur_provider_t counters_{};
};

TEST_F(PluginManagerCommands, EventPluginSectionSwitchesAndForwards)
{
    // One section, three outcomes: the manager applies enabled itself, refuses update_period for
    // an event plug-in, and leaves mode to the plug-in's command callback.
    const Document answer =
        Dispatch(R"({"providers": {"ev": {"enabled": false, "update_period": true, "mode": "slow"}}})");
    EXPECT_EQ(answer, Document::parse(
                          R"({"providers": {"ev": {"enabled": "accepted", "update_period": "not supported",
                               "mode": "done"}}})"));
    EXPECT_FALSE(Context()->enabled);
    EXPECT_EQ(plugin_.disables, 1);
    EXPECT_EQ(plugin_.seen_command, "slow");
    EXPECT_EQ(CapturedLog::count("[plugins] ev enabled -> disabled"), 1u);
    EXPECT_EQ(
        CapturedLog::count("[plugins] enabled is not supported for plugin running under plugin manager"), 1u);
    Dispatch(R"({"providers": {"ev": {"enabled": true}}})");
    EXPECT_TRUE(Context()->enabled);
    EXPECT_EQ(plugin_.enables, 1);
}

TEST_F(PluginManagerCommands, CounterProviderComponentsAndTheProviderWideSwitch)
{
    // hca is already on, so its "accepted" shows that a request which changes nothing is answered
    // like one that does.
    const Document answer =
        Dispatch(R"({"providers": {"prov": {"hca": {"enabled": true}, "enabled": false}}})");
    EXPECT_EQ(answer,
              Document::parse(
                  R"({"providers": {"prov": {"hca": {"enabled": "accepted"}, "enabled": "accepted"}}})"));
    EXPECT_TRUE(hca_->enabled); // named by the request, so not switched by "enabled"
    EXPECT_FALSE(dev_->enabled);
    // Nothing for the manager without "providers".
    EXPECT_EQ(Dispatch(R"({"zur": {"update_period": 2}})"), Document::object());
}

TEST_F(PluginManagerCommands, ConfigurationReadsBackWhatDispatchApplies)
{
    dev_->enabled = false;
    Context()->enabled = false;
    Document response = Document::object();
    command_response_t view{zur::json::ObjectHandle(response)};
    zur_plugin_manager_configuration_to_json(manager_, &view);
    // prov reports enabled as true although dev is off, and ev's mode comes from its
    // get_configuration callback.
    EXPECT_EQ(response, Document::parse(R"({"providers": {"ev": {"enabled": false, "mode": "fast"},
        "prov": {"hca": {"enabled": true}, "dev": {"enabled": false}, "enabled": true}}})"));

    // Replaying the written configuration restores the switches.
    dev_->enabled = true;
    Context()->enabled = true;
    // The written configuration names both components, so the provider-wide true in it does not
    // switch dev back on. The two entries were set to true just before, so the false values below
    // come from the replay.
    Document request = response;
    command_request_t request_view{zur::json::ObjectHandle(request)};
    Document answer = Document::object();
    command_response_t answer_view{zur::json::ObjectHandle(answer)};
    zur_plugin_manager_dispatch_command(manager_, &request_view, &answer_view);
    EXPECT_FALSE(dev_->enabled);
    EXPECT_TRUE(hca_->enabled);
    EXPECT_FALSE(Context()->enabled);
}

TEST_F(PluginManagerCommands, StatisticsListTickDrivenProviders)
{
    zur_plugin_manager_set_provider_status(manager_, "prov", ZUR_PROVIDER_RUNNING, "Running");
    // Two entries: the counters plug-in that carries prov is not listed itself.
    const Document stats = Document::parse(zur_get_provider_stats_json());
    ASSERT_EQ(stats["providers"].size(), 2u);
    EXPECT_EQ(stats["providers"][0]["name"], "ev");
    EXPECT_EQ(stats["providers"][0]["run_status"], "created");
    EXPECT_EQ(stats["providers"][1]["name"], "prov");
    EXPECT_EQ(stats["providers"][1]["run_status"], "running");
    const std::string status = zur_get_single_provider_status("prov");
    // With start position 0, rfind can match at the beginning alone, so this tests a prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(status.rfind("Provider: prov\nRun Status: running\nStatus Message: Running\n", 0), 0u);
    zur_destroy_plugin_manager(manager_);
    manager_ = nullptr;
    EXPECT_STREQ(zur_get_provider_stats_json(), "{}");
}

} // namespace

namespace {

TEST_F(PluginManagerCommands, ProviderWideSwitchReachesEveryUnnamedComponent)
{
    // More components than the hundred a fixed table would remember.
    std::vector<zur_component_t*> many;
    zur_counter_info_t counter{};
    counter.name = const_cast<char*>("c");
    zur_counter_info_t* counters[] = {&counter};
    for (int i = 0; i < 120; ++i) {
        many.push_back(zur_create_component(("comp" + std::to_string(i)).c_str(), "", 1, counters));
        many.back()->enabled = true;
    }
    zur_provider_t wide{};
    wide.name = "wide";
    wide.num_components = uint16_t(many.size());
    // Taken after the loop, since push_back may move the vector's storage and leave an earlier
    // pointer dangling.
    wide.components = many.data();
    ASSERT_TRUE(zur_counters_plugin_append_provider(manager_->counters_plugin, &wide));
    Dispatch(R"({"providers": {"wide": {"comp3": {"enabled": true}, "enabled": false}}})");
    for (size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(many[i]->enabled, i == 3) << i;
    // Lowering the count drops the last entry, which is wide because nothing was appended after
    // it. This must happen before TearDown destroys the manager, when wide and its components are
    // already gone.
    zur_collector_t* collector = zur_counters_plugin_collector(manager_->counters_plugin);
    collector->num_providers--; // the record lives on this stack
    for (zur_component_t* c : many)
        zur_free_component_info(c);
}

} // namespace

namespace {

TEST_F(PluginManagerCommands, StatisticsReadersRaceTheTickAndDestruction)
{
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The reader polls the statistics while the main thread ticks and then destroys the manager.
    // No statement between here and join may leave the test early, as an ASSERT would: destroying
    // a joinable std::thread terminates the process.
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string text = zur_get_provider_stats_json();
            EXPECT_FALSE(text.empty());
            (void)zur_get_single_provider_status("ev");
            reads++;
        }
    });
    auto feed = [](void*, zur_data_page_t*) { return true; };
    // One deadline bounds both waiting loops, so a slow reader cannot keep them spinning.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; reads.load() < 50 && std::chrono::steady_clock::now() < deadline; ++i) {
        zur_plugin_manager_set_provider_status(manager_, "ev",
                                               i % 2 ? ZUR_PROVIDER_RUNNING : ZUR_PROVIDER_FAILED,
                                               i % 2 ? "Running" : "Start failed");
        zur_plugin_manager_progress(manager_, feed, nullptr);
    }
    zur_destroy_plugin_manager(manager_);
    manager_ = nullptr;
    // One of the next five reads may have begun before the destruction; waiting for five makes the
    // others run wholly after it, unless the deadline cuts the wait short.
    const int after = reads.load();
    while (reads.load() < after + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_GE(reads.load(), 50);
}

} // namespace
