/*
 * Exchanges tagged messages with one peer through a UCP worker whose event descriptor is watched
 * by a libev loop. Each wakeup runs a cycle that progresses the worker, reports finished requests,
 * receives waiting messages and arms the descriptor again before the loop sleeps. Operations UCX
 * cannot finish at once are kept in `requests`; their UCX callbacks only set a flag, and the next
 * cycle turns that flag into an event for the owner. Message buffers travel with their events and
 * are not freed here after a callback has taken them. The mutex guards the request list and the
 * endpoint.
 */
#include "transport/zur_ucp_transport.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <cstdlib>
#include <cstring>
#include <ev.h>
#include <memory>
#include <mutex>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

// The two bytes UCX keeps in front of every request for us.
struct RequestData {
    // Set last by the completion callbacks with release order and read with acquire order, so
    // whoever sees 1 also sees the matching `status`.
    uint8_t completed;
    // One byte is enough, as UCS status codes lie between -100 and 1.
    int8_t status;
};

// One operation in flight. A null `request` marks a free place that the next operation may take;
// `event` is the one to raise on success, and `message` is the buffer that must live until the
// operation ends.
struct Slot {
    void* request = nullptr;
    int event = 0;
    void* message = nullptr;
    size_t length = 0; // bytes a receive delivers
};

// Cycles in a row whose ucp_worker_arm fails before the handler gives up
// until the next readiness; the failure has been reported by then.
constexpr int kMaxArmFailures = 8;

// Used when running over TCP without ZUR_UCX_TLS_TCP; UCX_TLS limits the transports UCX may choose
// from.
const char* kDefaultTcpTls = "self,tcp,mm,cm,cma";

} // namespace

struct zur_ucp_transport {
    ev_io watcher{};
    struct ev_loop* loop = nullptr;
    ucp_context_h context = nullptr;
    ucp_worker_h worker = nullptr;
    // Allocated by UCX and released through the worker, so it must go before the worker does.
    ucp_address_t* address = nullptr;
    size_t address_length = 0;
    // Doubles as the mark of an existing connection: while it is set, zur_connect_ucp_client
    // refuses another one.
    void* peer_address = nullptr;
    size_t peer_address_length = 0;
    ucp_ep_h endpoint = nullptr;
    zur_comm_event_cb_t callback = nullptr;
    void* owner = nullptr;
    uint64_t self_id = 0;
    // Requests in flight. It grows instead of refusing, so a buffer always
    // lives until UCX completes its request.
    std::vector<Slot> requests;
    // Not recursive. Sending and the check of scheduled requests let go of it before raising
    // events, because a callback may well send again.
    std::mutex mutex;
};

