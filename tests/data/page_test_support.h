#pragma once

// Helpers for the byte-format tests: temporary files and an independent
// decoder run by Debian's python3.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zur::test {

// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& name)
    {
        char pattern[] = "/tmp/zur_page_test_XXXXXX";
        const char* dir = mkdtemp(pattern);
        dir_ = dir ? dir : "/tmp";
        path_ = dir_ + "/" + name;
    }
    ~TempFile()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

    void write(const void* bytes, size_t size) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }

private:
    std::string dir_;
    std::string path_;
};

// Runs `script` with /usr/bin/python3, the file path as argv[1]; returns
// its standard output (empty on failure).
inline std::string RunPython(const std::string& script, const std::string& path)
{
    TempFile source("decoder.py");
    {
        std::ofstream out(source.path());
        out << script;
    }
    const std::string command = "/usr/bin/python3 " + source.path() + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return status == 0 ? output : std::string();
}

} // namespace zur::test

#include <cstdarg>
#include <mutex>
#include <vector>

#include "common/zur_log.h"

namespace zur::test {

// Records every log line at or above `level` while alive (one at a time).
class LogCapture {
public:
    explicit LogCapture(int level = ZUR_LOG_LEVEL_DEBUG)
    {
        instance() = this;
        zur_set_log_func(&LogCapture::Record, level);
    }
    ~LogCapture()
    {
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        instance() = nullptr;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t count(const std::string& needle) const
    {
        size_t n = 0;
        for (const auto& line : lines())
            if (line.find(needle) != std::string::npos) ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void Record(int /*level*/, const char* format, ...)
    {
        LogCapture* self = instance();
        if (!self) return;
        char buffer[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(buffer);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace zur::test
