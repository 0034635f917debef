// The PDDR pages: the operation info page's six link words go through the
// form that proto_active selects, or through none; the other pages against
// cases typed from their formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/pddr_pages.h"
#include "packets/layout_text.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

const int kSlotBytes[] = {8, 12, 16, 20, 36, 40};

// The six slots' storage as one 32-bit word each, in slot order.
uint32_t* Slots(pddr_operation_info_page& p, int i)
{
    void* slots[] = {&p.phy_manager_link_enabled, &p.core_to_phy_link_enabled,
                     &p.cable_proto_cap,          &p.link_active,
                     &p.pd_link_enabled,          &p.phy_hst_link_enabled};
    return static_cast<uint32_t*>(slots[i]);
}

std::string Print(const pddr_operation_info_page& p, int level = 0)
{
    return CaptureStream([&](FILE* f) { pddr_operation_info_page_print(&p, f, level); });
}

const char* const kInfiniBandPage = "======== pddr_operation_info_page ========\n"
                                    "pd_fsm_state         : 0x0\n"
                                    "neg_mode_active      : protocol_was_not_negotiated (0x0)\n"
                                    "proto_active         : InfiniBand (0x1)\n"
                                    "resilink_fec_ind     : 0x0\n"
                                    "phy_hst_fsm_state    : 0x0\n"
                                    "ib_phy_fsm_state     : IB_AN_FSM_DISABLED (0x0)\n"
                                    "eth_an_fsm_state     : 0x0\n"
                                    "phy_mngr_fsm_state   : Disabled (0x0)\n"
                                    "pddr_phy_manager_link_enabled_ib:\n"
                                    "\t======== pddr_phy_manager_link_enabled_ib ========\n"
                                    "\tphy_manager_link_proto_enabled : 0x0\n"
                                    "\tphy_manager_link_width_enabled : 0x0\n"
                                    "pddr_c2p_link_enabled_ib:\n"
                                    "\t======== pddr_c2p_link_enabled_ib ========\n"
                                    "\tcore_to_phy_link_proto_enabled : unknown (0x0)\n"
                                    "\tcore_to_phy_link_width_enabled : 0x0\n"
                                    "pddr_cable_cap_ib:\n"
                                    "\t======== pddr_cable_cap_ib ========\n"
                                    "\tcable_link_speed_cap : unknown (0x0)\n"
                                    "\tcable_link_width_cap : 0x0\n"
                                    "pddr_link_active_ib:\n"
                                    "\t======== pddr_link_active_ib ========\n"
                                    "\tlink_speed_active    : HDR (0x40)\n"
                                    "\tlink_width_active    : 0x2\n"
                                    "loopback_mode        : No_loopback_active (0x0)\n"
                                    "pri_or_sec           : Not_supported_or_not_chosen_yet_ (0x0)\n"
                                    "retran_mode_request  : No_retransmission (0x0)\n"
                                    "retran_mode_active   : No_retransmission (0x0)\n"
                                    "fec_mode_request     : 0x0\n"
                                    "fec_mode_active      : No_FEC (0x0)\n"
                                    "eth_100g_fec_support : 0x0\n"
                                    "eth_25g_50g_fec_support : 0x0\n"
                                    "klpn_fsm_state       : KLPN_FSM_DISABLE (0x0)\n"
                                    "profile_fec_in_use   : 0x0\n"
                                    "pd_link_ib_enabled:\n"
                                    "\t======== pd_link_ib_enabled ========\n"
                                    "\tlink_speed_active    : unknown (0x0)\n"
                                    "\tlink_width_active    : 0x0\n"
                                    "hst_link_ib_enabled:\n"
                                    "\t======== hst_link_ib_enabled ========\n"
                                    "\tlink_speed_active    : unknown (0x0)\n"
                                    "\tlink_width_active    : 0x0\n"
                                    "eth_an_link_enabled  : 0x00000000\n"
                                    "psi_fsm_state        : PSI_FSM_IDLE (0x0)\n"
                                    "core_to_phy_state    : unknown (0x0)\n"
                                    "linkup_retry_iterations : 0x0\n"
                                    "cable_proto_cap_ext  : unknown (0x00000000)\n"
                                    "link_health          : 0x0\n"
                                    "attention_trigger    : 0x0\n"
                                    "test_mode_fsm_state  : Disable (0x0)\n"
                                    "local_host_class     : 0x0\n"
                                    "remote_host_class    : 0x0\n"
                                    "channel_diff_loss    : 0x0\n";
