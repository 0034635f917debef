#include "exporters/pagora/zur_stall_detector.h"

#include <time.h>

#include <utility>

#include "common/zur_log.h"

namespace zur::data {

uint64_t StallDetector::RealTimeMicros()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

StallDetector::StallDetector(std::string name, size_t capacity, Clock clock)
    : name_(std::move(name)), capacity_(capacity), clock_(std::move(clock))
{
}

bool PassOncePerTenSeconds(std::atomic<uint64_t>& last, uint64_t now)
{
    uint64_t seen = last.load();
    if (seen != 0 && now - seen <= 9999999u) return false;
    return last.compare_exchange_strong(seen, now);
}

void StallDetector::check(bool full)
{
    ++processed_;
    if (full) {
        if (lost_ == 0 && !in_overload_) {
            if (Due(last_capacity_line_))
                zur_log_info("%s: Queue at capacity (%zu items) - buffering incoming data", name_.c_str(),
                             capacity_);
            in_overload_ = true;
        }
        ++lost_;
        return;
    }
    total_lost_ += lost_;
    total_processed_ += processed_;
    double episode = processed_ ? 100.0 * static_cast<double>(lost_) / static_cast<double>(processed_) : 0.0;
    double total = 0.0;
    if (total_processed_ != 0 && total_lost_ <= total_processed_)
        total = 100.0 * static_cast<double>(total_lost_) / static_cast<double>(total_processed_);
    if (episode > 100.0) episode = 100.0;
    if (total > 100.0) total = 100.0;
    if (lost_ == 0) {
        if (Due(last_recovered_line_))
            zur_log_debug("%s: Queue recovered - processed %zu items with 0%% data loss", name_.c_str(),
                          static_cast<size_t>(processed_));
    } else if (Due(last_overload_line_)) {
        zur_log_error("%s: Queue overload - processed %zu items, lost %zu (%.1f%% loss) - URGENT! Total "
                      "system loss: %.1f%%",
                      name_.c_str(), static_cast<size_t>(processed_), static_cast<size_t>(lost_), episode,
                      total);
    }
    in_overload_ = false;
    lost_ = 0;
    processed_ = 0;
}

} // namespace zur::data
