// The plug-in runner context record: creation, parameters, custom
// parameters, small accessors and destruction.

#include "counters/zur_plugin_runner_context.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_string_array.h"
#include "counters/zur_api_context_impl.h"
#include "counters/zur_counters_meta_plugin.h"
#include "data/zur_schema_json.h"

namespace {

constexpr const char kCustomOp[] = "internal_zur_api_plugin_runner_set_custom_params";

// The names whose null-context message keeps the historic "contest" word.
bool UsesContestWord(const char* name)
{
    static const char* const kNames[] = {"so_lib_name",   "custom_opts_fname", "ipc_dir",
                                         "data_root",     "use_ipc",           "use_file_write",
                                         "include_names", "name_match",        "exit_on_plugin_load_error",
                                         "num_iters",     "buffer_size",       "log_level",
                                         "log_file",      "enabled_exporters", "disabled_exporters"};
    for (const char* n : kNames)
        if (strcmp(n, name) == 0) return true;
    return false;
}

void SetFailed(const char* name, const char* reason)
{
    zur_log_error("Unable to set %s for zur_plugin_runner: %s", name, reason);
}

// The parameters record of a usable context, or null after the message.
zur_plugin_runner_params_t* ParamsOf(zur_plugin_runner_context_t* context, const char* name)
{
    if (!context) {
        SetFailed(name, UsesContestWord(name) ? "contest is NULL" : "context is NULL");
        return nullptr;
    }
    if (!context->params) {
        SetFailed(name, "ctx->params is NULL");
        return nullptr;
    }
    return context->params;
}

// A required text: null fails.
bool SetRequiredText(zur_plugin_runner_context_t* context, const char* name,
                     char* zur_plugin_runner_params_t::*field, const char* value)
{
    zur_plugin_runner_params_t* params = ParamsOf(context, name);
    if (!params) return false;
    if (!value) {
        const std::string reason = std::string(name) + " is NULL";
        SetFailed(name, reason.c_str());
        return false;
    }
    char* copy = strdup(value);
    if (!copy) {
        SetFailed(name, "unable to allocate memory");
        return false;
    }
    free(params->*field);
    params->*field = copy;
    return true;
}

// An optional text: null keeps the old value (or clears it with `clear_on_null`).
bool SetOptionalText(zur_plugin_runner_context_t* context, const char* name,
                     char* zur_plugin_runner_params_t::*field, const char* value, bool clear_on_null)
{
    zur_plugin_runner_params_t* params = ParamsOf(context, name);
    if (!params) return false;
    if (!value) {
        if (clear_on_null) {
            free(params->*field);
            params->*field = nullptr;
        }
        return true;
    }
    char* copy = strdup(value);
    if (!copy) {
        SetFailed(name, "unable to allocate memory");
        return false;
    }
    free(params->*field);
    params->*field = copy;
    return true;
}

template <typename T>
bool SetValue(zur_plugin_runner_context_t* context, const char* name, T zur_plugin_runner_params_t::*field,
              T value)
{
    zur_plugin_runner_params_t* params = ParamsOf(context, name);
    if (!params) return false;
    params->*field = value;
    return true;
}

bool SetProviderList(zur_plugin_runner_context_t* context, const char* name, bool enabled, const char* value,
                     size_t length)
{
    if (!ParamsOf(context, name)) return false;
    const char* what = enabled ? "enabled" : "disabled";
    zur_string_array_t* list = value ? zur_string_array_from_comma_separated_string(value, length) : nullptr;
    if (!list) {
        zur_log_error("Unable to create %s providers", what);
        return false;
    }
    if (!context->stub_options) {
        context->stub_options = static_cast<zur_options_t*>(calloc(1, sizeof(zur_options_t)));
        if (!context->stub_options) {
            zur_log_error("Unable to create %s providers - memory allocation error", what);
            zur_free_string_array(list);
            return false;
        }
    }
    zur_string_array_t** slot =
        enabled ? &context->stub_options->enabled_providers : &context->stub_options->disabled_providers;
    if (*slot) {
        zur_log_warning("%s providers was previously set. overriding with new configuration", what);
        zur_free_string_array(*slot);
    }
    *slot = list;
    return true;
}

void FreeParams(zur_plugin_runner_params_t* params)
{
    if (!params) return;
    char* zur_plugin_runner_params_t::*texts[] = {&zur_plugin_runner_params_t::so_lib_name,
                                                  &zur_plugin_runner_params_t::custom_opts_fname,
                                                  &zur_plugin_runner_params_t::ipc_dir,
                                                  &zur_plugin_runner_params_t::fluentbit_config_dir,
                                                  &zur_plugin_runner_params_t::prometheus_endpoint,
                                                  &zur_plugin_runner_params_t::prometheus_cset_dir,
                                                  &zur_plugin_runner_params_t::log_file,
                                                  &zur_plugin_runner_params_t::include_names_file,
                                                  &zur_plugin_runner_params_t::name_match,
                                                  &zur_plugin_runner_params_t::data_root,
                                                  &zur_plugin_runner_params_t::enabled_exporters,
                                                  &zur_plugin_runner_params_t::disabled_exporters,
                                                  &zur_plugin_runner_params_t::otel_receiver,
                                                  &zur_plugin_runner_params_t::remote_write_receiver};
    for (auto field : texts)
        free(params->*field);
    free(params);
}

int DefaultLogLevel()
{
    const char* text = zur_getenv("ZUR_API_LOG_LEVEL");
    int level = 0;
    if (text && sscanf(text, "%d", &level) == 1) return level;
    return ZUR_LOG_LEVEL_ERROR;
}

// Outcome of reading an unsigned decimal custom value.
enum class Number { kAbsent, kInvalid, kValid };

Number ReadNumber(const zur_custom_options* dict, const char* key, uint64_t* out)
{
    const char* text = zur_dict_get(dict, key);
    if (!text) return Number::kAbsent;
    unsigned long value = 0;
    // A value is valid when it begins with an unsigned decimal number.
    if (text[0] < '0' || text[0] > '9' || sscanf(text, "%lu", &value) != 1) {
        zur_log_warning("[%s] Invalid value for %s. Expected positive number, got '%s'", kCustomOp, key,
                        text);
        return Number::kInvalid;
    }
    *out = value;
    return Number::kValid;
}

const char* EnableWord(bool value)
{
    return value ? "enable" : "disable";
}

using BoolSetter = bool (*)(zur_plugin_runner_context_t*, bool);
using TextSetter = bool (*)(zur_plugin_runner_context_t*, const char*);
using NumberSetter = bool (*)(zur_plugin_runner_context_t*, uint64_t);

bool ApplyBool(zur_plugin_runner_context_t* context, const zur_custom_options* dict, const char* key,
               BoolSetter set, const char* what)
{
    const char* text = zur_dict_get(dict, key);
    if (!text) return true;
    const bool value = zur_string_to_boolean(text);
    if (set(context, value)) return true;
    zur_log_error("[%s] Could not %s %s", kCustomOp, EnableWord(value), what);
    return false;
}

bool ApplyText(zur_plugin_runner_context_t* context, const zur_custom_options* dict, const char* key,
               TextSetter set, const char* message)
{
    const char* text = zur_dict_get(dict, key);
    if (!text) return true;
    if (set(context, text)) return true;
    zur_log_error(message, kCustomOp, text);
    return false;
}

bool ApplyNumber(zur_plugin_runner_context_t* context, const zur_custom_options* dict, const char* key,
                 NumberSetter set, bool invalid_fails)
{
    uint64_t value = 0;
    switch (ReadNumber(dict, key, &value)) {
    case Number::kAbsent: return true;
    case Number::kInvalid: return !invalid_fails;
    case Number::kValid: break;
    }
    if (set(context, value)) return true;
    zur_log_error("[%s] Could not set %s from input %s", kCustomOp, key, zur_dict_get(dict, key));
    return false;
}

bool SetProvidersText(zur_plugin_runner_context_t* context, const char* text)
{
    return zur_plugin_runner_set_enabled_providers(context, text, strlen(text));
}

bool SetDisabledProvidersText(zur_plugin_runner_context_t* context, const char* text)
{
    return zur_plugin_runner_set_disabled_providers(context, text, strlen(text));
}

bool HasProviders(const zur_plugin_runner_context_t* context)
{
    return context && (context->event_provider || context->counters_plugin);
}

// The per-source context of `index`, or null after the schema-index error.
zur_api_context_t* SchemaContext(const zur_plugin_runner_context_t* context, uint32_t index)
{
    if (index >= context->num_source_contexts || !context->source_contexts) {
        zur_log_error("[zur_plugin_runner] unable to get context for schema_index %d, num of contexts %d",
                      static_cast<int>(index), static_cast<int>(context->num_source_contexts));
        return nullptr;
    }
    return context->source_contexts[index];
}

} // namespace

