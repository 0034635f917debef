/*
 * Takes raw datagrams from a receive transport, finds the fragment behind an optional GRH, checks
 * that its header fits and passes it to the mapper, which returns a record once the last piece is
 * in. A finished record is counted and offered to the callback; one it refuses goes straight back
 * to the pools. The receive path has released the mapper's lock before it takes statistics_mutex_,
 * while the statistics readers take the mapper's lock under it, so that order must be kept. The
 * plain functions at the end wrap one Defragmenter per handle and turn exceptions into return
 * values.
 */
#include "fabprobe/dt_receiver/dt_defragmenter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_receiver/dt_fragments_collection.h"

namespace dt {
namespace {

constexpr size_t kGrhSize = 40;

// The handshake is on by default for MAD and off for UDP. The variable overrides either default,
// but an unsupported mode gets no handshake whatever it says.
bool HandshakeSetting(XmitMode mode)
{
    if (mode == kXmitModeUnsupported) return false;
    return zur_getenv_bool("ZUR_DT_WITH_UDP_HANDSHAKE", mode == kXmitModeMad);
}

} // namespace

int ReadIntSetting(const char* name, int default_value)
{
    const char* text = zur_getenv(name);
    int value = 0;
    // sscanf stops at the first character that is no digit, so "20s" gives 20, while an empty text
    // or "abc" converts nothing and gives the default.
    if (!text || sscanf(text, "%d", &value) != 1) return default_value;
    return value;
}

XmitMode ReadXmitMode()
{
    const char* text = zur_getenv_plain("ZUR_DT_XMIT_MODE");
    if (!text) {
        zur_log_debug("[DT] ZUR_DT_XMIT_MODE is not set, using default mode: MAD");
        return kXmitModeMad;
    }
    // strcmp is case-sensitive, so "mad" is reported as unknown. With only these two texts let
    // through, the first letter tells them apart.
    if (strcmp(text, "MAD") == 0 || strcmp(text, "UDP") == 0) {
        zur_log_debug("[DT] ZUR_DT_XMIT_MODE is set to %s", text);
        return text[0] == 'M' ? kXmitModeMad : kXmitModeUdp;
    }
    zur_log_warning("[DT] ZUR_DT_XMIT_MODE is set to '%s', use MAD or UDP", text);
    zur_log_debug("[DT] ZUR_DT_XMIT_MODE is set to %s", "UNKNOWN");
    return kXmitModeUnsupported;
}

Defragmenter::Defragmenter(DefragmentCallback callback, void* user, bool statistics_enabled)
    : mapper_(std::make_unique<FragmentsCollectionMapper>()), callback_(callback), user_(user),
      statistics_enabled_(statistics_enabled)
{
    const XmitMode mode = ReadXmitMode();
    // An unsupported mode is logged but does not stop construction: fragments are still accepted,
    // only the handshake stays off.
    if (mode == kXmitModeUnsupported) zur_log_error("[defragment] Unsupported xmit mode: %d", int(mode));
    const bool handshake = HandshakeSetting(mode);
    const bool retry = zur_getenv_bool("ZUR_DT_ENABLE_SCHEMA_RETRY", false);
    // Both features answer through this one socket. If it cannot be created it stays null, and the
    // collections then send no ACKs while reassembly goes on.
    if (retry || handshake) {
        ack_socket_ = zur_udp_client_socket_create(AF_INET);
        if (!ack_socket_) {
            zur_log_error("[defragment] Failed to create UDP client socket");
        } else {
            if (retry) zur_log_info("[defragment] [SCHEMA RETRY] UDP client socket created for SCHEMA_ACK");
            if (handshake)
                zur_log_info("[defragment] [UDP HANDSHAKE] UDP client socket created for UDP handshake");
        }
    }
}

Defragmenter::~Defragmenter()
{
    if (ack_socket_) zur_udp_socket_destroy(ack_socket_);
    ack_socket_ = nullptr;
    mapper_.reset();
}

bool Defragmenter::onFragment(const void* datagram, size_t length, unsigned long reception_time)
{
    const char* bytes = static_cast<const char*>(datagram);
    // The length test comes first so that the two bytes are read only when present. A buffer that
    // does not open with 'D' 'T' needs 43 bytes: 40 to skip and 3 for the magic looked at next.
    if (length < 2 || bytes[0] != 'D' || bytes[1] != 'T') {
        // A UD receive buffer starts with the 40-byte GRH.
        if (length < kGrhSize + 3) {
            zur_log_error("[defragment] datagram of %zuB is too short for a fragment", length);
            return false;
        }
        bytes += kGrhSize;
        length -= kGrhSize;
    }
    bool first = false;
    if (length >= 3 && bytes[0] == 'D' && bytes[1] == 'T' && (bytes[2] == 'D' || bytes[2] == 'F')) {
        first = bytes[2] == 'F';
    } else {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(bytes);
        zur_log_error("[defragment] unknown buffer: unsupported magic (hex: %02x %02x %02x)", u[0], u[1],
                      length >= 3 ? u[2] : 0u);
        return false;
    }
    const size_t header = first ? ZUR_DT_FIRST_HEADER_SIZE : ZUR_DT_DATA_HEADER_SIZE;
    // The mapper and its collections copy the whole header and subtract its size from length; both
    // rely on this check.
    if (length < header) {
        zur_log_error("[defragment] datagram of %zuB is shorter than its %zuB %s fragment header", length,
                      header, first ? "first" : "data");
        return false;
    }
    zur_dt_message_context_t* record = nullptr;
    // Goes in as this fragment's time and, when a record is completed, comes back as its first
    // fragment's, so latency spans the whole reassembly. A first fragment at 1,000,000 and
    // completion at 1,250,000 give 250,000 us.
    unsigned long first_time = reception_time;
    if (!mapper_->onFragment(bytes, length, first, ack_socket_, first_time, record)) {
        zur_log_error("[defragment] could not parse fragment");
        return false;
    }
    unsigned long latency = 0;
    {
        std::lock_guard<std::mutex> lock(statistics_mutex_);
        ++received_fragments_;
        if (record) {
            const uint64_t now = zur_take_timestamp();
            latency = static_cast<unsigned long>(now - first_time);
            ++received_buffers_;
            received_bytes_ += record->buffer_size;
            total_defragment_time_ += latency;
        }
    }
    if (!record) return true;
    // Called with neither mutex held, so the callback can read this context's statistics without a
    // deadlock. The record has been counted above whatever the answer.
    if (!callback_ || !callback_(user_, record, latency, this)) {
        zur_log_debug("[defragment] callback function returned error");
        // The record header lies at the start of its pool buffer, so the record's address is also
        // the buffer's; freeMsgCtx relies on the same.
        mapper_->pools().releaseBuffer(reinterpret_cast<unsigned char*>(record));
        return false;
    }
    return true;
}

void Defragmenter::freeMsgCtx(void* record)
{
    mapper_->pools().releaseBuffer(static_cast<unsigned char*>(record));
}

std::string Defragmenter::logStatisticsJSON()
{
    if (!statistics_enabled_) {
        zur_log_debug("[defragment] Statistics collection is disabled");
        return "{\"error\":\"Statistics collection is disabled\"}";
    }
    // Keeps the four totals consistent with one another. The per-sender counts are read under the
    // mapper's own lock and may already include a record not yet in the totals.
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    char seconds[64];
    snprintf(seconds, sizeof(seconds), "%f", double(total_defragment_time_) / 1000000.0);
    std::string text = "{\"total_received_fragments\":" + std::to_string(received_fragments_) +
                       ",\"total_received_buffers\":" + std::to_string(received_buffers_) +
                       ",\"total_received_bytes\":" + std::to_string(received_bytes_) +
                       ",\"total_defragment_time_sec\":" + seconds +
                       ",\"by_sender\":" + mapper_->bySenderJson() + "}";
    zur_log_info("[defragment] Defragmenter statistics JSON: %s", text.c_str());
    return text;
}

void Defragmenter::logStatistics()
{
    if (!statistics_enabled_) {
        zur_log_debug("[defragment] Statistics collection is disabled");
        return;
    }
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    zur_log_info("[defragment] Defragmenter statistics:");
    zur_log_info("[defragment] \ttotal received fragments = %lu",
                 static_cast<unsigned long>(received_fragments_));
    zur_log_info("[defragment] \ttotal received buffers = %lu",
                 static_cast<unsigned long>(received_buffers_));
    zur_log_info("[defragment] \ttotal received bytes = %lu", static_cast<unsigned long>(received_bytes_));
    zur_log_info("[defragment] \ttotal defragment time (s) = %lf",
                 double(total_defragment_time_) / 1000000.0);
    zur_log_info("[defragment] \tper sender:");
    mapper_->logBySender();
}

} // namespace dt

