// Physical-layer and PPCNT counter groups against cases typed from their formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/ppcnt_groups.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

// Checks the counter groups in both directions. The first two tests name a layout and let
// page_cases do the unpacking, printing or packing; the last fills records by hand and calls their
// own pack and dump functions.
TEST(PpcntGroups, ValueLinesFromBytes)
{
    // Bytes 96 to 99 show the split: 0x03FF is the histogram value, 0x0F the magnitude, and 0x2A
    // divides into 0x2 and 0xa. Histogram entries are eight bytes each, so hist_020 starts at byte
    // 160.
    ExpectLines({
        {"phys_layer_stat_cntrs",
         {{96, 0x03}, {97, 0xFF}, {98, 0x0F}, {99, 0x2A}},
         {"fc_zero_hist         : 0x3ff", "raw_ber_magnitude    : 0xf", "raw_ber_coef_float   : 0x2",
          "raw_ber_coef         : 0xa"}},
        {"phys_layer_stat_cntrs",
         {{108, 0x12}, {109, 0x34}, {110, 0x56}, {111, 0x78}},
         {"raw_ber_magnitude_lane0 : 0x12", "raw_ber_coef_float_lane0 : 0x3", "raw_ber_coef_lane0   : 0x4",
          "raw_ber_magnitude_lane1 : 0x56", "raw_ber_coef_float_lane1 : 0x7", "raw_ber_coef_lane1   : 0x8"}},
        {"ppcnt_l1_general_counters",
         {{184, 0xFF}, {185, 0xFF}, {186, 0xFF}, {187, 0xFF}},
         {"relative_high_speed_steady_state_time : 0x3ff"}},
        {"ppcnt_rs_fec_histograms_counters",
         {{0, 0x01}, {7, 0x02}, {160, 0xAB}},
         {"hist_000            : 0x0100000000000002", "hist_020            : 0xab00000000000000"}},
        {"ppcnt_packet_type_counter", {}, {"======== ppcnt_packet_type_counter ========"}},
    });
}

TEST(PpcntGroups, PackLeavesReservedBitsAlone)
{
    // Ranges are inclusive and in bits: 768 to 773 are the top six bits of byte 96, just above the
    // ten-bit fc_zero_hist.
    ExpectReserved({
        {"phys_layer_stat_cntrs", {{156 * 8, 168 * 8 - 1}, {768, 773}}},
        {"ppcnt_packet_type_counter", {{48 * 8, 168 * 8 - 1}}},
    });
    // All ones means this layout has no reserved bits.
    EXPECT_EQ(Coverage("phys_layer_cntrs"), std::vector<uint8_t>(200, 0xFF));
}

TEST(PpcntGroups, PackedBytesOfTypedRecords)
{
    phys_layer_cntrs pl;
    memset(&pl, 0, sizeof pl);
    pl.time_since_last_clear_high = 1;
    pl.time_since_last_clear_low = 0x80000000u;
    // The high half comes first, in bytes 0 to 3.
    EXPECT_EQ(Slice(Pack(phys_layer_cntrs_pack, pl, 200), 0, 8),
              (std::vector<uint8_t>{0, 0, 0, 0x01, 0x80, 0, 0, 0}));
    const std::string halves = CaptureStream([&](FILE* f) { phys_layer_cntrs_dump(&pl, f); });
    EXPECT_TRUE(HasLine(halves, "time_since_last_clear_high : 0x00000001"));
    EXPECT_TRUE(HasLine(halves, "time_since_last_clear_low : 0x80000000"));

    ppcnt_recovery_counters rc;
    memset(&rc, 0, sizeof rc);
    rc.time_between_last_2_recoveries = 0xABCD;
    // The 0xEE fill shows that bytes 88 and 89 aren't written.
    EXPECT_EQ(Slice(Pack(ppcnt_recovery_counters_pack, rc, 128, 0xEE), 88, 4),
              (std::vector<uint8_t>{0xEE, 0xEE, 0xAB, 0xCD}));
}

} // namespace