namespace zur::runner_context {

void RegisterLogger(void* handle, const char* path)
{
    using Register = bool (*)(zur_logger_ctx_t*);
    dlerror();
    auto reg = reinterpret_cast<Register>(dlsym(handle, "zur_register_logger"));
    if (!reg) {
        const char* why = dlerror();
        zur_log_warning("Could not set plugin logger: %s (%s)", why ? why : "", path ? path : "");
        return;
    }
    zur_logger_ctx_t* logger = zur_get_logger_ctx();
    if (!logger) {
        zur_log_error("Could not get logger ctx");
        return;
    }
    if (reg(logger))
        zur_log_debug("Successfully registered plugin logger (%s)", path ? path : "");
    else
        zur_log_error("Could not register plugin logger (%s)", path ? path : "");
    zur_destroy_logger_ctx(logger);
}

} // namespace zur::runner_context

zur_plugin_runner_context_t* zur_plugin_runner_init_context(const zur_plugin_runner_params_t* params,
                                                            const char* const (*pairs)[2])
{
    auto* context = static_cast<zur_plugin_runner_context_t*>(calloc(1, sizeof(zur_plugin_runner_context_t)));
    if (!context) {
        zur_log_error("Unable to allocate memory for plugin runner context");
        return nullptr;
    }
    context->params = static_cast<zur_plugin_runner_params_t*>(calloc(1, sizeof(zur_plugin_runner_params_t)));
    if (!context->params) {
        zur_log_error("Unable to allocate memory for plugin runner params");
        zur_log_error("Unable to initialize params for plugin runner context");
        zur_plugin_runner_destroy_context(context);
        return nullptr;
    }
    zur_plugin_runner_params_t* own = context->params;
    own->sample_time_us = 1000;
    own->num_iters = 1000;
    own->buffer_size = 61440;
    own->log_level = DefaultLogLevel();
    own->set_logger = true;
    own->log_iterations = true;
    own->use_file_write = true;
    own->file_size = 1048576;
    own->name_match = strdup("wildcard");
    if (!own->name_match) {
        zur_log_error("Unable to allocate memory for name_match");
        zur_log_error("Unable to initialize params for plugin runner context");
        zur_plugin_runner_destroy_context(context);
        return nullptr;
    }
    own->data_root = strdup("zur_plugin_runner_data_root");
    if (!own->data_root) {
        zur_log_error("Unable to allocate memory for data_root");
        zur_log_error("Unable to initialize params for plugin runner context");
        zur_plugin_runner_destroy_context(context);
        return nullptr;
    }
    if (params && !zur_plugin_runner_set_runner_params(context, params)) {
        zur_log_error("Unable to set runner params for plugin runner context");
        zur_plugin_runner_destroy_context(context);
        return nullptr;
    }
    if (pairs && !zur_plugin_runner_set_custom_params(context, pairs)) {
        zur_log_error("Unable to set custom params for plugin runner context");
        zur_plugin_runner_destroy_context(context);
        return nullptr;
    }
    return context;
}

