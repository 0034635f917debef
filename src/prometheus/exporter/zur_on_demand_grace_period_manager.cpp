/*
 * Keeps one time window during which each client may take the cached result once. Storing grace
 * data opens the window and forgets who was served before; later calls close it once the clock has
 * passed its end, and it stays closed until the next store. The window, the served set and the
 * client limit share one mutex, which the Locked helpers expect to be held already. Time is read
 * through a replaceable process-wide clock.
 */
#include "prometheus/exporter/zur_on_demand_grace_period_manager.h"

#include <atomic>
#include <chrono>

#include "common/zur_log.h"

namespace zur::data {

namespace {

uint64_t SteadyMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) /
           1000;
}

std::atomic<uint64_t (*)()> g_clock{nullptr};

} // namespace

uint64_t onDemandSteadyMicros()
{
    const auto clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : SteadyMicros();
}

void setOnDemandClockForTest(uint64_t (*clock)())
{
    g_clock.store(clock, std::memory_order_release);
}

void OnDemandGracePeriodManager::storeGracePeriodData(uint64_t start, uint64_t period,
                                                      const std::string& client, uint64_t maxClients)
{
    std::lock_guard lock(mutex_);
    data_.start = start;
    data_.period = period;
    data_.client = client;
    data_.served.clear();
    maxClients_ = maxClients;
    active_ = true;
    zur_log_debug("[zur Grace Period Manager] Grace period data stored for client: %s, period: %lu usec, "
                  "max_clients: %lu",
                  client.c_str(), static_cast<unsigned long>(period), static_cast<unsigned long>(maxClients));
}

bool OnDemandGracePeriodManager::isGracePeriodExpired() const
{
    // Subtracting first avoids the overflow that start + period could produce for a very long
    // period. With start 100 and period 50, time 149 is still inside and 150 is expired; a period
    // of 0 is expired at once.
    return !active_ || getCurrentTimestamp() - data_.start >= data_.period;
}

bool OnDemandGracePeriodManager::openLocked()
{
    if (!active_) return false;
    if (isGracePeriodExpired()) {
        active_ = false;
        return false;
    }
    return true;
}

uint64_t OnDemandGracePeriodManager::getGracePeriodRemainingTime()
{
    std::lock_guard lock(mutex_);
    if (!active_) return 0;
    const uint64_t elapsed = getCurrentTimestamp() - data_.start;
    if (elapsed < data_.period) return data_.period - elapsed;
    active_ = false;
    return 0;
}

bool OnDemandGracePeriodManager::isInGracePeriod()
{
    std::lock_guard lock(mutex_);
    return openLocked() && belowLimitLocked();
}

bool OnDemandGracePeriodManager::hasGracePeriodData(const std::string& client)
{
    std::lock_guard lock(mutex_);
    return openLocked() && belowLimitLocked() && !data_.served.count(client);
}

bool OnDemandGracePeriodManager::consumeGracePeriodData(const std::string& client)
{
    std::lock_guard lock(mutex_);
    // Check and insert happen under one lock, so two simultaneous calls for the same client yield
    // true only once. A repeated call does not use up the limit, which counts distinct clients.
    if (!openLocked() || !belowLimitLocked() || data_.served.count(client)) return false;
    data_.served.insert(client);
    zur_log_debug("[zur Grace Period Manager] Grace period data consumed by client: %s (%zu clients served)",
                  client.c_str(), data_.served.size());
    return true;
}

void OnDemandGracePeriodManager::cleanup()
{
    std::lock_guard lock(mutex_);
    if (active_ && isGracePeriodExpired()) {
        active_ = false;
        zur_log_debug("[zur Grace Period Manager] Grace period data cleaned up");
    }
}

} // namespace zur::data
