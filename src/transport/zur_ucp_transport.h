#pragma once

// The UCX side of the peer link: one UCP context and worker, one endpoint to
// the aggregator, tagged sends and receives of peer-link messages, and the
// worker's progress driven from the owner's event loop.
//
// Threads: progress, receives, connects and completions run on the loop
// thread; sends also come from the feed on other threads. The mutex guards
// the endpoint, every send call and every access to the request table. An
// event of a send that completes or fails at once is raised on the sending
// thread; the owner must not touch loop state there.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <ucp/api/ucp.h>

#include "common/zur_export.h"
#include "transport/zur_comm_event.h"
#include "transport/zur_message.h"

struct ev_loop;

ZUR_BEGIN_DECLS

#define ZUR_UCP_TAG 0xB7E7BEA7ull

typedef struct zur_ucp_transport zur_ucp_transport_t;

ZUR_EXPORT zur_ucp_transport_t* zur_create_ucp_transport(uint64_t self_id, int run_over_tcp,
                                                         zur_comm_event_cb_t callback, void* owner);
ZUR_EXPORT void zur_start_ucp_transport(zur_ucp_transport_t* transport, struct ev_loop* loop);
ZUR_EXPORT void zur_stop_ucp_transport(zur_ucp_transport_t* transport, struct ev_loop* loop);
ZUR_EXPORT void zur_destroy_ucp_transport(zur_ucp_transport_t* transport);

// 0, -34 already connecting or connected, -33 failure.
ZUR_EXPORT int zur_connect_ucp_client(zur_ucp_transport_t* transport, const void* address, size_t length,
                                      int run_over_tcp);
ZUR_EXPORT void zur_disconnect_ucp_client(zur_ucp_transport_t* transport, bool force);
ZUR_EXPORT bool zur_ucp_client_connected(zur_ucp_transport_t* transport);
ZUR_EXPORT void zur_clean_peer_address(zur_ucp_transport_t* transport);

// Takes the message in every case: 0 sent or scheduled, -33 not connected or
// failed.
ZUR_EXPORT int zur_ucp_transport_send_message(zur_ucp_transport_t* transport, zur_message_t* message);
ZUR_EXPORT int zur_ucp_transport_progress_one(zur_ucp_transport_t* transport);
ZUR_EXPORT void zur_ucp_transport_check_scheduled_requests(zur_ucp_transport_t* transport);
ZUR_EXPORT bool zur_ucp_transport_keep_scheduled_request(zur_ucp_transport_t* transport, void* request,
                                                         int event, void* message);
ZUR_EXPORT uint32_t zur_ucp_transport_runtime_version(const zur_ucp_transport_t* transport);
// Sets UCX_TLS for run-over-TCP mode; the caller holds the environment lock
// for writing until the UCP context is made.
ZUR_EXPORT void zur_update_ucx_tls(int run_over_tcp);

ZUR_EXPORT ucp_context_h zur_ucp_transport_context(const zur_ucp_transport_t* transport);
// The own worker address (owned by the transport) and its length.
ZUR_EXPORT const void* zur_ucp_transport_address(const zur_ucp_transport_t* transport, size_t* length);

ZUR_EXPORT void zur_ucp_request_init_callback(void* request);
ZUR_EXPORT void zur_ucp_request_send_callback(void* request, ucs_status_t status);
ZUR_EXPORT void zur_ucp_request_receive_callback(void* request, ucs_status_t status,
                                                 ucp_tag_recv_info_t* info);
ZUR_EXPORT void zur_ucp_request_release_callback(void* request);

ZUR_END_DECLS

#ifdef __cplusplus
#include <functional>
namespace zur::transport {
// As zur_create_ucp_transport, with `set_environment` run under the
// environment lock just before the UCP context reads it; false from it
// fails the creation.
zur_ucp_transport_t* CreateUcpTransport(uint64_t self_id, int run_over_tcp, zur_comm_event_cb_t callback,
                                        void* owner, const std::function<bool()>& set_environment);
} // namespace zur::transport
#endif
