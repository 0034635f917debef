// The plug-in runner context at work: start (libraries, API parameters,
// environment, API contexts per source), the sampling loop and stop.

#include <dlfcn.h>
#include <errno.h>
#include <ini.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_proc_stats.h"
#include "common/zur_root.h"
#include "common/zur_string_array.h"
#include "counters/zur_api_context_impl.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_runner_context.h"
#include "data/zur_magic.h"
#include "data/zur_schema.h"

namespace {

constexpr const char kDefaultIpcDir[] = "/tmp/ipc_sockets";
constexpr const char kInstallLibDir[] = "/opt/brisca/telvane/lib";
constexpr const char kDefaultCsetDir[] = "/opt/brisca/telvane/etc/prometheus_configs/cset";
constexpr const char kLibsListKey[] = "counters-plugins-libs-list";
constexpr const char kLibraryDirsVariable[] = "ZUR_PROVIDER_LIBRARY_DIRS";

// Environment writes of every start happen under the process environment
// lock, together with the API context creation that reads them back; the
// library's own readers wait meanwhile.
class EnvironmentWriteLock {
public:
    EnvironmentWriteLock() { zur_env_write_lock(); }
    ~EnvironmentWriteLock() { zur_env_write_unlock(); }
    EnvironmentWriteLock(const EnvironmentWriteLock&) = delete;
    EnvironmentWriteLock& operator=(const EnvironmentWriteLock&) = delete;
};

// Which variables an earlier start set, so a later start without the
// setting removes them again. Guarded by EnvironmentMutex.
struct EnvironmentFlags {
    bool fluent_bit = false;
    bool prometheus = false;
    bool otel = false;
    bool remote_write = false;
};
EnvironmentFlags g_env_flags;

const char* OnOff(bool value)
{
    return value ? "enabled" : "disabled";
}

// --- custom options file -------------------------------------------------

int IniHandler(void* user, const char* section, const char* name, const char* value)
{
    if (strcmp(section, "zur") != 0) return 1;
    auto* dict = static_cast<zur_custom_options*>(user);
    if (!zur_dict_add(dict, name, value ? value : "")) {
        fprintf(stderr, "ERROR: cannot add custom option %s=%s\n", name, value ? value : "");
        return 0;
    }
    return 1;
}

// Reads the section "zur" of the file; null after the message.
zur_custom_options* ReadCustomOptionsFile(const char* path)
{
    zur_custom_options* dict = zur_dict_create();
    if (!dict) {
        zur_log_error("cannot create custom options object\n");
        return nullptr;
    }
    const int result = ini_parse(path, IniHandler, dict);
    if (result == 0) return dict;
    if (result == -2)
        zur_log_error("failed to allocate memory for custom options file %s parsing\n", path);
    else if (result == -1)
        zur_log_error("cannot open custom options file %s\n", path);
    else
        zur_log_error("custom options file %s parsing failed at line %d\n", path, result);
    zur_dict_delete(dict);
    return nullptr;
}

// --- library loading -------------------------------------------------------

std::string RealPath(const char* path)
{
    char buffer[PATH_MAX];
    if (!path || !realpath(path, buffer)) return {};
    return buffer;
}

bool IsInside(const std::string& file, const std::string& folder)
{
    if (folder.empty()) return false;
    if (folder == "/") return true;
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
           file[folder.size()] == '/';
}

// The real path of `path` when it lies in the provider folder of the
// installation root or in a folder of ZUR_PROVIDER_LIBRARY_DIRS (read
// from the process environment only: requests can fill the custom
// options, never the environment); empty otherwise.
std::string AllowedLibraryPath(const char* path)
{
    const std::string real = RealPath(path);
    if (real.empty()) {
        zur_log_error("[load_provider] cannot resolve provider library path '%s'", path ? path : "");
        return {};
    }
    std::vector<std::string> folders;
    if (char* providers = zur_get_zur_root_path("/lib/providers")) {
        folders.push_back(RealPath(providers));
        free(providers);
    }
    if (const char* dirs = zur_getenv_plain(kLibraryDirsVariable)) {
        std::string list = dirs;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty()) folders.push_back(RealPath(entry.c_str()));
            start = end + 1;
        }
    }
    for (const std::string& folder : folders)
        if (IsInside(real, folder)) return real;
    zur_log_error("[load_provider] refusing to load '%s': not inside the provider folder or a folder of %s",
                  path, kLibraryDirsVariable);
    return {};
}

