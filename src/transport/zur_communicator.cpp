/*
 * Joins the TCP transport, the UCX transport, the page registry and a table of message handlers
 * into one connection to a single peer. Both transports report through OnTransportEvent: React
 * turns an event into a status, messages go on through Dispatch to their handler, and a non-zero
 * status makes Finish disconnect the peer. State is changed on the loop thread; other threads hand
 * work over with RunOnLoop, and RunPosted carries it out there. The object is created, started on
 * the thread that runs the loop, and destroyed; starting arms the wake-up before the transports
 * can raise events.
 */
#include "transport/zur_communicator.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "transport/zur_comm_service_record.h"
#include "transport/zur_communicator_state.h"

extern "C" uint64_t ucs_generate_uuid(uint64_t seed);

namespace zur::transport {

// The thread id is taken at creation and again at start, so zur_start_communicator has to be
// called on the thread that will run the loop.
bool OnLoopThread(const zur_communicator* c)
{
    return std::this_thread::get_id() == c->loop_thread;
}

// Runs the work at once on the loop thread, and also before the wake-up is armed, when no loop
// could pick it up. Otherwise the work is queued and the caller does not wait for it.
void RunOnLoop(zur_communicator* c, std::function<void()> work)
{
    if (OnLoopThread(c) || !c->wake_started) {
        work();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c->posted_mutex);
        c->posted.push_back(std::move(work));
    }
    // The libev call that may be made from other threads. Several sends can merge into one
    // callback, which is why RunPosted empties the whole queue.
    ev_async_send(c->loop, &c->wake);
}

} // namespace zur::transport

namespace {

using zur::transport::OnLoopThread;
using zur::transport::RunOnLoop;

// Packed with the first number in the low byte and the second in the next one: 1 and 5 give
// 0x0501.
constexpr uint32_t kVersion150 = 1u | (5u << 8);
constexpr uint32_t kVersion170 = 1u | (7u << 8);

// Wall-clock microseconds since the Unix epoch: 2 s and 500000 ns give 2000500. The value can jump
// when the system clock is set.
uint64_t RealTimeUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void RunPosted(struct ev_loop*, ev_async* watcher, int)
{
    auto* c = static_cast<zur_communicator*>(watcher->data);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(c->posted_mutex);
        // Takes the whole queue under the lock and runs it without the lock, so a posted function
        // can itself post or take a while without blocking other threads. Work added meanwhile
        // waits for the next wake-up.
        work.swap(c->posted);
    }
    for (auto& w : work)
        w();
}

void SetDisconnected(zur_communicator* c)
{
    c->connected = false;
    c->connected_since = 0;
}

// Sends a reply over TCP when there is a TCP transport (borrowing it), else
// over UCX (taking it).
int SendReply(zur_communicator* c, zur_message_t* message)
{
    // Callers need not set the id themselves, and they must not touch the message after this call:
    // it is freed below after a TCP send, or handed over to UCX.
    message->self_id = c->self_id;
    if (c->tcp) {
        const int status = zur_send_tcp_message(c->tcp, message);
        std::free(message);
        return status;
    }
    return zur_ucp_transport_send_message(c->ucp, message);
}

// The result is always -1, which makes Finish force the disconnect; this function only marks the
// state and reports the loss, while the endpoint is still there.
int UcxFailureSteps(zur_communicator* c)
{
    zur_log_error(
        "[comm] UCX operation failure detected. Disconnecting client and waiting for reconnection.");
    c->connected_since = 0;
    c->connected = false;
    zur::transport::SrConnectionLost(c, "YRN connection lost (UCX operation failure)");
    zur::transport::HealthLossReport(c, "UCX operation failure (endpoint timeout)");
    return -1;
}

// Runs when the send of the shutdown answer has ended, whether it succeeded or failed. The
// disconnect is not forced, and the loop is left only when the communicator was created to stop
// with its peer.
void ShutdownCompleteSteps(zur_communicator* c)
{
    zur_log_debug("[comm] zur_communicator_handle_shutdown_complete");
    zur_disconnect_client(c, false);
    if (c->stop_with_yrn && c->loop) {
        zur_log_debug("[comm] [%s] breaking event_loop", "zur_communicator_handle_shutdown_complete");
        ev_break(c->loop, EVBREAK_ONE);
    }
}

