// The communicator's UCX device scan: for each candidate port in turn, a
// UCX transport restricted to it, the aggregator asked to read a probe page
// by RDMA, the first confirmed port kept and cached. All on the loop thread.

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_periodic_job.h"
#include "common/zur_timestamp.h"
#include "transport/zur_communicator_state.h"
#include "transport/zur_ucx_device_select.h"

// State of one scan, from zur_communicator_set_device_scan until ScanDestroy. ScanBegin sets up
// the first candidate and ScanFirstProbe asks for its probe; a failed or timed-out probe goes to
// ScanAdvance, a confirmed one sets done and selected. The index only grows during a scan, so a
// rejected candidate is not tried again. The state stays allocated after done, which is why the
// functions test done or in_flight and not just the pointer.
struct zur_comm_device_scan {
    zur_ucx_device_list_t* list = nullptr;
    size_t index = 0;
    uint32_t sequence = 0;
    uint32_t probes = 0;
    bool in_flight = false;
    uint64_t sent_at = 0;
    uint32_t timeout_ms = 4000;
    bool done = false;
    char selected[80] = {};
    char cache_path[512] = {};
    std::string candidates;
    zur_data_page_t* probe_page = nullptr;
    zur_remote_page_t* probe_descriptor = nullptr;
    zur_periodic_job_t* timeout_job = nullptr;
    std::vector<uint8_t> yrn_address;
};

