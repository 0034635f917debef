// SerDes lane and PLL register callbacks: which reads land in which lane or
// PLL rows, which are dropped, and what is printed.
#include <cstring>
#include <string>

#include "fabprobe/export_api/fabprobe_link_diag.h"
#include "fabprobe/export_api/fabprobe_register_copy.h"
#include "fabprobe/export_api/fabprobe_serdes.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

// Feeds hand-filled register headers and pages straight into the SerDes callbacks and reads single
// rows back by table and row name. A test starts an iteration with NewIteration, takes a record
// from Port and its storage from Swept, and then passes Src of that record to the callback.
// Storage is often filled with 0xEE beforehand, so that a row the callback left alone can be told
// from one that received zero. Printed captures the messages, and PassThrottlePeriod comes first
// where an earlier message could hold back the expected one.
class SerdesTest : public InProcess {};

// The lane status is stored whatever ib_sel holds, while the tap values go to the rows named by
// both ib_sel and lane. With ib_sel 3 and lane 2 the value 0x33 lands in ffe_tap3_ib3_lane2, and
// the lane 1 row keeps its fill byte.
TEST_F(SerdesTest, SlripStoresByIbSelectionAndLane)
{
    NewIteration(9400);
    const Record port = Port(0x9401, 1);
    collected_data_ext_t* ext = Swept(port);
    uint8_t* s = ext->zur_slrip16;
    memset(s, 0xEE, 324);
    slrip_reg reg{};
    slrip_16nm page{};
    page.ffe_tap3 = 0x33;
    page.ffe_tap_en = 0x1234;
    reg.lane = 2;
    reg.status = 1;
    page.ib_sel = 7; // not a selection: the status only
    EXPECT_EQ(Printed([&] { on_slrip(Src(port), &reg, &page); }), "");
    EXPECT_EQ(Row<uint8_t>(s, "zur_slrip16", "slrip_status_lane2"), 1);
    EXPECT_EQ(Row<uint8_t>(s, "zur_slrip16", "ffe_tap3_ib3_lane2"), 0xEE);
    page.ib_sel = 3;
    on_slrip(Src(port), &reg, &page);
    EXPECT_EQ(Row<uint8_t>(s, "zur_slrip16", "ffe_tap3_ib3_lane2"), 0x33);
    EXPECT_EQ(Row<uint16_t>(s, "zur_slrip16", "ffe_tap_en_ib3_lane2"), 0x1234);
    EXPECT_EQ(Row<uint8_t>(s, "zur_slrip16", "ffe_tap3_ib3_lane1"), 0xEE);

    // Status 9 differs from the 1 stored for lane 2 and from the fill byte, so finding it in none
    // of the four status rows shows that lane 4 was dropped before any status was written.
    reg.lane = 4;
    reg.status = 9;
    EXPECT_EQ(Printed([&] { on_slrip(Src(port), &reg, &page); }),
              "[ExportAPI] Unexpected data for lane: 4, SLRIP data is expected for lanes 0-3 \n");
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_NE(Row<uint8_t>(s, "zur_slrip16", "slrip_status_lane" + std::to_string(lane)), 9);
    // A missing page is a quiet case: the lane is still 4 here, yet no message is expected.
    EXPECT_EQ(Printed([&] { on_slrip(Src(port), &reg, nullptr); }), "");
}