const char* const kCorridPage = "======== pddr_operation_info_page ========\n"
                                "pd_fsm_state         : 0x0\n"
                                "neg_mode_active      : protocol_was_not_negotiated (0x0)\n"
                                "proto_active         : Corrid (0x8)\n"
                                "resilink_fec_ind     : 0x0\n"
                                "phy_hst_fsm_state    : 0x0\n"
                                "ib_phy_fsm_state     : IB_AN_FSM_DISABLED (0x0)\n"
                                "eth_an_fsm_state     : 0x0\n"
                                "phy_mngr_fsm_state   : Disabled (0x0)\n"
                                "pddr_phy_manager_link_enabled_corrid:\n"
                                "\t======== pddr_phy_manager_link_enabled_corrid ========\n"
                                "\tphy_manager_link_corrid_enabled : 0x00000000\n"
                                "pddr_c2p_link_enabled_corrid:\n"
                                "\t======== pddr_c2p_link_enabled_corrid ========\n"
                                "\tcore_to_phy_link_corrid_enabled : 0x00000000\n"
                                "pddr_cable_cap_corrid:\n"
                                "\t======== pddr_cable_cap_corrid ========\n"
                                "\tcable_corrid_proto_cap : 0x00000000\n"
                                "pddr_link_active_corrid:\n"
                                "\t======== pddr_link_active_corrid ========\n"
                                "\tlink_corrid_active   : 0x00000000\n"
                                "loopback_mode        : No_loopback_active (0x0)\n"
                                "pri_or_sec           : Not_supported_or_not_chosen_yet_ (0x0)\n"
                                "retran_mode_request  : No_retransmission (0x0)\n"
                                "retran_mode_active   : No_retransmission (0x0)\n"
                                "fec_mode_request     : 0x0\n"
                                "fec_mode_active      : No_FEC (0x0)\n"
                                "eth_100g_fec_support : 0x0\n"
                                "eth_25g_50g_fec_support : 0x0\n"
                                "klpn_fsm_state       : KLPN_FSM_DISABLE (0x0)\n"
                                "profile_fec_in_use   : 0x0\n"
                                "hst_link_corrid_enabled:\n"
                                "\t======== hst_link_corrid_enabled ========\n"
                                "\tlink_corrid_active   : 0x00000000\n"
                                "eth_an_link_enabled  : 0x00000000\n"
                                "psi_fsm_state        : PSI_FSM_IDLE (0x0)\n"
                                "core_to_phy_state    : unknown (0x0)\n"
                                "linkup_retry_iterations : 0x0\n"
                                "cable_proto_cap_ext  : unknown (0x00000000)\n"
                                "link_health          : 0x0\n"
                                "attention_trigger    : 0x0\n"
                                "test_mode_fsm_state  : Disable (0x0)\n"
                                "local_host_class     : 0x0\n"
                                "remote_host_class    : 0x0\n"
                                "channel_diff_loss    : 0x0\n";

