#pragma once

// Between the exporter's HTTP workers, which ask for freshly sampled data,
// and the sweep loop of the fabric library, which samples. Placeholder:
// the request side is not built, so no request ever waits; the loop side
// keeps the state so the library's entry points can be driven.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/zur_log.h"

namespace zur::data {

struct GroupingConfig {
    uint64_t join_window;
    uint64_t max_queue_size;
};

class OnDemandSamplingManager {
public:
    enum class SamplingState : int32_t { Idle = 0, Active = 1, RestartTriggered = 2 };

    OnDemandSamplingManager() = default;
    explicit OnDemandSamplingManager(const GroupingConfig& config) : config_(config) {}
    ~OnDemandSamplingManager() { shutdown(); }
    OnDemandSamplingManager(const OnDemandSamplingManager&) = delete;
    OnDemandSamplingManager& operator=(const OnDemandSamplingManager&) = delete;

    // Not built yet: never completes.
    bool requestSamplingAndWait(uint64_t) { return false; }

    bool waitForSamplingRequestOrTimeout(uint64_t timeoutUsec)
    {
        std::unique_lock lock(mutex_);
        return samplingRequest_.wait_for(lock, std::chrono::microseconds(timeoutUsec),
                                         [this] { return state_ != SamplingState::Idle; });
    }
    void setSamplingStartTime() {}
    bool signalSamplingCompletion(const std::string&)
    {
        std::lock_guard lock(mutex_);
        state_ = SamplingState::Idle;
        return true;
    }
    bool signalSamplingCompletionAny() { return signalSamplingCompletion(std::string()); }
    void triggerFreshIteration()
    {
        {
            std::lock_guard lock(mutex_);
            state_ = SamplingState::RestartTriggered;
        }
        samplingRequest_.notify_all();
        zur_log_debug("[zur On Demand Sampling Manager] Fresh iteration triggered - state changed to "
                      "RestartTriggered");
    }
    bool isSamplingRequested()
    {
        std::lock_guard lock(mutex_);
        return state_ == SamplingState::Active;
    }
    bool isSamplingInProgress()
    {
        std::lock_guard lock(mutex_);
        return state_ != SamplingState::Idle;
    }
    size_t getQueueSize() { return 0; }
    void shutdown()
    {
        zur_log_debug("[zur On Demand Sampling Manager] Shutting down OnDemandSamplingManager");
        {
            std::lock_guard lock(mutex_);
            state_ = SamplingState::Idle;
        }
        samplingRequest_.notify_all();
        zur_log_debug("[zur On Demand Sampling Manager] OnDemandSamplingManager shutdown complete - all "
                      "threads finished");
    }

private:
    std::mutex mutex_;
    std::condition_variable samplingRequest_;
    SamplingState state_ = SamplingState::Idle;
    GroupingConfig config_{1000000, 100};
};

} // namespace zur::data