bool AppendHandle(zur_plugin_runner_context_t* context, void* handle)
{
    if (context->num_plugin_handles == UINT8_MAX) {
        zur_log_error("[%s] could no reallocate plugins handles array", "_zur_plugin_runner_append_handle");
        return false;
    }
    auto* grown = static_cast<void**>(realloc(
        context->plugin_handles, sizeof(void*) * (static_cast<size_t>(context->num_plugin_handles) + 1)));
    if (!grown) {
        zur_log_error("[%s] could no reallocate plugins handles array", "_zur_plugin_runner_append_handle");
        return false;
    }
    context->plugin_handles = grown;
    context->plugin_handles[context->num_plugin_handles++] = handle;
    return true;
}

// Closes the last opened library and drops it from the list.
void DropLastHandle(zur_plugin_runner_context_t* context)
{
    if (context->num_plugin_handles == 0) return;
    void* handle = context->plugin_handles[--context->num_plugin_handles];
    context->plugin_handles[context->num_plugin_handles] = nullptr;
    dlclose(handle);
}

bool EnsureStubOptions(zur_plugin_runner_context_t* context)
{
    if (context->stub_options) return true;
    context->stub_options = static_cast<zur_options_t*>(calloc(1, sizeof(zur_options_t)));
    return context->stub_options != nullptr;
}

// Attaches the providers' dictionary to the options record.
void AttachCustomOptions(zur_plugin_runner_context_t* context, zur_custom_options* dictionary)
{
    zur_custom_options* old = context->stub_options->custom_options;
    if (old && old != dictionary) {
        zur_log_warning("overriding ctx->stub_options->custom");
        zur_dict_dump(old, "old ctx->stub_options->custom");
        if (old != context->custom_opts) zur_dict_delete(old);
    }
    context->stub_options->custom_options = dictionary;
    zur_log_debug("custom_opts: %p", static_cast<void*>(dictionary));
    zur_dict_dump(dictionary, "new ctx->stub_options->custom");
}

bool AppendCounterProvider(zur_plugin_runner_context_t* context, zur_provider_t* provider)
{
    if (!context->counters_plugin) {
        context->counters_plugin = zur_create_counters_plugin();
        if (!context->counters_plugin) {
            zur_log_error("[%s] Failed to create counters meta plug-in",
                          "_zur_plugin_runner_append_counter_provider");
            return false;
        }
    }
    return zur_counters_plugin_append_provider(context->counters_plugin, provider);
}

bool TryEventProvider(zur_plugin_runner_context_t* context, void* handle, zur_custom_options* dictionary)
{
    context->counter_provider = nullptr;
    auto construct =
        reinterpret_cast<zur_construct_event_provider_t>(dlsym(handle, "construct_event_provider"));
    if (!construct) {
        zur_log_debug("No event provider constructor was exported");
        return false;
    }
    zur_event_provider_t* provider = construct(dictionary);
    if (!provider) {
        zur_log_warning("Could not construct event provider");
        return false;
    }
    zur_log_debug("Event provider initialized (%s)", provider->name ? provider->name : "");
    context->event_provider = provider;
    return true;
}

bool LoadProvider(zur_plugin_runner_context_t* context, const char* path, zur_custom_options* dictionary,
                  bool exit_on_error)
{
    zur_log_debug("Try to load provider from %s", path ? path : "");
    // Null would open the main program itself.
    if (!path || !*path) {
        zur_log_warning("could not open library %s: %s", "(null)", "no library name");
        return false;
    }
    const std::string real = AllowedLibraryPath(path);
    if (real.empty()) return false;
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = dlerror();
        zur_log_warning("could not open library %s: %s", path, why ? why : "");
        if (exit_on_error) exit(1);
        return false;
    }
    if (!AppendHandle(context, handle)) {
        dlclose(handle);
        return false;
    }
    if (context->params->set_logger) zur::runner_context::RegisterLogger(handle, path);

    auto construct =
        reinterpret_cast<zur_construct_counter_provider_t>(dlsym(handle, "construct_counter_provider"));
    if (!construct) {
        zur_log_debug("No counter provider constructor was exported");
    } else if (!EnsureStubOptions(context)) {
        zur_log_error("Failed to allocate zur_options_t");
    } else {
        AttachCustomOptions(context, dictionary);
        zur_provider_t* provider = construct(context->stub_options);
        if (!provider) {
            zur_log_warning("Could not construct counters provider");
        } else {
            context->counter_provider = provider;
            if (AppendCounterProvider(context, provider)) return true;
            zur_log_warning("[%s] Could not append '%s' to context", "load_provider",
                            provider->name ? provider->name : "");
            zur_log_error("[%s] Could not append counter provider", "load_provider");
            context->counter_provider = nullptr;
            DropLastHandle(context);
            return false;
        }
    }
    if (TryEventProvider(context, handle, dictionary)) return true;
    zur_log_error("Failed to load counters/events provider loaded form '%s'", path);
    DropLastHandle(context);
    return false;
}

