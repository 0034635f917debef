#include "common/zur_periodic_job.h"

#include <math.h>
#include <stdlib.h>

#include "common/zur_log.h"

namespace {

void dispatch(struct ev_loop* loop, ev_periodic* watcher, int /*revents*/)
{
    auto* job = static_cast<zur_periodic_job_t*>(watcher->data);
    if (!job->callback(job->user_data)) ev_break(loop, EVBREAK_ALL);
}

// A non-positive (or NaN) interval would give libev a NaN offset or trip its
// assertion; such a job is left unarmed.
bool valid_interval(const char* function, float interval)
{
    if (interval > 0.0f) return true;
    zur_log_error("[periodic_job] %s: invalid interval %f seconds; job not armed", function,
                  static_cast<double>(interval));
    return false;
}

void arm(zur_periodic_job_t* job, struct ev_loop* loop, double interval, bool aligned_to_epoch)
{
    // Re-starting an active job must not leave it twice in libev's heap.
    if (job->loop && ev_is_active(&job->watcher)) ev_periodic_stop(job->loop, &job->watcher);
    job->loop = loop;
    const double offset = aligned_to_epoch ? 0.0 : fmod(ev_now(loop), interval);
    ev_periodic_init(&job->watcher, dispatch, offset, interval, nullptr);
    job->watcher.data = job;
    ev_periodic_start(loop, &job->watcher);
}

} // namespace

zur_periodic_job_t* zur_create_periodic_job(zur_periodic_job_cb_t callback, void* user_data)
{
    auto* job = static_cast<zur_periodic_job_t*>(calloc(1, sizeof(zur_periodic_job_t)));
    if (!job) return nullptr;
    job->callback = callback;
    job->user_data = user_data;
    return job;
}

void zur_periodic_job_start(zur_periodic_job_t* job, struct ev_loop* loop, float interval)
{
    if (!job || !loop || !valid_interval("zur_periodic_job_start", interval)) return;
    arm(job, loop, static_cast<double>(interval), false);
}

void zur_periodic_job_start_now(zur_periodic_job_t* job, struct ev_loop* loop, float interval)
{
    if (!job || !loop || !valid_interval("zur_periodic_job_start_now", interval)) return;
    arm(job, loop, static_cast<double>(interval), true);
}

void zur_periodic_job_change_interval(zur_periodic_job_t* job, float interval)
{
    if (!job || !valid_interval("zur_periodic_job_change_interval", interval)) return;
    job->watcher.interval = static_cast<double>(interval);
    if (job->loop) ev_periodic_again(job->loop, &job->watcher);
}

void zur_destroy_periodic_job(zur_periodic_job_t* job)
{
    if (!job) return;
    zur_log_debug("Stopping periodic job.");
    if (job->loop) ev_periodic_stop(job->loop, &job->watcher);
    free(job);
}
