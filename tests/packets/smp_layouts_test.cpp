// SMP tables, virtualization, router, adaptive-routing, private forwarding,
// RN and configuration attributes and the SMP class union, against bytes and
// texts written down from the formats, independent of the data files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "packets/layout_cases.h"
#include "packets/layouts/smp_adaptive_routing.h"
#include "packets/layouts/smp_configuration.h"
#include "packets/layouts/smp_private_forwarding.h"
#include "packets/layouts/smp_tables.h"
#include "packets/layouts/smp_virtualization_router.h"

namespace {

using namespace zur::test;

// Checks subnet management layouts in both directions: fields packed to hand-written bytes, bytes
// unpacked to fields, reported sizes and printed text. The cases concentrate on places where
// layouts go wrong: nibbles, single bits, fields that straddle bytes and bits that a pack leaves
// alone. A prefill of 0xFF or 0xA5 exposes those untouched bits, while unpack cases set bits
// outside the fields to show that they are ignored. The last two tests cover the class union,
// whose pack writes far less than its size while its print walks through every member. No test
// depends on another.
TEST(SmpTables, PackedBytes)
{
    // Arrays of small elements start at the high end of each byte. Port states 1 and 2 share byte
    // 0 as 12, and state 127 is the low nibble of byte 63. The bits of the router table follow the
    // same rule: V[9] is the second bit of byte 1 (40) and V[511] the last bit of byte 63. In
    // LID_Port_Block_Element the port comes first and the LID last; LMC 2 shifted up by one plus
    // Valid gives 05 in byte 1. PKey_Entry[31] starts at 62, where the membership bit joins 0x0102
    // to make 81 02.
    ExpectPacks({
        {"SMP_SwitchPortStateTable",
         FILL(SMP_SwitchPortStateTable, r.PortStateBlock[0] = 1, r.PortStateBlock[1] = 2,
              r.PortStateBlock[127] = 15),
         0,
         {{0, {0x12}}, {63, {0x0F}}}},
        {"SMP_SLToVLMappingTable",
         FILL(SMP_SLToVLMappingTable, r.SL0ToVL = 1, r.SL1ToVL = 2, r.SL8ToVL = 9, r.SL15ToVL = 15),
         0,
         {{0, {0x12, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x0F}}}},
        {"LID_Port_Block_Element",
         FILL(LID_Port_Block_Element, r.LID = 0x1234, r.Valid = 1, r.LMC = 2, r.Port = 5),
         0,
         {{0, {0x05, 0x05, 0x12, 0x34}}}},
        {"VL_Weight_Block_Element",
         FILL(VL_Weight_Block_Element, r.VL = 3, r.Weight = 0x40),
         0,
         {{0, {0x03, 0x40}}}},
        {"SMP_MulticastForwardingTable",
         FILL(SMP_MulticastForwardingTable, r.PortMask[1] = 0x8001),
         0,
         {{0, {0, 0, 0x80, 0x01}}}},
        {"SMP_PKeyTable",
         FILL(SMP_PKeyTable, r.PKey_Entry[31].Membership_Type = 1, r.PKey_Entry[31].P_KeyBase = 0x0102),
         0,
         {{60, {0, 0, 0x81, 0x02}}}},
        {"SMP_RandomForwardingTable",
         FILL(SMP_RandomForwardingTable, r.LID_Port_Block_Element[15].LID = 0xBEEF,
              r.LID_Port_Block_Element[15].Port = 9),
         0xFF,
         {{60, {0x09, 0x00, 0xBE, 0xEF}}}},
        {"SMP_RouterLIDTable",
         FILL(SMP_RouterLIDTable, r.V[0] = 1, r.V[9] = 1, r.V[511] = 1),
         0,
         {{0, {0x80, 0x40}}, {63, {0x01}}}},
    });
}

TEST(SmpVirtualizationAndRouter, PackedBytes)
{
    // Flags are not always adjacent: in SMP_VirtualizationInfo the enable and state change bits
    // are 80 and 20, giving A0. In SMP_VPortInfo, state 4 fills the high nibble and the two flags
    // add 08 and 04, giving 4C. NextHopRecord is packed twice with the same fields: over zeros
    // byte 9 reads 00, over ones it reads FF, which shows that the pack skips byte 9 and bytes 12
    // to 15. The zero SubnetPrefix, in contrast, really clears bytes 0 to 7. A caller must
    // therefore prepare the skipped bytes itself.
    ExpectPacks({
        {"SMP_VirtualizationInfo",
         FILL(SMP_VirtualizationInfo, r.virtualization_enable = 1, r.vportstate_change = 1,
              r.vport_cap = 0x10, r.vport_index_top = 3),
         0,
         {{0, {0x00, 0x10, 0x00, 0x03, 0xA0}}}},
        {"SMP_VPortInfo",
         FILL(SMP_VPortInfo, r.vport_state = 4, r.vport_client_reregister = 1, r.lid_required = 1),
         0,
         {{0, {0x4C}}}},
        {"AdjSubnetRouterLIDRecord",
         FILL(AdjSubnetRouterLIDRecord, r.subnet_prefix_id = 1, r.local_router_lid_start = 2,
              r.local_router_lid_start_cont = 15, r.local_router_lid_end = 0xFFFFF),
         0,
         {{0, {0x00, 0x01, 0x00, 0x02, 0xF0, 0x0F, 0xFF, 0xFF}}}},
        {"NextHopRecord",
         FILL(NextHopRecord, r.Weight = 1, r.Pkey = 0xFFFF),
         0,
         {{8, {0x01, 0x00, 0xFF, 0xFF}}}},
        {"NextHopRecord",
         FILL(NextHopRecord, r.Weight = 1, r.Pkey = 0xFFFF),
         0xFF,
         {{0, Bytes(8, 0)}, {8, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}},
        {"SMP_RouterInfo",
         FILL(SMP_RouterInfo, r.cap_supported_subnets = 7, r.global_mlid_start = 0xFFFFF),
         0,
         {{16, {0x07, 0x0F, 0xFF, 0xFF}}}},
    });
}

TEST(SmpConfiguration, PackedBytes)
{
    // SMP_BERConfig and SMP_CreditWatchdogConfig share positions for their trap and threshold
    // controls, where action 1 and en_thr 3 combine to 13, but differ in width: error_thr takes
    // 0xFFF in the first and five bits in the second. A value that is too wide is cut without an
    // error, so 0xFF is stored as 1F. BandwidthPerSL splits one word into 12 bits of share and 20
    // bits of rate. Each plane filter entry owns the low 20 bits of its word, so clearing it over
    // ones leaves FF F0 00 00.
    ExpectPacks({
        {"SMP_BERConfig",
         FILL(SMP_BERConfig, r.en_error_trap = 1, r.en_normal_trap = 1, r.en_thr = 3, r.error_thr_action = 1),
         0,
         {{8, {0xA0, 0x00, 0x00, 0x13}}}},
        {"SMP_CreditWatchdogConfig",
         FILL(SMP_CreditWatchdogConfig, r.en_error_trap = 1, r.en_normal_trap = 1, r.en_thr = 3,
              r.error_thr_action = 1),
         0,
         {{8, {0xA0, 0x00, 0x00, 0x13}}}},
        {"SMP_BERConfig",
         FILL(SMP_BERConfig, r.error_thr = 0xFFF, r.time_window = 0xFFFFFF, r.sampling_rate = 0x10),
         0,
         {{14, {0x0F, 0xFF}}, {24, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x10}}}},
        {"SMP_CreditWatchdogConfig",
         FILL(SMP_CreditWatchdogConfig, r.error_thr = 31, r.time_window = 0xFF),
         0,
         {{14, {0x00, 0x1F}}, {26, {0x00, 0xFF}}}},
        // Wider than the field: only the low five bits land.
        {"SMP_CreditWatchdogConfig",
         FILL(SMP_CreditWatchdogConfig, r.error_thr = 0xFF),
         0,
         {{14, {0x00, 0x1F}}}},
        {"BandwidthPerSL",
         FILL(BandwidthPerSL, r.BandwidthShare = 0xFFF),
         0,
         {{0, {0xFF, 0xF0, 0x00, 0x00}}}},
        {"BandwidthPerSL", FILL(BandwidthPerSL, r.RateLimit = 0xFFFFF), 0, {{0, {0x00, 0x0F, 0xFF, 0xFF}}}},
        {"SMP_pFRNConfig",
         FILL(SMP_pFRNConfig, r.sl = 5, r.mask_force_clear_timeout = 1, r.mask_clear_timeout = 0x3FF),
         0,
         {{8, {0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0xFF}}}},
        {"SMP_ProfilesConfig",
         FILL(SMP_ProfilesConfig, r.port_profile[0] = 3, r.port_profile[1] = 10),
         0,
         {{0, {0x3A}}}},
        {"SMP_EntryPlaneFilterConfig",
         FILL(SMP_EntryPlaneFilterConfig, r.ingress_port_bitmask.High = 0x0102030405060708ULL,
              r.egress_port_bitmask.Mask_31_0 = 0xA1B2C3D4),
         0xFF,
         {{0, Bytes(16, 0xFF)},
          {16, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
          {56, {0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}}}},
        {"SMP_EndPortPlaneFilterConfig",
         FILL(SMP_EndPortPlaneFilterConfig, r.end_port_plane_filter_entry_0.lid = 0xFFFFF),
         0,
         {{8, {0x00, 0x0F, 0xFF, 0xFF}}}},
        {"SMP_EndPortPlaneFilterConfig",
         nullptr,
         0xFF,
         {{0, Bytes(8, 0xFF)},
          {8, {0xFF, 0xF0, 0, 0, 0xFF, 0xF0, 0, 0, 0xFF, 0xF0, 0, 0, 0xFF, 0xF0, 0, 0}},
          {24, Bytes(40, 0xFF)}}},
    });
}

TEST(AdaptiveRoutingAndHbf, PackedBytes)
{
    // group_top and group_cap are 12 bits each and meet in the middle of byte 6, so 0xABC and
    // 0x123 pack to AB C1 23. The group weights occupy one byte each, but just seven bits of it,
    // with 7F as the largest value. The 64-bit counters start at byte 4 rather than at a multiple
    // of eight, so the pack must not assume aligned words. The one at 84 ends at 92, which is the
    // size of the whole layout.
    ExpectPacks({
        {"adaptive_routing_info",
         FILL(adaptive_routing_info, r.group_top = 0xABC, r.group_cap = 0x123),
         0,
         {{5, {0xAB, 0xC1, 0x23}}}},
        {"adaptive_routing_group_table_copy_element",
         FILL(adaptive_routing_group_table_copy_element, r.copy_from_index = 0xFFF),
         0,
         {{0, {0x00, 0x00, 0x0F, 0xFF}}}},
        {"hbf_config", FILL(hbf_config, r.hash_type = 0xF, r.seed_type = 3), 0, {{0, {0xF3}}}},
        // The two bits between the fields keep what the buffer held.
        {"hbf_config", nullptr, 0xFF, {{0, {0x0C}}}},
        // A 64-bit word off an 8-byte boundary moves whole and big-endian.
        {"hbf_config",
         FILL(hbf_config, r.fields_enable = 0x0102030405060708ULL),
         0,
         {{12, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}}},
        {"group_weights",
         FILL(group_weights, r.sg0_weight = 0x7F, r.sg1_weight = 1, r.sg2_weight = 2),
         0,
         {{0, {0x00, 0x7F, 0x01, 0x02}}}},
        {"port_routing_decision_counters",
         FILL(port_routing_decision_counters, r.rx_pkt_forwarding_static = 0x1122334455667788ULL,
              r.rx_pkt_forwarding_ar_sg2 = 0x0102030405060708ULL),
         0,
         {{4, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
          {84, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}}},
    });
}

TEST(PrivateForwardingAndRn, PackedBytes)
{
    // Description_Mode[2] shows partial bytes: LFTableSize has the low six bits of byte 8 and
    // NumOfLFTables the low four bits of byte 9, so zeros over ones leave C0 F0. The filter entry
    // over 0xA5 keeps its top 12 bits, and byte 1 mixes the old high nibble A with the new F to
    // read AF. port_rn_counters keeps bytes 60 to 191, that is 192 - 60 = 132 bytes, as they were.
    ExpectPacks({
        {"ib_private_lft_info",
         FILL(ib_private_lft_info, r.NoFallback = 1, r.NumPLFTs = 8,
              r.Description_Mode[2].NumOfLFTables = 0xF, r.Description_Mode[2].LFTableSize = 0x3F),
         0,
         {{0, {0x01, 0x08}}, {8, {0x3F, 0x0F}}}},
        {"ib_private_lft_info", nullptr, 0xFF, {{8, {0xC0, 0xF0}}, {12, Bytes(52, 0xFF)}}},
        {"end_port_plane_filter_entry",
         FILL(end_port_plane_filter_entry, r.lid = 0xFFFFF),
         0,
         {{0, {0x00, 0x0F, 0xFF, 0xFF}}}},
        {"end_port_plane_filter_entry",
         FILL(end_port_plane_filter_entry, r.lid = 0xFFFFF),
         0xA5,
         {{0, {0xA5, 0xAF, 0xFF, 0xFF}}}},
        {"port_rn_counters",
         FILL(port_rn_counters, r.pfrn_start_packet = 0x11223344),
         0xFF,
         {{56, {0x11, 0x22, 0x33, 0x44}}, {60, Bytes(132, 0xFF)}}},
        {"ib_port_sl_to_plft",
         FILL(ib_port_sl_to_plft, r.PLFTToPortSL0 = 0xA0, r.PLFTToPortSL3 = 0xA3, r.PLFTToPortSL15 = 0xAF),
         0,
         {{0, {0xA0, 0, 0, 0xA3}}, {15, {0xAF}}}},
    });
}

TEST(SmpLayouts, UnpackedFields)
{
    // Several inputs set bits outside the checked fields to prove that unpacking masks them. The
    // 03 in SMP_VPortInfo touches none of its three fields, and FF FF for string2string yields
    // 0x7FFF. C5 is 11 00 0101, so LidState is 3, Reserved is 0 and TableNumber is 5. In the qvx
    // element, 9A BC splits into Reserved_1 = 9 and a 12-bit GroupNumber of 0xABC. LidEntry[31] is
    // read at 31 * 2 = 62. Statements inside CHECK are separated by semicolons.
    ExpectUnpacks({
        {"P_Key_Block_Element",
         {{0, {0xFF, 0xFF}}},
         CHECK(P_Key_Block_Element, EXPECT_EQ(r.Membership_Type, 1); EXPECT_EQ(r.P_KeyBase, 0x7FFF))},
        {"SMP_VPortInfo",
         {{0, {0x03}}},
         CHECK(SMP_VPortInfo, EXPECT_EQ(r.vport_state, 0); EXPECT_EQ(r.vport_client_reregister, 0);
               EXPECT_EQ(r.lid_required, 0))},
        {"adaptive_routing_info",
         {{0, {0x81, 0, 0, 0x81}}},
         CHECK(adaptive_routing_info, EXPECT_EQ(r.no_fallback, 1); EXPECT_EQ(r.e, 1);
               EXPECT_EQ(r.is4_mode, 0); EXPECT_EQ(r.is_ar_trials_supported, 0);
               EXPECT_EQ(r.direction_num_sup, 0))},
        {"ib_ar_lft_block_element",
         {{0, {0xC5, 0x07}}},
         CHECK(ib_ar_lft_block_element, EXPECT_EQ(r.LidState, 3); EXPECT_EQ(r.Reserved, 0);
               EXPECT_EQ(r.TableNumber, 5); EXPECT_EQ(r.GroupNumber, 7))},
        {"ib_ar_lft_block_element_qvx",
         {{0, {0x41, 0x10, 0x9A, 0xBC}}},
         CHECK(ib_ar_lft_block_element_qvx, EXPECT_EQ(r.LidState, 1); EXPECT_EQ(r.Reserved_2, 0);
               EXPECT_EQ(r.TableNumber, 1); EXPECT_EQ(r.DefaultPort, 0x10); EXPECT_EQ(r.Reserved_1, 9);
               EXPECT_EQ(r.GroupNumber, 0xABC))},
        {"ib_ar_linear_forwarding_table",
         {{62, {0xC5, 0x07}}},
         CHECK(ib_ar_linear_forwarding_table, EXPECT_EQ(r.LidEntry[31].LidState, 3);
               EXPECT_EQ(r.LidEntry[31].GroupNumber, 7))},
        {"group_weights",
         {{0, {0xFF, 0xFF, 0xFF, 0xFF}}},
         CHECK(group_weights, EXPECT_EQ(r.sg0_weight, 0x7F); EXPECT_EQ(r.sg1_weight, 0x7F);
               EXPECT_EQ(r.sg2_weight, 0x7F))},
        {"rn_xmit_port_mask",
         {{0, {0xA5}}, {63, {0x0C}}},
         CHECK(rn_xmit_port_mask, EXPECT_EQ(r.element[0], 0xA); EXPECT_EQ(r.element[1], 0x5);
               EXPECT_EQ(r.element[127], 0xC))},
        {"ib_port_sl_to_plft",
         {{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
         CHECK(ib_port_sl_to_plft, EXPECT_EQ(r.PLFTToPortSL0, 0); EXPECT_EQ(r.PLFTToPortSL3, 3);
               EXPECT_EQ(r.PLFTToPortSL8, 8); EXPECT_EQ(r.PLFTToPortSL15, 15))},
        {"ib_lft_def",
         {{0, {0x3F, 0x10, 0x00, 0xFF}}},
         CHECK(ib_lft_def, EXPECT_EQ(r.FDB_Table_IX, 0xF); EXPECT_EQ(r.FDB_LID_Space, 0x10);
               EXPECT_EQ(r.FDB_LID_Offset, 0x7F))},
        {"rn_rcv_string_element",
         {{0, {0xFF, 0xFF, 0x07, 0xFF}}},
         CHECK(rn_rcv_string_element, EXPECT_EQ(r.string2string, 0x7FFF); EXPECT_EQ(r.plft_id, 7);
               EXPECT_EQ(r.decision, 3))},
    });
}

TEST(SmpLayouts, SizesAsTheFormatsGiveThem)
{
    // Some entries can be checked by hand: NextHopRecord is 16 bytes, with Pkey ending at 12 and
    // four unused bytes behind it. NeighborsInfo holds 14 records, so 224 bytes means 16 for each.
    const std::pair<const char*, unsigned> sizes[] = {
        {"GUID_Block_Element", 64},
        {"SMP_GUIDInfo", 64},
        {"P_Key_Block_Element", 2},
        {"SMP_SLToVLMappingTable", 8},
        {"VL_Weight_Block_Element", 2},
        {"LID_Port_Block_Element", 4},
        {"SMP_SwitchPortStateTable", 64},
        {"SMP_RouterLIDTable", 64},
        {"NextHopRecord", 16},
        {"AdjSubnetRouterLIDRecord", 8},
        {"adaptive_routing_info", 36},
        {"hbf_config", 20},
        {"group_weights", 4},
        {"port_routing_decision_counters", 92},
        {"ib_private_lft_map", 40},
        {"ib_extended_node_info", 20},
        {"port_rn_counters", 192},
        {"NeighborsInfo", 224},
        {"BandwidthPerSL", 4},
        {"SMP_BERConfig", 64},
        {"SMP_EndPortPlaneFilterConfig", 64},
        {"SMP_MADS", 131072},
    };
    for (const auto& [name, size] : sizes) {
        EXPECT_EQ(Find(name).size, size) << name;
    }
    // The same sizes are also read through the typed functions, which callers use when they have
    // no table entry at hand.
    EXPECT_EQ(SMP_SLToVLMappingTable_size(), 8u);
    EXPECT_EQ(hbf_config_size(), 20u);
    EXPECT_EQ(port_routing_decision_counters_size(), 92u);
}

// Covers two levels of nesting: a block inside the attribute and a two-part 64-bit value inside
// each array element. Each level adds one tab.
TEST(SmpPrints, GuidInfoWhole)
{
    // Sets the High half of one element and the Low half of another, so mixing up halves or
    // indices changes the text.
    std::string text = Print("SMP_GUIDInfo", FILL(SMP_GUIDInfo, r.GUIDBlock.GUID[1].High = 0x12,
                                                  r.GUIDBlock.GUID[7].Low = 0xdeadbeef));
    std::string want = "======== SMP_GUIDInfo ========\n"
                       "GUIDBlock:\n"
                       "\t======== GUID_Block_Element ========\n";
    for (int i = 0; i < 8; ++i) {
        char head[32];
        snprintf(head, sizeof head, "\tGUID_%03d:\n", i);
        want += head;
        want += "\t\t======== uint64bit ========\n";
        // High is printed before Low and both are padded to eight digits, so 0x12 appears as
        // 0x00000012.
        want +=
            i == 1 ? "\t\tHigh                 : 0x00000012\n" : "\t\tHigh                 : 0x00000000\n";
        want +=
            i == 7 ? "\t\tLow                  : 0xdeadbeef\n" : "\t\tLow                  : 0x00000000\n";
    }
    EXPECT_EQ(text, want);
}

TEST(SmpPrints, NextHopTableWhole)
{
    // Each of the three fields is set in a different record; a value printed under the wrong index
    // would break the match.
    std::string text =
        Print("SMP_NextHopTbl", FILL(SMP_NextHopTbl, r.Record[0].SubnetPrefix = 0xfe80000000000001ULL,
                                     r.Record[2].Pkey = 0xffff, r.Record[3].Weight = 0x7));
    // SubnetPrefix is a plain 64-bit field here, so it prints on one line with 16 digits instead
    // of as High and Low. Pkey is printed before Weight even though Weight comes earlier in the
    // packed bytes.
    EXPECT_EQ(text, R"(======== SMP_NextHopTbl ========
Record_000:
	======== NextHopRecord ========
	SubnetPrefix         : 0xfe80000000000001
	Pkey                 : 0x0
	Weight               : 0x0
Record_001:
	======== NextHopRecord ========
	SubnetPrefix         : 0x0000000000000000
	Pkey                 : 0x0
	Weight               : 0x0
Record_002:
	======== NextHopRecord ========
	SubnetPrefix         : 0x0000000000000000
	Pkey                 : 0xffff
	Weight               : 0x0
Record_003:
	======== NextHopRecord ========
	SubnetPrefix         : 0x0000000000000000
	Pkey                 : 0x0
	Weight               : 0x7
)");
}

TEST(SmpPrints, ArraysAndNamedMembers)
{
    auto router = Lines(Print("SMP_RouterLIDTable", FILL(SMP_RouterLIDTable, r.V[511] = 1)));
    // One heading plus 512 elements, so element n is on line n + 1. ASSERT protects the indexing
    // that follows.
    ASSERT_EQ(router.size(), 513u);
    EXPECT_EQ(router[1], "V_000               : 0x0");
    EXPECT_EQ(router[512], "V_511               : 0x1");

    EXPECT_EQ(Lines(Print("SMP_LinearForwardingTable", nullptr)).back(), "Port_063            : 0x0");
    EXPECT_EQ(Lines(Print("SMP_SwitchPortStateTable", nullptr)).size(), 129u);

    auto neighbors = Lines(Print("NeighborsInfo", nullptr));
    std::vector<std::string> heads;
    for (const auto& l : neighbors) {
        // Finding the prefix at position 0 means "starts with". The fields of each neighbour begin
        // with a tab and so are not counted.
        if (l.rfind("Neighbors_", 0) == 0) {
            heads.push_back(l);
        }
    }
    ASSERT_EQ(heads.size(), 14u);
    EXPECT_EQ(heads.front(), "Neighbors_000:");
    EXPECT_EQ(heads.back(), "Neighbors_013:");
    EXPECT_EQ(neighbors[2], "\t======== neighbor_record ========");

    auto vguid = Lines(Print("VPortGUID_Block_Element", FILL(VPortGUID_Block_Element, r.GUID[7] = 1)));
    ASSERT_EQ(vguid.size(), 9u);
    EXPECT_EQ(vguid[8], "GUID_007            : 0x0000000000000001");

    auto sl = Lines(
        Print("ib_port_sl_to_plft", FILL(ib_port_sl_to_plft, r.PLFTToPortSL3 = 3, r.PLFTToPortSL12 = 12)));
    // Fields print from the low end of each word. PLFTToPortSL3 is packed in byte 3, the low end
    // of the first word, so it comes first, and PLFTToPortSL12 ends the list.
    EXPECT_EQ(sl[1], "PLFTToPortSL3        : 0x3");
    EXPECT_EQ(sl.back(), "PLFTToPortSL12       : 0xc");

    // The last argument shifts the whole dump one tab to the right: labels get one tab and nested
    // headings two.
    std::string end = Print("SMP_EndPortPlaneFilterConfig", nullptr, 1);
    EXPECT_NE(end.find("\n\tend_port_plane_filter_entry_3:\n"), std::string::npos);
    EXPECT_NE(end.find("\n\t\t======== end_port_plane_filter_entry ========\n"), std::string::npos);
}

// Like the performance class, this union packs a small part of its 131072 bytes. The bytes written
// match the four entries of SMP_EndPortPlaneFilterConfig, at 8 to 23. Other attributes placed in
// the union do not reach the buffer in their own layout, so they need their own pack functions.
TEST(SmpClassUnion, PacksOnlyThePlaneFilterEntries)
{
    EXPECT_EQ(SMP_MADS_size(), 131072u);
    const auto& e = Find("SMP_MADS");
    AnyRecord rec(e);
    std::memset(rec.get(), 0xFF, e.record_size); // every view, NodeInfo included, all ones
    std::vector<uint8_t> buf(SMP_MADS_size(), 0xA5);
    SMP_MADS_pack(static_cast<const SMP_MADS*>(rec.get()), buf.data());
    for (size_t i = 0; i < buf.size(); ++i) {
        uint8_t want = 0xA5;
        if (i >= 8 && i < 24) {
            // Each four-byte entry writes its low 20 bits: the first byte stays A5, the second
            // keeps its high nibble and becomes AF, and the last two become FF.
            want = i % 4 == 0 ? 0xA5 : (i % 4 == 1 ? 0xAF : 0xFF);
        }
        ASSERT_EQ(buf[i], want) << "byte " << i;
    }
}

TEST(SmpClassUnion, PrintsEveryMemberInOrder)
{
    // The order matters, because the comparison at the end is exact. Labels can differ from layout
    // names, as in private_lft_info for the layout ib_private_lft_info.
    const std::vector<std::string> labels = {
        "SMP_NodeDesc",
        "SMP_NodeInfo",
        "SMP_SwitchInfo",
        "SMP_GUIDInfo",
        "SMP_PortInfo",
        "SMP_PortInfoExtended",
        "SMP_PKeyTable",
        "SMP_SLToVLMappingTable",
        "SMP_VLArbitrationTable",
        "SMP_LinearForwardingTable",
        "SMP_RandomForwardingTable",
        "SMP_MulticastForwardingTable",
        "SMP_SMInfo",
        "SMP_LedInfo",
        "SMP_BrskExtPortInfo",
        "GeneralInfoCapabilityMask",
        "SMP_HierarchyInfo",
        "private_lft_info",
        "private_lft_map",
        "private_lft_def",
        "port_sl_to_private_lft_map",
        "extended_node_info",
        "ar_info",
        "ar_linear_forwarding_table",
        "ar_linear_forwarding_table_qvx",
        "ar_group_table",
        "ar_group_table_copy",
        "rn_sub_group_direction_tbl",
        "rn_gen_string_tbl",
        "rn_gen_by_sub_group_prio",
        "rn_rcv_string",
        "rn_xmit_port_mask",
        "SMP_VPortState",
        "SMP_VPortInfo",
        "SMP_VPortGUIDInfo",
        "SMP_VirtualizationInfo",
        "SMP_VNodeInfo",
        "SMP_RouterInfo",
        "SMP_AdjSiteLocalSubnTbl",
        "SMP_NextHopTbl",
        "SMP_SwitchPortStateTable",
        "SMP_AdjSubnetsRouterLIDInfoTable",
        "SMP_RouterLIDTable",
        "WHBFConfig",
        "HBFConfig",
        "SMP_pFRNConfig",
        "SMP_ProfilesConfig",
        "SMP_CreditWatchdogConfig",
        "SMP_BERConfig",
        "SMP_EntryPlaneFilterConfig",
        "SMP_EndPortPlaneFilterConfig",
    };
    // Guards the list itself: a label dropped or added by accident is reported here before any
    // output is compared.
    ASSERT_EQ(labels.size(), 51u);
    auto lines = Lines(Print("SMP_MADS", nullptr));
    // The total also catches a change inside a member, such as an extra field or a shorter array,
    // which leaves the labels the same. Any layout change that adds or removes printed lines must
    // update it.
    EXPECT_EQ(lines.size(), 3059u);
    std::vector<std::string> got;
    for (const auto& l : lines) {
        // A member label has no leading tab and ends in a colon. The main heading ends in equals
        // signs and nested fields start with a tab, so both are dropped. The empty() test must
        // come first, since l[0] and back() need at least one character.
        if (!l.empty() && l[0] != '\t' && l.back() == ':') {
            got.push_back(l.substr(0, l.size() - 1));
        }
    }
    EXPECT_EQ(got, labels);
}

} // namespace