bool LoadProviders(zur_plugin_runner_context_t* context, const char* list, zur_custom_options* dictionary)
{
    std::vector<std::string> libraries;
    size_t start = 0;
    const std::string text = list;
    while (true) {
        const size_t end = text.find(',', start);
        const std::string entry =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty()) libraries.push_back(entry);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    bool any = false;
    for (const std::string& library : libraries) {
        if (LoadProvider(context, library.c_str(), dictionary, context->params->exit_on_plugin_load_error))
            any = true;
        else
            zur_log_warning("[%s] Skipping plugin (%s)", "load_providers", library.c_str());
    }
    return any;
}

// --- environment -------------------------------------------------------------

void SetVariable(const char* name, const char* value, bool replace = true)
{
    setenv(name, value, replace ? 1 : 0);
}

// Caller holds EnvironmentMutex.
bool ApplyExportEnvironment(const zur_plugin_runner_params_t* params)
{
    if (params->fluentbit_config_dir) {
        SetVariable("FLUENT_BIT_EXPORT_ENABLE", "1");
        SetVariable("FLUENT_BIT_CONFIG_DIR", params->fluentbit_config_dir);
        const char* old = zur_getenv_plain("LD_LIBRARY_PATH");
        std::string path = old ? std::string(old) + ":" + kInstallLibDir : std::string(kInstallLibDir);
        SetVariable("LD_LIBRARY_PATH", path.c_str());
        g_env_flags.fluent_bit = true;
    } else if (g_env_flags.fluent_bit) {
        unsetenv("FLUENT_BIT_EXPORT_ENABLE");
        unsetenv("FLUENT_BIT_CONFIG_DIR");
        g_env_flags.fluent_bit = false;
    }
    if (params->prometheus_endpoint) {
        SetVariable("PROMETHEUS_ENDPOINT", params->prometheus_endpoint);
        SetVariable("PROMETHEUS_CSET_DIR",
                    params->prometheus_cset_dir ? params->prometheus_cset_dir : kDefaultCsetDir, false);
        g_env_flags.prometheus = true;
    } else if (g_env_flags.prometheus) {
        unsetenv("PROMETHEUS_ENDPOINT");
        unsetenv("PROMETHEUS_CSET_DIR");
        g_env_flags.prometheus = false;
    }
    if (params->otel_receiver) {
        SetVariable("ZUR_OPEN_TELEMETRY_RECEIVER", params->otel_receiver);
        g_env_flags.otel = true;
    } else if (g_env_flags.otel) {
        unsetenv("ZUR_OPEN_TELEMETRY_RECEIVER");
        g_env_flags.otel = false;
    }
    if (params->remote_write_receiver) {
        SetVariable("ZUR_REMOTE_WRITE_RECEIVER", params->remote_write_receiver);
        g_env_flags.remote_write = true;
    } else if (g_env_flags.remote_write) {
        unsetenv("ZUR_REMOTE_WRITE_RECEIVER");
        g_env_flags.remote_write = false;
    }
    return true;
}

// Adds `name` to a comma list unless the text already holds it.
bool AddExporter(char** list, const char* name)
{
    if (*list && strstr(*list, name)) return true;
    char* grown = *list ? string_concat_comma_separated_token(*list, name) : strdup(name);
    if (!grown) {
        zur_log_error("Unable to allocate memory for enabled_exporters");
        return false;
    }
    free(*list);
    *list = grown;
    return true;
}

