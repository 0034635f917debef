/*
 * Builds, sizes and checks message blocks. The payload builders obtain a zeroed block from
 * zur_message_alloc, which sets type and length, and then copy their bytes in behind the header;
 * the command builders share BuildText, reached through BuildJson when the input is a JSON value.
 * For received bytes, zur_message_check_received applies the size rule of zur_message_wire_size
 * and should pass before zur_message_command_text reads id and text in place. The only shared
 * state is the constant name table.
 */
#include "transport/zur_message.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/zur_json.h"
#include "common/zur_log.h"

namespace {

// Indexed by type minus ZUR_MESSAGE_FIRST_TYPE, so the order must follow the enum; a name left out
// would shift the later ones and leave a null at the end.
constexpr const char* kTypeNames[ZUR_MESSAGE_TYPE_COUNT] = {
    "ZUR_MESSAGE_PING",
    "ZUR_MESSAGE_PONG",
    "ZUR_MESSAGE_UCP_ADDRESS",
    "ZUR_MESSAGE_GET_REMOTE_PAGES",
    "ZUR_MESSAGE_REMOTE_PAGE",
    "ZUR_MESSAGE_DATA_READY",
    "ZUR_MESSAGE_DATA_RETRIEVED",
    "ZUR_MESSAGE_DATA_SCHEMA",
    "ZUR_MESSAGE_GET_DATA_SCHEMA",
    "ZUR_MESSAGE_HANDSHAKE",
    "ZUR_MESSAGE_COMMAND",
    "ZUR_MESSAGE_COMMAND_RESPONSE",
    "ZUR_MESSAGE_CLIENT_CONNECT",
    "ZUR_MESSAGE_CLIENT_CONNECT_ACCEPTED",
    "ZUR_MESSAGE_CLIENT_CONNECT_REJECTED",
    "ZUR_SHUTDOWN",
    "ZUR_SHUTDOWN_COMPLETED",
    "ZUR_MESSAGE_FILE",
    "ZUR_MESSAGE_SYNC_PING",
    "ZUR_MESSAGE_SYNC_PONG",
    "ZUR_MESSAGE_DEVICE_PROBE_BEGIN",
    "ZUR_MESSAGE_DEVICE_PROBE_RESULT",
};

// COMMAND and COMMAND_RESPONSE: u64 id, the text and its NUL.
zur_message_t* BuildText(uint16_t type, uint64_t id, const char* text, size_t text_length)
{
    // Nine bytes are the 8-byte id plus the NUL. Testing before the addition keeps the sum within
    // the 32-bit length field.
    if (text_length > UINT32_MAX - 9) return nullptr;
    zur_message_t* message = zur_message_alloc(type, text_length + 9);
    if (!message) return nullptr;
    uint8_t* payload = zur_message_payload(message);
    std::memcpy(payload, &id, sizeof(id));
    // The terminating NUL is not copied: it is the last byte of the zeroed block. The text "ok"
    // gives length 11, with the NUL at payload offset 10.
    if (text_length) std::memcpy(payload + 8, text, text_length);
    return message;
}

zur_message_t* BuildJson(uint16_t type, uint64_t id, const json_value_t* value)
{
    if (!value) return nullptr;
    // Serialising can throw, allocation failure included; catching here keeps exceptions from
    // crossing the C interface, so callers see null.
    try {
        const std::string text = zur::json::CompactText(value->document);
        return BuildText(type, id, text.data(), text.size());
    } catch (const std::exception& e) {
        zur_log_error("[comm] failed to serialize message JSON: %s", e.what());
        return nullptr;
    }
}

} // namespace

ZUR_EXTERN_C const char* zur_message_type_to_string(uint32_t type)
{
    // Only the low 16 bits count. A type below the first wraps to a huge index, which the range
    // test rejects; 27510 gives index 10, COMMAND.
    const uint32_t index = (type & 0xFFFFu) - ZUR_MESSAGE_FIRST_TYPE;
    if ((type & 0xFFFFu) < ZUR_MESSAGE_FIRST_TYPE || index >= ZUR_MESSAGE_TYPE_COUNT)
        return "Unknown type of ZUR message";
    return kTypeNames[index];
}

ZUR_EXTERN_C const char* zur_message_type_string(const zur_message_t* message)
{
    return message ? zur_message_type_to_string(message->type) : zur_message_type_to_string(0);
}

ZUR_EXTERN_C bool zur_message_type_has_payload(uint32_t type)
{
    // Unlike the name lookup, this compares all 32 bits. The range test also bounds the shift to
    // 0..19.
    if (type < ZUR_MESSAGE_UCP_ADDRESS || type > ZUR_MESSAGE_DEVICE_PROBE_RESULT) return false;
    // For FILE, 27517 - 27502 = 15 and bit 15 is set; for DATA_READY the shift is 3 and that bit
    // is clear.
    return (ZUR_MESSAGE_PAYLOAD_MASK >> (type - ZUR_MESSAGE_UCP_ADDRESS)) & 1u;
}

ZUR_EXTERN_C size_t zur_message_wire_size(const zur_message_t* message)
{
    if (!message) return 0;
    // Widening length first avoids a 32-bit wrap: 0xFFFFFFF0 + 24 would otherwise come out as 8.
    return zur_message_type_has_payload(message->type) ? ZUR_MESSAGE_HEADER_SIZE + size_t{message->length}
                                                       : ZUR_MESSAGE_HEADER_SIZE;
}

