#pragma once

// Between the exporter's HTTP workers, which ask for freshly sampled data,
// and the sweep loop of the fabric library, which samples. The request
// side (request groups, joining, grace period) comes with the exporter's
// request paths; until then no request ever waits, and the loop side keeps
// the state so the library's entry points can be driven.
//
// Both libzur_api and libzur_fabprobe compile their own copy of this class.
// Every member serialises on the manager's own mutex; any thread may call.
// shutdown() wakes every waiter; waits after it return false at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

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
    explicit OnDemandSamplingManager(const GroupingConfig& config) : config_(config) {}
    ~OnDemandSamplingManager() { shutdown(); }
    OnDemandSamplingManager(const OnDemandSamplingManager&) = delete;
    OnDemandSamplingManager& operator=(const OnDemandSamplingManager&) = delete;

    // Not built yet: never completes.
    bool requestSamplingAndWait(uint64_t) { return false; }

    bool waitForSamplingRequestOrTimeout(uint64_t timeoutUsec);
    void setSamplingStartTime();
    bool signalSamplingCompletion(const std::string& requester);
    bool signalSamplingCompletionAny() { return signalSamplingCompletion(std::string()); }
    void triggerFreshIteration();
    bool isSamplingRequested();
    bool isSamplingInProgress();
    size_t getQueueSize() { return 0; }
    void shutdown();

    const GroupingConfig& config() const { return config_; }

private:
    std::mutex mutex_;
    std::condition_variable samplingRequest_;
    SamplingState state_ = SamplingState::Idle;
    bool shutdown_ = false;
    uint64_t samplingStart_ = 0;
    GroupingConfig config_{1000000, 100};
};

} // namespace zur::data
