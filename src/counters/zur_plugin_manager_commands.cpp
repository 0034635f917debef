// Configuration commands, the configuration as JSON, and the statistics
// readers of the plug-in manager.

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_manager_state.h"
#include "counters/zur_plugin_runner_registry.h"

namespace {

constexpr char kProviders[] = "providers";

const char* StateText(bool enabled)
{
    return enabled ? "enabled" : "disabled";
}

// Yields an empty string instead of null, so the result can go straight into log formats, prefix
// comparisons and response keys.
const char* NameOf(const zur_plugin_context_t* context)
{
    return context->plugin && context->plugin->name ? context->plugin->name : "";
}

// The comparison ignores case and, since sizeof minus one leaves out the terminating zero, covers
// only the length of the meta-plug-in's name. A longer name that begins with it therefore matches
// too.
bool IsMetaPluginPrefix(const char* name)
{
    return strncasecmp(name, ZUR_COUNTERS_PLUGIN_NAME, sizeof(ZUR_COUNTERS_PLUGIN_NAME) - 1) == 0;
}

// The caller has already checked that context->plugin and its name are set. Old and new state are
// not compared, so a request repeating the present state calls the on_enable or on_disable hook
// again.
void DispatchToPlugin(zur_plugin_context_t* context, command_request_t* request, command_response_t* response)
{
    zur_event_provider_t* plugin = context->plugin;
    bool enabled = false;
    if (cmd_get_bool_by_key(request, "enabled", &enabled)) {
        const bool old = context->enabled;
        context->enabled = enabled;
        zur_log_info("[plugins] %s %s -> %s", NameOf(context), StateText(old), StateText(enabled));
        if (enabled && plugin->on_enable) plugin->on_enable(plugin);
        if (!enabled && plugin->on_disable) plugin->on_disable(plugin);
        zur_log_warning("[plugins] %s is not supported for plugin running under plugin manager", "enabled");
        cmd_set_string_by_key(response, "enabled", "accepted");
    }
    bool period = false;
    if (cmd_get_bool_by_key(request, "update_period", &period))
        cmd_set_string_by_key(response, "update_period", "not supported");
    // The plug-in receives the same section and the same answer object, including the keys handled
    // above, so it can add its own entries next to them.
    if (plugin->command) plugin->command(plugin, request, response);
}

void SetComponent(zur_component_t* component, bool enabled)
{
    const bool old = component->enabled;
    component->enabled = enabled;
    zur_log_info("[plugins] %s %s -> %s", component->name ? component->name : "", StateText(old),
                 StateText(enabled));
}

// Works in two passes: components named in the request take their own value, the others take the
// provider-wide one. With components a and b, a request holding "a.enabled" false and "enabled"
// true switches a off and b on.
void DispatchToCounterProvider(zur_provider_t* provider, command_request_t* request,
                               command_response_t* response)
{
    // Every component the request does not name follows the provider-wide
    // switch, however many the provider has.
    std::vector<zur_component_t*> unnamed;
    for (uint16_t c = 0; provider->components && c < provider->num_components; ++c) {
        zur_component_t* component = provider->components[c];
        // A component without a name cannot be addressed by a key. It is also kept out of the
        // unnamed list, so the provider-wide switch leaves it as it is.
        if (!component || !component->name) continue;
        std::string key;
        try {
            key = std::string(component->name) + ".enabled";
        } catch (const std::bad_alloc&) {
            zur_log_error("[plugins] Unable to allocate string for group name");
            // A component skipped here keeps its present state, since it reaches neither the named
            // branch nor the unnamed list.
            continue;
        }
        bool enabled = false;
        if (cmd_get_bool_by_key(request, key.c_str(), &enabled)) {
            SetComponent(component, enabled);
            cmd_set_string_by_key(response, key.c_str(), "accepted");
        } else {
            unnamed.push_back(component);
        }
    }
    bool enabled = false;
    // Read only after all components have been sorted, so the order of the keys inside the request
    // has no influence on the result.
    if (cmd_get_bool_by_key(request, "enabled", &enabled)) {
        for (zur_component_t* component : unnamed)
            SetComponent(component, enabled);
        cmd_set_string_by_key(response, "enabled", "accepted");
    }
    // Runs last so that the provider's callback finds the component flags already updated.
    if (provider->set_components_status) provider->set_components_status(provider, request, response);
}

zur_collector_t* CollectorOf(zur_plugin_manager_t* manager)
{
    return zur_counters_plugin_collector(manager->counters_plugin);
}

// Collects pointers into the live manager and its runner registry, not copies. The result may be
// used only while the manager exists, which is why both callers keep CurrentManagerMutex() locked
// until their text is finished.
zur::plugins::ProviderStatsInput StatsInput(zur_plugin_manager_t* manager)
{
    zur::plugins::ProviderStatsInput input;
    input.statuses = &manager->provider_status;
    for (uint8_t i = 0; i < manager->num_contexts; ++i)
        input.plugins.push_back(manager->contexts[i]->plugin);
    if (const zur_collector_t* collector = CollectorOf(manager))
        for (uint32_t p = 0; p < collector->num_providers; ++p)
            input.counter_providers.push_back(collector->providers[p]);
    plugin_runner_registry_t* registry = manager->runner_registry;
    // The lambdas capture the bare registry pointer, so they share the lifetime limit of the rest
    // of the input. Without a registry both callbacks keep their default value.
    if (registry) {
        input.runner_status = [registry](const char* name, char* buffer, size_t size) {
            return plugin_runner_registry_get_provider_runtime_status(registry, name, buffer, size);
        };
        input.append_runner_stats = [registry](zur::json::Document& providers) {
            registry->AppendProviderStats(providers);
        };
    }
    return input;
}

} // namespace

