#pragma once

// A plug-in context: what the plug-in manager keeps per event-provider
// record. The manager owns it; everything here is touched on the
// collector's event-loop thread only.

#include <stdbool.h>

#include "data/zur_page_manager.h"
#include "data/zur_provider.h"
#include "data/zur_source.h"
#include "data/zur_type_system.h"

typedef struct zur_plugin_context {
    zur_event_provider_t* plugin;       // not owned
    zur_source_array_t* sources;        // owned
    zur_page_manager_t** page_managers; // one per source, owned unless shared
    zur_type_system_t* type_system;
    bool initialized;
    bool started;
    bool enabled;
    bool more_data_pending;
} zur_plugin_context_t;
