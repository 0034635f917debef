#pragma once

// Watches a bounded queue: every arrival is one observation, a run of
// arrivals that found the queue full is an overload episode, and the first
// arrival that finds room closes it with a loss report. Each report line is
// written at most once per 10 s. Not locked: one strand owns it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zur::data {

// True, and `last` renewed, when more than 9,999,999 us passed between
// `last` (0: never) and `now`; of racing callers only one wins.
bool PassOncePerTenSeconds(std::atomic<uint64_t>& last, uint64_t now);

class StallDetector {
public:
    // Microseconds of the real-time clock.
    using Clock = std::function<uint64_t()>;
    static uint64_t RealTimeMicros();

    StallDetector(std::string name, size_t capacity, Clock clock = &StallDetector::RealTimeMicros);

    void check(bool full);

    uint64_t total_lost() const { return total_lost_; }
    uint64_t total_processed() const { return total_processed_; }

private:
    bool Due(std::atomic<uint64_t>& last) { return PassOncePerTenSeconds(last, clock_()); }

    std::string name_;
    size_t capacity_;
    Clock clock_;
    bool in_overload_ = false;
    uint64_t lost_ = 0;
    uint64_t processed_ = 0;
    uint64_t total_lost_ = 0;
    uint64_t total_processed_ = 0;
    std::atomic<uint64_t> last_capacity_line_{0};
    std::atomic<uint64_t> last_recovered_line_{0};
    std::atomic<uint64_t> last_overload_line_{0};
};

} // namespace zur::data
