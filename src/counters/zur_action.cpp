/*
 * Runs callbacks after a delay, using two libev timers embedded in one heap record. Creation picks
 * the path: with an end callback and a non-zero duration both timers are armed and the end timer
 * reports completion, otherwise the start timer does both jobs. The callbacks find the record
 * through the timer's data pointer, and stopping goes through the loop held by the manager, so the
 * manager must outlive the action. Neither completion nor cancelling frees the record; that takes
 * zur_destroy_action, which the stopped callback may call.
 */
#include "counters/zur_action.h"

#include <cstdlib>

#include "common/zur_log.h"

namespace {

void EndTimerExpired(struct ev_loop*, ev_timer* timer, int)
{
    auto* action = static_cast<zur_action_t*>(timer->data);
    zur_log_debug("[action] %s action %p", "end_timer_expired", static_cast<void*>(action));
    if (action->on_end) action->on_end(action->user_data, action);
    // Comes last because on_stopped may destroy the action. The timer has a repeat of 0, so libev
    // has already stopped it by the time this runs.
    if (action->on_stopped) action->on_stopped(action->user_data, action, ZUR_ACTION_DONE);
}

void StartTimerExpired(struct ev_loop*, ev_timer* timer, int)
{
    auto* action = static_cast<zur_action_t*>(timer->data);
    zur_log_debug("[action] %s action %p", "start_timer_expired", static_cast<void*>(action));
    if (action->on_start) action->on_start(action->user_data, action);
}

void StartTimerExpiredAndDone(struct ev_loop*, ev_timer* timer, int)
{
    auto* action = static_cast<zur_action_t*>(timer->data);
    zur_log_debug("[action] %s action %p", "start_timer_expired_and_done", static_cast<void*>(action));
    if (action->on_start) action->on_start(action->user_data, action);
    if (action->on_stopped) action->on_stopped(action->user_data, action, ZUR_ACTION_DONE);
}

} // namespace

void zur_action_manager_init(zur_action_manager_t* holder, struct ev_loop* loop)
{
    if (holder) holder->loop = loop;
}

zur_action_t* zur_create_action(zur_action_manager_t* holder, int start, zur_action_cb_t on_start,
                                int duration, zur_action_cb_t on_end, zur_action_stopped_cb_t on_stopped,
                                void* user_data)
{
    if (!holder || !holder->loop) {
        zur_log_error("[action] %s no event loop to schedule on", "zur_create_action");
        return nullptr;
    }
    auto* action = static_cast<zur_action_t*>(std::calloc(1, sizeof(zur_action_t)));
    if (!action) {
        zur_log_error("[action] unable to allocate memory for postponed action");
        return nullptr;
    }
    action->on_start = on_start;
    action->on_end = on_end;
    action->manager = holder;
    action->on_stopped = on_stopped;
    action->user_data = user_data;
    // ev_timer_init leaves the data member alone, so it can be set before the timers are
    // initialised.
    action->start_timer.data = action;
    action->end_timer.data = action;
    if (start < 0) start = 0;
    // The loop's cached time may be old (before the loop runs, or late in a
    // long iteration); delays count from now.
    ev_now_update(holder->loop);
    if (duration != 0 && on_end) {
        // Both timers count from the same moment, so the end delay includes the start delay: start
        // 5 and duration 10 fire after 5 and 15 seconds.
        const int end = start + duration;
        ev_timer_init(&action->end_timer, &EndTimerExpired, end, 0.0);
        ev_timer_start(holder->loop, &action->end_timer);
        zur_log_debug("[action] %s action %p end action scheduled in %d sec from now", "zur_create_action",
                      static_cast<void*>(action), end);
        ev_timer_init(&action->start_timer, &StartTimerExpired, start, 0.0);
    } else {
        zur_log_debug("[action] %s action %p duration is 0 so end action was not scheduled",
                      "zur_create_action", static_cast<void*>(action));
        // Initialised but not started, so cancel and destroy can stop both timers without knowing
        // which branch ran.
        ev_timer_init(&action->end_timer, &EndTimerExpired, 0.0, 0.0);
        ev_timer_init(&action->start_timer, &StartTimerExpiredAndDone, start, 0.0);
    }
    ev_timer_start(holder->loop, &action->start_timer);
    zur_log_debug("[action] %s action %p start action scheduled in %d sec from now", "zur_create_action",
                  static_cast<void*>(action), start);
    return action;
}

void zur_cancel_action(zur_action_t* action)
{
    if (!action) return;
    zur_log_debug("[action] %s action %p", "zur_cancel_action", static_cast<void*>(action));
    // Stopping also drops an expiry that libev has already queued in this iteration, so no timer
    // callback follows the cancel.
    ev_timer_stop(action->manager->loop, &action->start_timer);
    ev_timer_stop(action->manager->loop, &action->end_timer);
    if (action->on_stopped) action->on_stopped(action->user_data, action, ZUR_ACTION_CANCELED);
}

void zur_destroy_action(zur_action_t* action)
{
    if (!action) return;
    zur_log_debug("[action] %s action %p", "zur_destroy_action", static_cast<void*>(action));
    // The loop keeps pointers to armed timers, and these live inside the record, so they have to
    // be stopped before it is freed. on_stopped is not called here, unlike in zur_cancel_action.
    ev_timer_stop(action->manager->loop, &action->start_timer);
    ev_timer_stop(action->manager->loop, &action->end_timer);
    std::free(action);
}

const char* zur_action_reason_to_str(zur_action_reason_t reason)
{
    switch (reason) {
    case ZUR_ACTION_DONE: return "ZUR_ACTION_DONE";
    case ZUR_ACTION_CANCELED: return "ZUR_ACTION_CANCELED";
    }
    zur_log_error("[action] Unknown action reason %d", static_cast<int>(reason));
    return "UNKNOWN";
}