int Dispatch(zur_communicator* c, const zur_message_t* message)
{
    zur_log_debug("Received message %s size = %zu crc = %u", zur_message_type_string(message),
                  zur_message_wire_size(message), 0u);
    // The subtraction is unsigned and wraps for a type below the first one, so the condition below
    // tests the type itself as well as the index.
    const uint32_t index = uint32_t{message->type} - ZUR_MESSAGE_FIRST_TYPE;
    if (message->type >= ZUR_MESSAGE_FIRST_TYPE && index < ZUR_MESSAGE_TYPE_COUNT &&
        c->handlers[index].handler)
        return c->handlers[index].handler(message, c->handlers[index].user_data);
    zur_log_error("[comm] Unexpected message %s received from %s", zur_message_type_string(message),
                  c->client_name ? c->client_name : "");
    // A message without a handler is logged and otherwise ignored; a non-zero result would drop
    // the peer.
    return 0;
}

// A set client_name marks the one client slot as taken. The handshake is sent over TCP, whose send
// only borrows the message, so it is freed here whatever the outcome.
int NewClient(zur_communicator* c, const char* peer)
{
    if (c->client_name) {
        zur_log_error("Client %s has not been disconnected prior new connection", c->client_name);
        return -24;
    }
    c->client_name = strdup(peer ? peer : "");
    if (!c->client_name) return 1;
    zur_message_handshake_versions_t versions{{zur_version(), kVersion150, kVersion150, kVersion150,
                                               kVersion170, zur_ucp_transport_runtime_version(c->ucp)}};
    zur_message_t* handshake = zur_message_handshake(&versions);
    if (!handshake) return 1;
    handshake->self_id = c->self_id;
    const int status = zur_send_tcp_message(c->tcp, handshake);
    std::free(handshake);
    if (status != 0) {
        // The -1 below leads Finish to disconnect once more; that second call finds no client name
        // and skips the UCX part.
        zur_disconnect_client(c, true);
        return -1;
    }
    return 0;
}

// Runs on the loop thread and decides whether the peer stays: 0 keeps it, anything else
// disconnects it through Finish. What the data pointer means depends on the event: UCX messages
// belong to this function and are freed here, while TCP messages, the peer name and failure texts
// are borrowed.
int React(zur_communicator* c, int event, void* data)
{
    switch (event) {
    case ZUR_COMM_EVENT_TCP_CONNECTION_FAILED:
    case ZUR_COMM_EVENT_TCP_CONNECTION_LOST:
        SetDisconnected(c);
        zur::transport::HealthLossReport(c, "TCP connection lost");
        zur_ucp_page_registry_clear_registered_flags(c->registry);
        return -1;
    case ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED: return NewClient(c, static_cast<const char*>(data));
    case ZUR_COMM_EVENT_TCP_MESSAGE_RECEIVED: return Dispatch(c, static_cast<const zur_message_t*>(data));
    case ZUR_COMM_EVENT_UCX_ENDPOINT_CREATED: zur::transport::HealthConnectionBaseline(c); return 0;
    case ZUR_COMM_EVENT_UCX_ENDPOINT_CREATION_FAILED:
    case ZUR_COMM_EVENT_UCX_ENDPOINT_CLOSE_FAILED:
        // While devices are still being tried, a failed endpoint rules out just that candidate.
        // The scan moves on, and 0 keeps the peer for the next one.
        if (zur::transport::ScanChoosing(c)) {
            zur_log_warning("[ucx-select] UCX endpoint failure during probe; advancing");
            zur::transport::ScanAdvance(c);
            return 0;
        }
        return UcxFailureSteps(c);
    case ZUR_COMM_EVENT_UCX_ENDPOINT_CLOSED:
        SetDisconnected(c);
        zur::transport::SrConnectionLost(c, "YRN connection lost");
        zur::transport::HealthLossReport(c, "UCX endpoint closed");
        return -1;
    case ZUR_COMM_EVENT_UCX_MESSAGE_SENT:
    case ZUR_COMM_EVENT_UCX_MESSAGE_SEND_FAILED: {
        auto* message = static_cast<zur_message_t*>(data);
        // The type must be read before the message is freed. A null message counts as an ordinary
        // send.
        const bool shutdown = message && message->type == ZUR_SHUTDOWN_COMPLETED;
        std::free(message);
        if (shutdown) {
            ShutdownCompleteSteps(c);
            return 0;
        }
        // Other sent messages need nothing more; a failed send costs the connection.
        return event == ZUR_COMM_EVENT_UCX_MESSAGE_SENT ? 0 : UcxFailureSteps(c);
    }
    case ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVED: {
        auto* message = static_cast<zur_message_t*>(data);
        // Handlers only borrow the message: it is freed as soon as they return, so they copy
        // whatever they keep.
        const int status = Dispatch(c, message);
        std::free(message);
        return status;
    }
    case ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVE_FAILED: std::free(data); return UcxFailureSteps(c);
    case ZUR_COMM_EVENT_UCX_OPERATION_FAILED:
        // The order matters: the device scan is asked first, then a pending service-record
        // connect, and only a failure that neither of them takes counts as a lost connection.
        if (zur::transport::ScanChoosing(c)) {
            zur_log_warning("[ucx-select] UCX operation failed during probe: %s; advancing",
                            data ? static_cast<const char*>(data) : "");
            zur::transport::ScanAdvance(c);
            return 0;
        }
        if (zur::transport::SrOperationFailed(c, static_cast<const char*>(data))) return 0;
        zur_log_error("[comm] UCX operation failed: %s", data ? static_cast<const char*>(data) : "");
        return UcxFailureSteps(c);
    default: return 0;
    }
}

