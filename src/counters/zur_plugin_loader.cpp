#include "counters/zur_plugin_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <glob.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_root.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_manager_state.h"

namespace {

constexpr const char* kVirtualProviders[] = {"inventory", "inventory_vesk", "inventory_host_vesk"};
constexpr char kPythonProvider[] = "python";
constexpr char kProvidersDir[] = "/lib/providers";
constexpr char kProviderPattern[] = "/*_provider.so";
constexpr char kMediatorMark[] = "kmv_mediator_provider";
constexpr char kRemoteMark[] = "grpc.";

using RegisterLogger = bool (*)(zur_logger_ctx_t*);

bool IsVirtualProvider(const char* name)
{
    for (const char* v : kVirtualProviders)
        if (std::strcmp(v, name) == 0) return true;
    return false;
}

bool IsMediator(const char* path)
{
    return std::strstr(path, kMediatorMark) != nullptr;
}

const char* FileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool ExactMatch(const zur_options_t* options)
{
    return options && options->exact_plugin_match;
}

bool EnableExplicitly(const zur_options_t* options)
{
    return options && options->enable_explicitly;
}

bool ComponentEntryNames(const char* file, const zur_string_array_t* list, bool exact)
{
    return exact ? zur_plugin_file_component_is_enabled_exact(file, list)
                 : zur_plugin_file_component_is_enabled(file, list);
}

// glob of "<root>/lib/providers/*_provider.so", sorted. False when the
// pattern could not be built or memory ran out; `found` tells a match.
struct ProviderFiles {
    glob_t result{};
    bool found = false;
    ~ProviderFiles()
    {
        if (found) globfree(&result);
    }
};

bool GlobProviderFiles(ProviderFiles& files, bool verbose)
{
    char* search_path = zur_get_zur_root_path(kProvidersDir);
    if (!search_path) return false;
    if (verbose) zur_log_info("[plugins] Plug-ins search path   : %s", search_path);
    std::string pattern;
    try {
        pattern = std::string(search_path) + kProviderPattern;
    } catch (const std::bad_alloc&) {
        std::free(search_path);
        return false;
    }
    std::free(search_path);
    if (verbose) zur_log_debug("[plugins] Globbing plug-in library pattern %s", pattern.c_str());
    const int rc = glob(pattern.c_str(), GLOB_MARK | GLOB_ERR, nullptr, &files.result);
    if (rc == GLOB_NOSPACE) {
        globfree(&files.result);
        zur_log_error("[plugins] globing ran out of space");
        return false;
    }
    if (rc != 0) {
        globfree(&files.result);
        if (verbose) zur_log_debug("[plugins] No provider found");
        return true;
    }
    files.found = true;
    if (verbose)
        zur_log_debug("[plugins] %zu files matched provider plug-in pattern.", files.result.gl_pathc);
    return true;
}

bool FileSelected(const char* file, const zur_string_array_t* enable, const zur_string_array_t* disable,
                  const zur_options_t* options)
{
    if (!enable || !disable) return true;
    const bool exact = ExactMatch(options);
    const bool enabled = exact ? zur_plugin_file_is_enabled_exact(file, enable, disable)
                               : zur_plugin_file_is_enabled(file, enable, disable);
    if (enabled) return true;
    if (!EnableExplicitly(options)) {
        zur_log_debug("[plugins] skip loading of file '%s' because it is disabled via config file", file);
        return false;
    }
    if (ComponentEntryNames(file, enable, exact)) return true;
    zur_log_debug("[plugins] skip loading of file '%s' because it is not explicitly enabled", file);
    return false;
}

void HandOverLogger(void* handle, const char* path)
{
    auto reg = reinterpret_cast<RegisterLogger>(dlsym(handle, "zur_register_logger"));
    if (!reg) {
        zur_log_debug("[plugins] Could not set plugin logger");
        return;
    }
    zur_logger_ctx_t* ctx = zur_get_logger_ctx();
    if (!ctx) {
        zur_log_error("[plugins] Could not get logger ctx");
        return;
    }
    if (reg(ctx))
        zur_log_debug("[plugins] Successfully registered plugin logger (%s)", path);
    else
        zur_log_error("[plugins] Could not register plugin logger (%s)", path);
    zur_destroy_logger_ctx(ctx);
}

enum class Placement { kManager, kRunner, kRefused };

// Where a provider of this file runs.
Placement ChoosePlacement(zur_plugin_manager_t* manager, void* handle, const char* path)
{
    plugin_runner_registry_t* registry = manager->runner_registry;
    if (!registry || !plugin_runner_registry_should_use_runner(handle, registry, path))
        return Placement::kManager;
    if (!plugin_runner_registry_name_taken_by_other(registry, path)) return Placement::kRunner;
    if (dlsym(handle, "USE_PLUGIN_RUNNER")) {
        zur_log_error(
            "[plugins] '%s' requires the plugin runner but its provider name is already registered by "
            "another library; not loading",
            path);
        return Placement::kRefused;
    }
    zur_log_warning(
        "[plugins] provider name of '%s' is already registered in the plugin runner registry by another "
        "library; loading it outside the runner",
        path);
    return Placement::kManager;
}

bool LoadCounterSide(zur_plugin_manager_t* manager, void* handle, const char* path)
{
    auto construct =
        reinterpret_cast<zur_construct_counter_provider_t>(dlsym(handle, "construct_counter_provider"));
    if (!construct) {
        zur_log_debug("[plugins] no counter provider construction function exported from %s", path);
        return false;
    }
    switch (ChoosePlacement(manager, handle, path)) {
    case Placement::kRefused: return false;
    case Placement::kRunner: {
        if (!plugin_runner_registry_add_counter_provider(manager->runner_registry, path, construct,
                                                         manager->options)) {
            zur_log_warning("[plugins] could not add counter provider '%s' to plugin runner registry", path);
            return false;
        }
        zur_provider_t* provider =
            plugin_runner_registry_get_counter_provider_ptr(manager->runner_registry, path);
        if (!provider) {
            zur_log_warning("[plugins] could not get counter provider '%s' from plugin runner registry",
                            path);
            return false;
        }
        zur_plugin_manager_set_provider_status(manager, provider->name, ZUR_PROVIDER_RUNNING,
                                               "Running (push)");
        return true;
    }
    case Placement::kManager: break;
    }
    zur_provider_t* provider = construct(manager->options);
    if (!provider) {
        if (!IsMediator(path)) zur_log_warning("[plugins] Could not construct '%s' counters provider.", path);
        zur_plugin_manager_set_provider_status(manager, path, ZUR_PROVIDER_FAILED, "Initialization failed");
        return false;
    }
    if (!zur_counters_plugin_append_provider(manager->counters_plugin, provider)) {
        zur_log_warning("[plugins] Could not append '%s' to the list of counters providers.", path);
        if (provider->finalize) provider->finalize(provider);
        zur_plugin_manager_set_provider_status(manager, provider->name, ZUR_PROVIDER_FAILED,
                                               "Could not append provider");
        return false;
    }
    zur_plugin_manager_set_provider_status(manager, provider->name, ZUR_PROVIDER_RUNNING, "Running");
    zur_log_debug("[plugins] loaded counter provider '%s' from '%s'", provider->name ? provider->name : "",
                  path);
    return true;
}

bool LoadEventSide(zur_plugin_manager_t* manager, void* handle, const char* path)
{
    auto construct =
        reinterpret_cast<zur_construct_event_provider_t>(dlsym(handle, "construct_event_provider"));
    if (!construct) {
        zur_log_debug("[plugins] no event provider construction function exported from '%s'", path);
        return false;
    }
    switch (ChoosePlacement(manager, handle, path)) {
    case Placement::kRefused: return false;
    case Placement::kRunner: {
        if (!plugin_runner_registry_add_event_provider(manager->runner_registry, path, construct,
                                                       manager->options)) {
            zur_log_warning("[plugins] could not add event provider '%s' to plugin runner registry", path);
            return false;
        }
        zur_event_provider_t* plugin =
            plugin_runner_registry_get_event_provider_ptr(manager->runner_registry, path);
        if (!plugin) {
            zur_log_warning("[plugins] could not get event provider '%s' from plugin runner registry", path);
            return false;
        }
        zur_plugin_manager_set_provider_status(manager, plugin->name, ZUR_PROVIDER_RUNNING, "Running (push)");
        return true;
    }
    case Placement::kManager: break;
    }
    zur_event_provider_t* plugin = construct(manager->options ? manager->options->custom_options : nullptr);
    if (!plugin) {
        if (!IsMediator(path)) zur_log_warning("[plugins] Could not construct event provider '%s'", path);
        return false;
    }
    if (!zur_plugin_manager_append_provider(manager, plugin)) {
        zur_log_warning("[plugins] Could not append object to the list of event providers '%s'", path);
        if (plugin->finalize) plugin->finalize(plugin);
        return false;
    }
    zur_log_debug("[plugins] loaded event provider '%s' from '%s'", plugin->name ? plugin->name : "", path);
    return true;
}

void KeepHandle(zur_plugin_manager_t* manager, void* handle)
{
    void** grown = manager->num_libraries < ZUR_PLUGIN_MANAGER_MAX_CONTEXTS
                       ? static_cast<void**>(
                             std::realloc(manager->libraries, (manager->num_libraries + 1u) * sizeof(void*)))
                       : nullptr;
    if (!grown) {
        zur_log_error("[plugins] Failed allocating memory for %d's plugin library handle: %s",
                      manager->num_libraries + 1, strerror(errno ? errno : ENOMEM));
        zur_log_warning(
            "[plugins] Could not store dynamic library handle.Object will not be properly cleaned.");
        return;
    }
    manager->libraries = grown;
    manager->libraries[manager->num_libraries++] = handle;
}

} // namespace

