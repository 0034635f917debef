#pragma once

// Routes the logger into memory so tests can look for exact records.
// Install in SetUp; any thread may log into it.

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/zur_log.h"

namespace zur::test {

class CapturedLog {
public:
    static void install(int level = ZUR_LOG_LEVEL_DEBUG)
    {
        clear();
        zur_set_log_func(&CapturedLog::sink, level);
    }

    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

    static std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

    // Records equal to the text.
    static size_t count(const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : snapshot())
            if (line == text) ++n;
        return n;
    }

    // Records that start with the text.
    static size_t count_prefix(const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : snapshot())
            if (line.compare(0, text.size(), text) == 0) ++n;
        return n;
    }

private:
    static void sink(int /*level*/, const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(text);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
};

} // namespace zur::test
