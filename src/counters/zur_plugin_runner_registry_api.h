#pragma once

// Plain functions of the plug-in runner registry, as the plug-in manager
// and the collector context call them. A null registry is allowed
// everywhere and does nothing.
//
// Each call goes to zur::plugin_runner::PluginRunnerRegistry; nothing
// thrown leaves them.

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_command_json.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "data/zur_provider.h"

namespace zur::plugin_runner {
class PluginRunnerRegistry;
}

using plugin_runner_registry_t = zur::plugin_runner::PluginRunnerRegistry;

ZUR_BEGIN_DECLS

ZUR_EXPORT plugin_runner_registry_t* plugin_runner_registry_create(void* context,
                                                                   const zur_options_t* options);
ZUR_EXPORT void plugin_runner_registry_destroy(plugin_runner_registry_t* registry);
ZUR_EXPORT size_t plugin_runner_registry_size(plugin_runner_registry_t* registry);
ZUR_EXPORT void plugin_runner_registry_stop_all(plugin_runner_registry_t* registry);
ZUR_EXPORT void plugin_runner_registry_resend_schemas(plugin_runner_registry_t* registry);
ZUR_EXPORT bool plugin_runner_registry_should_use_runner(void* handle, plugin_runner_registry_t* registry,
                                                         const char* path);
ZUR_EXPORT bool plugin_runner_registry_add_counter_provider(plugin_runner_registry_t* registry,
                                                            const char* path,
                                                            zur_construct_counter_provider_t constructor,
                                                            const zur_options_t* options);
ZUR_EXPORT bool plugin_runner_registry_add_event_provider(plugin_runner_registry_t* registry,
                                                          const char* path,
                                                          zur_construct_event_provider_t constructor,
                                                          const zur_options_t* options);
ZUR_EXPORT bool plugin_runner_registry_name_taken_by_other(plugin_runner_registry_t* registry,
                                                           const char* path);
ZUR_EXPORT zur_provider_t* plugin_runner_registry_get_counter_provider_ptr(plugin_runner_registry_t* registry,
                                                                           const char* path);
ZUR_EXPORT zur_event_provider_t*
plugin_runner_registry_get_event_provider_ptr(plugin_runner_registry_t* registry, const char* path);
ZUR_EXPORT int plugin_runner_registry_get_provider_runtime_status(plugin_runner_registry_t* registry,
                                                                  const char* name, char* buffer,
                                                                  size_t size);
ZUR_EXPORT int plugin_runner_registry_append_stats_json(plugin_runner_registry_t* registry, char* buffer,
                                                        size_t size, int position, bool* first_entry);
ZUR_EXPORT bool plugin_runner_registry_command(plugin_runner_registry_t* registry,
                                               const command_request_t* request,
                                               command_response_t* response);
ZUR_EXPORT void plugin_runner_registry_get_configurations(plugin_runner_registry_t* registry,
                                                          command_response_t* response);
ZUR_EXPORT void plugin_runner_registry_get_counter_set(plugin_runner_registry_t* registry,
                                                       command_response_t* response);

ZUR_END_DECLS

ZUR_BEGIN_DECLS
// The boolean option plugin-runner-enabled of the options' dictionary (or
// the environment), default true; false for null options.
ZUR_EXPORT bool plugin_runner_is_enabled(const zur_options_t* options);
ZUR_END_DECLS