bool zur_plugin_manager_load_library(zur_plugin_manager_t* manager, const char* path)
{
    if (!manager || !path) return false;
    if (manager->num_contexts >= ZUR_PLUGIN_MANAGER_MAX_CONTEXTS) {
        zur_log_warning("[plugins] maximum number of plugins (%u) exceeded", ZUR_PLUGIN_MANAGER_MAX_CONTEXTS);
        return false;
    }
    zur_log_debug("[plugins] loading provider library '%s'", path);
    void* handle = dlopen(path, RTLD_GLOBAL | RTLD_NOW);
    if (!handle) {
        const char* error = dlerror();
        zur_plugin_manager_set_provider_status(manager, path, ZUR_PROVIDER_NOT_FOUND, error);
        zur_log_warning("[plugins] could not open library %s: %s", path, error ? error : "");
        if (manager->exit_on_load_error) {
            zur_log_info("[plugins] exiting, reason: could not load plugin %s", path);
            std::exit(1);
        }
        return false;
    }
    HandOverLogger(handle, path);
    const bool counter_used = LoadCounterSide(manager, handle, path);
    const bool event_used = LoadEventSide(manager, handle, path);
    if (event_used || counter_used) {
        KeepHandle(manager, handle);
        return true;
    }
    dlclose(handle);
    if (!IsMediator(path)) zur_log_warning("[plugins] no provider exported by library %s", path);
    return false;
}