bool CopyText(char** to, const char* from, const char* message)
{
    if (!from) return true;
    *to = strdup(from);
    if (*to) return true;
    zur_log_error("%s", message);
    return false;
}

const char* EventProviderName(const zur_plugin_runner_context_t* context)
{
    return context->event_provider && context->event_provider->name ? context->event_provider->name : "";
}

// Caller holds EnvironmentMutex.
zur_api_params_t* BuildApiParams(zur_plugin_runner_context_t* context)
{
    const zur_plugin_runner_params_t* p = context->params;
    zur_api_params_t* api = zur_api_params_create();
    if (!api) {
        zur_log_error("Unable to allocate memory for base api params");
        return nullptr;
    }
    if (!p->set_logger) SetVariable("ZUR_API_SKIP_LOGGER_INIT", "1");
    bool ok = CopyText(&api->source_id, "zur_plugin_runner_id", "Unable to allocate memory for source_id") &&
              CopyText(&api->source_tag, "zur_plugin_runner_tag", "Unable to allocate memory for source_tag");
    api->file_size_limit = p->file_size;
    api->file_time_limit = 3600000000ull;
    if (ok) {
        zur_log_info("data_root is '%s'", p->data_root ? p->data_root : "");
        ok = CopyText(&api->data_root, p->data_root ? p->data_root : "",
                      "Unable to allocate memory for data_root");
    }
    if (ok) {
        const std::string schema_path = std::string(p->data_root ? p->data_root : "") + "/schema";
        ok = CopyText(&api->schema_path, schema_path.c_str(), "Unable to allocate memory for schema_path");
    }
    if (ok)
        ok = CopyText(&api->data_path_template, "{{year}}/{{month}}{{day}}/{{source}}/{{tag}}{{id}}.bin",
                      "Unable to allocate memory for data_path_template");
    api->buffer_size = p->buffer_size;
    api->file_write_enabled = p->use_file_write;
    api->ipc_enabled = p->use_ipc;
    if (ok) {
        const char* dir = kDefaultIpcDir;
        if (p->ipc_dir) {
            struct stat st {};
            if (stat(p->ipc_dir, &st) == 0 && S_ISDIR(st.st_mode))
                dir = p->ipc_dir;
            else
                zur_log_warning("IPC directory cannot be set to %s (directory does not exist). Using %s",
                                p->ipc_dir, kDefaultIpcDir);
        }
        api->ipc_sockets_dir = strdup(dir);
        if (!api->ipc_sockets_dir) {
            zur_log_error("Unable to set IPC directory to %s", dir);
            ok = false;
        }
    }
    if (ok) ok = ApplyExportEnvironment(p);
    if (ok && strcmp(EventProviderName(context), "prometheus_aggr_events") == 0) {
        api->opaque_events_enabled = true;
        if (const char* address = zur_getenv_plain("NETFLOW_COLLECTOR_ADDR"))
            ok = CopyText(&api->netflow_collector_addr, address,
                          "Unable to allocate memory for netflow address");
        int port = 0;
        const char* port_text = zur_getenv("NETFLOW_COLLECTOR_PORT");
        api->netflow_collector_port =
            port_text && sscanf(port_text, "%d", &port) == 1 ? static_cast<uint16_t>(port) : 9996;
    }
    if (ok)
        ok = CopyText(&api->enabled_exporters, p->enabled_exporters,
                      "Unable to allocate memory for enabled_exporters") &&
             CopyText(&api->disabled_exporters, p->disabled_exporters,
                      "Unable to allocate memory for disabled_exporters");
    if (ok && p->otel_receiver) ok = AddExporter(&api->enabled_exporters, "open_telemetry");
    if (ok && p->remote_write_receiver) ok = AddExporter(&api->enabled_exporters, "remote_write");
    if (!ok) {
        zur_api_params_delete(api);
        zur_log_warning("Unable to create api parameters");
        return nullptr;
    }
    zur_log_debug("[2] Created api parameters");
    return api;
}

// --- API initialize callback ---------------------------------------------------