namespace {

// What `data` is depends on the event: a heap message for message events, a constant status text
// for UCX_OPERATION_FAILED, null for the endpoint events. A callback must therefore look at the
// event before it frees anything.
void Raise(zur_ucp_transport* t, int event, void* data)
{
    const char* name = zur_comm_event_to_string(event);
    if (name) {
        zur_log_debug("%s %s", "raise_event", name);
    } else {
        zur_log_debug("Unknown type of ZUR communication event %x", event);
    }
    if (t->callback) t->callback(t->owner, event, data);
}

// The caller must hold the mutex. Free places are filled first, so the list grows only to the
// highest number of requests in flight at one time.
void KeepLocked(zur_ucp_transport* t, void* request, int event, void* message, size_t length)
{
    for (Slot& slot : t->requests) {
        if (!slot.request) {
            slot = Slot{request, event, message, length};
            return;
        }
    }
    t->requests.push_back(Slot{request, event, message, length});
}

// Receives one probed message: 0, or a status that ends the cycle.
int Receive(zur_ucp_transport* t, ucp_tag_message_h probed, const ucp_tag_recv_info_t& info)
{
    zur_log_debug("[ucp] Receiving message");
    const size_t length = info.length;
    // The buffer gets a header's worth of slack so a short message can still
    // be received (and released inside UCX) before it is refused.
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, length + ZUR_MESSAGE_HEADER_SIZE));
    if (!buffer) {
        zur_log_error("[ucp] Failed to allocate message of size %ld: %s", static_cast<long>(length),
                      strerror(errno));
        return 1;
    }
    ucs_status_ptr_t request = ucp_tag_msg_recv_nb(t->worker, buffer, length, ucp_dt_make_contig(1), probed,
                                                   zur_ucp_request_receive_callback);
    if (request == nullptr) {
        zur_log_debug("[ucp] Receive operation completed immediately");
    } else if (UCS_PTR_IS_ERR(request)) {
        zur_log_error("[ucp] Receive operation failed: %s", ucs_status_string(UCS_PTR_STATUS(request)));
        std::free(buffer);
        return -33;
    } else {
        zur_log_debug("[ucp] Receive operation has been scheduled for async processing");
        std::lock_guard<std::mutex> lock(t->mutex);
        // The request may already have completed before it is stored. Nothing is lost, because
        // completion is recorded inside the request and the next check finds it; the size check
        // also happens there.
        KeepLocked(t, request, ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVED, buffer, length);
        return 0;
    }
    if (length < ZUR_MESSAGE_HEADER_SIZE) {
        zur_log_error("[ucp] Unexpected UCP message length %ld < %ld", static_cast<long>(length),
                      static_cast<long>(ZUR_MESSAGE_HEADER_SIZE));
        std::free(buffer);
        return 4;
    }
    // The header's own length comes from the peer, so it is compared with the bytes that really
    // arrived before the owner is allowed to follow it.
    if (zur_message_check_received(buffer, length) != 0) {
        zur_log_error("[ucp] %s of wire size %zu is longer than the %zu bytes received",
                      zur_message_type_string(reinterpret_cast<zur_message_t*>(buffer)),
                      zur_message_wire_size(reinterpret_cast<zur_message_t*>(buffer)), length);
        std::free(buffer);
        return 4;
    }
    // The buffer goes to the callback for good and is not freed here, unlike in the refusals
    // above.
    Raise(t, ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVED, buffer);
    return 0;
}

// Loops until nothing is left to do and the descriptor is armed, since the descriptor reports only
// what happens after arming. With three messages waiting, the probe hits three times and the
// fourth pass arms and returns 0. A status other than 0 from Receive ends the cycle and goes to
// the caller.
int ProgressCycle(zur_ucp_transport* t)
{
    int arm_failures = 0;
    for (;;) {
        while (ucp_worker_progress(t->worker) != 0) {
        }
        // Runs after the progress calls, which are what completes requests, and before arming, so
        // a finished request is not left waiting for the next wakeup.
        zur_ucp_transport_check_scheduled_requests(t);
        ucp_tag_recv_info_t info{};
        // The full mask asks for an exact tag match. The 1 takes the message out of the matching
        // queue, so it must then be received through the returned handle.
        ucp_tag_message_h probed = ucp_tag_probe_nb(t->worker, ZUR_UCP_TAG, ~ucp_tag_t{0}, 1, &info);
        if (probed) {
            const int status = Receive(t, probed, info);
            if (status != 0) return status;
            continue;
        }
        const ucs_status_t armed = ucp_worker_arm(t->worker);
        if (armed == UCS_OK) return 0;
        // Busy means new events came in since the last progress call. Going to sleep now could
        // miss them, so the cycle starts over; this is normal and does not count as a failure.
        if (armed == UCS_ERR_BUSY) continue;
        zur_log_error("[ucp] Failed to arm worker watcher: %s", ucs_status_string(armed));
        Raise(t, ZUR_COMM_EVENT_UCX_OPERATION_FAILED, const_cast<char*>(ucs_status_string(armed)));
        if (++arm_failures >= kMaxArmFailures) {
            zur_log_error("[ucp] worker could not be armed %d times in a row; waiting for the next event",
                          arm_failures);
            return 0;
        }
    }
}

