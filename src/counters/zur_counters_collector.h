#pragma once

// The counters collector: joins the counter providers of a process to one
// counters schema. It owns the array of provider pointers (the records
// belong to their plug-ins and are finalised with the collector), not the
// schema, which belongs to the type system it was given.
//
// Threads: one thread at a time (set up and started by the plug-in
// manager, read on the collection tick); no locks.

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "common/zur_string_array.h"
#include "data/zur_counters_schema.h"
#include "data/zur_provider.h"

ZUR_BEGIN_DECLS

typedef struct zur_collector {
    uint32_t num_providers;
    zur_provider_t** providers;             // owned array; records belong to their plug-ins
    zur_counters_schema_t* counters_schema; // not owned
} zur_collector_t;

ZUR_EXPORT zur_collector_t* zur_create_collector(void);
// Finalises every provider, frees the array and the collector.
ZUR_EXPORT void zur_destroy_collector(zur_collector_t* collector);
ZUR_EXPORT bool zur_collector_set_schema(zur_collector_t* collector, zur_counters_schema_t* schema);
ZUR_EXPORT bool zur_collector_append_provider(zur_collector_t* collector, zur_provider_t* provider);
ZUR_EXPORT bool zur_collector_setup_counters(zur_collector_t* collector, const zur_string_array_t* include,
                                             const zur_string_array_t* exclude, int mode, bool keep_going);
ZUR_EXPORT bool zur_collector_append_counter(zur_collector_t* collector, const char* name);
ZUR_EXPORT zur_counter_group_t* zur_collector_get_group(zur_collector_t* collector, zur_provider_t* provider,
                                                        zur_component_t* component);
ZUR_EXPORT bool zur_collector_start(zur_collector_t* collector);
ZUR_EXPORT bool zur_collector_stop(zur_collector_t* collector);
// Reads every enabled group into the values area of one counters block.
ZUR_EXPORT bool zur_collector_read_values(zur_collector_t* collector, zur_counter_value_t* values);
ZUR_EXPORT zur_string_array_t* zur_collector_counter_names(const zur_collector_t* collector);
ZUR_EXPORT zur_string_array_t* zur_collector_get_mandatory_counters_names(const zur_collector_t* collector);
ZUR_EXPORT zur_string_array_t*
zur_collector_counter_names_excluding_mandatory_and_index(const zur_collector_t* collector);
ZUR_EXPORT bool zur_collector_has_collectable_counters(const zur_collector_t* collector);
ZUR_EXPORT bool zur_collector_has_enabled_group(const zur_collector_t* collector);
// Components of "provider:component" texts naming that provider, or null.
ZUR_EXPORT zur_string_array_t* zur_collector_disabled_provider_components(const char* provider_name,
                                                                          const zur_string_array_t* list);
ZUR_EXPORT json_value_t* zur_jsonify_collector_info(const zur_collector_t* collector, bool with_components,
                                                    bool with_counters);
ZUR_EXPORT int zur_print_collector_info(const zur_collector_t* collector, bool with_components,
                                        bool with_counters, FILE* stream);

ZUR_END_DECLS
