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
    // The manager's own state entry: it has room of its own, outside the
    // clients' bound.
    bool reserved = false;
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

    // When it was last opened or given a shard, as a running count: the
    // least recently changed sets give way first.
    uint64_t changed = 0;
};

class KeyValueQueue {
public:
    static constexpr size_t kMaxHistory = 1024;
    static constexpr size_t kDefaultMaxBytes = 4u << 20;
    static constexpr const char* kMaxBytesSetting = "ZUR_KEY_VALUE_MAX_BYTES";
    // Open shard sets have a bound of their own: at most this many, and
    // twice the store's bytes (one upload as large as the store can hold,
    // with its per-shard costs, always fits).
    static constexpr size_t kMaxShardSets = 64;
    // What the containers spend beside the texts (64-bit glibc, measured):
    // a values-map node with its key and entry, a history slot, an open
    // shard set with its map node, one stored shard. Counted in the bounds
    // so that many tiny entries cannot take many times the bound.
    static constexpr size_t kEntryCost = 128;
    static constexpr size_t kHistoryEntryCost = sizeof(std::pair<std::string, std::string>);
    static constexpr size_t kShardSetCost = 192;
    static constexpr size_t kShardCost = 80;

    struct Outcome {
        enum Status { kStored, kRefused, kOverLimit } status = kStored;
        std::string reason; // for the client, when not stored
    };

    // Stores every piece of the body (JSON texts joined by "&"). A piece
    // in neither form, or a "sample_guids" value that cannot be
    // summarised, stops the processing (kRefused); earlier pieces stay
    // stored. A ports range whose ends are not integers, or whose end lies
    // below its start, throws std::invalid_argument or std::out_of_range.
    // A body after which the values would hold more than maxBytes, or
    // whose own open shard sets would pass their bound, stores nothing at
    // all (kOverLimit, also when it was refused or threw). Other open shard
    // sets then give way, oldest first, to their bound, and the history to
    // maxBytes.
    Outcome setKeyValueToQueue(const std::string& body);
    // The manager's own state entry ("sample_guids" of a state command),
    // stored as a client body is but outside the clients' bound: no client
    // upload can refuse it, and it takes none of their room.
    Outcome setManagedState(const std::string& body);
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

    // Bytes the values hold (except the manager's reserved entry), the
    // history and the open shard sets, each with its fixed costs.
    size_t keptBytes() const;
    size_t historyBytes() const;
    size_t shardSetBytes() const;
    // Bound of shardSetBytes(), with kMaxShardSets on their number.
    size_t maxShardSetBytes() const;

    std::deque<std::pair<std::string, std::string>> history;
    std::map<std::string, value_with_ts_t> values;
    std::map<std::string, std::unique_ptr<KeyValueShardSet>> shardSets;
    // Bound of keptBytes() plus historyBytes(); the owner sets it.
    size_t maxBytes = kDefaultMaxBytes;

private:
    Outcome store(const std::string& body, bool managerState);
    Outcome storePieces(const std::string& body, bool managerState);
    void undoAll(std::vector<std::function<void()>>& undo);
    // Drops the least recently changed open sets that the current upload
    // did not change, until the sets are within their bounds.
    void dropOldShardSets();
    static size_t shardSetBytes(const KeyValueShardSet& set);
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
    uint64_t changes_ = 0;     // shard set changes so far
    uint64_t uploadStart_ = 0; // changes_ when the current upload began
};
