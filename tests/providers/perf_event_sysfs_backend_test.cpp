/*
 * Runs the sysfs backend over small fixture trees in a temporary folder, then runs the collector
 * on top of it. The fixture makes that folder the platform root, so a path such as "/sys/t/type"
 * handed to the backend lands in the same place where Write put it. The collector test follows one
 * made-up PMU from its files to the resulting event list. The last test clears the root, works
 * with the host's own msr PMU and skips itself where the PMU, its tsc event or the permission is
 * missing.
 */
#include "providers/perf_event/perf_event_sysfs_backend.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_platform_root.h"
#include "data/zur_provider.h"
#include "providers/perf_event/perf_event_collector.h"

namespace {

namespace fs = std::filesystem;
using zur::perf_event::Collector;
using zur::perf_event::SysfsBackend;
using zur::test::CapturedLog;

// A fixture sysfs tree under a fresh folder, made the platform root.
class SysfsBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/perf_sysfs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        zur_platform_set_root(root_.c_str());
    }
    void TearDown() override
    {
        // The root is set outside this object and would outlive it, so it is reset before the
        // folder it names is removed.
        zur_platform_set_root(nullptr);
        fs::remove_all(root_);
    }
    void Write(const std::string& path, const std::string& text)
    {
        // Plain string joining is needed: path starts with a slash, and fs::path's own / operator
        // would drop root_ for an absolute right side.
        const fs::path full = root_ + path;
        fs::create_directories(full.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the backend reads it. Opening truncates, which lets a test write the same path again.
        std::ofstream(full) << text;
    }

    std::string root_;
    SysfsBackend backend_;
};

