#pragma once

// Routes the logger into memory with each record's level, so tests can
// check both the exact text and the level it was written at.

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_log.h"

namespace zur::test {

class RecordedLog {
public:
    using Record = std::pair<int, std::string>;

    static void install()
    {
        clear();
        zur_set_log_func(&RecordedLog::sink, ZUR_LOG_LEVEL_DEBUG);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        records().clear();
    }
    static std::vector<Record> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return records();
    }
    // Records whose text contains the fragment.
    static std::vector<Record> matching(const std::string& fragment)
    {
        std::vector<Record> found;
        for (auto& record : snapshot())
            if (record.second.find(fragment) != std::string::npos) found.push_back(record);
        return found;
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
        records().emplace_back(level, text);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Record>& records()
    {
        static std::vector<Record> v;
        return v;
    }
};

} // namespace zur::test
