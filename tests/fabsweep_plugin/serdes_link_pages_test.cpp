// PLL, link, SerDes and SLTR pages and the single-register blocks against
// cases typed from their formats: packed bytes, value lines, bits pack leaves
// alone, print goldens and a census of layouts and members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/link_pages.h"
#include "fabsweep_plugin/pages/ppll_pages.h"
#include "fabsweep_plugin/pages/register_blocks.h"
#include "fabsweep_plugin/pages/serdes_pages.h"
#include "fabsweep_plugin/pages/sltr_pages.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;
using B = std::vector<uint8_t>;

// Packs a zeroed record of `T` after `set` into a buffer of `fill`.
template <typename T, typename Set>
B PackSet(void (*pack)(const T*, uint8_t*), size_t size, Set set, uint8_t fill = 0)
{
    // The memset also clears padding and any field the setter does not touch, so the packed bytes
    // depend on the setter alone. It needs T to be a plain struct.
    T rec;
    std::memset(&rec, 0, sizeof rec);
    set(rec);
    // size is the packed length, not sizeof T. Bits that pack does not write keep the fill, so a
    // nonzero fill tells an untouched bit from a field packed as zero.
    return Pack(pack, rec, size, fill);
}

// Each case sets one or a few fields and compares the bytes. Bits are counted from the top bit of
// byte 0, so 0x40 in byte 0 is bit 1 and 0x80 in byte 4 is bit 32.
TEST(SerdesLinkPages, PllAndPpllPackedBytes)
{
    EXPECT_EQ(PackSet(pll_28nm_pack, 8, [](pll_28nm& r) { r.lock_cal = 1; }), (B{0x40, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(PackSet(pll_status_data_pack, 8, [](pll_status_data& r) { r.lock_status = 3; }),
              (B{0xC0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(PackSet(pll_status_data_pack, 8, [](pll_status_data& r) { r.lock = 1; }),
              (B{0, 0, 0, 0, 0x80, 0, 0, 0}));
    // The 16-bit counter straddles three bytes: one bit in byte 0, eight in byte 1 and seven in
    // byte 2. As a 32-bit word that is 0xffff shifted left by 9, or 0x01FFFE00.
    EXPECT_EQ(
        Slice(PackSet(pll_status_data_pack, 8, [](pll_status_data& r) { r.lock_lost_counter = 0xffff; }), 0,
              4),
        (B{0x01, 0xFF, 0xFE, 0x00}));

    // ae is the low bit of byte 3; bytes 0 to 2 and the rest of byte 3 stay.
    const B ae = PackSet(
        ppll_28nm_pack, 36, [](ppll_28nm& r) { r.ae = 1; }, 0xAA);
    // The fill 0xAA ends in a 0 bit, so setting ae turns only the last byte into 0xAB. Had pack
    // cleared the rest of the word, this would read 0x01 as in the zero-filled case below.
    EXPECT_EQ(Slice(ae, 0, 4), (B{0xAA, 0xAA, 0xAA, 0xAB}));
    const B ae0 = PackSet(ppll_28nm_pack, 36, [](ppll_28nm& r) { r.ae = 1; });
    EXPECT_EQ(ae0[3], 0x01);
    const B p16 = PackSet(
        ppll_reg_16nm_pack, 36, [](ppll_reg_16nm&) {}, 0x5A);
    // The setter is empty, yet pack still writes zeros for the fields it knows. The first word
    // keeping 0x5A therefore means that no field lives there.
    EXPECT_EQ(Slice(p16, 0, 4), (B{0x5A, 0x5A, 0x5A, 0x5A}));

    // The two layouts are separate types with the same field names, so a generic lambda fills both
    // alike and their bytes can be compared directly.
    auto set5 = [](auto& r) {
        r.lockdet_error_count = 0x1234;
        r.speedo = 0x1F;
    };
    const B p5 = PackSet(ppll_reg_5nm_pack, 36, set5);
    const B g8 = PackSet(ppll_reg_serdes_gen_8_pack, 12, set5);
    EXPECT_EQ(p5[2], 0x12);
    EXPECT_EQ(p5[3], 0x34);
    // speedo is five bits at the top of byte 8, so 0x1F shifted left by 3 gives 0xF8.
    EXPECT_EQ(p5[8], 0xF8);
    // With fill 0x07 the field gives 0xF8 and the three bits below it stay 1, which together make
    // 0xFF.
    EXPECT_EQ(PackSet(ppll_reg_5nm_pack, 36, set5, 0x07)[8], 0xFF) << "speedo keeps the three low bits";
    // The 12-byte block must equal the first 12 bytes of the 36-byte page, so a change to one
    // layout's leading fields has to be made in the other too.
    EXPECT_EQ(Slice(p5, 0, 12), g8);
    EXPECT_EQ(ppll_reg_5nm_size(), 36u);
    EXPECT_EQ(ppll_reg_serdes_gen_8_size(), 12u);
}

// A label padded to 20 columns, at the given level.
std::string Line(int level, const std::string& label, const std::string& value)
{
    std::string l = label;
    // Taking the larger of 20 and the label's own length keeps resize from cutting long names.
    // Those simply push the colon to the right.
    l.resize(std::max<size_t>(20, l.size()), ' ');
    return std::string(size_t(level), '\t') + l + " : " + value + "\n";
}

TEST(SerdesLinkPages, PpllPrintGolden)
{
    // The whole print is built line by line and compared exactly, so field order, tabs and padding
    // all count.
    std::string want = "======== ppll_28nm ========\nae                   : 0x1\n";
    for (int i = 0; i < 4; ++i) {
        want += "pll_status_00" + std::to_string(i) + ":\n\t======== pll_28nm ========\n";
        // The nested blocks are 8 bytes each and start at byte 4. Byte 20 is 4 + 2 * 8, the first
        // byte of block 2, and 0x40 there is lock_cal, as the packing test shows. Only that one
        // line reads 0x1.
        for (const char* f : {"f_ctrl_measure", "analog_algo_num_var", "algo_f_ctrl", "lock_status",
                              "lock_cal", "mid_var", "low_var", "high_var", "analog_var"})
            want += Line(1, f, i == 2 && std::string(f) == "lock_cal" ? "0x1" : "0x0");
    }
    EXPECT_EQ(UnpackPrint("ppll_28nm", {{3, 0x01}, {20, 0x40}}), want);
}

TEST(SerdesLinkPages, LinkPagesBytesAndLines)
{
    // Both halves hold 0x0800, so these bytes do not tell which field comes first. The value-line
    // case below does: setting byte 3 shows up in the admin field, which puts admin in the low
    // half.
    EXPECT_EQ(Slice(PackSet(pplm_crd6_fec_pack, 24,
                            [](pplm_crd6_fec& r) {
                                r.corrid_fec_override_admin_200g_1x_mode_a = 0x0800;
                                r.corrid_fec_override_cap_200g_1x_mode_a = 0x0800;
                            }),
                    0, 4),
              (B{0x08, 0x00, 0x08, 0x00}));
    // A record of all ones sets every bit that pack writes. The last 8 of the 104 bytes still hold
    // the fill 0x3C, so no field reaches them.
    const B steps = PackSet(
        pprm_phy_steps_pack, 104, [](pprm_phy_steps& r) { std::memset(&r, 0xFF, sizeof r); }, 0x3C);
    EXPECT_EQ(Slice(steps, 96, 8), B(8, 0x3C));
    // Values go out most significant byte first, so 0x102 in the word at byte 4 becomes 00 00 01
    // 02.
    EXPECT_EQ(Slice(PackSet(ppslg_l1_statistical_counters_pack, 64,
                            [](ppslg_l1_statistical_counters& r) { r.time_since_last_clear_high = 0x102; }),
                    4, 4),
              (B{0x00, 0x00, 0x01, 0x02}));
    EXPECT_EQ(PackSet(rom_version_ext_pack, 4,
                      [](rom_version_ext& r) {
                          r.major = 1;
                          r.minor = 2;
                          r.build = 3;
                      }),
              (B{0x01, 0x02, 0x00, 0x03}));
    // The two layouts differ in type and field name but must put the same value in the same bytes.
    EXPECT_EQ(PackSet(ptys_lp_ext_ib_pack, 4,
                      [](ptys_lp_ext_ib& r) { r.link_partner_protocol_extended_ib = 0x12345678; }),
              PackSet(ptys_lp_ext_eth_pack, 4,
                      [](ptys_lp_ext_eth& r) { r.link_partner_protocol_extended_eth = 0x12345678; }));

    // Each case gives a layout, the bytes that are not zero as index and value, and lines the
    // print must contain. Name tables belong to single fields: 0x20 is unknown for the 200g field
    // and has a name for the 400g one. The raw number is printed either way.
    ExpectLines({
        {"pplm_crd6_fec",
         {},
         {"corrid_fec_override_admin_200g_1x_mode_a : auto_mode (0x0)",
          "corrid_fec_override_cap_200g_1x_mode_a : unknown (0x0)"}},
        {"pplm_crd6_fec",
         {{3, 0x20}, {7, 0x20}},
         {"corrid_fec_override_admin_200g_1x_mode_a : unknown (0x20)",
          "corrid_fec_override_admin_400g_2x_mode_a : RS_FEC_546_516_plus_PLR_Quad_FEC_Engine (0x20)"}},
        {"ppslg_l1_statistical_counters", {{7, 0x02}}, {"time_since_last_clear_high : 0x00000002"}},
        {"ptys_lp_ext_ib", {{0, 0x04}}, {"link_partner_protocol_extended_ib : XDR_4x (0x04000000)"}},
        {"ptys_lp_ext_ib", {{3, 0x03}}, {"link_partner_protocol_extended_ib : unknown (0x00000003)"}},
        {"ptys_lp_ext_ib", {{3, 0x08}}, {"link_partner_protocol_extended_ib : unknown (0x00000008)"}},
    });
    // The PPRM preset fields by value; their places come from the data.
    pprm_phy_steps s{};
    // Both masks get the same value on purpose. The first step's prints as a bare number while the
    // second step's goes through a name table that has no entry for 3, so the two expected lines
    // differ.
    s.step1_preset_support_mask = 3;
    s.step2_preset_support_mask = 3;
    s.step2_preset_admin = 15;
    const std::string text = CaptureStream([&](FILE* f) { pprm_phy_steps_print(&s, f, 0); });
    EXPECT_TRUE(HasLine(text, "step2_preset_support_mask : unknown (0x3)")) << text;
    EXPECT_TRUE(HasLine(text, "step1_preset_support_mask : 0x3")) << text;
    EXPECT_TRUE(HasLine(text, "step2_preset_admin   : no_request (0xf)")) << text;
}

TEST(SerdesLinkPages, SerdesPackedBytes)
{
    const B grade = PackSet(
        slreg_usr_pack, 72, [](slreg_usr& r) { r.grade = 0x1FFFFFFF; }, 0x00);
    EXPECT_EQ(Slice(grade, 0, 4), (B{0x1F, 0xFF, 0xFF, 0xFF}));
    // grade is 29 bits wide. The fill 0xA0 has 101 in its top three bits, and those survive above
    // the five ones from the field: 101 11111 is 0xBF.
    EXPECT_EQ(PackSet(
                  slreg_usr_pack, 72, [](slreg_usr& r) { r.grade = 0x1FFFFFFF; }, 0xA0)[0],
              0xBF);
    // Four different byte values make the order visible: phase 0 fills bytes 8 and 9, phase 1
    // bytes 10 and 11, each high byte first.
    EXPECT_EQ(Slice(PackSet(slreg_usr_pack, 72,
                            [](slreg_usr& r) {
                                r.amp_phase0 = 0x0102;
                                r.amp_phase1 = 0x0304;
                            }),
                    8, 4),
              (B{1, 2, 3, 4}));
    // The counter is 20 bits at the low end of the word at byte 8, so byte 9 carries only its top
    // four bits. The slice starts at byte 9 for that reason.
    EXPECT_EQ(Slice(PackSet(sllm_16nm_pack, 44, [](sllm_16nm& r) { r.lm_counter_up = 0xFFFFF; }), 9, 3),
              (B{0x0F, 0xFF, 0xFF}));

    // Both layouts must give the word 0x04010203 at byte 4, with the version in its top byte and
    // the 24-bit grade below it.
    auto grade4 = [](auto& r) {
        r.grade = 0x010203;
        r.grade_version = 4;
    };
    EXPECT_EQ(Slice(PackSet(slrg_16nm_pack, 36, grade4), 4, 4), (B{4, 1, 2, 3}));
    EXPECT_EQ(Slice(PackSet(slrg_40nm_28nm_pack, 36, grade4), 4, 4), (B{4, 1, 2, 3}));
    EXPECT_EQ(Slice(PackSet(slrg_5nm_pack, 24,
                            [](slrg_5nm& r) {
                                r.last_fom = 0x0102;
                                r.upper_eye = 0x0304;
                            }),
                    8, 4),
              (B{1, 2, 3, 4}));
    // The same word at byte 8 that slrg_5nm splits into two 16-bit values holds four single bytes
    // here, so the two layouts cannot share a decoder for it.
    EXPECT_EQ(Slice(PackSet(slrg_7nm_pack, 24,
                            [](slrg_7nm& r) {
                                r.last_fom = 1;
                                r.upper_eye = 2;
                                r.mid_eye = 3;
                                r.lower_eye = 4;
                            }),
                    8, 4),
              (B{1, 2, 3, 4}));

    const B rip16 = PackSet(
        slrip_16nm_pack, 40,
        [](slrip_16nm& r) {
            r.ffe_tap0 = 1;
            r.ffe_tap1 = 2;
            r.ffe_tap2 = 3;
            r.ffe_tap3 = 4;
            r.ffe_tap_en = 0x1FF;
        },
        0xFE);
    EXPECT_EQ(Slice(rip16, 4, 4), (B{1, 2, 3, 4}));
    // The mask is nine bits: the low bit of byte 14 and all of byte 15. The fill 0xFE supplies the
    // other seven bits of byte 14, giving 0xFF, and the zero-filled pack below shows the field's
    // own bit as 0x01.
    EXPECT_EQ(Slice(rip16, 14, 2), (B{0xFF, 0xFF}));
    EXPECT_EQ(PackSet(slrip_16nm_pack, 40, [](slrip_16nm& r) { r.ffe_tap_en = 0x1FF; })[14], 0x01);
    // Each field is set to all ones for its width, so the bytes show where it ends. Entry 8 takes
    // 4 + 5 bits and spills one into byte 42, while entry 0 takes 4 + 3 and leaves the top bit of
    // byte 35 clear.
    const B rip7 = PackSet(slrip_7nm_pack, 88, [](slrip_7nm& r) {
        r.dffe_coef8 = 0xF;
        r.dffe_dsel8 = 0x1F;
        r.dffe_coef0 = 0xF;
        r.dffe_dsel0 = 7;
        r.th0 = 0x7FF;
        r.th1 = 0x7FF;
    });
    EXPECT_EQ(rip7[43], 0xFF);
    EXPECT_EQ(rip7[42], 0x01);
    EXPECT_EQ(rip7[35], 0x7F);
    // th0 and th1 are 11 bits each, right-aligned in their own 16-bit halves.
    EXPECT_EQ(Slice(rip7, 44, 4), (B{0x07, 0xFF, 0x07, 0xFF}));

    const B rp7 = PackSet(slrp_7nm_pack, 148, [](slrp_7nm& r) {
        r.cal_error_cnt = 0x11;
        r.ccal_state = 2;
        r.ccal_op = 3;
    });
    // Byte 7 holds two nibbles, the state 2 on top and the operation 3 below, hence 0x23. The
    // value-line test feeds the same two bytes the other way.
    EXPECT_EQ(Slice(rp7, 6, 2), (B{0x11, 0x23}));
    // This layout keeps a single bit of ctle_vos_val, at bit 13, so 0x7f is cut to its lowest bit
    // and nothing spills into the neighbours. In slrp_5nm below the same field has seven bits, 7
    // to 13, and ends at the same place.
    EXPECT_EQ(Slice(PackSet(slrp_serdes_gen_8_pack, 148, [](slrp_serdes_gen_8& r) { r.ctle_vos_val = 0x7f; }),
                    0, 4),
              (B{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(Slice(PackSet(slrp_5nm_pack, 148, [](slrp_5nm& r) { r.ctle_vos_val = 0x7f; }), 0, 4),
              (B{0x01, 0xfc, 0x00, 0x00}));

    // The two states sit at opposite ends of one word: rx in the top nibble of byte 4, tx in the
    // low nibble of byte 7.
    EXPECT_EQ(Slice(PackSet(slsir_7nm_pack, 144,
                            [](slsir_7nm& r) {
                                r.rx_ugl_state = 9;
                                r.tx_ugl_state = 5;
                            }),
                    4, 4),
              (B{0x90, 0x00, 0x00, 0x05}));
    // Filling the raw storage avoids naming fields of two different types. The 36 packed bytes
    // must then be identical for both.
    auto same = [](auto& r) { std::memset(&r, 0x5C, sizeof r); };
    EXPECT_EQ(PackSet(slsir_5nm_pack, 36, same), PackSet(slsir_3nm_pack, 36, same));

    // Byte 0 joins a flag and a six-bit amplitude: 0x40 for vs_peer_db plus 0x3f for drv_amp is
    // 0x7f.
    EXPECT_EQ(Slice(PackSet(sltp_7nm_pack, 24,
                            [](sltp_7nm& r) {
                                r.vs_peer_db = 1;
                                r.drv_amp = 0x3f;
                                r.ob_bad_stat = 0x40;
                                r.fir_pre3 = 2;
                                r.fir_pre2 = 3;
                            }),
                    0, 4),
              (B{0x7f, 0x40, 0x02, 0x03}));
    // Here ob_bad_stat is wider than in sltp_7nm, so 0x1000 puts 0x10 in byte 2. The taps run
    // downwards, tap3 in byte 4 and tap0 in byte 7.
    EXPECT_EQ(Slice(PackSet(sltp_5nm_pack, 72,
                            [](sltp_5nm& r) {
                                r.ob_bad_stat = 0x1000;
                                r.tap3 = 4;
                                r.tap0 = 1;
                            }),
                    0, 8),
              (B{0, 0, 0x10, 0, 0x04, 0, 0, 0x01}));

    // The 44 and 72 are also the buffer lengths passed to PackSet above, so a layout that grows
    // needs both places changed.
    EXPECT_EQ(sllm_7nm_size(), 36u);
    EXPECT_EQ(sllm_16nm_size(), 44u);
    EXPECT_EQ(slreg_5nm_size(), 20u);
    EXPECT_EQ(slreg_usr_size(), 72u);
}

TEST(SerdesLinkPages, SerdesValueLines)
{
    // Names are compared letter for letter, including the different spellings that sltp_5nm and
    // sltp_serdes_gen_8 print for the same 0x1000. Zero also depends on the layout: sltp_16nm has
    // a name for it, while sltp_5nm and sltp_7nm print unknown.
    ExpectLines({
        {"slrp_7nm",
         {{6, 0x11}, {7, 0x23}},
         {"ccal_state           : ON (0x2)", "ccal_op              : START (0x3)"}},
        {"slsir_7nm", {{4, 0x90}}, {"rx_ugl_state         : ACTIVE (0x9)"}},
        {"sltp_5nm", {{2, 0x10}}, {"ob_bad_stat          : midle_eye_amp_is_out_of_range (0x1000)"}},
        {"sltp_serdes_gen_8",
         {{2, 0x10}},
         {"ob_bad_stat          : middle_eye_amp_is_out_of_range (0x1000)"}},
        {"sltp_5nm", {}, {"ob_bad_stat          : unknown (0x0)"}},
        {"sltp_7nm", {}, {"ob_bad_stat          : unknown (0x0)"}},
        {"sltp_16nm", {}, {"ob_bad_stat          : configuration_warning (0x0)"}},
        {"sltp_7nm", {{1, 0x40}}, {"ob_bad_stat          : taps_not_alinged_with_speed (0x40)"}},
    });
    // Enum fields set directly in the record: the same value, other names.
    struct ModeCase {
        const char* layout;
        // Used only to choose between two members of the slreg records. The slrg branches ignore
        // it and set fom_mode.
        const char* field;
        unsigned value;
        // The full expected line, with its padding.
        const char* line;
    };
    // The pairs show that a number means different things in neighbouring layouts: 3 is
    // FOM_MODE_EYE_LVLN in slrg_5nm and FOM_MODE_BER in slrg_7nm. Values 9 and 10 lie on either
    // side of the end of the names for slreg_5nm.
    const ModeCase cases[] = {
        {"slreg_5nm", "ber_mode", 3, "ber_mode             : reserved (0x3)"},
        {"slreg_7nm", "ber_mode", 3, "ber_mode             : 0x3"},
        {"slreg_5nm", "fom_mode", 9, "fom_mode             : FOM_MODE_SFEC_NERR (0x9)"},
        {"slreg_5nm", "fom_mode", 10, "fom_mode             : unknown (0xa)"},
        {"slreg_7nm", "eom_grad", 1, "eom_grad             : EOM_Gradient_sign (0x1)"},
        {"slrg_5nm", "fom_mode", 3, "fom_mode             : FOM_MODE_EYE_LVLN (0x3)"},
        {"slrg_7nm", "fom_mode", 3, "fom_mode             : FOM_MODE_BER (0x3)"},
        {"slrg_5nm", "fom_mode", 10, "fom_mode             : unknown (0xa)"},
    };
    for (const ModeCase& c : cases) {
        std::string text;
        // field is a reference into rec, so the assignment changes the record that print then
        // reads. It binds to uint8_t, so a field of another type cannot be passed.
        auto run = [&](auto& rec, auto print, uint8_t& field) {
            field = uint8_t(c.value);
            text = CaptureStream([&](FILE* f) { print(&rec, f, 0); });
        };
        const std::string layout = c.layout, field = c.field;
        // The layouts are distinct types, so a fresh zeroed record of each is made per case and
        // the name picks the one to use. If no name matched, text would stay empty.
        slreg_5nm r5{};
        slreg_7nm r7{};
        slrg_5nm g5{};
        slrg_7nm g7{};
        // Any field name other than ber_mode falls through to the second member, fom_mode here and
        // eom_grad in the next line. A case for a third field needs its own branch.
        if (layout == "slreg_5nm") run(r5, slreg_5nm_print, field == "ber_mode" ? r5.ber_mode : r5.fom_mode);
        if (layout == "slreg_7nm") run(r7, slreg_7nm_print, field == "ber_mode" ? r7.ber_mode : r7.eom_grad);
        if (layout == "slrg_5nm") run(g5, slrg_5nm_print, g5.fom_mode);
        if (layout == "slrg_7nm") run(g7, slrg_7nm_print, g7.fom_mode);
        EXPECT_TRUE(HasLine(text, c.line)) << c.layout << ": " << c.line << "\n" << text;
    }
}

TEST(SerdesLinkPages, SltrPackedBytesAndOrder)
{
    const B m = PackSet(sltr_periodic_non_destructive_pack, 212, [](sltr_periodic_non_destructive& r) {
        r.m_group_exist = 1;
        r.v_group_exist = 1;
        r.m_group5 = 0x3ff;
    });
    // m_group_exist is bit 0 and v_group_exist is bit 20, which is 0x08 in byte 2.
    EXPECT_EQ(Slice(m, 0, 4), (B{0x80, 0x00, 0x08, 0x00}));
    // m_group5 is 10 bits wide and ends at bit 63, so its top two bits are the 0x03 in byte 6.
    EXPECT_EQ(Slice(m, 6, 2), (B{0x03, 0xff}));
    // The record can hold more than the page. 0x1f is five bits, the packed field has four, and
    // the round trip gives back 0xf.
    sltr_periodic_non_destructive cut{};
    cut.m_group0 = 0x1f;
    sltr_periodic_non_destructive back{};
    B buf(212, 0);
    sltr_periodic_non_destructive_pack(&cut, buf.data());
    sltr_periodic_non_destructive_unpack(&back, buf.data());
    EXPECT_EQ(back.m_group0, 0xf);
    const std::string text = UnpackPrint("sltr_periodic_non_destructive", {});
    // The leading newline and trailing blank tie each search to a whole label at the start of a
    // line. The groups are not printed in numeric order: 5 comes before 3, and 3 before 4.
    const size_t g5 = text.find("\nm_group5 "), g3 = text.find("\nm_group3 "), g4 = text.find("\nm_group4 ");
    // npos is the largest size_t, so once g4 is known to be found, the two comparisons below also
    // fail if either of the others is missing.
    ASSERT_NE(g4, std::string::npos);
    EXPECT_LT(g5, g3);
    EXPECT_LT(g3, g4);

    // The six flags fill the top six bits of byte 0, which makes 0xfc. The two cases below fix the
    // ends, e at 0x80 and ag at 0x04.
    EXPECT_EQ(PackSet(sltr_non_periodic_non_destructive_pack, 24,
                      [](sltr_non_periodic_non_destructive& r) {
                          r.e_group_exist = r.w_group_exist = r.ab_group_exist = 1;
                          r.y_group_exist = r.ae_group_exist = r.ag_group_exist = 1;
                      })[0],
              0xfc);
    EXPECT_EQ(PackSet(sltr_non_periodic_non_destructive_pack, 24,
                      [](sltr_non_periodic_non_destructive& r) { r.e_group_exist = 1; })[0],
              0x80);
    EXPECT_EQ(PackSet(sltr_non_periodic_non_destructive_pack, 24,
                      [](sltr_non_periodic_non_destructive& r) { r.ag_group_exist = 1; })[0],
              0x04);
    // e_group_exist stays 0 here while e_group6 is set, and the value must still reach byte 7.
    const B values = PackSet(sltr_non_periodic_non_destructive_pack, 24,
                             [](sltr_non_periodic_non_destructive& r) { r.e_group6 = 0xAB; });
    EXPECT_EQ(values[7], 0xAB) << "values pack whatever the flags say";

    const std::string two = UnpackPrint("sltr_periodic_non_destructive_2", {});
    size_t at = 0;
    for (const char* f : {"t_group1", "t_group0", "vgroup0", "t_group2", "vgroup2", "vgroup1"}) {
        // Each search starts after the previous match, so a label that exists but is printed too
        // early is not found. That checks the order and the presence in one pass.
        const size_t next = two.find("\n" + std::string(f) + " ", at);
        ASSERT_NE(next, std::string::npos) << f;
        at = next + 1;
    }
}

TEST(SerdesLinkPages, BlocksBytesAndLines)
{
    // High is the first word on the page and Low the second, which is why byte 3 is the lowest
    // byte of High in the print case below.
    EXPECT_EQ(PackSet(int64bit_pack, 8,
                      [](int64bit& r) {
                          r.High = 1;
                          r.Low = 2;
                      }),
              (B{0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_TRUE(HasLine(UnpackPrint("int64bit", {{3, 1}}), "High                 : 0x00000001"));
    // measured_freq is given 25 bits, and the packed field keeps 24: the 1 at bit 24 is dropped
    // and 00 03 21 remains in bytes 1 to 3. max_delta_freq shares its word with max_freq, as the
    // byte above it.
    const B clock = PackSet(ref_clock_stat_db_pack, 12, [](ref_clock_stat_db& r) {
        r.measured_freq = 0x1000321;
        r.min_freq = 1;
        r.max_freq = 2;
        r.max_delta_freq = 0x78;
    });
    EXPECT_EQ(clock, (B{0, 0, 0x03, 0x21, 0, 0, 0, 0x01, 0x78, 0, 0, 0x02}));
    const B kept = PackSet(
        ref_clock_stat_db_pack, 12, [](ref_clock_stat_db&) {}, 0x99);
    // Bytes 0 and 4 stand above the two 24-bit values and belong to no field, so the fill stays.
    EXPECT_EQ(kept[0], 0x99);
    EXPECT_EQ(kept[4], 0x99);
    // The low half is 0x83ff: rxtx is its top bit, 0x8000, and the ten-bit address its low end,
    // 0x3ff. The payload fills the upper half.
    EXPECT_EQ(PackSet(peucg_page_data_pack, 4,
                      [](peucg_page_data& r) {
                          r.address = 0x3ff;
                          r.rxtx = 1;
                          r.payload_data = 0x102;
                      }),
              (B{0x01, 0x02, 0x83, 0xff}));
    // The fields are packed from the end of the word backwards, so n0 lands in byte 3 and p1 in
    // byte 0.
    EXPECT_EQ(PackSet(ctle_calib_set_pack, 4,
                      [](ctle_calib_set& r) {
                          r.bgn_offset_n0 = 1;
                          r.bgn_offset_p0 = 2;
                          r.bgn_offset_n1 = 3;
                          r.bgn_offset_p1 = 4;
                      }),
              (B{4, 3, 2, 1}));
    // high_val takes the first half of the word and low_val the second.
    EXPECT_EQ(PackSet(pphcr_bin_range_pack, 4,
                      [](pphcr_bin_range& r) {
                          r.low_val = 0xa;
                          r.high_val = 5;
                      }),
              (B{0x00, 0x05, 0x00, 0x0a}));

    // The serial number: 24 characters, a NUL after them, its line at
    // column 0; pack writes bytes 0 to 39 only.
    Bytes serial;
    // Bytes 16 to 39 are filled completely, which leaves no terminator in the page itself.
    for (int i = 0; i < 24; ++i)
        serial[16 + i] = uint8_t('A' + i);
    const std::string psu = UnpackPrint("psu_status", serial, 1);
    EXPECT_TRUE(HasLine(psu, "serial_number        : \"ABCDEFGHIJKLMNOPQRSTUVWX\"")) << psu;
    // rfind with position 0 only matches at the very start, so the heading must come first and
    // carry the one tab of level 1.
    EXPECT_EQ(psu.rfind("\t======== psu_status ========\n", 0), 0u) << psu;
    // The record is all zeros, so any byte pack did write would read 0 and not 0x77.
    const B psu_kept = PackSet(
        psu_status_pack, 80, [](psu_status& r) { std::memset(&r, 0, sizeof r); }, 0x77);
    EXPECT_EQ(Slice(psu_kept, 40, 40), B(40, 0x77));

    const std::string tag = UnpackPrint("mgir_dev_info_ext", {{0, 'A'}});
    // 28 element lines and the heading.
    EXPECT_EQ(std::count(tag.begin(), tag.end(), '\n'), 29);
    EXPECT_TRUE(HasLine(tag, "dev_branch_tag_000  : 0x41")) << tag;
    EXPECT_TRUE(HasLine(tag, "dev_branch_tag_027  : 0x0")) << tag;

    const std::string prof = UnpackPrint("power_profile_config", {});
    size_t at = 0;
    // The order is that of the print, with param_d before param_c and param_b. The blank after
    // those three names makes the label match whole.
    for (const char* f : {"param_a_000", "param_a_001", "param_a_002", "param_a_003",
                          "pid_update_num_of_sampling", "param_d ", "param_c ", "param_b "}) {
        const size_t next = prof.find("\n" + std::string(f), at);
        ASSERT_NE(next, std::string::npos) << f << "\n" << prof;
        at = next + 1;
    }
}

TEST(SerdesLinkPages, NestedPrintGoldens)
{
    std::string sw = "\t======== mgir_sw_info_ext ========\n";
    for (const char* f : {"sub_minor", "minor", "major", "rom3_type", "rom3_arch", "rom2_type", "rom2_arch",
                          "rom1_type", "rom1_arch", "rom0_type", "rom0_arch"})
        sw += Line(1, f, "0x0");
    // Nested blocks print their own heading one level deeper than the line that names them.
    for (int i = 0; i < 4; ++i) {
        sw += "\trom" + std::to_string(i) + "_version:\n\t\t======== rom_version_ext ========\n";
        // Printing runs build, minor, major, the reverse of the packed order. Minor is byte 1 of
        // the block and rom0_version starts at byte 8, so byte 9 in the input changes only the
        // first block's minor.
        sw += Line(2, "build", "0x0") + Line(2, "minor", i == 0 ? "0x1" : "0x0") + Line(2, "major", "0x0");
    }
    EXPECT_EQ(UnpackPrint("mgir_sw_info_ext", {{9, 1}}, 1), sw);

    // Bytes 10 and 11 form one 16-bit value, high byte first, and show up as 0x1234 in
    // power_consumption.
    Bytes psu_bytes{{10, 0x12}, {11, 0x34}};
    for (int i = 0; i < 24; ++i)
        psu_bytes[16 + i] = uint8_t('A' + i);
    std::string psu = "\t======== psu_status ========\n";
    for (const char* f : {"ac_status", "dc_status", "alert", "present", "fan", "temp"})
        psu += Line(1, f, "0x0");
    psu += Line(1, "power_consumption", "0x1234") + Line(1, "power_cap", "0x0") + Line(1, "snp", "0x0");
    // Level 0 is deliberate: the exact comparison would fail with the tab that the other lines of
    // this block have.
    psu += Line(0, "serial_number", "\"ABCDEFGHIJKLMNOPQRSTUVWX\"");
    EXPECT_EQ(UnpackPrint("psu_status", psu_bytes, 1), psu);
}

// Bits no field covers, against the coverage of a record of all ones.
TEST(SerdesLinkPages, UntouchedRegions)
{
    // Ranges are inclusive bit numbers from the top bit of byte 0. For psu_status 320 to 639 is
    // bytes 40 to 79, the same region the fill check covers. A list need not be complete: the
    // first layout names three runs and has 49.
    ExpectReserved({
        {"sltr_periodic_non_destructive", {{1, 1}, {21, 33}, {64, 98}}},
        {"sltr_periodic_non_destructive_2",
         {{138, 138},
          {149, 149},
          {320, 321},
          {352, 353},
          {384, 385},
          {416, 417},
          {459, 460},
          {476, 479},
          {571, 575},
          {586, 591}}},
        {"sltr_periodic_non_destructive_part2", {{19, 31}, {86, 95}}},
        {"sltr_periodic_non_destructive_part2_2", {{136, 159}, {684, 703}}},
        {"sltr_non_periodic_non_destructive", {{6, 31}}},
        {"slrp_16nm", {{24, 29}}},
        {"slrp_40nm_28nm", {{2, 18}}},
        {"psu_status", {{320, 639}}},
        {"slsir_7nm", {{256, 1151}}},
        {"pprm_phy_steps", {{768, 831}}},
        {"ref_clock_stat_db", {{0, 7}, {32, 39}}},
        {"ppll_reg_16nm", {{0, 31}}},
        {"slrip_5nm", {{0, 63}}},
    });
    // The periodic page leaves 49 runs of bits alone.
    const std::vector<uint8_t> cov = Coverage("sltr_periodic_non_destructive");
    int runs = 0;
    // A set bit in cov means that some field covers it. A run is counted only at its first free
    // bit, so bit 1 alone adds one, and 21 to 33 together add one more.
    for (int b = 0; b < 212 * 8; ++b) {
        const bool free = !((cov[b / 8] >> (7 - b % 8)) & 1);
        // The b > 0 test comes first so that bit 0 never reads the byte before the buffer.
        const bool prev_free = b > 0 && !((cov[(b - 1) / 8] >> (7 - (b - 1) % 8)) & 1);
        runs += free && !prev_free;
    }
    EXPECT_EQ(runs, 49);
    // za_group6 sits at bits 70 to 85.
    const B za = PackSet(sltr_periodic_non_destructive_part2_pack, 212,
                         [](sltr_periodic_non_destructive_part2& r) { r.za_group6 = 0xFFFF; });
    std::vector<uint8_t> mask(212, 0);
    // The 16 bits touch three bytes: 0x03 in byte 8, 0xFF in byte 9 and 0xFC in byte 10. Comparing
    // the whole page also shows that the field sets nothing elsewhere.
    for (int b = 70; b <= 85; ++b)
        mask[b / 8] |= uint8_t(0x80 >> (b % 8));
    EXPECT_EQ(za, mask);
}

TEST(SerdesLinkPages, Census)
{
    // The order of the inner lists has to match the counts passed to ExpectFamilies, so a layout
    // added to a list needs its count and the total raised as well.
    const std::vector<std::vector<std::string>> families = {
        {"pll_28nm", "pll_status_data"},
        {"ppll_28nm", "ppll_data_set", "ppll_reg_16nm", "ppll_reg_5nm", "ppll_reg_7nm",
         "ppll_reg_serdes_gen_8"},
        {"pplm_crd6_fec", "pprm_phy_steps", "ppslg_RAW_page_data", "ppslg_l1_capabilities_and_status",
         "ppslg_l1_configuration", "ppslg_l1_debug_page", "ppslg_l1_statistical_counters", "ptys_lp_ext_eth",
         "ptys_lp_ext_ib", "rom_version_ext"},
        {"sllm_16nm", "sllm_5nm", "sllm_7nm", "sllm_data_set", "slreg_16nm", "slreg_5nm", "slreg_7nm",
         "slreg_data_set", "slreg_usr"},
        {"slrg_16nm", "slrg_40nm_28nm", "slrg_5nm", "slrg_7nm", "slrg_data_set"},
        {"slrip_16nm", "slrip_5nm", "slrip_7nm", "slrip_data_set"},
        {"slrp_40nm_28nm", "slrp_16nm", "slrp_7nm", "slrp_5nm", "slrp_serdes_gen_8", "slrp_data_set"},
        {"slsir_7nm", "slsir_5nm", "slsir_3nm", "slsir_data_set"},
        {"sltp_28nm_40nm", "sltp_16nm", "sltp_7nm", "sltp_5nm", "sltp_serdes_gen_8", "sltp_data_set"},
        {"sltr_periodic_non_destructive", "sltr_data_set"},
        {"sltr_periodic_non_destructive_2", "sltr_periodic_non_destructive_part2"},
        {"sltr_periodic_non_destructive_part2_2", "sltr_non_periodic_non_destructive"},
        {"mgir_hardware_info_ext", "mgir_fw_info_ext", "mgir_sw_info_ext", "mgir_dev_info_ext",
         "ctle_calib_set", "peucg_page_data", "power_profile_config", "ppbmp_monitor_parameters",
         "pphcr_bin_range", "psu_status", "ref_clock_stat_db", "int64bit"},
    };
    // The thirteen counts add up to 70. The set size can only match that if no name stands in two
    // lists.
    const std::set<std::string> all = ExpectFamilies(families, {2, 6, 10, 9, 5, 4, 6, 4, 6, 2, 2, 2, 12});
    EXPECT_EQ(all.size(), 70u);

    // Value lines for the member counts the formats give.
    ExpectValueLines({{"sltr_periodic_non_destructive", 223},
                      {"sltr_periodic_non_destructive_2", 72},
                      {"sltr_periodic_non_destructive_part2_2", 93},
                      {"sltr_non_periodic_non_destructive", 36},
                      {"slrp_40nm_28nm", 33},
                      {"slrp_16nm", 50},
                      {"slsir_7nm", 38},
                      {"slsir_5nm", 38},
                      {"slsir_3nm", 38},
                      {"sltp_28nm_40nm", 10},
                      {"sltp_16nm", 16},
                      {"sltp_7nm", 8},
                      {"sltp_5nm", 16},
                      {"sltp_serdes_gen_8", 22},
                      {"ppll_reg_7nm", 33},
                      {"mgir_hardware_info_ext", 14},
                      {"mgir_dev_info_ext", 28}});
}

} // namespace
