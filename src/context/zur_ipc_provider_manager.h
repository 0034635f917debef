#pragma once

// Plain-function interface of the IPC manager: the collector's side of
// local IPC. It serves the manager socket on the context's event loop and
// feeds the pages of attached producers to the context's consumers. Every
// function runs on that loop's thread.

#include <ev.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "context/zur_context.h"

ZUR_BEGIN_DECLS

typedef struct zur_ipc_provider_manager zur_ipc_provider_manager_t;

// One attached client as the HTTP API lists it. command_state: 0 none,
// 1 waiting to be fetched, 2 in flight.
typedef struct zur_ipc_client_snapshot {
    int32_t pid;
    char source_id[64];
    char source_tag[16];
    uint64_t last_seen_usec;
    uint64_t idle_ms;
    int32_t command_state;
} zur_ipc_client_snapshot_t;

#define ZUR_IPC_RESULT_NO_MATCHING_CLIENT (-1001)
#define ZUR_IPC_RESULT_BUSY (-1002)

// A manager serving on the socket path, or null.
ZUR_EXPORT zur_ipc_provider_manager_t*
zur_ipc_provider_manager_create(zur_context_t* context, const char* socket_path, struct ev_loop* loop);
// Null is accepted.
ZUR_EXPORT void zur_ipc_provider_manager_destroy(zur_ipc_provider_manager_t* manager);
// Logs at error level, as ever; the manager serves from its creation.
ZUR_EXPORT void zur_ipc_provider_manager_start(zur_ipc_provider_manager_t* manager);
ZUR_EXPORT void zur_ipc_provider_manager_dump_stats(zur_ipc_provider_manager_t* manager);
// The read callback of the manager socket.
ZUR_EXPORT void on_receive_udp_message_cb(struct ev_loop* loop, ev_io* watcher, int events);
// Drops clients not seen for more than 900 s whose process is gone, and
// cached type systems no client uses that were unused for more than 7 days.
// Nothing calls them on a schedule.
ZUR_EXPORT void zur_ipc_provider_manager_remove_abandoned_ipc_clients(zur_ipc_provider_manager_t* manager);
ZUR_EXPORT void zur_ipc_provider_manager_remove_old_type_systems(zur_ipc_provider_manager_t* manager);
// Sends the schemas of every local client to the aggregator again (null:
// nothing).
ZUR_EXPORT void zur_ipc_provider_manager_resend_schemas(zur_ipc_provider_manager_t* manager);

// The command channel; any thread. Submission gives the command id, or 0
// when the command was not accepted.
ZUR_EXPORT uint64_t zur_ipc_provider_manager_submit_command(zur_ipc_provider_manager_t* manager,
                                                            const char* target_tag, int32_t target_pid,
                                                            const char* command);
// True with the result taken (the caller frees the text); at most 30000 ms.
ZUR_EXPORT bool zur_ipc_provider_manager_wait_result(zur_ipc_provider_manager_t* manager, uint64_t id,
                                                     int32_t wait_ms, int32_t* status, char** result);
// False for an unknown id; true and pending while outstanding; true with the
// result taken once done.
ZUR_EXPORT bool zur_ipc_provider_manager_take_result(zur_ipc_provider_manager_t* manager, uint64_t id,
                                                     bool* pending, int32_t* status, char** result);
// The number of attached clients (the first `capacity` written), or -1. The
// loop must be running; waits at most 5 s.
ZUR_EXPORT int32_t zur_ipc_provider_manager_list_clients(zur_ipc_provider_manager_t* manager,
                                                         zur_ipc_client_snapshot_t* clients, size_t capacity);

ZUR_END_DECLS

#ifdef __cplusplus
#include "common/zur_json_document.h"

// The result members of one command: "status" and, once completed,
// "result_status" and "result" (parsed JSON, else the text).
void ipc_command_result_to_json(zur::json::Document& object, int32_t status, const char* result);
#endif