void Finish(zur_communicator* c, int status)
{
    // During destruction the transports can still report closed endpoints; starting a disconnect
    // from there would run on parts that are already being torn down.
    if (status != 0 && !c->destroying) zur_disconnect_client(c, true);
}

} // namespace

int zur::transport::OnTransportEvent(void* owner, int event, void* data)
{
    auto* c = static_cast<zur_communicator*>(owner);
    // Updated for every event from either transport, also for those raised off the loop.
    c->last_event = zur_take_timestamp();
    if (OnLoopThread(c)) {
        const int status = React(c, event, data);
        Finish(c, status);
        return status;
    }
    // Off the loop (a feed's send): free the message here, react on the loop.
    if (event == ZUR_COMM_EVENT_UCX_MESSAGE_SENT || event == ZUR_COMM_EVENT_UCX_MESSAGE_SEND_FAILED) {
        auto* message = static_cast<zur_message_t*>(data);
        // Nothing but the communicator is captured by the posted functions, so the message can be
        // freed here before they run. The caller gets 0 even for a failed send, because the
        // reaction comes later on the loop.
        const bool shutdown = message && message->type == ZUR_SHUTDOWN_COMPLETED;
        std::free(message);
        if (shutdown) {
            RunOnLoop(c, [c] { ShutdownCompleteSteps(c); });
        } else if (event == ZUR_COMM_EVENT_UCX_MESSAGE_SEND_FAILED) {
            RunOnLoop(c, [c] { Finish(c, UcxFailureSteps(c)); });
        }
        return 0;
    }
    // The only other event raised off the loop is a failure with a static text.
    RunOnLoop(c, [c, event, data] { Finish(c, React(c, event, data)); });
    return 0;
}

