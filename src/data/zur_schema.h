#pragma once

// Event schemas: a provider name and version and up to 254 packed composite
// types over the built-in types; schema ids (the MD5 of the schema's
// canonical JSON); and the 256-byte schemas block at the head of a page.
//
// Ownership: a schema owns its types, a type owns its fields. A schema
// added to a type system is destroyed with it. A frozen schema (its type
// system was published) refuses every mutation. Schemas are built on one
// thread; once frozen they may be read from any thread.

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

#define ZUR_MAX_TYPES 254
#define ZUR_SCHEMA_ID_STRING_SIZE 33
#define ZUR_SCHEMA_BLOCK_SIZE 256
#define ZUR_SCHEMA_BLOCK_MAX_IDS 14

// Result codes of the schema mutations.
#define ZUR_SCHEMA_OK 0
#define ZUR_SCHEMA_ERR_FIELD 1
#define ZUR_SCHEMA_ERR_DUPLICATE 2
#define ZUR_SCHEMA_ERR_UNKNOWN_TYPE 3
#define ZUR_SCHEMA_ERR_MAX_TYPES 5
#define ZUR_SCHEMA_ERR_FROZEN 6

typedef uint8_t zur_schema_id_t[ZUR_SCHEMA_ID_SIZE];

// How a field's value counts.
typedef enum zur_value_type {
    ZUR_VALUE_ABSOLUTE = 0,
    ZUR_VALUE_RUNNING_SUM = 1,
    ZUR_VALUE_DELTA = 2,
} zur_value_type_t;

typedef struct zur_type_definition zur_type_definition_t;

typedef struct zur_type_field_definition {
    char* field_name;
    char* description;
    char* type_name;
    uint64_t type_size;    // size of one element
    int32_t counting_mode; // zur_value_type_t
    uint16_t array_length; // 1 for a scalar
    uint64_t offset;
    zur_type_definition_t* type_definition; // resolved type_name, not owned
    int16_t index;                          // 0, or position among the index fields
} zur_type_field_definition_t;

struct zur_type_definition {
    char* name;
    uint32_t builtin_type; // zur_builtin_type_t of a built-in type, 0 for composite
    uint16_t num_fields;
    zur_type_field_definition_t** fields;
    uint64_t size; // packed size in bytes
};

// One field as handed to zur_schema_add_type; texts are borrowed.
typedef struct zur_type_field_info {
    const char* field_name;
    const char* description;
    const char* type_name;
    int32_t counting_mode;
    uint16_t array_length;
} zur_type_field_info_t;

typedef struct zur_schema {
    uint32_t version; // packed provider version
    char* name;
    zur_type_definition_t* types[ZUR_MAX_TYPES];
    uint8_t num_types;
    struct zur_schema* next; // searched after this one; not owned
    zur_schema_id_t md5_digest;
    char schema_id_str[ZUR_SCHEMA_ID_STRING_SIZE];
    bool frozen;
} zur_schema_t;

// Schemas block: the ids of a type system's event schemas.
typedef struct zur_schema_block {
    char magic[4]; // ZURS
    uint16_t block_size;
    uint16_t num_schema_ids;
    uint64_t timestamp;
    uint8_t schema_ids[ZUR_SCHEMA_BLOCK_MAX_IDS][ZUR_SCHEMA_ID_SIZE];
    uint8_t padding[12];
    char magic_end[4]; // zurs
} zur_schema_block_t;

typedef struct zur_type_system zur_type_system_t;
typedef struct zur_staged_schema_ids zur_staged_schema_ids_t;

// Counting modes: "ABSOLUTE", "RUNNING_SUM", "DELTA".
ZUR_EXPORT const char* zur_value_type_string(int value);
ZUR_EXPORT int zur_value_type_from_string(const char* text);

// Schemas.
ZUR_EXPORT zur_schema_t* zur_create_schema(const char* name, uint32_t version);
ZUR_EXPORT void zur_destroy_schema(zur_schema_t* schema);
ZUR_EXPORT zur_type_definition_t* zur_schema_find_type_definition(const zur_schema_t* schema,
                                                                  const char* type_name);