TEST_F(SerdesTest, IgnoredPortTypesAndOutOfRangeLanesAreDropped)
{
    NewIteration(9410);
    // Swept is not called for this record. With pnat set to 3 in the registers, the three
    // callbacks are expected to return without a message.
    const Record unknown = Port(0x94FF, 1);
    slrp_reg slrp{};
    slrp.pnat = 3;
    slrg_reg slrg{};
    slrg.pnat = 3;
    sltp_reg sltp{};
    sltp.pnat = 3;
    slrp_16nm slrp_page{};
    sltp_16nm sltp_page{};
    // Lets the throttle period run out, because otherwise empty output could also mean that a
    // warning was merely held back.
    PassThrottlePeriod();
    EXPECT_EQ(Printed([&] {
                  on_slrp(Src(unknown), &slrp, nullptr, &slrp_page);
                  on_slrg(Src(unknown), &slrg, nullptr, nullptr, nullptr);
                  on_sltp(Src(unknown), &sltp, nullptr, &sltp_page, nullptr, nullptr);
              }),
              "");

    const Record port = Port(0x9411, 1);
    collected_data_ext_t* ext = Swept(port);
    memset(ext->zur_sltr_pnd, 0xEE, 512);
    sltr_reg sltr{};
    // Lane 2 is already out of range for this register and is dropped without a message, unlike
    // the SLRIP lanes, which run to 3 and are reported beyond that.
    sltr.lane = 2;
    sltr_periodic_non_destructive page;
    // One repeated byte makes the expected values independent of field offsets: a one-byte row
    // reads 0x11 and a two-byte row reads 0x1111.
    memset(&page, 0x11, sizeof(page));
    EXPECT_EQ(Printed([&] { on_sltr_pnd(Src(port), &sltr, &page); }), "");
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltr_pnd, "zur_sltr_pnd", "af_group_exist_lane0"), 0xEE);
    sltr.lane = 1;
    on_sltr_pnd(Src(port), &sltr, &page);
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltr_pnd, "zur_sltr_pnd", "af_group_exist_lane1"), 0x11);
    EXPECT_EQ(Row<uint16_t>(ext->zur_sltr_pnd, "zur_sltr_pnd", "c_group12_lane1"), 0x1111);

    sltr_periodic_non_destructive_part2 part2{};
    // The array index becomes part of the row name, so element 27 must be found in ja_group_27 of
    // lane 1.
    part2.ja_group[27] = 0x27;
    on_sltr_pnd_part2(Src(port), &sltr, &part2);
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltr_pnd_part2, "zur_sltr_pnd_part2", "ja_group_27_lane1"), 0x27);
    sltr_non_periodic_non_destructive npnd{};
    npnd.ab_group0 = 5;
    on_sltr_npnd(Src(port), &sltr, &npnd);
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltr_npnd, "zur_sltr_npnd", "ab_group0_npnd_lane1"), 5);
}

TEST_F(SerdesTest, LaneMonitorAndGradeReadings)
{
    struct Case {
        uint8_t mantissa, exponent;
        double ber;
    };
    // The rate is mantissa times ten to the minus exponent, so 3 and 12 give 3e-12. A zero
    // exponent gives 0.0 and not 3. The nonzero case runs first, so the zeros after it must
    // overwrite the same row.
    const Case cases[] = {{3, 12, 3 * (1.0 / 1e12)}, {0, 12, 0.0}, {3, 0, 0.0}};
    NewIteration(9420);
    const Record port = Port(0x9421, 1);
    collected_data_ext_t* ext = Swept(port);
    for (const Case& c : cases) {
        sllm_reg reg{};
        reg.lane = 1;
        sllm_7nm page{};
        page.ber_mon_mantissa = c.mantissa;
        page.ber_mon_exp = c.exponent;
        on_sllm(Src(port), &reg, nullptr, &page);
        EXPECT_DOUBLE_EQ(Row<double>(ext->zur_sllm7, "zur_sllm7", "ber_mon_lane1"), c.ber);
    }
    EXPECT_NEAR(Row<double>(ext->zur_sllm7, "zur_sllm7", "ber_mon_lane1"), 0.0, 0.0);
    sllm_reg wide{};
    wide.lane = 5;
    // The lane is reported even though both page pointers are null.
    EXPECT_EQ(Printed([&] { on_sllm(Src(port), &wide, nullptr, nullptr); }),
              "[ExportAPI] Unexpected data for lane: 5, lm data is expected for lanes 0-3 \n");

    slrg_reg reg{};
    reg.lane = 3;
    slrg_40nm_28nm old_node{};
    old_node.grade = 111;
    old_node.grade_version = 1;
    slrg_16nm page16{};
    // Four different bytes reveal a grade that was cut short or had its bytes swapped on the way
    // to the row.
    page16.grade = 0x01020304;
    page16.grade_version = 2;
    // Two node pages arrive in one call. The 16nm rows must hold the values of page16 and not the
    // 111 and 1 of the other page.
    on_slrg(Src(port), &reg, &old_node, &page16, nullptr);
    EXPECT_EQ(Row<uint32_t>(ext->zur_slrg16, "zur_slrg16", "Lane3Grade"), 0x01020304u);
    EXPECT_EQ(Row<uint8_t>(ext->zur_slrg16, "zur_slrg16", "grade_version_lane3"), 2);
    reg.lane = 4;
    EXPECT_EQ(Printed([&] { on_slrg(Src(port), &reg, &old_node, nullptr, nullptr); }),
              "[ExportAPI] [ERROR] Unexpected data for lane: 4, lm data is expected for lanes 0-3 \n");
}