void SelectCounters(zur_plugin_runner_context_t* context)
{
    const zur_plugin_runner_params_t* p = context->params;
    zur_collector_t* collector = zur_counters_plugin_collector(context->counters_plugin);
    int mode = zur_name_matching_from_string(p->name_match);
    zur_string_array_t* include = nullptr;
    zur_string_array_t* exclude = nullptr;
    bool ok = true;
    if (mode == ZUR_NAME_MATCHING_UNKNOWN) {
        zur_log_error("Unsupported method of name matching '%s'", p->name_match ? p->name_match : "");
        ok = false;
    } else if (!p->include_names_file) {
        include = zur_init_string_array();
        if (!include || !zur_append_string_array(&include, "*")) {
            zur_log_error("Failed to append '*' to include names");
            ok = false;
        }
        if (mode != ZUR_NAME_MATCHING_WILDCARD) {
            zur_log_warning("Setting name_match from '%s' to '%s' as include_names_file not specified",
                            p->name_match, "wildcard");
            mode = ZUR_NAME_MATCHING_WILDCARD;
        }
    } else {
        include = zur_init_string_array();
        if (!include ||
            !zur_string_array_append_file_lines(&include, p->include_names_file, "counter names")) {
            zur_log_error("Failed to read include names from file '%s'", p->include_names_file);
            ok = false;
        }
    }
    if (ok) {
        exclude = zur_init_string_array();
        if (!exclude) {
            zur_log_error("[] Failed to initialize excluded names array: %s", strerror(errno));
            ok = false;
        }
    }
    if (ok && !zur_collector_setup_counters(collector, include, exclude, mode, true)) {
        zur_log_error("Failed to setup counters");
        ok = false;
    }
    if (!ok) zur_log_error("[] Failed to set counter names");
    zur_free_string_array(include);
    zur_free_string_array(exclude);
}

bool ApiProviderInitialize(zur_api_context_t* api, zur_api_provider_t* description)
{
    static const char kOp[] = "api_provider_initialize_callback";
    zur_log_debug("[%s] started", kOp);
    auto* context = static_cast<zur_plugin_runner_context_t*>(description->data);
    zur_type_system_t* fresh = zur_create_type_system();
    if (!fresh) {
        zur_log_error("Failed to create type system");
        return false;
    }
    // The old type system held the placeholder schema of the description.
    zur_destroy_type_system(api->type_system);
    api->type_system = fresh;
    api->schema = nullptr;
    api->schema_index = 0;

    if (context->event_provider) {
        zur_event_provider_t* provider = context->event_provider;
        if (!provider->initialize) {
            zur_log_warning("[%s] Provider %s can not be initialized in pull mode.", kOp,
                            provider->name ? provider->name : "");
            return false;
        }
        provider->initialize(provider, fresh, nullptr, nullptr);
        if (fresh->num_schemas > 0) {
            api->schema = fresh->schemas[1];
            api->schema_index = 0;
        }
        zur_log_debug("[%s] finished for events", kOp);
        return true;
    }
    if (context->counter_provider && context->counters_plugin) {
        // The collector takes its counters schema from the type system.
        if (!fresh->counters_schema) fresh->counters_schema = zur_create_counters_schema();
        context->counters_plugin->initialize(context->counters_plugin, fresh, nullptr, nullptr);
        zur_log_debug("[%s] finished for counters", kOp);
        SelectCounters(context);
        return true;
    }
    return false;
}

// --- sources ---------------------------------------------------------------------

bool BuildSourceContexts(zur_plugin_runner_context_t* context)
{
    const uint64_t count = context->sources->count;
    context->source_contexts =
        static_cast<zur_api_context_t**>(calloc(count ? count : 1, sizeof(zur_api_context_t*)));
    if (!context->source_contexts) {
        zur_log_error("Failed to allocate clones array");
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const zur_source_t* source = context->sources->sources[i];
        zur_log_info("source %d: id='%s', tag='%s'", static_cast<int>(i), source->id, source->tag);
        zur_api_params_t* copy = zur_api_params_create();
        if (!copy) {
            zur_log_error("Failed to allocate clone params");
            return false;
        }
        if (!zur_api_params_copy(copy, context->api_params)) {
            zur_log_error("Failed to allocate clones values array");
            zur_api_params_delete(copy);
            return false;
        }
        free(copy->source_id);
        free(copy->source_tag);
        copy->source_id = strdup(source->id);
        copy->source_tag = strdup(source->tag);
        if (!copy->source_id || !copy->source_tag) {
            zur_log_error("Failed to strdup source_id or source_tag for source %d", static_cast<int>(i));
            zur_api_params_delete(copy);
            return false;
        }
        zur_api_context_t* clone = zur_api_clone_context(context->api_context, copy);
        zur_api_params_delete(copy);
        if (!clone) {
            zur_log_error("Failed to clone context for source %d", static_cast<int>(i));
            return false;
        }
        context->source_contexts[context->num_source_contexts++] = clone;
    }
    return true;
}

