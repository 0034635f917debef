// A stand-in for the aggregator, scripted from its command line. It speaks
// the peer link with an encoder and decoder of its own: it connects to the
// collector's TCP port, checks the HANDSHAKE, exchanges UCX worker addresses,
// then runs its steps and prints what it saw, one line per event.
//
//   aggregator <port> <step>...
//   steps: pages N | ready N | ping SEQ | command ID TEXT | schema |
//          padded ID TEXT | pair ID TEXT ID TEXT | shutdown | bye | serve |
//          until-file PATH
// Page bytes read with ucp_get go to $FAKE_AGGREGATOR_OUT/page_<index>_<n>.bin.
//
//   aggregator sr <address-file> <step>...
//   steps: connect accept|reject | until-closed | until-file PATH
// Service-record mode: no TCP; the worker address is written to
// <address-file> (for the test's service record), then each "connect" waits
// for a CLIENT_CONNECT over UCX, makes an endpoint to the collector's address
// and answers; "until-closed" waits until the collector's worker goes away,
// "until-file" until PATH exists (the test says when this fake may end).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ucp/api/ucp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Plays the peer's side of the link in one thread, one command-line step at a time. main builds an
// Aggregator, which opens the UCX worker, then does the handshake or publishes the address, and
// lets each step take its arguments from the front of the list. A message starts with a 24-byte
// header: the type at offset 0 and a 32-bit value at 16, which is a payload length or a small
// number. TCP messages are read in order, while UCX messages share one tag, so WaitUcx picks them
// by type and keeps the others in inbox_. Errors end the process through Fail().
constexpr uint64_t kTag = 0xB7E7BEA7ull;
// Restarted at the beginning of each step, so it limits one step and not the whole run.
constexpr auto kTimeout = std::chrono::seconds(10);

// The values run on from 27500 without gaps, and HasPayload() turns them into bit numbers. A type
// inserted in the middle would shift the mask against the names.
enum : uint16_t {
    kPing = 27500,
    kPong,
    kUcpAddress,
    kGetRemotePages,
    kRemotePage,
    kDataReady,
    kDataRetrieved,
    kDataSchema,
    kGetDataSchema,
    kHandshake,
    kCommand,
    kCommandResponse,
    kClientConnect,
    kAccepted,
    kRejected,
    kShutdown,
    kShutdownCompleted,
    kFile,
    kSyncPing,
    kSyncPong,
    kProbeBegin,
    kProbeResult
};

// Tells whether the header's 32-bit field is a payload length. Each type from kUcpAddress on has
// one bit in the mask: kRemotePage is bit 2, which is set, and kDataReady is bit 3, which is clear
// because its field holds a page index. The range test comes first, so kPing and kPong never reach
// the shift.
bool HasPayload(uint16_t type)
{
    return type >= kUcpAddress && type <= kProbeResult && ((0xF87A5u >> (type - kUcpAddress)) & 1u);
}

// Builds the 24 header bytes in the machine's own byte order; bytes other than the type and the
// 32-bit field stay zero. For types without payload the length argument carries a value, such as a
// sequence or a page index.
std::string Header(uint16_t type, uint32_t length)
{
    std::string h(24, '\0');
    std::memcpy(&h[0], &type, 2);
    std::memcpy(&h[16], &length, 4);
    return h;
}