// Negative statuses are UCS codes with a text of their own; the positive ones are local to Receive
// and have none.
void OnWorkerEvent(struct ev_loop*, ev_io* watcher, int)
{
    auto* t = static_cast<zur_ucp_transport*>(watcher->data);
    const int status = ProgressCycle(t);
    if (status != 0) {
        const char* text =
            status < 0 ? ucs_status_string(static_cast<ucs_status_t>(status)) : "Unknown status";
        zur_log_warning("UCP progress returned status: %s", text);
        Raise(t, ZUR_COMM_EVENT_UCX_OPERATION_FAILED, const_cast<char*>(text));
    }
}

// UCX calls this from within worker progress when the peer fails. It only reports; the endpoint
// stays set until the owner disconnects.
void OnEndpointError(void* arg, ucp_ep_h, ucs_status_t status)
{
    auto* t = static_cast<zur_ucp_transport*>(arg);
    zur_log_debug("[ucp] end point failure %s", ucs_status_string(status));
    Raise(t, ZUR_COMM_EVENT_UCX_OPERATION_FAILED, const_cast<char*>(ucs_status_string(status)));
}

} // namespace

extern "C" uint64_t ucs_generate_uuid(uint64_t seed);

// UCX runs this when the request memory is first set up, not on each reuse;
// zur_ucp_request_release_callback resets the bytes for later uses.
ZUR_EXTERN_C void zur_ucp_request_init_callback(void* request)
{
    auto* data = static_cast<RequestData*>(request);
    __atomic_store_n(&data->completed, 0, __ATOMIC_RELEASE);
    data->status = 0;
}

// Does no more than record the result, as it runs inside UCX. The event is raised later by
// zur_ucp_transport_check_scheduled_requests, outside UCX's call stack and without the mutex.
ZUR_EXTERN_C void zur_ucp_request_send_callback(void* request, ucs_status_t status)
{
    auto* data = static_cast<RequestData*>(request);
    // Stored before the flag; in the other order a reader could see a completed request with the
    // status of an earlier use.
    data->status = static_cast<int8_t>(status);
    __atomic_store_n(&data->completed, 1, __ATOMIC_RELEASE);
    zur_log_debug("[ucp] send request %p completed with status %s", request, ucs_status_string(status));
}

ZUR_EXTERN_C void zur_ucp_request_receive_callback(void* request, ucs_status_t status, ucp_tag_recv_info_t*)
{
    auto* data = static_cast<RequestData*>(request);
    data->status = static_cast<int8_t>(status);
    __atomic_store_n(&data->completed, 1, __ATOMIC_RELEASE);
    zur_log_debug("[ucp] receive request %p completed with status %s", request, ucs_status_string(status));
}

// Not a UCX callback despite its name: the code here calls it once it is done with a request.
ZUR_EXTERN_C void zur_ucp_request_release_callback(void* request)
{
    auto* data = static_cast<RequestData*>(request);
    // UCX reuses freed requests without running the init callback again. A flag left at 1 would
    // make the next operation look finished at once, and its buffer would be handed on too early.
    data->completed = 0;
    data->status = 0;
    ucp_request_free(request);
}

// Only the value 1 switches TCP mode on; any other leaves the environment as it is. A non-empty
// ZUR_UCX_TLS_TCP wins over the default, and either one replaces an existing UCX_TLS.
ZUR_EXTERN_C void zur_update_ucx_tls(int run_over_tcp)
{
    if (run_over_tcp != 1) return;
    const char* user = getenv("ZUR_UCX_TLS_TCP");
    std::string value = kDefaultTcpTls;
    if (user && *user) {
        zur_log_info("[ucp] user specified ZUR_UCX_TLS_TCP=%s to set as UCX_TLS instead of default %s", user,
                     kDefaultTcpTls);
        value = user;
    }
    // The caller holds the environment lock for writing (see creation).
    const char* current = getenv("UCX_TLS");
    if (current && *current) {
        zur_log_warning("[ucp] UCX_TLS is set to '%s', will be updated to run over TCP -> %s", current,
                        value.c_str());
    } else {
        zur_log_info("[ucp] run over TCP mode - set UCX_TLS=%s", value.c_str());
    }
    setenv("UCX_TLS", value.c_str(), 1);
}

