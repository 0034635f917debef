#pragma once

// The key/value state that clients post to the exporter's managed
// telemetry endpoint: the latest value of every key with its arrival time,
// a bounded history of the "sample_guids" uploads, the reassembly of
// uploads split into shards, and the parsed summary of the "sample_guids"
// value (state and number of ports in scope).
//
// No lock of its own: the owning exporter creates it, destroys it and calls
// every operation (and reads every member) under its key-value mutex.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_json_document.h"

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
    std::string value; // a JSON text
    uint64_t timestamp = 0;
    std::unique_ptr<SampleGuidsInfo> summary; // "sample_guids" only
};

// The shards of one split upload, from its first shard to its last.
struct KeyValueShardSet {
    uint64_t timestamp = 0; // arrival of shard 0; 0 until then
    std::string id;
    int32_t shards_num = 0;
    // Items of each arrived shard's scope, without the brackets, by index.
    // Kept sparse so an announced count costs nothing until shards arrive.
    std::map<int32_t, std::string> shards;

    // "\"scope\":[" + the non-empty shard texts in index order + "],"
    // + "\"timestamp\":" + timestamp. Missing and empty shards are left out
    // so the merged array stays valid JSON.
    void MergeShards(std::string& out) const;
};

class KeyValueQueue {
public:
    static constexpr size_t kMaxHistory = 1024;
    static constexpr size_t kDefaultMaxBytes = 4u << 20;
    static constexpr const char* kMaxBytesSetting = "ZUR_KEY_VALUE_MAX_BYTES";

    struct Outcome {
        enum Status { kStored, kRefused, kOverLimit } status = kStored;
        std::string reason; // for the client, when not stored
    };

    // Stores every piece of the body (JSON texts joined by "&"). A piece
    // in neither form, or a "sample_guids" value that cannot be
    // summarised, stops the processing (kRefused); earlier pieces stay
    // stored. A ports range whose ends are not integers, or whose end lies
    // below its start, throws std::invalid_argument or std::out_of_range.
    // A body after which the values and open shards would hold more than
    // maxBytes stores nothing at all (kOverLimit, also when it was refused
    // or threw); the history then gives way, oldest first, to stay within
    // maxBytes as well.
    Outcome setKeyValueToQueue(const std::string& body);
    // The "sample_guids" history as one JSON array and a line feed.
    std::ostream& getKeyValuesHistory(std::ostream& out) const;
    // The keys in key order as a JSON array of texts and a line feed.
    std::ostream& getKeys(std::ostream& out) const;
    // Builds the "sample_guids" summary of `value` into `entry`.
    bool prepareSampleGuidsInfo(const std::string& value, value_with_ts_t& entry);
    // True when `text` is one shard of a split upload. `store` becomes false
    // unless it was the last shard, whose merged value then is in `entry`.
    bool _CheckShards(const std::string& text, value_with_ts_t& entry, bool& store);
    // Collects one shard of `upload`; on the last shard `merged` receives
    // the merged scope text and `timestamp` the set's timestamp.
    bool _ParseShardedScope(const zur::json::Document& upload, std::string& merged, uint64_t& timestamp);
    static uint64_t _CountPortsInString(const std::string& text);

    // Empties the history and the values (with their summaries); open
    // shard sets stay.
    void clear();

    // Bytes of keys and values held by the values and the open shard sets,
    // and by the history.
    size_t keptBytes() const;
    size_t historyBytes() const;

    std::deque<std::pair<std::string, std::string>> history;
    std::map<std::string, value_with_ts_t> values;
    std::map<std::string, std::unique_ptr<KeyValueShardSet>> shardSets;
    // Bound of keptBytes() plus historyBytes(); the owner sets it.
    size_t maxBytes = kDefaultMaxBytes;

private:
    Outcome storePieces(const std::string& body);
    void storeValue(const std::string& key, value_with_ts_t entry);
    void appendHistory(const std::string& key, const std::string& value);
    void dropOldestHistory();
    void openShardSet(const std::string& id, std::unique_ptr<KeyValueShardSet> set);
    void setShard(KeyValueShardSet& set, int32_t index, std::string text);
    void setShardTimestamp(KeyValueShardSet& set, uint64_t timestamp);
    void closeShardSet(std::map<std::string, std::unique_ptr<KeyValueShardSet>>::iterator set);
    // Steps that undo the changes of the body being stored, oldest first;
    // null when no body is being stored.
    void remember(std::function<void()> undo);
    std::vector<std::function<void()>>* undo_ = nullptr;
};
