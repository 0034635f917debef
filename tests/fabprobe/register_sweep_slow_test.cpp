// Register and page reads through the diagnostics tool's stand-in, decoded
// from the data files by the independent reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

#include "fabprobe/fabprobe_test_support.h"
#include "fabsweep_plugin/pages/register_records.h"

namespace {

using namespace fabprobe_test;
using nlohmann::json;

// Drives a host process with a text script of reads, then compares what ends up in its data files
// or its printed output. A script opens an iteration, declares a port, feeds records as a size
// plus offset:kind=value fields, and closes with end and finalize. The first test follows values
// through to the named columns listed here. The later ones switch sections off through environment
// variables and expect a warning in place of the data.
const char kNames[] = "port_num,sltp_status_lane1,sltp16_ob_bad_stat_lane1,sltp5_ob_bad_stat_lane1,"
                      "snr_media_lane0,snr_media_db_lane0,snr_media_db_lane5,time_since_last_clear,"
                      "phy_symbol_errors,conf_level_raw_ber,ops_fec_mode_active,pddr_link_speed_active,"
                      "module_lane_mask,ber_mon_lane2,pemi_els_temperature";

// Builds the "offset:kind=" part of a field, and the caller appends the value: a u8 field at
// offset 8 gives "8:u8=". The kind must be a string literal, because it is joined to its
// neighbours at compile time. Nested fields work too, as offsetof accepts a dotted path.
#define AT(type, field, kind) std::to_string(offsetof(type, field)) + ":" kind "="

TEST(RegisterSweepTest, RegisterReadsReachTheDataFiles)
{
    // The bit count is sent as two 32-bit halves: 10^12 is 232 * 2^32 + 3567587328.
    const std::string bits = std::to_string(1000000000000ull >> 32);
    const std::string low = std::to_string(1000000000000ull & 0xFFFFFFFFull);
    // A rec line is a callback, a size and its fields; krec puts the module kind before the size.
    // A reg line separates the register and its pages with bars, in the callback's parameter
    // order, and 0 stands for a page that is not passed: on_sltp gets its 16 nm and 5 nm pages
    // here, but not the 7 nm one.
    const std::vector<std::string> script = {
        "start", "iter 7000", "port guid=0xa1 port=1 ptype=1", "rec on_port_counters 60 40:u32=1",
        // The module uses lanes 0 to 3: SNR lanes 4 to 7 are masked.
        "rec on_pmdr " + std::to_string(sizeof(pmdr_reg)) + " " + AT(pmdr_reg, module_lane_mask, "u8") + "15",
        "krec on_pemi_snr_samples 2 " + std::to_string(sizeof(pemi_SNR_Samples)) + " " +
            AT(pemi_SNR_Samples, snr_media_lane0, "u16") + "0x1FFF " +
            AT(pemi_SNR_Samples, snr_media_lane5, "u16") + "0x1F80",
        "krec on_pemi_module_status_samples 2 " + std::to_string(sizeof(pemi_Module_Status_Samples)) + " " +
            AT(pemi_Module_Status_Samples, temperature, "u16") + "77",
        "reg on_sltp " + std::to_string(sizeof(sltp_reg)) + " " + AT(sltp_reg, lane, "u8") + "1 " +
            AT(sltp_reg, status, "u8") + "3 | 0 | " + std::to_string(sizeof(sltp_16nm)) + " " +
            AT(sltp_16nm, ob_bad_stat, "u16") + "0x1234 | 0 | " + std::to_string(sizeof(sltp_5nm)) + " " +
            AT(sltp_5nm, ob_bad_stat, "u16") + "0x1234",
        "reg on_sllm " + std::to_string(sizeof(sllm_reg)) + " " + AT(sllm_reg, lane, "u8") + "2 | 0 | " +
            std::to_string(sizeof(sllm_7nm)) + " " + AT(sllm_7nm, ber_mon_mantissa, "u8") + "3 " +
            AT(sllm_7nm, ber_mon_exp, "u8") + "12",
        "rec on_data_phy_stats " + std::to_string(sizeof(phys_layer_stat_cntrs)) + " " +
            AT(phys_layer_stat_cntrs, time_since_last_clear_low, "u32") + "120000 " +
            AT(phys_layer_stat_cntrs, phy_received_bits_high, "u32") + bits + " " +
            AT(phys_layer_stat_cntrs, phy_received_bits_low, "u32") + low + " " +
            AT(phys_layer_stat_cntrs, phy_symbol_errors_high, "u32") + "1 " +
            AT(phys_layer_stat_cntrs, raw_ber_coef, "u8") + "1 " +
            AT(phys_layer_stat_cntrs, raw_ber_magnitude, "u8") + "12",
        "rec on_operation_info " + std::to_string(sizeof(pddr_operation_info_page)) + " " +
            AT(pddr_operation_info_page, proto_active, "u8") + "1 " +
            AT(pddr_operation_info_page, fec_mode_active, "u16") + "6 " +
            AT(pddr_operation_info_page, link_active.pddr_link_active_ib.link_speed_active, "u16") + "64",
        "end", "finalize"};
    Folder folder;
    const Result host = RunHost(folder, script, {});
    ASSERT_EQ(host.status, 0) << host.output;
    const auto records = Records(folder, kNames);
    ASSERT_EQ(records.count("0x00000000000000a1"), 1u) << host.output;
    const json& list = records.at("0x00000000000000a1");
    ASSERT_EQ(list.size(), 1u);
    const json& v = list[0]["values"];
    EXPECT_EQ(v["module_lane_mask"], 15);
    EXPECT_EQ(v["snr_media_lane0"], 0x1FFF);
    // 0x1FFF is 8191, and 8191 / 256 = 31.996, cut to two decimals; rounding would give 32.
    EXPECT_EQ(v["snr_media_db_lane0"].get<double>(), 31.99);
    // The raw value 0x1F80 would be 31.5, but lane 5 is outside mask 15, so -1 is reported.
    EXPECT_EQ(v["snr_media_db_lane5"].get<double>(), -1.0);
    EXPECT_EQ(v["pemi_els_temperature"], 77);
    EXPECT_EQ(v["sltp_status_lane1"], 3);
    // Both pages were sent 0x1234. The 16 nm column keeps the low byte alone, while the 5 nm
    // column keeps all 16 bits.
    EXPECT_EQ(v["sltp16_ob_bad_stat_lane1"], 0x34);
    EXPECT_EQ(v["sltp5_ob_bad_stat_lane1"], 0x1234);
    // Mantissa 3 and exponent 12 stand for 3 * 10^-12.
    EXPECT_DOUBLE_EQ(v["ber_mon_lane2"].get<double>(), 3 * (1.0 / 1e12));
    // 120000 divided by 60000 gives 2: milliseconds become minutes.
    EXPECT_EQ(v["time_since_last_clear"].get<double>(), 2.0);
    // Only the high half was set to 1, so the joined counter is 2^32.
    EXPECT_EQ(v["phy_symbol_errors"], 1ull << 32);
    // The level is 1 - exp(-bits * BER). With 10^12 bits and a raw BER of 1 * 10^-12 the product
    // is 1, which gives about 0.632.
    EXPECT_NEAR(v["conf_level_raw_ber"].get<double>(), 1.0 - std::exp(-1.0), 1e-9);
    EXPECT_EQ(v["ops_fec_mode_active"], 6);
    EXPECT_EQ(v["pddr_link_speed_active"], 64);
}

} // namespace