// The empty function object means that there is no extra environment step to run.
ZUR_EXTERN_C zur_ucp_transport_t* zur_create_ucp_transport(uint64_t self_id, int run_over_tcp,
                                                           zur_comm_event_cb_t callback, void* owner)
{
    return zur::transport::CreateUcpTransport(self_id, run_over_tcp, callback, owner, {});
}

// Builds the context, the worker, its address and its event descriptor in that order. Once the
// context exists, failures go through zur_destroy_ucp_transport, which skips what was not created
// yet. The watcher is only prepared here; nothing is received before zur_start_ucp_transport.
zur_ucp_transport_t* zur::transport::CreateUcpTransport(uint64_t self_id, int run_over_tcp,
                                                        zur_comm_event_cb_t callback, void* owner,
                                                        const std::function<bool()>& set_environment)
{
    unsigned major = 0, minor = 0, release = 0;
    ucp_get_version(&major, &minor, &release);
    zur_log_info("%-24s : %u (%u.%u)", "UCP build version", unsigned{UCP_API_VERSION},
                 unsigned{UCP_API_MAJOR}, unsigned{UCP_API_MINOR});
    char runtime[32];
    std::snprintf(runtime, sizeof(runtime), "%u.%u.%u", major, minor, release);
    // Packed the same way as UCP_API_VERSION, so the two logged numbers can be compared: 1.12
    // gives 0x010C0000, or 17563648. The release number appears only in the text.
    zur_log_info("%-24s : %u (%s)", "UCP runtime version", (major << 24) | (minor << 16), runtime);

    auto t = std::make_unique<zur_ucp_transport>();
    t->owner = owner;
    t->callback = callback;
    t->self_id = self_id;

    ucp_params_t params{};
    params.field_mask =
        UCP_PARAM_FIELD_FEATURES | UCP_PARAM_FIELD_REQUEST_SIZE | UCP_PARAM_FIELD_REQUEST_INIT;
    // Tags carry the messages, RMA allows remote access to mapped memory, and wakeup is required
    // for the worker's event descriptor.
    params.features = UCP_FEATURE_TAG | UCP_FEATURE_RMA | UCP_FEATURE_WAKEUP;
    params.request_size = sizeof(RequestData);
    params.request_init = zur_ucp_request_init_callback;
    ucs_status_t status;
    {
        // UCX reads UCX_* when the context is made: no other thread may
        // change the environment from the first setenv until then.
        zur_env_write_lock();
        // Runs before the TLS update, so in TCP mode the value set there replaces any UCX_TLS this
        // function may have set.
        if (set_environment && !set_environment()) {
            zur_env_write_unlock();
            return nullptr;
        }
        zur_update_ucx_tls(run_over_tcp);
        status = ucp_init_version(UCP_API_MAJOR, UCP_API_MINOR, &params, nullptr, &t->context);
        zur_env_write_unlock();
    }
    if (status != UCS_OK) {
        zur_log_error("[ucp] transport failed to initialize context %s.", ucs_status_string(status));
        // Nothing but the struct exists yet, so the unique_ptr frees all there is.
        return nullptr;
    }
    ucp_worker_params_t worker_params{};
    worker_params.field_mask = UCP_WORKER_PARAM_FIELD_THREAD_MODE;
    // Lets several threads use the worker at once: a send may come from another thread while the
    // loop progresses it.
    worker_params.thread_mode = UCS_THREAD_MODE_MULTI;
    status = ucp_worker_create(t->context, &worker_params, &t->worker);
    if (status != UCS_OK) {
        zur_log_error("[ucp] transport failed to create worker: %s", ucs_status_string(status));
        // release hands the object over to the destroy function, which deletes it; otherwise the
        // unique_ptr would delete it a second time.
        zur_destroy_ucp_transport(t.release());
        return nullptr;
    }
    status = ucp_worker_get_address(t->worker, &t->address, &t->address_length);
    if (status != UCS_OK) {
        zur_log_error("UCP transport failed to get worker's address: %s", ucs_status_string(status));
        zur_destroy_ucp_transport(t.release());
        return nullptr;
    }
    zur_log_debug("[ucp] worker created with address len = %zu, crc = %u", t->address_length, 0u);
    int fd = -1;
    // The descriptor belongs to the worker and goes away with it, so it is not closed anywhere
    // here.
    status = ucp_worker_get_efd(t->worker, &fd);
    if (status != UCS_OK) {
        zur_log_error("Failed to get effective file descriptor of UPC worker: %s", ucs_status_string(status));
        zur_log_error("Failed to allocate incoming message placeholder");
        zur_destroy_ucp_transport(t.release());
        return nullptr;
    }
    // Read readiness only: the descriptor wakes up for worker events, and
    // write readiness of an always-writable descriptor would spin the loop.
    ev_io_init(&t->watcher, OnWorkerEvent, fd, EV_READ);
    t->watcher.data = t.get();
    zur_log_info("UCP transport successfully initialized.");
    return t.release();
}