bool zur_plugin_runner_set_runner_params(zur_plugin_runner_context_t* context,
                                         const zur_plugin_runner_params_t* params)
{
    if (!params) return false;
    if (!zur_plugin_runner_set_so_lib_name(context, params->so_lib_name)) return false;
    if (params->custom_opts_fname && !zur_plugin_runner_set_opts_fname(context, params->custom_opts_fname))
        return false;
    if (!zur_plugin_runner_set_use_ipc(context, params->use_ipc)) return false;
    if (params->ipc_dir && !zur_plugin_runner_set_ipc_dir(context, params->ipc_dir)) return false;
    if (!zur_plugin_runner_set_sample_time_us(context, params->sample_time_us)) return false;
    if (!zur_plugin_runner_set_num_iters(context, params->num_iters)) return false;
    if (!zur_plugin_runner_set_log_level(context, params->log_level)) return false;
    if (!zur_plugin_runner_set_use_file_write(context, params->use_file_write)) return false;
    if (params->use_file_write && params->data_root &&
        !zur_plugin_runner_set_data_root(context, params->data_root))
        return false;
    return zur_plugin_runner_set_exit_on_plugin_load_error(context, params->exit_on_plugin_load_error);
}

bool zur_plugin_runner_set_custom_params(zur_plugin_runner_context_t* context, const char* const (*pairs)[2])
{
    if (!context) return false;
    zur_custom_options* dict = zur_dict_create();
    if (!dict) {
        zur_log_error("Unable to create custom options object");
        return false;
    }
    // The options record may still point at the old dictionary.
    if (context->stub_options && context->stub_options->custom_options == context->custom_opts)
        context->stub_options->custom_options = nullptr;
    zur_dict_delete(context->custom_opts);
    context->custom_opts = dict;
    for (size_t i = 0; pairs && pairs[i][0]; ++i) {
        const char* value = pairs[i][1] ? pairs[i][1] : "";
        if (!zur_dict_add(dict, pairs[i][0], value)) {
            zur_log_error("Unable to parse param = '%s'='%s'", pairs[i][0], value);
            return false;
        }
    }
    return internal_zur_api_plugin_runner_set_custom_params(context, dict);
}

