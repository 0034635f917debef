// The collector program with the data writer's page filter options: two
// providers (the perf_event provider's counters pages, tag "perfora", and a fixture
// event provider's pages, tag "evt") under an installation root of the
// test's own, and only the allowed pages in the data files.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "context/collector_process.h"

namespace fs = std::filesystem;

namespace {

class CollectorFilterRun : public zur::test::CollectorProcessTest {
protected:
    void SetUp() override
    {
        PrepareOrSkip("collector_filter");
        if (HasFatalFailure() || IsSkipped()) return;
        const fs::path providers = fs::path(folder_) / "root/lib/providers";
        fs::create_directories(providers);
        fs::create_symlink(kStage + "/lib/providers/libperfora_provider.so",
                           providers / "libperfora_provider.so");
        fs::create_symlink(std::string(ZUR_TEST_FIXTURE_PROVIDERS) + "/libtagged_event_fixture_provider.so",
                           providers / "libtagged_event_fixture_provider.so");
    }

    // Runs the collector with one filter option until the data files hold
    // `wanted` blocks of data (or the deadline), then stops it.
    void Run(const std::string& filter)
    {
        setenv("ZUR_ROOT", (folder_ + "/root").c_str(), 1);
        Start({"--standalone", "--output", folder_ + "/data", "--update", "100", "--sync-time-limit", "1",
               "--buffer-size", "16K", "--extra", "perf-event-pmu=msr", "--verbose", "7", "-X", filter});
        unsetenv("ZUR_ROOT");
    }

    // Tag part of each data file name ("{{tag}}{{id}}.bin"), and the block
    // magics of the files, once both providers have had time to write.
    struct Files {
        std::set<std::string> tags;
        std::set<std::string> magics;
        uintmax_t bytes = 0;
    };
    Files Scan() const
    {
        Files files;
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(folder_ + "/data", ec)) {
            if (entry.path().extension() != ".bin") continue;
            const std::string name = entry.path().filename().string();
            files.tags.insert(name.substr(0, name.rfind('_')));
            files.bytes += entry.file_size(ec);
            std::ifstream in(entry.path(), std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), {});
            for (size_t at = body.find("ZUR"); at != std::string::npos && at + 4 <= body.size();
                 at = body.find("ZUR", at + 1))
                files.magics.insert(body.substr(at, 4));
        }
        return files;
    }

    // Waits until the files show the expected tags with data behind their
    // headers and the log shows the filter's skip message (when given), then
    // stops the collector.
    Files WaitFor(const std::set<std::string>& tags, const std::string& skipped = "")
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Files files;
        while (std::chrono::steady_clock::now() < deadline) {
            files = Scan();
            bool data = files.tags == tags;
            for (const std::string& tag : tags)
                data = data && files.magics.count(tag == "evt" ? "ZURE" : "ZURD");
            if (data && (skipped.empty() || Log().find(skipped) != std::string::npos)) break;
            usleep(50000);
        }
        kill(pid_, SIGINT);
        EXPECT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();
        return Scan();
    }
};

TEST_F(CollectorFilterRun, AllowedTagKeepsOnlyThePagesOfThatTag)
{
    Run("output-allowed-tags=evt");
    const Files files =
        WaitFor({"evt"}, "[data page filter] [data_writer] Skipping data page with tag 'perfora' - "
                         "not in allowed tags list");
    EXPECT_EQ(files.tags, (std::set<std::string>{"evt"})) << Log();
    EXPECT_NE(Log().find("Skipping data page with tag 'perfora'"), std::string::npos);
    EXPECT_TRUE(files.magics.count("ZURE")) << Log();
    EXPECT_FALSE(files.magics.count("ZURD"));
    EXPECT_NE(Log().find("[data page filter] [data_writer] tag filtering enabled - allowed tags: evt"),
              std::string::npos);
}

TEST_F(CollectorFilterRun, ExcludedTagDropsThePagesOfThatTag)
{
    Run("output-excluded-tags=evt");
    const Files files =
        WaitFor({"perfora"},
                "[data page filter] [data_writer] Skipping data page with tag 'evt' - in excluded tags list");
    EXPECT_EQ(files.tags, (std::set<std::string>{"perfora"})) << Log();
    EXPECT_FALSE(files.magics.count("ZURE"));
    EXPECT_NE(Log().find("Skipping data page with tag 'evt'"), std::string::npos);
}

TEST_F(CollectorFilterRun, ExcludedMetricsTypeLeavesNoMetricsPages)
{
    // Counters blocks are not metrics pages: under an exclude-only list they
    // are not classifiable and pass, as do the event pages.
    Run("output-excluded-types=cntx");
    const Files files =
        WaitFor({"evt", "perfora"}, "[data page filter] [data_writer] Exporting data page - content "
                                    "type not classifiable (exclude-only filter)");
    EXPECT_EQ(files.tags, (std::set<std::string>{"evt", "perfora"})) << Log();
    EXPECT_FALSE(files.magics.count("ZURX"));
    EXPECT_NE(Log().find("excluded content type filtering enabled - excluded types: CNTX/METRICS"),
              std::string::npos);
}

} // namespace
