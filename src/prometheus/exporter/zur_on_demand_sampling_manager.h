#pragma once

// Between the exporter's HTTP workers, which ask for freshly sampled data
// (requestSamplingAndWait, the grace-period queries), and the sweep loop
// of the fabric library, which samples (waitForSamplingRequestOrTimeout,
// setSamplingStartTime, signalSamplingCompletion). Requests close together
// form one group that one cycle answers; a completed cycle opens a grace
// period.
//
// Both libzur_api and libzur_fabprobe compile their own copy of this class,
// so the layout is shared: new members go after the ones of the data model.
// Every member serialises on the manager's mutex (then a group's mutex,
// then the grace period's); any thread may call. shutdown() cancels every
// group, waits until the blocked requests left, and wakes a pending
// waitForSamplingRequestOrTimeout (which returns false); the manager stays
// usable afterwards. The owner destroys it only when no thread is inside.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "prometheus/exporter/zur_on_demand_grace_period_manager.h"
#include "prometheus/exporter/zur_on_demand_request_group.h"

namespace zur::data {

struct GroupingConfig {
    uint64_t join_window;
    uint64_t max_queue_size;
};

class OnDemandSamplingManager {
public:
    enum class SamplingState : int32_t { Idle = 0, Active = 1, RestartTriggered = 2 };

    // Reads ZUR_ON_DEMAND_JOIN_WINDOW_USEC and ZUR_ON_DEMAND_MAX_QUEUE_SIZE.
    OnDemandSamplingManager();
    explicit OnDemandSamplingManager(const GroupingConfig& config);
    ~OnDemandSamplingManager();
    OnDemandSamplingManager(const OnDemandSamplingManager&) = delete;
    OnDemandSamplingManager& operator=(const OnDemandSamplingManager&) = delete;

    // HTTP side: true only when the request's group completed in time.
    bool requestSamplingAndWait(uint64_t timeoutUsec);

    // Loop side.
    bool waitForSamplingRequestOrTimeout(uint64_t timeoutUsec);
    void setSamplingStartTime();
    bool signalSamplingCompletion(const std::string& client);
    bool signalSamplingCompletionAny() { return signalSamplingCompletion(std::string()); }
    void triggerFreshIteration();

    bool isSamplingRequested();
    bool isSamplingInProgress();
    size_t getQueueSize();
    size_t getActiveGroupWaitingCount();
    void setGroupingConfig(const GroupingConfig& config);
    void shutdown();

    // Grace period, without the manager's mutex.
    bool isInGracePeriod() { return gracePeriod_.isInGracePeriod(); }
    bool hasGracePeriodData(const std::string& client) { return gracePeriod_.hasGracePeriodData(client); }
    bool consumeGracePeriodData(const std::string& client)
    {
        return gracePeriod_.consumeGracePeriodData(client);
    }
    uint64_t getGracePeriodRemainingTime() { return gracePeriod_.getGracePeriodRemainingTime(); }

    // multiplier x retry-after x 1,000,000 from ZUR_GRACE_PERIOD_MULTIPLIER
    // and ZUR_RETRY_AFTER_SEC; saturates instead of overflowing.
    static int64_t getGracePeriodUsecFromEnv();
    static uint64_t getCurrentTimestamp() { return onDemandSteadyMicros(); }

    const GroupingConfig& config() const { return config_; }
    uint64_t gracePeriodLength() const { return gracePeriodUsec_; }

private:
    // With mutex_ held.
    std::shared_ptr<OnDemandRequestGroup> findOrCreateGroupForRequest(uint64_t now);
    void processNextGroup();
    void completeActiveGroup(bool success);
    void cancelActiveGroup();
    void cleanupCompletedGroups();

    std::mutex mutex_;
    std::condition_variable samplingRequest_;
    SamplingState state_ = SamplingState::Idle;
    std::deque<std::shared_ptr<OnDemandRequestGroup>> queue_;
    std::shared_ptr<OnDemandRequestGroup> activeGroup_;
    std::atomic<uint64_t> nextGroupId_{1};
    GroupingConfig config_{1000000, 100};
    OnDemandGracePeriodManager gracePeriod_;
    uint64_t gracePeriodUsec_;
    // Raised by shutdown, so that a pending loop-side wait returns.
    uint64_t shutdownCount_ = 0;
};

} // namespace zur::data
