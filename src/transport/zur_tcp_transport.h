#pragma once

// The TCP control channel of the peer link: listens on the collector's port,
// accepts one aggregator at a time, reads peer-link messages from it and
// writes messages to it. Non-blocking, driven by two libev watchers on the
// owner's loop; every call runs on that loop's thread.
//
// Reads accumulate in a per-connection buffer, so a message split across
// segments is delivered whole; a payload above ZUR_MESSAGE_MAX_PAYLOAD drops
// the peer (event 3). The buffer is cleared at every disconnect.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "transport/zur_comm_event.h"
#include "transport/zur_message.h"

struct ev_loop;

ZUR_BEGIN_DECLS

typedef struct zur_tcp_transport zur_tcp_transport_t;

// Listening on `port` (0: a port the system picks) from the call on; null
// when no address gives a listening socket.
ZUR_EXPORT zur_tcp_transport_t* zur_create_tcp_transport(uint16_t port, uint64_t self_id,
                                                         zur_comm_event_cb_t callback, void* owner);
// Starts accepting on `loop`.
ZUR_EXPORT void zur_start_tcp_transport(zur_tcp_transport_t* transport, struct ev_loop* loop);
// One accept on `listen_fd`: 0, -25 accept failed, 232 refused (a client is
// open or the peer is not allowed), 234 socket set-up failed.
ZUR_EXPORT int zur_connect_tcp_client(zur_tcp_transport_t* transport, int listen_fd);
// Borrows the message: 0 sent, -1 no client, -22 send failed.
ZUR_EXPORT int zur_send_tcp_message(zur_tcp_transport_t* transport, const zur_message_t* message);
ZUR_EXPORT void zur_disconnect_tcp_client(zur_tcp_transport_t* transport);
ZUR_EXPORT void zur_destroy_tcp_transport(zur_tcp_transport_t* transport);

ZUR_EXPORT bool zur_tcp_transport_client_is_connected(const zur_tcp_transport_t* transport);
// The port the listening socket is bound to (host order).
ZUR_EXPORT uint16_t zur_tcp_transport_local_port(const zur_tcp_transport_t* transport);
// Restricts accepted peers to the comma-separated IPv4 addresses and CIDR
// blocks of `list`; null or empty accepts any peer. Call before start.
ZUR_EXPORT void zur_tcp_transport_set_allowed_peers(zur_tcp_transport_t* transport, const char* list);

ZUR_END_DECLS
