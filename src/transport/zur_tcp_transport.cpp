/*
 * Runs one listening socket and at most one client on it, cutting the client's byte stream into
 * whole messages for the owner's callback. The transport listens from creation on; once started on
 * a loop, the listen watcher accepts a client and the client watcher appends bytes to `input`,
 * from which messages are raised as events. A lost client is only reported: its socket stays open,
 * and new connections are refused, until the owner disconnects it. Callbacks run in the middle of
 * these functions and nothing is locked, so message delivery checks after each callback whether
 * the client is still the same one.
 */
#include "transport/zur_tcp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ev.h>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/zur_log.h"
#include "common/zur_network_list.h"

struct zur_tcp_transport {
    // Null until zur_start_tcp_transport; watchers are started and stopped only when it is set, so
    // a transport that never ran can still be destroyed.
    struct ev_loop* loop = nullptr;
    ev_io listen_watcher{};
    uint16_t port = 0;
    int listen_fd = -1;
    ev_io client_watcher{};
    // -1 means no client. A client that was reported lost keeps its descriptor here until
    // zur_disconnect_tcp_client closes it.
    int client_fd = -1;
    uint16_t client_port = 0;
    // 46 bytes hold the longest IPv6 text with its terminator. The owner gets a pointer to this
    // buffer with the connection event, and a disconnect empties it.
    char client_address[46] = {};
    uint64_t self_id = 0;
    zur_comm_event_cb_t callback = nullptr;
    void* owner = nullptr;
    // Bytes received from the current client and not yet delivered.
    std::vector<uint8_t> input;
    // Bumped at every disconnect, so a read loop notices that the owner
    // dropped the peer from inside a callback.
    uint64_t generation = 0;
    // Kept apart from `allowed`, so that "no list given" (accept anyone) differs from a list that
    // matches nobody.
    bool restricted = false;
    zur::common::NetworkList allowed;
};

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Bytes read per readiness before the loop gets control back.
constexpr size_t kReadBudget = 4 * 1024 * 1024;
// A send that cannot finish within this time fails.
constexpr int kSendTimeoutMs = 2000;

// Events go out synchronously on the caller's stack, and without a callback they vanish as 0. The
// callers here ignore the result, so a callback cannot veto anything through it.
int Raise(zur_tcp_transport* t, int event, void* data)
{
    return t->callback ? t->callback(t->owner, event, data) : 0;
}

bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Leaves the descriptor open and `client_fd` set; closing is the owner's step. Callers return
// right after it, because the owner may already have disconnected the client inside the callback.
void ReportLost(zur_tcp_transport* t)
{
    // Stop reading, so a closed socket does not wake the loop again until the
    // owner disconnects it.
    if (t->loop && t->client_fd >= 0) ev_io_stop(t->loop, &t->client_watcher);
    Raise(t, ZUR_COMM_EVENT_TCP_CONNECTION_LOST, nullptr);
}

