#pragma once

// Counted array of owned, NUL-terminated texts: name lists, enable lists,
// lines of files. One allocation: the count followed by the pointers.
//
// Ownership: the array owns every text (private copies) and is released
// with zur_free_string_array. Functions that take a pointer to the array
// pointer may move the block (realloc) and update the caller's pointer.
// Threads: no locking; build on one thread, then share read-only.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_string_array {
    uint64_t count;
    char* strings[];
} zur_string_array_t;

#ifdef __cplusplus
static_assert(sizeof(zur_string_array_t) == 8, "zur_string_array_t header is the 64-bit count");
static_assert(offsetof(zur_string_array_t, strings) == 8, "texts follow the count");
#else
_Static_assert(sizeof(zur_string_array_t) == 8, "zur_string_array_t header is the 64-bit count");
#endif

// Longest token zur_string_array_from_comma_separated_string accepts.
#define ZUR_STRING_ARRAY_MAX_TOKEN 1023

// New array with count 0, or null when memory is short.
ZUR_EXPORT zur_string_array_t* zur_init_string_array(void);

// Appends a copy of text. A null *array creates a one-slot block. False for
// a null text or when memory is short (the array is left as it was).
ZUR_EXPORT bool zur_append_string_array(zur_string_array_t** array, const char* text);

// Frees every text and the block; null is accepted.
ZUR_EXPORT void zur_free_string_array(zur_string_array_t* array);

// Appends copies of all texts of source to *destination. On a failed copy
// the destination is released and *destination set to null.
ZUR_EXPORT bool zur_string_array_join(zur_string_array_t** destination, const zur_string_array_t* source);

// Splits the first length bytes of text at ',' (empty tokens skipped, blanks
// kept). Null when memory is short or a token is longer than
// ZUR_STRING_ARRAY_MAX_TOKEN characters (refused with an error, never cut).
ZUR_EXPORT zur_string_array_t* zur_string_array_from_comma_separated_string(const char* text, size_t length);

// Removes adjacent duplicates of a sorted array; sorted=false is refused.
ZUR_EXPORT bool zur_string_array_remove_duplicates(zur_string_array_t** array, bool sorted);

// True when some element equals text exactly.
ZUR_EXPORT bool zur_string_array_contains(const zur_string_array_t* array, const char* text);

// Appends the trimmed lines of a text file, skipping empty lines and lines
// starting with '#'. False when the file cannot be opened or memory is short.
ZUR_EXPORT bool zur_string_array_append_file_lines(zur_string_array_t** array, const char* path,
                                                   const char* description);

// Logs every element as "%s[%zu] = %s" (prefix, index, element) at level.
ZUR_EXPORT void zur_log_string_array(int level, const zur_string_array_t* array, const char* prefix);

ZUR_END_DECLS
