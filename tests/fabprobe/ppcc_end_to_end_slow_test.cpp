// The diagnostics tool's stand-in sweeps three times with congestion control
// on and the aggregation-manager and CSV plug-ins enabled: the "ppcc" data
// files hold each sweep's records with the counters under their names, and
// the two threaded plug-ins start and stop with the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/zur_json_parser.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/plugin_events_support.h"

namespace {

using namespace fabprobe_test;

TEST(PpccEndToEndTest, ThreeSweepsWriteNamedCountersAndTheOtherPluginsRun)
{
    Folder folder;
    std::filesystem::create_directories(folder.path() + "/algo");
    std::ofstream(folder.path() + "/algo/cc.conf") << "ca_algo_start\nname: example_cc\nversion: 7.1.0\n"
                                                      "ppcc_counters_name_list: [rtt_probes,cnp_received,"
                                                      "rate_decreases]\nca_algo_end\n";
    std::ofstream(folder.path() + "/am.json") << "{\"active_jobs\":3}";
    std::vector<std::string> script = {"start ppcc=1"};
    for (int sweep = 1; sweep <= 3; ++sweep) {
        const std::string n = std::to_string(sweep);
        script.insert(script.end(), {"iter " + n + "000", "port guid=0xa1 port=1",
                                     "ppcc on_ppcc_algo_config 185 slot=0 3:u8=1 8:s=cc",
                                     "ppcc on_ppcc_algo_config_sup 8 5:u8=64 sup=7.1.0",
                                     "ppcc on_ppcc_algo_counters 184 2:u8=12 8:u32=" + n + "1 12:u32=" + n +
                                         "2 16:u32=" + n + "3",
                                     "ppcc on_ppcc_rp_parameters 52 44:u32=44", "end"});
    }
    script.push_back("finalize");
    const Result host = RunHost(folder, script,
                                {{"ZUR_PPCC_ALGO_CONFIG_DIR", folder.path() + "/algo"},
                                 {"ZUR_EXPORT_API_DISABLE_TESSEL_AM", "false"},
                                 {"ZUR_EXPORT_API_TESSELAM_DATA_FILE", folder.path() + "/am.json"},
                                 {"ZUR_EXPORT_API_TESSELAM_RATE_SEC", "3600"},
                                 {"ZUR_EXPORT_API_DISABLE_EXT_CSV", "false"},
                                 {"ZUR_CSV_SCHEMA_0_DATA_URL", "http://collector/t.csv"},
                                 {"ZUR_CSV_DATA_INTERVAL", "3600"}});
    ASSERT_EQ(host.status, 0) << host.output;
    // Both start on the host's thread and stop cleanly with it; what their
    // threads print depends on how far they got, and is checked in process.
    EXPECT_NE(host.output.find("[ExportAPI][TesselAM] init_tessel_am_plugin"), std::string::npos);
    EXPECT_NE(host.output.find("[ExportAPI][CSV] init_csv_plugin"), std::string::npos);

    // Type sizes and names from the "ppcc" schema file.
    std::map<uint16_t, size_t> sizes;
    std::map<std::string, uint16_t> index;
    for (const std::string& path : Files(folder.path() + "/data/schema", ".json")) {
        const auto schema = zur::json::TryParseFile(path);
        if (!schema || schema->value("provider_name", "") != "ppcc_data_provider") continue;
        uint16_t i = 0;
        for (const auto& type : (*schema)["types"]) {
            sizes[i] = static_cast<size_t>(type["size"].get<double>());
            index[type["name"].get<std::string>()] = i++;
        }
    }
    ASSERT_TRUE(index.count("ppcc_example_cc-1-0")) << "schema of the ppcc source";
    const std::string ppcc = folder.path() + "/ppcc_files";
    std::filesystem::create_directories(ppcc);
    for (const std::string& path : Files(folder.path() + "/data", ".bin"))
        if (std::filesystem::path(path).parent_path().filename() == "ppcc")
            std::filesystem::copy_file(path, ppcc + "/" + std::filesystem::path(path).filename().string());
    std::vector<std::pair<uint64_t, std::vector<uint32_t>>> named;
    std::map<uint16_t, int> per_type;
    for (const auto& e : ReadEvents(ppcc, [&](uint16_t t) { return sizes.count(t) ? sizes[t] : 0; })) {
        ++per_type[e.type_index];
        if (e.type_index != index["ppcc_example_cc-1-0"]) continue;
        std::vector<uint32_t> values(3);
        memcpy(values.data(), e.bytes.data() + 30, 12);
        named.emplace_back(e.block_timestamp, values);
    }
    EXPECT_EQ(named, (std::vector<std::pair<uint64_t, std::vector<uint32_t>>>{
                         {1000, {11, 12, 13}}, {2000, {21, 22, 23}}, {3000, {31, 32, 33}}}));
    EXPECT_EQ(per_type[index["ppcc_algo_config"]], 3);
    EXPECT_EQ(per_type[index["ppcc_algo_config_support"]], 3);
    EXPECT_EQ(per_type[index["ppcc_rp_params"]], 3);
    EXPECT_EQ(per_type[index["ppcc_algo_counters"]], 0) << "the named type takes the counters";
}

} // namespace