namespace {
dt::Defragmenter* Cast(zur_dt_defragment_ctx_t* context)
{
    return reinterpret_cast<dt::Defragmenter*>(context);
}
} // namespace

zur_dt_defragment_ctx_t* zur_dt_defragment_init(dt::DefragmentCallback callback, void* user,
                                                bool statistics_enabled)
{
    // A throwing constructor becomes a null handle, which the functions below accept and ignore.
    try {
        return reinterpret_cast<zur_dt_defragment_ctx_t*>(
            new dt::Defragmenter(callback, user, statistics_enabled));
    } catch (const std::exception& e) {
        zur_log_error("[defragment] Cannot initialize zur_dt_defragment_ctx_t: %s", e.what());
        return nullptr;
    }
}

bool zur_dt_defragment_parse_fragment_bounded(zur_dt_defragment_ctx_t* context, const void* datagram,
                                              size_t length, unsigned long reception_time)
{
    if (!context || !datagram) return false;
    try {
        return Cast(context)->onFragment(datagram, length, reception_time);
    } catch (const std::exception& e) {
        zur_log_error("[defragment] Cannot parse fragment: %s", e.what());
        return false;
    }
}

bool zur_dt_defragment_parse_fragment(zur_dt_defragment_ctx_t* context, const void* datagram,
                                      unsigned long reception_time)
{
    // SIZE_MAX passes the length checks, which leaves the sizes named in the headers as the only
    // limits.
    return zur_dt_defragment_parse_fragment_bounded(context, datagram, SIZE_MAX, reception_time);
}

