// Section keys of one collection: time values under a fixed clock, the
// provider library, the schedule, the data directory, and a run whose
// provider does not start.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_operations.h"

namespace fs = std::filesystem;
using zur::test::HasLog;
using zur::test::WaitUntil;

namespace {

uint64_t fixed_now = 0;
uint64_t FixedNow()
{
    return fixed_now;
}

// 2026-03-10 at h:m:s UTC, in microseconds.
uint64_t At(int hour, int minute, int second)
{
    struct tm day {};
    day.tm_year = 126;
    day.tm_mon = 2;
    day.tm_mday = 10;
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = second;
    return static_cast<uint64_t>(timegm(&day)) * 1000000;
}

class AdHocCollectionTest : public zur::test::AdHocFixture {
protected:
    void SetUp() override
    {
        AdHocFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        fixed_now = At(14, 29, 40);
        zur::ad_hoc_runner::SetScheduleClock(FixedNow);
    }

    void TearDown() override
    {
        FreeEntry();
        AdHocFixture::TearDown();
    }

    zur_ad_hoc_collection_t& Entry(const std::string& name, const std::map<std::string, std::string>& pairs)
    {
        FreeEntry();
        entry_ = new zur_ad_hoc_collection_t();
        entry_->name = strdup(name.c_str());
        entry_->params = zur_dict_create();
        for (const auto& [key, value] : pairs)
            zur_dict_add(entry_->params, key.c_str(), value.c_str());
        return *entry_;
    }

    void FreeEntry()
    {
        if (!entry_) return;
        destroy_collection(entry_);
        delete entry_;
        entry_ = nullptr;
    }

    bool Complete(const std::string& path = "/cfg.ini")
    {
        path_ = path;
        return set_collection_required_fields(path_.c_str(), entry_, context_ ? &context() : nullptr);
    }

    std::string Param(const char* key) const
    {
        const char* value = zur_dict_get(entry_->params, key);
        return value ? value : "<none>";
    }

    zur_ad_hoc_collection_t* entry_ = nullptr;
    std::string path_;
};

TEST_F(AdHocCollectionTest, TimeValuesUnderAFixedClock)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t expected;
    };
    const uint64_t seconds = 1773153000; // ten digits
    const Case cases[] = {
        {"14:30", true, At(14, 30, 40)}, // the seconds of now
        {"14:30:05", true, At(14, 30, 5)},
        {"1773153000", true, seconds * 1000000},
        {"1773153000123456", true, 1773153000123456ULL},
        {"1773153000.5", true, seconds * 1000000 + 500000},
        {"  +1773153000", true, seconds * 1000000},
        {"24:00", false, 0},
        {"14:61:00", false, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        zur_custom_options* params = zur_dict_create();
        zur_dict_add(params, "start-time", c.text);
        uint64_t time = 0;
        EXPECT_EQ(parse_collection_time(params, "start-time", "x", &time), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(time, c.expected) << c.text;
        }
        zur_dict_delete(params);
    }
    uint64_t time = 0;
    EXPECT_FALSE(parse_collection_time(nullptr, "end-time", "x", &time));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] [x] collection: 'end-time' is missing"));
}

TEST_F(AdHocCollectionTest, TheProviderPatternMustMatchExactlyOneLibrary)
{
    MakeContext();
    Entry("c", {{"provider", "perf"}, {"sample-time-us", "1000"}, {"num-iterations", "1"}});
    EXPECT_FALSE(Complete());
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Failed to find plugin file for perf"));
    AddProvider("libperfora_provider.so");
    Entry("c", {{"provider", "perf"}, {"sample-time-us", "1000"}, {"num-iterations", "1"}});
    EXPECT_TRUE(Complete());
    EXPECT_EQ(Param("so-lib-name"), root_ + "/install/lib/providers/libperfora_provider.so");
    AddProvider("libperf_other_provider.so");
    Entry("c", {{"provider", "perf"}, {"sample-time-us", "1000"}, {"num-iterations", "1"}});
    EXPECT_FALSE(Complete());
    EXPECT_TRUE(
        HasLog("[Ad-Hoc Runner] Found multiple plugin files for perf. Please use a more specific name"));
    for (const char* bad : {"../perf", "perf*", "p?rf", "[p]erf"}) {
        Entry("c", {{"provider", bad}, {"sample-time-us", "1000"}, {"num-iterations", "1"}});
        EXPECT_FALSE(Complete()) << bad;
    }
}

