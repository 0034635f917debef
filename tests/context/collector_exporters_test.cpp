// The collector program with an exporters folder that holds one fixture
// exporter counting the pages it is handed: every page the collector feeds
// reaches it, and under multirate export with an export interval it gets
// whole cycles, one per interval.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/collector_process.h"

namespace {

// One feed of the log: a page written to the data file ('W', the first
// consumer) or handed to the fixture ('P', with its flag and clock).
struct Feed {
    char kind;
    unsigned first = 0;
    unsigned long long at = 0;
};

std::vector<Feed> Feeds(const std::string& log)
{
    std::vector<Feed> feeds;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("[context] Writing data to local file...") != std::string::npos) {
            feeds.push_back({'W'});
            continue;
        }
        const size_t at = line.find("[fx alpha] progress alpha ");
        if (at == std::string::npos) continue;
        Feed feed{'P'};
        const size_t first = line.find(" first=", at);
        const size_t clock = line.find(" at=", at);
        if (first == std::string::npos || clock == std::string::npos) continue;
        feed.first = static_cast<unsigned>(std::stoul(line.substr(first + 7)));
        feed.at = std::stoull(line.substr(clock + 4));
        feeds.push_back(feed);
    }
    // A page fed while the collector stops is written but not exported: only
    // what precedes the last export counts.
    while (!feeds.empty() && feeds.back().kind != 'P')
        feeds.pop_back();
    return feeds;
}

class CollectorExportersRun : public zur::test::CollectorProcessTest {
protected:
    void SetUp() override { PrepareOrSkip("collector_exporters"); }

    // Runs the collector, a page every 100 ms tick, until the fixture has
    // counted `pages`, then stops it; gives its log.
    std::string Run(bool multirate, int interval_sec, unsigned long pages)
    {
        const std::string count_file = folder_ + "/count";
        Start({"--standalone",
               "--output",
               folder_ + "/data",
               "--update",
               "100",
               "--sync-time-limit",
               "0",
               "--buffer-size",
               "16K",
               "--verbose",
               "7",
               "--extra",
               "perf-event-pmu=msr",
               "--exporters-dir",
               ZUR_TEST_BUILD_DIR "/tests/exporter_plugins/counting",
               "--multirate-export",
               multirate ? "true" : "false",
               "-X",
               "p-count-file=" + count_file,
               "-X",
               "p-interval=" + std::to_string(interval_sec)});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        unsigned long counted = 0;
        while (counted < pages && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(count_file);
            if (!(in >> counted)) counted = 0;
            if (counted < pages) usleep(50000);
        }
        kill(pid_, SIGINT);
        EXPECT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();
        EXPECT_GE(counted, pages) << Log();
        return Log();
    }
};

TEST_F(CollectorExportersRun, EveryFedPageReachesTheExporter)
{
    // The interval counts only under multirate export.
    const std::string log = Run(false, 1, 5);
    EXPECT_NE(log.find("[fx alpha] start alpha"), std::string::npos) << log;
    const std::vector<Feed> feeds = Feeds(log);
    ASSERT_GE(feeds.size(), 10u) << log;
    // Feeds run one at a time: each page written is exported before the next.
    for (size_t i = 0; i < feeds.size(); ++i)
        EXPECT_EQ(feeds[i].kind, i % 2 ? 'P' : 'W') << "feed " << i;
}

TEST_F(CollectorExportersRun, MultirateExportPassesOneWholeCyclePerInterval)
{
    const std::string log = Run(true, 1, 3);
    const std::vector<Feed> feeds = Feeds(log);
    size_t written = 0;
    std::vector<Feed> exported;
    for (size_t i = 0; i < feeds.size(); ++i) {
        if (feeds[i].kind == 'W') {
            ++written;
            continue;
        }
        // An exported page is the page just written, never a repeat.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(feeds[i - 1].kind, 'W') << "feed " << i;
        exported.push_back(feeds[i]);
    }
    ASSERT_GE(exported.size(), 3u) << log;
    // Pages every 100 ms, one cycle a second: most are withheld.
    EXPECT_GE(written, 2 * exported.size()) << log;
    for (size_t i = 0; i < exported.size(); ++i) {
        // Each cycle here is one page, and it opens its cycle.
        EXPECT_EQ(exported[i].first, 1u) << "export " << i;
        // The fixture reads its clock after the decision, so a late reading
        // may shorten a gap; an open gate would give gaps of one tick.
        if (i > 0) {
            EXPECT_GE(exported[i].at - exported[i - 1].at, 1000000ull - 100000ull) << "export " << i;
        }
    }
}

} // namespace
