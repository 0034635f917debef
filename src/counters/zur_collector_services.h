#pragma once

// What the plug-in manager and the plug-in runners ask of the collector
// context that owns them. The context defines these calls; the callers
// declare them weak, so that a program without a context (a provider alone,
// the tests of this folder) links and finds them null.

#include <stdbool.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"

typedef struct zur_context zur_context_t;

ZUR_BEGIN_DECLS

// One process-wide flag, set once a shutdown was requested.
ZUR_EXPORT bool zur_is_shutdown_requested(void);

// The consumer feed; true when every consumer took the page.
ZUR_EXPORT bool zur_context_feed_consumers_impl(zur_context_t* context, zur_data_page_t* page,
                                                zur_type_system_t* type_system);
ZUR_EXPORT bool zur_context_ready_to_feed_consumers(zur_context_t* context);
ZUR_EXPORT bool zur_context_write_schema(zur_context_t* context, zur_type_system_t* type_system);
ZUR_EXPORT int zur_context_send_data_schema(zur_context_t* context, zur_type_system_t* type_system);
ZUR_EXPORT bool zur_context_register_data_pages(zur_context_t* context, zur_page_manager_t* manager,
                                                const char* name);
ZUR_EXPORT bool zur_context_is_standalone(zur_context_t* context);
ZUR_EXPORT bool zur_context_is_connected_to_yrn(zur_context_t* context);
// Stores the 32-digit counters schema id text the context reports as
// "zur.schema_id".
ZUR_EXPORT void zur_context_set_counters_schema_id(zur_context_t* context, const char* id_text);

ZUR_END_DECLS
