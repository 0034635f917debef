#pragma once

// Plain-function interface of the IPC manager: the collector's side of
// local IPC. It serves the manager socket on the context's event loop and
// feeds the pages of attached producers to the context's consumers. Every
// function runs on that loop's thread.

#include <ev.h>

#include "common/zur_export.h"
#include "context/zur_context.h"

ZUR_BEGIN_DECLS

typedef struct zur_ipc_provider_manager zur_ipc_provider_manager_t;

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
// Sends the schemas of every local client to the aggregator again (null:
// nothing).
ZUR_EXPORT void zur_ipc_provider_manager_resend_schemas(zur_ipc_provider_manager_t* manager);

ZUR_END_DECLS
