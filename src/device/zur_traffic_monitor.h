#pragma once

// Per-key traffic rates. A component that moves data owns one
// TrafficMonitor, takes one TrafficMonitorEntry per key and adds the size of
// every transfer to it and to the overall entry. An entry keeps the bytes
// per fixed block of wall-clock seconds over its window.
//
// Threads: any thread may add readings, take entries, dump and export. Lock
// order: monitor lock, then dump lock, then an entry's lock. The setters
// and `tag` are for set-up, before readings start. Entries are shared by the
// monitor's map and every caller that took them; they are never removed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "common/zur_export.h"
#include "device/zur_traffic_clock.h"

struct TrafficBlock {
    int64_t start = 0; // wall-clock second the block begins at
    uint64_t bytes = 0;
};

class ZUR_EXPORT TrafficMonitorEntry {
public:
    // Throws std::length_error("circular_buffer") for a negative capacity.
    TrafficMonitorEntry(
        const std::string& key, int block_seconds, int window_seconds,
        std::shared_ptr<const zur::device::TrafficClock> clock = zur::device::system_traffic_clock());

    void add_reading(uint32_t bytes);
    double get_average(int seconds) const;
    uint64_t get_total() const;
    uint64_t get_total(int seconds) const;
    uint64_t get_total_cumulative() const;
    bool has_recent_activity(int seconds) const;
    void dump() const;
    std::vector<TrafficBlock> get_blocks(int seconds) const;
    std::vector<TrafficBlock> get_blocks_range(int64_t from, int64_t to) const;

    // The same queries at a given second, for exports that read the clock
    // once.
    double average_at(int seconds, int64_t now) const;
    uint64_t total_at(int seconds, int64_t now) const;
    std::vector<TrafficBlock> blocks_at(int seconds, int64_t now) const;
    std::vector<TrafficBlock> blocks_range_at(int64_t from, int64_t to, int64_t now) const;

    const std::string& key() const { return key_; }
    int block_seconds() const { return block_seconds_; }
    int window_seconds() const { return window_seconds_; }

private:
    int64_t current_start(int64_t now) const;
    uint64_t window_total_locked(int seconds, int64_t now) const;
    bool recent_locked(int seconds, int64_t now) const;

    const std::string key_;
    const int block_seconds_;
    const int window_seconds_;
    std::shared_ptr<const zur::device::TrafficClock> clock_;
    mutable std::mutex mutex_;
    boost::circular_buffer<TrafficBlock> blocks_;
    uint64_t cumulative_ = 0;
};

class ZUR_EXPORT TrafficMonitor {
public:
    explicit TrafficMonitor(
        std::shared_ptr<const zur::device::TrafficClock> clock = zur::device::system_traffic_clock());
    TrafficMonitor(
        const std::string& name, int block_seconds, double threshold_kb_per_sec, bool show_all,
        std::shared_ptr<const zur::device::TrafficClock> clock = zur::device::system_traffic_clock());

    std::shared_ptr<TrafficMonitorEntry> get_entry(const std::string& first, const std::string& second,
                                                   const std::string& third, int window_seconds);
    void initialize_overall_traffic();
    void add_reading(uint32_t bytes);
    void set_name(const std::string& name);
    void set_block_size(int block_seconds);
    void set_threshold_for_logging(double threshold_kb_per_sec);
    void set_show_all_entries_on_dump(bool show_all);
    void log_entry_stats(const std::string& key, const std::shared_ptr<TrafficMonitorEntry>& entry,
                         int seconds);
    void dump();
    void dump_throttled(int seconds);
    std::vector<std::string> get_all_source_names();

    // Exports, each under the monitor lock.
    std::string export_to_json(int window_seconds);
    std::string export_to_csv(bool header);
    std::string export_timeseries_csv(const std::vector<std::string>& sources, int window_seconds);
    std::string export_timeseries_csv_range(const std::vector<std::string>& sources, int64_t from,
                                            int64_t to);
    std::string export_timeseries_json(const std::vector<std::string>& sources, int window_seconds);
    std::string export_timeseries_json_range(const std::vector<std::string>& sources, int64_t from,
                                             int64_t to);

    // Appended to the name in log lines and exported as "monitor_tag".
    std::string tag;

private:
    using EntryMap = std::unordered_map<std::string, std::shared_ptr<TrafficMonitorEntry>>;

    std::shared_ptr<TrafficMonitorEntry> get_entry_locked(const std::string& key, int window_seconds);
    void log_stats_unlocked(const std::string& key, const TrafficMonitorEntry& entry, int seconds);
    bool passes_activity_filter(const TrafficMonitorEntry& entry) const;
    std::string time_series_csv(const std::vector<std::string>& sources, int window_seconds, bool range,
                                int64_t from, int64_t to);
    std::string time_series_json(const std::vector<std::string>& sources, int window_seconds, bool range,
                                 int64_t from, int64_t to);

    std::shared_ptr<const zur::device::TrafficClock> clock_;
    std::string name_;
    int block_seconds_ = 5;
    int window_seconds_ = 86400;
    EntryMap entries_;
    std::mutex mutex_;
    double threshold_ = 0.0;
    std::chrono::steady_clock::time_point last_dump_;
    std::mutex dump_mutex_;
    std::shared_ptr<TrafficMonitorEntry> overall_;
    bool show_all_ = true;
};
