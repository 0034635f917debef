// Local IPC as the collector's IPC manager reads it: 320-byte datagrams
// from a producer's socket (attach, pages, ping, commands, detach) and the
// shared pages the attached producer keeps rewriting. One producer lives
// for the process: two shared pages and a schema object, put back as they
// were before every input; the manager is made anew for every input, with
// no context, so a page that passes its checks is walked here the way the
// consumers read it.
//
// The input is a run of pieces (see Pieces); the first byte of a piece
// says what it is:
//   0  a datagram: the rest, cut or zero-filled to 320 bytes;
//   1  a datagram of the rest's own length;
//   2  a write into page <byte 1> at offset <bytes 2-3> of the bytes after.
// A page manager handle or manager creation time of 1 in a request stands
// for the ones the last attach reply gave, which no seed can know.

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "context/zur_ipc_manager_state.h"
#include "context/zur_ipc_message.h"
#include "context/zur_ipc_provider_manager.h"
#include "data/two_type_schema.h"
#include "data/zur_data_file_validation.h"
#include "data/zur_data_page.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "fuzz/fuzz_support.h"

namespace {

using zur::fuzz::Bytes;

constexpr uint64_t kPageSize = 4096;
constexpr int32_t kPages = 2;

// The side of the exchange that outlives the inputs. Its socket, shared memory and page mappings
// are made once, while pristine, handle and creation_ts let each input start from the same state.
struct Producer {
    std::string folder;
    std::string manager_path;
    std::string pages_name;
    std::string schema_name;
    int fd = -1;
    sockaddr_un manager{};
    zur_page_manager_t* pages = nullptr;
    // One copy per page, taken straight after creation, before any input could write to it.
    std::vector<Bytes> pristine;
    uint64_t handle = 0; // of the last attach reply
    uint64_t creation_ts = 0;
};

Producer& Shared()
{
    static Producer* p = [] {
        auto* made = new Producer;
        // The two sweeps match the two places used: sockets live in a folder under /tmp, and
        // shared memory objects appear in /dev/shm.
        zur::fuzz::SweepLeftovers("/tmp", "zur_fuzz_ipc_");
        zur::fuzz::SweepLeftovers("/dev/shm", "zur_fuzz_ipc_");
        const std::string stem = zur::fuzz::OwnName("zur_fuzz_ipc_");
        made->folder = "/tmp/" + stem;
        std::error_code error;
        // The sweep spares names whose process is alive, so a leftover carrying this very process
        // id survives it. It has to go here, as create_directory returns false for a folder that
        // exists.
        std::filesystem::remove_all(made->folder, error);
        if (!std::filesystem::create_directory(made->folder, error)) std::abort();
        made->manager_path = made->folder + "/" ZUR_IPC_MANAGER_SOCKET_NAME;
        made->pages_name = stem + "_pages";
        made->schema_name = stem + "_schema";

        const std::string schema = zur::test::kTwoTypeSchema;
        void* mapped = nullptr;
        if (zur_allocate_shared_mem(made->schema_name.c_str(), schema.size(), &mapped, nullptr) != 0 ||
            !mapped)
            std::abort();
        std::memcpy(mapped, schema.data(), schema.size());

        zur_page_allocation_t allocation{};
        allocation.kind = ZUR_PAGE_ALLOCATION_SHARED;
        // Copied without its NUL: the structure was zeroed, so the byte after the name already
        // ends it. The name must be shorter than the field.
        std::memcpy(allocation.name, made->pages_name.c_str(), made->pages_name.size());
        made->pages = zur_create_page_manager(kPages, 0, kPageSize, &allocation);
        if (!made->pages) std::abort();
        for (int i = 0; i < kPages; ++i) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(made->pages->pages[i]);
            made->pristine.emplace_back(bytes, bytes + kPageSize);
        }

        // Non-blocking, so the receive loop in Exchange ends once the queue is empty instead of
        // waiting for a reply that may not come.
        made->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un own{};
        own.sun_family = AF_UNIX;
        const std::string own_path = made->folder + "/producer_sock";
        std::memcpy(own.sun_path, own_path.c_str(), own_path.size());
        // The producer needs a bound address of its own, or the manager would have nowhere to send
        // its replies.
        if (made->fd < 0 || bind(made->fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
            std::abort();
        // Only the address is prepared here. Nothing listens on it until an input creates its
        // manager.
        made->manager.sun_family = AF_UNIX;
        std::memcpy(made->manager.sun_path, made->manager_path.c_str(), made->manager_path.size());
        return made;
    }();
    return *p;
}

void Substitute(zur_ipc_message_t& m, const Producer& p)
{
    // Only the exact value 1 is replaced, and other values go through as fuzzed. Before a
    // successful attach the stored handle is 0, so a 1 then becomes 0.
    auto fill = [&](uint64_t& field) {
        if (field == 1) field = p.handle;
    };
    switch (zur_ipc_message_type_word(&m)) {
    case ZUR_IPC_MESSAGE_CLIENT_ATTACH:
        fill(m.u.attach.prev_remote_pm);
        if (m.u.attach.prev_manager_creation_ts == 1) m.u.attach.prev_manager_creation_ts = p.creation_ts;
        break;
    case ZUR_IPC_MESSAGE_CLIENT_DETACH: fill(m.u.detach.remote_pm); break;
    case ZUR_IPC_MESSAGE_COMMAND_RESULT: fill(m.u.result.remote_pm); break;
    // Takes page requests and also every type word not named above, so an unknown message may have
    // this field filled too.
    default: fill(m.u.page.remote_pm); break;
    }
}

// A type system of the walk's own: the manager's stays as it made it.
zur_type_system_t* Types()
{
    static zur_type_system_t* ts = [] {
        zur_type_system_t* t = zur_create_type_system();
        uint8_t index = 0;
        zur_type_system_add_schema_from_authored_json(t, zur::test::kTwoTypeSchema, &index);
        return t;
    }();
    return ts;
}

// The consumers' read of a page the manager let through: blocks from the
// header to filled_bytes, within the mapping the manager made.
void WalkFedPages(zur_ipc_provider_manager_t* manager)
{
    for (zur::context::ipc::ClientInfo* info : manager->clients) {
        zur_page_manager_t* pm = info->page_manager;
        zur_data_page_t* page = zur_page_manager_current_page(pm);
        if (!page) continue;
        // Read once into a local, so the bounds check and the walk use the same number even though
        // the page is shared memory.
        const uint64_t filled = page->filled_bytes;
        // Both bounds matter. Below the header size the walk would start after its end, and above
        // the mapping it would leave it: a filled count of 4104 in a 4096-byte page is skipped.
        if (page->page_size != pm->page_size || filled < ZUR_DATA_PAGE_HEADER_SIZE || filled > pm->page_size)
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(page);
        zur::data_file::Counts counts;
        zur::data_file::count_block_stream(bytes + ZUR_DATA_PAGE_HEADER_SIZE, bytes + filled, Types(), "",
                                           counts);
    }
}

// One datagram, handled to the end before the next: send, let the manager read it, then collect
// the replies.
void Exchange(zur_ipc_provider_manager_t* manager, Producer& p, const uint8_t* bytes, size_t size)
{
    // A datagram the socket refuses is dropped, since the callback would find nothing new to read.
    if (sendto(p.fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&p.manager), sizeof p.manager) < 0)
        return;
    // Calls the manager's read callback directly, in place of an event loop reporting the socket
    // as readable.
    on_receive_udp_message_cb(nullptr, &manager->socket.read_watcher, 0);
    zur_ipc_message_t reply{};
    // Empties the queue, so no reply is left over to be taken for the answer to a later datagram.
    while (recv(p.fd, &reply, sizeof reply, 0) > 0) {
        // Only a successful attach replaces the stored handle, so after a refused one the
        // placeholder still means the earlier handle.
        if (reply.header.mtype == ZUR_IPC_MESSAGE_CLIENT_ATTACH_REPLY &&
            reply.header.ipc_status == ZUR_IPC_OK) {
            p.handle = reply.u.attach_reply.remote_pm;
            p.creation_ts = reply.u.attach_reply.manager_creation_ts;
        }
        // Walks the pages at once, before a later datagram can detach the client and take its
        // mapping away.
        if (reply.header.mtype == ZUR_IPC_MESSAGE_SEND_PAGE_REPLY) WalkFedPages(manager);
    }
}

zur_ipc_message_t Attach(const Producer& p)
{
    // Zeroed first, so the names copied below without a NUL are still terminated.
    zur_ipc_message_t m{};
    m.header.mtype = ZUR_IPC_MESSAGE_CLIENT_ATTACH;
    m.header.pid = 4242;
    m.header.request_id = 1;
    m.u.attach.page_size = kPageSize;
    m.u.attach.num_pages = kPages;
    std::memcpy(m.u.attach.ipc_so_name_prefix, p.pages_name.c_str(), p.pages_name.size());
    // Must agree with the size of the shared schema object, which Shared fills from the same text
    // without a NUL.
    m.u.attach.schema_size = static_cast<int32_t>(std::strlen(zur::test::kTwoTypeSchema));
    std::memcpy(m.u.attach.schema_shared_mem_name, p.schema_name.c_str(), p.schema_name.size());
    std::memcpy(m.u.attach.data_source_id, "fuzz", 4);
    std::memcpy(m.u.attach.data_source_tag, "tag", 3);
    return m;
}

zur_ipc_message_t Request(zur_ipc_message_type_t type)
{
    zur_ipc_message_t m{};
    m.header.mtype = static_cast<uint16_t>(type);
    m.header.pid = 4242;
    m.header.request_id = 2;
    // The placeholder that Substitute swaps for the live handle. Detach and result requests set it
    // again through their own union member, whose offset may differ.
    m.u.page.remote_pm = 1;
    return m;
}

Bytes Datagram(const zur_ipc_message_t& m)
{
    // The leading 0 marks the piece as a full-size datagram, which is the kind that goes through
    // Substitute.
    Bytes out{0};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
    out.insert(out.end(), bytes, bytes + sizeof m);
    return out;
}

Bytes PageWrite(uint8_t page, uint16_t offset, const Bytes& bytes)
{
    // Kind 2, the page, then the offset with its low byte first: offset 0x0120 is stored as 0x20,
    // 0x01, the way the input loop puts it together again.
    Bytes out{2, page, uint8_t(offset), uint8_t(offset >> 8)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Copies the value in the host's byte order, which is how the fields of a page in shared memory
// are read.
template <typename T> Bytes Le(T value)
{
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

void Seeds(const std::string& dir)
{
    const Producer& p = Shared();
    zur_ipc_message_t reattach = Attach(p);
    reattach.u.attach.prev_remote_pm = 1;
    reattach.u.attach.prev_manager_creation_ts = 1;
    zur_ipc_message_t detach = Request(ZUR_IPC_MESSAGE_CLIENT_DETACH);
    detach.u.detach.remote_pm = 1;
    zur_ipc_message_t result = Request(ZUR_IPC_MESSAGE_COMMAND_RESULT);
    result.u.result.remote_pm = 1;
    result.u.result.command_id = 1;
    result.u.result.length = 3;
    // All 18 characters of the name, with the NUL coming from the zeroed message. No object of
    // that name is made here, so this is the case of a missing result.
    std::memcpy(result.u.result.shm_name, "zur_fuzz_no_result", 18);
    zur_ipc_message_t schema_less = Attach(p);
    schema_less.u.attach.schema_size = 0;
    schema_less.u.attach.schema_shared_mem_name[0] = '\0';

    using zur::fuzz::Join;
    using zur::fuzz::WriteSeed;
    // The order matters: a ping before and after the attach, page requests while attached, then
    // the reattach with the stored handle, and the detach last because it gives up that handle.
    // These inputs have no selector byte, unlike those of the other targets.
    WriteSeed(
        dir, "session",
        Join({Datagram(Request(ZUR_IPC_MESSAGE_PING)), Datagram(Attach(p)),
              Datagram(Request(ZUR_IPC_MESSAGE_PING)), Datagram(Request(ZUR_IPC_MESSAGE_GET_PAGE)),
              Datagram(Request(ZUR_IPC_MESSAGE_SEND_PAGE)), Datagram(Request(ZUR_IPC_MESSAGE_GET_COMMAND)),
              Datagram(result), Datagram(reattach), Datagram(detach)}));
    // The producer rewrites its page: filled bytes past the mapping, then
    // a block header behind the page header.
    const uint64_t past = kPageSize + 8;
    // A filled count that leaves room for exactly the 64 bytes of 0x11 written behind the page
    // header.
    const uint64_t one_block = ZUR_DATA_PAGE_HEADER_SIZE + 64;
    WriteSeed(
        dir, "rewritten_pages",
        Join({Datagram(Attach(p)), PageWrite(0, offsetof(zur_data_page_t, filled_bytes), Le(past)),
              Datagram(Request(ZUR_IPC_MESSAGE_SEND_PAGE)),
              PageWrite(1, offsetof(zur_data_page_t, filled_bytes), Le(one_block)),
              PageWrite(1, ZUR_DATA_PAGE_HEADER_SIZE, Bytes(64, 0x11)),
              Datagram(Request(ZUR_IPC_MESSAGE_SEND_PAGE)), Datagram(Request(ZUR_IPC_MESSAGE_SEND_PAGE))}));
    WriteSeed(dir, "schema_less",
              Join({Datagram(schema_less), Datagram(Request(ZUR_IPC_MESSAGE_SEND_PAGE))}));
    Bytes short_one = Datagram(Request(ZUR_IPC_MESSAGE_PING));
    // Turns the piece into kind 1, sent at its own length. With the last byte removed the datagram
    // is one short of a full message, which kind 0 would have padded out again.
    short_one[0] = 1;
    short_one.pop_back();
    WriteSeed(dir, "sizes", Join({short_one}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    // Sockets, pages and the type system are set up before the first input, so the loop only
    // restores and reuses them.
    Shared();
    Types();
    // Shared keeps its object for the life of the process, so the reference is still valid in an
    // exit handler.
    std::atexit([] {
        Producer& p = Shared();
        close(p.fd);
        zur_destroy_page_manager(p.pages);
        shm_unlink(p.schema_name.c_str());
        std::error_code error;
        std::filesystem::remove_all(p.folder, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Producer& p = Shared();
    // Undoes the page writes of the previous input. Without this a crash could depend on earlier
    // inputs and not repeat from its own file.
    for (int i = 0; i < kPages; ++i)
        std::memcpy(p.pages->pages[i], p.pristine[i].data(), kPageSize);
    // The old values belonged to a manager that is gone, so the placeholders must not resolve to
    // them.
    p.handle = 0;
    p.creation_ts = 0;
    // Binds the socket path that the producer sends to, so it has to exist before the first piece
    // is handled.
    zur_ipc_provider_manager_t* manager =
        zur_ipc_provider_manager_create(nullptr, p.manager_path.c_str(), nullptr);
    if (!manager) std::abort();
    for (const Bytes& piece : zur::fuzz::Pieces(data, size)) {
        if (piece.empty()) continue;
        const uint8_t kind = piece[0] % 3;
        if (kind == 2) {
            // A write needs its kind, page and both offset bytes. With exactly four bytes it is
            // valid and writes nothing.
            if (piece.size() < 4) continue;
            const size_t offset = size_t(piece[2]) | size_t(piece[3]) << 8;
            if (offset >= kPageSize) continue;
            // Cuts the write at the end of the page: 20 bytes at offset 4090 become 6. The check
            // above keeps the subtraction from wrapping round.
            const size_t n = std::min(piece.size() - 4, size_t(kPageSize - offset));
            std::memcpy(reinterpret_cast<uint8_t*>(p.pages->pages[piece[1] % kPages]) + offset,
                        piece.data() + 4, n);
        } else if (kind == 0) {
            // Starts from zeros, so a short piece is padded: 10 bytes of content leave the other
            // 310 bytes of the message at zero.
            zur_ipc_message_t m{};
            std::memcpy(&m, piece.data() + 1, std::min(piece.size() - 1, sizeof m));
            Substitute(m, p);
            Exchange(manager, p, reinterpret_cast<const uint8_t*>(&m), sizeof m);
        } else {
            // Sent as it stands, with no placeholder filled in, since the bytes may be too few to
            // hold a whole message.
            const zur::fuzz::Input exact(piece.data() + 1, piece.size() - 1);
            Exchange(manager, p, exact.data(), exact.size());
        }
    }
    // Ends the manager and its clients with the input, so the next input can create its own at the
    // same path.
    zur_ipc_provider_manager_destroy(manager);
    return 0;
}