namespace {

using zur::transport::OnTransportEvent;

int OnPing(const zur_message_t* message, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    // A header-only message carries a value in its length field. The low 16 bits are sent back, so
    // 0x12345 is answered with 0x2345.
    zur_message_t* pong = zur_message_header_only(ZUR_MESSAGE_PONG, message->length & 0xFFFFu);
    if (!pong) return 1;
    return SendReply(c, pong);
}

// Connects to the address the peer sent and answers with our own: as UCP_ADDRESS over TCP, or as
// CLIENT_CONNECT over UCX when there is no TCP transport. The service-record job calls it too,
// with a message it built itself.
int OnUcpAddress(const zur_message_t* message, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    zur_message_ucp_address_t header;
    if (message->length < sizeof(header)) {
        zur_log_error("[comm] UCP_ADDRESS with %u bytes of payload is too short", message->length);
        return 4;
    }
    std::memcpy(&header, zur_message_payload_const(message), sizeof(header));
    // The test above ensures that the payload holds the header, so this subtraction cannot wrap.
    // With 100 bytes after the header, an announced length of up to 100 passes.
    if (header.address_length > message->length - sizeof(header)) {
        zur_log_error("[comm] UCP_ADDRESS announces an address of %llu bytes in %u bytes of payload",
                      static_cast<unsigned long long>(header.address_length), message->length);
        return 4;
    }
    const uint8_t* address = zur_message_payload_const(message) + sizeof(header);
    const bool choosing = zur::transport::ScanChoosing(c);
    // Stored before connecting, because a connect that fails moves the scan on from inside the
    // call.
    if (choosing) zur::transport::ScanKeepAddress(c, address, header.address_length);
    int status = zur_connect_ucp_client(c->ucp, address, header.address_length, c->run_over_tcp);
    // While choosing, the failed endpoint (event 501) has already advanced the
    // scan, which answered with the next candidate's address: keep the peer.
    if (status != 0) return choosing ? 0 : status;
    size_t own_length = 0;
    const void* own = zur_ucp_transport_address(c->ucp, &own_length);
    if (c->tcp) {
        // The message length has 32 bits, so header and address together must fit in it.
        if (own_length >= UINT32_MAX - sizeof(header)) return 1;
        zur_message_t* reply = zur_message_alloc(ZUR_MESSAGE_UCP_ADDRESS, sizeof(header) + own_length);
        if (!reply) return 1;
        // Only the value 1 is announced as 1; any other setting goes out as 0.
        zur_message_ucp_address_t out{static_cast<uint32_t>(c->run_over_tcp == 1 ? 1 : 0), 0, own_length};
        std::memcpy(zur_message_payload(reply), &out, sizeof(out));
        std::memcpy(zur_message_payload(reply) + sizeof(out), own, own_length);
        reply->self_id = c->self_id;
        status = zur_send_tcp_message(c->tcp, reply);
        std::free(reply);
        if (status != 0) return status;
        // Asked again and not taken from the earlier result, since the calls in between may have
        // moved the scan. The probe comes after our address was sent, as the peer needs it first.
        if (zur::transport::ScanChoosing(c)) zur::transport::ScanFirstProbe(c);
        return 0;
    }
    // Service-record mode: CLIENT_CONNECT over UCX.
    if (own_length >= UINT32_MAX - 72) return 1;
    zur_message_t* connect = zur_message_alloc(ZUR_MESSAGE_CLIENT_CONNECT, 72 + own_length);
    if (!connect) return 1;
    // Fixed layout: host name in bytes 0 to 63, port at 64, address length at 68, address from 72
    // on. An address of 100 bytes makes a payload of 172. The host name must have 64 readable
    // bytes.
    uint8_t* payload = zur_message_payload(connect);
    std::memcpy(payload, c->client_id->host_name, 64);
    std::memcpy(payload + 64, &c->client_id->port, 2);
    const auto length32 = static_cast<uint32_t>(own_length);
    std::memcpy(payload + 68, &length32, 4);
    std::memcpy(payload + 72, own, own_length);
    zur_log_error("Sending ZUR_MESSAGE_CLIENT_CONNECT: client_id: %s:%d address len:%d",
                  c->client_id->host_name, int{c->client_id->port}, static_cast<int>(own_length));
    connect->self_id = c->self_id;
    return zur_ucp_transport_send_message(c->ucp, connect);
}

// The peer is done with a page and names it by its registry index in the length field. The page is
// released before the event handler is told, so the handler can use it again. An unknown index
// returns 45, which disconnects the peer.
int OnDataRetrieved(const zur_message_t* message, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    const auto index = static_cast<uint16_t>(message->length & 0xFFFFu);
    if (!zur_ucp_page_registry_release_page(c->registry, index)) {
        zur_log_debug("[comm] Failed to locate page with registry index: %d\n", int{index});
        return 45;
    }
    if (c->event_handler) c->event_handler(nullptr, c->event_user_data);
    return 0;
}

// Clears the connected flag at once but keeps the endpoint, since the answer still has to go out
// over it. The disconnect follows in ShutdownCompleteSteps when that send has ended.
int OnShutdown(const zur_message_t*, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    zur_log_debug("[comm] on_message_zur_shutdown");
    c->connected = false;
    zur_message_t* done = zur_message_header_only(ZUR_SHUTDOWN_COMPLETED, 0);
    if (!done) return 1;
    done->self_id = c->self_id;
    return zur_ucp_transport_send_message(c->ucp, done);
}

} // namespace