// Replay of saved on/off commands belongs to the action code; until it is
// linked in, saved actions are left alone.
extern "C" void zur_plugin_manager_replay_command(zur_plugin_manager_t* manager, const char* saved_time,
                                                  const char* command);
#pragma weak zur_plugin_manager_replay_command

// Expects a "providers" object whose members are named after plug-ins or counter providers, and
// answers under the same names. A request without that object returns at once, so "actions" is
// looked at only when "providers" is present.
void zur_plugin_manager_dispatch_command(zur_plugin_manager_t* manager, command_request_t* request,
                                         command_response_t* response)
{
    if (!manager || !request || !response) return;
    command_request_t providers_request;
    if (!cmd_get_internal_request_by_key(request, &providers_request, kProviders)) return;
    command_response_t providers_response;
    if (!cmd_get_internal_response_by_key(response, &providers_response, kProviders)) {
        zur_log_error("Unable to init internal response field '%s", kProviders);
        return;
    }
    // The loop walks the known contexts and looks each one up in the request, not the reverse.
    // Sections with names nobody carries are therefore passed over and get no answer.
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized || !context->plugin || !context->plugin->name) continue;
        command_request_t section;
        if (!cmd_get_internal_request_by_key(&providers_request, &section, context->plugin->name)) continue;
        command_response_t answer;
        if (!cmd_get_internal_response_by_key(&providers_response, &answer, context->plugin->name)) {
            zur_log_error("[plugins] Unable to init internal response for plugin '%s'",
                          context->plugin->name);
            continue;
        }
        DispatchToPlugin(context, &section, &answer);
    }
    // Counter providers have no context of their own; they hang on the collector of the
    // meta-plug-in, so their sections are matched in a second loop over the same "providers"
    // object.
    if (zur_collector_t* collector = CollectorOf(manager)) {
        for (uint32_t p = 0; p < collector->num_providers; ++p) {
            zur_provider_t* provider = collector->providers[p];
            if (!provider->name) continue;
            command_request_t section;
            if (!cmd_get_internal_request_by_key(&providers_request, &section, provider->name)) continue;
            command_response_t answer;
            if (!cmd_get_internal_response_by_key(&providers_response, &answer, provider->name)) {
                zur_log_error("[plugins] Unable to init internal response for plugin '%s'", provider->name);
                continue;
            }
            DispatchToCounterProvider(provider, &section, &answer);
        }
    }
    // Saved actions are replayed after the provider sections, so they act on the state this
    // request has just set. The item's name is the saved time and its value the command text.
    command_request_t actions;
    if (!cmd_get_internal_request_by_key(request, &actions, "actions")) return;
    const uint64_t count = cmd_get_number_of_items(&actions);
    for (uint64_t i = 0; i < count; ++i) {
        const char* when = cmd_get_item_name(&actions, i);
        const char* text = nullptr;
        if (!when || !cmd_get_string_by_key(&actions, when, &text)) {
            zur_log_error("[plugins] unable to load action %s from history", when ? when : "");
            continue;
        }
        // The weak symbol has a null address when nothing defines it, and calling it then would
        // crash; hence the test of the function itself.
        if (zur_plugin_manager_replay_command) zur_plugin_manager_replay_command(manager, when, text);
    }
}

