#pragma once

// The process clock: microseconds since the Unix epoch from the real-time
// clock plus a process-wide signed offset. The offset has one owner at a
// time (claimed by compare-and-swap); with the monotonic guard on, no
// timestamp handed out is lower than one handed out before, on any thread.
//
// The three variables are plain C objects so the ABI stays plain; every
// access goes through __atomic builtins. Each image carrying this code
// (the library, a plug-in with its own copy) has its own clock state.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

enum {
    ZUR_TIMESTAMP_OFFSET_OWNER_NONE = 0,
    ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC = 2, // the peer link ("heartbeat")
    ZUR_TIMESTAMP_OFFSET_OWNER_IPC = 3,        // a local IPC provider client
};

// The last clock-synchronisation step; one per image, under its own mutex.
typedef struct zur_clock_sync_state {
    uint64_t recorded_at_usec;    // clock plus offset at the update, no guard
    int64_t offset_usec;          // offset in force after the update
    int64_t proposed_offset_usec; // as the peer proposed it
    uint64_t peer_value;          // the value following the offset in the ping
    int32_t owner;                // offset owner at the update
    uint64_t updates;             // updates recorded since start
} zur_clock_sync_state_t;

#ifdef __cplusplus
static_assert(sizeof(zur_clock_sync_state_t) == 48, "zur_clock_sync_state_t layout");
static_assert(offsetof(zur_clock_sync_state_t, offset_usec) == 8, "zur_clock_sync_state_t layout");
static_assert(offsetof(zur_clock_sync_state_t, proposed_offset_usec) == 16, "zur_clock_sync_state_t layout");
static_assert(offsetof(zur_clock_sync_state_t, peer_value) == 24, "zur_clock_sync_state_t layout");
static_assert(offsetof(zur_clock_sync_state_t, owner) == 32, "zur_clock_sync_state_t layout");
static_assert(offsetof(zur_clock_sync_state_t, updates) == 40, "zur_clock_sync_state_t layout");
#endif

ZUR_EXPORT extern int64_t _zur_timestamp_offset_usec;
ZUR_EXPORT extern uint64_t _zur_last_emitted_usec;
ZUR_EXPORT extern int32_t _zur_monotonic_timestamps_enabled;

ZUR_EXPORT void zur_timestamp_set_monotonic_timestamps_enabled(bool enabled);
ZUR_EXPORT bool zur_timestamp_monotonic_timestamps_enabled(void);

// Stores the offset whoever owns it (plain 64-bit store).
ZUR_EXPORT void zur_timestamp_set_offset(int64_t offset_usec);
ZUR_EXPORT int64_t zur_timestamp_get_offset(void);

// True when the caller owns the offset afterwards; owner 0 is refused.
ZUR_EXPORT bool zur_timestamp_offset_claim(int owner);
// Gives the offset back only when this owner holds it.
ZUR_EXPORT void zur_timestamp_offset_release(int owner);
ZUR_EXPORT int zur_timestamp_offset_get_owner(void);
// Raises the offset (never lowers it) while the caller owns it; false when
// the caller is not the owner.
ZUR_EXPORT bool zur_timestamp_set_offset_monotonic(int64_t offset_usec, int owner);
// Adopts a collector's offset as owner 3; true when it was adopted.
ZUR_EXPORT bool zur_timestamp_ipc_apply_offset(int64_t offset_usec, bool valid);

// Local-time texts in malloc memory (the caller frees them), or null.
// "%04d-%02d-%02d %02d:%02d:%02d.%06d" with microseconds, else ".%03d".
ZUR_EXPORT char* zur_timestamp_to_string_ex(uint64_t timestamp_usec, bool microseconds);
ZUR_EXPORT char* zur_timestamp_to_string(uint64_t timestamp_usec);

// Any thread; both take the state mutex.
ZUR_EXPORT void zur_clock_sync_state_record(int64_t proposed_offset_usec, uint64_t peer_value, int owner);
ZUR_EXPORT void zur_clock_sync_state_snapshot(zur_clock_sync_state_t* out, uint64_t* out_timestamp);

ZUR_END_DECLS

// The current timestamp: one clock read, one load of the offset and, with
// the guard on, one compare-and-swap loop. Any thread, no lock.
static inline uint64_t zur_take_timestamp(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t seconds = (uint64_t)ts.tv_sec;
    uint64_t micros = (uint64_t)ts.tv_nsec / 1000u;
    if (ts.tv_nsec > 999999999L) {
        seconds += 1;
        micros -= 1000000u;
    }
    const int64_t offset = __atomic_load_n(&_zur_timestamp_offset_usec, __ATOMIC_RELAXED);
    const uint64_t t = seconds * 1000000u + micros + (uint64_t)offset;
    if (!__atomic_load_n(&_zur_monotonic_timestamps_enabled, __ATOMIC_RELAXED)) return t;
    uint64_t last = __atomic_load_n(&_zur_last_emitted_usec, __ATOMIC_ACQUIRE);
    for (;;) {
        if (t <= last) return last;
        // On failure `last` is reloaded with the value that won.
        if (__atomic_compare_exchange_n(&_zur_last_emitted_usec, &last, t, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return t;
    }
}