// Builds the parts in the order of their dependence and returns null if one of them fails, after
// destroying what exists so far. The loop may be null here if zur_start_communicator gets one.
ZUR_EXTERN_C zur_communicator_t* zur_create_communicator(zur_client_id_t* client_id, uint16_t port,
                                                         int run_over_tcp, const char* sr_device,
                                                         const char* sr_suffix, struct ev_loop* loop,
                                                         bool stop_with_yrn)
{
    auto* c = new (std::nothrow) zur_communicator;
    if (!c) return nullptr;
    // Only the pointer is kept and it is not freed on destruction, so the client id must outlive
    // the communicator.
    c->client_id = client_id;
    c->loop = loop;
    c->stop_with_yrn = stop_with_yrn;
    c->loop_thread = std::this_thread::get_id();
    c->self_id = ucs_generate_uuid(port);
    zur_log_info("zur_communicator self_id: %lx", static_cast<unsigned long>(c->self_id));
    c->run_over_tcp = run_over_tcp;

    // The built-in handlers go in first. As a taken slot refuses a second handler, code that
    // registers later cannot replace them.
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_PING, OnPing, c);
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_SYNC_PING, on_message_sync_ping, c);
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_UCP_ADDRESS, OnUcpAddress, c);
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_GET_REMOTE_PAGES, on_message_get_remote_pages, c);
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_DATA_RETRIEVED, OnDataRetrieved, c);
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_CLIENT_CONNECT_ACCEPTED,
                                         on_message_client_connect_accepted, c);
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_CLIENT_CONNECT_REJECTED,
                                         on_message_client_connect_rejected, c);
    zur_communicator_set_message_handler(c, ZUR_SHUTDOWN, OnShutdown, c);

    // Port 0 means no TCP transport; replies and the connect request then travel over UCX.
    if (port != 0) {
        c->tcp = zur_create_tcp_transport(port, c->self_id, OnTransportEvent, c);
        if (!c->tcp) {
            zur_destroy_communicator(c);
            return nullptr;
        }
    }
    c->ucp = zur_create_ucp_transport(c->self_id, run_over_tcp, OnTransportEvent, c);
    if (!c->ucp) {
        zur_destroy_communicator(c);
        return nullptr;
    }
    // The registry works on the UCX context, so it is created after the UCX transport and
    // destroyed before it.
    c->registry = zur_create_ucp_page_registry(zur_ucp_transport_context(c->ucp));
    if (!c->registry) {
        zur_log_error("Data page registration failed");
        zur_destroy_communicator(c);
        return nullptr;
    }
    // A device that cannot be used is logged and does not make the creation fail.
    if (sr_device) zur::transport::SrSetUp(c, sr_device, sr_suffix);
    return c;
}

// Also takes a partly built communicator, as creation calls it on failure. It stops a libev
// watcher, so it belongs on the loop thread; work that is still queued is dropped without being
// run.
ZUR_EXTERN_C void zur_destroy_communicator(zur_communicator_t* c)
{
    if (!c) return;
    // Set first, so that events raised by the teardown below no longer make Finish disconnect.
    c->destroying = true;
    if (c->wake_started && c->loop) ev_async_stop(c->loop, &c->wake);
    zur::transport::ScanDestroy(c);
    zur_destroy_ucp_page_registry(c->registry);
    c->registry = nullptr;
    if (c->ucp) {
        zur_disconnect_ucp_client(c->ucp, true);
        zur_stop_ucp_transport(c->ucp, nullptr);
    }
    zur_destroy_ucp_transport(c->ucp);
    zur_destroy_tcp_transport(c->tcp);
    // Comes after the transports, because their closing events can still reach SrConnectionLost,
    // which needs this state.
    zur::transport::SrRelease(c);
    std::free(c->client_name);
    delete c;
}

// The first handler for a type wins and later ones are refused. User data is stored as given and
// must stay valid as long as messages can arrive.
ZUR_EXTERN_C bool zur_communicator_set_message_handler(zur_communicator_t* c, uint32_t type,
                                                       zur_message_handler_t handler, void* user_data)
{
    if (!c) return false;
    // The first comparison keeps the unsigned subtraction from wrapping for a type below the
    // range.
    if (type < ZUR_MESSAGE_FIRST_TYPE || type - ZUR_MESSAGE_FIRST_TYPE >= ZUR_MESSAGE_TYPE_COUNT) {
        zur_log_error("[comm] failed to register unsupported message of type %s (%d)",
                      zur_message_type_to_string(type), static_cast<int>(type));
        return false;
    }
    zur_comm_handler_entry& entry = c->handlers[type - ZUR_MESSAGE_FIRST_TYPE];
    if (entry.handler) {
        zur_log_error("[comm] failed to register message of type %s: already registered",
                      zur_message_type_to_string(type));
        return false;
    }
    entry.handler = handler;
    entry.user_data = user_data;
    return true;
}

