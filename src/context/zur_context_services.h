#pragma once

// Services of the collector context that the plug-in manager, the loader
// and the plug-in runners call. The shutdown flag is complete; the other
// bodies are stand-ins until the collector context itself is built (they
// report a context that feeds nothing and runs standalone).
//
// Threads: the shutdown flag may be read and set from any thread; the feed
// is called on the event-loop thread and from runner threads.

#include <stdbool.h>

#include "common/zur_export.h"
#include "context/zur_context.h"
#include "data/zur_data_page.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

// One process-wide flag, set once a shutdown was requested.
ZUR_EXPORT bool zur_is_shutdown_requested(void);
ZUR_EXPORT void zur_request_shutdown(void);

// The consumer feed passed to the plug-in manager (user data: the
// context); true when every consumer took the page.
ZUR_EXPORT bool zur_context_feed_consumers(void* context, zur_data_page_t* page);
ZUR_EXPORT bool zur_context_feed_consumers_impl(zur_context_t* context, zur_data_page_t* page,
                                                zur_type_system_t* type_system);
// The push callback stored in the plug-in manager.
ZUR_EXPORT bool zur_context_force_push_data_cb(const char* provider_name, void* context);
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
// The text stored last ("" before); valid until the next store.
ZUR_EXPORT const char* zur_context_get_counters_schema_id(zur_context_t* context);

ZUR_END_DECLS
