#pragma once

// Service-record mode of the communicator: the aggregator found through an
// InfiniBand service record and reached with CLIENT_CONNECT over UCX. The
// mode is not built yet: these are its hooks under their final names, with
// placeholder bodies (weak, so the later implementation or a test replaces
// them). All run on the loop thread.

#include <stdbool.h>

#include "common/zur_export.h"
#include "transport/zur_message.h"

ZUR_BEGIN_DECLS

// The connection job: one query or one attempt per run; false stops the loop.
ZUR_EXPORT bool sr_connect_async(void* communicator);
// Moves to the next service record after a rejection.
ZUR_EXPORT void sr_connection_try_next_sr(void* communicator);
// Handlers of CLIENT_CONNECT_ACCEPTED and CLIENT_CONNECT_REJECTED.
ZUR_EXPORT int on_message_client_connect_accepted(const zur_message_t* message, void* communicator);
ZUR_EXPORT int on_message_client_connect_rejected(const zur_message_t* message, void* communicator);

ZUR_END_DECLS
