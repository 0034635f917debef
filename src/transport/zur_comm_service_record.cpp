// Service-record mode of the communicator: a periodic job that finds the
// aggregator's UCX address in InfiniBand service records and connects with
// CLIENT_CONNECT over UCX, one record after another. Loop thread only.

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_client.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_periodic_job.h"
#include "common/zur_timestamp.h"
#include "transport/zur_comm_service_record.h"
#include "transport/zur_communicator_state.h"
#include "transport/zur_service_record.h"

namespace {

constexpr uint64_t kServiceId = 0x100002C900000004ull;
// Upper bound on the records taken from one query; the result vector starts at this size and is
// cut down to the count found.
constexpr int kCapacity = 64;

// Result of one query and the position in it. It is owned by the state through a raw pointer and
// lives until ReleaseAttempt; a null attempt makes the next job run query again.
struct SrAttempt {
    service_record_t* handle = nullptr;
    std::vector<service_record_out_t> records;
    // Counts from 0 and stays below records.size(); the log lines print it plus one.
    int index = 0;
    // Set once the connect handler has run for the current record, cleared when
    // sr_connection_try_next_sr steps to another.
    bool sent = false;
    bool rejected = false;
};

} // namespace

// Hangs off the communicator as an untyped pointer. Its presence is what puts the communicator in
// service-record mode: SrSetUp creates it, SrRelease frees it, and the hooks below do nothing
// useful without it.
struct zur_comm_service_record_state {
    std::string service_name;
    std::string adapter;
    int port = 0;
    SrAttempt* attempt = nullptr;
    // Handed to every port check and closed by SrRelease when it is not null.
    zur::transport::VerbsContext* verbs_context = nullptr;
    bool pre_connect_done = false;
    // Null before SrStart and again after the aggregator accepted, because acceptance destroys the
    // job.
    zur_periodic_job_t* job = nullptr;
};

namespace {

// Null for a null communicator and for one outside service-record mode, so callers use the result
// as their mode test.
zur_comm_service_record_state* State(void* communicator)
{
    auto* c = static_cast<zur_communicator*>(communicator);
    return c ? static_cast<zur_comm_service_record_state*>(c->service_record) : nullptr;
}

// Can be called repeatedly, since a missing attempt is ignored. Any SrAttempt pointer or record
// reference held by a caller dangles afterwards.
void ReleaseAttempt(zur_comm_service_record_state* s)
{
    if (!s->attempt) return;
    service_record_cleanup(s->attempt->handle);
    delete s->attempt;
    s->attempt = nullptr;
}

// Asks for CurrentVerbs() on every call, so an implementation set by SetVerbsForTesting also
// serves a state that was created before it.
void PortCheck(zur_comm_service_record_state* s, const char* label)
{
    zur::transport::HealthVerbsPortCheck(zur::transport::CurrentVerbs(), s->verbs_context, label,
                                         s->adapter.c_str(), s->port);
}

std::string GidText(const uint8_t* gid)
{
    // Zero-filled, so a failed conversion gives an empty string and not stray bytes.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, gid, text, sizeof(text));
    return text;
}

// With sr-allowed-gids set, only records of a listed ServiceGID are tried.
bool GidAllowed(const uint8_t* gid)
{
    const char* list = zur_get_configuration_option_string(nullptr, "sr-allowed-gids", nullptr);
    // An unset or empty option allows every record.
    if (!list || !*list) return true;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Only blanks are trimmed, so "fe80::1, fe80::2" yields two usable entries.
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        uint8_t listed[16];
        // Comparing the 16 parsed bytes makes different spellings equal: fe80::1 matches
        // fe80:0:0:0:0:0:0:1. An entry that does not parse matches nothing, so a list made up of
        // such entries allows no record.
        if (inet_pton(AF_INET6, item.c_str(), listed) == 1 && memcmp(listed, gid, 16) == 0) return true;
    }
    return false;
}

// The record is not tried: it counts as rejected.
void SkipRecord(void* communicator, zur_comm_service_record_state* s)
{
    s->attempt->rejected = true;
    // This frees the attempt when the record was the last one, so callers return at once and leave
    // their record reference alone.
    sr_connection_try_next_sr(communicator);
}

} // namespace

