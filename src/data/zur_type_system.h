#pragma once

// Built-in scalar types and type systems. A type system holds the built-in
// schema (slot 0), up to 255 event schemas and one counters schema. It is
// built on one thread; binding it to a page manager in staged mode
// publishes it (its counters schema and event schemas freeze), after which
// it is read concurrently and never written. Its owner destroys it after
// every page manager bound to it is gone.

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "data/zur_counters_schema.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"

ZUR_BEGIN_DECLS

#define ZUR_MAX_EVENT_SCHEMAS 255

typedef enum zur_builtin_type {
    ZUR_BUILTIN_BOOL = 1,
    ZUR_BUILTIN_CHAR = 2,
    ZUR_BUILTIN_SHORT = 3,
    ZUR_BUILTIN_INT = 4,
    ZUR_BUILTIN_LONG = 5,
    ZUR_BUILTIN_LONG_LONG = 6,
    ZUR_BUILTIN_UNSIGNED_CHAR = 7,
    ZUR_BUILTIN_UNSIGNED_SHORT = 8,
    ZUR_BUILTIN_UNSIGNED_INT = 9,
    ZUR_BUILTIN_UNSIGNED_LONG = 10,
    ZUR_BUILTIN_UNSIGNED_LONG_LONG = 11,
    ZUR_BUILTIN_FLOAT = 12,
    ZUR_BUILTIN_DOUBLE = 13,
    ZUR_BUILTIN_INT8 = 14,
    ZUR_BUILTIN_INT16 = 15,
    ZUR_BUILTIN_INT32 = 16,
    ZUR_BUILTIN_INT64 = 17,
    ZUR_BUILTIN_UINT8 = 18,
    ZUR_BUILTIN_UINT16 = 19,
    ZUR_BUILTIN_UINT32 = 20,
    ZUR_BUILTIN_UINT64 = 21,
    ZUR_BUILTIN_TIMESTAMP = 22,
    ZUR_BUILTIN_UINT128 = 23,
    ZUR_BUILTIN_INT128 = 24,
} zur_builtin_type_t;

#define ZUR_NUM_BUILTIN_TYPES 24

struct zur_type_system {
    zur_schema_t* schemas[ZUR_MAX_EVENT_SCHEMAS + 1]; // slot 0: the built-in schema
    uint8_t num_schemas;                              // event schemas (slot 0 not counted)
    zur_counters_schema_t* counters_schema;
};

// One id per event schema, in schema order, then the count.
struct zur_staged_schema_ids {
    uint8_t ids[ZUR_MAX_EVENT_SCHEMAS][ZUR_SCHEMA_ID_SIZE];
    uint8_t count;
};

// Modes of zur_type_system_stage_event_ids.
#define ZUR_STAGE_IDS_COMPUTE 0
#define ZUR_STAGE_IDS_STORED 1

typedef bool (*zur_group_name_visitor_t)(const char* group_name, void* context, uint32_t group_index);

// Built-in types.
ZUR_EXPORT const char* zur_builtin_type_name(uint32_t id);
ZUR_EXPORT size_t zur_builtin_type_size(uint32_t id);
ZUR_EXPORT uint32_t zur_builtin_type_from_name(const char* name);
ZUR_EXPORT int zur_builtin_type_get_type_defs(zur_type_definition_t** defs, uint8_t capacity);
ZUR_EXPORT bool zur_builtin_type_register_types(zur_type_system_t* type_system);
ZUR_EXPORT void zur_builtin_type_print_info(FILE* stream);

// Type systems.
ZUR_EXPORT zur_type_system_t* zur_create_type_system(void);
ZUR_EXPORT void zur_destroy_type_system(zur_type_system_t* type_system);
ZUR_EXPORT zur_schema_t* zur_type_system_add_schema(zur_type_system_t* type_system, const char* provider_name,
                                                    uint32_t provider_version, uint8_t* out_schema_index);
ZUR_EXPORT void zur_type_system_remove_last_schema(zur_type_system_t* type_system);
// Takes the schemas over (they are destroyed with the type system).
ZUR_EXPORT int zur_type_system_clone_schemas(zur_type_system_t* type_system, size_t count,
                                             zur_schema_t** schemas, uint8_t* out_index);
ZUR_EXPORT bool zur_type_system_set_provider_name(zur_type_system_t* type_system, const char* name);
ZUR_EXPORT bool zur_type_system_read_counters_schema_id(const zur_type_system_t* type_system,
                                                        uint8_t* out_id);
ZUR_EXPORT bool zur_type_system_fill_counter_schema_id(zur_type_system_t* type_system, uint8_t* out_id);
ZUR_EXPORT zur_schema_t* zur_type_system_find_event_schema_by_id(const zur_type_system_t* type_system,
                                                                 uint32_t schema_index_hint,
                                                                 const uint8_t* id);
ZUR_EXPORT bool zur_type_system_find_schema(const zur_type_system_t* type_system, const char* id_text,
                                            uint8_t* out_index);
ZUR_EXPORT const char* zur_type_system_exporter_provider_name(const zur_type_system_t* type_system,
                                                              const uint8_t* id);
ZUR_EXPORT bool zur_type_system_exporter_visit_group_names(const zur_type_system_t* type_system,
                                                           const uint8_t* counters_schema_id,
                                                           zur_group_name_visitor_t visitor, void* context);
ZUR_EXPORT const zur_type_definition_t* zur_type_system_exporter_get_type_definition(
    const zur_type_system_t* type_system, const zur_schema_block_t* block, const zur_event_header_t* header);
ZUR_EXPORT uint32_t zur_type_system_get_max_event_type_size(const zur_type_system_t* type_system);
ZUR_EXPORT uint32_t zur_type_system_max_type_size(const zur_type_system_t* type_system);
ZUR_EXPORT void zur_type_system_update_md5_hashes(zur_type_system_t* type_system);
ZUR_EXPORT bool zur_type_system_stage_event_ids(zur_type_system_t* type_system, int mode,
                                                zur_staged_schema_ids_t* staged);
ZUR_EXPORT void zur_type_system_commit_event_ids(zur_type_system_t* type_system,
                                                 const zur_staged_schema_ids_t* staged);
ZUR_EXPORT bool zur_type_system_adjust_type_references(zur_type_system_t* type_system, zur_schema_t* schema);

ZUR_END_DECLS

static_assert(offsetof(zur_staged_schema_ids_t, count) == 4080, "staged vector count");
