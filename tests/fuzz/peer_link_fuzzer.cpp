// Peer-link messages as the collector reads them from the aggregator: the
// checks of a received block, the command text and its JSON, and the
// type-system texts of DATA_SCHEMA messages. The first byte picks the entry.

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_json.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "data/two_type_schema.h"
#include "fuzz/fuzz_support.h"
#include "transport/zur_message.h"

namespace {

using zur::fuzz::Bytes;

void DecodeTypeSystem(const char* text)
{
    if (zur_type_system_t* ts = zur_type_system_deserialize(text)) zur_destroy_type_system(ts);
}

// A received block, as the transports hand it to the communicator.
void Message(const uint8_t* data, size_t size)
{
    if (zur_message_check_received(data, size) != 0) return;
    const auto* message = reinterpret_cast<const zur_message_t*>(data);
    zur_message_type_string(message);
    if (zur_message_wire_size(message) > size) __builtin_trap();
    if (message->type == ZUR_MESSAGE_COMMAND || message->type == ZUR_MESSAGE_COMMAND_RESPONSE) {
        uint64_t id = 0;
        const char* text = zur_message_command_text(message, &id);
        if (!text) return;
        // The text's NUL lies inside the block.
        if (text < reinterpret_cast<const char*>(data) + ZUR_MESSAGE_HEADER_SIZE + 8 ||
            text + std::strlen(text) >= reinterpret_cast<const char*>(data) + size)
            __builtin_trap();
        zur::json::TryParse(text);
    }
    if (message->type == ZUR_MESSAGE_DATA_SCHEMA && message->length > 0 &&
        zur_message_payload_const(message)[message->length - 1] == '\0')
        DecodeTypeSystem(reinterpret_cast<const char*>(zur_message_payload_const(message)));
}

// A type-system text: decoded, and its schemas added one by one.
void Schema(const uint8_t* data, size_t size)
{
    const auto text = zur::fuzz::Text(data, size);
    if (zur_type_system_t* ts = zur_type_system_deserialize(text.get())) {
        char* again = zur_type_system_serialize(ts, true);
        std::free(again);
        zur_destroy_type_system(ts);
    }
    uint8_t id[16];
    zur_get_schema_id_from_pretty_json_string(text.get(), id);
    zur_type_system_t* target = zur_create_type_system();
    uint8_t index = 0;
    zur_type_system_add_schema_from_serialized_json(target, text.get(), &index);
    zur_type_system_add_schema_from_authored_json(target, text.get(), &index);
    zur_destroy_type_system(target);
}

Bytes Wire(zur_message_t* message)
{
    Bytes out;
    if (!message) return out;
    const auto* p = reinterpret_cast<const uint8_t*>(message);
    out.assign(p, p + zur_message_wire_size(message));
    std::free(message);
    return out;
}

void Seeds(const std::string& dir)
{
    using zur::fuzz::WriteSeed;
    zur_message_handshake_versions_t versions{{0x10701, 0x10501, 0x10501, 0x10501, 0x10701, 0x10e01}};
    WriteSeed(dir, "handshake", 0, Wire(zur_message_handshake(&versions)));
    WriteSeed(dir, "command", 0, Wire(zur_message_command_string(9, R"({"zur":{"log-level":"debug"}})")));
    WriteSeed(dir, "command_word", 0, Wire(zur_message_command_string(10, R"("get_configuration")")));
    WriteSeed(dir, "response", 0, Wire(zur_cmd_msg_rsp_str(11, R"({"status":"ok"})")));
    WriteSeed(dir, "ping", 0, Wire(zur_message_header_only(ZUR_MESSAGE_PING, 7)));
    WriteSeed(dir, "data_retrieved", 0, Wire(zur_message_header_only(ZUR_MESSAGE_DATA_RETRIEVED, 3)));
    WriteSeed(dir, "file", 0, Wire(zur_message_file("host.metadata.json", "{}", 2)));
    zur_message_t* address = zur_message_alloc(ZUR_MESSAGE_UCP_ADDRESS, 16 + 4);
    if (address) {
        zur_message_ucp_address_t header{1, 0, 4};
        std::memcpy(zur_message_payload(address), &header, sizeof header);
        WriteSeed(dir, "ucp_address", 0, Wire(address));
    }
    WriteSeed(dir, "schema", 1, zur::fuzz::BytesOf(zur::test::kTwoTypeSchema));
    zur_type_system_t* ts = zur_create_type_system();
    uint8_t index = 0;
    if (zur_type_system_add_schema_from_authored_json(ts, zur::test::kTwoTypeSchema, &index) == 0) {
        if (char* text = zur_type_system_serialize(ts, true)) {
            WriteSeed(dir, "type_system", 1, zur::fuzz::BytesOf(text));
            WriteSeed(dir, "data_schema", 0, Wire(zur_message_data_schema(text)));
            std::free(text);
        }
    }
    zur_destroy_type_system(ts);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const zur::fuzz::Input input(data + 1, size - 1);
    switch (data[0] % 2) {
    case 0: Message(input.data(), input.size()); break;
    default: Schema(input.data(), input.size()); break;
    }
    return 0;
}
