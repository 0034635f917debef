#include "counters/zur_on_off_commands.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "counters/zur_turn_command.h"

namespace zur::plugins {

namespace {

using zur::json::Document;

constexpr size_t kNameCompareLength = 32;

const char* StateText(bool enabled)
{
    return enabled ? "enabled" : "disabled";
}

const char* NameOf(const char* name)
{
    return name ? name : "";
}

bool NameEquals(const char* a, const std::string& b)
{
    return a && strncasecmp(a, b.c_str(), kNameCompareLength) == 0;
}

// "%FT%H:%M:%S" in local time; empty on failure (logged).
std::string LocalTimeText(time_t when)
{
    struct tm tm {};
    if (!localtime_r(&when, &tm)) {
        zur_log_error("[plugins] Unable to get localtime");
        return {};
    }
    char text[64];
    if (strftime(text, sizeof text, "%FT%H:%M:%S", &tm) == 0) {
        zur_log_error("[plugins] Unable to convert time");
        return {};
    }
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    std::vector<std::string> tokens;
    for (const std::string& piece : Split(text, ' '))
        if (!piece.empty()) tokens.push_back(piece);
    return tokens;
}

void FreeChange(void* user_data)
{
    if (!user_data) return;
    if (*static_cast<uint32_t*>(user_data) == kComponentChangeTag)
        delete static_cast<zur_component_change_t*>(user_data);
    else
        delete static_cast<zur_plugin_change_t*>(user_data);
}

// --- what the actions do -------------------------------------------------

void SendComponentCommand(zur_provider_t* provider, zur_component_t* component, const std::string& item,
                          bool on)
{
    if (!provider->set_components_status) {
        zur_log_error("[plugins] unable to send command to %s.%s.%s: there is no command callback",
                      NameOf(provider->name), NameOf(component->name), item.c_str());
        return;
    }
    Document request = Document::object();
    const std::string key = std::string(NameOf(component->name)) + "." + item + "_status";
    if (!zur::json::DotSet(request, key, Document(StateText(on)))) {
        zur_log_error("[plugins] failed to initialize JSON request object");
        return;
    }
    Document response = Document::object();
    zur_log_debug("[plugins] command request '%s'", zur::json::PrettyText(request).c_str());
    command_request_t request_view{zur::json::ObjectHandle(request)};
    command_response_t response_view{zur::json::ObjectHandle(response)};
    provider->set_components_status(provider, &request_view, &response_view);
    zur_log_debug("[plugins] command response '%s'", zur::json::PrettyText(response).c_str());
}

void SaveItemStatus(OnOffTargets& targets, zur_provider_t* provider, zur_component_t* component,
                    const std::string& item)
{
    if (!provider->get_components_status) return;
    Document status = Document::object();
    command_response_t view{zur::json::ObjectHandle(status)};
    provider->get_components_status(provider, &view);
    const std::string short_key = std::string(NameOf(component->name)) + "." + item + "_status";
    const std::string full_key = "providers." + std::string(NameOf(provider->name)) + "." + short_key;
    const Document* value = zur::json::DotGet(status, short_key);
    if (!value || !value->is_string()) {
        zur_log_error("[context] unable to get '%s' from %s", full_key.c_str(), NameOf(provider->name));
        return;
    }
    targets.SaveString(full_key, value->get<std::string>());
}

void SwitchComponent(const char* callback, void* user_data, zur_action_t* action, bool on, bool save)
{
    auto* change = static_cast<zur_component_change_t*>(user_data);
    zur_provider_t* provider = change->provider;
    zur_component_t* component = change->component;
    if (!change->has_item) {
        zur_log_debug("[plugins] %s %s.%s action:%p", callback, NameOf(provider->name),
                      NameOf(component->name), static_cast<void*>(action));
        const bool old = component->enabled;
        component->enabled = on;
        zur_log_info("[plugins] %s %s -> %s", NameOf(component->name), StateText(old), StateText(on));
        if (save)
            change->manager->Targets().SaveBoolean("providers." + std::string(NameOf(provider->name)) + "." +
                                                       NameOf(component->name) + ".enabled",
                                                   on);
        return;
    }
    zur_log_debug("[plugins] %s %s.%s.%s action:%p", callback, NameOf(provider->name),
                  NameOf(component->name), change->item_name.c_str(), static_cast<void*>(action));
    SendComponentCommand(provider, component, change->item_name, on);
    if (save) SaveItemStatus(change->manager->Targets(), provider, component, change->item_name);
}

void SwitchPlugin(const char* callback, void* user_data, zur_action_t* action, bool on, bool save)
{
    auto* change = static_cast<zur_plugin_change_t*>(user_data);
    zur_plugin_context_t* context = change->context;
    zur_event_provider_t* plugin = context->plugin;
    zur_log_debug("[plugins] %s %s action:%p", callback, NameOf(plugin->name), static_cast<void*>(action));
    const bool old = context->enabled;
    context->enabled = on;
    zur_log_info("[plugins] %s %s -> %s", NameOf(plugin->name), StateText(old), StateText(on));
    if (on && plugin->on_enable) plugin->on_enable(plugin);
    if (!on && plugin->on_disable) plugin->on_disable(plugin);
    if (save)
        change->manager->Targets().SaveBoolean("providers." + std::string(NameOf(plugin->name)) + ".enabled",
                                               on);
}

void on_component_on(void* d, zur_action_t* a)
{
    SwitchComponent("on_component_on", d, a, true, false);
}
void on_component_off(void* d, zur_action_t* a)
{
    SwitchComponent("on_component_off", d, a, false, false);
}
void on_component_on_save(void* d, zur_action_t* a)
{
    SwitchComponent("on_component_on_save", d, a, true, true);
}
void on_component_off_save(void* d, zur_action_t* a)
{
    SwitchComponent("on_component_off_save", d, a, false, true);
}
void on_plugin_on(void* d, zur_action_t* a)
{
    SwitchPlugin("on_plugin_on", d, a, true, false);
}
void on_plugin_off(void* d, zur_action_t* a)
{
    SwitchPlugin("on_plugin_off", d, a, false, false);
}
void on_plugin_on_save(void* d, zur_action_t* a)
{
    SwitchPlugin("on_plugin_on_save", d, a, true, true);
}
void on_plugin_off_save(void* d, zur_action_t* a)
{
    SwitchPlugin("on_plugin_off_save", d, a, false, true);
}

void on_component_action_stopped(void* user_data, zur_action_t* action, zur_action_reason_t reason)
{
    auto* change = static_cast<zur_component_change_t*>(user_data);
    zur_log_debug("[plugins] %s %s.%s reason:%s action:%p", "on_component_action_stopped",
                  NameOf(change->provider->name), NameOf(change->component->name),
                  zur_action_reason_to_str(reason), static_cast<void*>(action));
    change->manager->OnActionStopped(change->command, action);
    delete change;
}

void on_plugin_action_stopped(void* user_data, zur_action_t* action, zur_action_reason_t reason)
{
    auto* change = static_cast<zur_plugin_change_t*>(user_data);
    zur_log_debug("[plugins] %s %s reason:%s action:%p", "on_plugin_action_stopped",
                  NameOf(change->context->plugin->name), zur_action_reason_to_str(reason),
                  static_cast<void*>(action));
    change->manager->OnActionStopped(change->command, action);
    delete change;
}

} // namespace

OnOffCommands::OnOffCommands(zur_action_manager_t* holder, OnOffTargets& targets)
    : holder_(holder), targets_(targets), loop_caller_(holder ? holder->loop : nullptr)
{
}

OnOffCommands::~OnOffCommands()
{
    loop_caller_.Detach();
    for (auto& [key, command] : history_) {
        for (int i = 0; i < command->num_actions; ++i) {
            FreeChange(command->actions[i]->user_data);
            zur_destroy_action(command->actions[i]);
        }
    }
}

std::vector<const zur_command_record_t*> OnOffCommands::Commands() const
{
    std::vector<const zur_command_record_t*> commands;
    for (const auto& [key, command] : history_)
        commands.push_back(command.get());
    return commands;
}

void OnOffCommands::TurnOnOff(const char* text, command_response_t* response)
{
    if (!text || !response) {
        zur_log_error("[%s] missing command or response", "zur_plugin_turn_on_off");
        return;
    }
    const std::string command = text;
    loop_caller_.Call([&] { TurnOnOffOnLoop(command, response); });
}

void OnOffCommands::CancelActions(const char* text, command_response_t* response)
{
    if (!text || !response) {
        zur_log_error("[%s] missing command or response", "zur_plugin_cancel_actions");
        return;
    }
    const std::string command = text;
    loop_caller_.Call([&] { CancelOnLoop(command, response); });
}

void OnOffCommands::ReplayCommand(const char* saved_time, const char* text)
{
    if (!saved_time || !text) return;
    const std::string when = saved_time;
    const std::string command = text;
    loop_caller_.Call([&] { ReplayOnLoop(when, command); });
}

void OnOffCommands::SaveHistory()
{
    loop_caller_.Call([this] { UpdateCommandHistory(); });
}

void OnOffCommands::UpdateCommandHistory()
{
    Document actions = Document::object();
    for (const auto& [key, command] : history_) {
        // Keys of the file are seconds: a second already used goes on to
        // the next free one.
        for (time_t when = command->when;; ++when) {
            const std::string name = LocalTimeText(when);
            if (name.empty()) break;
            if (actions.contains(name)) continue;
            actions[name] = command->text;
            break;
        }
    }
    zur_log_debug("[plugins] %s %s", "update_command_history", zur::json::PrettyText(actions).c_str());
    targets_.SaveHistory(std::move(actions));
}

void OnOffCommands::OnActionStopped(zur_command_record_t* command, zur_action_t* action)
{
    auto* end = command->actions + command->num_actions;
    auto* it = std::find(command->actions, end, action);
    zur_log_debug("[plugins] removing action %p from history '%s' num_of_actions:%d",
                  static_cast<void*>(action), LocalTimeText(command->when).c_str(), command->num_actions);
    if (it != end) {
        std::copy(it + 1, end, it);
        command->actions[--command->num_actions] = nullptr;
    }
    zur_destroy_action(action);
    if (command->num_actions > 0) return;
    for (auto entry = history_.begin(); entry != history_.end(); ++entry) {
        if (entry->second.get() == command) {
            history_.erase(entry);
            UpdateCommandHistory();
            return;
        }
    }
}

void OnOffCommands::Accept(std::unique_ptr<zur_command_record_t> command)
{
    const time_t when = command->when;
    history_.emplace(std::make_pair(when, next_id_++), std::move(command));
    UpdateCommandHistory();
}

void OnOffCommands::Discard(std::unique_ptr<zur_command_record_t> command)
{
    // None of these actions has run: they were armed on this thread just now.
    for (int i = 0; i < command->num_actions; ++i) {
        FreeChange(command->actions[i]->user_data);
        zur_destroy_action(command->actions[i]);
    }
}

bool OnOffCommands::AddComponentAction(zur_command_record_t* command, int start, int duration, bool on,
                                       zur_provider_t* provider, zur_component_t* component,
                                       const std::string* item)
{
    if (command->num_actions >= kMaxActionsPerCommand) {
        zur_log_error("[plugins] unable to schedule event component action");
        return true;
    }
    auto* change = new (std::nothrow) zur_component_change_t;
    if (!change) {
        zur_log_error("[plugins] Unable to allocate change_component");
        return false;
    }
    change->command = command;
    change->manager = this;
    change->component = component;
    change->provider = provider;
    if (item) {
        change->has_item = true;
        change->item_name = *item;
    }
    const bool permanent = duration == 0;
    zur_action_cb_t on_start = permanent ? (on ? on_component_on_save : on_component_off_save)
                                         : (on ? on_component_on : on_component_off);
    zur_action_cb_t on_end = permanent ? nullptr : (on ? on_component_off : on_component_on);
    zur_action_t* action =
        zur_create_action(holder_, start, on_start, duration, on_end, on_component_action_stopped, change);
    if (!action) {
        delete change;
        zur_log_error("[plugins] unable to schedule event component action");
        return false;
    }
    command->actions[command->num_actions++] = action;
    return true;
}

bool OnOffCommands::AddPluginAction(zur_command_record_t* command, int start, int duration, bool on,
                                    zur_plugin_context_t* context)
{
    if (command->num_actions >= kMaxActionsPerCommand) {
        zur_log_error("[plugins] unable to schedule event plugin action");
        return true;
    }
    auto* change = new (std::nothrow) zur_plugin_change_t;
    if (!change) {
        zur_log_error("[plugins] Unable to allocate change_event_plugin");
        return false;
    }
    change->command = command;
    change->manager = this;
    change->context = context;
    const bool permanent = duration == 0;
    zur_action_cb_t on_start =
        permanent ? (on ? on_plugin_on_save : on_plugin_off_save) : (on ? on_plugin_on : on_plugin_off);
    zur_action_cb_t on_end = permanent ? nullptr : (on ? on_plugin_off : on_plugin_on);
    zur_action_t* action =
        zur_create_action(holder_, start, on_start, duration, on_end, on_plugin_action_stopped, change);
    if (!action) {
        delete change;
        zur_log_error("[plugins] unable to schedule event plugin action");
        return false;
    }
    command->actions[command->num_actions++] = action;
    return true;
}

bool OnOffCommands::Apply(zur_command_record_t* command, int start, int duration, bool on,
                          const std::string& list)
{
    zur_log_info("[plugins] %s: %s %s start=%d duration=%d", "apply_turn_on_off", list.c_str(),
                 on ? "on" : "off", start, duration);
    const std::vector<zur_provider_t*> providers = targets_.CounterProviders();
    const std::vector<zur_plugin_context_t*> contexts = targets_.PluginContexts();
    for (const std::string& target : Split(list, ',')) {
        zur_log_info("[plugins] %s", target.c_str());
        const std::vector<std::string> parts = Split(target, '.');
        const std::string& provider_name = parts[0];
        const std::string* component_name = parts.size() > 1 ? &parts[1] : nullptr;
        const std::string* item_name = parts.size() > 2 ? &parts[2] : nullptr;
        // Adapter device names stand for an item of every component.
        if (component_name && !item_name && strncasecmp(component_name->c_str(), "brx", 3) == 0) {
            item_name = component_name;
            component_name = nullptr;
        }
        bool handled = false;
        for (zur_provider_t* provider : providers) {
            if (!provider || !NameEquals(provider->name, provider_name) || provider->num_components == 0 ||
                !provider->components)
                continue;
            for (uint16_t i = 0; i < provider->num_components; ++i) {
                zur_component_t* component = provider->components[i];
                if (!component || (component_name && !NameEquals(component->name, *component_name))) continue;
                if (!AddComponentAction(command, start, duration, on, provider, component, item_name))
                    return false;
                handled = true;
                if (component_name) break;
            }
            if (handled) break;
        }
        for (size_t i = 1; !handled && i < contexts.size(); ++i) {
            zur_plugin_context_t* context = contexts[i];
            if (!context || !context->initialized || !context->plugin ||
                !NameEquals(context->plugin->name, provider_name))
                continue;
            if (!AddPluginAction(command, start, duration, on, context)) return false;
            handled = true;
        }
        if (!handled) {
            zur_log_error("[plugins] unable to handle command '%s'", command->text.c_str());
            return false;
        }
    }
    return true;
}

void OnOffCommands::TurnOnOffOnLoop(const std::string& text, command_response_t* response)
{
    const time_t now = time(nullptr);
    zur_turn_args_t args;
    std::string reason;
    if (!zur_parse_turn_command(text, now, &args, &reason)) {
        zur_log_error("[plugins] unable to parse command '%s' reason: %s", text.c_str(), reason.c_str());
        cmd_set_string_by_key(response, "result", "not accepted");
        cmd_set_string_by_key(response, "reason", reason.c_str());
        return;
    }
    auto command = std::make_unique<zur_command_record_t>();
    command->when = now;
    command->text = text;
    if (!Apply(command.get(), args.start, args.duration, args.on, args.providers)) {
        Discard(std::move(command));
        cmd_set_string_by_key(response, "result", "not accepted");
        cmd_set_string_by_key(response, "reason", "unable to parse command");
        return;
    }
    cmd_set_string_by_key(response, "result", "accepted");
    Accept(std::move(command));
}

void OnOffCommands::ReplayOnLoop(const std::string& saved_time, const std::string& text)
{
    struct tm tm {};
    const char* end = strptime(saved_time.c_str(), "%FT%H:%M:%S", &tm);
    tm.tm_isdst = -1;
    const time_t saved = end && *end == '\0' ? mktime(&tm) : static_cast<time_t>(-1);
    if (saved == static_cast<time_t>(-1)) {
        zur_log_error("[plugins] unable to parse time %s", saved_time.c_str());
        return;
    }
    const time_t now = time(nullptr);
    zur_turn_args_t args;
    std::string reason;
    if (!zur_parse_turn_command(text, now, &args, &reason)) {
        zur_log_error("[plugins] unable to parse command '%s' reason: %s", text.c_str(), reason.c_str());
        return;
    }
    if (args.start == 0 && !args.start_given && args.duration > 0 && !args.end_given) {
        const double elapsed = difftime(now, saved);
        if (elapsed >= args.duration) {
            UpdateCommandHistory();
            return;
        }
        if (elapsed > 0) args.duration -= static_cast<int>(elapsed);
    }
    zur_log_debug("[plugins] key:%s value:%s %s %s start=%d duration=%d", saved_time.c_str(), text.c_str(),
                  args.providers.c_str(), args.on ? "on" : "off", args.start, args.duration);
    auto command = std::make_unique<zur_command_record_t>();
    command->when = saved;
    command->text = text;
    if (!Apply(command.get(), args.start, args.duration, args.on, args.providers)) {
        Discard(std::move(command));
        return;
    }
    Accept(std::move(command));
}

void OnOffCommands::CancelOnLoop(const std::string& text, command_response_t* response)
{
    std::vector<std::string> tokens = SplitAtBlanks(text);
    if (!tokens.empty()) tokens.erase(tokens.begin());
    std::vector<zur_action_t*> doomed;
    auto mark = [&](zur_action_t* action) {
        if (std::find(doomed.begin(), doomed.end(), action) == doomed.end()) doomed.push_back(action);
    };
    for (const auto& [key, command] : history_) {
        for (int i = 0; i < command->num_actions; ++i) {
            zur_action_t* action = command->actions[i];
            if (tokens.empty()) {
                mark(action);
                continue;
            }
            for (const std::string& name : tokens) {
                if (*static_cast<uint32_t*>(action->user_data) == kComponentChangeTag) {
                    auto* change = static_cast<zur_component_change_t*>(action->user_data);
                    const std::string full =
                        std::string(NameOf(change->provider->name)) + "." + NameOf(change->component->name);
                    if (NameEquals(change->provider->name, name) || NameEquals(full.c_str(), name)) {
                        zur_log_debug("[plugins] Canceling command %s for component %s",
                                      command->text.c_str(), full.c_str());
                        mark(action);
                    }
                } else {
                    auto* change = static_cast<zur_plugin_change_t*>(action->user_data);
                    if (NameEquals(change->context->plugin->name, name)) {
                        zur_log_debug("[plugins] Canceling command %s for plugin %s", command->text.c_str(),
                                      NameOf(change->context->plugin->name));
                        mark(action);
                    }
                }
            }
        }
    }
    // Each cancel may release its command, never another command's actions.
    for (zur_action_t* action : doomed)
        zur_cancel_action(action);
    if (doomed.empty()) {
        cmd_set_string_by_key(response, "result", "not accepted");
        cmd_set_string_by_key(response, "reason", "there are no active commands");
    } else {
        cmd_set_string_by_key(response, "result", "accepted");
    }
}

} // namespace zur::plugins
