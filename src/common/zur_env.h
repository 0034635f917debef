#pragma once

// Settings from the process environment, under the bare name or the name
// with the prefix "ZUR_". The prefixed form wins.

#include <ctype.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "common/zur_export.h"
#include "common/zur_log.h"

ZUR_BEGIN_DECLS

// True for settings whose values must never be shown: the name holds
// PASSWORD, PASSWD, SECRET, TOKEN or CREDENTIAL, or ends in KEY (case
// insensitive). Every display of settings goes through this test.
ZUR_EXPORT bool zur_setting_is_secret(const char* name);

// The text to show for a setting's value: the value itself, "(null)" for
// none, or "****" for a secret setting.
ZUR_EXPORT const char* zur_setting_display_value(const char* name, const char* value);

// The process environment lock. Code that changes the environment while
// other threads run (setenv/unsetenv) holds it exclusively; the library's
// own readers below hold it shared, so none of them reads while the
// environment changes. The writing thread itself may still read. Readers
// outside the library (plug-ins, other libraries) are not covered.
ZUR_EXPORT void zur_env_read_lock(void);
ZUR_EXPORT void zur_env_read_unlock(void);
ZUR_EXPORT void zur_env_write_lock(void);
ZUR_EXPORT void zur_env_write_unlock(void);

// getenv under the environment lock, for settings read by one exact name.
ZUR_EXPORT const char* zur_getenv_plain(const char* name);

ZUR_END_DECLS

// Returns the environment's own text (not a copy) or null.
static inline const char* zur_getenv(const char* name)
{
    if (!name) return NULL;
    static const char kPrefix[] = "ZUR_";
    const size_t len = strlen(name);
    const char* bare = name;
    const char* prefixed = name;
    char buffer[len + 6];
    if (strncmp(name, kPrefix, 4) == 0) {
        bare = name + 4;
    } else {
        memcpy(buffer, kPrefix, 4);
        memcpy(buffer + 4, name, len + 1);
        prefixed = buffer;
    }
    zur_env_read_lock();
    const char* prefixed_value = getenv(prefixed);
    const char* bare_value = getenv(bare);
    zur_env_read_unlock();
    if (prefixed_value) {
        if (bare_value && strcmp(prefixed_value, bare_value) != 0 && strcmp(name, "ZUR_API_LOG_LEVEL") != 0) {
            zur_log_warning("[%s] Environment variables conflict - %s=%s and %s=%s. Using %s", "zur_getenv",
                            prefixed, zur_setting_display_value(prefixed, prefixed_value), bare,
                            zur_setting_display_value(bare, bare_value), prefixed);
        }
        return prefixed_value;
    }
    return bare_value;
}

// Unset or empty gives the default; otherwise true when the first
// character, lower-cased, is '1', 't' or 'y'.
static inline bool zur_getenv_bool(const char* name, bool default_value)
{
    const char* value = zur_getenv(name);
    if (!value || !*value) return default_value;
    const char c = (char)tolower((unsigned char)value[0]);
    return c == '1' || c == 't' || c == 'y';
}
