#pragma once

// Unreliable-datagram queue pairs over the verbs: the first device with an
// active port, a queue pair with a fixed pool of registered buffers, sends
// to one remote QP, receives singly or in batches. Every buffer starts with
// the 40-byte Global Route Header area; a send goes out from byte 40.
//
// A queue pair is driven by one thread for its receive side and one for its
// send side; ud_qp_interrupt_read is the one call made from another thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

#define UD_GRH_SIZE 40

ZUR_BEGIN_DECLS

typedef struct ud_device ud_device_t;
typedef struct ud_qp ud_qp_t;

// One buffer of a queue pair; its index is the work-request id.
typedef struct ud_qp_buffer {
    void* addr;
    void* mr;
    uint32_t byte_len;
    uint32_t src_qp;
    uint16_t slid;
    uint16_t index;
    struct ud_qp_buffer* prev;
    struct ud_qp_buffer* next;
} ud_qp_buffer_t;

ZUR_EXPORT ud_device_t* ud_create(const char* device_name);
ZUR_EXPORT void ud_delete(ud_device_t* device);
ZUR_EXPORT uint16_t ud_get_lid(const ud_device_t* device);
ZUR_EXPORT uint8_t ud_get_port_num(const ud_device_t* device);

ZUR_EXPORT ud_qp_t* ud_qp_create(ud_device_t* device, uint16_t num_buffers, uint32_t payload_size,
                                 uint32_t qkey, bool receive_side);
ZUR_EXPORT void ud_qp_delete(ud_qp_t* qp);
ZUR_EXPORT uint32_t ud_qp_get_qp_num(const ud_qp_t* qp);
ZUR_EXPORT uint32_t ud_qp_get_qkey(const ud_qp_t* qp);
ZUR_EXPORT uint16_t ud_qp_get_lid(const ud_qp_t* qp);
ZUR_EXPORT uint8_t ud_qp_get_port_num(const ud_qp_t* qp);

ZUR_EXPORT int ud_qp_start_tx(ud_qp_t* qp, uint16_t remote_lid, uint8_t port_num, uint32_t remote_qpn);
ZUR_EXPORT ud_qp_buffer_t* ud_qp_write_get_buffer(ud_qp_t* qp);
ZUR_EXPORT int ud_qp_write(ud_qp_t* qp, ud_qp_buffer_t* buffer, uint32_t length);
ZUR_EXPORT void ud_qp_write_release_buffer(ud_qp_t* qp, ud_qp_buffer_t* buffer);
ZUR_EXPORT int ud_qp_write_release_confirmed(ud_qp_t* qp);
ZUR_EXPORT int ud_qp_write_blocked(ud_qp_t* qp, ud_qp_buffer_t* buffer, uint32_t length);
ZUR_EXPORT void ud_qp_stop(ud_qp_t* qp);

ZUR_EXPORT int ud_qp_start_rx(ud_qp_t* qp);
ZUR_EXPORT ud_qp_buffer_t* ud_qp_read(ud_qp_t* qp);
ZUR_EXPORT ud_qp_buffer_t* ud_qp_read_ex(ud_qp_t* qp, bool block);
ZUR_EXPORT int ud_qp_read_multi(ud_qp_t* qp, ud_qp_buffer_t** out, int max_count, uint32_t pause_usec);
ZUR_EXPORT int ud_qp_read_release(ud_qp_t* qp, ud_qp_buffer_t* buffer);
ZUR_EXPORT int ud_qp_read_release_multi(ud_qp_t* qp, ud_qp_buffer_t** buffers, int count);
ZUR_EXPORT int ud_qp_notify_on_events(ud_qp_t* qp);
ZUR_EXPORT int ud_qp_await_events(ud_qp_t* qp);
ZUR_EXPORT void ud_qp_ack_events(ud_qp_t* qp, unsigned count);
ZUR_EXPORT void ud_qp_interrupt_read(ud_qp_t* qp);

ZUR_END_DECLS
