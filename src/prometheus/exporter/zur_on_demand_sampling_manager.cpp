/*
 * Turns blocking requests for fresh data into sampling cycles run by another thread. A request
 * joins the active group or one in the queue, then sleeps until that group is completed or
 * cancelled, or its own timeout ends. The sampling loop waits for a non-idle state, records its
 * start time, samples and signals completion; that signal either asks for one more pass or opens
 * the grace period, wakes the group and promotes the next one. State, queue and active group
 * change together under mutex_, which the private helpers expect to be held.
 */
#include "prometheus/exporter/zur_on_demand_sampling_manager.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_log.h"

namespace zur::data {

namespace {

constexpr const char* kPrefix = "[zur On Demand Sampling Manager] ";

unsigned long Ul(uint64_t value)
{
    return static_cast<unsigned long>(value);
}

bool ReadInt(const char* name, int* value)
{
    const char* text = zur_getenv(name);
    // Only a leading number is needed, so "12abc" reads as 12. When the variable is unset or does
    // not start with a number, the caller's value is left as it was.
    return text && sscanf(text, "%d", value) == 1;
}

// One signed decimal, widened with its sign: a negative value is unbounded.
void ReadSetting(const char* name, uint64_t* field)
{
    int value = 0;
    // A value of -1 becomes 18446744073709551615, which as a queue size or join window acts as no
    // limit.
    if (ReadInt(name, &value)) *field = static_cast<uint64_t>(static_cast<int64_t>(value));
}

int NonNegativeSetting(const char* name, int fallback)
{
    int value = fallback;
    if (!ReadInt(name, &value)) return fallback;
    if (value < 0) {
        zur_log_warning("%s is set to %d, which is invalid. Setting to %d", name, value, fallback);
        return fallback;
    }
    return value;
}

// The steady clock's time point timeoutUsec from now, at most a century
// ahead so that the conversion cannot overflow.
std::chrono::steady_clock::time_point DeadlineAfter(uint64_t timeoutUsec)
{
    // The cap is 3,153,600,000,000,000 microseconds. Even counted in nanoseconds that is about
    // 3.15e18, below the signed 64-bit maximum of about 9.22e18, which leaves room to add the
    // current time.
    constexpr uint64_t kMaxUsec = 100ull * 365 * 24 * 3600 * 1000000;
    return std::chrono::steady_clock::now() +
           std::chrono::microseconds(static_cast<int64_t>(timeoutUsec < kMaxUsec ? timeoutUsec : kMaxUsec));
}

} // namespace

int64_t OnDemandSamplingManager::getGracePeriodUsecFromEnv()
{
    const int multiplier = NonNegativeSetting("ZUR_GRACE_PERIOD_MULTIPLIER", 2);
    const int retry = NonNegativeSetting("ZUR_RETRY_AFTER_SEC", 5);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t seconds = static_cast<int64_t>(multiplier) * retry; // both below 2^31: fits
    // The limit is divided instead of multiplying the seconds, so the test itself cannot overflow.
    // The defaults 2 and 5 give 10 seconds, returned as 10,000,000 microseconds.
    if (seconds > kMax / 1000000) {
        zur_log_warning("%sGrace period of %lld seconds is too long. Setting to %lld usec", kPrefix,
                        static_cast<long long>(seconds), static_cast<long long>(kMax));
        return kMax;
    }
    return seconds * 1000000;
}

OnDemandSamplingManager::OnDemandSamplingManager()
    : gracePeriodUsec_(static_cast<uint64_t>(getGracePeriodUsecFromEnv()))
{
    // Each field keeps its in-class default, 1,000,000 microseconds and 100 groups, unless its
    // variable holds a readable number.
    ReadSetting("ZUR_ON_DEMAND_JOIN_WINDOW_USEC", &config_.join_window);
    ReadSetting("ZUR_ON_DEMAND_MAX_QUEUE_SIZE", &config_.max_queue_size);
    zur_log_debug("%sInitialized with env config: join_window=%luus, max_queue_size=%zu", kPrefix,
                  Ul(config_.join_window), static_cast<size_t>(config_.max_queue_size));
}

OnDemandSamplingManager::OnDemandSamplingManager(const GroupingConfig& config)
    : config_(config), gracePeriodUsec_(static_cast<uint64_t>(getGracePeriodUsecFromEnv()))
{
}

OnDemandSamplingManager::~OnDemandSamplingManager()
{
    shutdown();
}

bool OnDemandSamplingManager::requestSamplingAndWait(uint64_t timeoutUsec)
{
    // Taken before the mutex, so time spent waiting for the lock does not make the request look
    // newer. A cycle that starts during that wait then counts as fresh enough for it.
    const uint64_t now = getCurrentTimestamp();
    zur_log_debug("%son demand sampling request at time: %lu", kPrefix, Ul(now));
    std::condition_variable own;
    std::unique_lock lock(mutex_);
    cleanupCompletedGroups();
    const std::shared_ptr<OnDemandRequestGroup> group = findOrCreateGroupForRequest(now);
    if (!group) {
        zur_log_error("%sFailed to find or create group for request", kPrefix);
        return false;
    }
    if (!group->addRequest(now, &own)) {
        zur_log_error("%sFailed to add request to group %lu", kPrefix, Ul(group->id()));
        return false;
    }
    // With nothing active, the group just queued starts right away; otherwise it is promoted when
    // the active group ends.
    if (!activeGroup_) processNextGroup();
    const auto deadline = DeadlineAfter(timeoutUsec);
    bool completed = false;
    bool cancelled = false;
    // The outcome is set with mutex_ held, and the wait gives up mutex_ only while sleeping, so a
    // completion cannot slip in between the check and the sleep. Spurious wakeups just repeat the
    // check.
    own.wait_until(lock, deadline, [&] {
        std::tie(completed, cancelled) = group->outcome();
        return completed || cancelled;
    });
    lock.unlock();
    // Must run on every path after a successful addRequest, since the group holds a pointer to a
    // condition variable on this stack. The local shared_ptr keeps the group alive even though the
    // manager may have dropped it by now.
    group->removeRequest(&own);
    // A timeout ends only this request. The group stays active or queued, and its cycle still
    // serves the others.
    if (!completed && !cancelled) {
        zur_log_debug("%sRequest timed out waiting for group %lu", kPrefix, Ul(group->id()));
        return false;
    }
    const bool result = completed && !cancelled;
    zur_log_debug("%sRequest completed for group %lu with success=%s", kPrefix, Ul(group->id()),
                  result ? "true" : "false");
    return result;
}

std::shared_ptr<OnDemandRequestGroup> OnDemandSamplingManager::findOrCreateGroupForRequest(uint64_t now)
{
    // A request may join a running cycle only within join_window of the group's creation. With the
    // default, a group created at 5,000,000 takes requests up to 6,000,000; later ones go to the
    // queue.
    if (activeGroup_ && activeGroup_->canAcceptRequests(now, config_.join_window)) {
        zur_log_debug("%sAdding request to active group %lu", kPrefix, Ul(activeGroup_->id()));
        return activeGroup_;
    }
    if (!queue_.empty() && !queue_.back()->isCompleted() && !queue_.back()->isCancelled()) {
        zur_log_debug("%sAdding request to queued group %lu (no join window restriction for waiting groups)",
                      kPrefix, Ul(queue_.back()->id()));
        return queue_.back();
    }
    // Every new group passes through the queue, even when the manager is idle, so a max_queue_size
    // of 0 rejects each request that cannot join an existing group. The active group does not
    // count towards the size.
    if (queue_.size() < config_.max_queue_size) {
        const uint64_t id = nextGroupId_.fetch_add(1);
        queue_.push_back(std::make_shared<OnDemandRequestGroup>(id, now));
        zur_log_debug("%sCreated new group %lu at time %lu (queue size: %zu)", kPrefix, Ul(id), Ul(now),
                      queue_.size());
        return queue_.back();
    }
    zur_log_error("%sRequest queue full (size: %zu), rejecting request", kPrefix, queue_.size());
    return nullptr;
}

void OnDemandSamplingManager::processNextGroup()
{
    if (activeGroup_) {
        zur_log_debug("%sCannot process next group: active group %lu still in progress", kPrefix,
                      Ul(activeGroup_->id()));
        return;
    }
    if (queue_.empty()) {
        zur_log_debug("%sNo groups in queue to process", kPrefix);
        return;
    }
    activeGroup_ = queue_.front();
    queue_.pop_front();
    state_ = SamplingState::Active;
    zur_log_debug("%sProcessing group %lu with %zu waiting requests (queue size: %zu)", kPrefix,
                  Ul(activeGroup_->id()), static_cast<size_t>(activeGroup_->waitingCount()), queue_.size());
    samplingRequest_.notify_all();
}

void OnDemandSamplingManager::completeActiveGroup(bool success)
{
    if (!activeGroup_) {
        zur_log_debug("%sNo active group to complete", kPrefix);
        return;
    }
    zur_log_debug("%sCompleting active group %lu with success=%s", kPrefix, Ul(activeGroup_->id()),
                  success ? "true" : "false");
    // The woken requests need mutex_ to return from their wait, so they run only after the active
    // slot, the state and the next group have been settled.
    activeGroup_->complete(success);
    activeGroup_.reset();
    state_ = SamplingState::Idle;
    processNextGroup();
}

void OnDemandSamplingManager::cancelActiveGroup()
{
    if (!activeGroup_) {
        zur_log_debug("%sNo active group to cancel", kPrefix);
        return;
    }
    zur_log_debug("%sCancelling active group %lu", kPrefix, Ul(activeGroup_->id()));
    activeGroup_->cancel();
    activeGroup_.reset();
    state_ = SamplingState::Idle;
    processNextGroup();
}

void OnDemandSamplingManager::cleanupCompletedGroups()
{
    while (!queue_.empty() && (queue_.front()->isCompleted() || queue_.front()->isCancelled())) {
        zur_log_debug("%sRemoving completed/cancelled group %lu from queue", kPrefix,
                      Ul(queue_.front()->id()));
        queue_.pop_front();
    }
}

bool OnDemandSamplingManager::waitForSamplingRequestOrTimeout(uint64_t timeoutUsec)
{
    std::unique_lock lock(mutex_);
    // Comparing with a snapshot makes only a shutdown during this call end the wait; an earlier
    // one does not affect it.
    const uint64_t shutdowns = shutdownCount_;
    samplingRequest_.wait_until(lock, DeadlineAfter(timeoutUsec),
                                [&] { return state_ != SamplingState::Idle || shutdownCount_ != shutdowns; });
    // A requested restart counts as well, so the loop gets true at once when a second pass is due.
    // False means a timeout or a shutdown with nothing to sample.
    return state_ != SamplingState::Idle;
}

void OnDemandSamplingManager::setSamplingStartTime()
{
    std::lock_guard lock(mutex_);
    if (!activeGroup_) {
        zur_log_debug("%ssetSamplingStartTime called but no active group", kPrefix);
        return;
    }
    const uint64_t now = getCurrentTimestamp();
    activeGroup_->setSamplingStartTime(now);
    zur_log_debug("%ssetSamplingStartTime: %lu for group %lu", kPrefix, Ul(now), Ul(activeGroup_->id()));
}

// Returns false only when the caller has to sample once more for the same group; true means that
// no further pass is due for it.
bool OnDemandSamplingManager::signalSamplingCompletion(const std::string& client)
{
    std::lock_guard lock(mutex_);
    switch (state_) {
    // The second pass completes the group without testing freshness again, so requests that keep
    // joining cannot prolong it through repeated restarts. Without an active group the state just
    // returns to idle and no grace period opens.
    case SamplingState::RestartTriggered:
        zur_log_debug("%sCompleting fresh iteration", kPrefix);
        if (!activeGroup_) {
            state_ = SamplingState::Idle;
            return true;
        }
        break;
    case SamplingState::Idle:
        zur_log_debug("%ssignalSamplingCompletion called but state is Idle", kPrefix);
        return true;
    case SamplingState::Active:
        if (!activeGroup_) {
            zur_log_error("%sState is Active but no active group exists", kPrefix);
            state_ = SamplingState::Idle;
            return true;
        }
        // If sampling began at 5000 and a request joined at 7000, the data may predate that
        // request, so the group stays active and nobody is woken yet.
        if (activeGroup_->needsFreshIteration()) {
            zur_log_debug("%sFresh iteration needed for group %lu", kPrefix, Ul(activeGroup_->id()));
            state_ = SamplingState::RestartTriggered;
            samplingRequest_.notify_all();
            return false;
        }
        zur_log_debug("%sCompleting group %lu normally", kPrefix, Ul(activeGroup_->id()));
        break;
    }
    // The period counts from completion, not from the start of sampling, and is already stored
    // when the woken requests return.
    gracePeriod_.storeGracePeriodData(getCurrentTimestamp(), gracePeriodUsec_, client);
    completeActiveGroup(true);
    return true;
}

void OnDemandSamplingManager::triggerFreshIteration()
{
    {
        std::lock_guard lock(mutex_);
        state_ = SamplingState::RestartTriggered;
        samplingRequest_.notify_all();
    }
    zur_log_debug("%sFresh iteration triggered - state changed to RestartTriggered", kPrefix);
}

bool OnDemandSamplingManager::isSamplingRequested()
{
    std::lock_guard lock(mutex_);
    // True for a first pass only; isSamplingInProgress also covers a triggered restart.
    return state_ == SamplingState::Active;
}

bool OnDemandSamplingManager::isSamplingInProgress()
{
    std::lock_guard lock(mutex_);
    return state_ != SamplingState::Idle;
}

size_t OnDemandSamplingManager::getQueueSize()
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

size_t OnDemandSamplingManager::getActiveGroupWaitingCount()
{
    std::lock_guard lock(mutex_);
    return activeGroup_ ? static_cast<size_t>(activeGroup_->waitingCount()) : 0;
}

void OnDemandSamplingManager::setGroupingConfig(const GroupingConfig& config)
{
    std::lock_guard lock(mutex_);
    // Applies to later lookups. Groups already queued stay, even if they exceed a smaller new
    // limit.
    config_ = config;
    zur_log_debug("%sUpdated grouping config: join_window=%luus, max_queue_size=%zu", kPrefix,
                  Ul(config.join_window), static_cast<size_t>(config.max_queue_size));
}

void OnDemandSamplingManager::shutdown()
{
    zur_log_debug("%sShutting down OnDemandSamplingManager", kPrefix);
    // Holds references to the cancelled groups, so they can still be waited for after the manager
    // has let go of them.
    std::vector<std::shared_ptr<OnDemandRequestGroup>> groups;
    {
        std::lock_guard lock(mutex_);
        state_ = SamplingState::Idle;
        if (activeGroup_) {
            groups.push_back(activeGroup_);
            zur_log_debug("%sCancelling active group %lu during shutdown", kPrefix, Ul(activeGroup_->id()));
            activeGroup_->cancel();
            activeGroup_.reset();
        }
        while (!queue_.empty()) {
            groups.push_back(queue_.front());
            zur_log_debug("%sCancelling queued group %lu during shutdown", kPrefix, Ul(queue_.front()->id()));
            queue_.front()->cancel();
            queue_.pop_front();
        }
        // Our own addition: a loop-side wait returns, so an owner that waits
        // for the loop to leave before freeing the manager is not held up.
        ++shutdownCount_;
        samplingRequest_.notify_all();
    }
    // This wait must happen without mutex_: a cancelled request has to take it again to leave its
    // wait before it can remove itself, so holding it here would deadlock.
    for (const auto& group : groups) {
        zur_log_debug("%sWaiting for threads to complete for group %lu", kPrefix, Ul(group->id()));
        group->waitForThreadCompletion();
    }
    zur_log_debug("%sOnDemandSamplingManager shutdown complete - all threads finished", kPrefix);
}

} // namespace zur::data