ZUR_EXTERN_C void zur_start_ucp_transport(zur_ucp_transport_t* t, struct ev_loop* loop)
{
    if (!t || !loop) return;
    t->loop = loop;
    ev_io_start(loop, &t->watcher);
    // The descriptor signals nothing until it has been armed once, so the first cycle runs by
    // hand. Callbacks can therefore fire before this function returns. A bad status is only logged
    // here, while OnWorkerEvent also raises an event for it.
    const int status = ProgressCycle(t);
    if (status != 0) zur_log_warning("UCP progress returned status: %s", "Unknown status");
}

ZUR_EXTERN_C void zur_stop_ucp_transport(zur_ucp_transport_t* t, struct ev_loop* loop)
{
    if (!t) return;
    // A null loop means the one given at start. Stopping twice does no harm, so a later destroy
    // may stop the watcher again.
    struct ev_loop* l = loop ? loop : t->loop;
    if (l) ev_io_stop(l, &t->watcher);
}

// Tears down in dependency order: watcher, endpoint, requests, address, worker, context. Memory
// mapped with this context, such as the registry's pages, has to be unmapped before. No other
// thread may use the transport any more, and it must not be called from one of its own callbacks.
ZUR_EXTERN_C void zur_destroy_ucp_transport(zur_ucp_transport_t* t)
{
    if (!t) return;
    zur_log_debug("[ucp] Destroying UCP transport...");
    if (t->loop) ev_io_stop(t->loop, &t->watcher);
    if (t->endpoint) zur_disconnect_ucp_client(t, true);
    // Requests still in flight: cancel them and let UCX finish them before
    // their buffers go.
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        for (Slot& slot : t->requests) {
            if (!slot.request) continue;
            // Completed requests need no cancelling. A cancelled one still has to complete through
            // progress, which the loop below drives.
            if (!static_cast<RequestData*>(slot.request)->completed)
                ucp_request_cancel(t->worker, slot.request);
        }
    }
    if (t->worker) {
        // Timestamps are in microseconds, so this is 2 seconds from now; a peer that does not
        // respond cannot hold up the shutdown for longer.
        const uint64_t deadline = zur_take_timestamp() + 2000000;
        for (;;) {
            bool pending = false;
            {
                std::lock_guard<std::mutex> lock(t->mutex);
                for (Slot& slot : t->requests)
                    pending =
                        pending || (slot.request && !static_cast<RequestData*>(slot.request)->completed);
            }
            if (!pending || zur_take_timestamp() > deadline) break;
            ucp_worker_progress(t->worker);
        }
    }
    for (Slot& slot : t->requests) {
        if (!slot.request) continue;
        zur_ucp_request_release_callback(slot.request);
        // No event is raised for these requests, so the buffer is freed here instead of by the
        // owner. That includes messages that had arrived but were not reported yet.
        std::free(slot.message);
    }
    t->requests.clear();
    if (t->address) {
        zur_log_debug("[ucp] Release UCP worker address");
        ucp_worker_release_address(t->worker, t->address);
    }
    if (t->worker) {
        zur_log_debug("[ucp] Destroy UCP worker");
        ucp_worker_destroy(t->worker);
    }
    if (t->context) {
        zur_log_debug("[ucp] Cleanup UCP context");
        ucp_cleanup(t->context);
    }
    std::free(t->peer_address);
    delete t;
}

