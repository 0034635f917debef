#pragma once

// The collector's HTTP management handlers (commands, their results, the
// IPC client list, the version), installed on the HTTP API of the core
// services.

#include <stdbool.h>

#include "common/zur_export.h"
#include "context/zur_core_services.h"
#include "counters/zur_plugin_manager.h"

ZUR_BEGIN_DECLS

// False when the catalog holds no HTTP API or a registration failed.
ZUR_EXPORT bool zur_command_initialize_core_services(zur_plugin_manager_t* manager,
                                                     zur_core_services_t* catalog);

ZUR_END_DECLS