// Delivers every whole message of the buffer. False when the peer was
// dropped or reported lost.
bool DeliverBuffered(zur_tcp_transport* t)
{
    // Comparing only `client_fd` would miss a callback that disconnects and then accepts another
    // client; the counter differs even then.
    const uint64_t generation = t->generation;
    size_t offset = 0;
    while (t->input.size() - offset >= ZUR_MESSAGE_HEADER_SIZE) {
        zur_message_t header;
        // The header is copied out because `offset` can fall on any byte, which need not be
        // aligned for the struct.
        std::memcpy(&header, t->input.data() + offset, sizeof(header));
        // Checked as soon as the header is there, before waiting for the payload; otherwise an
        // oversized length would make `input` grow until that many bytes had come in.
        if (zur_message_type_has_payload(header.type) && header.length > ZUR_MESSAGE_MAX_PAYLOAD) {
            zur_log_error(
                "TCP transport: %s from %s announces %u bytes of payload, more than %u; dropping the peer",
                zur_message_type_string(&header), t->client_address, header.length, ZUR_MESSAGE_MAX_PAYLOAD);
            t->input.clear();
            ReportLost(t);
            return false;
        }
        const size_t wire = zur_message_wire_size(&header);
        // An incomplete message stays for the next read. With 100 bytes buffered and messages of
        // 60 and 50 bytes, the first is delivered, 40 bytes are left, and the erase below moves
        // them to the front.
        if (t->input.size() - offset < wire) break;
        // The callback gets a block of its own, not a pointer into `input`, since a disconnect
        // from inside the callback clears `input`. The block is freed on return, so the owner must
        // copy what it wants to keep.
        auto* message = static_cast<zur_message_t*>(std::malloc(wire));
        if (!message) {
            zur_log_error("Failed to allocate incoming message with %zu bytes of payload",
                          wire - ZUR_MESSAGE_HEADER_SIZE);
            t->input.clear();
            ReportLost(t);
            return false;
        }
        std::memcpy(message, t->input.data() + offset, wire);
        offset += wire;
        Raise(t, ZUR_COMM_EVENT_TCP_MESSAGE_RECEIVED, message);
        std::free(message);
        // After a drop `input` has been cleared, so `offset` no longer fits it and the erase must
        // be skipped. The transport itself is read here, so a callback may disconnect the client
        // but must not destroy the transport.
        if (t->generation != generation || t->client_fd < 0) return false;
    }
    // Erasing once after the loop moves the remaining bytes a single time, however many messages
    // were delivered.
    t->input.erase(t->input.begin(), t->input.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void OnClientReadable(struct ev_loop*, ev_io* watcher, int revents)
{
    auto* t = static_cast<zur_tcp_transport*>(watcher->data);
    if (revents & EV_ERROR) return;
    zur_log_debug("Receiving event over TCP from %s", t->client_address);
    // A fast sender would otherwise hold the loop for as long as it keeps sending. 4 MiB allow 64
    // full chunks of 64 KiB; libev is level-triggered, so what is left in the socket wakes the
    // watcher again.
    size_t budget = kReadBudget;
    while (budget > 0) {
        const size_t old = t->input.size();
        // Grows the buffer so recv writes straight behind the leftover bytes, then cuts it to what
        // arrived: with 40 bytes left over and 1000 received, the size goes 40, 65576, 1040.
        t->input.resize(old + kReadChunk);
        const ssize_t n = recv(t->client_fd, t->input.data() + old, kReadChunk, MSG_NOSIGNAL);
        if (n > 0) {
            t->input.resize(old + static_cast<size_t>(n));
            budget -= std::min(budget, static_cast<size_t>(n));
            if (!DeliverBuffered(t)) return;
            continue;
        }
        // Takes the unused chunk back on each path without data; left in place, its zero bytes
        // would be parsed as a message.
        t->input.resize(old);
        if (n == 0) {
            zur_log_debug("Client %s closed TCP socket", t->client_address);
            ReportLost(t);
            return;
        }
        if (errno == EINTR) continue;
        // The socket is drained; the watcher stays active and fires on the next bytes.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        zur_log_error("Failed reading TCP socket (recv size %zd < 0): %s", n, strerror(errno));
        ReportLost(t);
        return;
    }
}

void OnListenReadable(struct ev_loop*, ev_io* watcher, int revents)
{
    auto* t = static_cast<zur_tcp_transport*>(watcher->data);
    if (revents & EV_ERROR) return;
    zur_connect_tcp_client(t, watcher->fd);
}

} // namespace

// Walks the addresses getaddrinfo offers and keeps the first that passes every set-up step. Until
// the final release the unique_ptr owns the object, so the early returns free it; no event watcher
// is running yet at that point.
ZUR_EXTERN_C zur_tcp_transport_t* zur_create_tcp_transport(uint16_t port, uint64_t self_id,
                                                           zur_comm_event_cb_t callback, void* owner)
{
    auto t = std::make_unique<zur_tcp_transport>();
    t->port = port;
    t->self_id = self_id;
    t->callback = callback;
    t->owner = owner;

    char port_text[16];
    if (std::snprintf(port_text, sizeof(port_text), "%u", unsigned{port}) <= 0) {
        zur_log_error("TCP transport failed getting port as string: %s", strerror(errno));
        return nullptr;
    }
    addrinfo hints{};
    // IPv4 only, which is why zur_tcp_transport_local_port can read the bound address as a
    // sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(nullptr, port_text, &hints, &list);
    if (rc != 0) {
        zur_log_error("TCP transport getaddrinfo failed: %s", gai_strerror(rc));
    } else {
        for (addrinfo* a = list; a; a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (fd < 0) {
                zur_log_error("TCP transport failed to create master socket: %s", strerror(errno));
                continue;
            }
            const int one = 1;
            // Lets a restarted process bind the port while connections of the previous run are
            // still in TIME_WAIT.
            if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
                zur_log_error("TCP transport: setsockopt(SO_REUSEADDR) failed: %s", strerror(errno));
            } else if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
                // A non-blocking listener matters because a client can vanish between the
                // readiness event and accept, and a blocking accept would then stall the whole
                // loop.
                zur_log_error("TCP transport: failed to bind master socket: %s", strerror(errno));
            } else if (!SetNonBlocking(fd)) {
                zur_log_error("TCP transport: set_nonblock failed on the master socket: %s", strerror(errno));
            } else if (listen(fd, 1) != 0) {
                zur_log_error("TCP transport failed getting master socket: %s", strerror(errno));
            } else {
                t->listen_fd = fd;
                break;
            }
            // Reached by each failed step above; the success branch leaves the loop before it.
            close(fd);
        }
        freeaddrinfo(list);
    }
    if (t->listen_fd < 0) {
        zur_log_error("Telvane may not operate without TCP socket. Port=%d", int{port});
        return nullptr;
    }
    ev_io_init(&t->listen_watcher, OnListenReadable, t->listen_fd, EV_READ);
    t->listen_watcher.data = t.get();
    // Asks the socket for the port instead of printing `port`, which is 0 when the system picks
    // one.
    zur_log_info("TCP master socket started on port %d", int{zur_tcp_transport_local_port(t.get())});
    zur_log_info("TCP transport started.");
    return t.release();
}

