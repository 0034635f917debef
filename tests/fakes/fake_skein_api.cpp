// Stand-in of the outside forwarding library the Fluent Bit destinations
// bind. Controlled by environment variables:
//   FAKE_SKEIN_CAPTURE  file that gets one line per init ("init plugin host
//                       port kind count name=value ...") and every add_data
//                       record as "data <length>\n" followed by its bytes;
//   FAKE_SKEIN_INIT_FAIL=1      init returns 0;
//   FAKE_SKEIN_FINALIZE_FAIL=1  finalize returns 1.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void Capture(const char* text, const void* data = nullptr, size_t length = 0)
{
    const char* path = getenv("FAKE_SKEIN_CAPTURE");
    if (!path) return;
    FILE* file = fopen(path, "ab");
    if (!file) return;
    fputs(text, file);
    if (data) fwrite(data, 1, length, file);
    fclose(file);
}

bool Set(const char* name)
{
    const char* value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) uint64_t init(const char* plugin, const char* host, const char* port,
                                                     const void* params, const char* kind)
{
    // The parameter record: a 32-bit count at 0, at 8 the address of
    // count pairs of (name, value) addresses.
    int32_t count = 0;
    const char* const* pairs = nullptr;
    if (params) {
        memcpy(&count, params, 4);
        memcpy(&pairs, static_cast<const char*>(params) + 8, 8);
    }
    char line[1024];
    int at = snprintf(line, sizeof(line), "init %s %s %s %s %d", plugin, host, port, kind, count);
    for (int32_t i = 0; i < count && at < int(sizeof(line)); ++i)
        at += snprintf(line + at, sizeof(line) - at, " %s=%s", pairs[2 * i], pairs[2 * i + 1]);
    if (at < int(sizeof(line) - 1)) strcat(line, "\n");
    Capture(line);
    return Set("FAKE_SKEIN_INIT_FAIL") ? 0 : 0x5eed;
}

#ifndef FAKE_SKEIN_WITHOUT_ADD_DATA
__attribute__((visibility("default"))) int add_data(uint64_t handle, const void* data, size_t length)
{
    char head[64];
    snprintf(head, sizeof(head), "data %zu %lx\n", length, (unsigned long)handle);
    Capture(head, data, length);
    return 0;
}
#endif

__attribute__((visibility("default"))) int finalize(uint64_t)
{
    Capture("finalize\n");
    return Set("FAKE_SKEIN_FINALIZE_FAIL") ? 1 : 0;
}
}
