#include "fabprobe/export_api/fabprobe_env.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_env.h"
#include "counters/zur_api.h"

namespace fabprobe {

void Print(const char* format, ...)
{
    // One line under one lock: threads printing at once must not split each other's lines.
    // The stream's lock is recursive, so the newline takes it again rather than writing
    // the stream's buffer inline, where ThreadSanitizer cannot see the lock.
    va_list args;
    va_start(args, format);
    flockfile(stdout);
    vprintf(format, args);
    putchar('\n');
    fflush(stdout);
    funlockfile(stdout);
    va_end(args);
}

bool Throttle::Pass()
{
    const uint64_t now = zur_api_get_timestamp();
    uint64_t last = last_.load(std::memory_order_relaxed);
    if (last != 0 && now - last <= 10000000u) return false;
    return last_.compare_exchange_strong(last, now);
}

} // namespace fabprobe

uint64_t get_int_from_env(const char* name, uint64_t default_value)
{
    const char* text = name ? zur_getenv_plain(name) : nullptr;
    unsigned long parsed = 0;
    const bool ok = text && sscanf(text, "%lu", &parsed) == 1;
    const uint64_t value = ok ? parsed : default_value;
    fabprobe::Print("[ExportAPI] %s = %" PRIu64 " %s", name ? name : "", value, text ? "" : "[default]");
    return value;
}

char* get_str_from_env(const char* name, const char* default_value)
{
    const char* text = name ? zur_getenv_plain(name) : nullptr;
    const bool use_default = !text || !*text;
    const char* value = use_default ? default_value : text;
    char* copy = value ? strdup(value) : nullptr;
    // A secret is returned as it is but never shown.
    fabprobe::Print("[ExportAPI] %s = %s %s", name ? name : "",
                    zur_setting_display_value(name ? name : "", value), use_default ? "[default]" : "");
    return copy;
}

uint64_t get_guid_from_env(const char* name, uint64_t default_value)
{
    const char* text = name ? zur_getenv_plain(name) : nullptr;
    unsigned long parsed = 0;
    if (!text || sscanf(text, "%lx", &parsed) != 1) return default_value;
    return parsed;
}

void fabprobe_path_join(const char* base, const char* relative, char* output, size_t size)
{
    if (!output || size == 0) return;
    if (!base) base = "";
    if (!relative) relative = "";
    if (!*base || !*relative) {
        snprintf(output, size, "%s", *base ? base : relative);
        return;
    }
    size_t base_len = strlen(base);
    if (base[base_len - 1] == '/') --base_len;
    if (*relative == '/') ++relative;
    const size_t needed = base_len + 1 + strlen(relative);
    if (needed >= size) return;
    memcpy(output, base, base_len);
    output[base_len] = '/';
    memcpy(output + base_len + 1, relative, strlen(relative) + 1);
}
