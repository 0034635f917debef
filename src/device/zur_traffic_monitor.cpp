#include "device/zur_traffic_monitor.h"

#include <time.h>

#include <stdexcept>

#include "common/zur_log.h"

namespace zur::device {

namespace {

class SystemTrafficClock : public TrafficClock {
public:
    int64_t wall_seconds() const override
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec);
    }
    std::chrono::steady_clock::time_point monotonic_now() const override
    {
        return std::chrono::steady_clock::now();
    }
};

} // namespace

std::shared_ptr<const TrafficClock> system_traffic_clock()
{
    static const std::shared_ptr<const TrafficClock> clock = std::make_shared<SystemTrafficClock>();
    return clock;
}

} // namespace zur::device

namespace {

constexpr char kOverallKey[] = "overall http data";
constexpr int kDumpSeconds = 10;

// Below one second a block would never end; one second is the floor.
int sane_block_seconds(int block_seconds)
{
    return block_seconds < 1 ? 1 : block_seconds;
}

size_t block_capacity(int block_seconds, int window_seconds)
{
    const long capacity = static_cast<long>(window_seconds) / block_seconds + 1;
    if (capacity < 0) throw std::length_error("circular_buffer");
    return static_cast<size_t>(capacity);
}

} // namespace

TrafficMonitorEntry::TrafficMonitorEntry(const std::string& key, int block_seconds, int window_seconds,
                                         std::shared_ptr<const zur::device::TrafficClock> clock)
    : key_(key), block_seconds_(sane_block_seconds(block_seconds)), window_seconds_(window_seconds),
      clock_(std::move(clock)), blocks_(block_capacity(block_seconds_, window_seconds))
{
}

int64_t TrafficMonitorEntry::current_start(int64_t now) const
{
    return block_seconds_ * (now / block_seconds_);
}

void TrafficMonitorEntry::add_reading(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t start = current_start(clock_->wall_seconds());
    if (!blocks_.empty() && blocks_.back().start == start)
        blocks_.back().bytes += bytes;
    else if (blocks_.capacity() > 0)
        blocks_.push_back(TrafficBlock{start, bytes});
    cumulative_ += bytes;
}

uint64_t TrafficMonitorEntry::window_total_locked(int seconds, int64_t now) const
{
    if (blocks_.empty() || seconds <= 0) return 0;
    const int64_t current = current_start(now);
    uint64_t total = 0;
    for (const auto& b : blocks_)
        if (b.start < current && b.start + block_seconds_ > now - seconds && b.start < now) total += b.bytes;
    return total;
}

double TrafficMonitorEntry::average_at(int seconds, int64_t now) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty() || seconds <= 0) return 0.0;
    return static_cast<double>(window_total_locked(seconds, now)) / seconds;
}

uint64_t TrafficMonitorEntry::total_at(int seconds, int64_t now) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return window_total_locked(seconds, now);
}

double TrafficMonitorEntry::get_average(int seconds) const
{
    return average_at(seconds, clock_->wall_seconds());
}

uint64_t TrafficMonitorEntry::get_total(int seconds) const
{
    return total_at(seconds, clock_->wall_seconds());
}

uint64_t TrafficMonitorEntry::get_total() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t total = 0;
    for (const auto& b : blocks_)
        total += b.bytes;
    return total;
}

uint64_t TrafficMonitorEntry::get_total_cumulative() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cumulative_;
}

bool TrafficMonitorEntry::recent_locked(int seconds, int64_t now) const
{
    const int64_t current = current_start(now);
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (it->start < current) return now - it->start <= seconds;
    return false;
}

bool TrafficMonitorEntry::has_recent_activity(int seconds) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recent_locked(seconds, clock_->wall_seconds());
}

void TrafficMonitorEntry::dump() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_->wall_seconds();
    for (const auto& b : blocks_)
        zur_log_info("  %s: %lu", key_.c_str(), static_cast<unsigned long>(b.bytes));
    const double average =
        blocks_.empty() ? 0.0 : static_cast<double>(window_total_locked(kDumpSeconds, now)) / kDumpSeconds;
    zur_log_info("  %s: %f", key_.c_str(), average);
}

std::vector<TrafficBlock> TrafficMonitorEntry::blocks_at(int seconds, int64_t now) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TrafficBlock> out;
    const int64_t current = current_start(now);
    if (seconds <= 0) {
        for (const auto& b : blocks_)
            if (b.start < current) out.push_back(b);
        return out;
    }
    const int64_t first = block_seconds_ * ((now - seconds) / block_seconds_);
    for (int64_t t = first; t <= now && t < current; t += block_seconds_) {
        uint64_t bytes = 0;
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            if (it->start == t) {
                bytes = it->bytes;
                break;
            }
        }
        out.push_back(TrafficBlock{t, bytes});
    }
    return out;
}

std::vector<TrafficBlock> TrafficMonitorEntry::blocks_range_at(int64_t from, int64_t to, int64_t now) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (to <= 0) to = now;
    const int64_t current = current_start(now);
    std::vector<TrafficBlock> out;
    for (const auto& b : blocks_)
        if (from <= b.start && b.start <= to && b.start < current) out.push_back(b);
    return out;
}