// Only kind 0 exists and it takes one callback, which OnDataRetrieved calls after a page was
// released. Registering null leaves the slot free.
ZUR_EXTERN_C bool zur_communicator_set_event_handler(zur_communicator_t* c, int kind,
                                                     zur_comm_event_handler_t callback, void* user_data)
{
    if (!c) return false;
    if (kind != 0) {
        zur_log_error("[comm] failed to register unsupported event %d", kind);
        return false;
    }
    if (c->event_handler) {
        zur_log_error("[comm] failed to register event %d: already registered", kind);
        return false;
    }
    c->event_handler = callback;
    c->event_user_data = user_data;
    return true;
}

ZUR_EXTERN_C void zur_communicator_set_clock_sync_enabled(zur_communicator_t* c, bool enabled)
{
    if (c) c->clock_sync_enabled = enabled;
}

// The list concerns the TCP transport alone; without one the call has no effect.
ZUR_EXTERN_C void zur_communicator_set_allowed_peers(zur_communicator_t* c, const char* list)
{
    if (c && c->tcp) zur_tcp_transport_set_allowed_peers(c->tcp, list);
}

// Has to run on the loop thread, whose id it records. A loop passed here replaces the one from
// creation, and one of the two must be set.
ZUR_EXTERN_C void zur_start_communicator(zur_communicator_t* c, struct ev_loop* loop)
{
    if (!c) return;
    if (loop) c->loop = loop;
    c->loop_thread = std::this_thread::get_id();
    ev_async_init(&c->wake, RunPosted);
    c->wake.data = c;
    ev_async_start(c->loop, &c->wake);
    // From here RunOnLoop queues work from other threads, so the watcher has to be active before
    // this is set and before the transports start.
    c->wake_started = true;
    // A configured device scan gets the first chance; the UCX transport is started here when there
    // is none or when the scan did not begin.
    if (!c->device_scan || !zur::transport::ScanBegin(c)) zur_start_ucp_transport(c->ucp, c->loop);
    if (c->tcp) zur_start_tcp_transport(c->tcp, c->loop);
    zur::transport::HealthStartupCheck(c);
    // Comes last because its job connects over the UCX transport started above.
    zur::transport::SrStart(c);
    zur_log_info("Communicator started");
}

// Stops the UCX transport only; the TCP transport and the wake-up watcher stay until the
// communicator is destroyed.
ZUR_EXTERN_C void zur_stop_communicator(zur_communicator_t* c, struct ev_loop* loop)
{
    if (!c) return;
    zur_stop_ucp_transport(c->ucp, loop);
    zur_log_info("Communicator stopped");
}

ZUR_EXTERN_C int zur_connect_client(void)
{
    zur_log_info("Connecting client...");
    return 0;
}

// Can be called again for the same loss: without a client name the UCX part is skipped, and TCP is
// closed only if still connected. The registry flags and page locks are reset each time, so the
// pages do not stay tied to a peer that is gone.
ZUR_EXTERN_C void zur_disconnect_client(zur_communicator_t* c, bool force)
{
    if (!c) return;
    zur_log_info("Requested to disconnect %s client", c->client_name ? "active" : "");
    SetDisconnected(c);
    if (c->client_name) {
        zur_log_info("Disconnecting client %s", c->client_name);
        zur_disconnect_ucp_client(c->ucp, force);
        std::free(c->client_name);
        c->client_name = nullptr;
    }
    // Also a TCP peer that never got a name (its set-up failed).
    if (c->tcp && zur_tcp_transport_client_is_connected(c->tcp)) zur_disconnect_tcp_client(c->tcp);
    zur_ucp_page_registry_clear_registered_flags(c->registry);
    zur_communicator_reset_all_page_locks(c);
}