void DestroySourceContexts(zur_plugin_runner_context_t* context)
{
    for (uint32_t i = 0; i < context->num_source_contexts; ++i)
        zur_api_destroy_context(context->source_contexts[i]);
    free(context->source_contexts);
    context->source_contexts = nullptr;
    context->num_source_contexts = 0;
}

bool SetSourceConfigFromProvider(zur_plugin_runner_context_t* context)
{
    static const char kOp[] = "set_source_config_from_provider";
    zur_event_provider_t* record = nullptr;
    if (context->event_provider && context->event_provider->get_page_hint)
        record = context->event_provider;
    else if (context->counter_provider && context->counters_plugin && context->counters_plugin->get_page_hint)
        record = context->counters_plugin;
    if (!record) return true;
    auto* hint = static_cast<zur_page_hint_t*>(calloc(1, sizeof(zur_page_hint_t)));
    if (!hint) {
        zur_log_error("[%s] memory allocation error", kOp);
        return false;
    }
    if (!record->get_page_hint(record, 0, hint)) {
        zur_log_error("[%s] could not get source config", kOp);
        free(hint);
        return false;
    }
    free(context->source_config);
    context->source_config = hint;
    return true;
}

int StartLocked(zur_plugin_runner_context_t* context)
{
    zur_plugin_runner_params_t* p = context->params;
    if (p->set_logger) {
        if (p->log_file)
            zur_init_file_logger(p->log_file, p->log_level);
        else
            zur_init_stderr_logger(p->log_level);
        SetVariable("ZUR_API_SKIP_LOGGER_INIT", "1");
    }
    if (p->buffer_size > p->file_size) {
        zur_log_warning("Configured buffer size (%lu) is bigger than file size (%lu). Adjusting to file size",
                        static_cast<unsigned long>(p->buffer_size), static_cast<unsigned long>(p->file_size));
        p->buffer_size = p->file_size;
    }
    zur_custom_options* dictionary = context->custom_opts;
    if (p->custom_opts_fname) {
        dictionary = ReadCustomOptionsFile(p->custom_opts_fname);
        if (!dictionary) return 1;
        // The options record keeps the file's dictionary for the providers.
        if (!EnsureStubOptions(context)) {
            zur_log_error("Failed to allocate zur_options_t");
            zur_dict_delete(dictionary);
            return -1;
        }
        AttachCustomOptions(context, dictionary);
    }

    const char* libs_list = zur_dict_get(context->custom_opts, kLibsListKey);
    zur_log_info("---------------------------------------");
    zur_log_info("Running with:");
    zur_log_info("Plugin(s):            %s", p->so_lib_name ? p->so_lib_name : (libs_list ? libs_list : ""));
    zur_log_info("Number of iterations: %lu", static_cast<unsigned long>(p->num_iters));
    zur_log_info("Sampling interval:    %lu us", static_cast<unsigned long>(p->sample_time_us));
    zur_log_info("IPC:                  %s", OnOff(p->use_ipc));
    zur_log_info("IPC dir:              %s", p->ipc_dir ? p->ipc_dir : kDefaultIpcDir);
    zur_log_info("File Write:           %s", OnOff(p->use_file_write));
    zur_log_info("Data root:            %s", p->data_root ? p->data_root : "");
    if (p->custom_opts_fname) {
        zur_log_info("Custom options file:  %s", p->custom_opts_fname);
        zur_dict_dump(dictionary, "Custom options:");
        zur_log_warning("This might override context custom options");
    }
    zur_log_info("---------------------------------------");

    const bool loaded = libs_list
                            ? LoadProviders(context, libs_list, dictionary)
                            : LoadProvider(context, p->so_lib_name, dictionary, p->exit_on_plugin_load_error);
    if (!loaded) {
        zur_log_error("Failed to initialize provider");
        return -1;
    }

    context->api_params = BuildApiParams(context);
    if (!context->api_params) return -1;

    auto* description = static_cast<zur_api_provider_t*>(calloc(1, sizeof(zur_api_provider_t)));
    const zur_event_provider_t* named = context->event_provider;
    if (context->counter_provider) named = nullptr;
    const char* name = "";
    const char* text = "";
    if (context->counter_provider) {
        const bool single = context->num_plugin_handles == 1;
        name = single ? context->counter_provider->name : context->counters_plugin->name;
        text = single ? context->counter_provider->description : context->counters_plugin->description;
    } else if (named) {
        name = named->name;
        text = named->description;
    }
    if (description) {
        description->provider_version = 1;
        description->name = strdup(name ? name : "");
        description->description = strdup(text ? text : "");
        description->data = context;
        description->initialize = ApiProviderInitialize;
    }
    if (!description || !description->name || !description->description) {
        if (description) {
            free(const_cast<char*>(description->name));
            free(const_cast<char*>(description->description));
            free(description);
        }
        zur_log_error("Failed to allocate zur_api_provider_t");
        zur_log_warning("Unable to create api provider");
        return -1;
    }
    context->api_provider = description;

    context->api_context = zur_api_create_context(context->api_params, description);
    if (!context->api_context) {
        zur_log_warning("Unable to create zur_api context");
        return -1;
    }
    zur_log_debug("Created zur_api global = %p", static_cast<void*>(context->api_context));

    if (context->counter_provider)
        context->sources = counters_provider_get_sources(context->counters_plugin);
    else if (context->event_provider)
        context->sources = context->event_provider->get_sources
                               ? context->event_provider->get_sources(context->event_provider)
                               : zur_create_default_source_array("events");
    if (!context->sources) {
        zur_log_error("Unable to get api context clones by provider sources");
        return -1;
    }
    if (!BuildSourceContexts(context)) {
        DestroySourceContexts(context);
        return -1;
    }
    if (!SetSourceConfigFromProvider(context)) {
        zur_log_error("Unable to get source config by provider sources");
        return -1;
    }
    zur_log_debug("Starting provider");
    if (context->counter_provider)
        zur_counters_plugin_start(context->counters_plugin);
    else if (context->event_provider && context->event_provider->start)
        context->event_provider->start(context->event_provider);
    zur_log_debug("Provider started");
    return 0;
}

