#pragma once

// The telemetry-transfer sender: one message at a time, cut into fragments,
// over vendor MADs (default) or UDP datagrams to a destination list kept
// from the host's environment store, optionally taking answers on a UDP
// server socket. A sender is used by one thread at a time; sends block it
// for the waits of the answer protocol.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "transport/zur_dt.h"
#include "transport/zur_udp.h"

ZUR_BEGIN_DECLS

typedef struct zur_dt_sender zur_dt_sender_t;

// Null when any required part of the set-up fails (the reason is logged).
ZUR_EXPORT zur_dt_sender_t* zur_dt_sender_init(int dest_lid, int dest_qpn, uint32_t qkey);
// 0 when delivered, -1 otherwise. The context's buffer and size are the
// caller's again on return; its timestamp keeps the added difference.
ZUR_EXPORT int zur_dt_sender_send_with_umads(zur_dt_sender_t* sender, zur_dt_message_context_t* context);
ZUR_EXPORT int zur_dt_sender_send_with_ud(zur_dt_sender_t* sender, zur_dt_message_context_t* context);
ZUR_EXPORT void zur_dt_sender_set_local_ip(zur_dt_sender_t* sender, zur_dt_message_context_t* context);
ZUR_EXPORT void zur_dt_sender_set_ack_port(zur_dt_sender_t* sender, zur_dt_message_context_t* context);
// Null only finalizes the umad library.
ZUR_EXPORT void zur_dt_sender_destroy(zur_dt_sender_t* sender);

// In UDP mode: every destination gets the fragment (true also without one).
ZUR_EXPORT bool zur_dt_sender_send_fragment_with_udp(zur_dt_sender_t* sender, const void* fragment,
                                                     size_t length);

// IP utilities; records in malloc memory, released with free.
ZUR_EXPORT zur_ip_info_t* zur_utils_get_self_ip(void);
ZUR_EXPORT zur_ip_info_t* zur_utils_get_host_ip(const char* text);
ZUR_EXPORT zur_ip_info_t* zur_utils_get_common_in_addr(const char* text, bool is_ipv6);

ZUR_END_DECLS
