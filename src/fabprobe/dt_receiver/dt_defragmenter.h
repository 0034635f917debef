#pragma once

// The reassembly context of one receive transport: fragments of records
// from other instances are filed by (node GUID, port, message hash), copied
// once into a pooled record buffer and handed to the transport's callback
// when complete; a clean-up thread drops stale collections and asks senders
// to resend missing schema fragments.
//
// Ownership: the context owns its mapper (collections, pools, clean-up
// thread) and its ACK socket. A record accepted by the callback belongs to
// the consumer until it is released with freeMsgCtx on the same context;
// every record must be released before the context is destroyed.
//
// Threads: onFragment is called by one receive thread; freeMsgCtx, the
// statistics readers and the clean-up thread may run beside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/zur_export.h"
#include "transport/zur_dt.h"
#include "transport/zur_udp.h"

namespace dt {

using DefragmentCallback = bool (*)(void* user, zur_dt_message_context_t* record, unsigned long latency_usec,
                                    void* context);

// Transfer modes of ZUR_DT_XMIT_MODE.
enum XmitMode : int { kXmitModeMad = 0, kXmitModeUdp = 1, kXmitModeUnsupported = 2 };

// Reads ZUR_DT_XMIT_MODE (exact name) and logs it the way context creation
// does: the debug lines, and for an unknown text the warning.
XmitMode ReadXmitMode();

// A whole decimal "%d" setting through zur_getenv; unset or unparsable
// gives the default.
int ReadIntSetting(const char* name, int default_value);

class Defragmenter {
public:
    class MemoryPoolManager;
    class FragmentsCollectionMapper;
    class FragmentsCollection;

    // Throws what the pools or the thread start throw.
    Defragmenter(DefragmentCallback callback, void* user, bool statistics_enabled);
    ~Defragmenter();
    Defragmenter(const Defragmenter&) = delete;
    Defragmenter& operator=(const Defragmenter&) = delete;

    // `length` is the number of bytes that can be read at `datagram`; a
    // fragment whose header and payload do not fit in it is refused.
    bool onFragment(const void* datagram, size_t length, unsigned long reception_time);
    // Gives an accepted record back to the pools.
    void freeMsgCtx(void* record);
    std::string logStatisticsJSON();
    void logStatistics();

    FragmentsCollectionMapper& mapper() { return *mapper_; }

private:
    std::unique_ptr<FragmentsCollectionMapper> mapper_;
    DefragmentCallback callback_;
    void* user_;
    uint64_t received_fragments_ = 0;
    uint64_t received_bytes_ = 0;
    uint64_t received_buffers_ = 0;
    uint64_t total_defragment_time_ = 0;
    udp_socket_ctx_t* ack_socket_ = nullptr;
    bool statistics_enabled_;
    std::mutex statistics_mutex_;
};

} // namespace dt

struct zur_dt_defragment_ctx_t;

// The plain-function interface; each catches what the class throws.
extern "C" {
ZUR_EXPORT zur_dt_defragment_ctx_t* zur_dt_defragment_init(dt::DefragmentCallback callback, void* user,
                                                           bool statistics_enabled);
// Reads the datagram as far as its headers say: for callers that checked
// the length themselves. The transports use the bounded form.
ZUR_EXPORT bool zur_dt_defragment_parse_fragment(zur_dt_defragment_ctx_t* context, const void* datagram,
                                                 unsigned long reception_time);
ZUR_EXPORT void zur_dt_defragment_free_msg_ctx(zur_dt_defragment_ctx_t* context, void* record);
// Valid until the calling thread's next call.
ZUR_EXPORT const char* zur_dt_defragment_get_statistics_json(zur_dt_defragment_ctx_t* context);
ZUR_EXPORT void zur_dt_defragment_log_statistics(zur_dt_defragment_ctx_t* context);
ZUR_EXPORT void zur_dt_defragment_destroy(zur_dt_defragment_ctx_t* context);
}

// Like zur_dt_defragment_parse_fragment with the number of bytes received.
ZUR_EXPORT bool zur_dt_defragment_parse_fragment_bounded(zur_dt_defragment_ctx_t* context,
                                                         const void* datagram, size_t length,
                                                         unsigned long reception_time);
