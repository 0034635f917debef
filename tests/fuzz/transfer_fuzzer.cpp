// Telemetry transfer as both ends read it: fragments through the
// receiver's reassembly (one context, every finished record given back
// after each input), and the sender's reads of handshake and data
// acknowledgements, schema acknowledgements and NACKs from its socket. The
// first byte picks the entry (and, for the receiver, whether its statistics
// are rendered after the input); the rest is a run of datagrams (see Pieces).
// Acknowledgements go to the addresses the fragments name, so the target
// runs in a network namespace of its own.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_timestamp.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fuzz/fuzz_support.h"
#include "transport/zur_dt.h"
#include "transport/zur_udp.h"

namespace {

using zur::fuzz::Bytes;

struct Received {
    zur_dt_defragment_ctx_t* context = nullptr;
    std::vector<void*> records;
};

bool Keep(void* user, zur_dt_message_context_t* record, unsigned long, void*)
{
    auto* received = static_cast<Received*>(user);
    // The record's bytes are whole: read every one of them.
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < record->buffer_size; ++i)
        sum = sum + static_cast<const uint8_t*>(record->buffer)[i];
    received->records.push_back(record);
    return true;
}

void Reassemble(const std::vector<Bytes>& datagrams, bool statistics)
{
    // One context for the process: making one sets up its pools and its
    // clean-up thread, which would bound the target to tens of inputs a
    // second. Unfinished collections stay across inputs, as in a receiver.
    static Received* received = [] {
        auto* r = new Received;
        r->context = zur_dt_defragment_init(&Keep, r, true);
        if (!r->context) std::abort();
        // Given back before the leak check: the pools' lock-free queues keep
        // tagged pointers the checker does not recognise.
        std::atexit([] { zur_dt_defragment_destroy(received->context); });
        return r;
    }();
    for (const Bytes& d : datagrams) {
        const zur::fuzz::Input exact(d.data(), d.size());
        zur_dt_defragment_parse_fragment_bounded(received->context, exact.data(), exact.size(),
                                                 zur_take_timestamp());
    }
    // The statistics grow with every sender (up to 4,096), so rendering
    // them after each input would come to bound the target; one input in
    // two asks for them.
    if (statistics) zur_dt_defragment_get_statistics_json(received->context);
    for (void* record : received->records)
        zur_dt_defragment_free_msg_ctx(received->context, record);
    received->records.clear();
}

// The sender's socket: one end of a datagram pair, read without waiting.
struct AnswerSocket {
    int peer = -1;
    udp_socket_ctx_t socket{};
    AnswerSocket()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
        socket.fd = fds[0];
        peer = fds[1];
    }
};

void Answers(const std::vector<Bytes>& datagrams)
{
    static AnswerSocket* s = new AnswerSocket;
    for (const Bytes& d : datagrams) {
        if (d.empty()) continue;
        // The first byte says which read awaits it; the rest is the datagram.
        if (send(s->peer, d.data() + 1, d.size() - 1, 0) < 0) continue;
        zur_dt_schema_ack_t ack{};
        zur_dt_nack_t nack{};
        int status = 0;
        switch (d[0] % 4) {
        case 0: status = zur::transport::UdpRecvAck(&s->socket, ZUR_DT_ANSWER_HANDSHAKE, nullptr); break;
        case 1: status = zur::transport::UdpRecvAck(&s->socket, ZUR_DT_ANSWER_DATA_ACK, nullptr); break;
        case 2: status = zur::transport::UdpRecvSchemaResponse(&s->socket, &ack, &nack, nullptr); break;
        default: status = zur::transport::UdpRecvNack(&s->socket, &nack, nullptr); break;
        }
        // A NACK taken names only indices that arrived.
        if (status == UDP_STATUS_NACK_RECEIVED &&
            (nack.num_missing == 0 || nack.num_missing > ZUR_DT_NACK_MAX_INDICES ||
             d.size() - 1 < ZUR_DT_NACK_HEADER_SIZE + 2u * nack.num_missing))
            __builtin_trap();
        char drain[4096];
        while (recv(s->socket.fd, drain, sizeof drain, 0) > 0) {
        }
    }
}

