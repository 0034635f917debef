// UDP datagrams of the telemetry transfer.

#include "transport/zur_udp.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"

namespace {

// Carries data, acknowledgements and NACKs over UDP sockets, one datagram per call. Every receive
// ends in UdpRecvFrom, which turns recvfrom results into status codes; the functions built on it
// read the first byte as the message type, check the length and return a more specific status.
// Every send ends in zur_udp_send_datagram, which also rewrites the address in the socket context.
// The C functions that receive are thin wrappers that drop the sender's address. Contexts come
// from the two create functions and end in zur_udp_socket_destroy.
constexpr int kDefaultBufferSize = 2097152;

// Unset or non-numeric text gives the 2 MiB default. sscanf stops at the first character that is
// not part of the number, so "4096k" gives 4096 bytes.
int bufferSetting(const char* name)
{
    const char* text = zur_getenv(name);
    int value = 0;
    if (!text || sscanf(text, "%d", &value) != 1) return kDefaultBufferSize;
    return value;
}

// A NACK is taken only when its count is 1 to 128 and every index it
// announces arrived; anything else would make the sender read indices it
// never received.
bool nackValid(const zur_dt_nack_t* nack, size_t received)
{
    // num_missing is read only after the header is known to have arrived, so the log shows 0 here
    // instead of a value.
    if (received < ZUR_DT_NACK_HEADER_SIZE) {
        zur_log_error("[UDP][NACK] Invalid NACK message: num_missing=%u", 0u);
        return false;
    }
    const unsigned count = nack->num_missing;
    // Indices take two bytes each, so a count of 3 needs the header plus 6 bytes.
    if (count == 0 || count > ZUR_DT_NACK_MAX_INDICES ||
        received < ZUR_DT_NACK_HEADER_SIZE + 2 * size_t(count)) {
        zur_log_error("[UDP][NACK] Invalid NACK message: num_missing=%u", count);
        return false;
    }
    return true;
}

} // namespace

namespace zur::transport {

// Waits for one datagram. received is zeroed first, so it is 0 after every failure, but an empty
// datagram also gives UDP_STATUS_SUCCESS with 0 bytes, and callers have to check the length. A
// datagram longer than capacity is cut and the rest is lost. source is written only on success.
int UdpRecvFrom(udp_socket_ctx_t* socket, void* buffer, size_t capacity, size_t* received,
                sockaddr_storage* source)
{
    static common::RateLimit waiting;
    static common::RateLimit got;
    if (received) *received = 0;
    if (!socket || !buffer) return UDP_STATUS_CONNECTION_FAILURE;
    if (waiting.Pass(ZUR_LOG_LEVEL_DEBUG)) zur_log_debug("[UDP] Waiting for udp data msg");
    sockaddr_storage from{};
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(socket->fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
        // Comes from the SO_RCVTIMEO that zur_udp_server_socket_create sets. A context from
        // zur_udp_client_socket_create alone gets no timeout and blocks.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            zur_log_debug("[UDP] Connection timeout");
            return UDP_STATUS_CONNECTION_TIMEOUT;
        }
        zur_log_error("[UDP] recvfrom error");
        return UDP_STATUS_CONNECTION_FAILURE;
    }
    if (got.Pass(ZUR_LOG_LEVEL_DEBUG)) zur_log_debug("[UDP] Received %d bytes", static_cast<int>(n));
    if (received) *received = static_cast<size_t>(n);
    if (source) *source = from;
    return UDP_STATUS_SUCCESS;
}