// White space around the number is accepted, but the rest of the file must be that one number and
// fit 32 bits: 4294967295 passes, 4294967296 fails.
TEST_F(SysfsBackendTest, ReadU32FileTakesOneDecimalNumber)
{
    const struct {
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {
        {"7\n", 0, 7},
        {" 42\t\n", 0, 42},
        {"4294967295", 0, 4294967295u},
        {"0", 0, 0},
        {"7 8", -1, 0},
        {"4294967296", -1, 0},
        {"99999999999999999999999", -1, 0},
        {"-1", -1, 0},
        {"", -1, 0},
        {"abc", -1, 0},
        {"7x", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Write("/sys/t/type", c.text);
        // 77 is the value of no case, so finding it afterwards shows that a failed read left the
        // output alone.
        uint32_t value = 77;
        EXPECT_EQ(backend_.ReadU32File("/sys/t/type", &value), c.result);
        EXPECT_EQ(value, c.result == 0 ? c.value : 77u);
    }
    uint32_t value = 0;
    EXPECT_EQ(backend_.ReadU32File("/sys/t/missing", &value), -1);
    EXPECT_EQ(backend_.ReadU32File(nullptr, &value), -1);
    EXPECT_EQ(backend_.ReadU32File("/sys/t/type", nullptr), -1);
}

// A text longer than the buffer is cut and still counts as success. Six bytes hold "event" and the
// closing zero; the line feed is kept when there is room.
TEST_F(SysfsBackendTest, ReadEventFileStopsAtTheBuffer)
{
    Write("/sys/e/ev", "event=0x1b\n");
    char buffer[128];
    ASSERT_EQ(backend_.ReadEventFile("/sys/e/ev", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "event=0x1b\n");
    char small[6];
    ASSERT_EQ(backend_.ReadEventFile("/sys/e/ev", small, sizeof small), 0);
    EXPECT_STREQ(small, "event");

    EXPECT_EQ(backend_.ReadEventFile("/sys/e/none", buffer, sizeof buffer), -1);
    EXPECT_EQ(backend_.ReadEventFile(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(backend_.ReadEventFile("/sys/e/ev", nullptr, sizeof buffer), -1);
    EXPECT_EQ(backend_.ReadEventFile("/sys/e/ev", buffer, 0), -1);
    // A folder opens but does not read.
    EXPECT_EQ(backend_.ReadEventFile("/sys/e", buffer, sizeof buffer), -1);
}

// The call replaces what the vector held, even when it fails, hence the "stale" entry before each
// run. Subfolders are listed like files.
TEST_F(SysfsBackendTest, ListEventsLeavesOutDotEntries)
{
    Write("/sys/d/.hidden", "x");
    Write("/sys/d/b", "x");
    Write("/sys/d/a", "x");
    fs::create_directories(root_ + "/sys/d/sub");
    std::vector<std::string> names = {"stale"};
    ASSERT_EQ(backend_.ListEvents("/sys/d", &names), 0);
    // Directory order is not defined, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));

    names = {"stale"};
    EXPECT_EQ(backend_.ListEvents("/sys/none", &names), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(backend_.ListEvents(nullptr, &names), -1);
    EXPECT_EQ(backend_.ListEvents("/sys/d", nullptr), -1);
}

// The default collector reads its PMU under the platform root.
TEST_F(SysfsBackendTest, CollectorDiscoversThroughThePlatformRoot)
{
    const std::string pmu = "/sys/bus/event_source/devices/fake0";
    Write(pmu + "/type", "11\n");
    Write(pmu + "/events/cycles", "event=0x3c\n");
    Write(pmu + "/events/cycles.scale", "1e-3\n");
    // The backend drops this name while listing, so the collector never sees it and logs no skip
    // for it.
    Write(pmu + "/events/.cycles", "event=0x1\n");
    Write(pmu + "/events/refs", "event=0x2,umask=0x1\n");
    fs::create_directories(root_ + pmu + "/events/nested"); // listed, but no text to read

    zur_custom_options* dict = zur_dict_create();
    ASSERT_TRUE(zur_dict_add(dict, zur::perf_event::kPmuConfigKey, "fake0"));
    Collector collector;
    zur_provider_t provider{};
    // Capture starts before Init because the skip messages are written during discovery.
    CapturedLog::install();
    ASSERT_TRUE(collector.Init(&provider, dict));
    // The three are cycles.scale, refs with its second term umask, and nested; only cycles becomes
    // an event.
    EXPECT_EQ(CapturedLog::matching("[perf_event] skip").size(), 3u);
    EXPECT_EQ(CapturedLog::matching("[perf_event] skip unreadable event 'nested'").size(), 1u);
    EXPECT_TRUE(CapturedLog::matching("'.cycles'").empty());
    EXPECT_EQ(collector.pmu_type(), 11u);
    ASSERT_EQ(collector.events().size(), 1u);
    EXPECT_EQ(collector.events()[0].name, "cycles");
    EXPECT_EQ(collector.events()[0].config, 0x3cu);
    collector.Finalize(&provider);
    zur_dict_delete(dict);
}

// The msr PMU publishes tsc as event=0x00 on x86 hosts; counting it needs
// perf_event_open for CPU-wide events, which root has.
TEST(SysfsBackendRealPmu, MsrTscCountsUp)
{
    zur_platform_set_root(nullptr);
    zur_custom_options* dict = zur_dict_create();
    ASSERT_TRUE(zur_dict_add(dict, zur::perf_event::kPmuConfigKey, "msr"));
    Collector collector;
    zur_provider_t provider{};
    if (!collector.Init(&provider, dict)) {
        zur_dict_delete(dict);
        GTEST_SKIP() << "no msr PMU with a readable tsc event on this host";
    }
    // Only Init needs the dictionary; the collector works on without it.
    zur_dict_delete(dict);
    const auto& events = collector.events();
    const auto tsc =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "tsc"; });
    if (tsc == events.end()) {
        collector.Finalize(&provider);
        GTEST_SKIP() << "the msr PMU publishes no tsc event";
    }
    EXPECT_EQ(tsc->config, 0u);

    // Probe permission apart, so a refusal skips rather than fails.
    perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    // config stays zero from the memset, the same value just checked for tsc, so the probe asks
    // for the very event the collector will count.
    attr.type = collector.pmu_type();
    attr.size = 120;
    // Process -1 with CPU 0 means everything that runs on CPU 0, which is the privileged form of
    // the call.
    const int probe = static_cast<int>(syscall(__NR_perf_event_open, &attr, -1, 0, -1, 0));
    if (probe < 0) {
        // Saved first, since Finalize may make calls that change errno.
        const int error = errno;
        collector.Finalize(&provider);
        GTEST_SKIP() << "perf_event_open not permitted here: " << strerror(error);
    }
    close(probe);

    provider.data = &collector;
    zur_counter_info_t info{};
    // A counter's id is its index in events().
    info.id = static_cast<uint32_t>(tsc - events.begin());
    // The offset is in bytes: 8 puts the result in values[1], and values[0] must stay zero.
    info.offset = 8;
    zur_counter_info_t* counters[] = {&info};
    zur_counter_group_t group{};
    group.provider = &provider;
    group.num_counters = 1;
    group.counters = counters;

    ASSERT_TRUE(collector.GroupStart(&group));
    zur_counter_value_t values[2] = {};
    ASSERT_TRUE(collector.GroupRead(&group, values));
    const uint64_t first = values[1].u64;
    EXPECT_EQ(values[0].u64, 0u);
    // The loop ends at the first higher reading; the deadline only keeps a stuck counter from
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint64_t later = first;
    while (later <= first && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(collector.GroupRead(&group, values));
        later = values[1].u64;
    }
    EXPECT_GT(later, first);
    EXPECT_TRUE(collector.GroupStop(&group));
    // A stopped group can no longer be read.
    EXPECT_FALSE(collector.GroupRead(&group, values));
    collector.GroupDestroy(&group);
    collector.Finalize(&provider);
}

} // namespace
