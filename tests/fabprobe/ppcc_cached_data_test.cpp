// The congestion-control plug-in with cleaning after every export and the
// display of cached records both on: a node not swept again writes zeroed
// per-GUID records and its ports' last values.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_ppcc_plugin.h"
#include "fabprobe/ppcc_support.h"

namespace {

using fabprobe_test::InProcess;

// Both switches are read once per process, on the first export.
const bool kSwitches = [] {
    setenv("ZUR_EXPORT_API_DISPLAY_PPCC_CACHED_DATA", "1", 1);
    setenv("ZUR_CLEAN_PPCC_DATA_EVERY_ITER", "1", 1);
    return true;
}();

class PpccCachedDataTest : public InProcess {};

TEST_F(PpccCachedDataTest, CleanWithDisplayWritesZeroedNodeRecordsAndPortValues)
{
    ASSERT_TRUE(kSwitches);
    char pattern[] = "/tmp/ppcc_cached_XXXXXX";
    const std::string algo = mkdtemp(pattern);
    // The temporary stream closes with this statement, so the file is complete before the plug-in
    // is initialised and parses it.
    std::ofstream(algo + "/cc.conf") << "ca_algo_start\nname: example_cc\nversion: 7.1.0\n"
                                        "ppcc_counters_name_list: c1,c2\nca_algo_end\n";
    // Both variables have to be set before init_ppcc_plugin: the algorithm entry looked up below
    // comes from this folder.
    setenv("ZUR_PPCC_ALGO_CONFIG_DIR", algo.c_str(), 1);
    setenv("ZUR_PPCC_DATA_PATH_TEMPLATE", "cached/{{source}}{{id}}.bin", 1);
    init_ppcc_plugin();
    ASSERT_NE(export_api_get_ppcc_context(), nullptr);
    const auto sizes = ppcc_test::Sizes();
    const auto* meta = static_cast<events_metadata_t*>(export_api_get_ppcc_context()->provider->data);
    // Event type numbers are assigned during initialisation, so they are looked up here and not
    // written as constants.
    const uint8_t named = meta->algo_metadata->at("7.1.0").event_type_index;
    const uint8_t support = meta->idx[PPCC_ALGO_CONFIG_SUPPORT], stats = meta->idx[PPCC_STATS_QUERY];
    const uint8_t general = meta->idx[PPCC_GENERAL_SETTINGS], rp = meta->idx[PPCC_RP_PARAMS],
                  np = meta->idx[PPCC_NP_PARAMS];
    const auto handle = Port(0xd1000001, 2);
    fabprobe_skip_map_t none;
    init_iter_ppcc_plugin(100);
    // Id 7, major 1, minor 0 match the version 7.1.0 of the file, which ties the node's counters
    // to the named event type.
    ppcc_test::FeedNode(Src(handle), {0, 1}, 0, ZUR_AlgoInfo{0, 1, 7}, 5);
    ppcc_stats_query_reg_t query{};
    // A recognisable value at offset 32 of the query; in the exported record the same counter is
    // at offset 51.
    fabprobe::Store<uint64_t>(query.bytes, 32, 99);
    on_ppcc_stats_query(Src(handle), &query);
    export_ppcc_plugin_end(none);
    // The second round feeds nothing, so whatever it exports must come from the cache.
    init_iter_ppcc_plugin(200);
    export_ppcc_plugin_end(none);
    // Ends the plug-in before the event files are read back, so that reading starts after the last
    // write.
    finalize_ppcc_plugin();

    std::map<uint16_t, int> second;
    // The callback gives the reader the record size for a type, with 0 for types it does not know.
    for (const auto& e : fabprobe_test::ReadEvents(
             root_ + "/data/cached", [&](uint16_t t) { return sizes.count(t) ? sizes.at(t) : 0; })) {
        // Drops the first export, whose records hold live data and would not be zeroed.
        if (e.block_timestamp != 200) continue;
        ++second[e.type_index];
        const uint64_t record_timestamp = fabprobe::Load<uint64_t>(e.bytes.data(), 0);
        if (e.type_index == stats) {
            // The cached port record keeps the time at which it was received, 100, although it
            // lies in a block stamped 200.
            EXPECT_EQ(record_timestamp, 100u);
            EXPECT_EQ(fabprobe::Load<uint64_t>(e.bytes.data(), 51), 99u) << "cnp_sent kept";
        } else {
            // Counts zero bytes and compares with the record length, so even the timestamp at the
            // front must be zero.
            EXPECT_EQ(std::count(e.bytes.begin(), e.bytes.end(), 0), static_cast<long>(e.bytes.size()))
                << "type " << e.type_index << " zeroed";
        }
    }
    // Comparing complete maps fixes both sides: a missing type, a duplicate record and an
    // unexpected type each fail the test.
    EXPECT_EQ(second,
              (std::map<uint16_t, int>{{support, 1}, {named, 1}, {general, 1}, {rp, 1}, {np, 1}, {stats, 1}}))
        << "no configuration or parameter records";
    std::filesystem::remove_all(algo);
    unsetenv("ZUR_PPCC_ALGO_CONFIG_DIR");
}

} // namespace
