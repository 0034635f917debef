#pragma once

// The sender record, shared by the sender and its destination list.
// Internal to src/transport.

#include <infiniband/mad.h>

#include <cstdint>

#include "transport/zur_dt_mad.h"
#include "transport/zur_dt_schema_cache.h"
#include "transport/zur_dt_sender.h"
#include "transport/zur_udp.h"

struct zur_dt_destination {
    zur_ip_info_t address;
    uint16_t port;
};

enum zur_dt_xmit_mode { ZUR_DT_XMIT_MAD = 0, ZUR_DT_XMIT_UDP = 1, ZUR_DT_XMIT_INVALID = 2 };

struct ud_device;
struct ud_qp;

struct zur_dt_sender {
    const zur::transport::DtMad* mad;
    zur::transport::DtMadPort* mad_port;
    int mad_agent;
    ib_portid_t dest_port;
    int umad_timeout_ms;
    uint32_t oui;
    ud_device* ud_dev;
    ud_qp* ud_queue_pair;
    size_t umad_buffer_size;
    uint32_t fragment_size;
    bool compression;
    udp_socket_ctx_t* answer_socket;
    zur_ip_info_t* own_address;
    uint16_t ack_port;
    int acks_active;
    bool handshake;
    bool data_ack;
    udp_socket_ctx_t* udp_client;
    udp_socket_ctx_t* udp_client6; // only while the list holds an IPv6 destination
    zur_dt_destination* destinations;
    uint16_t num_destinations;
    char* host_list_copy;
    bool suspended;
    uint64_t last_unconfigured_check_usec;
    bool unconfigured_checked;
    uint64_t fragments_at_last_check;
    int xmit_mode;
    int64_t ts_diff_usec;
    uint64_t sent_fragments;
    uint64_t sent_messages;
    uint64_t nacks_received;
    uint64_t fragments_retransmitted;
    zur_dt_schema_fragment_cache_t schema_cache;
    bool schema_retry;
};

namespace zur::transport {

// Replaces the destinations from a host-list text; true when at least one
// destination was set and every kept entry resolved.
bool DtSetDestinations(zur_dt_sender* sender, const char* text);
void DtDropDestinations(zur_dt_sender* sender);

} // namespace zur::transport