namespace zur::transport {

// Splits the device at its first colon: "ibdev0:1" gives adapter "ibdev0" and port 1. The device
// must not be null. Every failure returns before the state is stored, which leaves the
// communicator working without service-record mode.
void SrSetUp(zur_communicator* c, const char* device, const char* suffix)
{
    const char* colon = std::strchr(device, ':');
    if (!colon) {
        zur_log_error("Unable to connect via service record: unsupported device %s", device);
        return;
    }
    auto* s = new (std::nothrow) zur_comm_service_record_state;
    if (!s) {
        zur_log_error("Unable to allocate memory for service record data");
        return;
    }
    s->service_name = "Telvane_aggregator";
    // The suffix is joined with an underscore; a null or empty one leaves the base name, with no
    // trailing underscore.
    if (suffix && *suffix) s->service_name += std::string("_") + suffix;
    s->adapter.assign(device, colon);
    s->port = std::atoi(colon + 1);
    c->service_record = s;
    zur_log_debug("service record dev_name:%s port:%d service_name:%s", s->adapter.c_str(), s->port,
                  s->service_name.c_str());
}

// Outside the mode, or without a loop, nothing is started. An existing job is started again and
// not replaced.
void SrStart(zur_communicator* c)
{
    zur_comm_service_record_state* s = State(c);
    if (!s || !c->loop) return;
    if (!s->job) s->job = zur_create_periodic_job(sr_connect_async, c);
    zur_periodic_job_start_now(s->job, c->loop, 10.0f);
}

// Frees what the state owns before the state itself. The job has to go before the communicator
// does, because the communicator is its callback argument.
void SrRelease(zur_communicator* c)
{
    zur_comm_service_record_state* s = State(c);
    if (!s) return;
    ReleaseAttempt(s);
    // The context is closed through the current implementation, so the override must not change
    // while a context is open: what lies behind a VerbsContext differs between implementations.
    if (s->verbs_context) CurrentVerbs().close(s->verbs_context);
    zur_destroy_periodic_job(s->job);
    delete s;
    c->service_record = nullptr;
}

// True means the failure was used up here: React then returns 0 and the peer is not disconnected.
// False, outside the mode or once connected, sends the caller on to its ordinary failure steps.
bool SrOperationFailed(zur_communicator* c, const char* text)
{
    zur_comm_service_record_state* s = State(c);
    if (!s || c->connected) return false;
    zur_log_debug("[comm] UCX operation failed during connect via service record: %s", text ? text : "");
    if (s->attempt) s->attempt->rejected = true;
    sr_connection_try_next_sr(c);
    return true;
}

void SrConnectionLost(zur_communicator* c, const char* label)
{
    if (zur_comm_service_record_state* s = State(c)) PortCheck(s, label);
}

// Leaves both outputs untouched when it returns false. A device such as ":1" has an empty adapter
// and so gives false as well.
bool SrAdapter(const zur_communicator* c, std::string& adapter, int& port)
{
    const auto* s = static_cast<const zur_comm_service_record_state*>(c->service_record);
    if (!s || s->adapter.empty()) return false;
    adapter = s->adapter;
    port = s->port;
    return true;
}

} // namespace zur::transport

// One run takes one step: with no attempt it queries and goes straight on to the first record,
// with a connect under way it only drives UCX, otherwise it connects to the record at the index.
// True keeps the job for another run, so passing troubles such as an empty query return true.
bool sr_connect_async(void* communicator)
{
    static const char kOp[] = "sr_connect_async";
    auto* c = static_cast<zur_communicator*>(communicator);
    zur_comm_service_record_state* s = State(communicator);
    if (!s) return false;
    zur_log_debug("========================== %s ==========================", kOp);
    if (!s->pre_connect_done) {
        s->pre_connect_done = true;
        PortCheck(s, "pre-connect");
    }
    if (!s->attempt) {
        s->attempt = new (std::nothrow) SrAttempt;
        if (!s->attempt) {
            zur_log_error("Unable to allocate memory for service record temp");
            return true;
        }
        // Cleared so that the text logged on failure does not come from an earlier call.
        errno = 0;
        if (service_record_init(&s->attempt->handle, s->service_name.c_str(), kServiceId, s->adapter.c_str(),
                                s->port, nullptr) != 0) {
            zur_log_error("Unable to allocate service_record: %s", strerror(errno));
            ReleaseAttempt(s);
            return false;
        }
        std::vector<service_record_out_t> found(kCapacity);
        const int count = service_record_query_service(s->attempt->handle, found.data(), kCapacity, -1);
        // No records and a failed query are treated alike: the attempt is dropped, and the next
        // run starts with a fresh handle and a fresh query.
        if (count <= 0) {
            zur_log_info("Unable to find service record:%s on device:%s port:%d, will try bit later...",
                         s->service_name.c_str(), s->adapter.c_str(), s->port);
            ReleaseAttempt(s);
            return true;
        }
        // From here records.size() is the number found, which the bounds check and the step to the
        // next record rely on: 3 records found leave 3 entries of the 64.
        found.resize(static_cast<size_t>(count));
        s->attempt->records = std::move(found);
        s->attempt->index = 0;
        zur_log_info("Sr query done: num_of_records %d", count);
        service_record_printout_service(s->attempt->records.data(), count);
    }
    SrAttempt* a = s->attempt;
    // The answer arrives through the message handlers while UCX is progressed, so this run must
    // not send a second connect.
    if (a->sent && !a->rejected) {
        const int status = zur_ucp_transport_progress_one(c->ucp);
        zur_log_debug("%s zur_ucp_transport_progress: %s", kOp, zur_status_string(status));
        return true;
    }
    const int total = static_cast<int>(a->records.size());
    if (a->index < 0 || a->index >= total) {
        zur_log_error("srs_idx_to_connect %d is out of bounds (num_of_records=%d)", a->index, total);
        return false;
    }
    const service_record_out_t& record = a->records[static_cast<size_t>(a->index)];
    // The first byte holds the address length and the address follows it: a value of 40 means
    // bytes 1 to 40. The length must therefore stay below the array size.
    const size_t length = record.service_data[0];
    if (length >= sizeof(record.service_data)) {
        // Any fabric node can publish such a record: skip it, keep the loop.
        zur_log_error("ep_size %zu exceeds service record data bounds (%zu)", length,
                      sizeof(record.service_data) - 1);
        SkipRecord(c, s);
        return true;
    }
    if (!GidAllowed(record.service_gid)) {
        zur_log_warning("[comm] service record with ServiceGID %s is not in sr-allowed-gids",
                        GidText(record.service_gid).c_str());
        SkipRecord(c, s);
        return true;
    }
    // Builds the message a peer would have sent with its UCX address, so that the registered
    // UCP_ADDRESS handler can do the connecting.
    zur_message_t* message =
        zur_message_alloc(ZUR_MESSAGE_UCP_ADDRESS, sizeof(zur_message_ucp_address_t) + length);
    if (!message) {
        zur_log_error("Unable too allocate memory for message");
        return false;
    }
    // The announced length equals the bytes placed after the header, which is what OnUcpAddress
    // checks before it uses them.
    const zur_message_ucp_address_t header{0, 0, length};
    std::memcpy(zur_message_payload(message), &header, sizeof(header));
    std::memcpy(zur_message_payload(message) + sizeof(header), record.service_data + 1, length);
    // A rejecting aggregator may keep its endpoint: close ours to the previous
    // record, or it leaks and its later failure is taken for the new link's.
    if (zur_ucp_client_connected(c->ucp)) zur_disconnect_ucp_client(c->ucp, true);
    zur_clean_peer_address(c->ucp);
    zur_log_info("[comm] connecting to the service record of ServiceGID %s",
                 GidText(record.service_gid).c_str());
    zur_log_debug("Sending ZUR_MESSAGE_CLIENT_CONNECT to sr [%d/%d]", a->index + 1, total);
    const zur_comm_handler_entry& entry = c->handlers[ZUR_MESSAGE_UCP_ADDRESS - ZUR_MESSAGE_FIRST_TYPE];
    // OnUcpAddress connects to the address and, with no TCP transport, sends CLIENT_CONNECT. It
    // borrows the message, which is freed below. A failure can be reported from inside this call
    // and free the attempt, so the local attempt pointer and the record are not used after it.
    const int status = entry.handler ? entry.handler(message, entry.user_data) : 1;
    std::free(message);
    if (status != 0) zur_log_error("Unable to send message to ");
    if (!s->attempt) return true; // a failure during the send moved past the last record
    s->attempt->sent = true;
    const int progress = zur_ucp_transport_progress_one(c->ucp);
    zur_log_debug("%s zur_ucp_transport_progress: %s", kOp, zur_status_string(progress));
    zur_log_debug("========================== %s done ==========================", kOp);
    return true;
}

