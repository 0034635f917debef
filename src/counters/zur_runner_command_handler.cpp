#include "counters/zur_runner_command_handler.h"

#include <memory>

#include "common/zur_log.h"
#include "common/zur_string_array.h"

namespace zur::plugin_runner {

namespace {

struct StringArrayDeleter {
    void operator()(zur_string_array_t* list) const { zur_free_string_array(list); }
};
using StringArrayPtr = std::unique_ptr<zur_string_array_t, StringArrayDeleter>;

int64_t ToMicroseconds(float seconds)
{
    return static_cast<int64_t>(seconds * 1000000.0f);
}

float ToSeconds(int64_t microseconds)
{
    return static_cast<float>(microseconds) / 1000000.0f;
}

std::string Join(const zur_string_array_t* list)
{
    std::string text;
    for (uint64_t i = 0; list && i < list->count; ++i) {
        if (i) text += ',';
        if (list->strings[i]) text += list->strings[i];
    }
    return text;
}

StringArrayPtr Split(const std::string& text)
{
    return StringArrayPtr(zur_string_array_from_comma_separated_string(text.c_str(), text.size()));
}

} // namespace

CommandHandler::CommandHandler(const zur_options_t* options, std::string include, std::string exclude)
    : options_(options), include_(std::move(include)), exclude_(std::move(exclude))
{
}

bool CommandHandler::HandleCommandRequest(const command_request_t* request, command_response_t* response,
                                          const RunnerMap& runners, const RestartCallback& restart)
{
    if (!request || !response) {
        zur_log_debug("[plugin runner registry] Request or response is null");
        return false;
    }
    if (!HandleZurCommand(request, response, runners)) {
        zur_log_debug("[plugin runner registry] Unable to handle zur command");
        return false;
    }
    command_request_t providers_request;
    command_response_t providers_response;
    if (cmd_get_internal_request_by_key(request, &providers_request, "providers") &&
        cmd_get_internal_response_by_key(response, &providers_response, "providers")) {
        if (!HandlePluginRequest(&providers_request, &providers_response, runners)) {
            zur_log_debug("[plugin runner registry] Unable to handle plugin request");
            return false;
        }
    } else {
        zur_log_debug("[plugin runner registry] Request does not contain plugins request");
    }
    for (const auto& [name, runner] : runners)
        if (runner && runner->RestartRequired())
            if (!restart || !restart(name)) return false;
    return true;
}

bool CommandHandler::HandleZurCommand(const command_request_t* request, command_response_t* response,
                                      const RunnerMap& runners)
{
    command_request_t zur_request;
    if (!cmd_get_internal_request_by_key(request, &zur_request, "zur")) return true;
    command_response_t zur_response;
    const bool have_response = cmd_get_internal_response_by_key(response, &zur_response, "zur");

    float seconds = 0;
    if (cmd_get_float_by_key(&zur_request, "update_period", &seconds)) {
        if (seconds < 0) {
            zur_log_error("[plugin runner registry] global update_period must be non-negative, got %f",
                          static_cast<double>(seconds));
            if (have_response) cmd_set_string_by_key(&zur_response, "update_period", "failure");
            return false;
        }
        if (have_response && !cmd_set_string_by_key(&zur_response, "update_period", "accepted")) {
            zur_log_error(
                "[plugin runner registry] Unable to set 'accepted' in zur response for update_period");
            return false;
        }
        for (const auto& [name, runner] : runners)
            if (runner) runner->SetUpdateInterval(ToMicroseconds(seconds));
    }
    struct PatternMember {
        const char* key;
        std::string* global;
        void (PluginRunnerInterface::*set)(const std::string&);
        const char* error;
    };
    const PatternMember members[] = {
        {"include", &include_, &PluginRunnerInterface::SetCounterIncludePatterns,
         "[plugin runner registry] Unable to set 'accepted' in zur response for include"},
        {"exclude", &exclude_, &PluginRunnerInterface::SetCounterExcludePatterns,
         "[plugin runner registry] Unable to set 'accepted' in zur response for exclude"},
    };
    for (const PatternMember& member : members) {
        StringArrayPtr list(cmd_get_string_array_by_key(&zur_request, member.key));
        if (!list) continue;
        const std::string text = Join(list.get());
        if (have_response && !cmd_set_string_by_key(&zur_response, member.key, "accepted")) {
            zur_log_error("%s", member.error);
            return false;
        }
        *member.global = text;
        for (const auto& [name, runner] : runners)
            if (runner) (runner->*member.set)(text);
    }
    return true;
}

bool CommandHandler::HandlePluginRequest(const command_request_t* providers, command_response_t* response,
                                         const RunnerMap& runners)
{
    const uint64_t count = cmd_get_number_of_items(providers);
    for (uint64_t i = 0; i < count; ++i) {
        const char* item = cmd_get_item_name(providers, i);
        if (!item) {
            zur_log_debug("[plugin runner registry] Provider name not found for item %zu",
                          static_cast<size_t>(i));
            continue;
        }
        const std::string name = item;
        const auto found = runners.find(name);
        if (found == runners.end()) {
            zur_log_debug("[plugin runner registry] Provider not found in registry: %s", item);
            continue;
        }
        PluginRunnerInterface* runner = found->second;
        if (!runner) {
            zur_log_debug("[plugin runner registry] Runner not found for provider %s", item);
            continue;
        }
        command_request_t section;
        if (!cmd_get_internal_request_by_key(providers, &section, item)) {
            zur_log_debug("[plugin runner registry] Unable to get internal request by key for provider %s",
                          item);
            continue;
        }
        command_response_t answer;
        if (!cmd_get_internal_response_by_key(response, &answer, item)) {
            zur_log_error("[plugin runner registry] Unable to get internal response by key for provider %s",
                          item);
            return false;
        }
        uint64_t remaining = cmd_get_number_of_items(&section);
        bool enabled = false;
        if (cmd_get_bool_by_key(&section, "enabled", &enabled)) {
            if (!HandleProviderEnabled(runner, enabled, &answer, name)) continue;
            --remaining;
        }
        float seconds = 0;
        if (cmd_get_float_by_key(&section, "update_period", &seconds)) {
            if (!HandleUpdatePeriod(runner, seconds, &answer, name)) continue;
            --remaining;
        }
        if (StringArrayPtr list{cmd_get_string_array_by_key(&section, "include")}) {
            if (!HandleCounterIncludePatterns(runner, Join(list.get()), &answer, name)) continue;
            --remaining;
        }
        if (StringArrayPtr list{cmd_get_string_array_by_key(&section, "exclude")}) {
            if (!HandleCounterExcludePatterns(runner, Join(list.get()), &answer, name)) continue;
            --remaining;
        }
        if (remaining == 0) continue;
        if (!runner->ExecutePluginCommand(&section, &answer)) {
            zur_log_error("[plugin runner registry] Unable to execute plugin command for '%s'", item);
            return false;
        }
    }
    return true;
}

bool CommandHandler::HandleProviderEnabled(PluginRunnerInterface* runner, bool enabled,
                                           command_response_t* response, const std::string& name)
{
    if (enabled)
        runner->Resume();
    else
        runner->Pause();
    if (!cmd_set_string_by_key(response, "enabled", "accepted")) {
        zur_log_error("[plugin runner registry] Unable to set 'accepted' in response for '%s'", name.c_str());
        return false;
    }
    return true;
}

bool CommandHandler::HandleUpdatePeriod(PluginRunnerInterface* runner, float seconds,
                                        command_response_t* response, const std::string& name)
{
    if (seconds < 0) {
        zur_log_error("[plugin runner registry] update_period must be non-negative for '%s', got %f",
                      name.c_str(), static_cast<double>(seconds));
        cmd_set_string_by_key(response, "update_period", "failure");
        return false;
    }
    runner->SetUpdateInterval(ToMicroseconds(seconds));
    if (!cmd_set_string_by_key(response, "update_period", "accepted")) {
        zur_log_error("[plugin runner registry] Unable to set 'accepted' in response for '%s'", name.c_str());
        return false;
    }
    return true;
}

bool CommandHandler::HandleCounterIncludePatterns(PluginRunnerInterface* runner, const std::string& patterns,
                                                  command_response_t* response, const std::string& name)
{
    if (!cmd_set_string_by_key(response, "include", "accepted")) {
        zur_log_error("[plugin runner registry] Unable to set 'accepted' in response for '%s' include",
                      name.c_str());
        return false;
    }
    runner->SetCounterIncludePatterns(patterns);
    return true;
}

bool CommandHandler::HandleCounterExcludePatterns(PluginRunnerInterface* runner, const std::string& patterns,
                                                  command_response_t* response, const std::string& name)
{
    if (!cmd_set_string_by_key(response, "exclude", "accepted")) {
        zur_log_error("[plugin runner registry] Unable to set 'accepted' in response for '%s' exclude",
                      name.c_str());
        return false;
    }
    runner->SetCounterExcludePatterns(patterns);
    return true;
}

void CommandHandler::HandleGetConfigurations(command_response_t* response, const RunnerMap& runners) const
{
    if (!response) return;
    command_response_t globals;
    if (cmd_get_internal_response_by_key(response, &globals, "zur")) {
        const std::pair<const char*, const std::string*> members[] = {{"include", &include_},
                                                                      {"exclude", &exclude_}};
        for (const auto& [key, text] : members) {
            StringArrayPtr list = Split(*text);
            if (!cmd_set_string_array_by_key(&globals, key, list.get()))
                zur_log_error("[plugin runner registry] Unable to set global '%s' in zur response", key);
        }
    } else {
        zur_log_error("[plugin runner registry] Unable to init 'zur' internal response for globals");
    }
    if (runners.empty()) return;
    command_response_t providers;
    if (!cmd_get_internal_response_by_key(response, &providers, "providers")) {
        zur_log_error("[plugin runner registry] Unable to init '%s' container for per-runner sections",
                      "providers");
        return;
    }
    for (const auto& [name, runner] : runners) {
        if (!runner) continue;
        const char* item = name.c_str();
        command_response_t section;
        if (!cmd_get_internal_response_by_key(&providers, &section, item)) {
            zur_log_error("[plugin runner registry] Unable to init internal response for plugin runner '%s'",
                          item);
            continue;
        }
        if (!cmd_set_bool_by_key(&section, "enabled", runner->IsEnabled()))
            zur_log_error("[plugin runner registry] Unable to set 'enabled' in response for '%s'", item);
        if (!cmd_set_float_by_key(&section, "update_period", ToSeconds(runner->GetUpdateInterval())))
            zur_log_error("[plugin runner registry] Unable to set 'update_period' in response for '%s'",
                          item);
        const std::string include = runner->GetCounterIncludePatterns();
        const std::string exclude = runner->GetCounterExcludePatterns();
        const std::pair<const char*, const std::string*> overrides[] = {
            {include != include_ ? "include" : nullptr, &include},
            {exclude != exclude_ ? "exclude" : nullptr, &exclude},
        };
        for (const auto& [key, text] : overrides) {
            if (!key) continue;
            StringArrayPtr list = Split(*text);
            if (!cmd_set_string_array_by_key(&section, key, list.get()))
                zur_log_error("[plugin runner registry] Unable to set per-runner '%s' for '%s'", key, item);
        }
        runner->ExecutePluginGetConfiguration(&section);
    }
}

void CommandHandler::HandleGetCounterSet(command_response_t* response, const RunnerMap& runners)
{
    if (!response) return;
    bool any = false;
    for (const auto& [name, runner] : runners)
        any = any || (runner && runner->HasCounterProvider());
    if (!any) return;
    command_response_t providers;
    if (!cmd_get_internal_response_by_key(response, &providers, "providers")) {
        zur_log_error("[plugin runner registry] Unable to init '%s' container for get_counter_set",
                      "providers");
        return;
    }
    for (const auto& [name, runner] : runners) {
        if (!runner || !runner->HasCounterProvider()) continue;
        const char* item = name.c_str();
        StringArrayPtr counters(runner->GetCounterSet());
        if (!counters) {
            zur_log_error("[plugin runner registry] Failed to extract counter set for plugin runner '%s'",
                          item);
            continue;
        }
        command_response_t section;
        if (!cmd_get_internal_response_by_key(&providers, &section, item)) {
            zur_log_error("[plugin runner registry] Unable to init internal response for plugin runner '%s'",
                          item);
            continue;
        }
        if (!cmd_set_string_array_by_key(&section, "counters", counters.get()))
            zur_log_error("[plugin runner registry] Failed to write 'counters' array for plugin runner '%s'",
                          item);
    }
}

} // namespace zur::plugin_runner
