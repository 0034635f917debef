// The plain functions of the plug-in runner registry: thin calls into
// zur::plugin_runner::PluginRunnerRegistry. Nothing thrown leaves them.

#include "counters/zur_plugin_runner_registry_api.h"

#include <variant>

#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "counters/zur_plugin_runner_registry.h"

namespace {

template <typename Fn, typename Result> Result Guarded(const char* what, Result on_error, Fn&& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        zur_log_error("[plugin runner registry] %s failed: %s", what, e.what());
    } catch (...) {
        zur_log_error("[plugin runner registry] %s failed: unknown exception", what);
    }
    return on_error;
}

template <typename Ptr> Ptr ProviderPointer(plugin_runner_registry_t* registry, const char* path)
{
    if (!registry || !path) return nullptr;
    return Guarded("provider lookup", Ptr{nullptr}, [&]() -> Ptr {
        const auto provider = registry->GetProvider(path);
        if (!provider) return nullptr;
        if (const Ptr* p = std::get_if<Ptr>(&*provider)) return *p;
        return nullptr;
    });
}

} // namespace

plugin_runner_registry_t* plugin_runner_registry_create(void* context, const zur_options_t* options)
{
    if (!context || !options) {
        zur_log_error(
            "[plugin runner registry] Failed to create plugin runner registry: context or opts is nullptr");
        return nullptr;
    }
    zur_log_info("[plugin runner registry] Creating plugin runner registry");
    return Guarded("create", static_cast<plugin_runner_registry_t*>(nullptr),
                   [&] { return new plugin_runner_registry_t(context, options); });
}

void plugin_runner_registry_destroy(plugin_runner_registry_t* registry)
{
    Guarded("destroy", 0, [&] {
        delete registry;
        return 0;
    });
}

size_t plugin_runner_registry_size(plugin_runner_registry_t* registry)
{
    return registry ? static_cast<size_t>(registry->Size()) : 0;
}

void plugin_runner_registry_stop_all(plugin_runner_registry_t* registry)
{
    if (!registry) return;
    Guarded("stop all", 0, [&] {
        registry->StopAll();
        return 0;
    });
}

void plugin_runner_registry_resend_schemas(plugin_runner_registry_t* registry)
{
    if (!registry) return;
    Guarded("resend schemas", 0, [&] {
        registry->ResendSchemas();
        return 0;
    });
}

bool plugin_runner_registry_should_use_runner(void* handle, plugin_runner_registry_t* registry,
                                              const char* path)
{
    if (!registry || !path) return false;
    return Guarded("runner choice", false, [&] { return registry->ShouldUseRunner(handle, path); });
}

bool plugin_runner_registry_add_counter_provider(plugin_runner_registry_t* registry, const char* path,
                                                 zur_construct_counter_provider_t constructor,
                                                 const zur_options_t* options)
{
    if (!registry || !path || !constructor || !options) return false;
    return Guarded("add counter provider", false, [&] {
        return registry->AddProvider(path, zur::PluginRunner::Constructor{constructor}, options);
    });
}

bool plugin_runner_registry_add_event_provider(plugin_runner_registry_t* registry, const char* path,
                                               zur_construct_event_provider_t constructor,
                                               const zur_options_t* options)
{
    if (!registry || !path || !constructor || !options) return false;
    return Guarded("add event provider", false, [&] {
        return registry->AddProvider(path, zur::PluginRunner::Constructor{constructor}, options);
    });
}

bool plugin_runner_registry_name_taken_by_other(plugin_runner_registry_t* registry, const char* path)
{
    if (!registry || !path) return false;
    return Guarded("name check", false, [&] { return registry->NameTakenByOtherLibrary(path); });
}

zur_provider_t* plugin_runner_registry_get_counter_provider_ptr(plugin_runner_registry_t* registry,
                                                                const char* path)
{
    return ProviderPointer<zur_provider_t*>(registry, path);
}

zur_event_provider_t* plugin_runner_registry_get_event_provider_ptr(plugin_runner_registry_t* registry,
                                                                    const char* path)
{
    return ProviderPointer<zur_event_provider_t*>(registry, path);
}

int plugin_runner_registry_get_provider_runtime_status(plugin_runner_registry_t* registry, const char* name,
                                                       char* buffer, size_t size)
{
    if (!registry || !name || !buffer || size == 0) return 0;
    return Guarded("runtime status", 0,
                   [&] { return registry->GetProviderRuntimeStatus(name, buffer, size); });
}

int plugin_runner_registry_append_stats_json(plugin_runner_registry_t* registry, char* buffer, size_t size,
                                             int position, bool* first_entry)
{
    if (!registry || !buffer || !first_entry) return position;
    return Guarded("statistics", position,
                   [&] { return registry->AppendProviderStatsJson(buffer, size, position, first_entry); });
}

bool plugin_runner_registry_command(plugin_runner_registry_t* registry, const command_request_t* request,
                                    command_response_t* response)
{
    if (!registry || !request || !response) return false;
    return Guarded("command", false, [&] { return registry->HandleCommand(request, response); });
}

void plugin_runner_registry_get_configurations(plugin_runner_registry_t* registry,
                                               command_response_t* response)
{
    if (!registry || !response) return;
    Guarded("configurations", 0, [&] {
        registry->GetConfigurations(response);
        return 0;
    });
}

void plugin_runner_registry_get_counter_set(plugin_runner_registry_t* registry, command_response_t* response)
{
    if (!registry || !response) return;
    Guarded("counter set", 0, [&] {
        registry->GetCounterSet(response);
        return 0;
    });
}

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