ZUR_EXTERN_C void zur_start_tcp_transport(zur_tcp_transport_t* t, struct ev_loop* loop)
{
    if (!t || !loop) return;
    t->loop = loop;
    ev_io_start(loop, &t->listen_watcher);
}

// A connection is accepted before it is judged, since only accept takes it off the backlog; an
// unwanted one left there would keep waking the listen watcher. The refusals close the new socket
// and leave the current client untouched.
ZUR_EXTERN_C int zur_connect_tcp_client(zur_tcp_transport_t* t, int listen_fd)
{
    zur_log_debug("Accepting incoming TCP connection...");
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (fd < 0) {
        zur_log_error("TCP connection: failed to accept incoming connection: %s", strerror(errno));
        return -25;
    }
    char text[46] = {};
    uint16_t peer_port = 0;
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        peer_port = ntohs(in6->sin6_port);
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        peer_port = ntohs(in->sin_port);
    }
    if (t->client_fd >= 0) {
        zur_log_info("TCP transport is rejecting incoming connection from %s: %s", text,
                     "client already connected.");
        close(fd);
        return 232;
    }
    if (t->restricted && !t->allowed.contains(reinterpret_cast<const sockaddr*>(&address))) {
        zur_log_info("TCP transport is rejecting incoming connection from %s: %s", text, "peer not allowed.");
        close(fd);
        return 232;
    }
    if (!SetNonBlocking(fd)) {
        zur_log_error("TCP connection failed to set non-blocking client socket: %s", strerror(errno));
        close(fd);
        return 234;
    }
    // All client state is in place before the event is raised, because the owner may send or
    // disconnect from inside the callback. Nothing reads the transport after that, and 0 is
    // returned even if the owner dropped the client at once.
    t->client_fd = fd;
    t->client_port = peer_port;
    std::memcpy(t->client_address, text, sizeof(text));
    t->input.clear();
    ev_io_init(&t->client_watcher, OnClientReadable, fd, EV_READ);
    t->client_watcher.data = t;
    if (t->loop) ev_io_start(t->loop, &t->client_watcher);
    zur_log_info("Accepted TCP connection from %s", text);
    Raise(t, ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED, t->client_address);
    return 0;
}