void zur_dt_defragment_free_msg_ctx(zur_dt_defragment_ctx_t* context, void* record)
{
    if (!context || !record) return;
    try {
        Cast(context)->freeMsgCtx(record);
    } catch (const std::exception& e) {
        zur_log_error("[defragment] Failed to free message context: %s", e.what());
    }
}

const char* zur_dt_defragment_get_statistics_json(zur_dt_defragment_ctx_t* context)
{
    // One text per thread, so the returned pointer outlives the call and threads do not overwrite
    // each other's. With statistics disabled it holds the error object, not "{}".
    thread_local std::string text;
    if (!context) return "{}";
    try {
        text = Cast(context)->logStatisticsJSON();
    } catch (const std::exception& e) {
        zur_log_error("[defragment] Cannot get defragment statistics JSON: %s", e.what());
        text = "{}";
    }
    return text.c_str();
}

void zur_dt_defragment_log_statistics(zur_dt_defragment_ctx_t* context)
{
    if (!context) return;
    try {
        Cast(context)->logStatistics();
    } catch (const std::exception& e) {
        zur_log_error("[defragment] Cannot log defragment statistics: %s", e.what());
    }
}

void zur_dt_defragment_destroy(zur_dt_defragment_ctx_t* context)
{
    delete Cast(context);
}
