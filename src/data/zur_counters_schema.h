#pragma once

// The counters schema: the counter groups of one producer and the layout of
// the values area of its counters blocks (group after group, counter after
// counter, unaligned). It belongs to a type system; once that type system
// is published it is frozen and shared read-only by every thread.

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "data/zur_counter_info.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

typedef struct zur_provider_counter_set zur_provider_counter_set_t;

typedef struct zur_counters_schema {
    uint32_t size; // bytes of the values area
    uint32_t num_groups;
    zur_counter_group_t** groups; // owned, in collection order
    char* provider_name;          // may be null
    uint8_t schema_id[ZUR_SCHEMA_ID_SIZE];
    bool frozen;
    bool schema_id_valid;
} zur_counters_schema_t;

ZUR_EXPORT zur_counters_schema_t* zur_create_counters_schema(void);
ZUR_EXPORT void zur_destroy_counters_schema(zur_counters_schema_t* schema);
ZUR_EXPORT bool zur_counters_schema_set_provider_name(zur_counters_schema_t* schema, const char* name);
// Never null.
ZUR_EXPORT const char* zur_counters_schema_resolve_provider_name(const zur_counters_schema_t* schema);
ZUR_EXPORT void zur_counters_schema_invalidate_cached_id(zur_counters_schema_t* schema);
ZUR_EXPORT uint32_t zur_counters_schema_size_of_counters(const zur_counters_schema_t* schema);
ZUR_EXPORT bool zur_counters_schema_append_group(zur_counters_schema_t* schema, zur_counter_group_t* group);
ZUR_EXPORT size_t zur_counters_schema_number_of_counters(const zur_counters_schema_t* schema);
ZUR_EXPORT size_t zur_counters_schema_total_number_of_counters(const zur_counters_schema_t* schema);
// Pretty JSON text, released with json_free_serialized_string.
ZUR_EXPORT char* zur_counters_schema_serialize(const zur_counters_schema_t* schema);
ZUR_EXPORT void zur_counters_schema_print(const zur_counters_schema_t* schema, FILE* stream);
ZUR_EXPORT bool zur_counters_schema_update_counter_offsets(zur_counters_schema_t* schema);
ZUR_EXPORT zur_counters_schema_t* zur_counters_schema_deserialize(const char* text);
ZUR_EXPORT zur_counters_schema_t*
zur_counters_schema_load_filtered_by_cset(const char* path, zur_provider_counter_set_t* counter_set);
ZUR_EXPORT zur_counters_schema_t* zur_counters_schema_load(const char* path);
ZUR_EXPORT zur_counters_schema_t* zur_counters_load_schema_from_dir(const uint8_t* id, const char* folder);
ZUR_EXPORT zur_counter_info_t* zur_counters_schema_get_counter_by_name(const zur_counters_schema_t* schema,
                                                                       const char* name);
ZUR_EXPORT bool zur_counters_schema_add_counter(zur_counters_schema_t* schema,
                                                const zur_counter_info_t* counters, size_t count,
                                                const char* group_name);
ZUR_EXPORT bool zur_counters_schema_add_counter_to_group(zur_counters_schema_t* schema,
                                                         zur_counter_group_t* group,
                                                         const zur_counter_info_t* counter);

ZUR_END_DECLS