bool internal_zur_api_plugin_runner_set_custom_params(zur_plugin_runner_context_t* context,
                                                      const zur_custom_options* dictionary)
{
    if (!context) return false;
    const zur_custom_options* dict = dictionary ? dictionary : context->custom_opts;
    if (!dict) return true;

    if (!ApplyBool(context, dict, "set-logger", zur_plugin_runner_set_set_logger, "set logger")) return false;
    if (const char* text = zur_dict_get(dict, "log-level")) {
        uint8_t level = 0;
        if (!string_to_u8(text, &level)) {
            zur_log_error("ERROR: bad log_level: %s\n", text);
            return false;
        }
        if (!zur_plugin_runner_set_log_level(context, level)) {
            zur_log_error("[%s] Could not set log level from value '%d' (taken from '%s'", kCustomOp,
                          static_cast<int>(level), text);
            return false;
        }
    }
    if (!ApplyBool(context, dict, "log-iterations", zur_plugin_runner_set_log_iterations, "log iterations"))
        return false;
    if (!ApplyBool(context, dict, "file-write", zur_plugin_runner_set_use_file_write, "file write"))
        return false;
    if (!ApplyText(context, dict, "so-lib-name", zur_plugin_runner_set_so_lib_name,
                   "[%s] Could not set SO lib name to %s"))
        return false;
    if (!ApplyText(context, dict, "enable-provider", SetProvidersText,
                   "[%s] Could not set enabled providers from input %s"))
        return false;
    if (!ApplyText(context, dict, "disable-provider", SetDisabledProvidersText,
                   "[%s] Could not set disabled providers from input %s"))
        return false;
    if (!ApplyNumber(context, dict, "sample-time-us", zur_plugin_runner_set_sample_time_us, true))
        return false;
    if (!ApplyNumber(context, dict, "num-iterations", zur_plugin_runner_set_num_iters, false)) return false;
    if (const char* text = zur_dict_get(dict, "data-root")) {
        if (!zur_plugin_runner_set_data_root(context, text)) {
            zur_log_error("[%s] Could not set %s from input %s", kCustomOp, "data-root", text);
            return false;
        }
    }
    if (!ApplyBool(context, dict, "busy-wait-sampling", zur_plugin_runner_set_busy_wait_sampling,
                   "busy wait sampling"))
        return false;
    struct TextKey {
        const char* key;
        TextSetter set;
        const char* message;
    };
    static const TextKey kTexts[] = {
        {"prometheus-endpoint", zur_plugin_runner_set_prometheus_endpoint,
         "[%s] Could not set prometheus endpoint from input %s"},
        {"prometheus-cset-dir", zur_plugin_runner_set_prometheus_cset_dir,
         "[%s] Could not set prometheus cset dir from input %s"},
        {"fluentbit-config-dir", zur_plugin_runner_set_fluentbit_config_dir,
         "[%s] Could not set fluentbit config dir from input %s"},
        {"enabled-exporters", zur_plugin_runner_set_enabled_exporters,
         "[%s] Could not set enabled exporters from input %s"},
        {"disabled-exporters", zur_plugin_runner_set_disabled_exporters,
         "[%s] Could not set disabled exporters from input %s"},
        {"open-telemetry-receiver", zur_plugin_runner_set_open_telemetry_receiver,
         "[%s] Could not set open telemetry receiver from input %s"},
        {"remote-write-receiver", zur_plugin_runner_set_remote_write_receiver,
         "[%s] Could not set remote write receiver from input %s"},
    };
    for (const TextKey& k : kTexts)
        if (!ApplyText(context, dict, k.key, k.set, k.message)) return false;
    return ApplyNumber(context, dict, "file-size", zur_plugin_runner_set_file_size, true);
}