// The driven record of a context: its event provider, else the meta-plug-in.
zur_event_provider_t* DrivenRecord(const zur_plugin_runner_context_t* context)
{
    if (context->event_provider) return context->event_provider;
    return context->counters_plugin;
}

// Hands the page's data after its header and leading schemas blocks.
void OfferPage(const zur_data_page_t* page, uint32_t index, zur_plugin_runner_page_cb_t callback)
{
    const auto* base = reinterpret_cast<const uint8_t*>(page);
    uint64_t offset = ZUR_DATA_PAGE_HEADER_SIZE;
    const uint64_t end = page->filled_bytes <= page->page_size ? page->filled_bytes : page->page_size;
    while (offset + ZUR_SCHEMA_BLOCK_SIZE <= end && zur_magic_value_match_type(base + offset, 'S'))
        offset += ZUR_SCHEMA_BLOCK_SIZE;
    if (offset > end) offset = end;
    callback(index, end - offset, base + offset);
}

} // namespace

int zur_plugin_runner_start(zur_plugin_runner_context_t* context)
{
    if (!context || !context->params) {
        zur_log_error("Unable to start zur_plugin_runner: context is NULL");
        return -1;
    }
    // One critical section for every environment write and the API
    // context creation that reads the variables back.
    EnvironmentWriteLock lock;
    return StartLocked(context);
}