TEST(OperationInfoPage, PackWritesTheSlotsOfTheSelectedForms)
{
    struct Case {
        uint8_t proto;
        bool written[6]; // bytes 8, 12, 16, 20, 36, 40
    };
    const Case cases[] = {{1, {1, 1, 1, 1, 1, 1}},
                          {4, {1, 1, 1, 1, 1, 1}},
                          {8, {1, 1, 1, 1, 0, 1}},
                          {2, {0, 0, 0, 0, 0, 0}},
                          {15, {0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        pddr_operation_info_page p;
        memset(&p, 0, sizeof p);
        p.proto_active = c.proto;
        for (int i = 0; i < 6; ++i)
            *Slots(p, i) = 0x11223300u + i;
        std::vector<uint8_t> b(212, 0xEE);
        pddr_operation_info_page_pack(&p, b.data());
        for (int i = 0; i < 6; ++i) {
            const std::vector<uint8_t> got(b.begin() + kSlotBytes[i], b.begin() + kSlotBytes[i] + 4);
            // A word form and an InfiniBand pair alike put the word big-endian.
            const std::vector<uint8_t> want = c.written[i]
                                                  ? std::vector<uint8_t>{0x11, 0x22, 0x33, uint8_t(i)}
                                                  : std::vector<uint8_t>(4, 0xEE);
            EXPECT_EQ(got, want) << "proto " << +c.proto << " slot at " << kSlotBytes[i];
        }
    }
}

TEST(OperationInfoPage, UnpackFillsOnlyTheSelectedSlotsByTheNewValue)
{
    struct Case {
        uint8_t proto;
        bool read[6];
    };
    const Case cases[] = {{1, {1, 1, 1, 1, 1, 1}},
                          {4, {1, 1, 1, 1, 1, 1}},
                          {8, {1, 1, 1, 1, 0, 1}},
                          {2, {0, 0, 0, 0, 0, 0}},
                          {0, {0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> b(212);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 7 + 1);
        b[1] = uint8_t(c.proto << 4);
        pddr_operation_info_page p;
        memset(&p, 0xA5, sizeof p);
        p.proto_active = c.proto == 1 ? 8 : 1; // the record's old choice does not count
        pddr_operation_info_page_unpack(&p, b.data());
        EXPECT_EQ(p.proto_active, c.proto);
        for (int i = 0; i < 6; ++i) {
            const uint8_t* at = &b[kSlotBytes[i]];
            const uint32_t word = uint32_t(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
            EXPECT_EQ(*Slots(p, i), c.read[i] ? word : 0xA5A5A5A5u)
                << "proto " << +c.proto << " slot at " << kSlotBytes[i];
        }
    }
}

TEST(OperationInfoPage, PrintsTheSelectedFormsOnly)
{
    pddr_operation_info_page p;
    memset(&p, 0, sizeof p);
    p.proto_active = 1;
    p.link_active.pddr_link_active_ib.link_speed_active = 64;
    p.link_active.pddr_link_active_ib.link_width_active = 2;
    std::vector<uint8_t> b(212, 0xFF);
    pddr_operation_info_page_pack(&p, b.data());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 24),
              (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x40}));
    EXPECT_EQ(Print(p), kInfiniBandPage);

    memset(&p, 0, sizeof p);
    p.proto_active = 8;
    EXPECT_EQ(Print(p), kCorridPage);

    // One level deeper the forms' lines move with the page.
    p.proto_active = 1;
    EXPECT_NE(Print(p, 1).find("\n\tpddr_link_active_ib:\n\t\t======== pddr_link_active_ib ========\n"
                               "\t\tlink_speed_active    : unknown (0x0)\n"),
              std::string::npos);

    p.proto_active = 2;
    const std::string none = Print(p);
    EXPECT_NE(none.find("\nproto_active         : unknown (0x2)\n"), std::string::npos);
    EXPECT_EQ(none.find(":\n"), std::string::npos) << "no slot line";
    EXPECT_EQ(none.find("link_enabled_"), std::string::npos);
    EXPECT_EQ(none.find("pd_link_enabled"), std::string::npos);
}

TEST(OperationInfoPage, AUnionAlonePacksItsLastMemberAndPrintsEveryForm)
{
    pddr_operation_info_page_pd_link_enabled_auto pd;
    memset(&pd, 0, sizeof pd);
    pd.pd_link_ib_enabled.link_speed_active = 0x40;
    std::vector<uint8_t> b(4, 0xEE);
    pddr_operation_info_page_pd_link_enabled_auto_pack(&pd, b.data());
    EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x40})) << "one 32-bit word from the shared storage";

    pddr_operation_info_page_link_active_auto la;
    memset(&la, 0, sizeof la);
    la.pddr_link_active_corrid.link_corrid_active = 0x00020040;
    EXPECT_EQ(CaptureStream([&](FILE* f) { pddr_operation_info_page_link_active_auto_dump(&la, f); }),
              "======== pddr_operation_info_page_link_active_auto ========\n"
              "pddr_link_active_ib:\n"
              "\t======== pddr_link_active_ib ========\n"
              "\tlink_speed_active    : HDR (0x40)\n"
              "\tlink_width_active    : 0x2\n"
              "pddr_link_active_eth:\n"
              "\t======== pddr_link_active_eth ========\n"
              "\tlink_eth_active      : 0x00020040\n"
              "pddr_link_active_corrid:\n"
              "\t======== pddr_link_active_corrid ========\n"
              "\tlink_corrid_active   : 0x00020040\n");
}

