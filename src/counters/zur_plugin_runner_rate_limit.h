#pragma once

// At most one record per 10 seconds for messages that could repeat on
// every cycle. Each call site keeps one process-wide instance.

#include <atomic>
#include <cstdint>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace zur::runner_detail {

class RateLimit {
public:
    // True (and the time renewed) when warnings are on and more than
    // 9,999,999 us passed since the last emission.
    bool Pass()
    {
        if (!zur_log_enabled(ZUR_LOG_LEVEL_WARNING)) return false;
        const uint64_t now = zur_take_timestamp();
        uint64_t last = last_.load(std::memory_order_relaxed);
        if (last != 0 && now - last <= 9999999u) return false;
        return last_.compare_exchange_strong(last, now);
    }

private:
    std::atomic<uint64_t> last_{0};
};

} // namespace zur::runner_detail
