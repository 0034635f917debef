// Module monitoring pages against cases typed from their formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/pemi_pages.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

TEST(PemiPages, ValueLinesFromBytes)
{
    ExpectLines({
        {"pemi_FERC_Properties", {{1, 0x03}}, {"ferc_cap             : unknown (0x3)"}},
        {"pemi_FERC_Properties", {{1, 0x80}}, {"ferc_cap             : ferc_val_host (0x80)"}},
        {"pemi_Pre_FEC_BER_Properties", {}, {"pre_fec_ber_cap      : unknown (0x0)"}},
        {"pemi_temperature_properties",
         {{1, 0x01}},
         {"temp_cap             : pcb_sensor_temp1 (0x00010000)"}},
        {"pemi_temperature_properties", {{3, 0x03}}, {"temp_cap             : unknown (0x00000003)"}},
        {"pemi_Module_Status_Samples",
         {{68, 0xE0}, {72, 0xF0}},
         {"module_st            : 0x7", "dp_st_lane7          : 0xf"}},
        {"pemi_temperature_samples",
         {{0, 0xFF}, {1, 0xFF}, {2, 0x12}, {3, 0x34}},
         {"uc_temp              : 0x1234"}},
        {"pemi_laser_source_module_status_properties",
         {{0, 0x80}},
         {"laser_source_module_status_cap : laser_status (0x4)"}},
        {"pemi_laser_source_module_status_properties",
         {{0, 0x60}},
         {"laser_source_module_status_cap : unknown (0x3)"}},
        {"pemi_laser_source_module_status_properties",
         {{0, 0x1F}},
         {"laser_source_module_status_cap : unknown (0x0)"}},
        {"pemi_laser_source_module_status_samples",
         {{1, 0x01}, {3, 0x02}},
         {"laser_enabled        : laser_disabled (0x0)", "laser_restriction    : laser_restriction_off (0x1)",
          "laser_status         : laser_on (0x2)"}},
        {"pemi_laser_source_module_status_samples",
         {{3, 0x01}},
         {"laser_restriction    : laser_restriction_on (0x0)", "laser_status         : unknown (0x1)"}},
        {"pemi_laser_source_module_advanced_samples",
         {{48, 0x12}, {49, 0x34}},
         {"power_consumption    : 0x1234"}},
        {"pemi_optical_engine_telemetry_properties",
         {{0, 0x03}},
         {"optical_engine_telemetry_cap : unknown (0x3)"}},
        {"pemi_optical_engine_telemetry_properties",
         {{0, 0x20}},
         {"optical_engine_telemetry_cap : rx_voa_ypol_voltage (0x20)"}},
    });
}

TEST(PemiPages, PackLeavesReservedBitsAlone)
{
    ExpectReserved({
        {"pemi_SNR_Properties", {{16, 31}}},
        {"pemi_FERC_Samples", {{128, 204 * 8 - 1}}},
        {"pemi_optical_engine_debug_parameters_samples", {{96 * 8, 204 * 8 - 1}}},
    });
}

TEST(PemiPages, PackedBytesOfTypedRecords)
{
    pemi_FERC_Samples ferc;
    memset(&ferc, 0, sizeof ferc);
    ferc.ferc_min_host = 0x1234;
    ferc.ferc_min_media = 0xABCD;
    EXPECT_EQ(Slice(Pack(pemi_FERC_Samples_pack, ferc, 204), 0, 4),
              (std::vector<uint8_t>{0xAB, 0xCD, 0x12, 0x34}));

    pemi_laser_source_module_essential_samples ess;
    memset(&ess, 0, sizeof ess);
    uint8_t* monitors[] = {&ess.voltage_monitor0, &ess.voltage_monitor1, &ess.voltage_monitor2,
                           &ess.voltage_monitor3, &ess.voltage_monitor4, &ess.voltage_monitor5,
                           &ess.voltage_monitor6, &ess.voltage_monitor7};
    for (int i = 0; i < 8; ++i)
        *monitors[i] = uint8_t(0x10 + i);
    EXPECT_EQ(Slice(Pack(pemi_laser_source_module_essential_samples_pack, ess, 204), 0, 8),
              (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    std::istringstream lines(
        CaptureStream([&](FILE* f) { pemi_laser_source_module_essential_samples_dump(&ess, f); }));
    std::string order;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("voltage_monitor", 0) == 0) order += line[15];
    EXPECT_EQ(order, "32107654");

    pemi_optical_engine_telemetry_parameters_samples oe;
    memset(&oe, 0, sizeof oe);
    for (uint8_t* b :
         {&oe.b_parameter_lane0, &oe.b_parameter_lane1, &oe.b_parameter_lane2, &oe.b_parameter_lane3,
          &oe.b_parameter_lane4, &oe.b_parameter_lane5, &oe.b_parameter_lane6, &oe.b_parameter_lane7})
        *b = 3;
    EXPECT_EQ(Slice(Pack(pemi_optical_engine_telemetry_parameters_samples_pack, oe, 204), 16, 2),
              (std::vector<uint8_t>{0xFF, 0xFF}));
    memset(&oe, 0, sizeof oe);
    oe.k_parameter_lane0 = 1;
    EXPECT_EQ(Pack(pemi_optical_engine_telemetry_parameters_samples_pack, oe, 204)[84], 0x80);
}

} // namespace
