#pragma once

// Bridge to the environment store of the outside diagnostics tool that may
// host this library. Each host function (fabprobe_env_*) is looked up once
// by name in the global scope of the process; without it every bridge
// function degrades to "no value" with a warning at most once per 10 s.
// Any thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// One entry of zur_env_storage_get_all; both texts in malloc memory (either
// may be null), owned by the caller.
typedef struct zur_env_entry {
    char* name;
    char* value;
} zur_env_entry_t;

// A copy of the host's value in malloc memory (the caller frees it), or null.
ZUR_EXPORT char* zur_env_storage_get(const char* name);
ZUR_EXPORT void zur_env_storage_set(const char* name, const char* value);
ZUR_EXPORT int64_t zur_env_storage_get_int(const char* name, int64_t default_value);
ZUR_EXPORT bool zur_env_storage_get_bool(const char* name, bool default_value);
ZUR_EXPORT void zur_env_storage_remove(const char* name);

// A new array of every entry (free it with zur_env_storage_entries_free),
// or null; *count receives the number of entries (0 with null).
ZUR_EXPORT zur_env_entry_t* zur_env_storage_get_all(size_t* count);
ZUR_EXPORT void zur_env_storage_entries_free(zur_env_entry_t* entries, size_t count);

ZUR_END_DECLS