ZUR_EXTERN_C bool zur_communicator_register_data_page(zur_communicator_t* c, zur_data_page_t* page)
{
    return c && zur_ucp_page_registry_append(c->registry, page);
}

ZUR_EXTERN_C bool zur_communicator_unregister_data_page(zur_communicator_t* c, zur_data_page_t* page)
{
    return c && zur_ucp_page_registry_remove(c->registry, page);
}

// Sends only the 16-bit registry index of the page, not its contents. An unregistered page returns
// 45 and leaves the connection alone.
ZUR_EXTERN_C int zur_communicator_send_data_page(zur_communicator_t* c, zur_data_page_t* page)
{
    if (!c) return 45;
    uint16_t index = 0;
    if (!zur_ucp_page_registry_get_page_index(c->registry, page, &index)) {
        zur_log_error("[comm] failed to send unregistered data page %p", static_cast<void*>(page));
        return 45;
    }
    zur_message_t* ready = zur_message_header_only(ZUR_MESSAGE_DATA_READY, index);
    int status = 1;
    if (ready) {
        ready->self_id = c->self_id;
        // UCX takes the message over, so it is not freed here even when the send fails.
        status = zur_ucp_transport_send_message(c->ucp, ready);
    }
    // This may be a feed's thread, so the disconnect is handed to the loop. The caller gets the
    // failure at once, possibly before the peer is dropped.
    if (status != 0) RunOnLoop(c, [c] { zur_disconnect_client(c, true); });
    return status;
}

ZUR_EXTERN_C void zur_communicator_reset_all_page_locks(zur_communicator_t* c)
{
    if (c) zur_ucp_page_registry_reset_locks(c->registry);
}

// Tells whether a UCX client exists, which can be true before zur_communicator_is_connected: that
// flag waits until pages were announced or the aggregator accepted.
ZUR_EXTERN_C bool zur_communicator_client_connected(zur_communicator_t* c)
{
    return c && c->ucp && zur_ucp_client_connected(c->ucp);
}

ZUR_EXTERN_C bool zur_comm_tcp_client_is_connected(zur_communicator_t* c)
{
    return c && c->tcp && zur_tcp_transport_client_is_connected(c->tcp);
}

// Returns 1 when the offset was applied, 2 when another owner holds it, and 0 when nothing was
// proposed or an argument is null. Only the lowest flag bit counts: flags 3 propose an offset,
// flags 2 do not.
ZUR_EXTERN_C int zur_communicator_apply_clock_sync_proposal(zur_communicator_t* c,
                                                            const zur_message_sync_ping_t* payload)
{
    if (!c || !payload) return 0;
    int result = 0;
    if (payload->flags & 1u) {
        // Claimed before it is set, so an offset that belongs to another part of the program is
        // not overwritten.
        if (zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC)) {
            const bool monotonic = zur_timestamp_monotonic_timestamps_enabled();
            if (monotonic) {
                zur_timestamp_set_offset_monotonic(payload->offset_usec,
                                                   ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC);
            } else {
                zur_timestamp_set_offset(payload->offset_usec);
            }
            // The first applied offset is logged as information and later ones as debug output,
            // because updates can come with every ping.
            if (!c->clock_sync_active) {
                c->clock_sync_active = true;
                zur_log_info("[comm] clock-sync activated: offset=%ld us (%s, owner=heartbeat)",
                             static_cast<long>(payload->offset_usec),
                             monotonic ? "monotonic" : "bidirectional");
            } else {
                zur_log_debug("[comm] clock-sync update: offset=%ld us",
                              static_cast<long>(payload->offset_usec));
            }
            result = 1;
        } else {
            // Reported once per communicator; further refusals still return 2.
            if (!c->clock_sync_conflict_reported) {
                c->clock_sync_conflict_reported = true;
                zur_log_info(
                    "[comm] clock-sync proposal ignored: timestamp offset owned by another subsystem "
                    "(owner=%d)",
                    zur_timestamp_offset_get_owner());
            }
            result = 2;
        }
    }
    // Recorded even if the offset was refused or not proposed, with the owner as it stands after
    // the claim above.
    zur_clock_sync_state_record(payload->offset_usec, payload->peer_value, zur_timestamp_offset_get_owner());
    return result;
}