TEST(PddrPages, ValueLinesFromBytes)
{
    ExpectLines({
        {"pddr_module_info", {{4, 0x02}}, {"cable_vendor         : Known_OUI (0x2)"}},
        {"pddr_module_info", {{4, 0x05}}, {"cable_vendor         : unknown (0x5)"}},
        {"pddr_module_info", {{0, 0x08}}, {"cable_technology     : others (0x8)"}},
        {"module_latched_flag_info", {{31, 0x10}}, {"flag_in_use          : tx_fault (0x00000010)"}},
        {"module_latched_flag_info", {{31, 0x30}}, {"flag_in_use          : unknown (0x00000030)"}},
        {"module_latched_flag_info", {}, {"temp_flags           : unknown (0x0)"}},
        {"module_latched_flag_info",
         {{34, 0x01}},
         {"laser_source_flag_in_use : global_alarm_for_laser (0x1)"}},
        {"module_latched_flag_info",
         {{32, 0x12}, {33, 0x34}, {34, 0x56}},
         {"laser_source_flag_in_use : unknown (0x123456)"}},
        {"pddr_link_down_info_page", {}, {"down_blame           : Unknown (0x0)"}},
        {"pddr_link_down_info_page", {{3, 0x03}}, {"down_blame           : unknown (0x3)"}},
        {"pddr_phy_info_page",
         {{72, 11}, {79, 5}},
         {"kr_startup_fsm_lane_000 : unknown (0xb)", "kr_startup_fsm_lane_007 : KR_FSM_LINK_READY (0x5)"}},
        {"pddr_phy_info_page", {{96, 0x04}}, {"tx_tuning_stages_lane_001 : LMS (0x4)"}},
    });
}

TEST(PddrPages, PackLeavesReservedBitsAlone)
{
    ExpectReserved({
        {"pddr_troubleshooting_page", {{32, 47}}},
    });
}

TEST(PddrPages, PackedBytesOfTypedRecords)
{
    module_latched_flag_info flags;
    memset(&flags, 0, sizeof flags);
    flags.laser_source_flag_in_use = 0xFF123456u; // wider than its 24 bits
    EXPECT_EQ(Slice(Pack(module_latched_flag_info_pack, flags, 212, 0xEE), 32, 3),
              (std::vector<uint8_t>{0x12, 0x34, 0x56}));
}

