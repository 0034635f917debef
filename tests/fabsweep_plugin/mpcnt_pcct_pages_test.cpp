// MPCNT PCIe counter pages and the PCCT raw page against cases typed from their formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/mpcnt_pcct_pages.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

TEST(MpcntPcctPages, ValueLinesFromBytes)
{
    ExpectLines({
        {"pcie_perf_counters", {{47, 0x01}}, {"tx_overflow_buffer_pkt : 0x0000000000000001"}},
        {"pcie_lanes_counters",
         {{107, 9}, {104, 7}, {75, 0x0C}},
         {"lane0_cdr_error      : 0x9", "lane3_cdr_error      : 0x7", "lane0_fber_coef      : 0xc"}},
    });
}

TEST(MpcntPcctPages, PackLeavesReservedBitsAlone)
{
    ExpectReserved({
        {"pcie_perf_counters", {{576, 591}, {600, 603}, {768, 783}, {792, 795}}},
    });
}

TEST(MpcntPcctPages, PackedBytesOfTypedRecords)
{
    pcie_physical_layer phy;
    memset(&phy, 0, sizeof phy);
    phy.eqlz_timeout_ph0 = 1;
    EXPECT_EQ(Pack(pcie_physical_layer_pack, phy, 4), (std::vector<uint8_t>{0, 0, 0, 0x01}));
    EXPECT_EQ(Pack(pcie_physical_layer_pack, phy, 4, 0xFF), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xF1}));
    phy.eqlz_timeout_ph0 = 0;
    phy.eqlz_timeout_ph3 = 1;
    EXPECT_EQ(Pack(pcie_physical_layer_pack, phy, 4), (std::vector<uint8_t>{0, 0, 0, 0x08}));
}

} // namespace
