// Port-register and physical-layer diagnostic callbacks: renamed rows,
// joined halves, bit error rates and the operation info hand-off.
#include <cmath>
#include <cstring>
#include <string>

#include "fabprobe/export_api/fabprobe_link_diag.h"
#include "fabprobe/export_api/fabprobe_register_copy.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabsweep::Record;

class LinkDiagTest : public InProcess {};

TEST_F(LinkDiagTest, PortMappingRowsTakeTheirRegisterFields)
{
    NewIteration(9200);
    const Record port = Port(0x9201, 1);
    collected_data_ext_t* ext = Swept(port);
    pmdr_reg reg{};
    reg.local_port = 0xAB;
    reg.module_lane_mask = 0x0F;
    reg.pll_index = 2;
    reg.lane3_physical_rx = 5;
    reg.lane4_physical_rx = 6; // lanes 4 to 7 have no rows
    reg.VL31_lane_map = 7;
    on_pmdr(Src(port), &reg);
    EXPECT_EQ(Row<uint16_t>(ext->zur_pmdr, "zur_pmdr", "pmdr_local_port"), 0xAB);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pmdr, "zur_pmdr", "module_lane_mask"), 0x0F);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pmdr, "zur_pmdr", "pmdr_pll_index"), 2);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pmdr, "zur_pmdr", "physical_rx_lane3"), 5);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pmdr, "zur_pmdr", "physical_tx_lane0"), 0);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pmdr, "zur_pmdr", "lane_map_vl31"), 7);
}

TEST_F(LinkDiagTest, RecoveryStepsOnlyWhenTheirPageIsSelected)
{
    NewIteration(9210);
    const Record port = Port(0x9211, 1);
    collected_data_ext_t* ext = Swept(port);
    memset(ext->zur_pprm, 0xEE, 148);
    pprm_reg reg{};
    reg.plane_ind = 3;
    reg.link_down_timeout = 0x1234;
    reg.param_page_data.pprm_phy_steps.step2_preset_admin = 9;
    reg.param_select = 0;
    on_pprm(Src(port), &reg);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pprm, "zur_pprm", "pprm_plane_ind"), 3);
    EXPECT_EQ(Row<uint16_t>(ext->zur_pprm, "zur_pprm", "link_down_timeout"), 0x1234);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pprm, "zur_pprm", "step2_preset_admin"), 0xEE);
    reg.param_select = 1;
    on_pprm(Src(port), &reg);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pprm, "zur_pprm", "step2_preset_admin"), 9);
}

TEST_F(LinkDiagTest, HistogramConfigurationBinRanges)
{
    NewIteration(9220);
    const Record port = Port(0x9221, 1);
    collected_data_ext_t* ext = Swept(port);
    pphcr_reg reg{};
    reg.pnat = 1;
    reg.local_port = 0x7F;
    reg.bin_range[15] = {5, 10};
    on_pphcr(Src(port), &reg);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pphcr, "zur_pphcr", "pphcr_pnat"), 1);
    EXPECT_EQ(Row<uint16_t>(ext->zur_pphcr, "zur_pphcr", "pphcr_local_port"), 0x7F);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pphcr, "zur_pphcr", "bin_range_15_low_val"), 5);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pphcr, "zur_pphcr", "bin_range_15_high_val"), 10);
}

TEST_F(LinkDiagTest, LinkDownBitErrorRates)
{
    struct Case {
        uint8_t coef, magnitude;
        double ber;
    };
    const Case cases[] = {{15, 11, 15 * (1.0 / 1e11)}, {0, 11, 0.0}, {15, 0, 0.0}, {1, 12, 1e-12}};
    NewIteration(9230);
    const Record port = Port(0x9231, 1);
    collected_data_ext_t* ext = Swept(port);
    for (const Case& c : cases) {
        pddr_link_down_info_page page{};
        page.last_raw_ber_coef = c.coef;
        page.last_raw_ber_magnitude = c.magnitude;
        page.min_symbol_ber_coef = c.coef;
        page.min_symbol_ber_magnitude = c.magnitude;
        page.down_blame = 2;
        on_link_down_info(Src(port), &page);
        EXPECT_DOUBLE_EQ(Row<double>(ext->link_down_info, "link_down_info", "last_raw_ber"), c.ber);
        EXPECT_DOUBLE_EQ(Row<double>(ext->link_down_info, "link_down_info", "min_symbol_ber"), c.ber);
        EXPECT_EQ(Row<uint8_t>(ext->link_down_info, "link_down_info", "down_blame"), 2);
    }
    EXPECT_NEAR(Row<double>(ext->link_down_info, "link_down_info", "last_raw_ber"), 1e-12, 1e-24);
    pddr_link_down_info_page page{};
    page.last_raw_ber_coef = 15;
    page.last_raw_ber_magnitude = 11;
    on_link_down_info(Src(port), &page);
    EXPECT_NEAR(Row<double>(ext->link_down_info, "link_down_info", "last_raw_ber"), 1.5e-10, 1e-24);
}

