#pragma once

// Routes the logger into memory so tests can look for exact records.
// Install in SetUp; any thread may log into it.

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_log.h"

namespace zur::test {

class CapturedLog {
public:
    // Level and text of one record.
    using Record = std::pair<int, std::string>;

    static void install(int level = ZUR_LOG_LEVEL_DEBUG)
    {
        clear();
        zur_set_log_func(&CapturedLog::sink, level);
    }

    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        entries().clear();
    }

    // Texts only, in the order written.
    static std::vector<std::string> snapshot()
    {
        std::vector<std::string> texts;
        for (auto& record : records())
            texts.push_back(std::move(record.second));
        return texts;
    }

    static std::vector<Record> records()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return entries();
    }

    // Each record as "<level> <text>", for comparing with one string.
    static std::vector<std::string> leveled()
    {
        std::vector<std::string> lines;
        for (const auto& record : records())
            lines.push_back(std::to_string(record.first) + " " + record.second);
        return lines;
    }

    // Records whose text contains the fragment.
    static std::vector<Record> matching(const std::string& fragment)
    {
        std::vector<Record> found;
        for (auto& record : records())
            if (record.second.find(fragment) != std::string::npos) found.push_back(std::move(record));
        return found;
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
    static void sink(int level, const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex());
        entries().emplace_back(level, text);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Record>& entries()
    {
        static std::vector<Record> v;
        return v;
    }
};

} // namespace zur::test
