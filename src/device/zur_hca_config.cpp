#include "device/zur_hca_config.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"

namespace {

constexpr size_t kPathBufferSize = 1024;

struct Mode {
    const char* word;
    size_t compared;
    bool init;
    bool sample;
};

constexpr Mode kModes[] = {
    {"init", 4, true, false},
    {"sample", 6, true, true},
    {"ignore", 6, false, false},
};

int read_virtual_flag(const char* hca, unsigned port)
{
    if (strcmp(hca, "brx4_0") == 0) return 0;
    const std::string root = zur::common::PlatformPath::root();
    char path[kPathBufferSize];
    const int n = snprintf(path, sizeof path, "%s/sys/class/infiniband/%s/ports/%d/has_smi", root.c_str(),
                           hca, static_cast<int>(port));
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        // A cut path could name another file.
        zur_log_error("Failed to open has_smi file: %s with %s:%d", path, hca, static_cast<int>(port));
        return -1;
    }
    FILE* file = fopen(path, "r");
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        zur_log_error("Failed to open has_smi file: %s with %s:%d", path, hca, static_cast<int>(port));
        return -1;
    }
    const int c = fgetc(file);
    fclose(file);
    if (c == EOF) {
        zur_log_error("Failed to read has_smi file: %s with %s:%d", path, hca, static_cast<int>(port));
        return -1;
    }
    return c == '0' ? 1 : 0;
}

} // namespace

int is_virtual_hca(const char* hca_name, unsigned port)
{
    if (!hca_name) return -1;
    try {
        return read_virtual_flag(hca_name, port);
    } catch (...) {
        return -1;
    }
}

bool apply_hca_mode_text(const char* mode, const char* component, const char* device, bool* sample,
                         bool* init)
{
    if (!mode || !sample || !init) return false;
    for (const Mode& m : kModes) {
        if (strncmp(mode, m.word, m.compared) != 0) continue;
        zur_log_info("Component %s device %s is configured as %s", component ? component : "",
                     device ? device : "", m.word);
        *init = m.init;
        *sample = m.sample;
        return true;
    }
    return false;
}

bool get_hca_config(const char* component, const char* device, const zur_custom_options* options,
                    const char* default_mode, bool* sample, bool* init)
{
    const char* c = component ? component : "";
    const char* d = device ? device : "";
    char* key = zur_expand_string_template("%s.%s", c, d);
    if (!key) {
        zur_log_error("Unable to allocate string '%s.%s'", c, d);
        return false;
    }
    const char* value = zur_dict_get(options, key);
    free(key);
    if (!value) value = default_mode;
    if (apply_hca_mode_text(value, c, d, sample, init)) return true;
    const char* fallback = default_mode ? default_mode : "(null)";
    zur_log_warning("Component %s device %s: '%s' - unknown configuration. use default: %s", c, d,
                    value ? value : "(null)", fallback);
    zur_log_warning("valid configuration is one of: [%s, %s, %s]", "init", "sample", "ignore");
    if (apply_hca_mode_text(default_mode, c, d, sample, init)) return true;
    zur_log_error("default value: %s is not a valid configuration, fix the default in the code!", fallback);
    return false;
}