// Reads a field by memcpy, so the offset needs no alignment. A field that does not fit in the
// message reads as 0, so callers must check the size wherever 0 would be a plausible value.
template <typename T> T Get(const std::string& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Prints the reason on stdout, among the events, and exits with 2. std::exit does not unwind the
// stack, so the Aggregator in main is not destroyed.
[[noreturn]] void Fail(const std::string& why)
{
    std::printf("error %s\n", why.c_str());
    std::fflush(stdout);
    std::exit(2);
}

// One announced page in the collector's memory. The key is needed for ucp_get and must be released
// with ucp_rkey_destroy, which the destructor and "readdress" do for pages held in pages_.
struct Page {
    uint64_t size = 0, page_size = 0, address = 0;
    ucp_rkey_h rkey = nullptr;
};

class Aggregator {
public:
    // A port of 0: service-record mode, no TCP link.
    explicit Aggregator(int port) : deadline_(std::chrono::steady_clock::now() + kTimeout)
    {
        if (port != 0) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) Fail("connect");
        }
        ucp_params_t params{};
        params.field_mask = UCP_PARAM_FIELD_FEATURES;
        // Tag matching carries the messages; RMA is needed for reading pages with ucp_get.
        params.features = UCP_FEATURE_TAG | UCP_FEATURE_RMA;
        if (ucp_init(&params, nullptr, &context_) != UCS_OK) Fail("ucp_init");
        ucp_worker_params_t wp{};
        if (ucp_worker_create(context_, &wp, &worker_) != UCS_OK) Fail("worker");
        // The worker owns this buffer, so the destructor releases it before destroying the worker.
        if (ucp_worker_get_address(worker_, &address_, &address_length_) != UCS_OK) Fail("address");
    }

    // The collector speaks first. Its HANDSHAKE must be exactly 48 bytes, 24 of header and 24 of
    // payload; then this side sends its worker address and waits for the collector's. The endpoint
    // exists only afterwards, so steps that send over UCX depend on this call.
    void Handshake()
    {
        const std::string hs = ReadTcp();
        if (Get<uint16_t>(hs, 0) != kHandshake || Get<uint32_t>(hs, 16) != 24 || hs.size() != 48)
            Fail("handshake");
        std::printf("handshake");
        for (int i = 0; i < 6; ++i) {
            const uint32_t v = Get<uint32_t>(hs, 24 + 4 * i);
            // Two single bytes and a 16-bit part: 0x00030201 prints as 1.2.3.
            std::printf(" %u.%u.%u", v & 0xFF, (v >> 8) & 0xFF, v >> 16);
        }
        std::printf("\n");
        // A 16-byte prefix goes before the address, with the address length in its second half.
        // The reply has the same layout, so its length is at 24 + 8 = 32 and its address at 24 +
        // 16 = 40.
        std::string payload(16, '\0');
        const uint64_t n = address_length_;
        std::memcpy(&payload[8], &n, 8);
        payload.append(reinterpret_cast<const char*>(address_), address_length_);
        WriteTcp(Header(kUcpAddress, static_cast<uint32_t>(payload.size())) + payload);
        const std::string reply = ReadTcp();
        if (Get<uint16_t>(reply, 0) != kUcpAddress) Fail("ucp address");
        const uint64_t length = Get<uint64_t>(reply, 32);
        if (40 + length > reply.size()) Fail("ucp address length");
        std::string peer = reply.substr(40, length);
        ucp_ep_params_t ep{};
        // The collector's endpoint handles peer errors unless it runs over
        // TCP; both ends must agree.
        ep.field_mask = UCP_EP_PARAM_FIELD_REMOTE_ADDRESS | UCP_EP_PARAM_FIELD_ERR_HANDLING_MODE;
        ep.address = reinterpret_cast<const ucp_address_t*>(peer.data());
        ep.err_mode = Get<uint32_t>(reply, 24) == 1 ? UCP_ERR_HANDLING_MODE_NONE : UCP_ERR_HANDLING_MODE_PEER;
        if (ucp_ep_create(worker_, &ep, &endpoint_) != UCS_OK) Fail("ep");
        std::printf("ucp address %u\n", Get<uint32_t>(reply, 24));
    }

    // Written to a temporary name and renamed, so a reader never sees a part.
    void PublishAddress(const std::string& path)
    {
        const std::string part = path + ".part";
        FILE* f = std::fopen(part.c_str(), "wb");
        if (!f) Fail("address file");
        std::fwrite(address_, 1, address_length_, f);
        std::fclose(f);
        if (std::rename(part.c_str(), path.c_str()) != 0) Fail("address rename");
        std::printf("address %zu\n", address_length_);
    }

    // Runs one step of service-record mode and removes its words from args, so main can loop until
    // the list is empty.
    void ServiceRecordStep(std::vector<std::string>& args)
    {
        deadline_ = std::chrono::steady_clock::now() + kTimeout;
        const std::string step = Take(args);
        if (step == "connect") {
            const std::string answer = Take(args);
            // A misspelt answer fails before the wait, not after a client has connected.
            if (answer != "accept" && answer != "reject") Fail("connect answer " + answer);
            const std::string m = WaitUcx(kClientConnect);
            // host name (64), port (u16), 2 reserved, address length (u32), address
            const uint32_t length = Get<uint32_t>(m, 16);
            // 64 + 2 + 2 + 4 = 72 bytes come before the address. With an address of 100 bytes the
            // payload must be at least 172 long and the message at least 196.
            if (length < 72 || 24 + size_t{length} > m.size()) Fail("client connect size");
            const uint32_t address_length = Get<uint32_t>(m, 24 + 68);
            if (72 + size_t{address_length} > length) Fail("client connect address");
            // Drops the endpoint of an earlier "connect", so the step can be repeated.
            CloseEndpoint();
            ucp_ep_params_t ep{};
            ep.field_mask = UCP_EP_PARAM_FIELD_REMOTE_ADDRESS | UCP_EP_PARAM_FIELD_ERR_HANDLING_MODE |
                            UCP_EP_PARAM_FIELD_ERR_HANDLER;
            ep.address = reinterpret_cast<const ucp_address_t*>(m.data() + 24 + 72);
            ep.err_mode = UCP_ERR_HANDLING_MODE_PEER;
            // UCX calls this from ucp_worker_progress when the peer fails or goes away;
            // "until-closed" waits for the flag it sets.
            ep.err_handler.cb = [](void* arg, ucp_ep_h, ucs_status_t) { *static_cast<bool*>(arg) = true; };
            ep.err_handler.arg = &peer_closed_;
            // Cleared before the new endpoint exists, so an earlier peer's end is not taken for
            // this one's.
            peer_closed_ = false;
            if (ucp_ep_create(worker_, &ep, &endpoint_) != UCS_OK) Fail("ep");
            SendUcx(Header(answer == "accept" ? kAccepted : kRejected, 0));
            std::printf("client connect %s:%u address=%u %s\n", std::string(m.c_str() + 24).c_str(),
                        Get<uint16_t>(m, 24 + 64), address_length,
                        answer == "accept" ? "accepted" : "rejected");
        } else if (step == "until-file") {
            WaitForFile(Take(args));
        } else if (step == "until-closed") {
            // Running out of time is no failure here: the step prints "closed 0" and leaves the
            // verdict to the test.
            while (!peer_closed_ && !Expired())
                ucp_worker_progress(worker_);
            std::printf("closed %d\n", peer_closed_ ? 1 : 0);
            if (peer_closed_) CloseEndpoint();
        } else {
            Fail("unknown step " + step);
        }
        std::fflush(stdout);
    }

    // Runs one step of the TCP mode and takes its words from args. Steps share state: "pages"
    // fills pages_, which "ready" needs, and messages that arrive too early for one step wait in
    // inbox_ for a later one.
    void Step(std::vector<std::string>& args)
    {
        deadline_ = std::chrono::steady_clock::now() + kTimeout;
        const std::string step = Take(args);
        if (step == "pages") {
            const int n = std::atoi(Take(args).c_str());
            SendUcx(Header(kGetRemotePages, 0));
            for (int i = 0; i < n; ++i) {
                const std::string m = WaitUcx(kRemotePage);
                Page page;
                page.size = Get<uint64_t>(m, 24);
                const uint16_t index = Get<uint16_t>(m, 32);
                page.page_size = Get<uint64_t>(m, 40);
                page.address = Get<uint64_t>(m, 48);
                const uint64_t rkey_size = Get<uint64_t>(m, 64);
                // The fixed part of the payload is 56 bytes, from 24 to 80, and the key follows. A
                // key of 30 bytes means a size of 86 and a message of at least 110 bytes.
                if (80 + rkey_size > m.size() || page.size != 56 + rkey_size) Fail("remote page");
                if (ucp_ep_rkey_unpack(endpoint_, m.data() + 80, &page.rkey) != UCS_OK) Fail("rkey");
                pages_[index] = page;
                // The key's length is printed as K, so the line stays the same when that length
                // varies.
                std::printf("page %u size=56+K page_size=%llu announced=%llu\n", index,
                            static_cast<unsigned long long>(page.page_size),
                            static_cast<unsigned long long>(Get<uint64_t>(m, 72)));
            }
        } else if (step == "ready") {
            const int n = std::atoi(Take(args).c_str());
            for (int i = 0; i < n; ++i) {
                const std::string m = WaitUcx(kDataReady);
                // DATA_READY has no payload; its length field carries the page index.
                const uint16_t index = static_cast<uint16_t>(Get<uint32_t>(m, 16));
                auto it = pages_.find(index);
                if (it == pages_.end()) Fail("ready for an unknown page");
                std::string bytes(it->second.page_size, '\0');
                ucs_status_ptr_t r = ucp_get_nb(endpoint_, bytes.data(), bytes.size(), it->second.address,
                                                it->second.rkey, [](void*, ucs_status_t) {});
                // The read goes straight into bytes, so the buffer must stay in place until the
                // request has completed.
                Wait(r);
                Dump(index, bytes);
                std::printf("ready %u\n", index);
                std::fflush(stdout);
                // Sent last: by the time the collector hears of the read, the copy is complete,
                // dumped and announced on stdout.
                SendUcx(Header(kDataRetrieved, index));
            }
        } else if (step == "ping") {
            // Base 0 lets the sequence be given in decimal or as 0x hex. It travels in the length
            // field, and the reply's type is printed as a number.
            WriteTcp(Header(kPing, static_cast<uint32_t>(std::strtoul(Take(args).c_str(), nullptr, 0))));
            const std::string m = ReadTcp();
            std::printf("pong %u %u\n", Get<uint16_t>(m, 0), Get<uint32_t>(m, 16));
        } else if (step == "command") {
            const uint64_t id = std::strtoull(Take(args).c_str(), nullptr, 10);
            const std::string text = Take(args);
            std::string payload(8, '\0');
            std::memcpy(&payload[0], &id, 8);
            payload += text;
            payload.push_back('\0');
            SendUcx(Header(kCommand, static_cast<uint32_t>(payload.size())) + payload);
            const std::string m = WaitUcx(kCommandResponse);
            const uint32_t length = Get<uint32_t>(m, 16);
            // The smallest payload is 9 bytes: an 8-byte id and the closing zero. The text is what
            // remains, so "ok" gives a length of 11 and 11 - 9 = 2 characters from offset 32.
            if (length < 9 || m[24 + length - 1] != '\0') Fail("response text");
            std::printf("response %llu %s\n", static_cast<unsigned long long>(Get<uint64_t>(m, 24)),
                        m.substr(32, length - 9).c_str());
        } else if (step == "padded" || step == "pair") {
            // padded ID TEXT: the length field counts one byte more than the
            // text needs. pair ID1 TEXT1 ID2 TEXT2: two commands back to back.
            const int count = step == "pair" ? 2 : 1;
            // Both commands of a pair are sent before any answer is read, so the second does not
            // wait for the first.
            for (int k = 0; k < count; ++k) {
                const uint64_t id = std::strtoull(Take(args).c_str(), nullptr, 10);
                std::string payload(8, '\0');
                std::memcpy(&payload[0], &id, 8);
                payload += Take(args);
                payload.push_back('\0');
                if (step == "padded") payload.push_back('\0');
                SendUcx(Header(kCommand, static_cast<uint32_t>(payload.size())) + payload);
            }
            for (int k = 0; k < count; ++k) {
                const std::string m = WaitUcx(kCommandResponse);
                const uint32_t length = Get<uint32_t>(m, 16);
                if (length < 9 || m[24 + length - 1] != '\0') Fail("response text");
                std::printf("response %llu %s\n", static_cast<unsigned long long>(Get<uint64_t>(m, 24)),
                            m.substr(32, length - 9).c_str());
            }
        } else if (step == "serve") {
            // For benchmarks: until the collector closes the TCP link, answer
            // every DATA_READY with DATA_RETRIEVED and every PING sent over
            // UCX with a PONG over UCX.
            for (;;) {
                ucp_worker_progress(worker_);
                ucp_tag_recv_info_t info{};
                // The 1 takes the message off the queue, so the returned handle must then be
                // received with ucp_tag_msg_recv_nb. The full mask accepts only kTag.
                ucp_tag_message_h probed = ucp_tag_probe_nb(worker_, kTag, ~ucp_tag_t{0}, 1, &info);
                if (probed) {
                    std::string m(info.length, '\0');
                    Wait(ucp_tag_msg_recv_nb(worker_, m.data(), m.size(), ucp_dt_make_contig(1), probed,
                                             [](void*, ucs_status_t, ucp_tag_recv_info_t*) {}));
                    const uint16_t type = Get<uint16_t>(m, 0);
                    const uint32_t value = Get<uint32_t>(m, 16);
                    if (type == kDataReady) SendUcx(Header(kDataRetrieved, value));
                    if (type == kPing) SendUcx(Header(kPong, value));
                    // Each message restarts the time limit, so only a silent collector runs into
                    // it.
                    deadline_ = std::chrono::steady_clock::now() + kTimeout;
                    continue;
                }
                pollfd p{fd_, POLLIN, 0};
                char byte;
                // A timeout of 0 keeps the loop from sleeping, so UCX progress is not held up. End
                // of stream or an error ends the step, and a byte that does arrive is dropped.
                if (poll(&p, 1, 0) == 1 && recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0) break;
                if (Expired()) Fail("serve timeout");
            }
            std::printf("served\n");
        } else if (step == "probe") {
            // probe ok|fail|silent|stale: answer a DEVICE_PROBE_BEGIN (read over
            // TCP) over TCP; "ok" first reads the probe page with ucp_get,
            // "stale" answers the previous sequence first, then as "ok".
            const std::string how = Take(args);
            const std::string m = ReadTcp();
            // After the header come 8 bytes that start with the sequence, then the same 56-byte
            // page record as in REMOTE_PAGE. Its fields therefore sit 8 bytes later: the index at
            // 40 and not 32, the key at 88 and not 80.
            if (Get<uint16_t>(m, 0) != kProbeBegin || m.size() < 24 + 8 + 56) Fail("probe begin");
            const uint32_t sequence = Get<uint32_t>(m, 24);
            const uint16_t index = Get<uint16_t>(m, 40);
            const uint64_t page_size = Get<uint64_t>(m, 48);
            const uint64_t address = Get<uint64_t>(m, 56);
            const uint64_t rkey_size = Get<uint64_t>(m, 72);
            std::printf("probe seq=%u index=%u page_size=%llu\n", sequence, index,
                        static_cast<unsigned long long>(page_size));
            if (how == "stale") {
                // An answer to the previous probe first; then as "ok".
                std::string payload(8, '\0');
                const uint32_t previous = sequence - 1, one = 1;
                std::memcpy(&payload[0], &previous, 4);
                std::memcpy(&payload[4], &one, 4);
                WriteTcp(Header(kProbeResult, 8) + payload);
            }
            // The result stays 0 unless the page was read, so "fail" answers with 0, and "silent"
            // sends nothing.
            uint32_t result = 0;
            if (how == "ok" || how == "stale") {
                if (32 + 56 + rkey_size > m.size()) Fail("probe rkey");
                ucp_rkey_h rkey = nullptr;
                if (ucp_ep_rkey_unpack(endpoint_, m.data() + 32 + 56, &rkey) != UCS_OK)
                    Fail("probe rkey unpack");
                std::string bytes(page_size, '\0');
                Wait(ucp_get_nb(endpoint_, bytes.data(), bytes.size(), address, rkey,
                                [](void*, ucs_status_t) {}));
                // This key is not stored in pages_, so nothing else would release it.
                ucp_rkey_destroy(rkey);
                std::printf("probe page filled=%llu\n",
                            static_cast<unsigned long long>(Get<uint64_t>(bytes, 16)));
                result = 1;
            }
            if (how != "silent") {
                std::string payload(8, '\0');
                std::memcpy(&payload[0], &sequence, 4);
                std::memcpy(&payload[4], &result, 4);
                WriteTcp(Header(kProbeResult, 8) + payload);
            }
        } else if (step == "readdress") {
            // The collector moved to another candidate: its new worker address.
            const std::string reply = ReadTcp();
            if (Get<uint16_t>(reply, 0) != kUcpAddress) Fail("readdress");
            const uint64_t length = Get<uint64_t>(reply, 32);
            if (40 + length > reply.size()) Fail("readdress length");
            std::string peer = reply.substr(40, length);
            // The keys were unpacked on the old endpoint, so they are released before it is
            // closed. Emptying the map means a later "ready" needs newly announced pages.
            for (auto& [index, page] : pages_)
                ucp_rkey_destroy(page.rkey);
            pages_.clear();
            if (endpoint_) {
                ucs_status_ptr_t r = ucp_ep_close_nb(endpoint_, UCP_EP_CLOSE_MODE_FORCE);
                if (UCS_PTR_IS_PTR(r)) {
                    // The old endpoint must be closed before the variable is overwritten below, or
                    // its handle would be lost.
                    while (ucp_request_check_status(r) == UCS_INPROGRESS)
                        ucp_worker_progress(worker_);
                    ucp_request_free(r);
                }
            }
            ucp_ep_params_t ep{};
            ep.field_mask = UCP_EP_PARAM_FIELD_REMOTE_ADDRESS | UCP_EP_PARAM_FIELD_ERR_HANDLING_MODE;
            ep.address = reinterpret_cast<const ucp_address_t*>(peer.data());
            ep.err_mode = UCP_ERR_HANDLING_MODE_PEER;
            if (ucp_ep_create(worker_, &ep, &endpoint_) != UCS_OK) Fail("ep");
            std::printf("readdress\n");
        } else if (step == "expect-pages") {
            // Pages the collector announces by itself after a selection.
            const int n = std::atoi(Take(args).c_str());
            // Prints the indexes only and stores nothing in pages_, so "ready" cannot read these
            // pages.
            for (int i = 0; i < n; ++i) {
                const std::string m = WaitUcx(kRemotePage);
                std::printf("page %u\n", Get<uint16_t>(m, 32));
            }
        } else if (step == "until-file") {
            WaitForFile(Take(args));
        } else if (step == "schema") {
            SendUcx(Header(kGetDataSchema, 0));
            const std::string m = WaitUcx(kDataSchema);
            const uint32_t length = Get<uint32_t>(m, 16);
            // An empty schema counts as unterminated; the length test also keeps the index from
            // pointing before the payload.
            std::printf("schema %s\n",
                        length > 0 && m[24 + length - 1] == '\0' ? "terminated" : "unterminated");
        } else if (step == "shutdown") {
            SendUcx(Header(kShutdown, 0));
            WaitUcx(kShutdownCompleted);
            std::printf("shutdown completed\n");
        } else if (step == "bye") {
            // The collector drops the peer: the TCP connection closes. Keep
            // progressing, so the collector's endpoint flush can finish.
            char byte;
            // 0 means still waiting, 1 that the link closed and -1 that a byte came instead. Time
            // running out and unexpected data both print "closed 0".
            int closed = 0;
            while (!closed && !Expired()) {
                ucp_worker_progress(worker_);
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 1) == 1) closed = recv(fd_, &byte, 1, 0) <= 0 ? 1 : -1;
            }
            std::printf("closed %d\n", closed == 1 ? 1 : 0);
        } else {
            Fail("unknown step " + step);
        }
        std::fflush(stdout);
    }

    // Goes from the inside out: keys, endpoint, address, worker, context. Each of these depends on
    // the one after it, so the order must hold.
    ~Aggregator()
    {
        for (auto& [index, page] : pages_)
            ucp_rkey_destroy(page.rkey);
        CloseEndpoint();
        ucp_worker_release_address(worker_, address_);
        ucp_worker_destroy(worker_);
        ucp_cleanup(context_);
        if (fd_ >= 0) close(fd_);
    }

