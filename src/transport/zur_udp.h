#pragma once

// UDP sockets of the telemetry transfer: client and server sockets with
// large kernel buffers, one datagram out or in, and the answer datagrams
// (handshake and data acknowledgement, schema acknowledgement, NACK).
//
// A socket record is used by one thread at a time for sending (every send
// writes its destination into the record); zur_udp_socket_shutdown may be
// called from another thread to end a blocked receive.

#include <netinet/in.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "common/zur_export.h"
#include "transport/zur_dt.h"

ZUR_BEGIN_DECLS

typedef enum zur_udp_status {
    UDP_STATUS_HANDSHAKE_SUCCESS = 1,
    UDP_STATUS_HANDSHAKE_FAILURE = 2,
    UDP_STATUS_DATA_ACK_SUCCESS = 3,
    UDP_STATUS_DATA_ACK_FAILURE = 4,
    UDP_STATUS_SCHEMA_ACK_SUCCESS = 5,
    UDP_STATUS_SCHEMA_ACK_FAILURE = 6,
    UDP_STATUS_CONNECTION_FAILURE = 7,
    UDP_STATUS_CONNECTION_TIMEOUT = 8,
    UDP_STATUS_WRONG_TYPE = 9,
    UDP_STATUS_SUCCESS = 10,
    UDP_STATUS_NACK_RECEIVED = 11,
} zur_udp_status_t;

typedef struct udp_socket_ctx {
    int fd;
    uint8_t is_ipv6;
    struct sockaddr_in6 address; // room for either family
} udp_socket_ctx_t;

// An address of the transfer: IPv6, or IPv4 (network order) in the first
// 4 bytes. Records handed out are malloc memory, released with free.
typedef struct zur_ip_info {
    uint8_t address[16];
    uint32_t is_ipv6;
} zur_ip_info_t;

ZUR_EXPORT udp_socket_ctx_t* zur_udp_client_socket_create(int family);
ZUR_EXPORT udp_socket_ctx_t* zur_udp_server_socket_create(int family, uint16_t port, int timeout_sec);
ZUR_EXPORT bool zur_udp_send_datagram(udp_socket_ctx_t* socket, const zur_ip_info_t* destination,
                                      uint16_t port, const void* buffer, size_t size);
ZUR_EXPORT int zur_udp_recv_datagram(udp_socket_ctx_t* socket, void* buffer, size_t capacity,
                                     size_t* received);
ZUR_EXPORT bool zur_udp_send_ack_datagram(udp_socket_ctx_t* socket, const zur_ip_info_t* destination,
                                          uint16_t port, uint8_t type, uint8_t status);
ZUR_EXPORT int zur_udp_recv_ack_datagram(udp_socket_ctx_t* socket, uint8_t expected_type);
ZUR_EXPORT bool zur_udp_send_schema_ack_datagram(udp_socket_ctx_t* socket, const zur_ip_info_t* destination,
                                                 uint16_t port, const zur_dt_schema_ack_t* ack);
// The NACK out must hold 290 bytes. A NACK with a count of 0 or above 128,
// or shorter than its count says, is refused (UDP_STATUS_CONNECTION_FAILURE).
ZUR_EXPORT int zur_udp_recv_schema_response(udp_socket_ctx_t* socket, zur_dt_schema_ack_t* ack,
                                            zur_dt_nack_t* nack);
ZUR_EXPORT bool zur_udp_send_nack_datagram(udp_socket_ctx_t* socket, const zur_ip_info_t* destination,
                                           uint16_t port, const zur_dt_nack_t* nack);
ZUR_EXPORT int zur_udp_recv_nack_datagram(udp_socket_ctx_t* socket, zur_dt_nack_t* nack);
ZUR_EXPORT int zur_udp_socket_shutdown(udp_socket_ctx_t* socket);
ZUR_EXPORT void zur_udp_socket_destroy(udp_socket_ctx_t* socket);
ZUR_EXPORT const char* zur_udp_status_to_str(int status);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::transport {

// The receives of the sender, which also report where a datagram came
// from (`source` may be null). UdpRecvFrom is exported for the receiver of
// the fabric library.
ZUR_EXPORT int UdpRecvFrom(udp_socket_ctx_t* socket, void* buffer, size_t capacity, size_t* received,
                sockaddr_storage* source);
int UdpRecvAck(udp_socket_ctx_t* socket, uint8_t expected_type, sockaddr_storage* source);
int UdpRecvSchemaResponse(udp_socket_ctx_t* socket, zur_dt_schema_ack_t* ack, zur_dt_nack_t* nack,
                          sockaddr_storage* source);
int UdpRecvNack(udp_socket_ctx_t* socket, zur_dt_nack_t* nack, sockaddr_storage* source);

} // namespace zur::transport
#endif
