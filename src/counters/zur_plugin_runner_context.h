#pragma once

// The plug-in runner context: runs one provider library (or a list of
// them) by itself, on the caller's thread, through the provider data API.
// The caller creates a context, sets its parameters, starts it, runs the
// sampling loop, stops and destroys it.
//
// Ownership: the caller owns the context until zur_plugin_runner_destroy_context;
// the context owns its libraries, API contexts, options and texts.
// Threads: one thread at a time uses a context, except that any thread may
// call zur_plugin_runner_initiate_loop_termination while the loop or
// zur_plugin_runner_wait_for_stop runs.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "counters/zur_api.h"
#include "data/zur_provider.h"
#include "data/zur_source.h"

ZUR_BEGIN_DECLS

typedef struct zur_plugin_runner_params {
    char* so_lib_name;
    char* custom_opts_fname;
    bool use_ipc;
    char* ipc_dir;
    char* fluentbit_config_dir;
    char* prometheus_endpoint;
    char* prometheus_cset_dir;
    uint64_t sample_time_us;
    bool busy_wait_sampling;
    uint64_t num_iters; // 0: no limit
    uint64_t buffer_size;
    int log_level;
    char* log_file;
    char* include_names_file;
    char* name_match;
    bool set_logger;
    bool log_iterations;
    bool use_file_write;
    char* data_root;
    uint64_t file_size;
    char* enabled_exporters;  // comma list
    char* disabled_exporters; // comma list
    char* otel_receiver;
    char* remote_write_receiver;
    bool exit_on_plugin_load_error;
} zur_plugin_runner_params_t;

typedef struct zur_plugin_runner_context {
    void** plugin_handles;
    uint8_t num_plugin_handles;
    zur_api_context_t* api_context;
    zur_api_params_t* api_params;
    uint32_t num_source_contexts;
    zur_api_context_t** source_contexts;
    zur_provider_t* counter_provider;
    zur_event_provider_t* event_provider;
    zur_event_provider_t* counters_plugin;
    zur_source_array_t* sources;
    zur_page_hint_t* source_config;
    zur_options_t* stub_options;
    zur_api_provider_t* api_provider;
    zur_plugin_runner_params_t* params;
    uint8_t stop_flag; // read and written atomically
    zur_custom_options* custom_opts;
} zur_plugin_runner_context_t;

// Receives a page of a source without its leading schemas blocks.
typedef void (*zur_plugin_runner_page_cb_t)(uint32_t source_index, uint64_t byte_count,
                                            const void* first_block);

// Life cycle and access.
ZUR_EXPORT zur_plugin_runner_context_t*
zur_plugin_runner_init_context(const zur_plugin_runner_params_t* params, const char* const (*pairs)[2]);
ZUR_EXPORT bool zur_plugin_runner_set_runner_params(zur_plugin_runner_context_t* context,
                                                    const zur_plugin_runner_params_t* params);
ZUR_EXPORT bool zur_plugin_runner_set_custom_params(zur_plugin_runner_context_t* context,
                                                    const char* const (*pairs)[2]);
ZUR_EXPORT bool internal_zur_api_plugin_runner_set_custom_params(zur_plugin_runner_context_t* context,
                                                                 const zur_custom_options* dictionary);
ZUR_EXPORT bool zur_plugin_runner_add_plugin_option(zur_plugin_runner_context_t* context, const char* key,
                                                    const char* value);
ZUR_EXPORT int zur_plugin_runner_start(zur_plugin_runner_context_t* context);
ZUR_EXPORT bool zur_plugin_runner_do_loop(zur_plugin_runner_context_t* context,
                                          zur_plugin_runner_page_cb_t callback);
ZUR_EXPORT bool zur_plugin_runner_do_loop_iteration(zur_plugin_runner_context_t* context,
                                                    uint32_t source_index,
                                                    zur_plugin_runner_page_cb_t callback);
ZUR_EXPORT void zur_plugin_runner_stop(zur_plugin_runner_context_t* context);
ZUR_EXPORT bool zur_plugin_runner_initiate_loop_termination(zur_plugin_runner_context_t* context);
ZUR_EXPORT void zur_plugin_runner_wait_for_stop(zur_plugin_runner_context_t* context, uint64_t interval_us,
                                                uint64_t timeout_s);
