#pragma once

// Data files of a remote-provider collection for tests: a size in bytes and
// a modification time in whole seconds, in a temporary directory removed at
// tear-down.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "adhoc/ad_hoc_fixture.h"
#include "common/captured_log.h"

namespace zur::test {

class KMVFilesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        root_ = MakeTempRoot("kmv");
        ASSERT_FALSE(root_.empty());
    }

    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // A file of `size` bytes, each byte its offset modulo 251, so a read
    // shows where it started.
    static void WriteSized(const std::string& path, uint64_t size, time_t mtime = 0)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (uint64_t i = 0; i < size; ++i)
            out.put(static_cast<char>(i % 251));
        out.close();
        if (mtime) SetTime(path, mtime);
    }

    static void SetTime(const std::string& path, time_t mtime)
    {
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    static constexpr uint64_t kHeader = 256;
    static constexpr uint64_t kCounters = 720;
    static constexpr uint64_t kEvents = 16;

    std::string root_;
};

} // namespace zur::test