TEST_F(LinkDiagTest, PhysicalLayerStatisticsJoinAndDerive)
{
    NewIteration(9240);
    const Record port = Port(0x9241, 1);
    collected_data_ext_t* ext = Swept(port);
    phys_layer_stat_cntrs page{};
    page.time_since_last_clear_low = 120000;
    const uint64_t bits = 1000000000000ull; // 10^12 bits at a raw BER of 1e-12
    page.phy_received_bits_high = static_cast<uint32_t>(bits >> 32);
    page.phy_received_bits_low = static_cast<uint32_t>(bits);
    page.phy_symbol_errors_high = 1;
    page.phy_symbol_errors_low = 0x80000000u;
    page.raw_ber_coef = 1;
    page.raw_ber_magnitude = 12;
    page.raw_ber_coef_lane2 = 3;
    page.raw_ber_magnitude_lane2 = 4;
    on_data_phy_stats(Src(port), &page);
    const uint8_t* s = ext->zur_phy_statistics;
    EXPECT_DOUBLE_EQ(Row<double>(s, "zur_phy_statistics", "time_since_last_clear"), 2.0);
    EXPECT_EQ(Row<uint64_t>(s, "zur_phy_statistics", "phy_received_bits"), bits);
    EXPECT_EQ(Row<uint64_t>(s, "zur_phy_statistics", "phy_symbol_errors"), 0x180000000ull);
    EXPECT_DOUBLE_EQ(Row<double>(s, "zur_phy_statistics", "raw_ber"), 1e-12);
    EXPECT_DOUBLE_EQ(Row<double>(s, "zur_phy_statistics", "raw_ber_lane2"), 3 * (1.0 / 1e4));
    EXPECT_NEAR(Row<double>(s, "zur_phy_statistics", "conf_level_raw_ber"), 1.0 - std::exp(-1.0), 1e-9);
    EXPECT_DOUBLE_EQ(Row<double>(s, "zur_phy_statistics", "eff_ber"), 0.0);

    page.raw_ber_coef = 0;
    on_data_phy_stats(Src(port), &page);
    EXPECT_EQ(Row<double>(s, "zur_phy_statistics", "conf_level_raw_ber"), 0.0);
}

TEST_F(LinkDiagTest, CounterGroupsJoinHalvesAndRename)
{
    NewIteration(9250);
    const Record port = Port(0x9251, 1);
    collected_data_ext_t* ext = Swept(port);
    ppcnt_plr_counters plr{};
    plr.time_since_last_clear_high = 2;
    plr.time_since_last_clear_low = 3;
    plr.plr_codes_loss_low = 7;
    on_plr_counters(Src(port), &plr);
    EXPECT_EQ(Row<uint64_t>(ext->zur_plr_counters, "zur_plr_counters", "plr_time_since_last_clear"),
              (2ull << 32) + 3);
    EXPECT_EQ(Row<uint64_t>(ext->zur_plr_counters, "zur_plr_counters", "plr_codes_loss"), 7u);

    phys_layer_cntrs counters{};
    counters.link_down_events = 4;
    counters.symbol_errors_low = 5;
    on_data_phy_cntrs(Src(port), &counters);
    EXPECT_EQ(Row<uint32_t>(ext->zur_phy_cntrs, "zur_phy_cntrs", "link_down_events"), 4u);
    EXPECT_EQ(Row<uint32_t>(ext->zur_phy_cntrs, "zur_phy_cntrs", "phy_c_symbol_errors_low"), 5u);

    plu_latched_counters_page latched{};
    latched.clr = 1;
    latched.max_plr_retry_cnt_latch = 0x1234;
    on_plu_latched_counters_page(Src(port), &latched);
    EXPECT_EQ(Row<uint8_t>(ext->zur_plu_latched_counters_page, "zur_plu_latched_counters_page", "lcp_clr"),
              1);
    EXPECT_EQ(Row<uint16_t>(ext->zur_plu_latched_counters_page, "zur_plu_latched_counters_page",
                            "max_plr_retry_cnt_latch"),
              0x1234);
}

TEST_F(LinkDiagTest, OperationInfoStoresBothViewsAndHandsTheLinkOn)
{
    NewIteration(9260);
    const Record port = Port(0x9261, 1);
    collected_data_ext_t* ext = Swept(port);
    pddr_operation_info_page page{};
    page.proto_active = 1;
    page.fec_mode_active = 6;
    page.klpn_fsm_state = 3;
    page.link_active.pddr_link_active_ib.link_speed_active = 64;
    page.link_active.pddr_link_active_ib.link_width_active = 0x102;
    on_operation_info(Src(port), &page);
    const uint8_t* o = ext->operation_info;
    EXPECT_EQ(Row<uint16_t>(o, "operation_info", "ops_fec_mode_active"), 6);
    EXPECT_EQ(Row<uint8_t>(o, "operation_info", "nlpn_fsm_state"), 3);
    EXPECT_EQ(Row<uint16_t>(o, "operation_info", "pddr_link_speed_active"), 64);
    EXPECT_EQ(Row<uint16_t>(o, "operation_info", "pddr_link_width_active"), 0x102);
    uint32_t word;
    memcpy(&word, &page.link_active, sizeof(word));
    EXPECT_EQ(Row<uint32_t>(o, "operation_info", "pddr_link_corrid_active"), word);

    using namespace fabprobe_field;
    EXPECT_EQ(Get<uint16_t>(ext->final_ports_info, kFinalFecModeActive), 6);
    EXPECT_EQ(Get<uint32_t>(ext->final_ports_info, kFinalLinkSpeedActive), 64u);
    EXPECT_EQ(Get<uint8_t>(ext->final_ports_info, kFinalLinkWidthActive), 0x02); // its low 8 bits
}

TEST_F(LinkDiagTest, UnknownPortWarnsOnceAndStoresNothing)
{
    PassThrottlePeriod();
    const Record unknown = Port(0x92FF, 1);
    pmdr_reg reg{};
    EXPECT_EQ(fabprobe_test::Printed([&] { on_pmdr(Src(unknown), &reg); }),
              "[ExportAPI] [WARN] on_pmdr could not retrieve data for 0x00000000000092ff:1\n");
    EXPECT_EQ(fabprobe_test::Printed([&] { on_pmdr(Src(unknown), &reg); }), "");
    EXPECT_EQ(Ext(0x92FF, 1), nullptr);
}

} // namespace
