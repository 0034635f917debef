// The text exports of TrafficMonitor. Keys, sources, the name and the tag
// come from callers and may hold any byte: JSON strings are escaped, CSV
// fields quoted when they need it.

#include <stdio.h>

#include "common/zur_json_writer.h"
#include "device/zur_traffic_monitor.h"

namespace {

constexpr int kCsvSeconds = 10;

std::string json_text(const std::string& text)
{
    std::string out;
    zur::json::AppendString(out, text, zur::json::Slashes::kPlain);
    return out;
}

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string fixed(double value, int decimals)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string number(int64_t value)
{
    return std::to_string(value);
}

double rate_bps(const TrafficBlock& block, int block_seconds)
{
    return static_cast<double>(block.bytes) / block_seconds;
}

} // namespace

std::string TrafficMonitor::export_to_json(int window_seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_->wall_seconds();
    std::string out = "{\n";
    out += "  \"monitor_name\": " + json_text(name_) + ",\n";
    out += "  \"monitor_tag\": " + json_text(tag) + ",\n";
    out += "  \"timestamp\": " + number(now) + ",\n";
    out += "  \"block_size_seconds\": " + number(block_seconds_) + ",\n";
    out += "  \"window_seconds\": " + number(window_seconds) + ",\n";
    out += "  \"threshold_kb_per_sec\": " + fixed(threshold_, 2) + ",\n";
    out += "  \"entries\": [\n";
    bool first = true;
    for (const auto& [key, entry] : entries_) {
        if (!first) out += ",\n";
        first = false;
        out += "    {\n";
        out += "      \"key\": " + json_text(key) + ",\n";
        out +=
            "      \"rate_kb_per_sec\": " + fixed(entry->average_at(window_seconds, now) / 1024.0, 2) + ",\n";
        out += "      \"total_mb\": " +
               fixed(static_cast<double>(entry->total_at(window_seconds, now)) / 1048576.0, 2) + ",\n";
        out += "      \"cumulative_total_mb\": " +
               fixed(static_cast<double>(entry->get_total_cumulative()) / 1048576.0, 2) + "\n";
        out += "    }";
    }
    out += "\n  ],\n";
    out += "  \"num_entries\": " + number(static_cast<int64_t>(entries_.size())) + "\n";
    out += "}\n";
    return out;
}

std::string TrafficMonitor::export_to_csv(bool header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_->wall_seconds();
    std::string out;
    if (header) out += "Entry Key,Current Rate (KB/s),Total (MB),Cumulative Total (MB),Timestamp\n";
    for (const auto& [key, entry] : entries_) {
        out += csv_field(key) + ",";
        out += fixed(entry->average_at(kCsvSeconds, now) / 1024.0, 2) + ",";
        out += fixed(static_cast<double>(entry->total_at(kCsvSeconds, now)) / 1048576.0, 2) + ",";
        out += fixed(static_cast<double>(entry->get_total_cumulative()) / 1048576.0, 2) + ",";
        out += number(now) + "\n";
    }
    return out;
}

std::string TrafficMonitor::time_series_csv(const std::vector<std::string>& sources, int window_seconds,
                                            bool range, int64_t from, int64_t to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_->wall_seconds();
    std::string out = "source,timestamp,bytes,rate_bps\n";
    for (const auto& source : sources) {
        const auto it = entries_.find(source);
        if (it == entries_.end()) continue;
        const auto blocks =
            range ? it->second->blocks_range_at(from, to, now) : it->second->blocks_at(window_seconds, now);
        for (const auto& block : blocks)
            out += csv_field(source) + "," + number(block.start) + "," + std::to_string(block.bytes) + "," +
                   fixed(rate_bps(block, block_seconds_), 0) + "\n";
    }
    return out;
}

std::string TrafficMonitor::time_series_json(const std::vector<std::string>& sources, int window_seconds,
                                             bool range, int64_t from, int64_t to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_->wall_seconds();
    if (range && to <= 0) to = now;
    const int64_t span = range ? to - from : window_seconds;
    std::string out = "{\n";
    out += "  \"timestamp\": " + number(now) + ",\n";
    out += "  \"monitor_name\": " + json_text(name_) + ",\n";
    out += "  \"block_size_seconds\": " + number(block_seconds_) + ",\n";
    if (range) {
        out += "  \"from_timestamp\": " + number(from) + ",\n";
        out += "  \"to_timestamp\": " + number(to) + ",\n";
        out += "  \"time_range_seconds\": " + number(span) + ",\n";
    } else {
        out += "  \"window_seconds\": " + number(window_seconds) + ",\n";
    }
    out += "  \"sources\": [\n";
    bool first = true;
    for (const auto& source : sources) {
        const auto it = entries_.find(source);
        if (it == entries_.end()) continue;
        const auto& entry = *it->second;
        const auto blocks =
            range ? entry.blocks_range_at(from, to, now) : entry.blocks_at(window_seconds, now);
        if (!first) out += ",\n";
        first = false;
        out += "    {\n";
        out += "      \"source\": " + json_text(source) + ",\n";
        out += "      \"num_blocks\": " + number(static_cast<int64_t>(blocks.size())) + ",\n";
        out += "      \"data_points\": [\n";
        uint64_t total = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i > 0) out += ",\n";
            out += "        {\"timestamp\": " + number(blocks[i].start) +
                   ", \"bytes\": " + std::to_string(blocks[i].bytes) +
                   ", \"rate_bps\": " + fixed(rate_bps(blocks[i], block_seconds_), 0) + "}";
            total += blocks[i].bytes;
        }
        const double average = blocks.empty() || span < 1 ? 0.0 : static_cast<double>(total) / span;
        out += "\n      ],\n";
        out += "      \"summary\": {\n";
        out += "        \"total_bytes\": " + std::to_string(total) + ",\n";
        out += "        \"avg_rate_bps\": " + fixed(average, 0) + ",\n";
        out += "        \"cumulative_bytes\": " + std::to_string(entry.get_total_cumulative()) + "\n";
        out += "      }\n";
        out += "    }";
    }
    out += "\n  ]\n";
    out += "}\n";
    return out;
}

std::string TrafficMonitor::export_timeseries_csv(const std::vector<std::string>& sources, int window_seconds)
{
    return time_series_csv(sources, window_seconds, false, 0, 0);
}

std::string TrafficMonitor::export_timeseries_csv_range(const std::vector<std::string>& sources, int64_t from,
                                                        int64_t to)
{
    return time_series_csv(sources, 0, true, from, to);
}

std::string TrafficMonitor::export_timeseries_json(const std::vector<std::string>& sources,
                                                   int window_seconds)
{
    return time_series_json(sources, window_seconds, false, 0, 0);
}

std::string TrafficMonitor::export_timeseries_json_range(const std::vector<std::string>& sources,
                                                         int64_t from, int64_t to)
{
    return time_series_json(sources, 0, true, from, to);
}
