#pragma once

// The key/value state that clients post to the exporter's managed
// telemetry endpoint: the latest value of every key with its arrival time,
// the history of "sample_guids" uploads and the parsed summary of that
// value. Placeholder: the management commands that fill and read it come
// later, so nothing is stored yet.
//
// No lock of its own: the owning exporter calls it under its key-value
// mutex.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

typedef enum managed_qvnt_status {
    MANAGED_QVNT_DOWN = 0,
    MANAGED_QVNT_INITIALIZING = 1,
    MANAGED_QVNT_RUNNING = 2,
    MANAGED_QVNT_PAUSED = 3,
    MANAGED_QVNT_RESTARTING = 4,
    MANAGED_QVNT_OTHER = 5,
} managed_qvnt_status_t;

struct SampleGuidsInfo {
    uint64_t num_ports = 0;
    bool full_scope = false;
    managed_qvnt_status_t state = MANAGED_QVNT_DOWN;
};

struct value_with_ts_t {
    std::string value;
    uint64_t timestamp = 0;
    std::unique_ptr<SampleGuidsInfo> summary; // "sample_guids" only
};

struct KeyValueShardSet {
    uint64_t timestamp = 0;
    std::string id;
    int32_t shards_num = 0;
    std::vector<std::string> shards;
};

class KeyValueQueue {
public:
    static constexpr size_t kMaxHistory = 1024;

    // Not built yet: the upload is not stored.
    void setKeyValueToQueue(const std::string&) {}
    std::ostream& getKeyValuesHistory(std::ostream& out) { return out << "[]\n"; }
    std::ostream& getKeys(std::ostream& out) { return out << "[]\n"; }

    std::deque<std::pair<std::string, std::string>> history;
    std::map<std::string, value_with_ts_t> values;
    std::map<std::string, std::unique_ptr<KeyValueShardSet>> shardSets;
};
