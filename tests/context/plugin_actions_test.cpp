/*
 * Sends turn-off, cancel and replay commands to the plug-in manager when it has no event loop, and
 * checks each refusal in the JSON answer or in the captured log. The contexts are built by hand on
 * the stack and shared by all steps. The command history hangs off the manager and is released
 * through the manager's own callback at the end.
 */
#include "context/zur_plugin_actions.h"

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "counters/zur_plugin_manager_state.h"

namespace {

using zur::json::Document;
using zur::test::CapturedLog;

// Without a collector context there is no loop: nothing can be scheduled,
// and the answer says so instead of failing silently.
TEST(PluginActions, WithoutLoopCommandsAreRefused)
{
    CapturedLog::install();
    zur_event_provider_t meta_record{};
    meta_record.name = "Counters provider";
    zur_event_provider_t x_record{};
    x_record.name = "x";
    zur_plugin_context_t meta{};
    meta.plugin = &meta_record;
    zur_plugin_context_t x{};
    x.plugin = &x_record;
    x.initialized = x.enabled = true;
    zur_plugin_context_t* contexts[] = {&meta, &x};

    zur_plugin_manager_t manager;
    manager.contexts = contexts;
    manager.num_contexts = 2;

    Document response = Document::object();
    // The view carries only a handle, so what the command writes through it is read back from
    // response.
    command_response_t view{zur::json::ObjectHandle(response)};
    zur_plugin_turn_on_off(&manager, "turn off provider x for 5", &view);
    EXPECT_EQ(zur::json::CompactText(response),
              R"({"result":"not accepted","reason":"unable to parse command"})");
    // A refused command must not have touched the provider's state.
    EXPECT_TRUE(x.enabled);

    Document cancel = Document::object();
    command_response_t cancel_view{zur::json::ObjectHandle(cancel)};
    zur_plugin_cancel_actions(&manager, "cancel_actions", &cancel_view);
    EXPECT_EQ(cancel["result"], "not accepted");
    update_command_history(&manager);
    zur_plugin_manager_replay_command(&manager, "bad", "turn on provider x");
    EXPECT_EQ(CapturedLog::count("[plugins] unable to parse time bad"), 1u);

    zur_plugin_turn_on_off(nullptr, "turn off provider x", &view);
    EXPECT_EQ(CapturedLog::count("[zur_plugin_turn_on_off] missing plug-in manager"), 1u);

    ASSERT_NE(manager.destroy_command_history, nullptr);
    manager.destroy_command_history(manager.command_history);
    manager.command_history = nullptr;
    // The array and its contexts belong to this stack frame, so the pointer is dropped, not freed.
    manager.contexts = nullptr;
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

} // namespace
