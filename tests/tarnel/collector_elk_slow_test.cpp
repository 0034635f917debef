/*
 * Runs the real collector process with the exporter plug-in and checks that the documents it posts
 * arrive at a local bulk fixture. The test builds a root folder holding just the two needed
 * libraries, starts the collector on it, waits for requests, then stops the process and checks
 * what was recorded.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "context/collector_process.h"
#include "tarnel/elk_fixture.h"

namespace {

namespace fs = std::filesystem;

class CollectorElkTest : public zur::test::CollectorProcessTest {};

TEST_F(CollectorElkTest, EveryPageReachesTheBulkFixtureAsDocuments)
{
    PrepareOrSkip("collector_elk");
    // Links to one provider and one exporter make up the whole root, so nothing else from the
    // stage can be loaded out of it.
    const fs::path root = fs::path(folder_) / "root";
    fs::create_directories(root / "lib/providers");
    fs::create_directories(root / "lib/exporters");
    fs::create_symlink(kStage + "/lib/providers/libperfora_provider.so",
                       root / "lib/providers/libperfora_provider.so");
    fs::create_symlink(kStage + "/lib/exporters/libtarnel_exporter.so",
                       root / "lib/exporters/libtarnel_exporter.so");
    zur::test::ElkBulkFixture fixture;
    // Set just before Start so that the child inherits it, and removed afterwards so that it does
    // not stay in the test process.
    setenv("ZUR_ROOT", root.c_str(), 1);
    // A bulk size of 1 puts each document in its own request, which is why every record below must
    // hold exactly one.
    Start({"--standalone", "--update", "100", "--extra", "perf-event-pmu=msr", "--verbose", "6", "-X",
           "elk-uri=" + fixture.url(), "-X", "elk-bulk=1"});
    unsetenv("ZUR_ROOT");
    const auto records = fixture.WaitRecords(3, std::chrono::seconds(20));
    kill(pid_, SIGTERM);
    EXPECT_GE(WaitForExit(std::chrono::seconds(20)), 0);
    ASSERT_GE(records.size(), 3u) << Log();
    char host[64] = {0};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // is cut.
    gethostname(host, sizeof(host) - 1);
    for (const auto& r : records) {
        EXPECT_TRUE(r["body_ok"].get<bool>());
        ASSERT_EQ(r["documents"].size(), 1u);
        const auto& d = r["documents"][0];
        EXPECT_TRUE(d.contains("timestamp"));
        EXPECT_TRUE(d.contains("@timestamp"));
        EXPECT_EQ(d["tags"]["node"], host);
    }
    EXPECT_NE(Log().find("[exporter manager] loaded exporter 'tarnel_exporter'"), std::string::npos);
}

} // namespace
