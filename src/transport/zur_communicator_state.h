#pragma once

// The body of the communicator, for the transport folder's own files.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ev.h>

#include "common/zur_proc_stats.h"
#include "transport/zur_comm_verbs.h"
#include "transport/zur_communicator.h"
#include "transport/zur_tcp_transport.h"
#include "transport/zur_ucp_page_registry.h"
#include "transport/zur_ucp_transport.h"

struct zur_comm_device_scan;

struct zur_comm_handler_entry {
    zur_message_handler_t handler = nullptr;
    void* user_data = nullptr;
};

// What the RDMA link health checks keep between calls.
struct zur_comm_rdma_health {
    char device[64] = {};
    int port = 0;
    bool resolved = false;
    bool armed = false;
    uint64_t connected_at = 0;
    uint64_t baseline[ZUR_RDMA_HEALTH_COUNTER_COUNT] = {};
    bool baseline_valid[ZUR_RDMA_HEALTH_COUNTER_COUNT] = {};
};

struct zur_communicator {
    zur_client_id_t* client_id = nullptr;
    zur_tcp_transport_t* tcp = nullptr;
    zur_ucp_transport_t* ucp = nullptr;
    zur_ucp_page_registry_t* registry = nullptr;
    char* client_name = nullptr;
    uint64_t self_id = 0;
    std::atomic<bool> connected{false};
    std::atomic<uint64_t> connected_since{0};
    std::atomic<uint64_t> last_event{0};
    zur_comm_handler_entry handlers[ZUR_MESSAGE_TYPE_COUNT];
    zur_comm_event_handler_t event_handler = nullptr;
    void* event_user_data = nullptr;
    int run_over_tcp = 0;
    struct ev_loop* loop = nullptr;
    void* service_record = nullptr; // zur_comm_service_record_state, service-record mode only
    bool stop_with_yrn = false;
    bool destroying = false;
    bool clock_sync_active = false;
    bool clock_sync_conflict_reported = false;
    bool clock_sync_enabled = false;
    zur_comm_rdma_health health;
    zur_comm_device_scan* device_scan = nullptr; // null when no scan is configured

    // Reactions posted from other threads, run on the loop.
    std::thread::id loop_thread;
    ev_async wake{};
    bool wake_started = false;
    std::mutex posted_mutex;
    std::vector<std::function<void()>> posted;
};

namespace zur::transport {

// True on the thread that runs the communicator's loop.
bool OnLoopThread(const zur_communicator* communicator);
// Runs `work` on the loop: at once when called there, else posted.
void RunOnLoop(zur_communicator* communicator, std::function<void()> work);

// RDMA link health checks; every one only logs.
void HealthStartupCheck(zur_communicator* communicator);
void HealthConnectionBaseline(zur_communicator* communicator);
void HealthLossReport(zur_communicator* communicator, const char* label);
// The verbs port check of service-record mode, for `device`:`port`.
void HealthVerbsPortCheck(const Verbs& verbs, VerbsContext*& context, const char* label, const char* device,
                          int port);

// Service-record mode (zur_comm_service_record.cpp).
void SrSetUp(zur_communicator* communicator, const char* device, const char* suffix);
void SrStart(zur_communicator* communicator);
void SrRelease(zur_communicator* communicator);
// A UCX failure while connecting in this mode: the attempt counts as
// rejected. False outside the mode or when connected.
bool SrOperationFailed(zur_communicator* communicator, const char* text);
// The verbs port check on a lost connection, in this mode only.
void SrConnectionLost(zur_communicator* communicator, const char* label);
bool SrAdapter(const zur_communicator* communicator, std::string& adapter, int& port);

// Device scan hooks (zur_comm_device_scan.cpp).
bool ScanChoosing(const zur_communicator* communicator);
// From start: false when the scan could not begin (it is then dropped).
bool ScanBegin(zur_communicator* communicator);
void ScanKeepAddress(zur_communicator* communicator, const void* address, size_t length);
// After the own UCP_ADDRESS answer: the first probe, or the next candidate.
void ScanFirstProbe(zur_communicator* communicator);
void ScanAdvance(zur_communicator* communicator);
void ScanDestroy(zur_communicator* communicator);
// The pages announced as GET_REMOTE_PAGES does; its status.
int AnnouncePages(zur_communicator* communicator);
// The one transport-event function of both transports.
int OnTransportEvent(void* owner, int event, void* data);

} // namespace zur::transport
