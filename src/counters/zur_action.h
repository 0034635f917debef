#pragma once

// Postponed actions: a pair of one-shot timers on the collector's event
// loop. The start timer runs `on_start` after the start delay; an action
// with a duration also runs `on_end` that many seconds later. `on_stopped`
// runs exactly once, when the action has ended or was cancelled, and is
// where its owner destroys it.
//
// Threads: actions are created, fire, are cancelled and destroyed on the
// thread of the holder's loop (or before that loop runs).

#include <ev.h>
#include <stdbool.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef enum zur_action_reason {
    ZUR_ACTION_DONE = 0,
    ZUR_ACTION_CANCELED = 1,
} zur_action_reason_t;

// The holder of the loop all actions live on; kept by the collector context.
typedef struct zur_action_manager {
    struct ev_loop* loop;
} zur_action_manager_t;

typedef struct zur_action zur_action_t;

typedef void (*zur_action_cb_t)(void* user_data, zur_action_t* action);
typedef void (*zur_action_stopped_cb_t)(void* user_data, zur_action_t* action, zur_action_reason_t reason);

struct zur_action {
    ev_timer start_timer;
    ev_timer end_timer;
    zur_action_cb_t on_start;
    zur_action_cb_t on_end;
    zur_action_manager_t* manager;
    zur_action_stopped_cb_t on_stopped;
    void* user_data;
};

ZUR_EXPORT void zur_action_manager_init(zur_action_manager_t* holder, struct ev_loop* loop);

// A new armed action, or null. start and duration in seconds; a duration of
// 0 (or no on_end) means the action ends right after its start.
ZUR_EXPORT zur_action_t* zur_create_action(zur_action_manager_t* holder, int start, zur_action_cb_t on_start,
                                           int duration, zur_action_cb_t on_end,
                                           zur_action_stopped_cb_t on_stopped, void* user_data);
// Stops both timers and runs on_stopped with ZUR_ACTION_CANCELED.
ZUR_EXPORT void zur_cancel_action(zur_action_t* action);
ZUR_EXPORT void zur_destroy_action(zur_action_t* action);

// "ZUR_ACTION_DONE", "ZUR_ACTION_CANCELED", or "UNKNOWN" (logged).
ZUR_EXPORT const char* zur_action_reason_to_str(zur_action_reason_t reason);

ZUR_END_DECLS
