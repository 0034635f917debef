#pragma once

// Periodic jobs: a callback run again and again on a libev event loop at a
// fixed interval. A callback that returns false breaks the whole loop (all
// nested runs), which is how a job ends its loop in an orderly way.
//
// Threads: a job is started, changed, run and destroyed on the thread that
// runs its event loop. The job owns nothing but itself; the user data stays
// the caller's.

#include <ev.h>
#include <stdbool.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef bool (*zur_periodic_job_cb_t)(void* user_data);

typedef struct zur_periodic_job {
    ev_periodic watcher;
    struct ev_loop* loop; // null until started
    zur_periodic_job_cb_t callback;
    void* user_data;
} zur_periodic_job_t;

// A new zeroed job, not started; null when memory runs out.
ZUR_EXPORT zur_periodic_job_t* zur_create_periodic_job(zur_periodic_job_cb_t callback, void* user_data);

// Runs the callback one interval after the call and then every interval.
ZUR_EXPORT void zur_periodic_job_start(zur_periodic_job_t* job, struct ev_loop* loop, float interval);

// Runs the callback at every wall-clock multiple of the interval counted
// from the epoch, the first one at the next multiple.
ZUR_EXPORT void zur_periodic_job_start_now(zur_periodic_job_t* job, struct ev_loop* loop, float interval);

// Sets a new interval and re-arms a started job on its loop; on a job that
// was never started it only stores the interval for a later start.
ZUR_EXPORT void zur_periodic_job_change_interval(zur_periodic_job_t* job, float interval);

// Stops the job (harmless for one never started) and frees it; null is
// ignored.
ZUR_EXPORT void zur_destroy_periodic_job(zur_periodic_job_t* job);

ZUR_END_DECLS
