#pragma once

// Settings, paths and output conventions of the fabric export.
//
// Every "[ExportAPI]" text goes to standard output as one line. Texts that
// could repeat per port are throttled per call site: one line per 10 s by
// zur_api_get_timestamp. Settings are read once, on first use.
// Any thread may call these.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/zur_export.h"

// The host tool's typed lookups, resolved from the host process.
bool get_bool_from_env(const char* name, bool default_value);
int get_int_from_env(const char* name, int default_value);

extern "C" {
// The library's own lookups (plain names).
ZUR_EXPORT uint64_t get_int_from_env(const char* name, uint64_t default_value);
ZUR_EXPORT char* get_str_from_env(const char* name, const char* default_value);
ZUR_EXPORT uint64_t get_guid_from_env(const char* name, uint64_t default_value);
ZUR_EXPORT void fabprobe_path_join(const char* base, const char* relative, char* output, size_t size);
}

namespace fabprobe {

inline bool HostBool(const char* name, bool default_value)
{
    return get_bool_from_env(name, default_value);
}
inline int HostInt(const char* name, int default_value)
{
    return get_int_from_env(name, default_value);
}

// printf plus a newline, flushed so lines keep their order with the logger.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One call site's last print time. The first occurrence always prints.
class Throttle {
public:
    bool Pass();

private:
    std::atomic<uint64_t> last_{0};
};

} // namespace fabprobe

// A line throttled always (content warnings).
#define FABPROBE_THROTTLED(...)                                                                              \
    do {                                                                                                     \
        static fabprobe::Throttle fabprobe_site_;                                                            \
        if (fabprobe_site_.Pass()) fabprobe::Print(__VA_ARGS__);                                             \
    } while (0)

// A line throttled only while THROTTLE_TELEMETRY_WARNS is true (read once
// per site).
#define FABPROBE_WARN(...)                                                                                   \
    do {                                                                                                     \
        static const bool fabprobe_throttle_ = fabprobe::HostBool("THROTTLE_TELEMETRY_WARNS", true);         \
        static fabprobe::Throttle fabprobe_site_;                                                            \
        if (!fabprobe_throttle_ || fabprobe_site_.Pass()) fabprobe::Print(__VA_ARGS__);                      \
    } while (0)
