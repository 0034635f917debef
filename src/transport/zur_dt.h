#pragma once

// Telemetry transfer: the message context that producers fill, the wire
// layouts of fragments and answer datagrams, and the fragments array that
// cuts one message into fragments. Every integer on the wire is
// little-endian and every header is packed (fields sit at odd offsets).
//
// A fragments array owns all its fragments; it is built on the sending
// thread and read only there (or kept by the schema fragment cache of the
// sender that built it).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef enum zur_dt_message_type {
    DT_MSG_TYPE_UNSET = 0,
    DT_MSG_TYPE_SCHEMA = 1,
    DT_MSG_TYPE_DATA = 2,
} zur_dt_message_type_t;

// Record kinds carried in user_defined1.
enum {
    MSG_TYPE_PORT_COUNTERS = 1,
    MSG_TYPE_SWITCH_DATA = 2,
    MSG_TYPE_CABLE_INFO = 3,
    MSG_TYPE_PCI_INFO = 4,
    MSG_TYPE_PPCC_DATA = 5,
};

// One schema or one block of records. A producer's context points at
// memory the producer owns; zur_dt_message_context_destroy is only for a
// context and buffer each allocated on their own.
typedef struct zur_dt_message_context {
    uint64_t node_guid;
    uint16_t port_num;
    uint8_t schema_id[16];
    uint64_t ts;
    uint32_t type;
    uint32_t user_defined1;
    uint8_t sender_address[16];
    uint32_t sender_is_ipv6;
    uint16_t ack_port;
    uint64_t buffer_size;
    void* buffer;
} zur_dt_message_context_t;

#define ZUR_DT_FIRST_HEADER_SIZE 103
#define ZUR_DT_DATA_HEADER_SIZE 27
#define ZUR_DT_MAD_FRAGMENT_SIZE 216
#define ZUR_DT_ANSWER_MAX_SIZE 290
#define ZUR_DT_NACK_MAX_INDICES 128
#define ZUR_DT_NACK_HEADER_SIZE 34
#define ZUR_DT_SCHEMA_ACK_SIZE 32
#define ZUR_DT_ACK_SIZE 6

// Answer datagram types (first byte).
enum {
    ZUR_DT_ANSWER_HANDSHAKE = 1,
    ZUR_DT_ANSWER_DATA_ACK = 2,
    ZUR_DT_ANSWER_NACK = 3,
    ZUR_DT_ANSWER_SCHEMA_ACK = 4,
};

#pragma pack(push, 1)
typedef struct zur_dt_first_fragment_header {
    char magic[2];
    uint8_t kind;
    uint8_t version;
    uint8_t ack_requested;
    uint32_t message_hash;
    uint8_t reserved[4];
    uint64_t message_size;
    uint64_t uncompressed_message_size;
    uint16_t expected_data_fragments;
    uint16_t fragment_size;
    uint64_t node_guid;
    uint16_t port_num;
    uint8_t schema_id[16];
    uint64_t ts;
    uint8_t type;
    uint32_t user_defined1;
    uint8_t sender_address[16];
    uint32_t sender_is_ipv6;
    uint8_t payload_flags;
    uint64_t first_buffer_size;
    uint16_t ack_port;
} zur_dt_first_fragment_header_t;

typedef struct zur_dt_data_fragment_header {
    char magic[2];
    uint8_t kind;
    uint64_t node_guid;
    uint16_t port_num;
    uint32_t message_hash;
    uint16_t index;
    uint64_t length;
} zur_dt_data_fragment_header_t;

typedef struct zur_dt_schema_ack {
    uint8_t type;
    uint8_t status;
    uint32_t message_hash;
    uint64_t source_guid;
    uint16_t port_num;
    uint8_t schema_id[16];
} zur_dt_schema_ack_t;

typedef struct zur_dt_nack {
    uint8_t type;
    uint8_t status;
    uint32_t message_hash;
    uint64_t source_guid;
    uint16_t port_num;
    uint8_t schema_id[16];
    uint16_t num_missing;
    uint16_t missing_indices[ZUR_DT_NACK_MAX_INDICES];
} zur_dt_nack_t;
#pragma pack(pop)

typedef struct zur_dt_fragments_array zur_dt_fragments_array_t;

// Null after logging why (null context, fragment size below 103, a payload
// needing more than 65,535 data fragments, no memory).
ZUR_EXPORT zur_dt_fragments_array_t* zur_dt_fragments_array_create(const zur_dt_message_context_t* context,
                                                                   uint16_t fragment_size,
                                                                   bool first_fragment_with_payload,
                                                                   uint64_t uncompressed_size);
ZUR_EXPORT uint32_t zur_dt_fragments_array_get_num_fragments(const zur_dt_fragments_array_t* array);
ZUR_EXPORT uint32_t zur_dt_fragments_array_get_message_hash(const zur_dt_fragments_array_t* array);
// Copies fragment `number` (0 = first) into `destination`, which holds the
// fragment size, zero-filled behind the fragment; `out_length` gets its
// real length. False for a number out of range.
ZUR_EXPORT bool zur_dt_fragments_array_memcpy_fragment(const zur_dt_fragments_array_t* array, uint32_t number,
                                                       void* destination, size_t* out_length);
ZUR_EXPORT void zur_dt_fragments_array_destroy(zur_dt_fragments_array_t* array);

// The folded message hash of `size` payload bytes.
ZUR_EXPORT uint32_t zur_dt_message_hash(const void* payload, size_t size);

ZUR_EXPORT zur_dt_message_type_t zur_dt_message_type_from_u8(uint8_t value);
ZUR_EXPORT const char* zur_dt_message_type_to_string(uint32_t type);
ZUR_EXPORT void zur_dt_message_context_destroy(zur_dt_message_context_t* context);
ZUR_EXPORT void zur_dt_message_context_dump(const zur_dt_message_context_t* context);
ZUR_EXPORT void zur_dt_message_context_dump_buffer(const void* buffer, size_t size);

ZUR_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(zur_dt_first_fragment_header_t) == 103, "first fragment header");
static_assert(offsetof(zur_dt_first_fragment_header_t, message_hash) == 5, "message_hash");
static_assert(offsetof(zur_dt_first_fragment_header_t, expected_data_fragments) == 29, "fragments");
static_assert(offsetof(zur_dt_first_fragment_header_t, ts) == 59, "ts");
static_assert(offsetof(zur_dt_first_fragment_header_t, sender_address) == 72, "sender_address");
static_assert(offsetof(zur_dt_first_fragment_header_t, ack_port) == 101, "ack_port");
static_assert(sizeof(zur_dt_data_fragment_header_t) == 27, "data fragment header");
static_assert(offsetof(zur_dt_data_fragment_header_t, index) == 17, "index");
static_assert(sizeof(zur_dt_schema_ack_t) == 32, "schema ack");
static_assert(sizeof(zur_dt_nack_t) == 290, "nack");
static_assert(offsetof(zur_dt_nack_t, missing_indices) == 34, "missing_indices");
#endif
