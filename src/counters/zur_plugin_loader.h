#pragma once

// Finding and loading provider plug-ins: files "<root>/lib/providers/
// *_provider.so", filtered by the enable and disable lists, opened with
// global symbols and immediate binding; their counter providers go to the
// counters meta-plug-in, their event providers become plug-in contexts,
// and providers that ask for it go to the plug-in runner registry.
//
// Threads: loading runs once per manager, on the thread that builds the
// collector context, before the manager is initialised.

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_options.h"
#include "common/zur_string_array.h"
#include "counters/zur_plugin_manager.h"

ZUR_BEGIN_DECLS

// True when the search ran (also when nothing was found or files failed).
ZUR_EXPORT bool zur_plugin_manager_load_plugins(zur_plugin_manager_t* manager);
// True when the file stays loaded (one of its providers is in use).
ZUR_EXPORT bool zur_plugin_manager_load_library(zur_plugin_manager_t* manager, const char* path);
// Loads the remote mediator plug-ins for the "grpc." entries.
bool try_load_remote_plugins(zur_plugin_manager_t* manager, const zur_string_array_t* enable_list);
// The enable list with the virtual names folded into "python"; null for
// null options, an absent enable list, or on allocation failure.
ZUR_EXPORT zur_string_array_t* _zur_plugin_manager_resolve_providers(const zur_options_t* options);
// Removes from the enable list every name no installed file can serve.
ZUR_EXPORT void zur_plugin_manager_prune_invalid_providers(zur_options_t* options);

ZUR_END_DECLS
