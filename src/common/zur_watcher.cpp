/*
 * Drives a caller's create, run and destroy operations from a timer on a dedicated thread.
 * zur_watcher_run checks its arguments and builds the handle, whose start makes the watcher, the
 * loop and the thread in that order and undoes the earlier steps when a later one fails. From then
 * on the thread owns the loop and destroys it itself. The stopping side reaches it through the
 * atomic flag and the join, and destroys the watcher after that.
 */
#include "common/zur_watcher.h"

#include <ev.h>
#include <math.h>

#include <atomic>
#include <exception>
#include <new>
#include <thread>

#include "common/zur_log.h"
#include "common/zur_thread_name.h"

// The handle: one watcher, its private loop and the thread that runs it.
struct zur_watcher_ctx {
    std::atomic<bool> stop{false};
    std::thread thread;
    void* watcher = nullptr;
    const zur_watcher_ops_t* ops = nullptr;
    ev_timer timer;
    struct ev_loop* loop = nullptr;

    bool start(const zur_watcher_ops_t* table, void* arg, double interval);
    void finish();

private:
    static void on_tick(struct ev_loop* loop, ev_timer* timer, int revents);
    void thread_main();
};

bool zur_watcher_ctx::start(const zur_watcher_ops_t* table, void* arg, double interval)
{
    ops = table;
    watcher = ops->create(arg);
    if (!watcher) {
        zur_log_error("[watcher_manager] failed to create watcher");
        return false;
    }
    loop = ev_loop_new(EVFLAG_AUTO);
    if (!loop) {
        ops->destroy(watcher);
        return false;
    }
    // The delay of 0 makes the first tick due at once. With an interval of 0 libev does not rearm
    // the timer, so run is called once and the loop then ends by itself.
    ev_timer_init(&timer, on_tick, 0.0, interval);
    timer.data = this;
    zur_log_debug("[watcher_manager] spawning watcher thread...");
    try {
        thread = std::thread(&zur_watcher_ctx::thread_main, this);
    } catch (const std::exception&) {
        zur_log_error("[watcher_manager] failed to spawn watcher thread");
        ev_timer_stop(loop, &timer);
        ev_loop_destroy(loop);
        loop = nullptr;
        ops->destroy(watcher);
        return false;
    }
    return true;
}

void zur_watcher_ctx::finish()
{
    // The flag is read in on_tick, so a run in progress is not cut short. The join also covers a
    // thread that ended earlier because run returned false; destroying the watcher before it could
    // pull the watcher from under a tick.
    stop.store(true);
    if (thread.joinable()) thread.join();
    ops->destroy(watcher);
}

void zur_watcher_ctx::on_tick(struct ev_loop* loop, ev_timer* timer, int /*revents*/)
{
    auto* self = static_cast<zur_watcher_ctx*>(timer->data);
    if (self->stop.load()) ev_break(loop, EVBREAK_ALL);
    if (!self->ops->run(self->watcher)) ev_break(loop, EVBREAK_ALL);
}

void zur_watcher_ctx::thread_main()
{
    zur_set_thread_name("watcher_ev_lp");
    zur_log_debug("[watcher_manager] starting event loop timer...");
    // Started here rather than in start because a libev loop may be used by one thread at a time,
    // and from here on that is this one.
    ev_timer_start(loop, &timer);
    zur_log_debug("[watcher_manager] running event loop...");
    ev_run(loop, 0);
    zur_log_debug("[watcher_manager] stopping event loop timer");
    ev_timer_stop(loop, &timer);
    zur_log_debug("[watcher_manager] destructing event loop");
    ev_loop_destroy(loop);
    loop = nullptr;
}

zur_watcher_ctx_t* zur_watcher_run(const zur_watcher_ops_t* ops, void* arg, double interval_sec)
{
    if (!ops || !ops->create || !ops->run || !ops->destroy || !arg) return nullptr;
    // libev aborts on a negative repeat; NaN would never fire sensibly.
    if (!(interval_sec >= 0.0)) {
        zur_log_error("[watcher_manager] invalid interval: %f seconds", interval_sec);
        return nullptr;
    }
    auto* ctx = new (std::nothrow) zur_watcher_ctx();
    if (!ctx) {
        zur_log_error("[watcher_manager] failed to malloc: %zu bytes for watcher context",
                      sizeof(zur_watcher_ctx));
        return nullptr;
    }
    if (!ctx->start(ops, arg, interval_sec)) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

bool zur_watcher_stop(zur_watcher_ctx_t* ctx)
{
    if (!ctx) return false;
    ctx->finish();
    delete ctx;
    return true;
}
