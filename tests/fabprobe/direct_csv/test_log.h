/*
 * Points the process logger at a function that formats each line into one shared list. A new
 * Capture empties that list and its destructor puts the former function and level back, so two
 * must not overlap.
 */
#pragma once

// Records the process logger's lines while alive (one test thread).
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/zur_log.h"

namespace test_log {

inline std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void Record(int, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    Lines().push_back(buffer);
}

class Capture {
public:
    Capture() : previous_(zur_get_log_func()), level_(zur_log_level)
    {
        Lines().clear();
        zur_set_log_func(Record, ZUR_LOG_LEVEL_INFO);
    }
    // A negative saved level is restored as the warning level.
    ~Capture() { zur_set_log_func(previous_, level_ < 0 ? ZUR_LOG_LEVEL_WARNING : level_); }
    std::vector<std::string> lines() const { return Lines(); }

private:
    zur_log_func_t previous_;
    int level_;
};

} // namespace test_log
