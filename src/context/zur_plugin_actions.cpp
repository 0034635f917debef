#include "context/zur_plugin_actions.h"

#include <exception>
#include <memory>
#include <new>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "context/zur_context.h"
#include "context/zur_runtime_configuration_api.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_on_off_commands.h"
#include "counters/zur_plugin_manager_state.h"

namespace zur::plugins {

namespace {

// The manager's contexts and counter providers, and the context's savers.
class ManagerTargets : public OnOffTargets {
public:
    explicit ManagerTargets(zur_plugin_manager_t* manager) : manager_(manager) {}

    std::vector<zur_provider_t*> CounterProviders() override
    {
        const zur_collector_t* collector =
            manager_->counters_plugin ? zur_counters_plugin_collector(manager_->counters_plugin) : nullptr;
        if (!collector || !collector->providers) return {};
        return {collector->providers, collector->providers + collector->num_providers};
    }
    std::vector<zur_plugin_context_t*> PluginContexts() override
    {
        if (!manager_->contexts) return {};
        return {manager_->contexts, manager_->contexts + manager_->num_contexts};
    }
    void SaveBoolean(const std::string& dotted, bool value) override
    {
        zur_save_component_availability_in_conf(manager_->context, dotted.c_str(), value);
    }
    void SaveString(const std::string& dotted, const std::string& value) override
    {
        zur_save_component_string_in_conf(manager_->context, dotted.c_str(), value.c_str());
    }
    void SaveHistory(zur::json::Document actions) override
    {
        zur_save_command_history_in_conf(manager_->context, zur::json::NewValue(std::move(actions)));
    }

private:
    zur_plugin_manager_t* manager_;
};

struct ManagerOnOff {
    explicit ManagerOnOff(zur_plugin_manager_t* manager)
        : targets(manager), commands(zur::context::ActionManagerOf(manager->context), targets)
    {
    }
    ManagerTargets targets;
    OnOffCommands commands;
};

void DestroyHistory(void* history)
{
    delete static_cast<ManagerOnOff*>(history);
}

OnOffCommands* CommandsOf(zur_plugin_manager_t* manager, const char* caller)
{
    if (!manager) {
        zur_log_error("[%s] missing plug-in manager", caller);
        return nullptr;
    }
    if (!EnsureOnOffCommands(manager)) return nullptr;
    return &static_cast<ManagerOnOff*>(manager->command_history)->commands;
}

} // namespace

bool EnsureOnOffCommands(zur_plugin_manager_t* manager)
{
    if (!manager) return false;
    if (manager->command_history) return true;
    auto* history = new (std::nothrow) ManagerOnOff(manager);
    if (!history) {
        zur_log_error("[plugins] Unable to create command history");
        return false;
    }
    manager->command_history = history;
    manager->destroy_command_history = &DestroyHistory;
    return true;
}

} // namespace zur::plugins

void zur_plugin_turn_on_off(zur_plugin_manager_t* manager, const char* command, command_response_t* response)
{
    try {
        if (auto* commands = zur::plugins::CommandsOf(manager, "zur_plugin_turn_on_off"))
            commands->TurnOnOff(command, response);
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_plugin_turn_on_off", e.what());
    }
}

void zur_plugin_cancel_actions(zur_plugin_manager_t* manager, const char* command,
                               command_response_t* response)
{
    try {
        if (auto* commands = zur::plugins::CommandsOf(manager, "zur_plugin_cancel_actions"))
            commands->CancelActions(command, response);
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_plugin_cancel_actions", e.what());
    }
}

void zur_plugin_manager_replay_command(zur_plugin_manager_t* manager, const char* saved_time,
                                       const char* command)
{
    try {
        if (auto* commands = zur::plugins::CommandsOf(manager, "zur_plugin_manager_replay_command"))
            commands->ReplayCommand(saved_time, command);
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_plugin_manager_replay_command", e.what());
    }
}

void update_command_history(zur_plugin_manager_t* manager)
{
    try {
        if (auto* commands = zur::plugins::CommandsOf(manager, "update_command_history"))
            commands->SaveHistory();
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "update_command_history", e.what());
    }
}
