// Stand-in bodies: the runner side of the registry replaces this file.

#include "counters/zur_plugin_runner_registry_api.h"

#include "common/zur_log.h"
#include "counters/zur_plugin_options.h"

plugin_runner_registry_t* plugin_runner_registry_create(void* context, const zur_options_t* options)
{
    if (!context || !options) {
        zur_log_error(
            "[plugin runner registry] Failed to create plugin runner registry: context or opts is nullptr");
        return nullptr;
    }
    zur_log_debug("[plugin runner registry] runners are not available; every provider is tick-driven");
    return nullptr;
}

void plugin_runner_registry_destroy(plugin_runner_registry_t*) {}

size_t plugin_runner_registry_size(plugin_runner_registry_t*)
{
    return 0;
}

void plugin_runner_registry_stop_all(plugin_runner_registry_t*) {}

void plugin_runner_registry_resend_schemas(plugin_runner_registry_t*) {}

bool plugin_runner_registry_should_use_runner(void*, plugin_runner_registry_t*, const char*)
{
    return false;
}

bool plugin_runner_registry_add_counter_provider(plugin_runner_registry_t*, const char*,
                                                 zur_construct_counter_provider_t, const zur_options_t*)
{
    return false;
}

bool plugin_runner_registry_add_event_provider(plugin_runner_registry_t*, const char*,
                                               zur_construct_event_provider_t, const zur_options_t*)
{
    return false;
}

bool plugin_runner_registry_name_taken_by_other(plugin_runner_registry_t*, const char*)
{
    return false;
}

zur_provider_t* plugin_runner_registry_get_counter_provider_ptr(plugin_runner_registry_t*, const char*)
{
    return nullptr;
}

zur_event_provider_t* plugin_runner_registry_get_event_provider_ptr(plugin_runner_registry_t*, const char*)
{
    return nullptr;
}

int plugin_runner_registry_get_provider_runtime_status(plugin_runner_registry_t*, const char*, char*, size_t)
{
    return 0;
}

int plugin_runner_registry_append_stats_json(plugin_runner_registry_t*, char*, size_t, int position, bool*)
{
    return position;
}

bool plugin_runner_registry_command(plugin_runner_registry_t*, const command_request_t*, command_response_t*)
{
    return false;
}

void plugin_runner_registry_get_configurations(plugin_runner_registry_t*, command_response_t*) {}

void plugin_runner_registry_get_counter_set(plugin_runner_registry_t*, command_response_t*) {}

bool plugin_runner_is_enabled(const zur_options_t* options)
{
    if (!options) return false;
    try {
        return zur::plugin::get_configuration_option<bool>(options->custom_options, "plugin-runner-enabled",
                                                           true, "ZUR_");
    } catch (...) {
        return true;
    }
}
