// Two telemetry instances on loopback in a network namespace of this test's
// own. A (the diagnostics tool's stand-in as a process) sweeps two nodes and
// exports them through its transfer sender in UDP mode; B (this process)
// runs the receiver, whose instances thread tells A's exporter where to send
// through the test-only HTTP client. A's port records land in B's data
// files, and B's transfer statistics name A as a sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fakes/beast_http_client.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt_sender.h"

namespace {

using dt_test::WaitFor;
using fabprobe_test::Folder;
using nlohmann::json;

// Before main: no thread runs yet.
const bool kInNamespace = [] { return zur::test::EnterOwnNetworkNamespace(); }();

TEST(TwoHostsTest, OneHostsSweepLandsInTheOthersDataFiles)
{
    if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
    Folder a, b;
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const std::string config = b.path() + "/fabsweep.ini"; // one configuration file for both
    std::ofstream(config) << "[export]\nmode=udp\n";
    const std::string receiver_port = std::to_string(zur::test::FreeLoopbackPort());
    const std::string a_http = std::to_string(zur::test::FreeLoopbackPort());
    const std::string b_http = std::to_string(zur::test::FreeLoopbackPort());

    // B: the receiving instance, in this process.
    setenv("ZUR_DATA_ROOT", (b.path() + "/data").c_str(), 1);
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
    setenv("ZUR_DT_UDP_RECEIVER_PORT", receiver_port.c_str(), 1);
    setenv("ZUR_DT_RECEIVER_TIMEOUT_SEC", "3600", 1);
    setenv("ZUR_DT_WITH_SENDER", "0", 1);
    setenv("ZUR_DT_RECEIVER_COLLECT_STATS", "1", 1);
    setenv("PROMETHEUS_ENDPOINT", ("http://127.0.0.1:" + b_http).c_str(), 1);
    setenv("ZUR_API_FABSWEEP_CONFIG_FILE", config.c_str(), 1);
    zur::test::LoadEnvStoreHost();
    zur::test::HostSet("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES", ("127.0.0.1:" + a_http).c_str());
    zur::test::HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", ("127.0.0.1:" + receiver_port).c_str());
    auto requests = std::make_shared<zur::test::HttpRequestLog>();
    fabprobe::SetHttpClientFactoryForTesting(zur::test::BeastHttpClient::Factory(requests));
    export_api_init();
    ASSERT_NE(global_context_api_export, nullptr);
    std::thread receiver([] { distributed_telemetry_start_receiver(nullptr, 1, 1, 1); });

    // A: the sending instance, a process that waits for its destination.
    const std::string done = a.path() + "/done";
    const std::string command =
        fabprobe_test::HostCommand(a,
                                   {"start", "iter 1000", "port guid=0xa1 port=1",
                                    "rec on_port_counters 60 40:u32=1", "port guid=0xa2 port=3",
                                    "rec on_port_counters 60 40:u32=2", "end", "wait " + done, "finalize"},
                                   {{"PROMETHEUS_ENDPOINT", "http://127.0.0.1:" + a_http},
                                    {"ZUR_DT_XMIT_MODE", "UDP"},
                                    {"ZUR_DT_UDP_RECEIVER_PORT", receiver_port},
                                    {"ZUR_API_FABSWEEP_CONFIG_FILE", config},
                                    {"ZUR_EXPORT_API_RUN_DT_RECEIVER", "0"},
                                    {"ZUR_DT_WITH_SENDER", "1"}, // A inherits B's environment
                                    {"ZUR_API_LOG_LEVEL", "6"}}) +
        " 2>&1";
    auto host_a = std::async(std::launch::async, [&] { return fabprobe_test::Run(command); });

    // B's sweeps write what arrived into its data files.
    std::map<std::string, json> records;
    uint64_t ts = 1000;
    const bool landed = WaitFor(
        [&] {
            init_iter_pm_plugin(ts += 1000, {});
            fabprobe_skip_map_t skip;
            export_api_end(skip);
            records = fabprobe_test::Records(b, "node_guid,port_num");
            return records.count("0x00000000000000a1") && records.count("0x00000000000000a2");
        },
        120);
    EXPECT_TRUE(landed) << "A's records never reached B's files";
    if (landed) {
        EXPECT_EQ(records["0x00000000000000a1"][0]["values"]["port_num"].get<uint64_t>(), 1u);
        EXPECT_EQ(records["0x00000000000000a2"][0]["values"]["port_num"].get<uint64_t>(), 3u);
    }
    // The files themselves, read by the data files' own reader.
    std::string reader = "/usr/bin/python3 " +
                         fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/data/data_file_reader.py");
    const auto files = fabprobe_test::Files(b.path() + "/data", ".bin");
    for (const std::string& f : files)
        reader += " " + fabprobe_test::Quote(f);
    const auto read = fabprobe_test::Run(reader);
    ASSERT_EQ(read.status, 0) << read.output;
    std::set<std::string> sources;
    const json decoded = json::parse(read.output);
    for (const auto& [path, file] : decoded.items()) {
        EXPECT_EQ(file["file_size"], file["actual_size"]) << path;
        EXPECT_FALSE(file["chunk_magics"].empty()) << path;
        sources.insert(file["source_id"].get<std::string>());
    }
    EXPECT_TRUE(sources.count("0x00000000000000a1") && sources.count("0x00000000000000a2")) << read.output;

    // The destination request went to A's exporter through the test client.
    bool told = false;
    for (const auto& r : requests->records())
        told |= r.url.find("http://127.0.0.1:" + a_http +
                           "/management/set_dt_destination?hosts=127.0.0.1:" + receiver_port) == 0 &&
                r.status == 200;
    EXPECT_TRUE(told);

    zur::test::BeastHttpClient client;
    std::string text;
    try {
        text = client.Get("http://127.0.0.1:" + b_http + "/management/dt_statistics");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }

    std::ofstream(done) << "";
    const auto a_result = host_a.get();
    EXPECT_EQ(a_result.status, 0) << a_result.output;
    distributed_telemetry_stop_receiver();
    receiver.join();
    fabprobe::SetHttpClientFactoryForTesting(nullptr);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);

    if (!landed) {
        std::string b_lines;
        for (const auto& r : zur::test::CapturedLog::records())
            b_lines += r.second + "\n";
        const std::string& a_lines = a_result.output;
        ADD_FAILURE() << "A's output ends:\n"
                      << a_lines.substr(a_lines.size() > 6000 ? a_lines.size() - 6000 : 0)
                      << "\nB's log ends:\n"
                      << b_lines.substr(b_lines.size() > 6000 ? b_lines.size() - 6000 : 0);
    }
    const json statistics = json::parse(text, nullptr, false);
    ASSERT_TRUE(statistics.is_object() && statistics.contains("by_sender")) << text;
    // A names itself by the address the sender finds for this namespace.
    zur_ip_info_t* self = zur_utils_get_self_ip();
    ASSERT_NE(self, nullptr);
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, self->address, address, sizeof address);
    free(self);
    ASSERT_EQ(statistics["by_sender"].size(), 1u) << text;
    EXPECT_TRUE(statistics["by_sender"].contains(address)) << address << " in " << text;
    EXPECT_GE(statistics["by_sender"][address]["buffers"].get<uint64_t>(), 2u) << text;
}

} // namespace
