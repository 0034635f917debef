#pragma once

// The fabric tracker: snapshots and diffs of the fabric as the fabric
// manager reports them, fetched over HTTPS with libcurl. The outside host
// calls the exported entries on its own thread; `fabric_update_loop`, when
// a thread runs it, refreshes the shared diff under the context's mutex.
// The snapshot and node records cross to the host by pointer, so their
// layouts are fixed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "common/zur_export.h"

struct node_info_t {
    char status;
    uint8_t reserved0[7];
    uint64_t node_guid;
    uint64_t port_guid;
    uint8_t port_num;
    uint8_t reserved1;
    uint16_t lid;
    uint32_t node_type;
    char node_desc[65];
    uint8_t reserved2[7];
};
static_assert(sizeof(node_info_t) == 104 && offsetof(node_info_t, node_guid) == 8 &&
                  offsetof(node_info_t, port_guid) == 16 && offsetof(node_info_t, port_num) == 24 &&
                  offsetof(node_info_t, lid) == 26 && offsetof(node_info_t, node_type) == 28 &&
                  offsetof(node_info_t, node_desc) == 32,
              "node_info_t layout");

struct FabricSnapshot {
    uint64_t reserved;
    char hash[42];
    uint8_t padding[2];
    int32_t count;
    node_info_t** nodes;
};
static_assert(sizeof(FabricSnapshot) == 64 && offsetof(FabricSnapshot, hash) == 8 &&
                  offsetof(FabricSnapshot, count) == 52 && offsetof(FabricSnapshot, nodes) == 56,
              "FabricSnapshot layout");

namespace zur::fabprobe::fabric {

struct MemoryStruct {
    char* memory;
    size_t size;
};

struct EndPointInfo {
    const char* address;
    const char* token;
};

enum SnapshotField {
    kStatus,
    kNodeGuid,
    kPortId,
    kPortLid,
    kDeviceName,
    kDeviceType,
    kNodeDesc,
    kFieldCount
};

class FabricTracker {
public:
    FabricTracker() = default;
    ~FabricTracker();
    FabricTracker(const FabricTracker&) = delete;
    FabricTracker& operator=(const FabricTracker&) = delete;

    int Init();
    int RetrieveFabricSnapshot();
    // A new diff the caller owns, or null.
    FabricSnapshot* RetrieveFabricDiff(const char* hash);
    void DumpFabricSnapshot(const FabricSnapshot* snapshot);
    const char* last_hash() const { return last_hash_; }
    const FabricSnapshot* snapshot() const { return snapshot_; }

private:
    bool initialized_ = false;
    CURL* curl_ = nullptr;
    EndPointInfo endpoint_{nullptr, nullptr};
    FabricSnapshot* snapshot_ = nullptr;
    char last_hash_[42] = {};
};

struct fabric_manager_ctx_t {
    std::atomic<int> state{0}; // 0 created, 2 loop running, 1 loop asked to stop
    std::mutex mutex;
    FabricTracker* tracker = nullptr;
    char taken_hash[42] = {};
    FabricSnapshot* shared_diff = nullptr;
    // Shared diffs replaced while the host may still read them; freed when
    // the host says it has finished reading.
    std::vector<FabricSnapshot*> retired;
};

extern fabric_manager_ctx_t* g_fm_ctx;

CURL* curl_initialize();
void curl_destroy(CURL* handle);
CURLcode send_request(CURL* handle, const std::string& url, MemoryStruct* buffer);
CURLcode send_fabric_snapshot_req(CURL* handle, MemoryStruct* buffer, const EndPointInfo* endpoint,
                                  const char* hash);
CURLcode send_access_token_req(CURL* handle, MemoryStruct* buffer);
FabricSnapshot* get_fabric_snapshot(CURL* handle, const EndPointInfo* endpoint, const char* hash);
// The answer's text as a snapshot (hash line, header line, rows).
FabricSnapshot* parse_fabric_snapshot(const std::string& body);
// Column count, or 0 when a field has no column.
int snapshot_parse_header(const std::string& line, int* indexes);
node_info_t* snapshot_parse_entry(const std::string& line, const int* indexes, int columns);
uint32_t get_node_type(const char* text);
int fabric_snapshot_add_entry(FabricSnapshot* snapshot, node_info_t* node);
void fabric_snapshot_destroy(FabricSnapshot* snapshot);
char* get_access_token(CURL* handle);
FabricSnapshot* get_fabric_diff();
void update_shared_fabric_diff(FabricSnapshot* diff);
// Test seam: the loop's period (milliseconds; 0 or less restores 10 s).
void fabric_set_update_period_for_tests(long period_ms);

} // namespace zur::fabprobe::fabric

extern "C" {
ZUR_EXPORT int initialize_fabric_manager(void);
ZUR_EXPORT FabricSnapshot* read_fabric_diff(void);
ZUR_EXPORT void finished_read_fabric_diff(void);
ZUR_EXPORT void destroy_fabric_manager(void);
ZUR_EXPORT void* fabric_update_loop(void* unused);
}
