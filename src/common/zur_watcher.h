#pragma once

// Runs a caller's watcher on a thread of its own: a private libev loop with
// one repeating timer (first tick at once, then every interval) calls the
// watcher's run operation until it returns false or the owner stops it.
//
// Threads: the owner calls zur_watcher_run and, exactly once per handle,
// zur_watcher_stop. create runs on the owner's thread, run on the watcher
// thread, destroy on the stopping thread after the watcher thread ended.

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_watcher_ops {
    void* (*create)(void* arg); // the watcher, or null on failure
    bool (*run)(void* watcher); // false ends the thread's loop
    void (*destroy)(void* watcher);
} zur_watcher_ops_t;

#ifdef __cplusplus
static_assert(sizeof(zur_watcher_ops_t) == 3 * sizeof(void*), "zur_watcher_ops_t layout");
static_assert(offsetof(zur_watcher_ops_t, run) == sizeof(void*), "zur_watcher_ops_t layout");
static_assert(offsetof(zur_watcher_ops_t, destroy) == 2 * sizeof(void*), "zur_watcher_ops_t layout");
#endif

// Owned by the service from zur_watcher_run until zur_watcher_stop.
typedef struct zur_watcher_ctx zur_watcher_ctx_t;

// Creates the watcher, its loop and its thread; null on failure, with
// nothing left running (a created watcher is destroyed again). The table
// must outlive the handle.
ZUR_EXPORT zur_watcher_ctx_t* zur_watcher_run(const zur_watcher_ops_t* ops, void* arg, double interval_sec);

// Asks the thread to stop (it ends at its next tick, so this can wait up to
// one interval), joins it, destroys the watcher and frees the handle.
// False for a null handle.
ZUR_EXPORT bool zur_watcher_stop(zur_watcher_ctx_t* ctx);

ZUR_END_DECLS