zur_string_array_t* _zur_plugin_manager_resolve_providers(const zur_options_t* options)
{
    if (!options || !options->enabled_providers) return nullptr;
    zur_string_array_t* resolved = zur_init_string_array();
    bool python_added = false;
    const zur_string_array_t* list = options->enabled_providers;
    for (uint64_t i = 0; resolved && i < list->count; ++i) {
        const char* name = list->strings[i];
        if (!name) continue;
        const bool python = IsVirtualProvider(name) || std::strcmp(name, kPythonProvider) == 0;
        if (python && python_added) continue;
        if (!zur_append_string_array(&resolved, python ? kPythonProvider : name)) {
            zur_log_error("[plugins] could not append provider name");
            zur_free_string_array(resolved);
            resolved = nullptr;
            break;
        }
        python_added = python_added || python;
    }
    if (!resolved) zur_log_error("[plugins] could not resolve providers list");
    return resolved;
}

bool try_load_remote_plugins(zur_plugin_manager_t* manager, const zur_string_array_t* enable_list)
{
    bool remote = false;
    for (uint64_t i = 0; enable_list && i < enable_list->count && !remote; ++i)
        remote = enable_list->strings[i] && std::strstr(enable_list->strings[i], kRemoteMark);
    if (!remote) {
        zur_log_debug("[plugins] no remote plugins were enabled");
        return true;
    }
    char* counters = zur_get_zur_root_path("/lib/providers/libcounters_kmv_mediator_provider.so");
    char* events = zur_get_zur_root_path("/lib/providers/libevents_kmv_mediator_provider.so");
    if (!counters || !events) {
        zur_log_error("[plugins] memory allocation error");
        std::free(counters);
        std::free(events);
        return false;
    }
    for (uint64_t i = 0; i < enable_list->count; ++i) {
        if (zur_plugin_manager_load_library(manager, counters))
            zur_log_debug("[plugins] loaded remote counters plugin");
        else if (zur_plugin_manager_load_library(manager, events))
            zur_log_debug("[plugins] loaded remote events plugin");
    }
    std::free(counters);
    std::free(events);
    return true;
}