// Runs on the loop's thread and can hold it for up to 2 seconds when the peer does not read. A
// failure leaves the client connected, so dropping it is up to the caller.
ZUR_EXTERN_C int zur_send_tcp_message(zur_tcp_transport_t* t, const zur_message_t* message)
{
    if (!t || t->client_fd < 0) {
        zur_log_warning("Trying to send message over unopened TCP connection.");
        return -1;
    }
    const size_t size = zur_message_wire_size(message);
    zur_log_debug("Sending message %s over TCP, size = %zu, crc = %u", zur_message_type_string(message), size,
                  0u);
    // The socket is non-blocking: finish a partial write within a bounded
    // time, since half a message would corrupt the stream for the peer.
    const auto* bytes = reinterpret_cast<const uint8_t*>(message);
    size_t sent = 0;
    // One deadline covers the whole message and is not renewed by progress: if the first part took
    // 1500 ms, 500 ms are left for the rest. The steady clock keeps it independent of wall clock
    // changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    while (sent < size) {
        const ssize_t n = send(t->client_fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0) {
            pollfd p{t->client_fd, POLLOUT, 0};
            // The result of poll is not needed: the next send either moves on, fails for real, or
            // finds the time used up.
            poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        if (n < 0 && sent == 0) {
            zur_log_error("Failed to send message over TCP socket: %s", strerror(errno));
        } else {
            zur_log_error("Failed to send message over TCP socket: (%zu != %zu)", sent, size);
        }
        return -22;
    }
    return 0;
}

// Raises no event, so it can be called from inside a callback without causing another one.
ZUR_EXTERN_C void zur_disconnect_tcp_client(zur_tcp_transport_t* t)
{
    if (!t) return;
    if (t->client_fd < 0) {
        zur_log_warning("Trying to close unopened TCP connection");
        return;
    }
    zur_log_info("Disconnecting TCP client %s", t->client_address);
    // libev needs the watcher stopped before its descriptor is closed, since the number may be
    // reused for another file.
    if (t->loop) ev_io_stop(t->loop, &t->client_watcher);
    close(t->client_fd);
    t->client_fd = -1;
    t->client_address[0] = '\0';
    t->client_port = 0;
    t->input.clear();
    // clear alone keeps the capacity, which may have grown to the size of a large message.
    t->input.shrink_to_fit();
    ++t->generation;
}

// Must not be called from one of this transport's callbacks, whose callers still use the object.
// The client goes first, then the listener, each watcher stopped before its descriptor is closed.
ZUR_EXTERN_C void zur_destroy_tcp_transport(zur_tcp_transport_t* t)
{
    if (!t) return;
    if (t->client_fd >= 0) {
        zur_log_warning("TCP client not disconnected prior destroying transport.");
        zur_disconnect_tcp_client(t);
    }
    if (t->loop) ev_io_stop(t->loop, &t->listen_watcher);
    if (t->listen_fd >= 0) {
        zur_log_info("Closing master TCP socket");
        close(t->listen_fd);
    }
    delete t;
}

ZUR_EXTERN_C bool zur_tcp_transport_client_is_connected(const zur_tcp_transport_t* t)
{
    return t && t->client_fd >= 0;
}

ZUR_EXTERN_C uint16_t zur_tcp_transport_local_port(const zur_tcp_transport_t* t)
{
    if (!t || t->listen_fd < 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // If the socket cannot be asked, the requested port is the best answer left; it is 0 when the
    // system was to pick one.
    if (getsockname(t->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return t->port;
    return ntohs(address.sin_port);
}

// The list is consulted only at accept, so a change does not affect a client that is already
// connected.
ZUR_EXTERN_C void zur_tcp_transport_set_allowed_peers(zur_tcp_transport_t* t, const char* list)
{
    if (!t) return;
    if (!list || !*list) {
        t->restricted = false;
        t->allowed = zur::common::NetworkList();
        zur_log_info(
            "TCP transport accepts the aggregator from any address (peer-allowed-addresses is not set)");
        return;
    }
    t->restricted = true;
    t->allowed = zur::common::NetworkList(list, "[comm]", "peer-allowed-addresses");
    zur_log_info("TCP transport accepts the aggregator only from %s", list);
}
