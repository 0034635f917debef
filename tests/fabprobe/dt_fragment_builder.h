#pragma once

// Builds transfer fragments byte by byte for receiver tests: a first
// fragment with its 103-byte header and a share of the message, then data
// fragments of one payload size (the last one may be shorter). Also the
// environment variable of one scope that the receiver tests set.

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_env.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "transport/zur_dt.h"

namespace dt_test {

using Bytes = std::vector<uint8_t>;

// Sets a variable for one scope and unsets it afterwards, under the
// environment lock that the library's reads take (its threads may run).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        zur_env_write_lock();
        setenv(name, value, 1);
        zur_env_write_unlock();
    }
    ~ScopedEnv()
    {
        zur_env_write_lock();
        unsetenv(name_);
        zur_env_write_unlock();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

struct Message {
    uint64_t node_guid = 0x1122334455667788ull;
    uint16_t port_num = 7;
    uint32_t hash = 0xabcd0001u;
    uint8_t type = 2;
    uint32_t kind = 1;
    uint64_t ts = 1700000000000000ull;
    uint8_t schema_id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::string sender = "";   // IPv4 text; empty for no address
    uint16_t ack_port = 0;     // with version 1 and the flag when non-zero
    Bytes payload;             // as sent (compressed or not)
    uint64_t uncompressed = 0; // 0: not compressed
    size_t first_share = 0;    // bytes of the payload in the first fragment
    size_t fragment_payload = 0;
};

// Waits for a condition with a generous bound; false when it never held.
template <typename F> bool WaitFor(F&& condition, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A delivery callback that copies each record, frees it at once and counts.
struct Recorder {
    std::mutex mutex;
    std::vector<Bytes> records;
    std::vector<uint32_t> types;
    std::atomic<size_t> count{0};
    static bool Take(void* user, zur_dt_message_context_t* r, unsigned long, void* owner)
    {
        auto* self = static_cast<Recorder*>(user);
        const auto* p = static_cast<const uint8_t*>(r->buffer);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->records.emplace_back(p, p + r->buffer_size);
            self->types.push_back(r->type);
        }
        zur_dt_receiver_deallocate_msg_ctx(nullptr, r, owner);
        ++self->count;
        return true;
    }
};

inline zur_dt_first_fragment_header_t FirstHeader(const Message& m, uint16_t expected)
{
    zur_dt_first_fragment_header_t h{};
    h.magic[0] = 'D', h.magic[1] = 'T', h.kind = 'F';
    h.version = 1;
    h.ack_requested = m.ack_port != 0;
    h.message_hash = m.hash;
    h.message_size = m.payload.size();
    h.uncompressed_message_size = m.uncompressed;
    h.expected_data_fragments = expected;
    h.node_guid = m.node_guid;
    h.port_num = m.port_num;
    memcpy(h.schema_id, m.schema_id, 16);
    h.ts = m.ts;
    h.type = m.type;
    h.user_defined1 = m.kind;
    if (!m.sender.empty()) inet_pton(AF_INET, m.sender.c_str(), h.sender_address);
    h.first_buffer_size = m.first_share;
    h.ack_port = m.ack_port;
    return h;
}

inline Bytes Raw(const void* header, size_t size, const uint8_t* payload, size_t payload_size)
{
    Bytes out(size + payload_size);
    memcpy(out.data(), header, size);
    if (payload_size) memcpy(out.data() + size, payload, payload_size);
    return out;
}

inline Bytes DataFragment(const Message& m, uint16_t index, const uint8_t* payload, uint64_t size)
{
    zur_dt_data_fragment_header_t h{};
    h.magic[0] = 'D', h.magic[1] = 'T', h.kind = 'D';
    h.node_guid = m.node_guid;
    h.port_num = m.port_num;
    h.message_hash = m.hash;
    h.index = index;
    h.length = size;
    return Raw(&h, sizeof(h), payload, size);
}

// All fragments of the message, first one first.
inline std::vector<Bytes> Fragments(const Message& m)
{
    const size_t rest = m.payload.size() - m.first_share;
    const size_t n = m.fragment_payload ? (rest + m.fragment_payload - 1) / m.fragment_payload : 0;
    std::vector<Bytes> out;
    const auto h = FirstHeader(m, static_cast<uint16_t>(n));
    out.push_back(Raw(&h, sizeof(h), m.payload.data(), m.first_share));
    for (size_t i = 0; i < n; ++i) {
        const size_t start = m.first_share + i * m.fragment_payload;
        const size_t size = std::min(m.fragment_payload, m.payload.size() - start);
        out.push_back(DataFragment(m, static_cast<uint16_t>(i), m.payload.data() + start, size));
    }
    return out;
}

inline Bytes Pattern(size_t size, uint8_t seed = 0)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
    return b;
}

} // namespace dt_test