bool zur_plugin_manager_load_plugins(zur_plugin_manager_t* manager)
{
    if (!manager) return false;
    const zur_options_t* options = manager->options;
    zur_string_array_t* enable = _zur_plugin_manager_resolve_providers(options);
    const zur_string_array_t* disable = options ? options->disabled_providers : nullptr;
    if (options && plugin_runner_is_enabled(options) && !manager->runner_registry)
        manager->runner_registry = plugin_runner_registry_create(manager->context, options);

    bool ok = true;
    {
        ProviderFiles files;
        if (!GlobProviderFiles(files, true)) {
            zur_free_string_array(enable);
            return false;
        }
        if (!files.found) {
            zur_free_string_array(enable);
            return true;
        }
        for (size_t i = 0; i < files.result.gl_pathc; ++i) {
            const char* path = files.result.gl_pathv[i];
            if (!FileSelected(FileName(path), enable, disable, options)) continue;
            if (!zur_plugin_manager_load_library(manager, path))
                zur_log_debug("[plugins] unable to load provider '%s'", path);
        }
    }
    if (!try_load_remote_plugins(manager, enable)) zur_log_error("[plugins] cannot run remote providers");
    zur_free_string_array(enable);
    return ok;
}

void zur_plugin_manager_prune_invalid_providers(zur_options_t* options)
{
    if (!options || !options->enabled_providers || options->enabled_providers->count == 0) return;
    ProviderFiles files;
    if (!GlobProviderFiles(files, false) || !files.found) return;
    const bool exact = ExactMatch(options);
    zur_string_array_t* kept = zur_init_string_array();
    if (!kept) return;
    const zur_string_array_t* list = options->enabled_providers;
    for (uint64_t i = 0; i < list->count; ++i) {
        const char* name = list->strings[i];
        if (!name) continue;
        bool keep = std::strstr(name, kRemoteMark) || IsVirtualProvider(name);
        zur_string_array_t* single = nullptr;
        if (!keep && zur_append_string_array(&single, name)) {
            for (size_t f = 0; f < files.result.gl_pathc && !keep; ++f) {
                const char* file = FileName(files.result.gl_pathv[f]);
                keep = exact ? zur_plugin_file_is_enabled_exact(file, single, nullptr)
                             : zur_plugin_file_is_enabled(file, single, nullptr);
                if (!keep && EnableExplicitly(options)) keep = ComponentEntryNames(file, single, exact);
            }
        }
        zur_free_string_array(single);
        if (!keep) {
            zur_log_error("[plugins] enabled provider '%s' not found", name);
            continue;
        }
        if (!zur_append_string_array(&kept, name)) {
            zur_log_error("[plugins] failed to retain provider '%s'; skipping prune", name);
            zur_free_string_array(kept);
            return;
        }
    }
    zur_free_string_array(options->enabled_providers);
    options->enabled_providers = kept;
}
