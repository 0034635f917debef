#pragma once

// Plain-function interface of folder retention: keeps a data folder within
// an age and a total size limit by deleting whole sub-folders, oldest
// first, never one younger than a minimum age. The owner calls the check
// from its own periodic job; the watcher starts no timer or thread.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_folder_retention zur_folder_retention_t;

// Told the relative name of each sub-folder just before it is deleted; runs
// on the checking thread and must not call back into the same watcher.
typedef void (*zur_folder_retention_remove_cb_t)(void* context, const char* name);

// A new watcher (nothing on disk is touched), or null. A negative interval
// becomes 300 seconds.
ZUR_EXPORT zur_folder_retention_t* zur_folder_retention_create(const char* folder, int32_t check_interval_sec,
                                                               uint64_t max_size_bytes, uint64_t max_age_sec,
                                                               uint64_t min_age_sec,
                                                               zur_folder_retention_remove_cb_t callback,
                                                               void* context);

// Runs one check when it is due; false for an absent watcher or after a
// file-system error.
ZUR_EXPORT bool zur_folder_retention_periodic_check(zur_folder_retention_t* watcher);

// Frees the watcher (null accepted); true.
ZUR_EXPORT bool zur_folder_retention_destroy(zur_folder_retention_t* watcher);

ZUR_END_DECLS