// Writes one member per plug-in and per counter provider, and one flat "provider.component" member
// per component. Provider p with component a off and b on gives "p.a" false, "p.b" true and "p"
// true under their "enabled" keys.
void zur_plugin_manager_configuration_to_json(zur_plugin_manager_t* manager, command_response_t* response)
{
    if (!manager || !response) return;
    command_response_t providers;
    if (!cmd_get_internal_response_by_key(response, &providers, kProviders)) {
        zur_log_error("[plugins] Unable to init internal response for container '%s'", kProviders);
        return;
    }
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        // The meta-plug-in is left out because the counter providers it holds are listed one by
        // one further down.
        if (!context->initialized || IsMetaPluginPrefix(NameOf(context))) continue;
        command_response_t member;
        if (!cmd_get_internal_response_by_key(&providers, &member, NameOf(context))) {
            zur_log_error("[plugins] Unable to init internal response for plugin '%s'", NameOf(context));
            continue;
        }
        if (!cmd_set_bool_by_key(&member, "enabled", context->enabled))
            zur_log_error("[plugins] Unable to set 'enabled' field of response");
        if (context->plugin->get_configuration) context->plugin->get_configuration(context->plugin, &member);
    }
    if (zur_collector_t* collector = CollectorOf(manager)) {
        for (uint32_t p = 0; p < collector->num_providers; ++p) {
            zur_provider_t* provider = collector->providers[p];
            const char* name = provider->name ? provider->name : "";
            command_response_t member;
            if (!cmd_get_internal_response_by_key(&providers, &member, name)) {
                zur_log_error("[plugins] Unable to init internal response for plugin '%s'", name);
                continue;
            }
            // Becomes true as soon as one reported component is on. A provider without components
            // is reported as disabled, and a component whose group could not be written does not
            // count.
            bool any = false;
            for (uint16_t c = 0; provider->components && c < provider->num_components; ++c) {
                const zur_component_t* component = provider->components[c];
                if (!component) continue;
                std::string key;
                try {
                    key = std::string(name) + "." + (component->name ? component->name : "");
                } catch (const std::bad_alloc&) {
                    zur_log_error("[plugins] Unable to allocate string for group name");
                    continue;
                }
                command_response_t group;
                if (!cmd_get_internal_response_by_key(&providers, &group, key.c_str())) {
                    zur_log_error("[plugins] Unable to init internal response for counter's group '%s'",
                                  key.c_str());
                    continue;
                }
                cmd_set_bool_by_key(&group, "enabled", component->enabled);
                any = any || component->enabled;
            }
            cmd_set_bool_by_key(&member, "enabled", any);
            if (provider->get_components_status) provider->get_components_status(provider, &member);
        }
    }
    // The registry gets the whole response and not the "providers" object opened above.
    plugin_runner_registry_get_configurations(manager->runner_registry, response);
}

// Without a runner registry the response stays untouched, so the caller sees no entry instead of
// an empty one.
void zur_plugin_manager_handle_get_counter_set(zur_plugin_manager_t* manager, command_response_t* response)
{
    if (!manager || !manager->runner_registry) return;
    plugin_runner_registry_get_counter_set(manager->runner_registry, response);
}

// The lock is held from reading the manager pointer until the finished text has been handed to the
// buffer, because destroying the manager takes the same mutex to clear that pointer. With no
// manager the answer is an empty JSON object.
const char* zur_get_provider_stats_json(void)
{
    try {
        std::lock_guard<std::mutex> lock(zur::plugins::CurrentManagerMutex());
        zur_plugin_manager_t* manager = zur::plugins::CurrentPluginManager();
        if (!manager) return zur::plugins::ThreadStatsBuffer("{}");
        const zur::plugins::ProviderStatsInput input = StatsInput(manager);
        return zur::plugins::ThreadStatsBuffer(
            zur::plugins::ProviderStatsText(zur::plugins::ProviderStatsDocument(&input)));
    } catch (const std::exception& e) {
        zur_log_error("[plugins] Unable to build provider statistics: %s", e.what());
        // A C caller must not see a C++ exception, so a failure ends in a string literal, which
        // needs no allocation.
        return "{}";
    }
}

// Follows the same locking rule as the JSON reader. Without a manager the name is still passed on
// with a null input, so that ProviderStatusText words the answer for that case as well.
const char* zur_get_single_provider_status(const char* name)
{
    try {
        std::lock_guard<std::mutex> lock(zur::plugins::CurrentManagerMutex());
        zur_plugin_manager_t* manager = zur::plugins::CurrentPluginManager();
        if (!manager)
            return zur::plugins::ThreadStatusBuffer(zur::plugins::ProviderStatusText(nullptr, name));
        const zur::plugins::ProviderStatsInput input = StatsInput(manager);
        return zur::plugins::ThreadStatusBuffer(zur::plugins::ProviderStatusText(&input, name));
    } catch (const std::exception& e) {
        zur_log_error("[plugins] Unable to build provider status: %s", e.what());
        return "Provider not found";
    }
}