TEST_F(SerdesTest, SlsirVersionSelectsTheNodePage)
{
    NewIteration(9430);
    const Record port = Port(0x9431, 1);
    collected_data_ext_t* ext = Swept(port);
    slsir_7nm p7{};
    p7.cdr_error = 4;
    p7.tx_ugl_state = 40;
    slsir_5nm p5{};
    p5.cdr_error = 5;
    p5.dfd_trigger = 50;
    slsir_3nm p3{};
    p3.cdr_error = 6;
    p3.dfd_trigger = 60;
    // The three filled pages are passed on every call and carry different cdr_error values, so the
    // value in the common row tells which page the version selected.
    const slsir_page_set pages{nullptr, nullptr, &p7, &p5, &p3};
    struct Case {
        uint8_t version;
        uint8_t common;
        const char* member;
        const char* row;
        uint8_t own;
    };
    // Versions 5 and 6 share the zur_slsir3_5 table but read different pages, hence 50 and then 60
    // in the same row. Version 4 has a table of its own.
    const Case cases[] = {{4, 4, "zur_slsir7", "tx_ugl_state_lane2", 40},
                          {5, 5, "zur_slsir3_5", "dfd_trigger_lane2", 50},
                          {6, 6, "zur_slsir3_5", "dfd_trigger_lane2", 60}};
    slsir_reg reg{};
    reg.lane = 2;
    for (const Case& c : cases) {
        reg.version = c.version;
        on_slsir(Src(port), &reg, &pages);
        EXPECT_EQ(Row<uint8_t>(ext->zur_slsir_common, "zur_slsir_common", "cdr_error_lane2"), c.common);
        const uint8_t* own = std::string(c.member) == "zur_slsir7" ? ext->zur_slsir7 : ext->zur_slsir3_5;
        EXPECT_EQ(Row<uint8_t>(own, c.member, c.row), c.own);
    }
    // An unknown version writes nothing, so the common row still holds the 6 of the last case. The
    // warning is throttled: the first call prints it and the immediate repeat is silent.
    reg.version = 7;
    PassThrottlePeriod();
    EXPECT_EQ(Printed([&] { on_slsir(Src(port), &reg, &pages); }),
              "[ExportAPI] [WARNING] Unknown SLSIR version: 7\n");
    EXPECT_EQ(Printed([&] { on_slsir(Src(port), &reg, &pages); }), "");
    EXPECT_EQ(Row<uint8_t>(ext->zur_slsir_common, "zur_slsir_common", "cdr_error_lane2"), 6);
}

TEST_F(SerdesTest, TransmitterBadStatusKeepsEachNodesWidth)
{
    NewIteration(9440);
    const Record port = Port(0x9441, 1);
    collected_data_ext_t* ext = Swept(port);
    sltp_reg reg{};
    reg.lane = 1;
    reg.status = 3;
    sltp_16nm p16{};
    p16.ob_bad_stat = 0x1234;
    sltp_5nm p5{};
    p5.ob_bad_stat = 0x1234;
    sltp_7nm p7{};
    p7.ob_bad_stat = 0x56;
    // One call with three pages fills three tables. The value 0x1234 reads back as the single byte
    // 0x34 from the 16nm row, while the 5nm row keeps both bytes.
    on_sltp(Src(port), &reg, nullptr, &p16, &p7, &p5);
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltp16, "zur_sltp16", "sltp_status_lane1"), 3);
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltp16, "zur_sltp16", "sltp16_ob_bad_stat_lane1"), 0x34);
    EXPECT_EQ(Row<uint16_t>(ext->zur_sltp5, "zur_sltp5", "sltp5_ob_bad_stat_lane1"), 0x1234);
    EXPECT_EQ(Row<uint8_t>(ext->zur_sltp7, "zur_sltp7", "sltp7_ob_bad_stat_lane1"), 0x56);
}