// Byte 0 carries the type and byte 1 the result, where any nonzero value means success. It never
// returns UDP_STATUS_SUCCESS: a data ack with result 0, for example, gives
// UDP_STATUS_DATA_ACK_FAILURE. A datagram of another type is consumed and gives
// UDP_STATUS_WRONG_TYPE.
int UdpRecvAck(udp_socket_ctx_t* socket, uint8_t expected_type, sockaddr_storage* source)
{
    zur_log_debug("[UDP] Waiting for udp ack msg");
    uint8_t datagram[ZUR_DT_ACK_SIZE] = {};
    size_t received = 0;
    const int status = UdpRecvFrom(socket, datagram, sizeof(datagram), &received, source);
    if (status != UDP_STATUS_SUCCESS) return status;
    // Both bytes must have arrived; otherwise the zero-filled array would read as a failure
    // result.
    if (received < 2) return UDP_STATUS_CONNECTION_FAILURE;
    if (datagram[0] != expected_type) {
        zur_log_error("[UDP] Received wrong type. Expected %d, received %d", expected_type, datagram[0]);
        return UDP_STATUS_WRONG_TYPE;
    }
    if (expected_type == ZUR_DT_ANSWER_HANDSHAKE) {
        zur_log_debug("[UDP] Received handshake ack message from client: %d", datagram[1]);
        return datagram[1] ? UDP_STATUS_HANDSHAKE_SUCCESS : UDP_STATUS_HANDSHAKE_FAILURE;
    }
    if (expected_type == ZUR_DT_ANSWER_DATA_ACK) {
        zur_log_debug("[UDP] Received data ack message from client: %d", datagram[1]);
        return datagram[1] ? UDP_STATUS_DATA_ACK_SUCCESS : UDP_STATUS_DATA_ACK_FAILURE;
    }
    zur_log_error("[UDP] Received unknown type: %d", datagram[0]);
    return UDP_STATUS_WRONG_TYPE;
}

// Takes whichever of the two answers comes first. A schema ACK fills ack and a valid NACK fills
// nack; the status tells which one to read. An ACK that reports failure fills ack as well.
int UdpRecvSchemaResponse(udp_socket_ctx_t* socket, zur_dt_schema_ack_t* ack, zur_dt_nack_t* nack,
                          sockaddr_storage* source)
{
    if (!ack || !nack) {
        zur_log_error("[UDP] Invalid buffers for schema response");
        return UDP_STATUS_CONNECTION_FAILURE;
    }
    zur_log_debug("[UDP] Waiting for schema ACK or NACK...");
    uint8_t datagram[ZUR_DT_ANSWER_MAX_SIZE] = {};
    size_t received = 0;
    const int status = UdpRecvFrom(socket, datagram, sizeof(datagram), &received, source);
    if (status != UDP_STATUS_SUCCESS) return status;
    if (received < 1) return UDP_STATUS_CONNECTION_FAILURE;
    if (datagram[0] == ZUR_DT_ANSWER_SCHEMA_ACK) {
        if (received < ZUR_DT_SCHEMA_ACK_SIZE) {
            zur_log_error("[UDP][SCHEMA_ACK] short schema ACK: %zu bytes", received);
            return UDP_STATUS_CONNECTION_FAILURE;
        }
        memcpy(ack, datagram, ZUR_DT_SCHEMA_ACK_SIZE);
        zur_log_debug("[UDP][SCHEMA_ACK] <<< SCHEMA ACK RECEIVED <<<");
        zur_log_debug("[UDP][SCHEMA_ACK]   Status: %s", ack->status ? "SUCCESS" : "FAILURE");
        zur_log_debug("[UDP][SCHEMA_ACK]   Message hash: 0x%08x", ack->message_hash);
        zur_log_debug("[UDP][SCHEMA_ACK]   Source GUID: 0x%lx", static_cast<unsigned long>(ack->source_guid));
        return ack->status ? UDP_STATUS_SCHEMA_ACK_SUCCESS : UDP_STATUS_SCHEMA_ACK_FAILURE;
    }
    if (datagram[0] == ZUR_DT_ANSWER_NACK) {
        // received is at most ZUR_DT_ANSWER_MAX_SIZE, the size of the array above, so
        // zur_dt_nack_t has to be at least that large. The memset leaves indices that did not
        // arrive at zero.
        memset(nack, 0, sizeof(*nack));
        memcpy(nack, datagram, received);
        if (!nackValid(nack, received)) return UDP_STATUS_CONNECTION_FAILURE;
        zur_log_debug("[UDP][NACK] <<< NACK RECEIVED <<<");
        zur_log_debug("[UDP][NACK]   Missing fragments: %u", unsigned(nack->num_missing));
        zur_log_debug("[UDP][NACK]   Message hash: 0x%08x", nack->message_hash);
        return UDP_STATUS_NACK_RECEIVED;
    }
    zur_log_warning("[UDP] Received unexpected message type: %d (expected SCHEMA_ACK or NACK)", datagram[0]);
    return UDP_STATUS_WRONG_TYPE;
}

