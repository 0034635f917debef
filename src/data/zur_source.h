#pragma once

// Data sources (an id and a short tag naming where data comes from) and
// source arrays, the sources a provider serves, given as a range text or
// read from a file. Source arrays have no lock; their owners serialise
// access.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

#define ZUR_SOURCE_ARRAY_MAX 65534

typedef struct zur_source_array {
    uint16_t count;
    zur_source_t** sources; // owned
} zur_source_array_t;

// Data sources.
ZUR_EXPORT zur_source_t* zur_create_source(const char* id, const char* tag);
ZUR_EXPORT zur_source_t* zur_create_default_source(const char* tag);
ZUR_EXPORT void zur_destroy_source(zur_source_t* source);
ZUR_EXPORT void zur_source_copy(zur_source_t* destination, const zur_source_t* source);
ZUR_EXPORT int zur_source_compare(const zur_source_t* a, const zur_source_t* b);
ZUR_EXPORT char* zur_source_string(const zur_source_t* source);
ZUR_EXPORT bool zur_source_full_string(const zur_source_t* source, char* buffer, size_t buffer_size);
// The default source id into `buffer` (ZUR_SOURCE_ID, else the host name).
ZUR_EXPORT bool zur_get_default_source_id(char* buffer, size_t buffer_size);

// Source arrays.
ZUR_EXPORT zur_source_array_t* zur_create_source_array(void);
ZUR_EXPORT bool zur_source_array_append(zur_source_array_t* array, zur_source_t* source);
ZUR_EXPORT int zur_source_array_find_source(const zur_source_array_t* array, const zur_source_t* source);
ZUR_EXPORT void zur_source_array_log(const zur_source_array_t* array, const char* prefix);
ZUR_EXPORT void zur_destroy_source_array(zur_source_array_t* array);
ZUR_EXPORT zur_source_array_t* zur_create_default_source_array(const char* tag);
ZUR_EXPORT zur_source_array_t* zur_create_source_array_from_string(const char* text);
ZUR_EXPORT zur_source_array_t* zur_create_source_array_from_input(const char* path_or_text);

// The value of a key of an options dictionary, or "" (never null).
ZUR_EXPORT const char* zur_custom_options_get_string(const zur_custom_options* options, const char* key);

ZUR_END_DECLS
