#pragma once

// The communicator: the collector's link to the aggregator. It owns the TCP
// control transport (only with a TCP port), the UCX transport and the page
// registry, keeps one handler per message type, turns transport events into
// connection state, answers the protocol messages it handles itself and
// announces finished pages.
//
// Threads: everything runs on the thread of the event loop given at creation,
// except the page calls of the feed (register, unregister, send a page,
// `on_message_get_remote_pages` with null), which may come from provider
// runner threads or the IPC manager under the context's feed mutex. A
// transport event raised on such a thread only frees its message there;
// every other reaction (dropping the peer, loss reports, the shutdown steps)
// is posted to the loop.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_client.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "transport/zur_message.h"

struct ev_loop;

ZUR_BEGIN_DECLS

typedef struct zur_communicator zur_communicator_t;

// Takes (message, user data); the message stays the caller's. 0 is success;
// any other status drops the peer.
typedef int (*zur_message_handler_t)(const zur_message_t* message, void* user_data);
// Called with a null record each time the aggregator released a page.
typedef void (*zur_comm_event_handler_t)(const void* event, void* user_data);

ZUR_EXPORT zur_communicator_t* zur_create_communicator(zur_client_id_t* client_id, uint16_t port,
                                                       int run_over_tcp, const char* sr_device,
                                                       const char* sr_suffix, struct ev_loop* loop,
                                                       bool stop_with_yrn);
ZUR_EXPORT void zur_destroy_communicator(zur_communicator_t* communicator);
ZUR_EXPORT bool zur_communicator_set_message_handler(zur_communicator_t* communicator, uint32_t type,
                                                     zur_message_handler_t handler, void* user_data);
ZUR_EXPORT bool zur_communicator_set_event_handler(zur_communicator_t* communicator, int kind,
                                                   zur_comm_event_handler_t callback, void* user_data);
ZUR_EXPORT void zur_communicator_set_clock_sync_enabled(zur_communicator_t* communicator, bool enabled);
// Restricts the TCP peers (peer-allowed-addresses); null or empty: any peer.
ZUR_EXPORT void zur_communicator_set_allowed_peers(zur_communicator_t* communicator, const char* list);
// Configures the UCX device scan (TCP control mode only); true when it is.
ZUR_EXPORT bool zur_communicator_set_device_scan(zur_communicator_t* communicator, bool enable,
                                                 const char* candidates, uint32_t probe_timeout_ms,
                                                 const char* cache_path, const char* config_path);
ZUR_EXPORT void zur_start_communicator(zur_communicator_t* communicator, struct ev_loop* loop);
ZUR_EXPORT void zur_stop_communicator(zur_communicator_t* communicator, struct ev_loop* loop);
ZUR_EXPORT int zur_connect_client(void);
ZUR_EXPORT void zur_disconnect_client(zur_communicator_t* communicator, bool force);

ZUR_EXPORT bool zur_communicator_register_data_page(zur_communicator_t* communicator, zur_data_page_t* page);
ZUR_EXPORT bool zur_communicator_unregister_data_page(zur_communicator_t* communicator,
                                                      zur_data_page_t* page);
// 0 sent, 45 page not registered, else the send status.
ZUR_EXPORT int zur_communicator_send_data_page(zur_communicator_t* communicator, zur_data_page_t* page);
ZUR_EXPORT void zur_communicator_reset_all_page_locks(zur_communicator_t* communicator);
ZUR_EXPORT bool zur_communicator_client_connected(zur_communicator_t* communicator);
ZUR_EXPORT bool zur_comm_tcp_client_is_connected(zur_communicator_t* communicator);
// 0 no proposal, 1 applied, 2 refused.
ZUR_EXPORT int zur_communicator_apply_clock_sync_proposal(zur_communicator_t* communicator,
                                                          const zur_message_sync_ping_t* payload);
ZUR_EXPORT int on_message_sync_ping(const zur_message_t* message, void* communicator);
ZUR_EXPORT int on_message_get_remote_pages(const zur_message_t* message, void* communicator);

// Sends over UCX with the communicator's self_id; takes the message.
ZUR_EXPORT int zur_communicator_send_message(zur_communicator_t* communicator, zur_message_t* message);

// State read by the context's statistics and watchdog (any thread).
ZUR_EXPORT bool zur_communicator_is_connected(const zur_communicator_t* communicator);
ZUR_EXPORT uint64_t zur_communicator_connected_since(const zur_communicator_t* communicator);
ZUR_EXPORT uint64_t zur_communicator_last_event_time(const zur_communicator_t* communicator);
ZUR_EXPORT uint64_t zur_communicator_self_id(const zur_communicator_t* communicator);
// The port the TCP transport listens on, 0 without one.
ZUR_EXPORT uint16_t zur_communicator_tcp_port(const zur_communicator_t* communicator);

ZUR_END_DECLS