private:
    // Until the test creates PATH; the worker keeps progressing meanwhile.
    void WaitForFile(const std::string& path)
    {
        while (access(path.c_str(), F_OK) != 0) {
            // UCX moves data only while it is called, so without this the collector's pending
            // operations could stall while the fake waits.
            ucp_worker_progress(worker_);
            if (Expired()) Fail("until-file timeout");
        }
        std::printf("file\n");
    }

    // Does nothing without an endpoint, so it may be called twice. A forced close may return a
    // request, which is progressed to its end and freed; other return values mean there is nothing
    // to wait for.
    void CloseEndpoint()
    {
        if (!endpoint_) return;
        ucs_status_ptr_t r = ucp_ep_close_nb(endpoint_, UCP_EP_CLOSE_MODE_FORCE);
        if (UCS_PTR_IS_PTR(r)) {
            while (ucp_request_check_status(r) == UCS_INPROGRESS)
                ucp_worker_progress(worker_);
            ucp_request_free(r);
        }
        endpoint_ = nullptr;
    }

    // Removes and returns the next word. A step with too few words ends the run with "missing
    // argument".
    static std::string Take(std::vector<std::string>& args)
    {
        if (args.empty()) Fail("missing argument");
        std::string a = args.front();
        args.erase(args.begin());
        return a;
    }

    bool Expired() const { return std::chrono::steady_clock::now() > deadline_; }

    // Collects n bytes however TCP splits them. The time limit is looked at only when 100 ms pass
    // without data, and a link that closes in mid-message is a failure.
    void ReadExact(char* out, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                const ssize_t r = recv(fd_, out + got, n - got, 0);
                if (r <= 0) Fail("tcp closed");
                got += static_cast<size_t>(r);
            } else if (Expired()) {
                Fail("tcp timeout");
            }
        }
    }

    std::string ReadTcp()
    {
        std::string m(24, '\0');
        ReadExact(&m[0], 24);
        const uint16_t type = Get<uint16_t>(m, 0);
        const uint32_t length = Get<uint32_t>(m, 16);
        // Only types with a payload have more bytes to read. A PONG for sequence 7 has 7 in the
        // same field, and reading it as a length would wait for bytes that never come.
        if (HasPayload(type) && length) {
            m.resize(24 + size_t{length});
            ReadExact(&m[24], length);
        }
        return m;
    }

    void WriteTcp(const std::string& bytes)
    {
        // MSG_NOSIGNAL turns a closed link into an error return where SIGPIPE would kill the
        // process. A short send also counts as a failure.
        if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            Fail("tcp send");
    }

    // Handles the three results of a non-blocking UCX call: an error code, null for already
    // complete, or a request. A request is progressed until done, and its status is read before it
    // is freed.
    void Wait(ucs_status_ptr_t request)
    {
        if (UCS_PTR_IS_ERR(request)) Fail(ucs_status_string(UCS_PTR_STATUS(request)));
        if (!request) return;
        while (ucp_request_check_status(request) == UCS_INPROGRESS) {
            ucp_worker_progress(worker_);
            if (Expired()) Fail("ucx timeout");
        }
        const ucs_status_t status = ucp_request_check_status(request);
        ucp_request_free(request);
        if (status != UCS_OK) Fail(ucs_status_string(status));
    }

    void SendUcx(const std::string& bytes)
    {
        ucs_status_ptr_t r = ucp_tag_send_nb(endpoint_, bytes.data(), bytes.size(), ucp_dt_make_contig(1),
                                             kTag, [](void*, ucs_status_t) {});
        // Waiting here lets callers pass a temporary string, as UCX may read the buffer until the
        // send completes.
        Wait(r);
    }

    // Returns the oldest message of the wanted type and leaves the others in inbox_ in order of
    // arrival. If DATA_READY arrives while "command" waits for its response, it is stored and a
    // later "ready" finds it at once. A new message is stored first and matched on the next round,
    // and time is checked only when none arrived.
    std::string WaitUcx(uint16_t type)
    {
        for (;;) {
            for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
                if (Get<uint16_t>(*it, 0) == type) {
                    std::string m = *it;
                    inbox_.erase(it);
                    return m;
                }
            }
            ucp_worker_progress(worker_);
            ucp_tag_recv_info_t info{};
            ucp_tag_message_h probed = ucp_tag_probe_nb(worker_, kTag, ~ucp_tag_t{0}, 1, &info);
            if (probed) {
                std::string m(info.length, '\0');
                ucs_status_ptr_t r =
                    ucp_tag_msg_recv_nb(worker_, m.data(), m.size(), ucp_dt_make_contig(1), probed,
                                        [](void*, ucs_status_t, ucp_tag_recv_info_t*) {});
                Wait(r);
                if (m.size() < 24) Fail("short message");
                inbox_.push_back(m);
            } else if (Expired()) {
                Fail("timeout waiting for type " + std::to_string(type));
            }
        }
    }

    // Without FAKE_AGGREGATOR_OUT nothing is written. The second number counts the reads of that
    // page: page 3 read twice gives page_3_0.bin and page_3_1.bin.
    void Dump(uint16_t index, const std::string& bytes)
    {
        const char* out = std::getenv("FAKE_AGGREGATOR_OUT");
        if (!out) return;
        const std::string path = std::string(out) + "/page_" + std::to_string(index) + "_" +
                                 std::to_string(reads_[index]++) + ".bin";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) Fail("dump");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    int fd_ = -1;
    ucp_context_h context_ = nullptr;
    ucp_worker_h worker_ = nullptr;
    ucp_address_t* address_ = nullptr;
    size_t address_length_ = 0;
    ucp_ep_h endpoint_ = nullptr;
    // UCX holds this member's address for the error callback, so the endpoint must be closed
    // before the object is gone.
    bool peer_closed_ = false;
    std::deque<std::string> inbox_;
    std::map<uint16_t, Page> pages_;
    std::map<uint16_t, int> reads_;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: aggregator <port> <step>...\n");
        return 2;
    }
    // Line buffering even into a pipe, so a test that reads the output sees each event as it
    // happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::strcmp(argv[1], "sr") == 0) {
        if (argc < 3) {
            std::fprintf(stderr, "usage: aggregator sr <address-file> <step>...\n");
            return 2;
        }
        Aggregator aggregator(0);
        // The address must be published before the first "connect", as a client needs it to reach
        // this worker.
        aggregator.PublishAddress(argv[2]);
        std::vector<std::string> args(argv + 3, argv + argc);
        while (!args.empty())
            aggregator.ServiceRecordStep(args);
        return 0;
    }
    Aggregator aggregator(std::atoi(argv[1]));
    aggregator.Handshake();
    std::vector<std::string> args(argv + 2, argv + argc);
    while (!args.empty())
        aggregator.Step(args);
    return 0;
}
