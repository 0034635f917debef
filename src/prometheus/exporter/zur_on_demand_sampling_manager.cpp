#include "prometheus/exporter/zur_on_demand_sampling_manager.h"

#include <chrono>
#include <cstdio>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace zur::data {

namespace {

// One signed decimal, widened with its sign: a negative value is unbounded.
void ReadSetting(const char* name, uint64_t* field)
{
    const char* text = zur_getenv(name);
    int value = 0;
    if (text && sscanf(text, "%d", &value) == 1) *field = static_cast<uint64_t>(static_cast<int64_t>(value));
}

} // namespace

OnDemandSamplingManager::OnDemandSamplingManager()
{
    ReadSetting("ZUR_ON_DEMAND_JOIN_WINDOW_USEC", &config_.join_window);
    ReadSetting("ZUR_ON_DEMAND_MAX_QUEUE_SIZE", &config_.max_queue_size);
}

bool OnDemandSamplingManager::waitForSamplingRequestOrTimeout(uint64_t timeoutUsec)
{
    std::unique_lock lock(mutex_);
    samplingRequest_.wait_for(lock, std::chrono::microseconds(timeoutUsec),
                              [this] { return shutdown_ || state_ != SamplingState::Idle; });
    return !shutdown_ && state_ != SamplingState::Idle;
}

void OnDemandSamplingManager::setSamplingStartTime()
{
    std::lock_guard lock(mutex_);
    if (state_ != SamplingState::Active) {
        zur_log_debug("[zur On Demand Sampling Manager] No active group to set sampling start time");
        return;
    }
    samplingStart_ = zur_take_timestamp();
}

bool OnDemandSamplingManager::signalSamplingCompletion(const std::string&)
{
    std::lock_guard lock(mutex_);
    const bool active = state_ == SamplingState::Active;
    state_ = SamplingState::Idle;
    samplingStart_ = 0;
    return active;
}

void OnDemandSamplingManager::triggerFreshIteration()
{
    {
        std::lock_guard lock(mutex_);
        state_ = SamplingState::RestartTriggered;
    }
    samplingRequest_.notify_all();
    zur_log_debug("[zur On Demand Sampling Manager] Fresh iteration triggered - state changed to "
                  "RestartTriggered");
}

bool OnDemandSamplingManager::isSamplingRequested()
{
    std::lock_guard lock(mutex_);
    return state_ == SamplingState::Active;
}

bool OnDemandSamplingManager::isSamplingInProgress()
{
    std::lock_guard lock(mutex_);
    return state_ != SamplingState::Idle;
}

void OnDemandSamplingManager::shutdown()
{
    zur_log_debug("[zur On Demand Sampling Manager] Shutting down OnDemandSamplingManager");
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        state_ = SamplingState::Idle;
    }
    samplingRequest_.notify_all();
    zur_log_debug("[zur On Demand Sampling Manager] OnDemandSamplingManager shutdown complete - all "
                  "threads finished");
}

} // namespace zur::data