TEST_F(SerdesTest, PllReadsFanOutByGroup)
{
    NewIteration(9450);
    const uint64_t guid = 0x9451;
    const Record a = Port(guid, 1), b = Port(guid, 2);
    collected_data_ext_t* ea = Swept(a);
    collected_data_ext_t* eb = Swept(b);
    pmdr_reg pmdr{};
    // The PMDR read ties a port to a PLL index: port a gets 2 and port b gets 1. The later group 2
    // read must therefore reach a and leave the fill bytes of b alone.
    pmdr.pll_index = 2;
    on_pmdr(Src(a), &pmdr);
    pmdr.pll_index = 1;
    on_pmdr(Src(b), &pmdr);
    memset(ea->zur_ppll16, 0xEE, 73);
    memset(eb->zur_ppll16, 0xEE, 73);
    ppll_reg_16nm p16{};
    p16.pll_status[3].lock_lost_counter = 0xFFFF;
    ppll_reg reg{};
    reg.num_plls = 4;
    reg.pll_group = 2;
    ppll_page_set pages{nullptr, &p16, nullptr, nullptr};
    on_ppll(guid, &reg, &pages);
    EXPECT_EQ(Row<uint8_t>(ea->zur_ppll16, "zur_ppll16", "num_plls_16nm"), 4);
    EXPECT_EQ(Row<uint16_t>(ea->zur_ppll16, "zur_ppll16", "lock_lost_counter_pll3"), 0xFFFF);
    EXPECT_EQ(Row<uint8_t>(eb->zur_ppll16, "zur_ppll16", "num_plls_16nm"), 0xEE);

    memset(ea->zur_ppll5, 0xEE, 401);
    ppll_reg_5nm p5{};
    p5.lockdet_error_count = 0x1234;
    p5.speedo = 9;
    pages = {nullptr, nullptr, nullptr, &p5};
    reg.pll_group = 24;
    on_ppll(guid, &reg, &pages);
    EXPECT_EQ(Row<uint16_t>(ea->zur_ppll5, "zur_ppll5", "lockdet_error_count_pll24"), 0x1234);
    EXPECT_EQ(Row<uint8_t>(eb->zur_ppll5, "zur_ppll5", "speedo_pll24"), 9); // every port of the node
    // Refilled so that values left by the group 24 read cannot pass for writes of the next one.
    memset(ea->zur_ppll5, 0xEE, 401);
    // Group 25 has no rows of its own here: the PLL count is still stored, but nothing else in the
    // table changes.
    reg.pll_group = 25;
    reg.num_plls = 6;
    on_ppll(guid, &reg, &pages);
    EXPECT_EQ(Row<uint8_t>(ea->zur_ppll5, "zur_ppll5", "num_plls_5nm"), 6);
    // Starts at 1 because byte 0 holds the PLL count. ASSERT stops at the first changed byte and
    // the message gives its offset.
    for (uint32_t i = 1; i < 401; ++i)
        ASSERT_EQ(ea->zur_ppll5[i], 0xEE) << i;

    // No port was set up under this GUID, and the warning prints it padded to sixteen hex digits.
    EXPECT_EQ(Printed([&] { on_ppll(0x94FE, &reg, &pages); }),
              "[ExportAPI] [WARN] on_ppll could not retrieve data for 0x00000000000094fe\n");
    pages = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(Printed([&] { on_ppll(0x94FE, &reg, &pages); }), "");
}

} // namespace
