#pragma once

// The counters meta-plug-in: an event-provider record around the counters
// collector, so that the plug-in manager and the plug-in runner drive every
// counter provider like one event provider writing one counters block per
// source and collection. Its owner (the manager or a runner) creates and
// destroys it; it is used on that owner's thread only.

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_string_array.h"
#include "counters/zur_counters_collector.h"
#include "data/zur_provider.h"

ZUR_BEGIN_DECLS

// The name by which the plug-in manager recognises the meta-plug-in.
#define ZUR_COUNTERS_PLUGIN_NAME "Counters provider"

// New record with an empty collector in `data`, or null.
ZUR_EXPORT zur_event_provider_t* zur_create_counters_plugin(void);
// Frees description, name, the collector (when still there) and the record.
ZUR_EXPORT void zur_destroy_counters_plugin(zur_event_provider_t* plugin);
ZUR_EXPORT bool zur_counters_plugin_append_provider(zur_event_provider_t* plugin, zur_provider_t* provider);
// The number of counter providers; the lists are not used.
ZUR_EXPORT int zur_counters_plugin_initialize_providers(zur_event_provider_t* plugin,
                                                        const zur_string_array_t* enable_list,
                                                        const zur_string_array_t* disable_list);
// The collector of the record, or null.
ZUR_EXPORT zur_collector_t* zur_counters_plugin_collector(const zur_event_provider_t* plugin);

// Callbacks of the record.
ZUR_EXPORT bool zur_counters_plugin_set_type_system(zur_event_provider_t* plugin,
                                                    zur_type_system_t* type_system, struct ev_loop* loop,
                                                    zur_push_data_cb_t push);
ZUR_EXPORT bool zur_counters_plugin_start(zur_event_provider_t* plugin);
ZUR_EXPORT int zur_counters_plugin_collect(zur_event_provider_t* plugin, uint16_t source_index,
                                           zur_data_serializer_t* serializer, zur_type_system_t* type_system);
ZUR_EXPORT bool zur_counters_plugin_stop(zur_event_provider_t* plugin);
ZUR_EXPORT void zur_counters_plugin_destroy(zur_event_provider_t* plugin);
zur_source_array_t* counters_provider_get_sources(zur_event_provider_t* plugin);
ZUR_EXPORT bool zur_counters_plugin_get_buffer_info(zur_event_provider_t* plugin, uint16_t source_index,
                                                    zur_page_hint_t* hint);

ZUR_END_DECLS
