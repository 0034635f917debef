#pragma once

// The options dictionary `zur_custom_options`: option names to option
// values (texts, a value may be null). The collector copies every option
// into one; providers, exporters and runners read their settings from it.
//
// Separately built plug-ins receive a dictionary from the host and read it
// with their own copy of these functions, so the handle and table layout
// below are fixed.
//
// Ownership: every key and value is a private copy freed by the dictionary;
// zur_dict_get returns the dictionary's own text, valid until the key is
// replaced or the dictionary deleted.
// Threads: no locking; build on one thread, then share read-only.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Open-addressing hash table with triangular probing. Flags hold two bits
// per bucket (sixteen buckets per word): the higher bit "empty", the lower
// bit "deleted".
typedef struct zur_dict_table {
    uint32_t n_buckets;
    uint32_t size;
    uint32_t n_occupied;
    uint32_t upper_bound;
    uint32_t* flags;
    char** keys;
    char** vals;
} zur_dict_table_t;

typedef struct zur_custom_options {
    zur_dict_table_t* table;
} zur_custom_options;

#ifdef __cplusplus
static_assert(sizeof(zur_dict_table_t) == 40, "zur_dict_table_t layout is shared with plug-ins");
static_assert(offsetof(zur_dict_table_t, upper_bound) == 12, "zur_dict_table_t layout");
static_assert(offsetof(zur_dict_table_t, flags) == 16, "zur_dict_table_t layout");
static_assert(offsetof(zur_dict_table_t, keys) == 24, "zur_dict_table_t layout");
static_assert(offsetof(zur_dict_table_t, vals) == 32, "zur_dict_table_t layout");
static_assert(sizeof(zur_custom_options) == 8, "zur_custom_options is a handle of one table");
#endif

// Visitor of zur_dict_enum; returning false stops the walk.
typedef bool (*zur_dict_visitor_t)(const char* key, const char* value, void* user_data);

// New empty dictionary, or null when memory is short.
ZUR_EXPORT zur_custom_options* zur_dict_create(void);

// Inserts or replaces (copies key and value). False for a null dictionary or
// key, or when memory is short; a failed add leaves the dictionary unchanged.
ZUR_EXPORT bool zur_dict_add(zur_custom_options* dict, const char* key, const char* value);

// The stored value or null (absent key, null value, null dictionary).
ZUR_EXPORT const char* zur_dict_get(const zur_custom_options* dict, const char* key);

// Appends value to an existing value with a comma, or adds the pair.
ZUR_EXPORT bool zur_dict_append(zur_custom_options* dict, const char* key, const char* value);

// Visits the entries in bucket order (not insertion order). True for a null
// dictionary; otherwise false when the visitor stopped the walk.
ZUR_EXPORT bool zur_dict_enum(const zur_custom_options* dict, zur_dict_visitor_t visitor, void* user_data);

// Deep copy, or null.
ZUR_EXPORT zur_custom_options* zur_dict_dup(const zur_custom_options* dict);

// Logs the entries at debug level under a title (secret values masked).
ZUR_EXPORT void zur_dict_dump(const zur_custom_options* dict, const char* title);

// Frees everything; null is accepted.
ZUR_EXPORT void zur_dict_delete(zur_custom_options* dict);

ZUR_END_DECLS