Bytes Answer(uint8_t read, const void* bytes, size_t size)
{
    Bytes out{read};
    out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return out;
}

void Seeds(const std::string& dir)
{
    dt_test::Message m;
    m.payload = dt_test::Pattern(600);
    m.first_share = 100;
    m.fragment_payload = 200;
    zur::fuzz::WriteSeed(dir, "fragments", 0, zur::fuzz::Join(dt_test::Fragments(m)));
    dt_test::Message acked = m;
    acked.sender = "127.0.0.1";
    acked.ack_port = 11111;
    zur::fuzz::WriteSeed(dir, "fragments_acked", 0, zur::fuzz::Join(dt_test::Fragments(acked)));
    dt_test::Message single;
    single.payload = dt_test::Pattern(64);
    single.first_share = 64;
    zur::fuzz::WriteSeed(dir, "single", 0, zur::fuzz::Join(dt_test::Fragments(single)));

    // What the sender builds, one datagram a fragment.
    zur_dt_message_context_t context{};
    context.node_guid = 0x1122334455667788ull;
    context.port_num = 3;
    context.type = 1;
    Bytes payload = dt_test::Pattern(900);
    context.buffer = payload.data();
    context.buffer_size = payload.size();
    if (zur_dt_fragments_array_t* array = zur_dt_fragments_array_create(&context, 256, true, 0)) {
        std::vector<Bytes> fragments;
        for (uint32_t i = 0; i < zur_dt_fragments_array_get_num_fragments(array); ++i) {
            Bytes f(256);
            size_t length = 0;
            if (zur_dt_fragments_array_memcpy_fragment(array, i, f.data(), &length)) {
                f.resize(length);
                fragments.push_back(f);
            }
        }
        zur_dt_fragments_array_destroy(array);
        zur::fuzz::WriteSeed(dir, "sender_fragments", 0, zur::fuzz::Join(fragments));
    }

    const uint8_t handshake[ZUR_DT_ACK_SIZE] = {ZUR_DT_ANSWER_HANDSHAKE, 1};
    const uint8_t data_ack[ZUR_DT_ACK_SIZE] = {ZUR_DT_ANSWER_DATA_ACK, 1};
    zur_dt_schema_ack_t ack{};
    ack.type = ZUR_DT_ANSWER_SCHEMA_ACK;
    ack.status = 1;
    ack.message_hash = 0xabcd0001u;
    zur_dt_nack_t nack{};
    nack.type = ZUR_DT_ANSWER_NACK;
    nack.num_missing = 3;
    nack.missing_indices[0] = 1;
    nack.missing_indices[1] = 4;
    nack.missing_indices[2] = 9;
    const size_t nack_size = ZUR_DT_NACK_HEADER_SIZE + 2 * 3;
    zur::fuzz::WriteSeed(dir, "answers", 1,
                         zur::fuzz::Join({Answer(0, handshake, sizeof handshake),
                                          Answer(1, data_ack, sizeof data_ack), Answer(2, &ack, sizeof ack),
                                          Answer(2, &nack, nack_size), Answer(3, &nack, nack_size)}));
}

} // namespace

// The pools' lock-free queues keep their spare nodes behind tagged
// pointers, which the leak check run between inputs cannot follow.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:boost::lockfree::detail::freelist_stack\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    zur::fuzz::IsolateNetwork();
    // Clean-up passes never come during an input; small pools.
    setenv("ZUR_DT_STALE_FRAGMENTS_CLEANUP_HEARTBEAT", "1000000", 1);
    setenv("ZUR_DT_MEMPOOL_INITIAL_CHUNK_SIZE", "2", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::vector<Bytes> datagrams = zur::fuzz::Pieces(data + 1, size - 1);
    if (data[0] % 2 == 0)
        Reassemble(datagrams, data[0] & 2);
    else
        Answers(datagrams);
    return 0;
}
