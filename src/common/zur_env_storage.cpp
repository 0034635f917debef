#include "common/zur_env_storage.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

using GetFn = const char* (*)(const char*);
using SetFn = void (*)(const char*, const char*);
using GetIntFn = int64_t (*)(const char*, int64_t);
using GetBoolFn = bool (*)(const char*, bool);
using RemoveFn = void (*)(const char*);
using GetAllFn = zur_env_entry_t* (*)(size_t*);
using EntriesFreeFn = void (*)(zur_env_entry_t*, size_t);

constexpr uint64_t kWarningIntervalUsec = 9999999;

// Looked up once per process; a symbol that appears later is not seen.
template <typename Fn> Fn hostFunction(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

GetFn hostGet()
{
    static const GetFn fn = hostFunction<GetFn>("fabprobe_env_get");
    return fn;
}

SetFn hostSet()
{
    static const SetFn fn = hostFunction<SetFn>("fabprobe_env_set");
    return fn;
}

GetIntFn hostGetInt()
{
    static const GetIntFn fn = hostFunction<GetIntFn>("fabprobe_env_get_int");
    return fn;
}

GetBoolFn hostGetBool()
{
    static const GetBoolFn fn = hostFunction<GetBoolFn>("fabprobe_env_get_bool");
    return fn;
}

RemoveFn hostRemove()
{
    static const RemoveFn fn = hostFunction<RemoveFn>("fabprobe_env_remove");
    return fn;
}

GetAllFn hostGetAll()
{
    static const GetAllFn fn = hostFunction<GetAllFn>("fabprobe_env_get_all");
    return fn;
}

EntriesFreeFn hostEntriesFree()
{
    static const EntriesFreeFn fn = hostFunction<EntriesFreeFn>("fabprobe_env_entries_free");
    return fn;
}

// One per warning text: the timestamp of its last emission. Several HTTP
// threads may call the bridge at once, hence atomics.
class RateLimitedWarning {
public:
    explicit RateLimitedWarning(const char* text) : text_(text) {}

    void emit()
    {
        if (!zur_log_enabled(ZUR_LOG_LEVEL_WARNING)) return;
        const uint64_t now = zur_take_timestamp();
        uint64_t last = last_usec_.load(std::memory_order_relaxed);
        if (now <= last || now - last <= kWarningIntervalUsec) return;
        // Only the thread that moves the stamp writes the warning.
        if (!last_usec_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
        zur_log_warning("%s", text_);
    }

private:
    const char* text_;
    std::atomic<uint64_t> last_usec_{0};
};

RateLimitedWarning g_get_missing("zur_env_storage_get: symbol not found");
RateLimitedWarning g_set_missing("zur_env_storage_set: symbol not found");
RateLimitedWarning g_get_int_missing("zur_env_storage_get_int: symbol not found");
RateLimitedWarning g_get_bool_missing("zur_env_storage_get_bool: symbol not found");
RateLimitedWarning g_get_all_missing("zur_env_storage_get_all: symbol not found");
RateLimitedWarning g_get_all_empty("zur_env_storage_get_all: no entries found");

char* copyText(const char* text)
{
    return text ? strdup(text) : nullptr;
}

} // namespace

char* zur_env_storage_get(const char* name)
{
    const GetFn fn = hostGet();
    if (!fn) {
        g_get_missing.emit();
        return nullptr;
    }
    // The host lends its text; callers own and free what they get, so hand
    // them a copy.
    return copyText(fn(name));
}

void zur_env_storage_set(const char* name, const char* value)
{
    const SetFn fn = hostSet();
    if (!fn) {
        g_set_missing.emit();
        return;
    }
    fn(name, value);
}

int64_t zur_env_storage_get_int(const char* name, int64_t default_value)
{
    const GetIntFn fn = hostGetInt();
    if (!fn) {
        g_get_int_missing.emit();
        return default_value;
    }
    return fn(name, default_value);
}

bool zur_env_storage_get_bool(const char* name, bool default_value)
{
    const GetBoolFn fn = hostGetBool();
    if (!fn) {
        g_get_bool_missing.emit();
        return default_value;
    }
    return fn(name, default_value);
}

void zur_env_storage_remove(const char* name)
{
    const RemoveFn fn = hostRemove();
    if (fn) fn(name);
}

zur_env_entry_t* zur_env_storage_get_all(size_t* count)
{
    const GetAllFn get_all = hostGetAll();
    const EntriesFreeFn entries_free = hostEntriesFree();
    if (!count) return nullptr;
    if (!get_all) {
        g_get_all_missing.emit();
        *count = 0;
        return nullptr;
    }
    size_t host_count = 0;
    zur_env_entry_t* host_entries = get_all(&host_count);
    if (!host_entries || host_count == 0) {
        // An empty array still belongs to the host.
        if (host_entries && entries_free) entries_free(host_entries, host_count);
        g_get_all_empty.emit();
        *count = 0;
        return nullptr;
    }
    zur_env_entry_t* copy = static_cast<zur_env_entry_t*>(calloc(host_count, sizeof(zur_env_entry_t)));
    if (!copy) {
        if (entries_free) entries_free(host_entries, host_count);
        *count = 0;
        return nullptr;
    }
    for (size_t i = 0; i < host_count; ++i) {
        copy[i].name = copyText(host_entries[i].name);
        copy[i].value = copyText(host_entries[i].value);
    }
    if (entries_free) entries_free(host_entries, host_count);
    *count = host_count;
    return copy;
}

void zur_env_storage_entries_free(zur_env_entry_t* entries, size_t count)
{
    if (!entries) return;
    for (size_t i = 0; i < count; ++i) {
        free(entries[i].name);
        free(entries[i].value);
    }
    free(entries);
}
