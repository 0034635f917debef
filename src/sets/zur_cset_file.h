#pragma once

// Counter-set files (".cset") and the plain counter selection over a
// counters schema that they produce. Plain records without locks: one owner
// at a time, which frees them with zur_free_counter_set.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_string_array.h"
#include "data/zur_counters_schema.h"

ZUR_BEGIN_DECLS

typedef struct zur_counter_set_element {
    char* name; // owned
    uint64_t name_len;
    char* caption; // owned, null when none
    uint64_t caption_len;
    char* description; // owned; null in sets built from tokens
    uint64_t offset;   // from the start of a counters block (schema offset + 16)
    uint32_t field_type;
    uint32_t counting_type;
    uint32_t string_format;
    uint64_t length; // 0 in sets built from tokens
    bool index;
} zur_counter_set_element_t;

typedef enum zur_counter_set_meta_field_type {
    ZUR_CSET_META_COUNTER_ALIAS = 0,
    ZUR_CSET_META_BUILTIN_ALIAS = 1,
    ZUR_CSET_META_CONSTANT = 2,
} zur_counter_set_meta_field_type_t;

// Built-in meta fields an alias may rename.
#define ZUR_CSET_META_TIMESTAMP 1
#define ZUR_CSET_META_SOURCE 2
#define ZUR_CSET_META_TYPE 3

typedef struct zur_counter_set_meta_field {
    uint32_t type; // zur_counter_set_meta_field_type_t
    char* name;    // owned: the alias, or the constant's name
    uint64_t name_len;
    bool hidden;
    union {
        struct {
            char* counter_name;                // owned
            zur_counter_set_element_t element; // caption, description shared with the set's element
        };
        int32_t meta_field; // ZUR_CSET_META_*
        struct {
            char* value; // owned
            uint64_t value_len;
        };
    };
} zur_counter_set_meta_field_t;

typedef struct zur_counter_set {
    uint64_t num_meta_fields;
    zur_counter_set_meta_field_t* meta_fields; // owned, null when none
    uint64_t num_shown_meta_fields;
    uint64_t num_elements;
    zur_counter_set_element_t* elements; // owned, schema order
    uint64_t filtered_size;              // selected elements
    uint8_t* skip;                       // owned, 1 per unselected element
    char* name;                          // owned; the file path while being built
} zur_counter_set_t;

// Shared with separately built plug-ins: layouts pinned.
#ifdef __cplusplus
static_assert(sizeof(zur_counter_set_element_t) == 80, "element layout");
static_assert(offsetof(zur_counter_set_element_t, offset) == 40, "element offset field");
static_assert(offsetof(zur_counter_set_element_t, length) == 64, "element length field");
static_assert(offsetof(zur_counter_set_meta_field_t, counter_name) == 32, "meta field payload");
static_assert(sizeof(zur_counter_set_t) == 64, "counter set layout");
static_assert(offsetof(zur_counter_set_t, name) == 56, "counter set name");
#endif

// Reads the file named by set->name; *tokens always gets a new array (the
// caller frees it). 1, or -1 when the file cannot be opened.
ZUR_EXPORT int zur_read_cset_file(zur_counter_set_t* set, zur_string_array_t** tokens);
// Selects elements by tokens; every element must be unselected on entry.
ZUR_EXPORT void zur_filter(const zur_string_array_t* tokens, zur_counter_set_t* set);
ZUR_EXPORT zur_counter_set_t* zur_schema_to_counter_set(const zur_counters_schema_t* schema,
                                                        const char* path);
ZUR_EXPORT zur_counter_set_t* zur_schema_and_tokens_to_counter_set(const zur_counters_schema_t* schema,
                                                                   const char* name,
                                                                   const zur_string_array_t* tokens);
ZUR_EXPORT const char* zur_counter_set_set_name(zur_counter_set_t* set, const char* name);
ZUR_EXPORT void zur_free_counter_set(zur_counter_set_t* set);
ZUR_EXPORT void print_counter_set(const zur_counter_set_t* set);

ZUR_END_DECLS