// Keeps its own copy of the peer's address, so the caller's buffer may go after the call. The
// result is also raised as an event, after the mutex is released, because a callback may send at
// once. -34 means a connection exists; it is left alone and no event is raised.
ZUR_EXTERN_C int zur_connect_ucp_client(zur_ucp_transport_t* t, const void* address, size_t length,
                                        int run_over_tcp)
{
    if (!t || !address) return -33;
    zur_log_info("[ucp] Connecting remote UCP client with address size %zu, crc %u", length, 0u);
    if (t->peer_address) {
        zur_log_warning("Attempting to connect UCP client while connection exists");
        return -34;
    }
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is asked for.
    t->peer_address = std::malloc(length ? length : 1);
    if (!t->peer_address) {
        zur_log_error("[ucp] failed to connect client: %s", strerror(errno));
        return -33;
    }
    std::memcpy(t->peer_address, address, length);
    t->peer_address_length = length;
    ucs_status_t status;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        ucp_ep_params_t params{};
        params.field_mask = UCP_EP_PARAM_FIELD_REMOTE_ADDRESS | UCP_EP_PARAM_FIELD_ERR_HANDLING_MODE |
                            UCP_EP_PARAM_FIELD_ERR_HANDLER;
        params.address = static_cast<const ucp_address_t*>(t->peer_address);
        // In peer mode UCX detects a failed peer and calls the handler below; without error
        // handling it gives no such promise, so over TCP a dead peer may not be reported here.
        params.err_mode = run_over_tcp == 1 ? UCP_ERR_HANDLING_MODE_NONE : UCP_ERR_HANDLING_MODE_PEER;
        params.err_handler.cb = OnEndpointError;
        params.err_handler.arg = t;
        status = ucp_ep_create(t->worker, &params, &t->endpoint);
        if (status != UCS_OK) t->endpoint = nullptr;
    }
    if (status == UCS_OK) {
        zur_log_info("[ucp] client endpoint created");
        Raise(t, ZUR_COMM_EVENT_UCX_ENDPOINT_CREATED, nullptr);
        return 0;
    }
    zur_log_error("[ucp] transport failed to create client endpoint: %s", ucs_status_string(status));
    // Clears the stored address before the failure is raised, so the owner can try to connect
    // again from inside the callback.
    zur_disconnect_ucp_client(t, true);
    Raise(t, ZUR_COMM_EVENT_UCX_ENDPOINT_CREATION_FAILED, nullptr);
    return -33;
}

