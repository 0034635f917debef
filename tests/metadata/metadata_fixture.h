#pragma once

// Temporary collection files with chosen modification times, a captured
// log, and a storage read from them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::test {

// Every record written while an instance lives.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        previous_ = zur_get_log_func();
        zur_set_log_func(&LogCapture::Record, ZUR_LOG_LEVEL_DEBUG);
    }
    ~LogCapture() { zur_set_log_func(previous_, ZUR_LOG_LEVEL_WARNING); }

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    static std::string all()
    {
        std::string text;
        for (const auto& line : lines())
            text += line + "\n";
        return text;
    }
    static size_t count(const std::string& piece)
    {
        size_t n = 0;
        for (const auto& line : lines())
            n += line.find(piece) != std::string::npos;
        return n;
    }

private:
    static void Record(int, const char* format, ...)
    {
        char buffer[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        lines().push_back(buffer);
    }
    zur_log_func_t previous_ = nullptr;
};

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zur_metadata_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

    // Writes the file and sets its modification time to `mtime` seconds.
    std::string write(const std::string& name, const std::string& text, time_t mtime = 1700000000) const
    {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        struct utimbuf times {
            mtime, mtime
        };
        utime(file.c_str(), &times);
        return file;
    }

private:
    std::string path_;
};

// A file's rows as "key|name|value..." lines, ascending.
inline std::vector<std::string> RowTexts(const std::shared_ptr<zur::data::MetadataFile>& file)
{
    std::vector<std::string> rows;
    if (!file) return rows;
    std::lock_guard<std::mutex> lock(file->mutex_);
    for (const auto& [key, labels] : file->rows_) {
        std::string text = key;
        for (const auto& [name, value] : labels)
            text += "|" + name + "|" + value;
        rows.push_back(text);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

inline std::string Python(const std::string& script, const std::string& input)
{
    char path[] = "/tmp/zur_md_py_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    std::ofstream(path, std::ios::binary) << input;
    const std::string command = "/usr/bin/python3 -c '" + script + "' < " + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    unlink(path);
    return out;
}

} // namespace zur::test