bool zur_plugin_runner_do_loop_iteration(zur_plugin_runner_context_t* context, uint32_t source_index,
                                         zur_plugin_runner_page_cb_t callback)
{
    if (!context || source_index >= context->num_source_contexts) {
        zur_log_error("[zur_plugin_runner] unable to get context for source_idx %d, num of contexts %d",
                      static_cast<int>(source_index),
                      context ? static_cast<int>(context->num_source_contexts) : 0);
        return false;
    }
    zur_event_provider_t* record = DrivenRecord(context);
    if (!record || !record->progress) {
        zur_log_error("[zur_plugin_runner] no event_provider or counters_plugin set for source_idx %d",
                      static_cast<int>(source_index));
        return false;
    }
    zur_api_context_t* api = context->source_contexts[source_index];
    while (true) {
        zur_data_page_t* page = api->current_page;
        zur_data_serializer_t* serializer = api->serializer;
        if (page) {
            zur_data_serializer_reset(serializer, api->type_system, page);
        } else {
            serializer->type_system = api->type_system;
            serializer->buffer = nullptr;
            serializer->capacity = 0;
            serializer->used = 0;
        }
        const int result =
            record->progress(record, static_cast<uint16_t>(source_index), serializer, api->type_system);
        zur_log_debug("status = %s", zur_progress_result_name(result));
        if (result == ZUR_PROGRESS_ERROR) {
            zur_log_error("[api] provider %s source %d progress failed with an error",
                          record->name ? record->name : "", static_cast<int>(source_index));
            return true;
        }
        if (result == ZUR_PROGRESS_FATAL_ERROR) {
            zur_log_error(
                "[api] provider %s source %d progress failed with a fatal error. Stopping plugin runner.",
                record->name ? record->name : "", static_cast<int>(source_index));
            return false;
        }
        if (page) zur_data_page_consume_free_space(page, serializer->used);
        const bool forcing = result == ZUR_PROGRESS_SUCCESS || result == ZUR_PROGRESS_MORE_DATA ||
                             result == ZUR_PROGRESS_FORCE_SYNC;
        if (callback && forcing) {
            if (page) OfferPage(page, source_index, callback);
            zur_log_debug("[zur_plugin_runner] force_write");
            // Forcing swaps the API context's page itself; a second swap of
            // its page manager would leave the context on a page the manager
            // already handed on.
            zur_api_force_write(api);
            if (result == ZUR_PROGRESS_MORE_DATA) continue;
            return true;
        }
        if (!callback && result == ZUR_PROGRESS_MORE_DATA) {
            zur_api_force_write(api);
            continue;
        }
        if (result == ZUR_PROGRESS_BATCH_HAS_MORE_DATA) continue;
        return true;
    }
}

bool zur_plugin_runner_do_loop(zur_plugin_runner_context_t* context, zur_plugin_runner_page_cb_t callback)
{
    if (!context || !context->params) return false;
    const uint64_t interval = context->params->sample_time_us;
    const bool busy_wait = context->params->busy_wait_sampling;
    const bool log_iterations = context->params->log_iterations;
    if (interval <= 2000 && !busy_wait)
        zur_log_warning(
            "[zur_plugin_runner] Small time interval with sleep detected (%lu usec). Consider enabling "
            "busy_wait_sampling, as it is more accurate than sleep for high frequency sampling",
            static_cast<unsigned long>(interval));
    uint64_t iteration = 0;
    while (!__atomic_load_n(&context->stop_flag, __ATOMIC_ACQUIRE)) {
        if (log_iterations) {
            zur_log_info("=======================================================");
            zur_log_info("    iter = %lu", static_cast<unsigned long>(iteration));
        }
        const uint64_t started = zur_read_cycle_counter();
        for (uint32_t i = 0; i < context->num_source_contexts; ++i)
            zur_plugin_runner_do_loop_iteration(context, i, callback);
        const uint64_t elapsed = zur_convert_cycles_to_usec(zur_read_cycle_counter() - started);
        if (elapsed < interval) {
            if (busy_wait) {
                while (zur_convert_cycles_to_usec(zur_read_cycle_counter() - started) < interval) {
                }
            } else {
                usleep(static_cast<useconds_t>(interval - elapsed));
            }
        }
        ++iteration;
        const uint64_t limit = context->params->num_iters;
        if (limit != 0 && iteration >= limit) return true;
    }
    zur_log_info("[zur_plugin_runner] Stop signal detected: exiting loop...");
    return true;
}

void zur_plugin_runner_stop(zur_plugin_runner_context_t* context)
{
    if (!context) return;
    zur_log_debug("Stopping provider");
    if (context->counter_provider && context->counters_plugin)
        zur_counters_plugin_stop(context->counters_plugin);
    else if (context->event_provider && context->event_provider->stop)
        context->event_provider->stop(context->event_provider);
    zur_log_debug("Provider has stopped");
}