TEST(PddrPages, TextsPrintUpToTheirCountAtColumnZero)
{
    Bytes b;
    for (int i = 0; i < 16; ++i)
        b[20 + i] = uint8_t('A' + i); // vendor_name
    b[52] = 'A';
    b[53] = '0'; // vendor_rev "A0" and two NULs
    const std::string one = UnpackPrint("pddr_module_info", b, 1);
    EXPECT_NE(one.find("\tcable_rx_post_emphasis : 0x0\n"
                       "vendor_name          : \"ABCDEFGHIJKLMNOP\"\n"
                       "vendor_pn            : \"\"\n"
                       "vendor_rev           : \"A0\"\n"
                       "\tfw_version           : 0x00000000\n"),
              std::string::npos)
        << one;

    // A record filled by hand without the NUL prints its 16 characters only.
    pddr_module_info m;
    memset(&m, 0, sizeof m);
    memset(m.vendor_name, 'x', sizeof m.vendor_name);
    const std::string hand = CaptureStream([&](FILE* f) { pddr_module_info_dump(&m, f); });
    EXPECT_TRUE(HasLine(hand, "vendor_name          : \"" + std::string(16, 'x') + "\"")) << hand;

    // Every character is packed, also those after an early NUL.
    memset(&m, 0, sizeof m);
    memcpy(m.vendor_pn, "AB\0CD", 5);
    const std::vector<uint8_t> packed = Pack(pddr_module_info_pack, m, 212, 0xEE);
    EXPECT_EQ(Slice(packed, 36, 6), (std::vector<uint8_t>{'A', 'B', 0, 'C', 'D', 0}));

    pddr_troubleshooting_page t;
    std::vector<uint8_t> buf(212, 0);
    memset(buf.data() + 12, 'm', 200);
    memset(&t, 0x55, sizeof t);
    pddr_troubleshooting_page_unpack(&t, buf.data());
    EXPECT_EQ(t.status_message[200], 0);
    EXPECT_NE(CaptureStream([&](FILE* f) {
                  pddr_troubleshooting_page_dump(&t, f);
              }).find("status_message       : \"" + std::string(200, 'm') + "\"\n"),
              std::string::npos);
}

TEST(PddrPages, TroubleshootingPageAtLevelOne)
{
    pddr_troubleshooting_page t;
    memset(&t, 0, sizeof t);
    t.status_opcode.pddr_advanced_opcode.advanced_opcode = 0x234;
    memcpy(t.status_message, "link ok", 7);
    EXPECT_EQ(CaptureStream([&](FILE* f) { pddr_troubleshooting_page_print(&t, f, 1); }),
              "\t======== pddr_troubleshooting_page ========\n"
              "\tgroup_opcode         : Monitor_opcodes (0x0)\n"
              "\tstatus_opcode:\n"
              "\t\t======== pddr_troubleshooting_page_status_opcode_auto ========\n"
              "\t\tpddr_monitor_opcode:\n"
              "\t\t\t======== pddr_monitor_opcode ========\n"
              "\t\t\tmonitor_opcode       : 0x234\n"
              "\t\tpddr_advanced_opcode:\n"
              "\t\t\t======== pddr_advanced_opcode ========\n"
              "\t\t\tadvanced_opcode      : 0x234\n"
              "\tuser_feedback_index  : 0x0\n"
              "\tuser_feedback_data   : 0x0\n"
              "status_message       : \"link ok\"\n");
    // The opcode goes through the advanced form whatever the group says.
    std::vector<uint8_t> buf(212, 0xEE);
    pddr_troubleshooting_page_pack(&t, buf.data());
    EXPECT_EQ(Slice(buf, 4, 4), (std::vector<uint8_t>{0xEE, 0xEE, 0x02, 0x34}));

    // Unpacking 00 07 02 34 gives the opcode alone.
    pddr_advanced_opcode op;
    const uint8_t word[] = {0x00, 0x07, 0x02, 0x34};
    pddr_advanced_opcode_unpack(&op, word);
    EXPECT_EQ(op.advanced_opcode, 0x234);
}

} // namespace
