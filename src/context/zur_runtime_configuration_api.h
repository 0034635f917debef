#pragma once

// Savers of the runtime configuration file, called by the plug-in manager
// when it records a component's state or its action history. All log their
// failures and return nothing; any thread may call them.

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "context/zur_context.h"

ZUR_BEGIN_DECLS

ZUR_EXPORT void zur_save_component_availability_in_conf(zur_context_t* context, const char* field,
                                                        bool value);
ZUR_EXPORT void zur_save_component_string_in_conf(zur_context_t* context, const char* field,
                                                  const char* value);
// Stores the object as "actions"; the value is taken over (freed here).
ZUR_EXPORT void zur_save_command_history_in_conf(zur_context_t* context, json_value_t* history);
// Rebuilds the whole file from the running state.
ZUR_EXPORT void zur_save_json_configuration_in_file(zur_context_t* context);

ZUR_END_DECLS
