// PLU tracer and PPCL cause pages against cases typed from their formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/plu_ppcl_pages.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

TEST(PluPpclPages, ValueLinesFromBytes)
{
    ExpectLines({
        {"plu_general_tracer_page", {{3, 0x03}}, {"cw_bad_cap           : fec0_to_fec3_valid (0x3)"}},
        {"plu_general_tracer_page", {{3, 0x18}}, {"hist_cap             : unknown (0x3)"}},
        {"plu_general_tracer_page",
         {{0, 0x80}, {4, 0x12}, {12, 0xFE}},
         {"clr                  : 0x1", "Previous_0_FEC_block_histogram_fec0 : 0x1",
          "Previous_1_FEC_block_histogram_fec0 : 0x2", "max_consec_cw_bad_cnt_fec0 : 0x7f"}},
        {"plu_general_tracer_page", {}, {"clear_on_read_admin  : fw_default (0x0)"}},
        {"plu_general_tracer_page", {{2, 0x08}}, {"clear_on_read_admin  : no_clear_on_read (0x2)"}},
        // The tracer says "clear_on_read" where the cause page says "clear".
        {"plu_general_tracer_page", {{2, 0x04}}, {"clear_on_read_admin  : clear_on_read (0x1)"}},
        {"ppcl_cause_configurations", {{3, 0x01}}, {"clr_on_read_admin    : clear (0x1)"}},
        {"ppcl_cause_configurations", {{3, 0x02}}, {"clr_on_read_admin    : do_not_clear (0x2)"}},
        {"ppcl_cause_configurations", {{3, 0x03}}, {"clr_on_read_admin    : unknown (0x3)"}},
    });
}

TEST(PluPpclPages, PackLeavesReservedBitsAlone)
{
    std::vector<uint8_t> plu(24, 0);
    plu[0] = 0x80;
    plu[2] = 0x0C;
    plu[3] = 0x01;
    plu[4] = plu[5] = 0xFF;
    EXPECT_EQ(Coverage("plu_latched_counters_page"), plu) << "bits 0, 20, 21, 31 and 32 to 47";
    const std::vector<uint8_t> ppcl = Coverage("ppcl_cause_list_for_corrid_phy_gen6");
    EXPECT_EQ(Slice(ppcl, 0, 10),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0xFF, 0xE0}));
    EXPECT_EQ(Slice(ppcl, 10, 50), std::vector<uint8_t>(50, 0));
}

} // namespace