ZUR_EXPORT uint64_t zur_schema_sizeof_type(const zur_schema_t* schema, const char* type_name);
ZUR_EXPORT int zur_schema_add_type(zur_schema_t* schema, const char* type_name,
                                   const zur_type_field_info_t* fields, size_t count,
                                   uint8_t* out_type_index);
ZUR_EXPORT int zur_schema_set_field_indexes(zur_schema_t* schema, uint32_t type_index,
                                            const char* const* names, size_t count);
// A new array of the index field names (the caller frees the array only).
ZUR_EXPORT const char** zur_schema_get_indexed_fields(const zur_schema_t* schema, uint32_t type_index,
                                                      size_t* out_count);
ZUR_EXPORT bool zur_schema_adjust_field_type_references(zur_schema_t* schema, zur_type_definition_t* type);
ZUR_EXPORT bool zur_schema_finalize(zur_schema_t* schema, zur_schema_t* builtin_schema);
ZUR_EXPORT zur_schema_t* zur_schema_load_from_file(const char* path, zur_schema_t* builtin_schema);
ZUR_EXPORT bool zur_schema_register_builtin_types(zur_schema_t* schema);
// JSON text of one type, released with json_free_serialized_string.
ZUR_EXPORT char* zur_schema_serialize_type_definition(const zur_schema_t* schema, const char* type_name,
                                                      bool pretty);

// Type definitions.
ZUR_EXPORT void zur_destroy_type_definition(zur_type_definition_t* type);
ZUR_EXPORT void zur_destroy_type_field_definition(zur_type_field_definition_t* field);

// Schemas block.
ZUR_EXPORT zur_schema_block_t* zur_create_schema_block(zur_type_system_t* type_system);
ZUR_EXPORT zur_schema_block_t* zur_create_schema_block_staged(zur_type_system_t* type_system,
                                                              const zur_staged_schema_ids_t* staged);
ZUR_EXPORT bool zur_schema_block_fill(zur_schema_block_t* block, zur_type_system_t* type_system);
ZUR_EXPORT bool zur_schema_block_fill_staged(zur_schema_block_t* block, zur_type_system_t* type_system,
                                             const zur_staged_schema_ids_t* staged);
ZUR_EXPORT void zur_destroy_schema_block(zur_schema_block_t* block);
ZUR_EXPORT void zur_schema_block_print_struct_layout(void);
ZUR_EXPORT void zur_schema_block_print(FILE* stream, const zur_schema_block_t* block);

// Schema ids.
ZUR_EXPORT bool zur_schema_id_is_unset(const uint8_t* id);
ZUR_EXPORT void zur_copy_schema_id(uint8_t* destination, const uint8_t* source);
ZUR_EXPORT void zur_reset_schema_id(uint8_t* id);
ZUR_EXPORT int zur_compare_schema_id(const uint8_t* a, const uint8_t* b);
// 32 hex digits in new zeroed 33-byte memory (caller frees), or null.
ZUR_EXPORT char* zur_schema_id_string(const uint8_t* id);
ZUR_EXPORT void zur_schema_id_to_schema_string(const uint8_t* id, char* buffer);
ZUR_EXPORT bool zur_schema_from_id_string(const char* text, uint8_t* out_id);
ZUR_EXPORT bool zur_schema_id_is_blob(const uint8_t* id);
ZUR_EXPORT void zur_schema_id_set_blob(uint8_t* id);

ZUR_END_DECLS

static_assert(sizeof(zur_schema_block_t) == ZUR_SCHEMA_BLOCK_SIZE, "schemas block is 256 bytes");
static_assert(offsetof(zur_schema_block_t, block_size) == 4, "block_size");
static_assert(offsetof(zur_schema_block_t, num_schema_ids) == 6, "num_schema_ids");
static_assert(offsetof(zur_schema_block_t, timestamp) == 8, "timestamp");
static_assert(offsetof(zur_schema_block_t, schema_ids) == 16, "schema_ids");
static_assert(offsetof(zur_schema_block_t, padding) == 240, "padding");
static_assert(offsetof(zur_schema_block_t, magic_end) == 252, "magic_end");