// For callers that expect a NACK only. Any other datagram is consumed and dropped, so a schema ACK
// arriving here is lost; use UdpRecvSchemaResponse when either can come.
int UdpRecvNack(udp_socket_ctx_t* socket, zur_dt_nack_t* nack, sockaddr_storage* source)
{
    if (!nack) {
        zur_log_error("[UDP][NACK] Invalid NACK buffer: null");
        return UDP_STATUS_CONNECTION_FAILURE;
    }
    uint8_t datagram[ZUR_DT_ANSWER_MAX_SIZE] = {};
    size_t received = 0;
    const int status = UdpRecvFrom(socket, datagram, sizeof(datagram), &received, source);
    if (status != UDP_STATUS_SUCCESS) return status;
    if (received < 1) return UDP_STATUS_CONNECTION_FAILURE;
    if (datagram[0] != ZUR_DT_ANSWER_NACK) {
        zur_log_debug("[UDP][NACK] Received non-NACK message type: %d", datagram[0]);
        return UDP_STATUS_WRONG_TYPE;
    }
    memset(nack, 0, sizeof(*nack));
    memcpy(nack, datagram, received);
    // Checked after the copy, so nack is overwritten even when the message is rejected.
    if (!nackValid(nack, received)) return UDP_STATUS_CONNECTION_FAILURE;
    zur_log_debug("[UDP][NACK] <<< NACK REQUEST RECEIVED <<<");
    zur_log_debug("[UDP][NACK]   Missing fragments: %u", unsigned(nack->num_missing));
    zur_log_debug("[UDP][NACK]   Message hash: 0x%08x", nack->message_hash);
    zur_log_debug("[UDP][NACK]   Source GUID: 0x%lx", static_cast<unsigned long>(nack->source_guid));
    zur_log_debug("[UDP][NACK]   Received bytes: %zu", received);
    return UDP_STATUS_NACK_RECEIVED;
}

} // namespace zur::transport

// The context starts zeroed and belongs to the caller, who ends it with zur_udp_socket_destroy.
// Only a failed allocation or socket call gives null; a refused buffer size costs just a warning.
// The socket is left unbound, and the kernel gives it a port at the first send.
udp_socket_ctx_t* zur_udp_client_socket_create(int family)
{
    auto* socket_ctx = static_cast<udp_socket_ctx_t*>(calloc(1, sizeof(udp_socket_ctx_t)));
    if (!socket_ctx) {
        zur_log_error("[UDP] failed alloc socket context");
        return nullptr;
    }
    socket_ctx->fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ctx->fd < 0) {
        zur_log_error("[UDP] failed to create socket: errno %d", errno);
        free(socket_ctx);
        return nullptr;
    }
    const int size = bufferSetting("ZUR_DT_UDP_SNDBUF_SIZE");
    // On Linux the kernel silently caps the size at its configured maximum, so success does not
    // prove that the full size was granted.
    if (setsockopt(socket_ctx->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        const int error = errno;
        zur_log_warning(
            "[UDP] Failed to set SO_SNDBUF to %d bytes: %s (errno %d). Continuing with default buffer "
            "size",
            size, strerror(error), error);
    } else {
        zur_log_debug("[UDP] Socket send buffer size set to %d bytes", size);
    }
    return socket_ctx;
}