namespace zur::transport {

namespace {

// Hands back the buffer in either case, so it can stand directly in a log call; an index outside
// the list or a failed conversion gives an empty string.
const char* Spec(const zur_comm_device_scan* s, char* buffer, size_t size)
{
    if (!s->list || s->index >= s->list->count ||
        zur_ucx_device_candidate_to_spec(&s->list->items[s->index], buffer, size) < 0)
        buffer[0] = '\0';
    return buffer;
}

void StopTimeout(zur_comm_device_scan* s)
{
    zur_destroy_periodic_job(s->timeout_job);
    // Cleared so that a later StopTimeout, from SendProbe or ScanDestroy, does not destroy the
    // same job twice.
    s->timeout_job = nullptr;
}

// Makes the current candidate's transport the communicator's.
bool SwitchTransport(zur_communicator* c)
{
    zur_comm_device_scan* s = c->device_scan;
    const zur_ucx_device_candidate_t candidate = s->list->items[s->index];
    zur_ucp_transport_t* old = c->ucp;
    // The old transport is stopped but kept until the new one exists, so that a failed creation
    // can start it again and leave c->ucp unchanged.
    if (old) zur_stop_ucp_transport(old, c->loop);
    // The callback applies the candidate's settings as part of creating the transport; it refers
    // to the local copy of the candidate, which lives until this function returns.
    zur_ucp_transport_t* fresh = CreateUcpTransport(c->self_id, c->run_over_tcp, OnTransportEvent, c, [&] {
        return zur_ucx_device_apply_probe_env(&candidate);
    });
    if (!fresh) {
        zur_log_error("[ucx-select] failed to recreate UCP transport for candidate");
        if (old && c->loop) zur_start_ucp_transport(old, c->loop);
        return false;
    }
    c->ucp = fresh;
    // Pages registered with the old context are of no use to the new one, so the registry is
    // rebuilt against the fresh context before anything is announced.
    const bool rebuilt = zur_ucp_page_registry_rebuild(c->registry, zur_ucp_transport_context(fresh));
    if (!rebuilt) zur_log_error("[ucx-select] failed to rebuild page registry for candidate");
    // The probe page itself is reused, but its descriptor belongs to one context. The old
    // descriptor must be released while the old transport, and with it that context, still exists;
    // hence the old transport is destroyed only further down.
    if (old) zur_destroy_remote_page(s->probe_descriptor, zur_ucp_transport_context(old));
    s->probe_descriptor = zur_create_remote_page(zur_ucp_transport_context(fresh), s->probe_page);
    if (s->probe_descriptor) s->probe_descriptor->index = ZUR_REMOTE_PAGE_PROBE_INDEX;
    if (old) {
        zur_disconnect_ucp_client(old, true);
        zur_destroy_ucp_transport(old);
    }
    // From here on a failure returns false with the fresh transport already in c->ucp but not
    // started, and the old one gone. ScanAdvance then moves to the next candidate.
    if (!s->probe_descriptor) {
        zur_log_error("[ucx-select] failed to register probe page");
        return false;
    }
    if (!rebuilt) return false;
    zur_start_ucp_transport(fresh, c->loop);
    return true;
}

bool OnTimeout(void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    zur_comm_device_scan* s = c->device_scan;
    if (!s || !s->in_flight) return true;
    // Timestamps are in microseconds: a difference of 4200000 gives 4200 ms, which exceeds the
    // default limit of 4000. A tick that comes before the limit changes nothing.
    const uint64_t elapsed_ms = (zur_take_timestamp() - s->sent_at) / 1000;
    if (elapsed_ms >= s->timeout_ms) {
        zur_log_warning("[ucx-select] probe seq=%u timed out after %llu ms, advancing", s->sequence,
                        static_cast<unsigned long long>(elapsed_ms));
        ScanAdvance(c);
    }
    return true;
}

int SendProbe(zur_communicator* c)
{
    zur_comm_device_scan* s = c->device_scan;
    // Counted up before anything can fail, so each attempt has a number of its own and a late
    // answer to an earlier probe cannot match the current one.
    ++s->sequence;
    ++s->probes;
    if (!s->probe_descriptor || !c->tcp) return 1;
    const size_t descriptor = s->probe_descriptor->size;
    // Payload layout: the sequence number in bytes 0 to 3, the descriptor of the probe page from
    // byte 8 on.
    zur_message_t* begin = zur_message_alloc(ZUR_MESSAGE_DEVICE_PROBE_BEGIN, 8 + descriptor);
    if (!begin) return 1;
    std::memcpy(zur_message_payload(begin), &s->sequence, sizeof(s->sequence));
    std::memcpy(zur_message_payload(begin) + 8, s->probe_descriptor, descriptor);
    begin->self_id = c->self_id;
    const int status = zur_send_tcp_message(c->tcp, begin);
    // The message stays owned by this function and is freed whether or not the send succeeded.
    std::free(begin);
    if (status != 0) return status;
    // Set only after a successful send. A nonzero return therefore means that no answer is
    // awaited, and the caller has to advance the scan itself.
    s->in_flight = true;
    s->sent_at = zur_take_timestamp();
    char spec[80];
    zur_log_info("[ucx-select] probe seq=%u device=%s attempt=%zu/%zu", s->sequence,
                 Spec(s, spec, sizeof(spec)), s->index + 1, s->list->count);
    // One timeout job per probe: the previous one has to go before its pointer is overwritten.
    StopTimeout(s);
    s->timeout_job = zur_create_periodic_job(OnTimeout, c);
    if (s->timeout_job)
        zur_periodic_job_start(s->timeout_job, c->loop, static_cast<float>(s->timeout_ms) / 1000.0f);
    return 0;
}

int OnProbeResult(const zur_message_t* message, void* user)
{
    auto* c = static_cast<zur_communicator*>(user);
    zur_comm_device_scan* s = c->device_scan;
    // The handler stays registered after the scan ends, so answers may still arrive with the state
    // destroyed or the choice made; both are ignored.
    if (!s || s->done) return 0;
    zur_message_probe_result_t result{};
    if (message->length < sizeof(result)) {
        zur_log_error("[ucx-select] DEVICE_PROBE_RESULT with %u bytes of payload is too short",
                      message->length);
        return 4;
    }
    std::memcpy(&result, zur_message_payload_const(message), sizeof(result));
    // If probe 3 timed out and probe 4 is under way, a late answer to 3 must not confirm the
    // device now being tested by 4.
    if (!s->in_flight || result.sequence != s->sequence) {
        zur_log_debug("[ucx-select] ignoring stale probe result seq=%u (current=%u)", result.sequence,
                      s->sequence);
        return 0;
    }
    s->in_flight = false;
    StopTimeout(s);
    if (result.result == 0) {
        zur_log_warning("[ucx-select] probe seq=%u reported FAIL by YRN, advancing", result.sequence);
        ScanAdvance(c);
        return 0;
    }
    Spec(s, s->selected, sizeof(s->selected));
    s->done = true;
    zur_log_info("[ucx-select] selected device %s (after %u probe(s))", s->selected, s->probes);
    const char* tls = zur_getenv_plain("UCX_TLS");
    zur_ucx_device_cache_write(s->cache_path, s->selected, tls, "1.5.0");
    // The health checks take over the confirmed device. With resolved set, Resolve returns at once
    // and does not replace it with one from the environment; the zero fill and the size minus one
    // keep the name terminated.
    const zur_ucx_device_candidate_t& chosen = s->list->items[s->index];
    std::memset(c->health.device, 0, sizeof(c->health.device));
    std::memcpy(c->health.device, chosen.name, strnlen(chosen.name, sizeof(c->health.device) - 1));
    c->health.port = chosen.port < 1 ? 1 : chosen.port;
    c->health.resolved = true;
    // Disarmed first, so that the baseline taken next, on the chosen port, is the one a later loss
    // is compared with.
    c->health.armed = false;
    HealthConnectionBaseline(c);
    return AnnouncePages(c);
}

} // namespace

bool ScanChoosing(const zur_communicator* c)
{
    return c && c->device_scan && !c->device_scan->done;
}

void ScanKeepAddress(zur_communicator* c, const void* address, size_t length)
{
    zur_comm_device_scan* s = c->device_scan;
    // Only the first non-empty address is kept. ScanAdvance needs it to connect each new
    // transport, and without it no further candidate can be probed.
    if (!s || !s->yrn_address.empty()) return;
    try {
        const auto* bytes = static_cast<const uint8_t*>(address);
        s->yrn_address.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        zur_log_error("[ucx-select] failed to store YRN address; scan may not rotate");
    }
}

void ScanFirstProbe(zur_communicator* c)
{
    // Needs an existing scan, since SendProbe reads c->device_scan unchecked.
    if (SendProbe(c) != 0) {
        zur_log_warning("[ucx-select] failed to emit first probe, advancing");
        ScanAdvance(c);
    }
}

void ScanAdvance(zur_communicator* c)
{
    zur_comm_device_scan* s = c->device_scan;
    if (!s) return;
    s->in_flight = false;
    StopTimeout(s);
    // Each pass tries the next candidate, and any failure moves on to the one after. With 3
    // candidates and index 0 rejected, 1 and 2 are tried and then the process exits. The function
    // thus returns only with a new probe in flight or when there is no scan.
    while (s->index + 1 < s->list->count) {
        ++s->index;
        if (!SwitchTransport(c)) continue;
        if (!c->tcp || s->yrn_address.empty()) {
            zur_log_error("[ucx-select] cannot probe: missing TCP channel or YRN address");
            continue;
        }
        if (zur_connect_ucp_client(c->ucp, s->yrn_address.data(), s->yrn_address.size(), c->run_over_tcp) !=
            0) {
            zur_log_warning("[ucx-select] endpoint to YRN failed on candidate, advancing");
            continue;
        }
        // The new transport has a new address, which the peer must receive before the probe
        // request; both go over the same TCP channel, in this order.
        size_t length = 0;
        const void* own = zur_ucp_transport_address(c->ucp, &length);
        zur_message_t* reply =
            zur_message_alloc(ZUR_MESSAGE_UCP_ADDRESS, sizeof(zur_message_ucp_address_t) + length);
        if (!reply) continue;
        zur_message_ucp_address_t header{static_cast<uint32_t>(c->run_over_tcp == 1 ? 1 : 0), 0, length};
        std::memcpy(zur_message_payload(reply), &header, sizeof(header));
        std::memcpy(zur_message_payload(reply) + sizeof(header), own, length);
        reply->self_id = c->self_id;
        const int sent = zur_send_tcp_message(c->tcp, reply);
        std::free(reply);
        if (sent == 0 && SendProbe(c) == 0) return;
    }
    zur_log_error(
        "[ucx-select] no RDMA/RoCE-reachable HCA found after %u probe(s) over %zu candidate(s); exiting "
        "for container restart (cached-first)",
        s->probes, s->list->count);
    // Ends the whole process, so callers cannot handle this case themselves.
    std::exit(1);
}

bool ScanBegin(zur_communicator* c)
{
    zur_comm_device_scan* s = c->device_scan;
    // The sequence number is not reset, so answers to older probes still do not match.
    s->index = 0;
    s->probes = 0;
    if (SwitchTransport(c)) {
        char spec[80];
        zur_log_info("[ucx-select] device scan armed: %zu candidate(s), starting with %s", s->list->count,
                     Spec(s, spec, sizeof(spec)));
        return true;
    }
    zur_log_error("[ucx-select] failed to start scan on first candidate");
    zur_log_warning("[ucx-select] scan_begin failed; falling back to default UCP transport");
    // Only the first candidate is tried here; if it fails, the scan is dropped rather than
    // advanced, and ScanChoosing turns false.
    ScanDestroy(c);
    return false;
}

void ScanDestroy(zur_communicator* c)
{
    zur_comm_device_scan* s = c ? c->device_scan : nullptr;
    if (!s) return;
    StopTimeout(s);
    // The descriptor goes before the page it describes and needs the context of c->ucp, so this
    // must run before that transport is destroyed.
    zur_destroy_remote_page(s->probe_descriptor, zur_ucp_transport_context(c->ucp));
    std::free(s->probe_page);
    zur_ucx_device_list_free(s->list);
    delete s;
    // Makes a second call harmless and lets OnTimeout, OnProbeResult and ScanAdvance return early.
    c->device_scan = nullptr;
}

} // namespace zur::transport

