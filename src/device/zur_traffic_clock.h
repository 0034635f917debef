#pragma once

// The clocks of the traffic monitor: whole seconds of the real-time clock
// for blocks, the monotonic clock for throttling dumps. Injected so tests
// move time by hand. Implementations must be safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <memory>

namespace zur::device {

class TrafficClock {
public:
    virtual ~TrafficClock() = default;
    // Seconds since the Unix epoch, rounded down.
    virtual int64_t wall_seconds() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
};

// The system's clocks; one shared instance.
std::shared_ptr<const TrafficClock> system_traffic_clock();

} // namespace zur::device