ZUR_EXPORT bool zur_plugin_runner_is_self_managed(const zur_plugin_runner_context_t* context);
ZUR_EXPORT uint32_t zur_plugin_runner_get_auto_stop_timeout(const zur_plugin_runner_context_t* context);
ZUR_EXPORT uint32_t zur_plugin_runner_get_sources_num(const zur_plugin_runner_context_t* context);
// Texts in malloc memory, released with zur_plugin_runner_free.
ZUR_EXPORT char* zur_plugin_runner_get_schema(const zur_plugin_runner_context_t* context,
                                              uint32_t source_index, bool pretty);
ZUR_EXPORT char* zur_plugin_runner_get_schema_id(const zur_plugin_runner_context_t* context,
                                                 uint32_t source_index);
ZUR_EXPORT void zur_plugin_runner_free(void* pointer);
ZUR_EXPORT zur_counters_schema_t*
internal_zur_plugin_runner_get_counters_schema(const zur_plugin_runner_context_t* context);
ZUR_EXPORT zur_schema_t*
internal_zur_plugin_runner_get_events_schema(const zur_plugin_runner_context_t* context);
ZUR_EXPORT void zur_plugin_runner_destroy_context(zur_plugin_runner_context_t* context);

// Setters.
ZUR_EXPORT bool zur_plugin_runner_set_so_lib_name(zur_plugin_runner_context_t* context, const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_opts_fname(zur_plugin_runner_context_t* context, const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_use_ipc(zur_plugin_runner_context_t* context, bool value);
ZUR_EXPORT bool zur_plugin_runner_set_ipc_dir(zur_plugin_runner_context_t* context, const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_fluentbit_config_dir(zur_plugin_runner_context_t* context,
                                                           const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_prometheus_endpoint(zur_plugin_runner_context_t* context,
                                                          const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_prometheus_cset_dir(zur_plugin_runner_context_t* context,
                                                          const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_sample_time_us(zur_plugin_runner_context_t* context, uint64_t value);
ZUR_EXPORT bool zur_plugin_runner_set_sample_time_ms(zur_plugin_runner_context_t* context, uint64_t value);
ZUR_EXPORT bool zur_plugin_runner_set_busy_wait_sampling(zur_plugin_runner_context_t* context, bool value);
ZUR_EXPORT bool zur_plugin_runner_set_num_iters(zur_plugin_runner_context_t* context, uint64_t value);
ZUR_EXPORT bool zur_plugin_runner_set_buffer_size(zur_plugin_runner_context_t* context, uint64_t value);
ZUR_EXPORT bool zur_plugin_runner_set_log_level(zur_plugin_runner_context_t* context, int value);
ZUR_EXPORT bool zur_plugin_runner_set_log_file(zur_plugin_runner_context_t* context, const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_include_names_file(zur_plugin_runner_context_t* context,
                                                         const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_name_match(zur_plugin_runner_context_t* context, const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_set_logger(zur_plugin_runner_context_t* context, bool value);
ZUR_EXPORT bool zur_plugin_runner_set_log_iterations(zur_plugin_runner_context_t* context, bool value);
ZUR_EXPORT bool zur_plugin_runner_set_use_file_write(zur_plugin_runner_context_t* context, bool value);
ZUR_EXPORT bool zur_plugin_runner_set_data_root(zur_plugin_runner_context_t* context, const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_file_size(zur_plugin_runner_context_t* context, uint64_t value);
ZUR_EXPORT bool zur_plugin_runner_set_enabled_exporters(zur_plugin_runner_context_t* context,
                                                        const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_disabled_exporters(zur_plugin_runner_context_t* context,
                                                         const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_open_telemetry_receiver(zur_plugin_runner_context_t* context,
                                                              const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_remote_write_receiver(zur_plugin_runner_context_t* context,
                                                            const char* value);
ZUR_EXPORT bool zur_plugin_runner_set_exit_on_plugin_load_error(zur_plugin_runner_context_t* context,
                                                                bool value);
ZUR_EXPORT bool zur_plugin_runner_set_enabled_providers(zur_plugin_runner_context_t* context,
                                                        const char* value, size_t length);
ZUR_EXPORT bool zur_plugin_runner_set_disabled_providers(zur_plugin_runner_context_t* context,
                                                         const char* value, size_t length);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::runner_context {
// Registers the host logger with one opened library (name for messages).
void RegisterLogger(void* handle, const char* path);
} // namespace zur::runner_context
#endif