// Only moves the position; the connecting is left to the next job run. With 3 records the index
// goes 0, 1, 2, and the call after that frees the attempt, so the following run queries afresh.
void sr_connection_try_next_sr(void* communicator)
{
    zur_comm_service_record_state* s = State(communicator);
    if (!s || !s->attempt) {
        zur_log_error("[comm] Unable to try next service record: no connection data");
        return;
    }
    SrAttempt* a = s->attempt;
    const int total = static_cast<int>(a->records.size());
    if (a->index < total - 1) {
        a->sent = false;
        a->index++;
        zur_log_debug("[comm] sr_connection_try_next_sr: next time try sr id [%d/%d]", a->index + 1, total);
        return;
    }
    zur_log_debug("[comm] sr_connection_try_next_sr: all sr were tried, make cleanup");
    ReleaseAttempt(s);
}

int on_message_client_connect_accepted(const zur_message_t*, void* communicator)
{
    zur_log_debug("[comm] ========================== %s ==========================",
                  "on_message_client_connect_accepted");
    auto* c = static_cast<zur_communicator*>(communicator);
    zur_comm_service_record_state* s = State(communicator);
    if (!s) {
        zur_log_error("[comm] Unexpected message received");
        return 0;
    }
    zur_log_info("[comm] connection attempt was accepted by aggregator");
    // Stops further queries and connects. The attempt itself is not freed here.
    zur_destroy_periodic_job(s->job);
    s->job = nullptr;
    // From now on SrOperationFailed returns false, so a UCX failure counts as a lost connection
    // and no longer as a failed attempt.
    c->connected = true;
    c->connected_since = zur_take_timestamp();
    PortCheck(s, "connection accepted");
    return 0;
}

// Returns 0 even though the connect failed: a non-zero status would make Finish disconnect, while
// here the next record is to be tried.
int on_message_client_connect_rejected(const zur_message_t*, void* communicator)
{
    zur_comm_service_record_state* s = State(communicator);
    if (!s) {
        zur_log_error("[comm] Unexpected message received");
        return 0;
    }
    if (s->attempt) {
        zur_log_warning("[comm] Connection attempt was rejected by aggregator");
        s->attempt->rejected = true;
    }
    sr_connection_try_next_sr(communicator);
    return 0;
}
