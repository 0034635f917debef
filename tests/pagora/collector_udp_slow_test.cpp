/*
 * Runs the collector process with UDP page forwarding against a Python receiver and checks what
 * arrives. The test lays out a private root, starts the receiver, starts the collector on the
 * receiver's port, gathers records, stops the process and only then judges the records and the
 * log.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/python_fixture_process.h"
#include "context/collector_process.h"

namespace {

namespace fs = std::filesystem;

class CollectorUdpTest : public zur::test::CollectorProcessTest {};

TEST_F(CollectorUdpTest, EveryPageReachesTheReceiverAsOneCheckedDatagram)
{
    PrepareOrSkip("collector_udp");
    // The root links one provider and one exporter, so the collector finds no others under it.
    const fs::path root = fs::path(folder_) / "root";
    fs::create_directories(root / "lib/providers");
    fs::create_directories(root / "lib/exporters");
    fs::create_symlink(kStage + "/lib/providers/libperfora_provider.so",
                       root / "lib/providers/libperfora_provider.so");
    fs::create_symlink(kStage + "/lib/exporters/libpagora_exporter.so",
                       root / "lib/exporters/libpagora_exporter.so");
    // Started before the collector, whose options need the port.
    zur::test::PythonFixtureProcess receiver(ZUR_TEST_SOURCE_DIR "/tests/pagora/udp_receiver.py", {});
    ASSERT_NE(receiver.port(), 0);
    // Set only around Start, so that the collector sees it and later tests do not.
    setenv("ZUR_ROOT", root.c_str(), 1);
    // The endpoint only serves schemas here; the build's client sends nothing.
    Start({"--standalone", "--update", "100", "--extra", "perf-event-pmu=msr", "--verbose", "6", "-X",
           "http-exporter-endpoint=http://127.0.0.1:1", "-X", "http-exporter-use-udp-payload=1", "-X",
           "http-exporter-udp-port=" + std::to_string(receiver.port())});
    unsetenv("ZUR_ROOT");
    const auto records = receiver.WaitRecords(3, std::chrono::seconds(20));
    kill(pid_, SIGTERM);
    EXPECT_GE(WaitForExit(std::chrono::seconds(20)), 0);
    // More than three may have arrived; with none at all the loop below would pass without
    // checking anything.
    ASSERT_GE(records.size(), 3u) << Log();
    std::map<std::string, uint64_t> sequences;
    for (const auto& r : records) {
        EXPECT_EQ(r["magic"], 0x5A555244u);
        EXPECT_EQ(r["version"], 1u);
        EXPECT_TRUE(r["crc_ok"].get<bool>());
        EXPECT_TRUE(r["payload_matches"].get<bool>());
        EXPECT_TRUE(r["reserved_zero"].get<bool>());
        EXPECT_EQ(r["fragment_count"], 1u);
        // A payload of 1000 bytes must make a datagram of 1276.
        EXPECT_EQ(r["length"].get<uint64_t>(), 276 + r["payload_size"].get<uint64_t>());
        // Each source numbers its datagrams 1, 2, 3, ...
        EXPECT_EQ(r["sequence"].get<uint64_t>(), ++sequences[r["source"]["text"].get<std::string>()]);
    }
    EXPECT_NE(Log().find("[exporter manager] loaded exporter 'pagora'"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("falling back to HTTP"), std::string::npos);
}

} // namespace