std::vector<TrafficBlock> TrafficMonitorEntry::get_blocks(int seconds) const
{
    return blocks_at(seconds, clock_->wall_seconds());
}

std::vector<TrafficBlock> TrafficMonitorEntry::get_blocks_range(int64_t from, int64_t to) const
{
    return blocks_range_at(from, to, clock_->wall_seconds());
}

TrafficMonitor::TrafficMonitor(std::shared_ptr<const zur::device::TrafficClock> clock)
    : clock_(std::move(clock)), last_dump_(clock_->monotonic_now())
{
    initialize_overall_traffic();
}

TrafficMonitor::TrafficMonitor(const std::string& name, int block_seconds, double threshold_kb_per_sec,
                               bool show_all, std::shared_ptr<const zur::device::TrafficClock> clock)
    : clock_(std::move(clock)), name_(name), threshold_(threshold_kb_per_sec),
      last_dump_(clock_->monotonic_now()), show_all_(show_all)
{
    set_block_size(block_seconds);
    initialize_overall_traffic();
}

std::shared_ptr<TrafficMonitorEntry> TrafficMonitor::get_entry_locked(const std::string& key,
                                                                      int window_seconds)
{
    auto it = entries_.find(key);
    if (it == entries_.end())
        it = entries_
                 .emplace(key,
                          std::make_shared<TrafficMonitorEntry>(key, block_seconds_, window_seconds, clock_))
                 .first;
    return it->second;
}

std::shared_ptr<TrafficMonitorEntry> TrafficMonitor::get_entry(const std::string& first,
                                                               const std::string& second,
                                                               const std::string& third, int window_seconds)
{
    std::string key = first;
    if (!second.empty()) key += ":" + second;
    if (!third.empty()) key += ":" + third;
    std::lock_guard<std::mutex> lock(mutex_);
    return get_entry_locked(key, window_seconds);
}

void TrafficMonitor::initialize_overall_traffic()
{
    overall_ = get_entry(kOverallKey, "", "", window_seconds_);
}

void TrafficMonitor::add_reading(uint32_t bytes)
{
    overall_->add_reading(bytes);
}

void TrafficMonitor::set_name(const std::string& name)
{
    name_ = name;
    last_dump_ = clock_->monotonic_now();
    zur_log_info("traffic monitor: setting name to %s", name_.c_str());
}

void TrafficMonitor::set_block_size(int block_seconds)
{
    if (block_seconds < 1)
        zur_log_warning("traffic monitor: block size %d is below 1 second, using 1", block_seconds);
    block_seconds_ = sane_block_seconds(block_seconds);
}

void TrafficMonitor::set_threshold_for_logging(double threshold_kb_per_sec)
{
    zur_log_info("traffic monitor: setting threshold_for_logging to %f", threshold_kb_per_sec);
    threshold_ = threshold_kb_per_sec;
}

void TrafficMonitor::set_show_all_entries_on_dump(bool show_all)
{
    zur_log_info("traffic monitor: setting show_all_entries_on_dump to %d", show_all ? 1 : 0);
    show_all_ = show_all;
}

void TrafficMonitor::log_stats_unlocked(const std::string& key, const TrafficMonitorEntry& entry, int seconds)
{
    const double rate = entry.get_average(seconds) / 1024.0;
    if (!(rate > 0)) return;
    const double total = static_cast<double>(entry.get_total(seconds)) / 1048576.0;
    const double cumulative = static_cast<double>(entry.get_total_cumulative()) / 1048576.0;
    const std::string label = tag.empty() ? name_ : name_ + " " + tag;
    zur_log_info("Traffic Monitor: %s:  %s: rate=%5.2f KB/s (last %ds), total=%8.2f MB (last %ds), "
                 "cumulative=%8.2f MB (since start)",
                 label.c_str(), key.c_str(), rate, seconds, total, seconds, cumulative);
}

void TrafficMonitor::log_entry_stats(const std::string& key,
                                     const std::shared_ptr<TrafficMonitorEntry>& entry, int seconds)
{
    if (entry) log_stats_unlocked(key, *entry, seconds);
}

// An entry is shown when its newest complete block lies inside the window
// of the 10-second statistics, i.e. when those statistics see traffic.
bool TrafficMonitor::passes_activity_filter(const TrafficMonitorEntry& entry) const
{
    return entry.has_recent_activity(entry.block_seconds() + kDumpSeconds - 1);
}

void TrafficMonitor::dump()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        if (!passes_activity_filter(*entry)) continue;
        if (entry->get_average(kDumpSeconds) / 1024.0 >= threshold_)
            log_stats_unlocked(key, *entry, kDumpSeconds);
    }
}

void TrafficMonitor::dump_throttled(int seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> dump_lock(dump_mutex_);
    const auto now = clock_->monotonic_now();
    if (std::chrono::duration_cast<std::chrono::seconds>(now - last_dump_).count() < seconds) return;
    last_dump_ = now;
    if (show_all_) {
        for (const auto& [key, entry] : entries_)
            if (passes_activity_filter(*entry)) log_stats_unlocked(key, *entry, kDumpSeconds);
    } else {
        log_stats_unlocked("overall data", *overall_, kDumpSeconds);
    }
}

std::vector<std::string> TrafficMonitor::get_all_source_names()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& [key, entry] : entries_)
        names.push_back(key);
    return names;
}
