#include "common/zur_env.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

bool containsNoCase(const char* text, const char* word)
{
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        if (strncasecmp(p, word, n) == 0) return true;
    }
    return false;
}

} // namespace

bool zur_setting_is_secret(const char* name)
{
    if (!name) return false;
    for (const char* word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN", "CREDENTIAL"}) {
        if (containsNoCase(name, word)) return true;
    }
    const size_t len = std::strlen(name);
    return len >= 3 && strcasecmp(name + len - 3, "KEY") == 0;
}

const char* zur_setting_display_value(const char* name, const char* value)
{
    if (!value) return "(null)";
    return zur_setting_is_secret(name) ? "****" : value;
}