bool zur_plugin_runner_add_plugin_option(zur_plugin_runner_context_t* context, const char* key,
                                         const char* value)
{
    if (!context) return false;
    if (!context->custom_opts) {
        context->custom_opts = zur_dict_create();
        if (!context->custom_opts) {
            zur_log_error("Unable to create custom_opts dictionary");
            return false;
        }
    }
    return zur_dict_add(context->custom_opts, key, value);
}

bool zur_plugin_runner_initiate_loop_termination(zur_plugin_runner_context_t* context)
{
    if (!context) {
        zur_log_error("Unable to terminate zur_plugin_runner loop: contest is NULL");
        return false;
    }
    __atomic_store_n(&context->stop_flag, 1, __ATOMIC_RELEASE);
    return true;
}

void zur_plugin_runner_wait_for_stop(zur_plugin_runner_context_t* context, uint64_t interval_us,
                                     uint64_t timeout_s)
{
    if (!context) return;
    uint64_t waited_us = 0;
    while (!__atomic_load_n(&context->stop_flag, __ATOMIC_ACQUIRE)) {
        usleep(static_cast<useconds_t>(interval_us));
        if (timeout_s) {
            waited_us += interval_us;
            if (waited_us >= timeout_s * 1000000u) return;
        }
    }
}

bool zur_plugin_runner_is_self_managed(const zur_plugin_runner_context_t* context)
{
    return context && context->source_config && context->source_config->self_managed;
}

uint32_t zur_plugin_runner_get_auto_stop_timeout(const zur_plugin_runner_context_t* context)
{
    return context && context->source_config ? context->source_config->auto_stop_timeout : 0;
}

uint32_t zur_plugin_runner_get_sources_num(const zur_plugin_runner_context_t* context)
{
    return HasProviders(context) ? context->num_source_contexts : 0;
}

char* zur_plugin_runner_get_schema(const zur_plugin_runner_context_t* context, uint32_t source_index,
                                   bool pretty)
{
    if (!HasProviders(context)) return nullptr;
    zur_api_context_t* api = SchemaContext(context, source_index);
    if (!api || !api->type_system) return nullptr;
    return zur_type_system_serialize(api->type_system, pretty);
}

char* zur_plugin_runner_get_schema_id(const zur_plugin_runner_context_t* context, uint32_t source_index)
{
    if (!HasProviders(context)) return nullptr;
    zur_api_context_t* api = SchemaContext(context, source_index);
    if (!api || !api->type_system) return nullptr;
    const zur_type_system_t* ts = api->type_system;
    if (ts->num_schemas > 0 && ts->schemas[1]) return strdup(ts->schemas[1]->schema_id_str);
    if (!ts->counters_schema) return nullptr;
    uint8_t id[ZUR_SCHEMA_ID_SIZE];
    if (!zur_calc_counters_schema_id(id, ts->counters_schema)) return nullptr;
    char text[ZUR_SCHEMA_ID_STRING_SIZE] = {};
    zur_schema_id_to_schema_string(id, text);
    return strdup(text);
}

void zur_plugin_runner_free(void* pointer)
{
    free(pointer);
}

zur_counters_schema_t*
internal_zur_plugin_runner_get_counters_schema(const zur_plugin_runner_context_t* context)
{
    if (!context || !context->counters_plugin) return nullptr;
    zur_collector_t* collector = zur_counters_plugin_collector(context->counters_plugin);
    return collector ? collector->counters_schema : nullptr;
}

