/*
 * Gathers blocked requests so that one sampling cycle can answer them together. Requests register
 * a condition variable, sleep outside this class, and are notified when the group is completed or
 * cancelled; each must then remove itself, which is what waitForThreadCompletion counts on. Either
 * ending closes the group to further requests. The newest request time and the sampling start time
 * are kept as atomics, and comparing them tells whether the data is too old for a late joiner.
 */
#include "prometheus/exporter/zur_on_demand_request_group.h"

#include <algorithm>

#include "common/zur_log.h"

namespace zur::data {

namespace {

unsigned long Ul(uint64_t value)
{
    return static_cast<unsigned long>(value);
}

} // namespace

OnDemandRequestGroup::OnDemandRequestGroup(uint64_t id, uint64_t creationTime)
    : id_(id), creationTime_(creationTime), latest_request(creationTime)
{
    zur_log_debug("[zur On Demand Request Group] Created group %lu at time %lu", Ul(id), Ul(creationTime));
}

OnDemandRequestGroup::~OnDemandRequestGroup()
{
    bool open;
    {
        std::lock_guard lock(mutex_);
        open = !completed_ && !cancelled_;
    }
    // The flags are read in an inner scope because cancel takes the same non-recursive mutex;
    // calling it with the lock held would deadlock.
    if (open) cancel();
    zur_log_debug("[zur On Demand Request Group] Destroyed group %lu", Ul(id_));
}

bool OnDemandRequestGroup::addRequest(uint64_t time, std::condition_variable* waiter)
{
    if (!waiter) {
        zur_log_error(
            "[zur On Demand Request Group] Cannot add request to group %lu: null condition variable",
            Ul(id_));
        return false;
    }
    std::lock_guard lock(mutex_);
    if (closed_ || completed_ || cancelled_) {
        zur_log_debug("[zur On Demand Request Group] Cannot add request to group %lu: group is "
                      "closed/completed/cancelled",
                      Ul(id_));
        return false;
    }
    waiters_.push_back(waiter);
    const uint64_t waiting = ++waitingCount_;
    ++activeCount_;
    // Raises the stored maximum and never lowers it. A failed exchange reloads latest, so the loop
    // tests again: with 120 stored, a request at 100 changes nothing and one at 150 replaces it.
    // Requests can therefore arrive out of time order.
    for (uint64_t latest = latest_request.load(); time > latest;)
        if (latest_request.compare_exchange_weak(latest, time)) break;
    zur_log_debug("[zur On Demand Request Group] Added request to group %lu at time %lu (waiting: %zu)",
                  Ul(id_), Ul(time), static_cast<size_t>(waiting));
    return true;
}

void OnDemandRequestGroup::removeRequest(std::condition_variable* waiter)
{
    if (!waiter) return;
    std::lock_guard lock(mutex_);
    const auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return;
    // Order does not matter: swap with the last one.
    *it = waiters_.back();
    waiters_.pop_back();
    const uint64_t waiting = --waitingCount_;
    const int32_t active = --activeCount_;
    // The last request to leave releases waitForThreadCompletion, whether it left because of
    // completion, cancellation or its own timeout.
    if (active == 0) completion_.notify_all();
    zur_log_debug("[zur On Demand Request Group] Removed request from group %lu (waiting: %zu, active: %d)",
                  Ul(id_), static_cast<size_t>(waiting), active);
}

void OnDemandRequestGroup::complete(bool success)
{
    zur_log_debug("[zur On Demand Request Group] Completing group %lu with success=%s", Ul(id_),
                  success ? "true" : "false");
    std::lock_guard lock(mutex_);
    closed_ = true;
    completed_ = true;
    // Waiters are only notified here and stay in the list; each one takes itself out through
    // removeRequest after it has woken.
    for (auto* waiter : waiters_)
        waiter->notify_one();
}

void OnDemandRequestGroup::cancel()
{
    zur_log_debug("[zur On Demand Request Group] Cancelling group %lu", Ul(id_));
    std::lock_guard lock(mutex_);
    closed_ = true;
    cancelled_ = true;
    for (auto* waiter : waiters_)
        waiter->notify_one();
}

bool OnDemandRequestGroup::canAcceptRequests(uint64_t time, uint64_t joinWindow)
{
    std::lock_guard lock(mutex_);
    if (closed_ || completed_ || cancelled_) return false;
    // The first test keeps the unsigned subtraction from wrapping when time lies before the
    // creation. With creation at 1000 and a window of 500, 1500 is still accepted and 1501 is not.
    return time >= creationTime_ && time - creationTime_ <= joinWindow;
}

void OnDemandRequestGroup::setSamplingStartTime(uint64_t time)
{
    sampling_start = time;
    zur_log_debug("[zur On Demand Request Group] Set sampling start time for group %lu to %lu", Ul(id_),
                  Ul(time));
}

bool OnDemandRequestGroup::needsFreshIteration() const
{
    const uint64_t start = sampling_start.load();
    const uint64_t latest = latest_request.load();
    // A start of 0 means that no sampling start was recorded, so nothing can be stale. With start
    // 100, a latest request at 120 needs another pass, while one at 100 or earlier is covered by
    // the running one.
    const bool fresh = start != 0 && start < latest;
    if (start != 0)
        zur_log_debug("[zur On Demand Request Group] Group %lu fresh iteration check: latest_request=%lu, "
                      "sampling_start=%lu, needs_fresh=%s",
                      Ul(id_), Ul(latest), Ul(start), fresh ? "true" : "false");
    return fresh;
}

void OnDemandRequestGroup::waitForThreadCompletion()
{
    std::unique_lock lock(mutex_);
    // Returns at once for a group without registered requests. The predicate also covers requests
    // that left before this wait began.
    completion_.wait(lock, [this] { return activeCount_.load() == 0; });
    zur_log_debug("[zur On Demand Request Group] All threads completed for group %lu", Ul(id_));
}

void OnDemandRequestGroup::notifyAllWaiters()
{
    std::lock_guard lock(mutex_);
    zur_log_debug("[zur On Demand Request Group] Notifying %zu waiting threads in group %lu", waiters_.size(),
                  Ul(id_));
    for (auto* waiter : waiters_)
        waiter->notify_one();
}

bool OnDemandRequestGroup::isCompleted()
{
    std::lock_guard lock(mutex_);
    return completed_;
}

std::pair<bool, bool> OnDemandRequestGroup::outcome()
{
    std::lock_guard lock(mutex_);
    return {completed_, cancelled_};
}

bool OnDemandRequestGroup::isCancelled()
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace zur::data