ZUR_EXTERN_C int on_message_sync_ping(const zur_message_t* message, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    if (!c->clock_sync_enabled) return 0;
    // Taken before anything is parsed, and the send time just before the reply is filled in. The
    // peer can then subtract our handling time: received at 1000 and sent at 1040 means 40
    // microseconds spent here.
    const uint64_t received = RealTimeUsec();
    if (message->length < sizeof(zur_message_sync_ping_t)) {
        zur_log_error("[comm] received SYNC_PING with truncated payload (%u < %zu)", message->length,
                      sizeof(zur_message_sync_ping_t));
        return 4;
    }
    zur_message_sync_ping_t ping;
    std::memcpy(&ping, zur_message_payload_const(message), sizeof(ping));
    zur_communicator_apply_clock_sync_proposal(c, &ping);
    zur_message_t* pong = zur_message_alloc(ZUR_MESSAGE_SYNC_PONG, sizeof(zur_message_sync_pong_t));
    if (!pong) return 1;
    zur_message_sync_pong_t out{};
    out.sequence = ping.sequence;
    out.echo = ping.echo;
    out.receive_time_usec = received;
    out.send_time_usec = RealTimeUsec();
    std::memcpy(zur_message_payload(pong), &out, sizeof(out));
    return SendReply(c, pong);
}

ZUR_EXTERN_C int on_message_get_remote_pages(const zur_message_t*, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    // No pages are sent while the device is undecided; 0 keeps the peer connected.
    if (zur::transport::ScanChoosing(c)) {
        zur_log_debug("[ucx-select] deferring GET_REMOTE_PAGES until a device is selected");
        return 0;
    }
    return zur::transport::AnnouncePages(c);
}

// Sends one REMOTE_PAGE message for each page not announced yet. With 3 pages of which the first
// is known, the other two go out. A failure returns at once and leaves the connected flag as it
// was.
int zur::transport::AnnouncePages(zur_communicator* c)
{
    bool announced = false;
    const uint16_t count = zur_ucp_page_registry_count(c->registry);
    for (uint16_t i = 0; i < count; ++i) {
        // A heap copy that this function must free, or null when there is nothing to announce for
        // the index.
        zur_remote_page_t* copy = zur_ucp_page_registry_take_unannounced(c->registry, i);
        if (!copy) {
            zur_log_debug(
                "[comm] on_message_get_remote_pages() skipping re-register of already-registered page: %d",
                int{i});
            continue;
        }
        zur_message_t* message = zur_message_alloc(ZUR_MESSAGE_REMOTE_PAGE, copy->size);
        if (!message) {
            std::free(copy);
            return 1;
        }
        std::memcpy(zur_message_payload(message), copy, copy->size);
        std::free(copy);
        message->self_id = c->self_id;
        announced = true;
        const int status = zur_ucp_transport_send_message(c->ucp, message);
        if (status != 0) return status;
    }
    if (announced) {
        // The time is stored before the flag, so a thread that sees the connection up also finds
        // its start time. A request that finds no new page changes neither.
        c->connected_since = zur_take_timestamp();
        c->connected = true;
    }
    return 0;
}

// Takes the message over in every case: it is freed here when there is no communicator and belongs
// to UCX otherwise, so the caller must not use it afterwards.
ZUR_EXTERN_C int zur_communicator_send_message(zur_communicator_t* c, zur_message_t* message)
{
    if (!message) return 1;
    if (!c) {
        std::free(message);
        return -33;
    }
    message->self_id = c->self_id;
    return zur_ucp_transport_send_message(c->ucp, message);
}

// Reads an atomic, as do the connected-since and last-event getters below, so other threads may
// ask without going through the loop.
ZUR_EXTERN_C bool zur_communicator_is_connected(const zur_communicator_t* c)
{
    return c && c->connected.load();
}

ZUR_EXTERN_C uint64_t zur_communicator_connected_since(const zur_communicator_t* c)
{
    return c ? c->connected_since.load() : 0;
}

ZUR_EXTERN_C uint64_t zur_communicator_last_event_time(const zur_communicator_t* c)
{
    return c ? c->last_event.load() : 0;
}

ZUR_EXTERN_C uint64_t zur_communicator_self_id(const zur_communicator_t* c)
{
    return c ? c->self_id : 0;
}

ZUR_EXTERN_C uint16_t zur_communicator_tcp_port(const zur_communicator_t* c)
{
    return c && c->tcp ? zur_tcp_transport_local_port(c->tcp) : 0;
}