TEST_F(AdHocCollectionTest, TheScheduleDecidesWhetherTheCollectionIsActive)
{
    MakeContext();
    AddProvider("libp_provider.so");
    const std::string start = std::to_string(At(15, 0, 0) / 1000000);
    const std::string three_later = std::to_string(At(15, 0, 3) / 1000000);
    const std::string almost = std::to_string(At(15, 0, 0) / 1000000) + ".9";
    const std::string two_hours_ago = std::to_string(At(12, 29, 40) / 1000000);
    struct Case {
        std::map<std::string, std::string> pairs;
        bool active;
        const char* iterations;
    };
    const Case cases[] = {
        {{{"start-time", start}, {"end-time", three_later}, {"sample-time-us", "1000000"}}, true, "3"},
        {{{"start-time", start}, {"end-time", almost}, {"sample-time-us", "1000000"}}, false, "<none>"},
        {{{"start-time", two_hours_ago}, {"num-iterations", "10"}, {"sample-time-us", "1000000"}},
         false,
         "10"},
        {{{"num-iterations", "10"}}, false, "10"},
        {{{"num-iterations", "0x10"}, {"sample-time-us", "1000"}}, true, "0x10"},
        {{{"num-iterations", "ten"}, {"sample-time-us", "1000"}}, false, "ten"},
        {{{"sample-time-us", "1000"}}, false, "<none>"},
        {{{"start-time", three_later}, {"end-time", start}, {"sample-time-us", "1000"}}, false, "<none>"},
    };
    for (const auto& c : cases) {
        auto pairs = c.pairs;
        pairs["provider"] = "p";
        Entry("c", pairs);
        EXPECT_TRUE(Complete());
        EXPECT_EQ(entry_->active.load(), c.active) << pairs.begin()->second;
        EXPECT_EQ(Param("num-iterations"), c.iterations);
    }
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Invalid number of iterations for c"));
    EXPECT_TRUE(
        HasLog("[Ad-Hoc Runner] Already passed c end time / Possible overflow due to a too far end-time?"));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] collection sample-time-us is missing for c"));
}