// Force drops what is still outstanding, flush lets it finish first. Requests already in the list
// stay there and are reported by a later check. Without an endpoint the call still frees the peer
// address, which makes a new connection possible.
ZUR_EXTERN_C void zur_disconnect_ucp_client(zur_ucp_transport_t* t, bool force)
{
    if (!t) return;
    zur_log_info("[ucp] Disconnecting UCP client...");
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->endpoint) {
            zur_log_debug("[ucp] Closing UCP endpoint (%s)", force ? "force" : "flush");
            ucs_status_ptr_t request =
                ucp_ep_close_nb(t->endpoint, force ? UCP_EP_CLOSE_MODE_FORCE : UCP_EP_CLOSE_MODE_FLUSH);
            if (request == nullptr) {
                zur_log_debug("[ucp] The endpoint is closed successfully.");
            } else if (UCS_PTR_IS_ERR(request)) {
                zur_log_debug("[ucp] The closure failed, resources are released.");
            } else {
                zur_log_debug("[ucp] The closure is in progress...");
                zur_log_debug("[ucp] Progressing UCX worker until pending request completed");
                const uint64_t start = zur_take_timestamp();
                bool timed_out = false;
                // Nothing else is sure to progress the worker here, so the wait does it itself,
                // for at most 2 seconds. The mutex stays held, so senders on other threads wait as
                // long.
                while (ucp_request_check_status(request) == UCS_INPROGRESS) {
                    ucp_worker_progress(t->worker);
                    if (zur_take_timestamp() - start > 2000000) {
                        zur_log_error("[ucp] endpoint progress timed out");
                        timed_out = true;
                        break;
                    }
                }
                if (!timed_out)
                    zur_log_debug("[ucp] progress has finished in %ld ms",
                                  static_cast<long>((zur_take_timestamp() - start) / 1000));
                // Freed in both cases; after a timeout UCX completes the closing on its own and
                // releases the request then.
                ucp_request_free(request);
            }
            // Cleared on every outcome, even a failed or timed out close, because the handle must
            // not be used after the close call.
            t->endpoint = nullptr;
        }
    }
    zur_clean_peer_address(t);
}

ZUR_EXTERN_C bool zur_ucp_client_connected(zur_ucp_transport_t* t)
{
    if (!t) return false;
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->endpoint != nullptr;
}

// Frees the copy made when connecting and with it lifts the refusal of a new connection; the
// endpoint is not touched.
ZUR_EXTERN_C void zur_clean_peer_address(zur_ucp_transport_t* t)
{
    if (!t) return;
    std::free(t->peer_address);
    t->peer_address = nullptr;
    t->peer_address_length = 0;
}

// Takes over `message`, which must come from malloc, on every path. Without a transport or an
// endpoint it is freed here; otherwise it goes out with the sent or failed event, at once or after
// the request completes. A return of 0 therefore means only that UCX accepted the message.
ZUR_EXTERN_C int zur_ucp_transport_send_message(zur_ucp_transport_t* t, zur_message_t* message)
{
    if (!message) return -33;
    if (!t) {
        std::free(message);
        return -33;
    }
    const size_t size = zur_message_wire_size(message);
    zur_log_debug("[ucp] Sending message %s, size = %zu, crc = %u", zur_message_type_string(message), size,
                  0u);
    // Held across the send call, so a disconnect on another thread cannot close the endpoint in
    // between.
    std::unique_lock<std::mutex> lock(t->mutex);
    if (!t->endpoint) {
        lock.unlock();
        zur_log_debug("[ucp] Cannot send message,peer endpoint is not connected");
        std::free(message);
        return -33;
    }
    ucs_status_ptr_t request = ucp_tag_send_nb(t->endpoint, message, size, ucp_dt_make_contig(1), ZUR_UCP_TAG,
                                               zur_ucp_request_send_callback);
    if (request == nullptr) {
        // Released before the event, since a callback that sends the next message would otherwise
        // wait for its own thread.
        lock.unlock();
        zur_log_debug("[ucp] send operation completed immediately.");
        Raise(t, ZUR_COMM_EVENT_UCX_MESSAGE_SENT, message);
        return 0;
    }
    if (UCS_PTR_IS_ERR(request)) {
        lock.unlock();
        zur_log_error("[ucp] send operation failed: %s", ucs_status_string(UCS_PTR_STATUS(request)));
        Raise(t, ZUR_COMM_EVENT_UCX_MESSAGE_SEND_FAILED, message);
        return -33;
    }
    zur_log_debug("[ucp] Operation was scheduled for send");
    KeepLocked(t, request, ZUR_COMM_EVENT_UCX_MESSAGE_SENT, message, size);
    return 0;
}

