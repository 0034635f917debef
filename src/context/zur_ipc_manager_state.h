#pragma once

// The IPC manager's record, shared by the manager and its command channel.
// Client records and the type-system cache are touched only on the loop
// thread. The command queue, the result store and the client-list request
// each have a lock of their own; no two are ever held together.

#include <ev.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_rate_limit.h"
#include "context/zur_context.h"
#include "context/zur_ipc_message.h"
#include "context/zur_ipc_provider_manager.h"
#include "data/zur_page_manager.h"

namespace zur::context::ipc {

struct TsEntry {
    uint64_t last_use = 0;
    zur_type_system_t* type_system = nullptr;
    uint8_t key[16] = {};
};

// The kernel's view of a sender, taken from SCM_CREDENTIALS.
struct Credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    bool known = false;
};

struct ClientInfo {
    zur_page_manager_t* page_manager = nullptr;
    int32_t pid = 0;
    Credentials credentials;
    char schema_name[128] = {};
    char* schema = nullptr; // mapped, schema_size bytes, no terminator relied on
    int32_t schema_size = 0;
    uint64_t last_seen = 0;
    TsEntry* ts_entry = nullptr;
    zur_source_t source{};
    uint32_t block_size = 0; // as the pages hold it (page size - 720 for 0)
    zur::common::RateLimit header_refusals;
    // Sources (id, tag) of the pages fed, whose data files end when the
    // client detaches; bounded, the data files' time limit ends the rest.
    std::vector<std::pair<std::string, std::string>> fed_sources;
    // Command channel: pending from routing until fetched, then in flight.
    std::string pending_command;
    uint64_t pending_id = 0;
    uint64_t in_flight_id = 0;
    bool command_pending = false;
};

struct QueuedCommand {
    uint64_t id = 0;
    std::string tag; // empty: any
    int32_t pid = 0; // 0 or less: any
    std::string text;
};

struct ResultEntry {
    uint64_t id = 0;
    bool done = false;
    int32_t status = 0;
    std::string text;
    bool has_text = false;
    uint64_t created = 0;
};

} // namespace zur::context::ipc

struct zur_ipc_provider_manager {
    zur_context_t* context = nullptr;
    struct ev_loop* loop = nullptr;
    ipc_ud_socket_t socket{};
    std::string directory;
    zur_page_managers_array_t* page_managers = nullptr;
    std::vector<zur::context::ipc::ClientInfo*> clients;
    std::vector<zur::context::ipc::TsEntry*> cache;
    struct {
        uint64_t attached = 0;
        uint64_t detached = 0;
        uint64_t trans_time_cycles = 0;
        uint64_t send_recv_tries = 0;
        uint64_t send_recv_errors = 0;
        uint64_t data_bytes = 0;
    } stats;
    uint64_t creation_ts = 0;

    // Command queue, routed on the loop.
    std::mutex cmd_queue_lock;
    std::deque<zur::context::ipc::QueuedCommand> cmd_queue;
    ev_async cmd_wakeup{};
    // Result store and the id counter.
    std::mutex results_lock;
    std::condition_variable results_cond;
    std::vector<zur::context::ipc::ResultEntry> results;
    uint64_t last_command_id = 0;
    // Client-list request, served on the loop.
    std::mutex list_lock;
    std::condition_variable list_cond;
    zur_ipc_client_snapshot_t* list_out = nullptr;
    size_t list_capacity = 0;
    int64_t list_total = 0;
    bool list_done = false;
    bool list_abandoned = false;
    bool list_in_progress = false;
    ev_async list_wakeup{};
    bool wakeups_started = false;
};

namespace zur::context::ipc {

// Loop-thread handlers of the command channel (zur_ipc_command_channel.cpp).
bool OnGetCommand(zur_ipc_provider_manager_t* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                  ClientInfo* client);
bool OnCommandResult(zur_ipc_provider_manager_t* m, const zur_ipc_message_t* request,
                     zur_ipc_message_t* reply, ClientInfo* client);
// The two clean-ups, with the time they count ages from (process
// timestamps, microseconds). Loop thread.
void RemoveAbandonedClients(zur_ipc_provider_manager_t* m, uint64_t now);
void RemoveOldTypeSystems(zur_ipc_provider_manager_t* m, uint64_t now);
// Starts and stops the two wake-ups on the manager's loop.
void StartCommandChannel(zur_ipc_provider_manager_t* m);
void StopCommandChannel(zur_ipc_provider_manager_t* m);

} // namespace zur::context::ipc