TEST_F(AdHocCollectionTest, DefaultsAndTheDataDirectory)
{
    MakeContext();
    AddProvider("libp_provider.so");
    Entry("c", {{"provider", "p"},
                {"sample-time-us", "1000"},
                {"num-iterations", "5"},
                {"hang-sleep-time-msec", "0"}});
    ASSERT_TRUE(Complete());
    EXPECT_EQ(Param("data-root"), root_ + "/default_root/data/c/18446744073709551615");
    EXPECT_EQ(Param("file-write"), "false");
    EXPECT_EQ(Param("set-logger"), "false");
    EXPECT_EQ(Param("log-iterations"), "false");
    EXPECT_EQ(entry_->hang_sleep, 1000000u);
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Invalid hang_sleep_time value '0'. Expected integer in [1, 1000]"));
    struct stat info {};
    ASSERT_EQ(lstat((root_ + "/default_root").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Entry("a/b", {{"provider", "p"}, {"sample-time-us", "1000"}, {"num-iterations", "5"}});
    EXPECT_FALSE(Complete());
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Invalid collection name 'a/b' for default data root"));
    Entry("a/b",
          {{"provider", "p"}, {"sample-time-us", "1000"}, {"num-iterations", "5"}, {"data-root", "/x"}});
    EXPECT_TRUE(Complete());
}

TEST_F(AdHocCollectionTest, ALinkAsTheDefaultRootIsRefused)
{
    MakeContext();
    AddProvider("libp_provider.so");
    fs::create_directories(root_ + "/elsewhere");
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/default_root");
    Entry("c", {{"provider", "p"}, {"sample-time-us", "1000"}, {"num-iterations", "5"}});
    EXPECT_FALSE(Complete());
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
}

TEST_F(AdHocCollectionTest, ARemoteSectionMayOnlyWriteWhereARequestMay)
{
    MakeContext();
    AddProvider("libp_provider.so");
    const std::map<std::string, std::string> base = {
        {"provider", "p"}, {"sample-time-us", "1000"}, {"num-iterations", "5"}};
    auto with_root = [&](const std::string& root) {
        auto pairs = base;
        pairs["data-root"] = root;
        return pairs;
    };
    Entry("c", with_root("/srv/x/12"));
    ASSERT_TRUE(Complete(remote_file_));
    EXPECT_FALSE(entry_->active.load());
    Entry("c", with_root(data_dir_ + "/12"));
    ASSERT_TRUE(Complete(remote_file_));
    EXPECT_TRUE(entry_->active.load());
    Entry("c", with_root(data_dir_ + "/../outside"));
    ASSERT_TRUE(Complete(remote_file_));
    EXPECT_FALSE(entry_->active.load());
    Entry("c", with_root("/srv/x/12"));
    ASSERT_TRUE(Complete(local_file_)); // the operator's own file
    EXPECT_TRUE(entry_->active.load());
}

TEST_F(AdHocCollectionTest, AProviderThatFailsToStartIsNotDrivenAndTheCollectionEnds)
{
    zur::ad_hoc_runner::SetScheduleClock(nullptr);
    auto& context = MakeContext();
    AddProvider("libbroken_provider.so"); // not a library
    const uint64_t id = context.getNewCollectionId();
    Entry("collection-broken", {{"provider", "broken"},
                                {"sample-time-us", "1000"},
                                {"num-iterations", "100000000"},
                                {"collection-id", std::to_string(id)},
                                {"data-root", data_dir_ + "/" + std::to_string(id)}});
    ASSERT_TRUE(Complete(local_file_));
    ASSERT_TRUE(entry_->active.load());
    {
        std::lock_guard<std::mutex> lock(entry_->thread_lock);
        entry_->thread = std::thread(zur_ad_hoc_runner_collection_main, entry_);
    }
    EXPECT_TRUE(WaitUntil([&] { return context.getState(id) == ZUR_AD_HOC_COLLECTION_ENDED; }));
    EXPECT_TRUE(HasLog("skipping its loop"));
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(entry_->thread_lock);
        return !entry_->thread.joinable();
    }));
}

void CopyFixtureProvider(const std::string& root, const char* file)
{
    fs::copy_file(std::string(ZUR_ADHOC_FIXTURE_PROVIDERS) + "/" + file,
                  root + "/install/lib/providers/" + file, fs::copy_options::overwrite_existing);
}

size_t FilesEndingWith(const std::string& folder, const std::string& suffix)
{
    size_t n = 0;
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
        const std::string path = item.path().string();
        if (path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++n;
    }
    return n;
}

TEST_F(AdHocCollectionTest, AStartWithoutProviderRunsTheDefaultProviderIntoItsFolder)
{
    zur::ad_hoc_runner::SetScheduleClock(nullptr);
    CopyFixtureProvider(root_, "libfake_diagnostic_data_high_freq_provider.so");
    auto& context = MakeContext();
    uint64_t id = 0;
    std::string message;
    ASSERT_TRUE(zur::ad_hoc_op::start_collection(
        context, R"({"num-iterations": "5", "sample-time-us": "1000"})", id, message))
        << message;
    context.checkAndUpdate();
    ASSERT_TRUE(WaitUntil([&] { return context.getState(id) == ZUR_AD_HOC_COLLECTION_ENDED; }));
    const std::string folder = data_dir_ + "/" + std::to_string(id);
    EXPECT_GT(FilesEndingWith(folder, ".bin"), 0u);
    EXPECT_GT(FilesEndingWith(folder, ".json"), 0u);
}

TEST_F(AdHocCollectionTest, ASelfManagedProviderRunsUntilItsTimeOut)
{
    zur::ad_hoc_runner::SetScheduleClock(nullptr);
    CopyFixtureProvider(root_, "libfixture_selfmanaged_provider.so");
    auto& context = MakeContext();
    zur::test::WriteFile(local_file_, "[sm]\nprovider = selfmanaged\nsample-time-us = 1000\nnum-iterations = "
                                      "1000000\ndata-root = " +
                                          root_ + "/sm\n");
    context.checkAndUpdate();
    EXPECT_TRUE(WaitUntil([] { return HasLog("[Ad-Hoc Runner] Finished collection of sm"); }));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Provider sm is self-managed, waiting for stop signal (timeout=1s)"));
}

} // namespace
