#pragma once

// Scheduled on/off commands: "turn on|off provider <targets> [from|to|for]"
// and "cancel_actions [names]". Every accepted command becomes a record in
// the command history with up to ten actions (timers on the collector's
// loop), one per target; the history is saved in the runtime configuration
// under "actions" after every acceptance and removal.
//
// Records are owned by the history and keyed uniquely in memory, so two
// commands of the same second never share a record; the saved object keeps
// "%FT%H:%M:%S" keys, a later command of an already used second going under
// the next free second.
//
// Threads: the public calls may come from any thread; work from a thread
// other than the loop's is run on the loop (LoopCaller) while the caller
// waits. Timers fire on the loop thread. Construct and destroy on the loop
// thread or while the loop is not running.

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_command_json.h"
#include "common/zur_json_document.h"
#include "counters/zur_action.h"
#include "counters/zur_loop_caller.h"
#include "counters/zur_plugin_context.h"
#include "data/zur_provider.h"

namespace zur::plugins {

// What the commands switch and where they save, as the plug-in manager
// offers it. Called on the loop thread only.
class OnOffTargets {
public:
    virtual ~OnOffTargets() = default;
    // Counter providers of the counters meta-plug-in, in collector order.
    virtual std::vector<zur_provider_t*> CounterProviders() = 0;
    // Plug-in contexts in order; entry 0 is the counters meta-plug-in.
    virtual std::vector<zur_plugin_context_t*> PluginContexts() = 0;
    // The collector context's runtime configuration savers.
    virtual void SaveBoolean(const std::string& dotted, bool value) = 0;
    virtual void SaveString(const std::string& dotted, const std::string& value) = 0;
    virtual void SaveHistory(zur::json::Document actions) = 0;
};

inline constexpr int kMaxActionsPerCommand = 10;

struct zur_command_record_t {
    time_t when = 0; // arrival time, or the saved time on replay
    std::string text;
    int num_actions = 0;
    zur_action_t* actions[kMaxActionsPerCommand] = {};
};

class OnOffCommands;

// The user data of an action; the first word tells the kind.
inline constexpr uint32_t kComponentChangeTag = 187;
inline constexpr uint32_t kPluginChangeTag = 170;

struct zur_component_change_t {
    uint32_t tag = kComponentChangeTag;
    zur_command_record_t* command = nullptr;
    OnOffCommands* manager = nullptr;
    zur_component_t* component = nullptr;
    zur_provider_t* provider = nullptr;
    bool has_item = false;
    std::string item_name;
};

struct zur_plugin_change_t {
    uint32_t tag = kPluginChangeTag;
    zur_command_record_t* command = nullptr;
    OnOffCommands* manager = nullptr;
    zur_plugin_context_t* context = nullptr;
};

class OnOffCommands {
public:
    // `holder` (its loop set) and `targets` must outlive this object.
    OnOffCommands(zur_action_manager_t* holder, OnOffTargets& targets);
    // Stops and frees every pending action without running it.
    ~OnOffCommands();
    OnOffCommands(const OnOffCommands&) = delete;
    OnOffCommands& operator=(const OnOffCommands&) = delete;

    // zur_plugin_turn_on_off: "result" ("accepted"/"not accepted") and
    // "reason" in the response.
    void TurnOnOff(const char* text, command_response_t* response);
    // zur_plugin_cancel_actions.
    void CancelActions(const char* text, command_response_t* response);
    // zur_plugin_manager_replay_command, for one saved "actions" member.
    void ReplayCommand(const char* saved_time, const char* text);
    // update_command_history: saves the whole history (posted like the
    // commands); UpdateCommandHistory is the same on the loop thread.
    void SaveHistory();
    void UpdateCommandHistory();

    // Commands in the history, oldest first (loop thread only).
    std::vector<const zur_command_record_t*> Commands() const;

    // For the action callbacks, on the loop thread.
    void OnActionStopped(zur_command_record_t* command, zur_action_t* action);
    OnOffTargets& Targets() { return targets_; }

private:
    void TurnOnOffOnLoop(const std::string& text, command_response_t* response);
    void CancelOnLoop(const std::string& text, command_response_t* response);
    void ReplayOnLoop(const std::string& saved_time, const std::string& text);
    // Schedules every target; false leaves no action of the command behind.
    bool Apply(zur_command_record_t* command, int start, int duration, bool on, const std::string& list);
    bool AddComponentAction(zur_command_record_t* command, int start, int duration, bool on,
                            zur_provider_t* provider, zur_component_t* component, const std::string* item);
    bool AddPluginAction(zur_command_record_t* command, int start, int duration, bool on,
                         zur_plugin_context_t* context);
    // Frees the actions of a command that never entered the history.
    void Discard(std::unique_ptr<zur_command_record_t> command);
    void Accept(std::unique_ptr<zur_command_record_t> command);

    zur_action_manager_t* holder_;
    OnOffTargets& targets_;
    LoopCaller loop_caller_;
    uint64_t next_id_ = 0;
    // Unique in-memory key: (when, arrival order).
    std::map<std::pair<time_t, uint64_t>, std::unique_ptr<zur_command_record_t>> history_;
};

} // namespace zur::plugins