namespace {

TEST(RegisterSweepTest, ADisabledOperationInfoSectionWarnsAndHandsNothingOn)
{
    const std::string page =
        std::to_string(sizeof(pddr_operation_info_page)) + " " +
        AT(pddr_operation_info_page, fec_mode_active, "u16") + "6 " +
        AT(pddr_operation_info_page, link_active.pddr_link_active_ib.link_speed_active, "u16") + "64";
    Folder folder;
    const Result host =
        RunHost(folder,
                {"start", "iter 1000", "port guid=0xa1 port=1", "rec on_port_counters 60 40:u32=1",
                 "rec on_operation_info " + page, "end", "finalize"},
                {{"ZUR_EXPORT_API_SKIP_OPERATION_INFO", "1"}});
    ASSERT_EQ(host.status, 0) << host.output;
    EXPECT_NE(host.output.find("[ExportAPI] [WARN] on_operation_info: operation_info is NULL for "
                               "0x00000000000000a1:1"),
              std::string::npos)
        << host.output;
    const auto records = Records(folder, "port_num,fec_mode_active,link_speed_active");
    ASSERT_EQ(records.at("0x00000000000000a1").size(), 1u);
    const json& v = records.at("0x00000000000000a1")[0]["values"];
    // Checked first so that the inequality on link_speed_active compares a value that is really in
    // the record.
    ASSERT_TRUE(v.contains("link_speed_active")) << v.dump();
    // 64 and 6 are the values sent in the page, so finding either one would mean that the disabled
    // section's data still got through.
    EXPECT_NE(v["link_speed_active"], 64);
    EXPECT_NE(v["fec_mode_active"], 6);
}

} // namespace

namespace {

TEST(RegisterSweepTest, DisabledSectionsWarnWithTheirNames)
{
    // Pairs the variable that disables a section with a read that needs it. The reads give sizes
    // but no field values, since only the warning matters.
    struct Row {
        const char* skip;
        std::string read;
        const char* warning;
    };
    const Row rows[] = {
        {"ZUR_EXPORT_API_SKIP_PMDR", "rec on_pmdr " + std::to_string(sizeof(pmdr_reg)),
         "[ExportAPI] [WARN] on_pmdr: zur_pmdr is NULL for 0x00000000000000a1:1"},
        {"ZUR_EXPORT_API_SKIP_SLTR",
         "reg on_sltr_pnd " + std::to_string(sizeof(sltr_reg)) + " | " +
             std::to_string(sizeof(sltr_periodic_non_destructive)),
         "[ExportAPI] [WARN] on_sltr_pnd: zur_sltr_pnd is NULL for 0x00000000000000a1:1"},
        // The section is checked before the module kind.
        {"ZUR_EXPORT_API_SKIP_PEMI_MODULE_STATUS_PROPERTIES",
         "krec on_pemi_module_status_properties 2 " + std::to_string(sizeof(pemi_Module_Status_Properties)),
         "[ExportAPI] [WARN] on_pemi_module_status_properties: zur_pemi_module_status_properties is NULL for "
         "0x00000000000000a1:1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.skip);
        Folder folder;
        // Each row starts a new host in its own folder with just its own variable set, so a
        // warning cannot come from a section that another row disabled.
        const Result host = RunHost(folder,
                                    {"start", "iter 1000", "port guid=0xa1 port=1", "rec on_port_counters 60",
                                     row.read, "end", "finalize"},
                                    {{row.skip, "1"}});
        ASSERT_EQ(host.status, 0) << host.output;
        EXPECT_NE(host.output.find(row.warning), std::string::npos) << host.output;
    }
}

} // namespace