zur_schema_t* internal_zur_plugin_runner_get_events_schema(const zur_plugin_runner_context_t* context)
{
    return context && context->api_context ? context->api_context->schema : nullptr;
}

void zur_plugin_runner_destroy_context(zur_plugin_runner_context_t* context)
{
    if (!context) return;
    for (uint32_t i = 0; i < context->num_source_contexts; ++i)
        if (context->source_contexts && context->source_contexts[i])
            zur_api_destroy_context(context->source_contexts[i]);
    free(context->source_contexts);
    context->source_contexts = nullptr;
    context->num_source_contexts = 0;

    zur_destroy_source_array(context->sources);
    free(context->source_config);
    if (context->api_context) zur_api_destroy_context(context->api_context);
    if (context->api_provider) {
        free(const_cast<char*>(context->api_provider->name));
        free(const_cast<char*>(context->api_provider->description));
        free(context->api_provider);
    }

    zur_log_debug("Finalize provider");
    if (context->counters_plugin) zur_destroy_counters_plugin(context->counters_plugin);
    context->counters_plugin = nullptr;
    context->counter_provider = nullptr;
    if (context->event_provider && context->event_provider->finalize)
        context->event_provider->finalize(context->event_provider);
    context->event_provider = nullptr;

    for (uint8_t i = 0; i < context->num_plugin_handles; ++i)
        if (context->plugin_handles[i]) dlclose(context->plugin_handles[i]);
    free(context->plugin_handles);
    zur_log_debug("Provider has been finalized");

    zur_api_params_delete(context->api_params);
    if (context->stub_options) {
        zur_free_string_array(context->stub_options->enabled_providers);
        zur_free_string_array(context->stub_options->disabled_providers);
        // The custom dictionary is the caller's or the context's own, freed below.
        if (context->stub_options->custom_options != context->custom_opts)
            zur_dict_delete(context->stub_options->custom_options);
        free(context->stub_options);
    }

    const bool set_logger = context->params && context->params->set_logger;
    FreeParams(context->params);
    zur_dict_delete(context->custom_opts);
    free(context);
    if (set_logger) zur_close_logger();
}

// Setters.

bool zur_plugin_runner_set_so_lib_name(zur_plugin_runner_context_t* context, const char* value)
{
    return SetRequiredText(context, "so_lib_name", &zur_plugin_runner_params_t::so_lib_name, value);
}

bool zur_plugin_runner_set_opts_fname(zur_plugin_runner_context_t* context, const char* value)
{
    return SetRequiredText(context, "custom_opts_fname", &zur_plugin_runner_params_t::custom_opts_fname,
                           value);
}

bool zur_plugin_runner_set_use_ipc(zur_plugin_runner_context_t* context, bool value)
{
    return SetValue(context, "use_ipc", &zur_plugin_runner_params_t::use_ipc, value);
}

bool zur_plugin_runner_set_ipc_dir(zur_plugin_runner_context_t* context, const char* value)
{
    return SetRequiredText(context, "ipc_dir", &zur_plugin_runner_params_t::ipc_dir, value);
}

bool zur_plugin_runner_set_fluentbit_config_dir(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "fluentbit_config_dir", &zur_plugin_runner_params_t::fluentbit_config_dir,
                           value, false);
}

bool zur_plugin_runner_set_prometheus_endpoint(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "prometheus_endpoint", &zur_plugin_runner_params_t::prometheus_endpoint,
                           value, false);
}

bool zur_plugin_runner_set_prometheus_cset_dir(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "prometheus_cset_dir", &zur_plugin_runner_params_t::prometheus_cset_dir,
                           value, false);
}

bool zur_plugin_runner_set_sample_time_us(zur_plugin_runner_context_t* context, uint64_t value)
{
    return SetValue(context, "sample_time_us", &zur_plugin_runner_params_t::sample_time_us, value);
}

bool zur_plugin_runner_set_sample_time_ms(zur_plugin_runner_context_t* context, uint64_t value)
{
    return SetValue(context, "sample_time_ms", &zur_plugin_runner_params_t::sample_time_us, value * 1000);
}

bool zur_plugin_runner_set_busy_wait_sampling(zur_plugin_runner_context_t* context, bool value)
{
    return SetValue(context, "busy_wait_sampling", &zur_plugin_runner_params_t::busy_wait_sampling, value);
}

