// The PDDR operation info page: its six link words go through the form that
// proto_active selects, or through none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/pages/pddr_pages.h"
#include "packets/layout_text.h"

namespace {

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

} // namespace
