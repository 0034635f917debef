#pragma once

// Plain-function interface of the IPC manager: the collector's side of
// local IPC. It serves the manager socket on the context's event loop and
// feeds the pages of attached producers to the context's consumers.

#include "common/zur_export.h"
#include "context/zur_context.h"

struct ev_loop;

ZUR_BEGIN_DECLS

typedef struct zur_ipc_provider_manager zur_ipc_provider_manager_t;

// A manager serving on the socket path, or null.
ZUR_EXPORT zur_ipc_provider_manager_t*
zur_ipc_provider_manager_create(zur_context_t* context, const char* socket_path, struct ev_loop* loop);
// Null is accepted.
ZUR_EXPORT void zur_ipc_provider_manager_destroy(zur_ipc_provider_manager_t* manager);
// Sends the schemas of every local client to the aggregator again (null:
// nothing).
ZUR_EXPORT void zur_ipc_provider_manager_resend_schemas(zur_ipc_provider_manager_t* manager);

ZUR_END_DECLS