// Adds binding, a receive timeout and a receive buffer size to a client context, so the send
// buffer setting applies here too. A failed bind or timeout destroys the context and returns null,
// since without them the caller could miss datagrams or block forever; a refused receive buffer
// size is only logged.
udp_socket_ctx_t* zur_udp_server_socket_create(int family, uint16_t port, int timeout_sec)
{
    udp_socket_ctx_t* socket_ctx = zur_udp_client_socket_create(family);
    if (!socket_ctx) return nullptr;
    int rc = 0;
    if (family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&socket_ctx->address);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = htonl(INADDR_ANY);
        rc = bind(socket_ctx->fd, reinterpret_cast<sockaddr*>(address), sizeof(sockaddr_in));
    } else if (family == AF_INET6) {
        socket_ctx->is_ipv6 = 1;
        socket_ctx->address.sin6_family = AF_INET6;
        socket_ctx->address.sin6_port = htons(port);
        socket_ctx->address.sin6_addr = in6addr_any;
        rc = bind(socket_ctx->fd, reinterpret_cast<sockaddr*>(&socket_ctx->address), sizeof(sockaddr_in6));
    }
    if (rc != 0) {
        const int error = errno;
        zur_log_error("[UDP] Failed to bind UDP socket to port %d: %s (errno %d)", port, strerror(error),
                      error);
        zur_udp_socket_destroy(socket_ctx);
        return nullptr;
    }
    // For SO_RCVTIMEO 0 seconds means no timeout, so receives would then wait without limit.
    timeval timeout{timeout_sec, 0};
    if (setsockopt(socket_ctx->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        const int error = errno;
        zur_log_error("[UDP] Failed to set socket timeout option: %s (errno %d)", strerror(error), error);
        zur_udp_socket_destroy(socket_ctx);
        return nullptr;
    }
    const int size = bufferSetting("ZUR_DT_UDP_RCVBUF_SIZE");
    if (setsockopt(socket_ctx->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
        const int error = errno;
        zur_log_warning(
            "[UDP] Failed to set SO_RCVBUF to %d bytes: %s (errno %d). Continuing with default buffer "
            "size",
            size, strerror(error), error);
    } else {
        zur_log_info("[UDP] Socket receive buffer size set to %d bytes", size);
    }
    return socket_ctx;
}

// Sends one whole datagram; true means the kernel accepted it, not that it arrived. The address in
// the context is overwritten with the destination, so after a send it no longer holds the bound
// address, and two threads must not send through one context at the same time.
bool zur_udp_send_datagram(udp_socket_ctx_t* socket_ctx, const zur_ip_info_t* destination, uint16_t port,
                           const void* buffer, size_t size)
{
    static const char kOp[] = "zur_udp_send_datagram";
    if (!destination) {
        zur_log_error("[UDP] ip_info is NULL");
        return false;
    }
    if (!socket_ctx) return false;
    socklen_t length;
    memset(&socket_ctx->address, 0, sizeof(socket_ctx->address));
    if (destination->is_ipv6) {
        socket_ctx->is_ipv6 = 1;
        socket_ctx->address.sin6_family = AF_INET6;
        socket_ctx->address.sin6_port = htons(port);
        // The address bytes are copied unchanged, so they have to be in network order already;
        // only the port is converted.
        memcpy(&socket_ctx->address.sin6_addr, destination->address, 16);
        length = sizeof(sockaddr_in6);
    } else {
        socket_ctx->is_ipv6 = 0;
        auto* address = reinterpret_cast<sockaddr_in*>(&socket_ctx->address);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        memcpy(&address->sin_addr, destination->address, 4);
        length = sizeof(sockaddr_in);
    }
    if (size > 60000) zur_log_debug("[UDP][%s] Sending large UDP packet: %zu bytes", kOp, size);
    // MSG_CONFIRM tells Linux that the peer was reachable lately, which spares a neighbour probe.
    const ssize_t sent = sendto(socket_ctx->fd, buffer, size, MSG_CONFIRM,
                                reinterpret_cast<const sockaddr*>(&socket_ctx->address), length);
    if (sent < 0) {
        const int error = errno;
        zur_log_error("[UDP][%s] sendto failed for %zu bytes: %s (errno %d)", kOp, size, strerror(error),
                      error);
        if (error == EMSGSIZE)
            zur_log_error("[UDP][%s] Message size %zu exceeds system maximum datagram size. Reduce "
                          "ZUR_DT_UDP_MSG_SIZE (currently trying to send %zu bytes)",
                          kOp, size, size);
        return false;
    }
    if (static_cast<size_t>(sent) != size) {
        zur_log_error("[UDP][%s] sendto() sent %d instead of %zu bytes", kOp, static_cast<int>(sent), size);
        return false;
    }
    return true;
}

int zur_udp_recv_datagram(udp_socket_ctx_t* socket_ctx, void* buffer, size_t capacity, size_t* received)
{
    return zur::transport::UdpRecvFrom(socket_ctx, buffer, capacity, received, nullptr);
}

// Builds the message that UdpRecvAck reads: type, status, then zero padding. A handshake with
// status 1 goes out as the type byte, 1 and zeros, and the receiver gets
// UDP_STATUS_HANDSHAKE_SUCCESS. Another type is refused before anything is sent.
bool zur_udp_send_ack_datagram(udp_socket_ctx_t* socket_ctx, const zur_ip_info_t* destination, uint16_t port,
                               uint8_t type, uint8_t status)
{
    if (type == ZUR_DT_ANSWER_HANDSHAKE) {
        zur_log_debug("[UDP] send udp handshake ack");
    } else if (type == ZUR_DT_ANSWER_DATA_ACK) {
        zur_log_debug("[UDP] send udp data ack");
    } else {
        zur_log_error("[UDP] requested to send unknown UDP message type");
        return false;
    }
    const uint8_t datagram[ZUR_DT_ACK_SIZE] = {type, status, 0, 0, 0, 0};
    return zur_udp_send_datagram(socket_ctx, destination, port, datagram, sizeof(datagram));
}

int zur_udp_recv_ack_datagram(udp_socket_ctx_t* socket_ctx, uint8_t expected_type)
{
    return zur::transport::UdpRecvAck(socket_ctx, expected_type, nullptr);
}

// The struct goes out as it lies in memory, so both ends need the same layout and byte order. The
// caller fills in the type byte, by which UdpRecvSchemaResponse recognises the message.
bool zur_udp_send_schema_ack_datagram(udp_socket_ctx_t* socket_ctx, const zur_ip_info_t* destination,
                                      uint16_t port, const zur_dt_schema_ack_t* ack)
{
    if (!ack) {
        zur_log_error("[UDP][SCHEMA_ACK] Invalid ACK message: null");
        return false;
    }
    zur_log_debug("[UDP][SCHEMA_ACK] >>> SENDING SCHEMA ACK >>>");
    zur_log_debug("[UDP][SCHEMA_ACK]   Status: %s", ack->status ? "SUCCESS" : "FAILURE");
    zur_log_debug("[UDP][SCHEMA_ACK]   Message hash: 0x%08x", ack->message_hash);
    zur_log_debug("[UDP][SCHEMA_ACK]   Source GUID: 0x%lx", static_cast<unsigned long>(ack->source_guid));
    zur_log_debug("[UDP][SCHEMA_ACK]   Message size: %zu bytes", sizeof(*ack));
    return zur_udp_send_datagram(socket_ctx, destination, port, ack, sizeof(*ack));
}

int zur_udp_recv_schema_response(udp_socket_ctx_t* socket_ctx, zur_dt_schema_ack_t* ack, zur_dt_nack_t* nack)
{
    return zur::transport::UdpRecvSchemaResponse(socket_ctx, ack, nack, nullptr);
}

// Applies the count limits of nackValid before sending, so the receiver does not have to reject
// the message for its count. The caller fills in the type byte.
bool zur_udp_send_nack_datagram(udp_socket_ctx_t* socket_ctx, const zur_ip_info_t* destination, uint16_t port,
                                const zur_dt_nack_t* nack)
{
    if (!nack || nack->num_missing == 0) {
        zur_log_error("[UDP][NACK] Invalid NACK message: null or no missing indices");
        return false;
    }
    if (nack->num_missing > ZUR_DT_NACK_MAX_INDICES) {
        zur_log_error("[UDP][NACK] NACK message has too many missing indices: %u > %u",
                      unsigned(nack->num_missing), unsigned(ZUR_DT_NACK_MAX_INDICES));
        return false;
    }
    // Only the used indices travel: 3 missing fragments make the header plus 6 bytes.
    const size_t size = ZUR_DT_NACK_HEADER_SIZE + 2 * size_t(nack->num_missing);
    zur_log_debug("[UDP][NACK] >>> SENDING NACK REQUEST >>>");
    zur_log_debug("[UDP][NACK]   Missing fragments: %u", unsigned(nack->num_missing));
    zur_log_debug("[UDP][NACK]   Message hash: 0x%08x", nack->message_hash);
    zur_log_debug("[UDP][NACK]   Source GUID: 0x%lx", static_cast<unsigned long>(nack->source_guid));
    zur_log_debug("[UDP][NACK]   Message size: %zu bytes", size);
    return zur_udp_send_datagram(socket_ctx, destination, port, nack, size);
}

int zur_udp_recv_nack_datagram(udp_socket_ctx_t* socket_ctx, zur_dt_nack_t* nack)
{
    return zur::transport::UdpRecvNack(socket_ctx, nack, nullptr);
}

// Leaves the descriptor open, so zur_udp_socket_destroy is still needed. On Linux a thread blocked
// in recvfrom is woken, yet an unconnected UDP socket gives -1 with ENOTCONN, so that result alone
// does not mean the wake-up failed.
int zur_udp_socket_shutdown(udp_socket_ctx_t* socket_ctx)
{
    return socket_ctx ? shutdown(socket_ctx->fd, SHUT_RDWR) : -1;
}

// No other thread may still be using the context: closing frees the descriptor number for reuse,
// and the memory goes with it. Null is ignored.
void zur_udp_socket_destroy(udp_socket_ctx_t* socket_ctx)
{
    if (!socket_ctx) return;
    if (socket_ctx->fd >= 0) close(socket_ctx->fd);
    free(socket_ctx);
}

// The strings are literals and must not be freed. A code missing from the list gives
// UDP_STATUS_UNKNOWN, so a new status needs a case here.
const char* zur_udp_status_to_str(int status)
{
    switch (status) {
    case UDP_STATUS_HANDSHAKE_SUCCESS: return "UDP_STATUS_HANDSHAKE_SUCCESS";
    case UDP_STATUS_HANDSHAKE_FAILURE: return "UDP_STATUS_HANDSHAKE_FAILURE";
    case UDP_STATUS_DATA_ACK_SUCCESS: return "UDP_STATUS_DATA_ACK_SUCCESS";
    case UDP_STATUS_DATA_ACK_FAILURE: return "UDP_STATUS_DATA_ACK_FAILURE";
    case UDP_STATUS_SCHEMA_ACK_SUCCESS: return "UDP_STATUS_SCHEMA_ACK_SUCCESS";
    case UDP_STATUS_SCHEMA_ACK_FAILURE: return "UDP_STATUS_SCHEMA_ACK_FAILURE";
    case UDP_STATUS_CONNECTION_FAILURE: return "UDP_STATUS_CONNECTION_FAILURE";
    case UDP_STATUS_CONNECTION_TIMEOUT: return "UDP_STATUS_CONNECTION_TIMEOUT";
    case UDP_STATUS_WRONG_TYPE: return "UDP_STATUS_WRONG_TYPE";
    case UDP_STATUS_SUCCESS: return "UDP_STATUS_SUCCESS";
    case UDP_STATUS_NACK_RECEIVED: return "UDP_STATUS_NACK_RECEIVED";
    default: return "UDP_STATUS_UNKNOWN";
    }
}
