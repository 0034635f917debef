// Peer-link messages as the collector reads them from the aggregator: the
// checks of a received block, the command text and its JSON, the
// type-system texts of DATA_SCHEMA messages, and the TCP channel's stream
// (segments written to a real connection, read back in whatever pieces the
// kernel hands over). The first byte picks the entry. The stream entry runs
// in a network namespace of its own.

#include <ev.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "data/two_type_schema.h"
#include "fuzz/fuzz_support.h"
#include "transport/zur_message.h"
#include "transport/zur_tcp_transport.h"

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

// The channel's end of the stream entry: one listening transport on its
// own loop for the process, a new connection per input.
struct Channel {
    struct ev_loop* loop = nullptr;
    zur_tcp_transport_t* transport = nullptr;
    bool connected = false;
    bool lost = false;
    Bytes delivered; // every delivered message, back to back
};

int OnEvent(void* owner, int event, void* data)
{
    auto* c = static_cast<Channel*>(owner);
    if (event == ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED) c->connected = true;
    if (event == ZUR_COMM_EVENT_TCP_CONNECTION_LOST) c->lost = true;
    if (event == ZUR_COMM_EVENT_TCP_MESSAGE_RECEIVED) {
        const auto* message = static_cast<const zur_message_t*>(data);
        const size_t wire = zur_message_wire_size(message);
        const auto* bytes = reinterpret_cast<const uint8_t*>(message);
        c->delivered.insert(c->delivered.end(), bytes, bytes + wire);
        // As the communicator's handlers read it; an exact copy, so an
        // overread of the block is one of the heap.
        const zur::fuzz::Input exact(bytes, wire);
        Message(exact.data(), exact.size());
    }
    return 0;
}

Channel& TheChannel()
{
    static Channel* channel = [] {
        zur::fuzz::IsolateNetwork();
        // A new namespace starts with its loopback down.
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        if (s < 0 || ioctl(s, SIOCGIFFLAGS, &lo) != 0) std::abort();
        lo.ifr_flags |= IFF_UP;
        if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) std::abort();
        close(s);
        auto* c = new Channel;
        c->loop = ev_loop_new(EVFLAG_AUTO);
        c->transport = zur_create_tcp_transport(0, 1, &OnEvent, c);
        if (!c->loop || !c->transport) std::abort();
        zur_start_tcp_transport(c->transport, c->loop);
        return c;
    }();
    return *channel;
}

// Segments of the input written one by one; the end of the stream is the
// end of the input, so every byte is read before the checks.
void Stream(const uint8_t* data, size_t size)
{
    Channel& c = TheChannel();
    const std::vector<Bytes> segments = zur::fuzz::Pieces(data, size);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) std::abort();
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(zur_tcp_transport_local_port(c.transport));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // libFuzzer's timer signal may cut the call short; the connection then
    // completes on its own, and the accept below waits for it.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINTR) std::abort();
    c.connected = c.lost = false;
    c.delivered.clear();
    while (!c.connected)
        ev_run(c.loop, EVRUN_ONCE);
    Bytes stream;
    for (const Bytes& segment : segments) {
        stream.insert(stream.end(), segment.begin(), segment.end());
        if (c.lost || segment.empty()) continue;
        for (size_t sent = 0; sent < segment.size();) {
            const ssize_t n = send(fd, segment.data() + sent, segment.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR) std::abort();
            if (n > 0) sent += size_t(n);
        }
        ev_run(c.loop, EVRUN_NOWAIT);
    }
    shutdown(fd, SHUT_WR);
    while (!c.lost)
        ev_run(c.loop, EVRUN_ONCE);
    // Closed with a reset before the channel lets go, so no port waits out
    // its time after the close.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    zur_disconnect_tcp_client(c.transport);

    // What was delivered is the stream's start, message for message; what
    // is left holds no whole message unless the peer was dropped for it.
    if (c.delivered.size() > stream.size() ||
        !std::equal(c.delivered.begin(), c.delivered.end(), stream.begin()))
        __builtin_trap();
    const size_t left = stream.size() - c.delivered.size();
    if (left >= ZUR_MESSAGE_HEADER_SIZE) {
        zur_message_t header;
        std::memcpy(&header, stream.data() + c.delivered.size(), sizeof header);
        const bool dropped =
            zur_message_type_has_payload(header.type) && header.length > ZUR_MESSAGE_MAX_PAYLOAD;
        if (!dropped && zur_message_wire_size(&header) <= left) __builtin_trap();
    }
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
    // A command cut inside its header, then a schema and a ping in one
    // segment with the start of a file, and the rest of the file.
    Bytes command = Wire(zur_message_command_string(12, R"({"zur":{"log-level":"info"}})"));
    Bytes file = Wire(zur_message_file("host.metadata.json", "{\"a\":1}", 7));
    Bytes middle = Wire(zur_message_header_only(ZUR_MESSAGE_PING, 8));
    middle.insert(middle.end(), file.begin(), file.begin() + 30);
    WriteSeed(dir, "stream", 2,
              zur::fuzz::Join({Bytes(command.begin(), command.begin() + 10),
                               Bytes(command.begin() + 10, command.end()), middle,
                               Bytes(file.begin() + 30, file.end())}));
    // A payload past the bound drops the peer; what follows is not read.
    zur_message_t big{};
    big.type = ZUR_MESSAGE_COMMAND;
    big.length = ZUR_MESSAGE_MAX_PAYLOAD + 1;
    const auto* raw = reinterpret_cast<const uint8_t*>(&big);
    WriteSeed(dir, "stream_too_large", 2, zur::fuzz::Join({command, Bytes(raw, raw + sizeof big), command}));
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
    switch (data[0] % 3) {
    case 0: Message(input.data(), input.size()); break;
    case 1: Schema(input.data(), input.size()); break;
    default: Stream(input.data(), input.size()); break;
    }
    return 0;
}
