#pragma once

// Allocator tuning and periodic heap trimming. The tuning is applied once
// per process from the ZUR_MALLOC_* settings; the maintenance job trims the
// heap on an event loop and logs how much the resident size dropped.
//
// Ownership: a maintenance handle belongs to its creator, who starts it on
// its event loop and destroys it on that loop's thread.

#include <ev.h>
#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_periodic_job.h"

ZUR_BEGIN_DECLS

typedef struct zur_malloc_maintenance {
    zur_periodic_job_t* job; // owned
    int32_t period_ms;       // at least 1
} zur_malloc_maintenance_t;

// The master switch ZUR_MALLOC_MMAP_ENABLED (unset or empty: enabled).
ZUR_EXPORT bool zur_common_malloc_maintenance_enabled(void);

// Applies the tuning on the first call in the process, from any thread;
// later calls do nothing. Returns the once-only guard's result (0 = ok).
ZUR_EXPORT int zur_common_malloc_tune_allocator_once(void);

// Trims the heap and logs the released amount at debug level.
ZUR_EXPORT void zur_common_malloc_trim_and_log(void);

// A new handle with its job created but not started; null when the
// maintenance is disabled or cannot be set up.
ZUR_EXPORT zur_malloc_maintenance_t* zur_malloc_maintenance_create(const zur_custom_options* options);

// Starts the job on the loop; does nothing for an absent handle, job or loop.
ZUR_EXPORT void zur_malloc_maintenance_start(zur_malloc_maintenance_t* maintenance, struct ev_loop* loop);

// Stops and frees the job, then the handle; null is accepted.
ZUR_EXPORT void zur_malloc_maintenance_destroy(zur_malloc_maintenance_t* maintenance);

ZUR_END_DECLS
