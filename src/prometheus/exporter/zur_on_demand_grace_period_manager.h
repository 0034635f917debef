#pragma once

// The window after a completed on-demand sampling cycle during which each
// client is served the fresh cache once. Owned by the sampling manager;
// every operation takes the manager's own mutex, so HTTP workers and the
// completing sweep thread may call at once. Both libzur_api and
// libzur_fabprobe compile their own copy.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

namespace zur::data {

// Microseconds of the steady clock, read by the on-demand classes.
uint64_t onDemandSteadyMicros();
// Test seam: replaces the clock of the on-demand classes of this library
// copy (null restores the steady clock). Process-wide.
void setOnDemandClockForTest(uint64_t (*clock)());

class OnDemandGracePeriodManager {
public:
    struct GracePeriodData {
        uint64_t start = 0;
        uint64_t period = 0;
        std::string client;
        std::unordered_set<std::string> served;
    };

    void storeGracePeriodData(uint64_t start, uint64_t period, const std::string& client,
                              uint64_t maxClients);
    void storeGracePeriodData(uint64_t start, uint64_t period, const std::string& client)
    {
        storeGracePeriodData(start, period, client, 0);
    }
    // With the mutex held.
    bool isGracePeriodExpired() const;
    uint64_t getGracePeriodRemainingTime();
    bool isInGracePeriod();
    bool hasGracePeriodData(const std::string& client);
    bool consumeGracePeriodData(const std::string& client);
    void cleanup();
    static uint64_t getCurrentTimestamp() { return onDemandSteadyMicros(); }

private:
    // Closes an elapsed period; true while it is open. With the mutex held.
    bool openLocked();
    bool belowLimitLocked() const { return maxClients_ == 0 || data_.served.size() < maxClients_; }

    std::mutex mutex_;
    GracePeriodData data_;
    uint64_t maxClients_ = 0;
    bool active_ = false;
};

} // namespace zur::data
