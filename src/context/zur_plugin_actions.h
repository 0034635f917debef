#pragma once

// The plug-in manager's on/off commands as the collector context drives
// them: the "turn" and "cancel_actions" string commands, the replay of
// saved "actions", and the save of the history. Actions run on the loop of
// the context's action holder and save through its runtime configuration.
//
// Any thread may call these; work is run on the loop thread (the caller
// waits), or inline on the start-up thread before the loop first runs.

#include "common/zur_command_json.h"
#include "common/zur_export.h"
#include "counters/zur_plugin_manager.h"

ZUR_BEGIN_DECLS

ZUR_EXPORT void zur_plugin_turn_on_off(zur_plugin_manager_t* manager, const char* command,
                                       command_response_t* response);
ZUR_EXPORT void zur_plugin_cancel_actions(zur_plugin_manager_t* manager, const char* command,
                                          command_response_t* response);
ZUR_EXPORT void zur_plugin_manager_replay_command(zur_plugin_manager_t* manager, const char* saved_time,
                                                  const char* command);
void update_command_history(zur_plugin_manager_t* manager);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::plugins {
// Makes the manager's command history if it has none yet. Call on the
// start-up thread before the loop runs (the plug-in manager's
// initialisation); the plain functions above make it on first use too.
// False when it cannot be made (logged).
bool EnsureOnOffCommands(zur_plugin_manager_t* manager);
} // namespace zur::plugins
#endif
