// The port mapping, amplifier and PHY registers (pmdr_reg to pphcr_reg)
// against cases typed from their formats.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/port_register_cases.h"
#include "fabsweep_plugin/registers/port_phy_registers.h"
#include "packets/layout_text.h"

namespace {

using namespace page_cases;
using namespace port_register_cases;
using zur::test::CaptureStream;

TEST(PortPhyRegisters, PackPlacesFieldsAtTheirBytes)
{
    pmdr_reg lane{};
    lane.lane2_physical_rx = 7;
    ExpectImage("lane2_physical_rx", Pack(pmdr_reg_pack, lane, 60), {{22, 0x01}, {23, 0xC0}});

    // Every other field at its maximum: only lane2's three bits change.
    pmdr_reg full{};
    const std::vector<uint8_t> ones(60, 0xFF);
    pmdr_reg_unpack(&full, ones.data());
    full.lane2_physical_rx = 0;
    const std::vector<uint8_t> image = Pack(pmdr_reg_pack, full, 60, 0xFF);
    std::vector<uint8_t> want(60, 0xFF);
    want[22] = 0xFE;
    want[23] = 0x3F;
    EXPECT_EQ(image, want);

    pmdr_reg vl{};
    vl.VL0_lane_map = 0xF;
    vl.VL7_lane_map = 0xE;
    vl.VL31_lane_map = 0x5;
    ExpectImage("VL lane maps", Pack(pmdr_reg_pack, vl, 60), {{31, 0x0F}, {28, 0xE0}, {40, 0x50}});

    pphcr_reg hist{};
    hist.bin_range[0].high_val = 0xA;
    hist.bin_range[15].low_val = 0xF;
    ExpectImage("bin_range", Pack(pphcr_reg_pack, hist, 80), {{17, 0x0A}, {79, 0x0F}});

    ppcnt_reg cnt{};
    cnt.grp = 0x3F;
    cnt.swid = 0x81;
    ExpectImage("ppcnt_reg grp", Pack(ppcnt_reg_pack, cnt, 220), {{0, 0x81}, {3, 0x3F}});

    ppamp_reg amp{};
    amp.index_data[15] = 0x1234;
    ExpectImage("index_data", Pack(ppamp_reg_pack, amp, 44), {{42, 0x12}, {43, 0x34}});

    ppbmp_reg bmp{};
    bmp.time_window = 0xFF123456;
    bmp.sampling_rate = 0x77;
    ExpectImage("time_window", Pack(ppbmp_reg_pack, bmp, 48),
                {{13, 0x12}, {14, 0x34}, {15, 0x56}, {19, 0x77}});
    static_assert(std::is_same_v<decltype(bmp.time_window), uint32_t>);
}

TEST(PortPhyRegisters, ValuesPrintTheirNamesOrUnknown)
{
    ExpectLines({
        {"ppcnt_reg", {{3, 0x20}}, {"grp                  : InfiniBand_Port_Counters (0x20)"}},
        {"ppcnt_reg",
         {{3, 0x04}, {2, 0xC0}},
         {"grp                  : unknown (0x4)", "pnat                 : OOB_port_number (0x3)"}},
        {"ppbmp_reg", {{13, 0x12}, {14, 0x34}, {15, 0x56}}, {"time_window          : 0x123456"}},
        {"ppaos_reg",
         {{5, 0x40}, {8, 0x20}},
         {"primary_secondary_constant : constant_role (0x1)",
          "skip_signal_detect   : skip_signal_detect (0x2)"}},
        {"ppaos_reg", {{8, 0x30}}, {"skip_signal_detect   : unknown (0x3)"}},
        {"ppcl_reg", {}, {"generation           : corrid_phy_gen6 (0x0)"}},
        {"ppcl_reg",
         {{3, 0x01}, {7, 0x01}},
         {"generation           : unknown (0x1)", "page_select          : cause_configuration (0x1)"}},
        {"pphcr_reg", {{2, 0x40}}, {"pnat                 : IB_port_number (0x1)"}},
        {"ppamp_reg", {{42, 0xAB}, {43, 0xCD}}, {"index_data_015      : 0xabcd"}},
    });
}

TEST(PortPhyRegisters, LaneMapsPrintInIndexOrder)
{
    const std::string text = UnpackPrint("pmdr_reg", {{31, 0x0F}, {28, 0x30}});
    EXPECT_TRUE(HasLine(text, "VL0_lane_map         : 0xf")) << text;
    EXPECT_TRUE(HasLine(text, "VL7_lane_map         : 0x3")) << text;
    size_t last = 0;
    for (int i = 0; i < 32; ++i) {
        const std::string name = "\nVL" + std::to_string(i) + "_lane_map ";
        const size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    EXPECT_LT(text.find("\nvl_num "), text.find("\nVL0_lane_map "));
    EXPECT_LT(text.find("\nVL31_lane_map "), text.find("\nscc_hs_lanes "));
}

TEST(PortPhyRegisters, PphcrBinRangesPrintOneLevelDeeper)
{
    const std::string text = UnpackPrint("pphcr_reg", {{16 + 4 * 15 + 1, 0x0B}});
    EXPECT_TRUE(text.ends_with("bin_range_015:\n"
                               "\t======== pphcr_bin_range ========\n"
                               "\tlow_val              : 0x0\n"
                               "\thigh_val             : 0xb\n"))
        << text;
    EXPECT_NE(text.find("bin_range_write_mask : 0x0\nbin_range_000:\n"), std::string::npos) << text;
}

TEST(PortPhyRegisters, PackKeepsAndUnpackIgnoresUncoveredBytes)
{
    ExpectUntouched({{"ppbmp_reg", {{20, 47}}}});
}

TEST(PortPhyRegisters, PagesTravelWholeThroughTheRawMember)
{
    ExpectThroughPage("ppcnt_reg", 8, 220, 3);
    ExpectThroughPage("ppcl_reg", 8, 68, 4);
}

TEST(PortPhyRegisters, CensusOfLayoutsRowsAndPages)
{
    const Census census{"port_phy_registers.json",
                        {{"pmdr_reg", 60},
                         {"ppamp_reg", 44},
                         {"ppaos_reg", 16},
                         {"ppbmp_reg", 48},
                         {"ppcl_reg", 68},
                         {"ppcnt_reg", 220},
                         {"pphcr_reg", 80}},
                        122 + 7 + 31 + 11 + 7 + 13 + 13,
                        7 + 1 + 2 + 2 + 1,
                        0,
                        2,
                        {{"ppbmp_reg", "monitor_parameters", "ppbmp_monitor_parameters", 4},
                         {"ppcl_reg", "page_data", "ppcl_reg_page_data_auto", 8},
                         {"ppcnt_reg", "counter_set", "ppcnt_reg_counter_set_auto", 8},
                         {"pphcr_reg", "bin_range", "pphcr_bin_range", 16}}};
    Expect(census);
    ExpectCarried({{"ppcl_reg_page_data_auto", 60, "ppcl_reg", "page_data", 8, 68},
                   {"ppcnt_reg_counter_set_auto", 212, "ppcnt_reg", "counter_set", 8, 220}},
                  census.nested);
}

} // namespace