ZUR_EXTERN_C bool zur_communicator_set_device_scan(zur_communicator_t* c, bool enable, const char* candidates,
                                                   uint32_t probe_timeout_ms, const char* cache_path,
                                                   const char* config_path)
{
    // Returning false means that this call attached no scan to c. Returning true only prepares
    // one: no transport is switched and no probe sent until ScanBegin and ScanFirstProbe run.
    if (!enable || !c) return false;
    if (c->run_over_tcp == 1) {
        zur_log_info("[ucx-select] device scan requested but transport is TCP (run-over-tcp); skipping");
        return false;
    }
    if (!c->tcp) {
        zur_log_warning("[ucx-select] device scan requires the TCP control channel; skipping");
        return false;
    }
    auto* s = new (std::nothrow) zur_comm_device_scan;
    if (!s) {
        zur_log_error("[ucx-select] failed to allocate scan state");
        return false;
    }
    s->timeout_ms = probe_timeout_ms ? probe_timeout_ms : 4000;
    char cached[80] = {};
    bool have_cached = false;
    // A missing or unreadable cache is no error; the list is then built without a preferred
    // device.
    if (zur_ucx_device_cache_path(config_path, cache_path, s->cache_path, sizeof(s->cache_path)) &&
        zur_ucx_device_cache_read(s->cache_path, cached, sizeof(cached))) {
        zur_log_info("[ucx-select] cached device '%s' will be tried first", cached);
        have_cached = true;
    }
    if (candidates) s->candidates = candidates;
    s->list = zur_ucx_device_list_build(candidates, have_cached ? cached : nullptr);
    if (!s->list) {
        zur_log_warning("[ucx-select] no UCX device candidates; scanning disabled");
        delete s;
        return false;
    }
    s->probe_page = static_cast<zur_data_page_t*>(std::aligned_alloc(4096, 4096));
    if (!s->probe_page) {
        zur_log_error("[ucx-select] failed to allocate probe page");
        zur_ucx_device_list_free(s->list);
        delete s;
        return false;
    }
    // The probe page is a valid page without content: a zeroed 4096 bytes whose filled size covers
    // just the header.
    std::memset(s->probe_page, 0, 4096);
    s->probe_page->version = zur_version();
    s->probe_page->page_size = 4096;
    s->probe_page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE;
    // Attached only once the list and the page exist, so the error paths above free their own
    // pieces and c does not see a half-built scan.
    c->device_scan = s;
    zur_communicator_set_message_handler(c, ZUR_MESSAGE_DEVICE_PROBE_RESULT, zur::transport::OnProbeResult,
                                         c);
    zur_log_info("[ucx-select] device scan enabled (%zu candidates, probe timeout %u ms)", s->list->count,
                 s->timeout_ms);
    return true;
}
