// The PLL, FEC and recovery registers (ppll_reg, pplm_reg, pprm_reg) against
// cases typed from their formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/port_register_cases.h"
#include "fabsweep_plugin/registers/ppll_fec_registers.h"
#include "packets/layout_text.h"

namespace {

using namespace page_cases;
using namespace port_register_cases;
using zur::test::CaptureStream;

// Follows three registers from typed records to bytes and from bytes to printed lines, then checks
// their pages and the JSON table. Byte order and print order are tested apart because they differ
// in pplm_reg. The page checks compare coverage by name, and the census ties page sizes to the
// register ends.
TEST(PpllFecRegisters, PackPlacesFieldsAtTheirBytes)
{
    pplm_reg fec{};
    fec.fec_mode_active = 0xFFFFFF;
    fec.plr_reject_mode = 2;
    fec.tx_crc_plr = 1;
    fec.plr_margin_th = 0xA;
    // The three small fields share byte 12 and together make 0xAA, while the 24-bit mode takes the
    // next three bytes.
    ExpectImage("fec_mode_active", Pack(pplm_reg_pack, fec, 128),
                {{12, 0xAA}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}});
    // The active mode alone leaves byte 12 as it was.
    pplm_reg mode{};
    // The record is loaded from the same 0x5A pattern it is packed over, so fields other than the
    // mode write back what was there. The temporary vector lives until the call returns.
    pplm_reg_unpack(&mode, std::vector<uint8_t>(128, 0x5A).data());
    mode.fec_mode_active = 0xFFFFFF;
    std::vector<uint8_t> image = Pack(pplm_reg_pack, mode, 128, 0x5A);
    EXPECT_EQ(Slice(image, 12, 4), (std::vector<uint8_t>{0x5A, 0xFF, 0xFF, 0xFF}));

    pplm_reg caps{};
    caps.fec_override_cap_400g_8x = 0x100;
    caps.fec_override_cap_200g_4x = 0x4000;
    caps.ib_fec_override_admin_fdr = 0x1;
    // Each override is two bytes, high byte first: 0x100 puts 0x01 in byte 24 and 0x4000 puts 0x40
    // in byte 26.
    ExpectImage("fec overrides", Pack(pplm_reg_pack, caps, 128), {{24, 0x01}, {26, 0x40}, {61, 0x01}});

    ppll_reg pll{};
    pll.version = 4;
    ExpectImage("ppll_reg", Pack(ppll_reg_pack, pll, 40), {{3, 0x04}});
    // The record is reused, so version is cleared or byte 3 would show up in the next image.
    pll.version = 0;
    pll.num_pll_groups = 0x81;
    pll.pll_group = 0x7E;
    ExpectImage("ppll_reg groups", Pack(ppll_reg_pack, pll, 40), {{0, 0x81}, {1, 0x7E}});

    pprm_reg rec{};
    rec.param_select = 1;
    rec.link_down_timeout_oper = 0x1234;
    rec.oper_time_module_full_toggle = 0x99;
    ExpectImage("pprm_reg", Pack(pprm_reg_pack, rec, 148), {{0, 0x10}, {18, 0x12}, {19, 0x34}, {35, 0x99}});
}

TEST(PpllFecRegisters, ValuesPrintTheirNamesOrUnknown)
{
    // The fec_mode_active cases show its low bytes: 0x0F in byte 15 has a name, while 0x01 in byte
    // 14 means 0x100 and has none.
    ExpectLines({
        {"pplm_reg", {{19, 0x30}}, {"fec_override_cap_25g : unknown (0x3)"}},
        {"pplm_reg", {{61, 0x01}}, {"ib_fec_override_admin_fdr : 0x1"}},
        {"pplm_reg",
         {{15, 0x0F}},
         {"fec_mode_active      : Interleaved_Ethernet_Consortium_LL_50G_RS_FEC_PLR (0xf)"}},
        {"pplm_reg", {{14, 0x01}}, {"fec_mode_active      : unknown (0x100)"}},
        {"pplm_reg",
         {{24, 0x01}, {26, 0x40}},
         {"fec_override_cap_400g_8x : Zero_Latency_FEC (0x100)",
          "fec_override_cap_200g_4x : ELL_272_257plus1_plus_PLR (0x4000)"}},
        {"ppll_reg", {{3, 0x02}}, {"version              : unknown (0x2)"}},
        {"ppll_reg", {{3, 0x04}}, {"version              : products_7nm (0x4)"}},
        {"pprm_reg",
         {{0, 0x10}, {27, 0x10}},
         {"param_select         : phy_recovery_steps (0x1)",
          "oper_recovery        : phy_recovery_steps (0x10)", "no_neg_bhvr          : Disaled (0x0)"}},
    });
}