bool zur_plugin_runner_set_num_iters(zur_plugin_runner_context_t* context, uint64_t value)
{
    return SetValue(context, "num_iters", &zur_plugin_runner_params_t::num_iters, value);
}

bool zur_plugin_runner_set_buffer_size(zur_plugin_runner_context_t* context, uint64_t value)
{
    return SetValue(context, "buffer_size", &zur_plugin_runner_params_t::buffer_size, value);
}

bool zur_plugin_runner_set_log_level(zur_plugin_runner_context_t* context, int value)
{
    zur_plugin_runner_params_t* params = ParamsOf(context, "log_level");
    if (!params) return false;
    if (value < 0 || value > 7) {
        zur_log_error("Unable to set log_level to %d, valid range is [%d, %d]", value, 0, 7);
        return false;
    }
    params->log_level = value;
    if (params->set_logger)
        for (uint8_t i = 0; i < context->num_plugin_handles; ++i)
            zur::runner_context::RegisterLogger(context->plugin_handles[i], "unknown");
    return true;
}

bool zur_plugin_runner_set_log_file(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "log_file", &zur_plugin_runner_params_t::log_file, value, false);
}

bool zur_plugin_runner_set_include_names_file(zur_plugin_runner_context_t* context, const char* value)
{
    return SetRequiredText(context, "include_names", &zur_plugin_runner_params_t::include_names_file, value);
}

bool zur_plugin_runner_set_name_match(zur_plugin_runner_context_t* context, const char* value)
{
    return SetRequiredText(context, "name_match", &zur_plugin_runner_params_t::name_match, value);
}

bool zur_plugin_runner_set_set_logger(zur_plugin_runner_context_t* context, bool value)
{
    return SetValue(context, "set_logger", &zur_plugin_runner_params_t::set_logger, value);
}

bool zur_plugin_runner_set_log_iterations(zur_plugin_runner_context_t* context, bool value)
{
    return SetValue(context, "log_iterations", &zur_plugin_runner_params_t::log_iterations, value);
}

bool zur_plugin_runner_set_use_file_write(zur_plugin_runner_context_t* context, bool value)
{
    return SetValue(context, "use_file_write", &zur_plugin_runner_params_t::use_file_write, value);
}

bool zur_plugin_runner_set_data_root(zur_plugin_runner_context_t* context, const char* value)
{
    return SetRequiredText(context, "data_root", &zur_plugin_runner_params_t::data_root, value);
}

bool zur_plugin_runner_set_file_size(zur_plugin_runner_context_t* context, uint64_t value)
{
    zur_plugin_runner_params_t* params = ParamsOf(context, "file_size");
    if (!params) return false;
    if (value == 0) {
        SetFailed("file_size", "file_size should be a positive non-zero value");
        return false;
    }
    params->file_size = value;
    return true;
}

bool zur_plugin_runner_set_enabled_exporters(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "enabled_exporters", &zur_plugin_runner_params_t::enabled_exporters,
                           value, true);
}

bool zur_plugin_runner_set_disabled_exporters(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "disabled_exporters", &zur_plugin_runner_params_t::disabled_exporters,
                           value, true);
}

bool zur_plugin_runner_set_open_telemetry_receiver(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "otel_receiver", &zur_plugin_runner_params_t::otel_receiver, value,
                           false);
}

bool zur_plugin_runner_set_remote_write_receiver(zur_plugin_runner_context_t* context, const char* value)
{
    return SetOptionalText(context, "remote_write_receiver",
                           &zur_plugin_runner_params_t::remote_write_receiver, value, false);
}

bool zur_plugin_runner_set_exit_on_plugin_load_error(zur_plugin_runner_context_t* context, bool value)
{
    return SetValue(context, "exit_on_plugin_load_error",
                    &zur_plugin_runner_params_t::exit_on_plugin_load_error, value);
}

bool zur_plugin_runner_set_enabled_providers(zur_plugin_runner_context_t* context, const char* value,
                                             size_t length)
{
    return SetProviderList(context, "enabled_providers", true, value, length);
}

bool zur_plugin_runner_set_disabled_providers(zur_plugin_runner_context_t* context, const char* value,
                                              size_t length)
{
    return SetProviderList(context, "disabled_providers", false, value, length);
}
