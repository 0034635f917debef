// Across the register page families: raw pages carry byte i at byte i, and
// a census of layouts and members typed from their formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

// Each raw page goes through its registry entry's unpack, pack and print, found by name, so the
// test needs no record type. One that stored bytes in the wrong place and undid it on the way out
// would still fail the check on the record itself.
TEST(RegisterPages, RawPagesCarryByteIAtByteI)
{
    // The numbers are packed page sizes in bytes, and they also set how many data lines each print
    // must have.
    const std::pair<const char*, int> raws[] = {{"pddr_RAW_page_data", 212},  {"mpcnt_RAW_page_data", 120},
                                                {"pcct_RAW_page_data", 24},   {"pemi_RAW_page_data", 204},
                                                {"ppcnt_RAW_page_data", 212}, {"ppcl_RAW_page_data", 60}};
    for (const auto& [name, size] : raws) {
        const layout_registry_entry* e = Find(name);
        // The entry is dereferenced on the next line, so a missing layout has to end the test here
        // instead of only being recorded.
        ASSERT_NE(e, nullptr) << name;
        ASSERT_EQ(int(e->size), size);
        // The record is sized by record_size and the two page buffers by the packed size, since
        // the record in memory may have another length. Both outputs start at zero.
        std::vector<uint8_t> in(size), rec(e->record_size, 0), out(size, 0);
        for (int i = 0; i < size; ++i)
            in[i] = uint8_t(i * 3 + 1);
        // The input runs 1, 4, 7 and so on modulo 256. Stepping by 3 repeats no value within 256
        // bytes, so in a page of at most 212 a swapped or shifted byte cannot match by chance.
        e->unpack(rec.data(), in.data());
        EXPECT_EQ(Slice(rec, 0, size), in) << name;
        e->pack(rec.data(), out.data());
        EXPECT_EQ(out, in) << name;
        const std::string text = CaptureStream([&](FILE* f) { e->print(rec.data(), f, 0); });
        char last[64];
        // For a 24-byte page the last line is data_023 with 0x46, from 23 * 3 + 1 = 70. Twelve
        // blanks follow the eight-character label, one fewer than a plain field of that length
        // gets.
        snprintf(last, sizeof last, "data_%03d            : 0x%x\n", size - 1, in[size - 1]);
        // One line per byte plus the heading line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), size + 1) << name;
        EXPECT_TRUE(text.ends_with(last)) << name;
    }
}

TEST(RegisterPages, CensusOfLayoutsAndMembers)
{
    // Each inner list is one family, and its position must match the position of its count in the
    // ExpectFamilies call below.
    const std::vector<std::vector<std::string>> families = {
        {"pddr_phy_manager_link_enabled_ib",
         "pddr_phy_manager_link_enabled_eth",
         "pddr_phy_manager_link_enabled_corrid",
         "pddr_c2p_link_enabled_ib",
         "pddr_c2p_link_enabled_eth",
         "pddr_c2p_link_enabled_corrid",
         "pddr_cable_cap_ib",
         "pddr_cable_cap_eth",
         "pddr_cable_cap_corrid",
         "pddr_link_active_ib",
         "pddr_link_active_eth",
         "pddr_link_active_corrid",
         "pd_link_ib_enabled",
         "pd_link_eth_enabled",
         "hst_link_ib_enabled",
         "hst_link_eth_enabled",
         "hst_link_corrid_enabled",
         "pddr_operation_info_page_phy_manager_link_enabled_auto",
         "pddr_operation_info_page_core_to_phy_link_enabled_auto",
         "pddr_operation_info_page_cable_proto_cap_auto",
         "pddr_operation_info_page_link_active_auto",
         "pddr_operation_info_page_pd_link_enabled_auto",
         "pddr_operation_info_page_phy_hst_link_enabled_auto",
         "pddr_operation_info_page"},
        {"pddr_module_info", "module_latched_flag_info"},
        {"pddr_phy_info_page", "pddr_link_down_info_page", "pddr_link_up_info_page",
         "pddr_troubleshooting_page", "pddr_troubleshooting_page_status_opcode_auto", "pddr_monitor_opcode",
         "pddr_advanced_opcode", "pddr_RAW_page_data"},
        {"pcie_perf_counters", "pcie_perf_counters2", "pcie_lanes_counters", "pcie_physical_layer",
         "pcie_timers_states", "mpcnt_RAW_page_data", "pcct_RAW_page_data"},
        {"pemi_RAW_page_data", "pemi_Module_Status_Properties", "pemi_Module_Status_Samples",
         "pemi_SNR_Properties", "pemi_SNR_Samples", "pemi_Laser_Monitors_Properties",
         "pemi_Laser_Monitors_Samples", "pemi_PAM4_Level_Transition_Properties",
         "pemi_PAM4_Level_Transition_Samples", "pemi_Pre_FEC_BER_Properties", "pemi_Pre_FEC_BER_Samples",
         "pemi_FERC_Properties", "pemi_FERC_Samples", "pemi_temperature_properties",
         "pemi_temperature_samples"},
        {"pemi_laser_source_module_essential_properties", "pemi_laser_source_module_essential_samples",
         "pemi_laser_source_module_advance_properties", "pemi_laser_source_module_advanced_samples",
         "pemi_laser_source_module_status_properties", "pemi_laser_source_module_status_samples"},
        {"pemi_optical_engine_telemetry_properties", "pemi_optical_engine_debug_parameters_samples",
         "pemi_optical_engine_telemetry_parameters_properties",
         "pemi_optical_engine_telemetry_parameters_samples"},
        {"phys_layer_cntrs", "phys_layer_stat_cntrs"},
        {"plu_general_tracer_page", "plu_latched_counters_page", "ppcl_RAW_page_data",
         "ppcl_cause_configurations", "ppcl_cause_list_for_corrid_phy_gen6"},
        {"ppcnt_RAW_page_data", "ppcnt_infiniband_general_counter", "ppcnt_l0_general_counters",
         "ppcnt_l1_general_counters", "ppcnt_packet_type_counter", "ppcnt_plr_counters",
         "ppcnt_recovery_counters", "ppcnt_rs_fec_histograms_counters"},
    };
    // The ten counts add up to 81, the same as the set size checked below. A set drops duplicates,
    // so a name listed in two families would make it come out smaller.
    const std::set<std::string> all = ExpectFamilies(families, {24, 2, 8, 7, 15, 6, 4, 2, 5, 8});
    for (const std::string& name : all) {
        // Matching at position 0 makes this a prefix test. Find guards the dereference, so a name
        // without an entry is skipped here. The prefix takes in 25 names, the raw page among them,
        // and all share its 204 bytes.
        if (name.rfind("pemi_", 0) == 0 && Find(name)) {
            EXPECT_EQ(Find(name)->size, 204u) << name;
        }
    }
    EXPECT_EQ(all.size(), 81u);
    // This is the length of the whole registry, so adding a layout to any family changes it and
    // the number has to move with it.
    EXPECT_EQ(swnet_pages_layout_registry_len, 170u) << "these and the 89 of the second part";

    // The counts are printed value lines per layout. A sum such as 127 + 4 + 8 + 8 makes 147 for
    // that one page.
    ExpectValueLines({{"pddr_module_info", 114},
                      {"module_latched_flag_info", 64},
                      {"pddr_phy_info_page", 127 + 4 + 8 + 8},
                      {"pddr_link_down_info_page", 37},
                      {"pddr_link_up_info_page", 20},
                      {"ppcl_cause_list_for_corrid_phy_gen6", 57}});
}

} // namespace
