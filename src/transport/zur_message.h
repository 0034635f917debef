#pragma once

// Peer-link messages between the collector and the aggregator: one block of
// a 24-byte header and the payload, host byte order. The same bytes travel
// over the TCP control channel and as one tagged UCX message.

#include <stdbool.h>
#include <stddef.h>
#include <assert.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"

ZUR_BEGIN_DECLS

enum {
    ZUR_MESSAGE_PING = 27500,
    ZUR_MESSAGE_PONG = 27501,
    ZUR_MESSAGE_UCP_ADDRESS = 27502,
    ZUR_MESSAGE_GET_REMOTE_PAGES = 27503,
    ZUR_MESSAGE_REMOTE_PAGE = 27504,
    ZUR_MESSAGE_DATA_READY = 27505,
    ZUR_MESSAGE_DATA_RETRIEVED = 27506,
    ZUR_MESSAGE_DATA_SCHEMA = 27507,
    ZUR_MESSAGE_GET_DATA_SCHEMA = 27508,
    ZUR_MESSAGE_HANDSHAKE = 27509,
    ZUR_MESSAGE_COMMAND = 27510,
    ZUR_MESSAGE_COMMAND_RESPONSE = 27511,
    ZUR_MESSAGE_CLIENT_CONNECT = 27512,
    ZUR_MESSAGE_CLIENT_CONNECT_ACCEPTED = 27513,
    ZUR_MESSAGE_CLIENT_CONNECT_REJECTED = 27514,
    ZUR_SHUTDOWN = 27515,
    ZUR_SHUTDOWN_COMPLETED = 27516,
    ZUR_MESSAGE_FILE = 27517,
    ZUR_MESSAGE_SYNC_PING = 27518,
    ZUR_MESSAGE_SYNC_PONG = 27519,
    ZUR_MESSAGE_DEVICE_PROBE_BEGIN = 27520,
    ZUR_MESSAGE_DEVICE_PROBE_RESULT = 27521,
};

#define ZUR_MESSAGE_FIRST_TYPE 27500u
#define ZUR_MESSAGE_TYPE_COUNT 22u
#define ZUR_MESSAGE_HEADER_SIZE 24u
// Bit i set: type 27502 + i carries a payload of `length` bytes.
#define ZUR_MESSAGE_PAYLOAD_MASK 0xF87A5u
// Largest payload a receiver accepts; longer messages drop the peer.
#define ZUR_MESSAGE_MAX_PAYLOAD (16u * 1024u * 1024u)

typedef struct zur_message {
    uint16_t type;
    uint8_t reserved0[6];
    uint64_t self_id;
    uint32_t length;
    uint8_t reserved1[4];
} zur_message_t;

static_assert(sizeof(zur_message_t) == 24, "zur_message_t layout");
static_assert(offsetof(zur_message_t, self_id) == 8, "zur_message_t layout");
static_assert(offsetof(zur_message_t, length) == 16, "zur_message_t layout");

typedef struct zur_message_handshake_versions {
    uint32_t versions[6];
} zur_message_handshake_versions_t;

// Payload layouts, offsets from the start of the payload.
typedef struct zur_message_ucp_address {
    uint32_t run_over_tcp;
    uint32_t reserved;
    uint64_t address_length;
} zur_message_ucp_address_t;
static_assert(sizeof(zur_message_ucp_address_t) == 16, "UCP_ADDRESS layout");

typedef struct zur_message_sync_ping {
    uint16_t sequence;
    uint16_t flags;
    uint32_t reserved;
    uint64_t echo;
    int64_t offset_usec;
    uint64_t peer_value;
} zur_message_sync_ping_t;
static_assert(sizeof(zur_message_sync_ping_t) == 32, "SYNC_PING layout");

typedef struct zur_message_sync_pong {
    uint16_t sequence;
    uint16_t zero0;
    uint32_t zero1;
    uint64_t echo;
    uint64_t receive_time_usec;
    uint64_t send_time_usec;
} zur_message_sync_pong_t;
static_assert(sizeof(zur_message_sync_pong_t) == 32, "SYNC_PONG layout");

typedef struct zur_message_file_header {
    uint32_t kind;
    uint32_t name_length;
    uint32_t data_length;
} zur_message_file_header_t;
static_assert(sizeof(zur_message_file_header_t) == 12, "FILE layout");

typedef struct zur_message_probe_result {
    uint32_t sequence;
    uint32_t result;
} zur_message_probe_result_t;

#define ZUR_MESSAGE_FILE_KIND_METADATA 1u

// Name of a type (its low 16 bits), or "Unknown type of ZUR message".
ZUR_EXPORT const char* zur_message_type_to_string(uint32_t type);
ZUR_EXPORT const char* zur_message_type_string(const zur_message_t* message);

// True for the twelve types whose payload is `length` bytes.
ZUR_EXPORT bool zur_message_type_has_payload(uint32_t type);
// 24 + `length` for a payload type, else 24.
ZUR_EXPORT size_t zur_message_wire_size(const zur_message_t* message);
static inline uint8_t* zur_message_payload(zur_message_t* message)
{
    return (uint8_t*)message + ZUR_MESSAGE_HEADER_SIZE;
}
static inline const uint8_t* zur_message_payload_const(const zur_message_t* message)
{
    return (const uint8_t*)message + ZUR_MESSAGE_HEADER_SIZE;
}

// Builders: a heap message the caller releases with free, `self_id` 0; null
// when serialisation or allocation fails.
ZUR_EXPORT zur_message_t* zur_message_handshake(const zur_message_handshake_versions_t* versions);
ZUR_EXPORT zur_message_t* zur_message_command(uint64_t command_id, const json_value_t* value);
ZUR_EXPORT zur_message_t* zur_message_command_string(uint64_t command_id, const char* text);
ZUR_EXPORT zur_message_t* zur_cmd_msg_rsp(uint64_t in_response_to, const json_value_t* value);
ZUR_EXPORT zur_message_t* zur_cmd_msg_rsp_str(uint64_t in_response_to, const char* text);
// A header-only message whose `length` carries `value`.
ZUR_EXPORT zur_message_t* zur_message_header_only(uint16_t type, uint32_t value);
// DATA_SCHEMA: the type-system JSON text and its NUL.
ZUR_EXPORT zur_message_t* zur_message_data_schema(const char* json_text);
// FILE of kind 1: name without NUL, then `data_length` bytes.
ZUR_EXPORT zur_message_t* zur_message_file(const char* name, const void* data, size_t data_length);
// A zeroed message of `type` with room for `payload_length` bytes.
ZUR_EXPORT zur_message_t* zur_message_alloc(uint16_t type, size_t payload_length);

// Checks a received block of `size` bytes: at least the header and the
// whole wire size. Returns 0, or 4 when the block is short.
ZUR_EXPORT int zur_message_check_received(const void* bytes, size_t size);

// The text of a COMMAND or COMMAND_RESPONSE: the NUL must lie inside the
// payload after the 8-byte id. Null when it does not.
ZUR_EXPORT const char* zur_message_command_text(const zur_message_t* message, uint64_t* id);

ZUR_END_DECLS