// Runs a whole cycle, not a single step: it returns once the worker is idle and armed, or with the
// status that ended the cycle.
ZUR_EXTERN_C int zur_ucp_transport_progress_one(zur_ucp_transport_t* t)
{
    return t ? ProgressCycle(t) : 0;
}

ZUR_EXTERN_C void zur_ucp_transport_check_scheduled_requests(zur_ucp_transport_t* t)
{
    if (!t) return;
    // Shared by all transports in the process, so this debug line appears about once in 5 seconds
    // in total.
    static std::atomic<uint64_t> last_line{0};
    const uint64_t now = zur_take_timestamp();
    if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG) && now - last_line.load() >= 5000000) {
        last_line = now;
        zur_log_debug("[ucp] check for completion of scheduled messages");
    }
    struct Done {
        int event;
        void* message;
    };
    // Results are collected under the mutex and raised after it is released, because callbacks may
    // send and so change `requests` during the walk. Events come in slot order, not in completion
    // order: a newer request in a reused first slot is reported before an older one in the second.
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        for (Slot& slot : t->requests) {
            if (!slot.request) continue;
            auto* data = static_cast<RequestData*>(slot.request);
            if (!__atomic_load_n(&data->completed, __ATOMIC_ACQUIRE)) continue;
            const auto status = static_cast<ucs_status_t>(data->status);
            zur_log_debug("[ucp] Scheduled request %s was finished with %s",
                          zur_comm_event_to_string(slot.event), ucs_status_string(status));
            // Relies on the failure code directly following the success code of the same
            // operation. A failed send kept as UCX_MESSAGE_SENT is reported as that value plus 1,
            // so the event numbers must stay in pairs.
            int event = status == UCS_OK ? slot.event : slot.event + 1;
            if (event == ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVED &&
                zur_message_check_received(slot.message, slot.length) != 0) {
                zur_log_error("[ucp] received message of %zu bytes is shorter than its header says",
                              slot.length);
                event = ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVE_FAILED;
            }
            done.push_back({event, slot.message});
            // The request goes back to UCX before its event is raised; the event needs only the
            // buffer, which was saved in `done`.
            zur_ucp_request_release_callback(slot.request);
            slot = Slot{};
        }
    }
    for (const Done& d : done)
        Raise(t, d.event, d.message);
}

// Tracks a request started elsewhere. Its completion callback must set the flag as the two
// callbacks above do, or it is never reported, and `event` plus 1 must be its failure event.
// `message` may be null for operations without a buffer.
ZUR_EXTERN_C bool zur_ucp_transport_keep_scheduled_request(zur_ucp_transport_t* t, void* request, int event,
                                                           void* message)
{
    if (!t || !request) return false;
    std::lock_guard<std::mutex> lock(t->mutex);
    KeepLocked(t, request, event, message,
               message ? zur_message_wire_size(static_cast<zur_message_t*>(message)) : 0);
    return true;
}

ZUR_EXTERN_C uint32_t zur_ucp_transport_runtime_version(const zur_ucp_transport_t*)
{
    unsigned major = 0, minor = 0, release = 0;
    ucp_get_version(&major, &minor, &release);
    // One byte per part, the major number lowest, which differs from the layout logged at
    // creation: 1.12.1 gives 1 + 12 * 256 + 1 * 65536 = 68609. The transport argument is not used
    // and may be null.
    return (major & 0xFF) | ((minor & 0xFF) << 8) | ((release & 0xFF) << 16);
}

// Borrowed: the context ends with the transport, so whatever was mapped with it must be released
// first.
ZUR_EXTERN_C ucp_context_h zur_ucp_transport_context(const zur_ucp_transport_t* t)
{
    return t ? t->context : nullptr;
}

// Points to UCX's own memory, valid until the transport is destroyed; a peer needs these bytes to
// connect back. For a null transport the length is set to 0 as well.
ZUR_EXTERN_C const void* zur_ucp_transport_address(const zur_ucp_transport_t* t, size_t* length)
{
    if (length) *length = t ? t->address_length : 0;
    return t ? t->address : nullptr;
}
