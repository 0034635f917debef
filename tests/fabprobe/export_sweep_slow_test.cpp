// Whole sweeps through the diagnostics tool's stand-in, decoded from the
// data files by the independent reader. Settings are read once per
// process, so every row runs in a process of its own.
#include <gtest/gtest.h>

#include "fabprobe/fabprobe_test_support.h"

namespace {

using namespace fabprobe_test;
using nlohmann::json;

// Handed to the reader as one --names argument, so the list must stay comma-separated without
// spaces.
const char kNames[] =
    "node_guid,port_num,node_type_ext,node_description,host_name,port_xmit_data,port_rcv_data,"
    "symbol_error_counter,link_down_counter,PortXmitDataExtended,rx_icrc_error,port_rcv_rn_pkt,"
    "device_id,fw_date_dmy,fw_hour,fw_version,sw_version,psid,dev_temperature,switch_temperature,"
    "switch_voltage,mtmp_sensor_name,chassis_id,hw_uptime,measured_freq_1,max_delta_freq_1,raw_ber";

// Source ids are node GUIDs written as 0x and 16 hex digits; these two belong to the nodes 0xa1
// and 0xb2 of the scripts.
const std::string kA = "0x00000000000000a1";
const std::string kB = "0x00000000000000b2";

// Keeps file order and repeats, so a port written in two iterations shows up twice.
std::vector<uint64_t> Ports(const json& records)
{
    std::vector<uint64_t> ports;
    for (const auto& r : records)
        ports.push_back(r["values"]["port_num"].get<uint64_t>());
    return ports;
}

struct Row {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> script;
    // The map has to be complete: the test compares its size with the sources found, so a node
    // that must not be written is simply left out.
    std::map<std::string, std::vector<uint64_t>> ports; // written ports per source, in order
};

// Each row plays a script under its own settings and compares the ports found in the data files,
// which shows both what was filtered out and the order of writing.
TEST(ExportSweepTest, SettingsRowsDecideWhatIsWritten)
{
    // Node 0xa1 has ports 0 and 1 without ext, node 0xb2 has port 0 with ext=1. By default 0xa1
    // keeps only port 1 and 0xb2 keeps port 0; with the setting, port 0 of 0xa1 is written too.
    const std::vector<std::string> portZero = {"start",
                                               "iter 1000",
                                               "port guid=0xa1 port=0",
                                               "rec on_port_counters 60 40:u32=1",
                                               "port guid=0xa1 port=1",
                                               "rec on_port_counters 60 40:u32=2",
                                               "port guid=0xb2 port=0 ext=1",
                                               "rec on_port_counters 60 40:u32=3",
                                               "end",
                                               "finalize"};
    // The second iteration ends without any port callback, so whatever is written for it can only
    // come from the cache: nothing by default, ports 1 and 2 once more when cached data is shown.
    const std::vector<std::string> twoIterations = {"start",
                                                    "iter 1000",
                                                    "port guid=0xa1 port=1",
                                                    "rec on_port_counters 60 40:u32=1",
                                                    "port guid=0xa1 port=2",
                                                    "rec on_port_counters 60 40:u32=2",
                                                    "end",
                                                    "iter 2000",
                                                    "end",
                                                    "finalize"};
    // In the skip map the number after the GUID decides: 0xa1:1 drops the node, while 0xb2:0 is
    // listed and still written.
    const Row rows[] = {
        {"port 0 is written only for node_type_ext 1", {}, portZero, {{kA, {1}}, {kB, {0}}}},
        {"port 0 with ZUR_EXPORT_API_ALLOW_PORT_ZERO",
         {{"ZUR_EXPORT_API_ALLOW_PORT_ZERO", "1"}},
         portZero,
         {{kA, {0, 1}}, {kB, {0}}}},
        {"a node skipped by the skip map",
         {},
         {"start", "iter 1000", "port guid=0xa1 port=1", "rec on_port_counters 60", "port guid=0xb2 port=1",
          "rec on_port_counters 60", "end skip=0xa1:1,0xb2:0", "finalize"},
         {{kB, {1}}}},
        {"a second iteration without callbacks writes nothing", {}, twoIterations, {{kA, {1, 2}}}},
        {"cached data shown",
         {{"ZUR_EXPORT_API_DISPLAY_CACHED_DATA", "true"}},
         twoIterations,
         {{kA, {1, 2, 1, 2}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Folder folder;
        const Result host = RunHost(folder, row.script, row.env);
        ASSERT_EQ(host.status, 0) << host.output;
        const auto records = Records(folder, kNames);
        // This also catches a failed decode, since Records gives an empty map when the reader
        // fails or no data file exists.
        ASSERT_EQ(records.size(), row.ports.size());
        for (const auto& [source, ports] : row.ports) {
            ASSERT_TRUE(records.count(source)) << source;
            EXPECT_EQ(Ports(records.at(source)), ports);
        }
    }
}

// Runs one script with the setting off and on. Inputs with all bits set, and fields never written,
// must change between the runs; ordinary values must stay the same.
TEST(ExportSweepTest, ValuesAreWidenedAndTheAllOnesValueFollowsTheSetting)
{
    const std::vector<std::string> script = {
        "start",
        "iter 5000",
        "port guid=0xa1 port=1 desc=node\x01text host=h1",
        "rec on_port_counters 60 20:u16=65535 18:u8=7 40:u32=0x3FFFFFFE 44:u32=0x3FFFFFFF",
        "ext 192 flag=1 16:u64=0x4000000000000001",
        "end",
        "finalize"};
    struct Case {
        bool init_max;
        uint64_t symbol_errors;
        uint64_t untouched; // a sub-record no callback wrote
        double untouched_double;
    };
    // With the setting on, the 16-bit 65535 becomes the 64-bit all-ones value, and untouched
    // fields read all ones instead of 0. The 8-bit 7 is not all ones and stays 7 in both runs.
    for (const Case& c : {Case{false, 65535, 0, 0.0}, Case{true, UINT64_MAX, UINT64_MAX, -1.0}}) {
        SCOPED_TRACE(c.init_max);
        Folder folder;
        const Result host =
            RunHost(folder, script, {{"ZUR_EXPORT_API_INIT_TO_MAX_VALUE", c.init_max ? "true" : "false"}});
        ASSERT_EQ(host.status, 0) << host.output;
        const auto records = Records(folder, kNames);
        ASSERT_EQ(records.at(kA).size(), 1u);
        const json& record = records.at(kA)[0];
        const json& v = record["values"];
        EXPECT_EQ(record["timestamp"], 5000);
        EXPECT_EQ(v["symbol_error_counter"], c.symbol_errors);
        EXPECT_EQ(v["link_down_counter"], 7);
        // Quadlets to bytes, saturated at the 32-bit all-ones value.
        EXPECT_EQ(v["port_xmit_data"], 0xFFFFFFF8ull);
        EXPECT_EQ(v["port_rcv_data"], c.init_max ? UINT64_MAX : 0xFFFFFFFFull);
        // The extended counters are multiplied by four without saturation.
        EXPECT_EQ(v["PortXmitDataExtended"], 4ull);
        EXPECT_EQ(v["port_rcv_rn_pkt"], c.untouched);
        // A double whose 64 bits are all set is written as -1.0.
        EXPECT_EQ(v["raw_ber"].get<double>(), c.untouched_double);
        // Texts go through visible ASCII.
        EXPECT_EQ(v["node_description"], "node");
        EXPECT_EQ(v["host_name"], "h1");
    }
}

TEST(ExportSweepTest, ADisabledSectionWarnsAndKeepsTheIdentity)
{
    Folder folder;
    const Result host =
        RunHost(folder,
                {"start", "iter 1000", "port guid=0xa1 port=1 desc=fresh", "rec on_port_counters 60 40:u32=1",
                 "rec on_port_general_counters 48 16:u64=9", "end", "finalize"},
                {{"ZUR_EXPORT_API_SKIP_PORT_COUNTERS", "1"}});
    ASSERT_EQ(host.status, 0);
    // The warning carries a zero GUID and port although the script names 0xa1 port 1. The record
    // itself still lands under 0xa1, as the lookup below shows.
    EXPECT_NE(
        host.output.find("[ExportAPI] [WARN] on_port_counters: pm_counters is NULL for 0x0000000000000000:0"),
        std::string::npos)
        << host.output;
    const auto records = Records(folder, kNames);
    ASSERT_EQ(records.at(kA).size(), 1u);
    const json& v = records.at(kA)[0]["values"];
    // Fields of a disabled section are absent from the record, not written as 0.
    EXPECT_FALSE(v.contains("port_xmit_data"));
    // The description "fresh" came with the port whose counters callback was refused, so it is
    // never stored. The general counters callback that follows still delivers its 9.
    EXPECT_EQ(v["node_description"], "");
    EXPECT_EQ(v["rx_icrc_error"], 9);
}

TEST(ExportSweepTest, CleaningEveryIterationResetsThePortsAfterAReleasedOne)
{
    // Port 2 leaves the scope in the second iteration; ports 1 and 3 are
    // reset, port 3 is shown from the cache with the reset values.
    Folder folder;
    const Result host =
        RunHost(folder,
                {"start", "iter 1000", "port guid=0xa1 port=1", "rec on_port_counters 60 40:u32=10",
                 "port guid=0xa1 port=2", "rec on_port_counters 60 40:u32=20", "port guid=0xa1 port=3",
                 "rec on_port_counters 60 40:u32=30", "end", "iter 2000 scope=0xa1:1/3",
                 "port guid=0xa1 port=1", "rec on_port_counters 60 40:u32=11", "end", "finalize"},
                {{"ZUR_CLEAN_DATA_EVERY_ITER", "1"}, {"ZUR_EXPORT_API_DISPLAY_CACHED_DATA", "1"}});
    ASSERT_EQ(host.status, 0);
    EXPECT_NE(host.output.find("[Managed Telemetry] Configured to sample 2/3 ports"), std::string::npos);
    const json records = Records(folder, kNames).at(kA);
    // Three records of the first iteration, then ports 1 and 3 of the second. It must be an
    // ASSERT, because the lines below index entries 3 and 4.
    ASSERT_EQ(Ports(records), (std::vector<uint64_t>{1, 2, 3, 1, 3}));
    // Port 1 was counted again: 11 * 4 = 44. Port 3 had no new callback and shows 0; without the
    // reset it would still show 30 * 4 = 120.
    EXPECT_EQ(records[3]["values"]["port_xmit_data"], 44);
    EXPECT_EQ(records[4]["values"]["port_xmit_data"], 0);
    // The released port kept its discovery data.
    EXPECT_EQ(records[4]["values"]["node_guid"], 0xa1);
}

// Every value is built from its sweep and port number, so a record that lands in the wrong file,
// order or sweep is noticed. The script then runs twice on the same folder to check appending.
TEST(ExportSweepTest, ThreeSweepsOfTwoNodesLandInTheirNodesFiles)
{
    std::vector<std::string> script = {"start"};
    for (int sweep = 1; sweep <= 3; ++sweep) {
        script.push_back("iter " + std::to_string(sweep * 1000000));
        for (const char* node : {"0xa1 type=1", "0xb2 type=2"})
            for (int p = 1; p <= 4; ++p) {
                script.push_back(std::string("port guid=") + node + " port=" + std::to_string(p) + " desc=n" +
                                 std::to_string(p));
                // For sweep 2 and port 3 the counter is 203 and is written as 812; the extended
                // one is 2003 and is written as 8012.
                script.push_back("rec on_port_counters 60 40:u32=" + std::to_string(sweep * 100 + p));
                script.push_back("ext 192 flag=1 16:u64=" + std::to_string(sweep * 1000 + p));
            }
        // Node-wide lines come after all ports of the sweep. The check below therefore expects
        // their values only from the second sweep on.
        for (const char* node : {"0xa1", "0xb2"}) {
            script.push_back(std::string("general ") + node);
            script.push_back(std::string("temp ") + node + " -5");
            script.push_back(std::string("chassis ") + node + " CH-7");
        }
        // Only 0xb2 gets a board temperature and a voltage, so 0xa1 must keep 0 for both; this
        // shows readings do not cross between nodes.
        script.push_back("mtmp 0xb2 board 45.9");
        script.push_back("mvcr 0xb2 vsense 12.5 3");
        script.push_back("end");
    }
    script.push_back("finalize");
    const std::map<std::string, std::string> env = {{"ZUR_EXPORT_API_ENABLE_RECORD_FILE", "true"}};
    Folder folder;
    ASSERT_EQ(RunHost(folder, script, env).status, 0);
    const auto files = Files(folder.path() + "/data", ".bin");
    ASSERT_EQ(files.size(), 2u);
    // An ASSERT inside the lambda leaves only the lambda, so the steps after a failed check still
    // run.
    auto check = [&](size_t runs) {
        const auto records = Records(folder, kNames);
        ASSERT_EQ(records.size(), 2u);
        for (const std::string& source : {kA, kB}) {
            const json& list = records.at(source);
            ASSERT_EQ(list.size(), 12u * runs) << source;
            for (size_t i = 0; i < list.size(); ++i) {
                // Each run adds 3 sweeps * 4 ports = 12 records per node. Index 17, in the second
                // run, gives 17 % 12 = 5, so sweep 5 / 4 + 1 = 2 and port 17 % 4 + 1 = 2.
                const size_t sweep = (i % 12) / 4 + 1;
                const uint64_t port = i % 4 + 1;
                const json& v = list[i]["values"];
                EXPECT_EQ(list[i]["timestamp"], sweep * 1000000);
                EXPECT_EQ(v["port_num"], port);
                EXPECT_EQ(v["port_xmit_data"], 4 * (sweep * 100 + port));
                EXPECT_EQ(v["PortXmitDataExtended"], 4 * (sweep * 1000 + port));
                EXPECT_EQ(v["node_description"], "n" + std::to_string(port));
                // Node-wide readings of a sweep reach the records of the next.
                if (sweep > 1) {
                    EXPECT_EQ(v["fw_date_dmy"], "27.11.2025");
                    EXPECT_EQ(v["fw_hour"], "14:30");
                    EXPECT_EQ(v["fw_version"], "28.41.1000");
                    EXPECT_EQ(v["sw_version"], "1.2.3");
                    EXPECT_EQ(v["device_id"], 0x1021);
                    // The temperature -5 is kept as a 16-bit two's complement number, 0xFFFB. The
                    // board's 45.9 below loses its fraction and reads 45.
                    EXPECT_EQ(v["dev_temperature"], 0xFFFB);
                    EXPECT_EQ(v["chassis_id"], "CH-7");
                    EXPECT_EQ(v["switch_temperature"], source == kB ? 45 : 0);
                    EXPECT_EQ(v["switch_voltage"].get<double>(), source == kB ? 12.5 : 0.0);
                }
            }
        }
    };
    check(1);
    // A second run within the file age limit appends to the same files.
    ASSERT_EQ(RunHost(folder, script, env, "again").status, 0);
    EXPECT_EQ(Files(folder.path() + "/data", ".bin"), files);
    check(2);
    EXPECT_EQ(std::filesystem::file_size(folder.path() + "/data/last_files_written_pm.info"),
              20u + 2 * 44 * 76);
}

TEST(ExportSweepTest, StartUpLinesAndASecondStart)
{
    Folder folder;
    const Result host = RunHost(folder, {"start", "again", "finalize"});
    ASSERT_EQ(host.status, 0);
    const std::string disabled = "collection disabled through env variable: ";
    const char* const order[] = {"Generic QVN", "Cable",  "Switch",    "PCI",
                                 "PPCC",        "Corrid", "Tessel_AM", "External CSV"};
    // Each search starts at the previous hit, so the names must appear in this order and after the
    // build info line.
    size_t at = host.output.find("[ExportAPI] Telvane build info");
    ASSERT_NE(at, std::string::npos);
    for (const char* name : order) {
        const size_t next = host.output.find(std::string("[ExportAPI] ") + name + " " + disabled, at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
    // Counted over the whole output, both starts included, so extra lines fail the test as well as
    // missing ones.
    EXPECT_EQ(Count(host.output, disabled), 16u);
    EXPECT_EQ(Count(host.output, "[ExportAPI] Export API context has already been created"), 1u);
    // Only the schema: no port was swept.
    EXPECT_TRUE(Files(folder.path() + "/data", ".bin").empty());
}

// Shows that the process ends inside restart_check: the exit status is 0, the restart file is
// gone, and the rest of the script never runs.
TEST(ExportSweepTest, RestartFileEndsTheProcessAfterTheGracePeriod)
{
    Folder folder;
    const std::string restart = folder.path() + "/restart";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // host starts.
    std::ofstream(restart) << "x";
    const Result host = RunHost(folder, {"start", "iter 1", "restart_check 1", "iter 2"},
                                {{"ZUR_RESTART_FILE", restart}, {"ZUR_RESTART_GRACE_PERIOD_SEC", "0"}});
    EXPECT_EQ(host.status, 0);
    EXPECT_FALSE(std::filesystem::exists(restart));
    // The host's own line for restart_check is absent because the call does not return, and "iter
    // 2" is not reached, which leaves one iteration in the output.
    EXPECT_EQ(host.output.find("[host] restart_check"), std::string::npos);
    EXPECT_EQ(Count(host.output, "Initializing a new iteration"), 1u);
}

} // namespace
