#include "common/zur_retention.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_retention_watcher.h"

namespace fs = std::filesystem;
using zur::folder_retention::Watcher;
using zur::test::CapturedLog;

namespace {

constexpr uint64_t kDay = 86400;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

class Retention : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        char pattern[] = "/tmp/zur_retention_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A sub-folder holding `bytes` in a sparse file (and a nested one),
    // last modified `age_sec` seconds ago.
    void make_sub(const std::string& name, uint64_t bytes, uint64_t age_sec)
    {
        const fs::path sub = dir_ / name;
        fs::create_directories(sub / "nested");
        const int fd = open((sub / "nested" / "data.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        close(fd);
        set_age(name, age_sec);
    }
    void set_age(const std::string& name, uint64_t age_sec)
    {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time(nullptr) - static_cast<time_t>(age_sec);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
    }
    std::vector<std::string> remaining() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

struct Removals {
    std::vector<std::string> names;
    std::vector<bool> existed;
    fs::path dir;
};

void record_removal(void* context, const char* name)
{
    auto* r = static_cast<Removals*>(context);
    r->names.emplace_back(name);
    r->existed.push_back(fs::exists(r->dir / name));
}

TEST_F(Retention, AgeThenSizeRespectingMinimumAge)
{
    make_sub("old", 10, 8 * kDay);
    make_sub("mid", 10, 3600);
    make_sub("young", 10, 300);
    std::ofstream(dir_ / "loose.bin") << std::string(1000, 'x');
    Removals removals{{}, {}, dir_};
    zur_folder_retention_t* w =
        zur_folder_retention_create(dir_.c_str(), 0, 1, 7 * kDay, 600, record_removal, &removals);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(zur_folder_retention_periodic_check(w));

    EXPECT_EQ(remaining(), (std::vector<std::string>{"loose.bin", "young"}));
    EXPECT_EQ(removals.names, (std::vector<std::string>{"old", "mid"}));
    EXPECT_EQ(removals.existed, (std::vector<bool>{true, true}));
    EXPECT_EQ(CapturedLog::count("[retention] Removing directory old: exceeds age limit"), 1u);
    EXPECT_EQ(CapturedLog::count("[retention] Removing directory mid: total size 20 exceeds limit 1"), 1u);
    EXPECT_EQ(
        CapturedLog::count("[retention] Skipping directory young onwards: younger than minimum age (600 "
                           "seconds)"),
        2u); // once per pass
    EXPECT_TRUE(zur_folder_retention_destroy(w));
}

TEST_F(Retention, SizeLimitDeletesOnlyTheOldest)
{
    make_sub("a", kGiB / 2, 3 * 3600);
    make_sub("b", kGiB / 2, 2 * 3600);
    make_sub("c", kGiB / 2, 3600);
    Watcher watcher(dir_.string(), 0, kGiB, 30 * kDay, 0, nullptr, nullptr);
    EXPECT_TRUE(watcher.periodic_check());
    EXPECT_EQ(remaining(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(CapturedLog::count(
                  "[retention] Removing directory a: total size 1610612736 exceeds limit 1073741824"),
              1u);
    ASSERT_EQ(watcher.paths().size(), 2u);
    EXPECT_EQ(watcher.paths()[0].name, "b");
    EXPECT_EQ(watcher.paths()[0].size, kGiB / 2);
    EXPECT_EQ(watcher.total_size(), kGiB);
}

TEST_F(Retention, LimitTable)
{
    struct Sub {
        const char* name;
        uint64_t bytes;
        uint64_t age;
    };
    struct Case {
        const char* label;
        uint64_t max_size, max_age, min_age;
        std::vector<std::string> left;
    } cases[] = {
        {"max age 0 deletes all", UINT64_MAX, 0, 0, {}},
        {"max age 0 spares the young", UINT64_MAX, 0, 60, {"new", "new_empty"}},
        {"max size 0 deletes while size is left", 0, 30 * kDay, 0, {"new_empty"}},
        {"huge max age is not negative", UINT64_MAX, UINT64_MAX, 0, {"ancient", "empty", "new", "new_empty"}},
        {"within limits", 100, 500 * kDay, 0, {"ancient", "empty", "new", "new_empty"}},
    };
    const Sub subs[] = {
        {"ancient", 5, 400 * kDay}, {"empty", 0, 50 * kDay}, {"new", 7, 10}, {"new_empty", 0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& s : subs)
            make_sub(s.name, s.bytes, s.age);
        // "new_empty" is newest but holds nothing: removing it cannot lower the total.
        Watcher watcher(dir_.string(), 0, c.max_size, c.max_age, c.min_age, nullptr, nullptr);
        EXPECT_TRUE(watcher.periodic_check());
        EXPECT_EQ(remaining(), c.left);
    }
}

uint64_t mtime_usec(const fs::path& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000;
}

TEST_F(Retention, ExactlyTheMaximumAgeIsKept)
{
    make_sub("x", 1, 0);
    const uint64_t mtime = mtime_usec(dir_ / "x");
    uint64_t now = mtime + 160 * 1000000ull;
    Watcher exact(dir_.string(), 0, UINT64_MAX, 160, 0, nullptr, nullptr, [&] { return now; });
    EXPECT_TRUE(exact.periodic_check());
    EXPECT_EQ(remaining(), (std::vector<std::string>{"x"}));
    now += 1;
    EXPECT_TRUE(exact.periodic_check());
    EXPECT_TRUE(remaining().empty());
}

TEST_F(Retention, IntervalGatesChecks)
{
    make_sub("x", 1, 5000);
    uint64_t now = mtime_usec(dir_ / "x") + 5000 * 1000000ull;
    Watcher gated(dir_.string(), 60, UINT64_MAX, 100, 0, nullptr, nullptr, [&] { return now; });
    // The first check is due one interval after creation.
    now += 59 * 1000000ull;
    EXPECT_TRUE(gated.periodic_check());
    EXPECT_EQ(remaining(), (std::vector<std::string>{"x"}));
    now += 1000000ull;
    EXPECT_TRUE(gated.periodic_check());
    EXPECT_TRUE(remaining().empty());
    // A second call within the interval does nothing.
    make_sub("y", 1, 5000);
    now += 59 * 1000000ull;
    EXPECT_TRUE(gated.periodic_check());
    EXPECT_EQ(remaining(), (std::vector<std::string>{"y"}));
    now += 1000000ull;
    EXPECT_TRUE(gated.periodic_check());
    EXPECT_TRUE(remaining().empty());
}

TEST_F(Retention, FailuresAndMissingFolders)
{
    EXPECT_EQ(zur_folder_retention_create(nullptr, 0, 1, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(CapturedLog::count("Failed to create folder retention watcher: folder path is not provided"),
              1u);

    Watcher negative(dir_.string(), -5, 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(negative.check_interval(), 300);
    EXPECT_EQ(
        CapturedLog::count("[retention] Invalid check interval: -5 seconds. Setting to default 300 seconds"),
        1u);

    const std::string missing = (dir_ / "gone").string();
    zur_folder_retention_t* w = zur_folder_retention_create(missing.c_str(), 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(zur_folder_retention_periodic_check(w));
    EXPECT_EQ(CapturedLog::count("[retention] Watch folder does not exist: " + missing), 1u);
    zur_folder_retention_destroy(w);

    // A watched path that is not a folder cannot be listed.
    const std::string file = (dir_ / "plain").string();
    std::ofstream(file) << "x";
    w = zur_folder_retention_create(file.c_str(), 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(zur_folder_retention_periodic_check(w));
    EXPECT_EQ(CapturedLog::count_prefix("[retention] Error during periodic check: "), 1u);
    zur_folder_retention_destroy(w);

    EXPECT_FALSE(zur_folder_retention_periodic_check(nullptr));
    EXPECT_TRUE(zur_folder_retention_destroy(nullptr));
}

} // namespace
