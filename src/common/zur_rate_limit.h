#pragma once

// At most one record per 10 seconds for messages that could repeat on
// every cycle or every build. Each call site keeps one process-wide
// instance; any thread may call Pass, and of racing callers only one wins.

#include <atomic>
#include <cstdint>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace zur::common {

class RateLimit {
public:
    // True (and the time renewed) when records of `level` are written and
    // more than 9,999,999 us passed since the last emission.
    bool Pass(int level)
    {
        if (!zur_log_enabled(level)) return false;
        const uint64_t now = zur_take_timestamp();
        uint64_t last = last_.load(std::memory_order_relaxed);
        if (last != 0 && now - last <= 9999999u) return false;
        return last_.compare_exchange_strong(last, now);
    }

private:
    std::atomic<uint64_t> last_{0};
};

} // namespace zur::common