ZUR_EXTERN_C zur_message_t* zur_message_alloc(uint16_t type, size_t payload_length)
{
    if (payload_length > UINT32_MAX) return nullptr;
    // Zeroing matters beyond tidiness: self_id and the reserved bytes start at 0, and the text
    // builders take their NUL from it.
    auto* message = static_cast<zur_message_t*>(std::calloc(1, ZUR_MESSAGE_HEADER_SIZE + payload_length));
    if (!message) return nullptr;
    message->type = type;
    message->length = static_cast<uint32_t>(payload_length);
    return message;
}

// No bytes follow the header, so the type must be one without a payload; otherwise
// zur_message_wire_size would count value as bytes beyond the block.
ZUR_EXTERN_C zur_message_t* zur_message_header_only(uint16_t type, uint32_t value)
{
    auto* message = static_cast<zur_message_t*>(std::calloc(1, ZUR_MESSAGE_HEADER_SIZE));
    if (!message) return nullptr;
    message->type = type;
    message->length = value;
    return message;
}

ZUR_EXTERN_C zur_message_t* zur_message_handshake(const zur_message_handshake_versions_t* versions)
{
    if (!versions) return nullptr;
    zur_message_t* message = zur_message_alloc(ZUR_MESSAGE_HANDSHAKE, sizeof(*versions));
    if (message) std::memcpy(zur_message_payload(message), versions, sizeof(*versions));
    return message;
}

ZUR_EXTERN_C zur_message_t* zur_message_command(uint64_t command_id, const json_value_t* value)
{
    return BuildJson(ZUR_MESSAGE_COMMAND, command_id, value);
}

ZUR_EXTERN_C zur_message_t* zur_message_command_string(uint64_t command_id, const char* text)
{
    if (!text) return nullptr;
    return BuildText(ZUR_MESSAGE_COMMAND, command_id, text, std::strlen(text));
}

ZUR_EXTERN_C zur_message_t* zur_cmd_msg_rsp(uint64_t in_response_to, const json_value_t* value)
{
    return BuildJson(ZUR_MESSAGE_COMMAND_RESPONSE, in_response_to, value);
}

ZUR_EXTERN_C zur_message_t* zur_cmd_msg_rsp_str(uint64_t in_response_to, const char* text)
{
    if (!text) return nullptr;
    return BuildText(ZUR_MESSAGE_COMMAND_RESPONSE, in_response_to, text, std::strlen(text));
}

ZUR_EXTERN_C zur_message_t* zur_message_data_schema(const char* json_text)
{
    if (!json_text) return nullptr;
    const size_t length = std::strlen(json_text);
    // Leaves room for the NUL, so length + 1 still fits the 32-bit field.
    if (length >= UINT32_MAX) return nullptr;
    zur_message_t* message = zur_message_alloc(ZUR_MESSAGE_DATA_SCHEMA, length + 1);
    if (message) std::memcpy(zur_message_payload(message), json_text, length);
    return message;
}

ZUR_EXTERN_C zur_message_t* zur_message_file(const char* name, const void* data, size_t data_length)
{
    if (!name || (!data && data_length)) return nullptr;
    const size_t name_length = std::strlen(name);
    // Each length is bounded on its own first, so that their sum can be compared without wrapping
    // in a 64-bit size_t.
    if (name_length > UINT32_MAX || data_length > UINT32_MAX ||
        name_length + data_length > UINT32_MAX - sizeof(zur_message_file_header_t))
        return nullptr;
    zur_message_t* message =
        zur_message_alloc(ZUR_MESSAGE_FILE, sizeof(zur_message_file_header_t) + name_length + data_length);
    if (!message) return nullptr;
    zur_message_file_header_t header{ZUR_MESSAGE_FILE_KIND_METADATA, static_cast<uint32_t>(name_length),
                                     static_cast<uint32_t>(data_length)};
    uint8_t* payload = zur_message_payload(message);
    std::memcpy(payload, &header, sizeof(header));
    // The name has no NUL, so a reader needs name_length to find the data. A 5-byte name with 100
    // data bytes puts the data at offset 17 of a 117-byte payload.
    std::memcpy(payload + sizeof(header), name, name_length);
    if (data_length) std::memcpy(payload + sizeof(header) + name_length, data, data_length);
    return message;
}

ZUR_EXTERN_C int zur_message_check_received(const void* bytes, size_t size)
{
    if (!bytes || size < ZUR_MESSAGE_HEADER_SIZE) return 4;
    zur_message_t header;
    // Copied to a local because the received bytes need not be aligned for the header struct.
    std::memcpy(&header, bytes, sizeof(header));
    // Surplus bytes are accepted; only a block shorter than its header claims fails.
    return zur_message_wire_size(&header) > size ? 4 : 0;
}

// The result points into the message and lives only as long as it does. The type is not examined,
// so the caller must pass a command type whose whole payload is present.
ZUR_EXTERN_C const char* zur_message_command_text(const zur_message_t* message, uint64_t* id)
{
    if (!message || message->length < 9) return nullptr;
    const uint8_t* payload = zur_message_payload_const(message);
    // The search stops at the payload's end, and id is written only after it succeeds.
    if (!std::memchr(payload + 8, '\0', message->length - 8)) return nullptr;
    if (id) std::memcpy(id, payload, sizeof(*id));
    return reinterpret_cast<const char*>(payload + 8);
}
