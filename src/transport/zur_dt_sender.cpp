// The telemetry-transfer sender: creation, one message over MADs or UDP
// with the answer protocol, retransmission from the schema fragment cache.

#include "transport/zur_dt_sender.h"

#include <arpa/inet.h>
#include <infiniband/mad.h>
#include <infiniband/umad.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "transport/zur_dt_sender_state.h"
#include "transport/zur_ud.h"

using zur::transport::DtMad;

namespace {

constexpr uint32_t kDefaultOui = 0x001405;
constexpr uint32_t kWellKnownQkey = 0x80010000;
constexpr int kTelemetryClass = 0x34;
constexpr int kMadSize = 256;
constexpr int kMadDataOffset = 40;
constexpr uint16_t kUdQueueBuffers = 128;
// How long a UD send waits for a free send buffer before giving up.
constexpr uint64_t kUdBufferWaitUsec = 1000000;

zur::common::RateLimit g_stats_line;
zur::common::RateLimit g_ignored_line;

int settingInt(const char* name, int fallback)
{
    const char* text = zur_getenv(name);
    int value = 0;
    if (!text || sscanf(text, "%d", &value) != 1) return fallback;
    return value;
}

uint32_t udpPauseUsec()
{
    static const uint32_t pause = [] {
        const char* text = zur_getenv_plain("ZUR_DT_UDP_SEND_USLEEP_USEC");
        const long value = text ? strtol(text, nullptr, 10) : 0;
        return value < 1 ? 1000u : static_cast<uint32_t>(value);
    }();
    return pause;
}

double secondsSince(uint64_t start)
{
    return static_cast<double>(zur_take_timestamp() - start) / 1e6;
}

void sourceText(const sockaddr_storage& source, char* text, size_t size)
{
    char address[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (source.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(source);
        inet_ntop(AF_INET, &in.sin_addr, address, sizeof(address));
        port = ntohs(in.sin_port);
    } else if (source.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(source);
        inet_ntop(AF_INET6, &in6.sin6_addr, address, sizeof(address));
        port = ntohs(in6.sin6_port);
    }
    snprintf(text, size, "%s:%u", address, port);
}

void logIgnored(const sockaddr_storage& source)
{
    if (!g_ignored_line.Pass(ZUR_LOG_LEVEL_WARNING)) return;
    char text[INET6_ADDRSTRLEN + 8];
    sourceText(source, text, sizeof(text));
    zur_log_warning("[sender] ignoring answer from %s: no such message", text);
}

// An answer names its message by schema id, hash, node GUID and port.
struct MessageKey {
    const uint8_t* schema_id;
    uint32_t hash;
    uint64_t node_guid;
    uint16_t port;
};

bool keyMatches(const MessageKey& key, const uint8_t* schema_id, uint32_t hash, uint64_t guid, uint16_t port)
{
    return memcmp(key.schema_id, schema_id, 16) == 0 && key.hash == hash && key.node_guid == guid &&
           key.port == port;
}

bool cachedMatches(zur_dt_sender* sender, const uint8_t* schema_id, uint32_t hash, uint64_t guid,
                   uint16_t port)
{
    const zur_dt_schema_fragment_cache_entry_t* entry =
        zur_dt_schema_fragment_cache_lookup(&sender->schema_cache, schema_id);
    return entry && entry->message_hash == hash && entry->node_guid == guid && entry->port_num == port;
}

void* getDataBuffer(zur_dt_sender* sender, uint32_t slots)
{
    static const char kOp[] = "zur_dt_get_data_buffer";
    size_t slot;
    if (sender->xmit_mode == ZUR_DT_XMIT_MAD)
        slot = sender->umad_buffer_size;
    else if (sender->xmit_mode == ZUR_DT_XMIT_UDP)
        slot = sender->fragment_size;
    else {
        zur_log_error("[sender] [%s] invalid xmit mode: %d", kOp, sender->xmit_mode);
        return nullptr;
    }
    void* buffer = calloc(slots, slot);
    if (!buffer) zur_log_error("[sender] [%s] could not allocate data buffer", kOp);
    return buffer;
}

void freeDataBuffer(zur_dt_sender* sender, void* buffer)
{
    if (!buffer) return;
    if (sender->xmit_mode != ZUR_DT_XMIT_MAD && sender->xmit_mode != ZUR_DT_XMIT_UDP) {
        zur_log_error("[sender] [%s] invalid xmit mode: %d", "zur_dt_free_data_buffer", sender->xmit_mode);
        return;
    }
    free(buffer);
}

// Fragment `number` through the transport of the mode, built in `scratch`.
bool sendFragment(zur_dt_sender* sender, const zur_dt_fragments_array_t* array, uint32_t number,
                  void* scratch)
{
    static const char kOp[] = "zur_dt_send_fragment";
    if (sender->xmit_mode == ZUR_DT_XMIT_MAD) {
        uint8_t data[ZUR_DT_MAD_FRAGMENT_SIZE];
        size_t length = 0;
        zur_dt_fragments_array_memcpy_fragment(array, number, data, &length);
        memset(scratch, 0, sender->umad_buffer_size);
        ib_rpc_t rpc{};
        rpc.mgtclass = kTelemetryClass;
        rpc.method = 1;
        rpc.attr.id = 0;
        rpc.attr.mod = 0;
        rpc.dataoffs = kMadDataOffset;
        rpc.datasz = ZUR_DT_MAD_FRAGMENT_SIZE;
        rpc.oui = sender->oui;
        // No RMPP header: the library would stamp its version and flags.
        const int built = mad_build_pkt(scratch, &rpc, &sender->dest_port, nullptr, data);
        if (built < 0) {
            zur_log_error("[sender] cannot build packet");
        } else if (sender->mad->send(sender->mad_port, sender->mad_agent, scratch, built,
                                     sender->umad_timeout_ms ? sender->umad_timeout_ms : 1000, 0) != 0) {
            zur_log_error("[sender] umad_send failed.");
        } else {
            return true;
        }
        zur_log_error("[sender] [%s] [UMAD] could not send data fragment #%d. will skip next fragments", kOp,
                      static_cast<int>(number));
        return false;
    }
    if (sender->xmit_mode == ZUR_DT_XMIT_UDP) {
        size_t length = 0;
        zur_dt_fragments_array_memcpy_fragment(array, number, scratch, &length);
        if (zur_dt_sender_send_fragment_with_udp(sender, scratch, length)) return true;
        zur_log_error("[sender] [%s] [UDP] could not send data fragment #%d. will skip next fragments", kOp,
                      static_cast<int>(number));
        return false;
    }
    zur_log_error("[sender] [%s] invalid xmit mode: %d", kOp, sender->xmit_mode);
    return false;
}

void retransmit(zur_dt_sender* sender, const zur_dt_nack_t& nack)
{
    zur_log_info("[sender] ========================================================");
    zur_log_info("[sender] [SCHEMA RETRY] NACK RECEIVED - Starting retransmission");
    zur_log_info("[sender] [SCHEMA RETRY] Request details:");
    zur_log_info("[sender] [SCHEMA RETRY]   - Message hash: 0x%08x", nack.message_hash);
    zur_log_info("[sender] [SCHEMA RETRY]   - Node GUID: 0x%lx",
                 static_cast<unsigned long>(nack.source_guid));
    zur_log_info("[sender] [SCHEMA RETRY]   - Port: %u", unsigned(nack.port_num));
    zur_log_info("[sender] [SCHEMA RETRY]   - Missing fragments: %u", unsigned(nack.num_missing));
    const zur_dt_schema_fragment_cache_entry_t* entry =
        zur_dt_schema_fragment_cache_lookup(&sender->schema_cache, nack.schema_id);
    if (!entry) {
        zur_log_error("[sender] [SCHEMA RETRY] FAILED: Schema not found in cache (hash=0x%x)",
                      nack.message_hash);
        return;
    }
    if (entry->message_hash != nack.message_hash) {
        zur_log_warning("[sender] [SCHEMA RETRY] FAILED: Hash mismatch - cached=0x%x vs requested=0x%x",
                        entry->message_hash, nack.message_hash);
        return;
    }
    void* scratch = getDataBuffer(sender, 1);
    if (!scratch) {
        zur_log_error("[sender] [SCHEMA RETRY] FAILED: Could not allocate retransmission buffer");
        return;
    }
    zur_log_info("[sender] [SCHEMA RETRY] Starting fragment retransmission...");
    const uint32_t total = zur_dt_fragments_array_get_num_fragments(entry->fragments);
    // The count was checked on receipt: at most 128 indices, all received.
    const unsigned requested = nack.num_missing;
    unsigned sent = 0;
    for (unsigned i = 0; i < requested; ++i) {
        const unsigned index = nack.missing_indices[i];
        const uint32_t number = index + 1;
        if (number >= total) {
            zur_log_warning(
                "[sender] [SCHEMA RETRY]   Fragment #%u (message_index %u): SKIPPED (invalid index >= %u)",
                number, index, total);
            continue;
        }
        if (sendFragment(sender, entry->fragments, number, scratch)) {
            ++sent;
            sender->fragments_retransmitted++;
            zur_log_info(
                "[sender] [SCHEMA RETRY]   Fragment #%u (message_index %u): SENT successfully (%u/%u)",
                number, index, sent, requested);
        } else {
            zur_log_error("[sender] [SCHEMA RETRY]   Fragment #%u (message_index %u): FAILED to send", number,
                          index);
        }
        usleep(500);
    }
    freeDataBuffer(sender, scratch);
    zur_log_info("[sender] --------------------------------------------------------");
    zur_log_info("[sender] [SCHEMA RETRY] COMPLETE: Retransmitted %u/%u fragments", sent, requested);
    zur_log_info("[sender] [SCHEMA RETRY] Total retransmissions (session): %lu",
                 static_cast<unsigned long>(sender->fragments_retransmitted));
}

// Before a send: a NACK for a cached schema message that arrived since.
void pollNack(zur_dt_sender* sender)
{
    zur_dt_nack_t nack{};
    sockaddr_storage source{};
    if (zur::transport::UdpRecvNack(sender->answer_socket, &nack, &source) != UDP_STATUS_NACK_RECEIVED)
        return;
    if (!cachedMatches(sender, nack.schema_id, nack.message_hash, nack.source_guid, nack.port_num)) {
        logIgnored(source);
        return;
    }
    sender->nacks_received++;
    zur_log_info("[sender] [SCHEMA RETRY] NACK #%lu received from receiver",
                 static_cast<unsigned long>(sender->nacks_received));
    if (nack.status == 1) retransmit(sender, nack);
}

void handshakeWait(zur_dt_sender* sender)
{
    if (!sender->answer_socket) {
        sender->acks_active = 0;
        zur_log_warning("[sender] Could not get UDP handshake. Will run without data acknowledgment");
        return;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int status = zur_udp_recv_ack_datagram(sender->answer_socket, ZUR_DT_ANSWER_HANDSHAKE);
        if (status == UDP_STATUS_CONNECTION_TIMEOUT || status == UDP_STATUS_CONNECTION_FAILURE) continue;
        if (status == UDP_STATUS_HANDSHAKE_SUCCESS || status == UDP_STATUS_HANDSHAKE_FAILURE) {
            zur_log_debug("[sender] UDP: received handshake message with status = %d!", status);
            sender->acks_active = status == UDP_STATUS_HANDSHAKE_SUCCESS ? 1 : 0;
            if (!sender->acks_active)
                zur_log_warning(
                    "[sender] UDP: disabling UDP transport because did not received handshake ack!");
            return;
        }
        zur_log_warning("[sender] Could not get UDP handshake. Will run without data acknowledgment");
        return;
    }
    sender->acks_active = 0;
    zur_log_warning("[sender] Could not get UDP handshake. Will run without data acknowledgment");
}

// True when the receiver reported the message delivered.
bool dataAckWait(zur_dt_sender* sender, uint64_t start)
{
    if (!sender->answer_socket) {
        sender->acks_active = 0;
        zur_log_error("[sender] Failed to get UDP data ack");
        return false;
    }
    const int status = zur_udp_recv_ack_datagram(sender->answer_socket, ZUR_DT_ANSWER_DATA_ACK);
    if (status == UDP_STATUS_DATA_ACK_SUCCESS || status == UDP_STATUS_DATA_ACK_FAILURE) {
        zur_log_debug("[sender] UDP: received data_ack message with status = %s!",
                      zur_udp_status_to_str(status));
        zur_log_debug("[sender] Buffer RTT = %lu usec",
                      static_cast<unsigned long>(zur_take_timestamp() - start));
        if (status == UDP_STATUS_DATA_ACK_FAILURE) {
            // The receiver said it could not take the message: not delivered.
            zur_log_debug("[sender] UDP notified on buffer tx failure");
            return false;
        }
        return true;
    }
    if (status == UDP_STATUS_CONNECTION_TIMEOUT || status == UDP_STATUS_CONNECTION_FAILURE)
        sender->acks_active = 0;
    zur_log_error("[sender] Failed to get UDP data ack");
    return false;
}

// A schema message is answered by a schema acknowledgement, not a data
// acknowledgement: wait for the one of this message instead.
bool schemaAckInPlaceOfDataAck(zur_dt_sender* sender, const MessageKey& key, uint64_t start)
{
    if (!sender->answer_socket) {
        sender->acks_active = 0;
        zur_log_error("[sender] Failed to get UDP data ack");
        return false;
    }
    const uint64_t began = zur_take_timestamp();
    while (zur_take_timestamp() - began < 1000000u) {
        zur_dt_schema_ack_t ack{};
        zur_dt_nack_t nack{};
        sockaddr_storage source{};
        const int status = zur::transport::UdpRecvSchemaResponse(sender->answer_socket, &ack, &nack, &source);
        if (status == UDP_STATUS_SCHEMA_ACK_SUCCESS || status == UDP_STATUS_SCHEMA_ACK_FAILURE) {
            if (!keyMatches(key, ack.schema_id, ack.message_hash, ack.source_guid, ack.port_num)) {
                logIgnored(source);
                continue;
            }
            zur_log_debug("[sender] UDP: received data_ack message with status = %s!",
                          zur_udp_status_to_str(status));
            zur_log_debug("[sender] Buffer RTT = %lu usec",
                          static_cast<unsigned long>(zur_take_timestamp() - start));
            if (status == UDP_STATUS_SCHEMA_ACK_FAILURE) {
                zur_log_debug("[sender] UDP notified on buffer tx failure");
                return false;
            }
            return true;
        }
        if (status == UDP_STATUS_NACK_RECEIVED) {
            logIgnored(source);
            continue;
        }
        if (status == UDP_STATUS_CONNECTION_TIMEOUT || status == UDP_STATUS_CONNECTION_FAILURE)
            sender->acks_active = 0;
        break;
    }
    zur_log_error("[sender] Failed to get UDP data ack");
    return false;
}

void schemaHandshake(zur_dt_sender* sender, const MessageKey& key)
{
    const int timeout = settingInt("ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC", 10);
    uint64_t start = zur_take_timestamp();
    zur_log_info("[sender] [SCHEMA HANDSHAKE] Waiting for receiver acknowledgment...");
    zur_log_info("[sender] [SCHEMA HANDSHAKE]   - Expected hash: 0x%08x", key.hash);
    zur_log_info("[sender] [SCHEMA HANDSHAKE]   - Timeout: %d seconds", timeout);
    int attempts = 0;
    for (;;) {
        if (zur_take_timestamp() - start >= static_cast<uint64_t>(timeout) * 1000000u) {
            zur_log_warning("[sender] [SCHEMA HANDSHAKE] Total timeout of %d seconds reached", timeout);
            zur_log_warning(
                "[sender] [SCHEMA HANDSHAKE] Failed to receive ACK after %.2f seconds - proceeding anyway",
                secondsSince(start));
            return;
        }
        ++attempts;
        zur_dt_schema_ack_t ack{};
        zur_dt_nack_t nack{};
        sockaddr_storage source{};
        const int status = zur::transport::UdpRecvSchemaResponse(sender->answer_socket, &ack, &nack, &source);
        switch (status) {
        case UDP_STATUS_CONNECTION_TIMEOUT:
            zur_log_debug("[sender] [SCHEMA HANDSHAKE] Socket timeout (attempt %d, %.1fs elapsed)", attempts,
                          secondsSince(start));
            break;
        case UDP_STATUS_SCHEMA_ACK_SUCCESS:
        case UDP_STATUS_SCHEMA_ACK_FAILURE:
            if (keyMatches(key, ack.schema_id, ack.message_hash, ack.source_guid, ack.port_num)) {
                if (status == UDP_STATUS_SCHEMA_ACK_FAILURE) {
                    zur_log_error("[sender] [SCHEMA HANDSHAKE] Receiver reported schema reception failure");
                    break;
                }
                zur_log_info("[sender] [SCHEMA HANDSHAKE] SUCCESS - Schema acknowledged by receiver!");
                zur_log_info("[sender] [SCHEMA HANDSHAKE]   - Message hash: 0x%08x", ack.message_hash);
                zur_log_info("[sender] [SCHEMA HANDSHAKE]   - Time elapsed: %.2f seconds",
                             secondsSince(start));
                return;
            }
            if (!cachedMatches(sender, ack.schema_id, ack.message_hash, ack.source_guid, ack.port_num)) {
                logIgnored(source);
            } else if (status == UDP_STATUS_SCHEMA_ACK_SUCCESS) {
                zur_log_warning(
                    "[sender] [SCHEMA HANDSHAKE] ACK received but hash mismatch: expected 0x%08x, got "
                    "0x%08x",
                    key.hash, ack.message_hash);
            } else {
                zur_log_error("[sender] [SCHEMA HANDSHAKE] Receiver reported schema reception failure");
            }
            break;
        case UDP_STATUS_NACK_RECEIVED: {
            const bool awaited =
                keyMatches(key, nack.schema_id, nack.message_hash, nack.source_guid, nack.port_num);
            if (!awaited &&
                !cachedMatches(sender, nack.schema_id, nack.message_hash, nack.source_guid, nack.port_num)) {
                logIgnored(source);
                break;
            }
            sender->nacks_received++;
            zur_log_info("[sender] [SCHEMA HANDSHAKE] NACK received - retransmitting missing fragments...");
            if (awaited) {
                if (nack.status == 1) retransmit(sender, nack);
                start = zur_take_timestamp();
            } else {
                zur_log_warning("[sender] [SCHEMA HANDSHAKE] NACK hash mismatch: expected 0x%08x, got 0x%08x",
                                key.hash, nack.message_hash);
            }
            break;
        }
        default:
            zur_log_warning("[sender] [SCHEMA HANDSHAKE] Unexpected response status: %s",
                            zur_udp_status_to_str(status));
            break;
        }
    }
}

struct Compressed {
    void* buffer = nullptr;
    uint64_t size = 0;
};

bool compressBuffer(const zur_dt_message_context_t* context, Compressed& out, const char* op)
{
    const uLong bound = compressBound(static_cast<uLong>(context->buffer_size));
    auto* buffer = static_cast<Bytef*>(calloc(1, bound ? bound : 1));
    if (!buffer) {
        zur_log_error("[sender] [%s] memory allocation error (calloc)", op);
        zur_log_warning("[sender] [%s] Could not compress buffer", op);
        return false;
    }
    uLongf length = bound;
    if (compress(buffer, &length, static_cast<const Bytef*>(context->buffer),
                 static_cast<uLong>(context->buffer_size)) != Z_OK) {
        free(buffer);
        zur_log_error("[sender] [%s] cannot compress", op);
        zur_log_warning("[sender] [%s] Could not compress buffer", op);
        return false;
    }
    out.buffer = buffer;
    out.size = length;
    return true;
}

void logSendFailure(zur_dt_sender* sender, const char* op)
{
    if (sender->xmit_mode == ZUR_DT_XMIT_MAD) {
        zur_log_error("[sender] [%s] failed sending message to %s", op, portid2str(&sender->dest_port));
    } else if (sender->xmit_mode == ZUR_DT_XMIT_UDP) {
        char text[INET6_ADDRSTRLEN] = {};
        if (sender->num_destinations > 0 &&
            inet_ntop(sender->destinations[0].address.is_ipv6 ? AF_INET6 : AF_INET,
                      sender->destinations[0].address.address, text, sizeof(text)))
            zur_log_error("[sender] [%s] failed sending message to %s:%d (and %d other destinations)", op,
                          text, sender->destinations[0].port, sender->num_destinations - 1);
        else
            zur_log_error("[sender] [%s] failed sending message via UDP", op);
    } else {
        zur_log_error("[sender] [%s] invalid xmit mode: %d", op, sender->xmit_mode);
    }
}

void setUpAnswers(zur_dt_sender* sender)
{
    sender->handshake = zur_getenv_bool("ZUR_DT_WITH_UDP_HANDSHAKE", true);
    sender->data_ack = zur_getenv_bool("ZUR_DT_WITH_UDP_DATA_ACK", true);
    if (!sender->handshake && !sender->data_ack) {
        zur_log_info("[sender] UDP handshake and data acknowledgment are disabled");
        sender->acks_active = 0;
        return;
    }
    if (sender->handshake) zur_log_info("[sender] Running with UDP handshake acknowledgment");
    if (sender->data_ack) zur_log_info("[sender] Running with UDP data acknowledgment");
    sender->own_address = zur_utils_get_self_ip();
    if (!sender->own_address)
        zur_log_error("[sender] Failed to get self IP - UDP handshake/ACK will not work");
    const int port = settingInt("ZUR_DT_UDP_ACK_PORT", 11111);
    sender->answer_socket = zur_udp_server_socket_create(AF_INET, static_cast<uint16_t>(port), 1);
    if (sender->answer_socket) {
        sender->ack_port = static_cast<uint16_t>(port);
        zur_log_info("[sender] Created UDP server socket on port %d for receiving handshake/ACK", port);
    } else {
        zur_log_error("[sender] Failed to create UDP server socket on port %d for receiving handshake/ACK",
                      port);
        free(sender->own_address);
        sender->own_address = nullptr;
    }
}

bool setUpUd(zur_dt_sender* sender, int dest_lid, int dest_qpn)
{
    static const char kOp[] = "_zur_dt_sender_set_ud";
    sender->ud_dev = ud_create(nullptr);
    if (!sender->ud_dev) {
        zur_log_debug("[sender] [%s] cannot create UD", kOp);
    } else {
        sender->ud_queue_pair = ud_qp_create(sender->ud_dev, kUdQueueBuffers, sender->fragment_size,
                                             sender->dest_port.qkey, false);
        if (!sender->ud_queue_pair) {
            zur_log_debug("[sender] [%s] cannot create QP", kOp);
        } else {
            const int rc = ud_qp_start_tx(sender->ud_queue_pair, static_cast<uint16_t>(dest_lid), 1,
                                          static_cast<uint32_t>(dest_qpn));
            if (rc == 0) return true;
            zur_log_debug("[sender] [%s] cannot start QP RX (%d)", kOp, rc);
            ud_qp_delete(sender->ud_queue_pair);
            sender->ud_queue_pair = nullptr;
        }
        ud_delete(sender->ud_dev);
        sender->ud_dev = nullptr;
    }
    zur_log_error("[sender] Failed to set UD packets transport");
    return false;
}

bool setUpMad(zur_dt_sender* sender, int dest_lid, int dest_qpn, uint32_t qkey)
{
    setUpAnswers(sender);
    const bool with_ud = zur_getenv_bool("ZUR_DT_ENABLE_UD", false);
    if (sender->mad->init() < 0) {
        zur_log_error("[sender] could not initialize umad lib");
        return false;
    }
    if (dest_lid < 1 || dest_lid > 0xBFFF) {
        zur_log_error("[sender] lid %d is not valid", dest_lid);
        return false;
    }
    sender->oui = kDefaultOui;
    if (const char* text = zur_getenv_plain("DT_MAD_OUI")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = strtoul(text, &end, 0);
        if (end != text && *end == '\0' && errno == 0 && value != 0 && value <= 0xFFFFFF) {
            zur_log_debug("[sender] Taking OUI from env and setting to val=%s", text);
            sender->oui = static_cast<uint32_t>(value);
        } else {
            zur_log_warning("[sender] Could not parse DT_MAD_OUI value '%s'. Will use default %x", text,
                            kDefaultOui);
            zur_log_warning("[sender] Could not setup OUI from enviornment");
        }
    }
    if (qkey == 0) qkey = kWellKnownQkey;
    const int classes[3] = {IB_SMI_CLASS, IB_SMI_DIRECT_CLASS, IB_SA_CLASS};
    sender->mad_port = sender->mad->openPort(classes, 3);
    if (!sender->mad_port) {
        zur_log_error("[sender] Failed to open '%s' port '%d'", "", 0);
        return false;
    }
    zur_log_debug("[sender] Opened '%s' port '%d'", "", 0);
    if (const char* text = zur_getenv_plain("DT_SMP_MKEY")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = strtoull(text, &end, 0);
        if (end == text || *end != '\0' || errno != 0 || value == 0) {
            zur_log_warning("[sender] DT_SMP_MKEY is not usable, no M_Key will be used");
            zur_log_error("[sender] Could not setup mkey from environment");
            return false;
        }
        sender->mad->setMkey(sender->mad_port, value);
    }
    sender->mad_agent = sender->mad->registerClient(sender->mad_port, kTelemetryClass, 1);
    if (sender->mad_agent < 0) {
        zur_log_error("[sender] can't register to telemetry class %d", kTelemetryClass);
        return false;
    }
    zur_log_debug("[sender] Registered to telemetry class %d", kTelemetryClass);
    memset(&sender->dest_port, 0, sizeof(sender->dest_port));
    sender->dest_port.lid = dest_lid;
    sender->dest_port.qp = dest_qpn;
    sender->dest_port.qkey = qkey;
    zur_log_info("[sender] umad transport is set");
    sender->fragment_size = ZUR_DT_MAD_FRAGMENT_SIZE;
    if (with_ud && !setUpUd(sender, dest_lid, dest_qpn)) return false;
    zur_log_debug("[sender] successfully set context. dest_lid=%d dest_qpn=%d qkey=0x%x\n", dest_lid,
                  dest_qpn, qkey);
    zur_log_info("[sender] MAD xmit mode is enabled");
    return true;
}

bool setUpUdp(zur_dt_sender* sender)
{
    setUpAnswers(sender);
    sender->udp_client = zur_udp_client_socket_create(AF_INET);
    if (!sender->udp_client) {
        zur_log_error("[sender] Failed to create UDP client socket");
        return false;
    }
    // The answer address; the answer set-up may have found it already.
    if (!sender->own_address && sender->answer_socket) sender->own_address = zur_utils_get_self_ip();
    char* list = zur_env_storage_get("ZUR_DT_UDP_RECEIVER_HOST_CSV");
    bool ok = true;
    if (list && *list) {
        if (!zur::transport::DtSetDestinations(sender, list)) {
            zur_log_error("[sender] Failed to set UDP remote hosts: %s", list);
            ok = false;
        }
    } else {
        zur_log_info("[sender] UDP remote hosts are not yet set, will watch for updates");
    }
    free(list);
    if (ok) zur_log_info("[sender] UDP xmit mode is enabled");
    return ok;
}

int finishFailure(zur_dt_sender* sender, const char* op)
{
    logSendFailure(sender, op);
    return -1;
}

} // namespace

zur_dt_sender_t* zur_dt_sender_init(int dest_lid, int dest_qpn, uint32_t qkey)
{
    auto* sender = static_cast<zur_dt_sender*>(calloc(1, sizeof(zur_dt_sender)));
    if (!sender) {
        zur_log_error("[sender] memory allocation error - can't allocate dt context");
        return nullptr;
    }
    sender->mad = &zur::transport::CurrentDtMad();
    sender->umad_timeout_ms = 100;
    sender->compression = zur_getenv_bool("ZUR_DT_ENABLE_COMPRESSION", false);
    sender->acks_active = 1;
    sender->mad_agent = -1;

    const char* mode = zur_getenv_plain("ZUR_DT_XMIT_MODE");
    if (!mode) {
        zur_log_debug("[DT] ZUR_DT_XMIT_MODE is not set, using default mode: MAD");
        sender->xmit_mode = ZUR_DT_XMIT_MAD;
    } else {
        if (strcmp(mode, "MAD") == 0) {
            sender->xmit_mode = ZUR_DT_XMIT_MAD;
        } else if (strcmp(mode, "UDP") == 0) {
            sender->xmit_mode = ZUR_DT_XMIT_UDP;
        } else {
            zur_log_warning("[DT] ZUR_DT_XMIT_MODE is set to '%s', use MAD or UDP", mode);
            sender->xmit_mode = ZUR_DT_XMIT_INVALID;
        }
        zur_log_debug("[DT] ZUR_DT_XMIT_MODE is set to %s", sender->xmit_mode == ZUR_DT_XMIT_MAD ? "MAD"
                                                            : sender->xmit_mode == ZUR_DT_XMIT_UDP
                                                                ? "UDP"
                                                                : "UNKNOWN");
    }
    sender->umad_buffer_size = umad_size() + kMadSize;

    bool ok;
    if (sender->xmit_mode == ZUR_DT_XMIT_MAD) {
        ok = setUpMad(sender, dest_lid, dest_qpn, qkey);
        if (!ok) zur_log_error("[sender] Failed to initialize umad flow");
    } else if (sender->xmit_mode == ZUR_DT_XMIT_UDP) {
        const int size = settingInt("ZUR_DT_UDP_MSG_SIZE", 0);
        if (size < 1) {
            zur_log_error("[sender] UDP fragment size is not set. Will use default MAD size");
            sender->fragment_size = ZUR_DT_MAD_FRAGMENT_SIZE;
        } else if (size > 65535) {
            zur_log_error("[sender] UDP fragment size %d is greater than max allowed size %d", size, 65535);
            sender->fragment_size = 65535;
        } else {
            sender->fragment_size = static_cast<uint32_t>(size);
        }
        zur_log_info("[sender] UDP fragment size: %d", static_cast<int>(sender->fragment_size));
        ok = setUpUdp(sender);
        if (!ok) zur_log_error("[sender] Failed to create UDP client");
    } else {
        zur_log_error("[sender] Invalid xmit mode: %d", sender->xmit_mode);
        ok = false;
    }
    if (!ok) {
        zur_log_error("[sender] Could not initialize umad context");
        zur_dt_sender_destroy(sender);
        return nullptr;
    }

    if (char* list = zur_env_storage_get("ZUR_DT_UDP_RECEIVER_HOST_CSV")) {
        char* when = zur_env_storage_get("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME");
        zur_log_info("[sender] zur_dt_sender_init: ZUR_DT_UDP_RECEIVER_HOST_CSV updated at %s",
                     when ? when : "<never>");
        free(when);
        free(sender->host_list_copy);
        sender->host_list_copy = list;
    }
    sender->schema_retry = zur_getenv_bool("ZUR_DT_ENABLE_SCHEMA_RETRY", false);
    zur_dt_schema_fragment_cache_init(&sender->schema_cache);
    if (sender->schema_retry) {
        zur_log_info("[sender] ========================================================");
        zur_log_info("[sender] [SCHEMA RETRY] Schema retry mechanism ENABLED");
        zur_log_info("[sender] [SCHEMA RETRY]   - Cache capacity: %d schemas", ZUR_DT_SCHEMA_CACHE_CAPACITY);
        zur_log_info("[sender] [SCHEMA RETRY]   - Set ZUR_DT_ENABLE_SCHEMA_RETRY=0 to disable");
        zur_log_info("[sender] ========================================================");
    } else {
        zur_log_info("[sender] [SCHEMA RETRY] Schema retry mechanism DISABLED");
    }
    return sender;
}

int zur_dt_sender_send_with_umads(zur_dt_sender_t* sender, zur_dt_message_context_t* context)
{
    static const char kOp[] = "zur_dt_sender_send_with_umads";
    if (!sender || !context) return -1;
    if (sender->schema_retry && sender->answer_socket) pollNack(sender);

    void* const caller_buffer = context->buffer;
    const uint64_t caller_size = context->buffer_size;
    Compressed compressed;
    uint64_t uncompressed_size = 0;
    if (sender->compression && compressBuffer(context, compressed, "_compress_buffer")) {
        uncompressed_size = caller_size;
        context->buffer = compressed.buffer;
        context->buffer_size = compressed.size;
    }
    context->ts += static_cast<uint64_t>(sender->ts_diff_usec);

    auto restore = [&] {
        context->buffer = caller_buffer;
        context->buffer_size = caller_size;
        free(compressed.buffer);
    };

    zur_dt_fragments_array_t* array = zur_dt_fragments_array_create(
        context, static_cast<uint16_t>(sender->fragment_size > 65535 ? 65535 : sender->fragment_size), true,
        uncompressed_size);
    if (!array) {
        zur_log_error("[sender] [%s] cannot create fragments array", kOp);
        restore();
        return finishFailure(sender, kOp);
    }
    void* scratch = getDataBuffer(sender, 1);
    if (!scratch) {
        zur_log_error("[sender] [%s] could not allocate data buffer", kOp);
        zur_dt_fragments_array_destroy(array);
        restore();
        return finishFailure(sender, kOp);
    }
    if (sender->xmit_mode == ZUR_DT_XMIT_MAD)
        zur_log_debug("[sender] Allocated umads: %p , num umads = %u, umad size = %lu\n", scratch, 1u,
                      static_cast<unsigned long>(sender->umad_buffer_size));

    const uint64_t start = zur_take_timestamp();
    const uint32_t total = zur_dt_fragments_array_get_num_fragments(array);
    const MessageKey key{context->schema_id, zur_dt_fragments_array_get_message_hash(array),
                         context->node_guid, context->port_num};
    const bool is_schema = context->type == DT_MSG_TYPE_SCHEMA;
    bool ok = true;
    for (uint32_t number = 0; number < total && ok; ++number) {
        if (!sendFragment(sender, array, number, scratch)) {
            zur_log_error("[sender] Failed to send fragment %d", static_cast<int>(number));
            ok = false;
            break;
        }
        sender->sent_fragments++;
        if (number == 0 && sender->handshake && sender->acks_active) handshakeWait(sender);
        if (sender->xmit_mode == ZUR_DT_XMIT_UDP) usleep(udpPauseUsec());
    }
    if (ok && sender->data_ack && sender->acks_active) {
        if (!is_schema)
            ok = dataAckWait(sender, start);
        else if (!sender->schema_retry)
            ok = schemaAckInPlaceOfDataAck(sender, key, start);
    }
    if (!ok) {
        zur_log_error("[sender] [%s] an error occurred while sending data", kOp);
        freeDataBuffer(sender, scratch);
        zur_dt_fragments_array_destroy(array);
        restore();
        return finishFailure(sender, kOp);
    }
    sender->sent_messages++;
    if (g_stats_line.Pass(ZUR_LOG_LEVEL_INFO))
        zur_log_info("[sender] DT sender stats: num_sent_msgs=%lu num_sent_fragments=%lu",
                     static_cast<unsigned long>(sender->sent_messages),
                     static_cast<unsigned long>(sender->sent_fragments));
    if (is_schema && sender->schema_retry) {
        const uint32_t hash = key.hash;
        if (zur_dt_schema_fragment_cache_store(sender, &sender->schema_cache, context, array, hash,
                                               static_cast<uint16_t>(sender->fragment_size)))
            array = nullptr;
        if (sender->answer_socket) schemaHandshake(sender, key);
    }
    zur_log_debug("[sender] Sent data successfully");
    freeDataBuffer(sender, scratch);
    zur_dt_fragments_array_destroy(array);
    restore();
    return 0;
}

int zur_dt_sender_send_with_ud(zur_dt_sender_t* sender, zur_dt_message_context_t* context)
{
    static const char kOp[] = "zur_dt_sender_send_with_ud";
    if (!sender || !context) return -1;
    if (!sender->ud_dev || !sender->ud_queue_pair) {
        zur_log_error("[sender] [%s] UD transport is not set", kOp);
        return -1;
    }
    context->ts += static_cast<uint64_t>(sender->ts_diff_usec);
    void* const caller_buffer = context->buffer;
    const uint64_t caller_size = context->buffer_size;
    Compressed compressed;
    uint64_t uncompressed_size = 0;
    if (sender->compression && compressBuffer(context, compressed, kOp)) {
        uncompressed_size = caller_size;
        context->buffer = compressed.buffer;
        context->buffer_size = compressed.size;
    }
    zur_dt_fragments_array_t* array = zur_dt_fragments_array_create(
        context, static_cast<uint16_t>(sender->fragment_size), true, uncompressed_size);
    int result = 0;
    if (!array) {
        zur_log_error("[sender] [%s] cannot send message - failed to create fragments array", kOp);
        result = -1;
    }
    const uint32_t total = array ? zur_dt_fragments_array_get_num_fragments(array) : 0;
    for (uint32_t number = 0; number < total; ++number) {
        ud_qp_buffer_t* buffer = ud_qp_write_get_buffer(sender->ud_queue_pair);
        if (!buffer) {
            // All send buffers in flight: reap completions, bounded in time.
            const uint64_t began = zur_take_timestamp();
            while (!buffer && zur_take_timestamp() - began < kUdBufferWaitUsec) {
                if (ud_qp_write_release_confirmed(sender->ud_queue_pair) < 0) break;
                buffer = ud_qp_write_get_buffer(sender->ud_queue_pair);
                if (!buffer) usleep(10);
            }
        }
        if (!buffer) {
            zur_log_error("[sender] [%s] cannot get QP TX buffer", kOp);
            result = -1;
            break;
        }
        zur_dt_fragments_array_memcpy_fragment(array, number,
                                               static_cast<uint8_t*>(buffer->addr) + UD_GRH_SIZE, nullptr);
        const int rc = ud_qp_write(sender->ud_queue_pair, buffer, sender->fragment_size);
        if (rc != 0) {
            zur_log_error("[sender] [%s] cannot send buffer (err=%d)", kOp, rc);
            ud_qp_write_release_buffer(sender->ud_queue_pair, buffer);
            result = -1;
        } else {
            sender->sent_fragments++;
        }
    }
    if (array) ud_qp_write_release_confirmed(sender->ud_queue_pair);
    zur_dt_fragments_array_destroy(array);
    context->buffer = caller_buffer;
    context->buffer_size = caller_size;
    free(compressed.buffer);
    if (result == 0) sender->sent_messages++;
    return result;
}

void zur_dt_sender_set_local_ip(zur_dt_sender_t* sender, zur_dt_message_context_t* context)
{
    if (!sender || !context || !sender->own_address) return;
    memcpy(context->sender_address, sender->own_address->address, 16);
    context->sender_is_ipv6 = sender->own_address->is_ipv6;
}

void zur_dt_sender_set_ack_port(zur_dt_sender_t* sender, zur_dt_message_context_t* context)
{
    if (!sender || !context) return;
    context->ack_port = sender->answer_socket ? sender->ack_port : 0;
}

void zur_dt_sender_destroy(zur_dt_sender_t* sender)
{
    static const char kOp[] = "zur_dt_sender_destroy";
    const DtMad& mad = sender ? *sender->mad : zur::transport::CurrentDtMad();
    if (sender) {
        if (sender->schema_retry) {
            zur_log_info("[sender] [SCHEMA RETRY] Session statistics:");
            zur_log_info("[sender] [SCHEMA RETRY]   - NACKs received: %lu",
                         static_cast<unsigned long>(sender->nacks_received));
            zur_log_info("[sender] [SCHEMA RETRY]   - Fragments retransmitted: %lu",
                         static_cast<unsigned long>(sender->fragments_retransmitted));
        }
        zur_dt_schema_fragment_cache_cleanup(&sender->schema_cache);
        if (sender->mad_port) mad.closePort(sender->mad_port);
        if (sender->answer_socket) zur_udp_socket_destroy(sender->answer_socket);
        free(sender->own_address);
        if (sender->ud_queue_pair) {
            ud_qp_stop(sender->ud_queue_pair);
            ud_qp_delete(sender->ud_queue_pair);
        }
        if (sender->ud_dev) ud_delete(sender->ud_dev);
        if (sender->udp_client) zur_udp_socket_destroy(sender->udp_client);
        if (sender->udp_client6) zur_udp_socket_destroy(sender->udp_client6);
        zur::transport::DtDropDestinations(sender);
        free(sender->host_list_copy);
        free(sender);
    }
    if (mad.done() < 0) zur_log_debug("[sender] [%s] failed finalizing umad lib", kOp);
}
