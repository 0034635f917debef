#include "common/zur_timestamp.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"

int64_t _zur_timestamp_offset_usec = 0;
uint64_t _zur_last_emitted_usec = 0;
int32_t _zur_monotonic_timestamps_enabled = 0;

namespace {

int32_t g_offset_owner = ZUR_TIMESTAMP_OFFSET_OWNER_NONE;

pthread_mutex_t g_clock_sync_mutex = PTHREAD_MUTEX_INITIALIZER;
zur_clock_sync_state_t g_clock_sync_state = {};

uint64_t realtimeUsec()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int32_t loadOwner()
{
    return __atomic_load_n(&g_offset_owner, __ATOMIC_ACQUIRE);
}

} // namespace

void zur_timestamp_set_monotonic_timestamps_enabled(bool enabled)
{
    __atomic_store_n(&_zur_monotonic_timestamps_enabled, enabled ? 1 : 0, __ATOMIC_RELEASE);
}

bool zur_timestamp_monotonic_timestamps_enabled(void)
{
    return __atomic_load_n(&_zur_monotonic_timestamps_enabled, __ATOMIC_ACQUIRE) != 0;
}

void zur_timestamp_set_offset(int64_t offset_usec)
{
    __atomic_store_n(&_zur_timestamp_offset_usec, offset_usec, __ATOMIC_RELEASE);
}

int64_t zur_timestamp_get_offset(void)
{
    return __atomic_load_n(&_zur_timestamp_offset_usec, __ATOMIC_ACQUIRE);
}

bool zur_timestamp_offset_claim(int owner)
{
    if (owner == ZUR_TIMESTAMP_OFFSET_OWNER_NONE) return false;
    const int32_t current = loadOwner();
    if (current == owner) return true;
    if (current != ZUR_TIMESTAMP_OFFSET_OWNER_NONE) return false;
    int32_t expected = ZUR_TIMESTAMP_OFFSET_OWNER_NONE;
    if (__atomic_compare_exchange_n(&g_offset_owner, &expected, owner, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return true;
    return loadOwner() == owner;
}

void zur_timestamp_offset_release(int owner)
{
    int32_t expected = owner;
    __atomic_compare_exchange_n(&g_offset_owner, &expected, ZUR_TIMESTAMP_OFFSET_OWNER_NONE, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

int zur_timestamp_offset_get_owner(void)
{
    return loadOwner();
}

bool zur_timestamp_set_offset_monotonic(int64_t offset_usec, int owner)
{
    if (owner == ZUR_TIMESTAMP_OFFSET_OWNER_NONE) return false;
    for (;;) {
        if (loadOwner() != owner) return false;
        int64_t current = __atomic_load_n(&_zur_timestamp_offset_usec, __ATOMIC_ACQUIRE);
        if (offset_usec <= current) return true;
        if (__atomic_compare_exchange_n(&_zur_timestamp_offset_usec, &current, offset_usec, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
    }
}

bool zur_timestamp_ipc_apply_offset(int64_t offset_usec, bool valid)
{
    if (!valid || offset_usec == zur_timestamp_get_offset()) return false;
    if (!zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_IPC)) return false;
    if (zur_timestamp_monotonic_timestamps_enabled())
        return zur_timestamp_set_offset_monotonic(offset_usec, ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
    zur_timestamp_set_offset(offset_usec);
    return true;
}

char* zur_timestamp_to_string_ex(uint64_t timestamp_usec, bool microseconds)
{
    const time_t seconds = static_cast<time_t>(timestamp_usec / 1000000u);
    const int fraction = static_cast<int>(timestamp_usec % 1000000u);
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) return nullptr;
    const char* format =
        microseconds ? "%04d-%02d-%02d %02d:%02d:%02d.%06d" : "%04d-%02d-%02d %02d:%02d:%02d.%03d";
    const int shown = microseconds ? fraction : fraction / 1000;
    const int length = snprintf(nullptr, 0, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec, shown);
    if (length < 0) return nullptr;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;
    snprintf(text, static_cast<size_t>(length) + 1, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, shown);
    return text;
}

char* zur_timestamp_to_string(uint64_t timestamp_usec)
{
    return zur_timestamp_to_string_ex(timestamp_usec, false);
}

void zur_clock_sync_state_record(int64_t proposed_offset_usec, uint64_t peer_value, int owner)
{
    int rc = pthread_mutex_lock(&g_clock_sync_mutex);
    if (rc != 0) {
        zur_log_error("[clock_sync] pthread_mutex_lock failed (rc=%d: %s); skipping state update", rc,
                      strerror(rc));
        return;
    }
    const int64_t offset = zur_timestamp_get_offset();
    g_clock_sync_state.recorded_at_usec = realtimeUsec() + static_cast<uint64_t>(offset);
    g_clock_sync_state.offset_usec = offset;
    g_clock_sync_state.proposed_offset_usec = proposed_offset_usec;
    g_clock_sync_state.peer_value = peer_value;
    g_clock_sync_state.owner = owner;
    g_clock_sync_state.updates += 1;
    rc = pthread_mutex_unlock(&g_clock_sync_mutex);
    if (rc != 0) zur_log_error("[clock_sync] pthread_mutex_unlock failed (rc=%d: %s)", rc, strerror(rc));
}

void zur_clock_sync_state_snapshot(zur_clock_sync_state_t* out, uint64_t* out_timestamp)
{
    if (!out || !out_timestamp) {
        zur_log_error(
            "[clock_sync] zur_clock_sync_state_snapshot called with NULL out (out=%p, out_timestamp=%p)",
            static_cast<void*>(out), static_cast<void*>(out_timestamp));
        return;
    }
    int rc = pthread_mutex_lock(&g_clock_sync_mutex);
    if (rc != 0) {
        zur_log_error("[clock_sync] pthread_mutex_lock failed (rc=%d: %s); returning zeroed snapshot", rc,
                      strerror(rc));
        memset(out, 0, sizeof(*out));
        *out_timestamp = 0;
        return;
    }
    *out = g_clock_sync_state;
    *out_timestamp = g_clock_sync_state.recorded_at_usec;
    rc = pthread_mutex_unlock(&g_clock_sync_mutex);
    if (rc != 0) zur_log_error("[clock_sync] pthread_mutex_unlock failed (rc=%d: %s)", rc, strerror(rc));
}