TEST(PpllFecRegisters, PrintOrderIsTheTableOrder)
{
    const std::string text = UnpackPrint("pplm_reg", {});
    // The newline and the trailing space pin the whole label at the start of a line.
    const size_t cap_200g_4x = text.find("\nfec_override_cap_200g_4x ");
    const size_t cap_400g_8x = text.find("\nfec_override_cap_400g_8x ");
    // These must stop the test, as npos is the largest size_t and would make the order check below
    // meaningless.
    ASSERT_NE(cap_200g_4x, std::string::npos);
    ASSERT_NE(cap_400g_8x, std::string::npos);
    // 200g_4x prints first although it is packed at byte 26, after 400g_8x at byte 24.
    EXPECT_LT(cap_200g_4x, cap_400g_8x);
    EXPECT_LT(text.find("\nrs_fec_correction_bypass_admin "), cap_200g_4x);
    EXPECT_NE(text.find("fec_override_admin_400g_2x : Auto_mode (0x0)\n"
                        "fec_page_data:\n"
                        "\t======== pplm_reg_fec_page_data_auto ========\n"
                        "\tpplm_crd6_fec:\n"
                        "\t\t======== pplm_crd6_fec ========\n"),
              std::string::npos)
        << text;
}

TEST(PpllFecRegisters, PagesEndAtTheRegisterAndCarryOnlyTheirBits)
{
    ExpectThroughPage("ppll_reg", 4, 40, 6);
    // The empty range turns off the byte-for-byte page check, because this page carries only some
    // of its bits; covered bits are still compared.
    ExpectThroughPage("pplm_reg", 128, 128, 7);
    ExpectThroughPage("pprm_reg", 148, 148, 8);
    // The recovery page moves exactly the bits of the phy steps layout.
    EXPECT_EQ(Slice(Coverage("pprm_reg"), 44, 104), Coverage("pprm_phy_steps"));
    // The register's last 24 bytes must cover exactly what the page's own layout covers, no more
    // and no less.
    EXPECT_EQ(Slice(Coverage("pplm_reg"), 104, 24), Coverage("pplm_crd6_fec"));
}

TEST(PpllFecRegisters, CensusOfLayoutsRowsAndPages)
{
    // Row and enum sums have one term per register: 6 + 83 + 43 = 132 rows.
    const Census census{"ppll_fec_registers.json",
                        {{"ppll_reg", 40}, {"pplm_reg", 128}, {"pprm_reg", 148}},
                        6 + 83 + 43,
                        1 + 59 + 6,
                        0,
                        0,
                        {{"ppll_reg", "page_data", "ppll_reg_page_data_auto", 4},
                         {"pplm_reg", "fec_page_data", "pplm_reg_fec_page_data_auto", 104},
                         {"pprm_reg", "param_page_data", "pprm_reg_param_page_data_auto", 44}}};
    Expect(census);
    // Each page runs to the last byte of its register, for example 104 + 24 = 128.
    ExpectCarried({{"ppll_reg_page_data_auto", 36, "ppll_reg", "page_data", 4, 40},
                   {"pplm_reg_fec_page_data_auto", 24, "pplm_reg", "fec_page_data", 104, 128},
                   {"pprm_reg_param_page_data_auto", 104, "pprm_reg", "param_page_data", 44, 148}},
                  census.nested);
}

} // namespace
