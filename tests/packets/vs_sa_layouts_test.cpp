// Vendor-specific mirroring, general information, counter and access-register
// attributes, the vendor class union, the multicast member record and the
// external packets union, against bytes and texts written down from the
// formats, independent of the data files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packets/layout_cases.h"
#include "packets/layouts/access_registers.h"
#include "packets/layouts/class_unions.h"
#include "packets/layouts/sa_mcm_member.h"
#include "packets/layouts/vs_general_counters.h"
#include "packets/layouts/vs_mirroring.h"

namespace {

using namespace zur::test;

// Whole-line match: the label, its padding and the value must all agree, so a change in column
// width fails the lookup just as a wrong value does.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each case names a layout, how to fill its record, the byte the buffer holds beforehand, and the
// bytes expected at given offsets. A background of 0 shows where a field lands; a nonzero one
// shows which bits the packer leaves alone. A null fill stands for an all-zero record.
TEST(VsMirroring, PackedBytes)
{
    // In the agent, e is the top bit of byte 4, with be and tr at the bottom, so setting all three
    // gives 0x83. Packing zeros over 0xFF leaves 0x78 there, since bits 3 to 6 belong to no field.
    // In the same way span_type keeps the upper nibble of byte 7 (0xF0), and the 13-bit
    // truncation_size keeps the top three bits of byte 10 (0xE0).
    ExpectPacks({
        {"VS_MirroringAgent",
         FILL(VS_MirroringAgent, r.port = 7, r.e = 1, r.qos = 0, r.be = 1, r.tr = 1, r.span_type = 11,
              r.truncation_size = 0x1FFF),
         0,
         {{0, {0, 0, 0, 0x07, 0x83, 0, 0, 0x0B, 0, 0, 0x1F, 0xFF}}}},
        {"VS_MirroringAgent", nullptr, 0xFF, {{4, {0x78, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xE0, 0x00}}}},
        {"VS_MirroringInfo",
         FILL(VS_MirroringInfo, r.cap_mirror_agents = 1, r.cap_rspan_mirror_agents = 2, r.cap_cb_set = 3,
              r.cap_cbm_filter = 4, r.fast_recovery_supported = 1),
         0,
         {{0, {0, 0, 0x01, 0x02, 0, 0, 0x03, 0x04, 0x80}}}},
        {"VS_Encapsulation_LocalSPAN",
         FILL(VS_Encapsulation_LocalSPAN, r.vl = 0xA),
         0,
         {{0,
           [] {
               // The whole 80-byte form is compared, because the local form owns just the low
               // nibble of byte 15 and everything else must stay as the background left it.
               Bytes b(80, 0);
               b[15] = 0x0A;
               return b;
           }()}}},
        {"VS_Encapsulation_LocalSPAN",
         FILL(VS_Encapsulation_LocalSPAN, r.vl = 0xA),
         0xFF,
         {{0,
           [] {
               // Same record over 0xFF: the upper nibble of byte 15 survives next to vl, giving
               // 0xFA rather than 0x0A.
               Bytes b(80, 0xFF);
               b[15] = 0xFA;
               return b;
           }()}}},
        {"VS_Encapsulation_RemoteSPANLocalUD",
         FILL(VS_Encapsulation_RemoteSPANLocalUD, r.ar = 1),
         0,
         {{64, {0x40, 0, 0, 0}}}},
        {"VS_Encapsulation_RemoteSPANGlobalUD",
         FILL(VS_Encapsulation_RemoteSPANGlobalUD, r.ar = 1),
         0,
         {{64, {0x40, 0, 0, 0}}}},
        {"VS_Encapsulation_RemoteSPANLocalUD",
         FILL(VS_Encapsulation_RemoteSPANLocalUD, r.psn_init_val = 0x12345),
         0,
         {{64, {0x00, 0x01, 0x23, 0x45}}}},
        {"VS_Encapsulation_RemoteSPANGlobalUD",
         FILL(VS_Encapsulation_RemoteSPANGlobalUD, r.psn_init_val = 0x12345),
         0,
         {{64, {0x00, 0x01, 0x23, 0x45}}}},
        {"VS_Encapsulation_RemoteSPANLocalUD",
         FILL(VS_Encapsulation_RemoteSPANLocalUD, r.m = 1),
         0,
         {{57, {0x40}}}},
        {"VS_Encapsulation_RemoteSPANGlobalUD",
         FILL(VS_Encapsulation_RemoteSPANGlobalUD, r.m = 1),
         0,
         {{57, {0x40}}}},
        {"VS_Encapsulation_RemoteSPANLocalUD",
         FILL(VS_Encapsulation_RemoteSPANLocalUD, r.se = 1),
         0,
         {{57, {0x80}}}},
        {"VS_Encapsulation_RemoteSPANGlobalUD",
         FILL(VS_Encapsulation_RemoteSPANGlobalUD, r.se = 1),
         0,
         {{57, {0x80}}}},
        {"VS_Encapsulation_RemoteSPANGlobalUD",
         FILL(VS_Encapsulation_RemoteSPANGlobalUD, r.tclass = 0xAB, r.flow_label = 0xCDEF1,
              r.hop_limit = 0x40, r.sgid.DWord[0] = 0xFE800000, r.dgid.DWord[3] = 0x01020304),
         0,
         {{16, {0x0A, 0xBC, 0xDE, 0xF1, 0, 0, 0, 0x40, 0xFE, 0x80}}, {52, {1, 2, 3, 4}}}},
        {"VS_MirroringGlobalTrigger",
         FILL(VS_MirroringGlobalTrigger, r.err_notifications = 1),
         0,
         {{4, {0x10}}}},
        {"VS_MirroringGlobalTrigger", FILL(VS_MirroringGlobalTrigger, r.enable = 1), 0, {{4, {0x80}}}},
        {"VS_MirroringGlobalTrigger",
         FILL(VS_MirroringGlobalTrigger, r.noraml_notifications = 1),
         0,
         {{4, {0x40}}}},
        {"VS_CongestionMirroring",
         FILL(VS_CongestionMirroring, r.thr_high = 0x3FF, r.thr_low = 0x155),
         0,
         {{14, {0x03, 0xFF, 0, 0, 0x01, 0x55}}}},
        {"VS_CongestionMirroring",
         FILL(VS_CongestionMirroring, r.thr_high = 0x3FF, r.thr_low = 0x155),
         0xA8,
         {{14, {0xAB, 0xFF, 0xA8, 0xA8, 0xA9, 0x55}}}},
    });
}

// The encapsulation is a union of 80 bytes at offset 16, and span_type says which form it holds.
// The codec must not interpret that value: it carries the bytes through the raw member, so a round
// trip is exact for the listed span types, whether or not a form is tied to them.
TEST(VsMirroring, AgentMovesTheEncapsulationBytesWhateverTheSpanType)
{
    for (uint8_t span : {0, 4, 10, 11, 15}) {
        // 96 bytes is the full agent: 16 bytes of header followed by the 80-byte encapsulation.
        // span_type sits in the low nibble of byte 7, so 15 is the largest value the loop can use.
        Bytes buf(96, 0);
        buf[7] = span;
        Bytes encap = Seq(0x20, 80);
        std::copy(encap.begin(), encap.end(), buf.begin() + 16);
        VS_MirroringAgent r;
        std::memset(&r, 0, sizeof r);
        VS_MirroringAgent_unpack(&r, buf.data());
        EXPECT_EQ(r.span_type, span);
        EXPECT_EQ(Bytes(r.encapsulation.raw.data, r.encapsulation.raw.data + 80), encap) << int(span);
        // The 0xEE background differs from the zeroed input buffer, so an encapsulation byte that
        // the packer skipped would show up in the comparison.
        Bytes again(96, 0xEE);
        VS_MirroringAgent_pack(&r, again.data());
        EXPECT_EQ(Bytes(again.begin() + 16, again.end()), encap) << int(span);
    }
    // Reads the same bytes through a typed form. Since byte n holds 0x20 + n, an expected value
    // gives away its offset: dlid 0x2223 comes from bytes 2 and 3, and src_qp 0x696A6B from bytes
    // 73 to 75. vl is the low nibble of byte 15, so 0x2F yields 0xF.
    Bytes encap = Seq(0x20, 80);
    VS_Encapsulation_RemoteSPANLocalUD ud;
    std::memset(&ud, 0, sizeof ud);
    VS_Encapsulation_RemoteSPANLocalUD_unpack(&ud, encap.data());
    EXPECT_EQ(ud.dlid, 0x2223);
    EXPECT_EQ(ud.src_qp, 0x696A6Bu);
    EXPECT_EQ(ud.vl, 0x2F & 0xF);
}

// Compares the complete text, one more tab per nesting level. All the union members are printed
// one after another whatever span_type says, so the local form and both remote forms appear even
// though 11 is set.
TEST(VsMirroring, AgentPrintAtThreeLevels)
{
    std::string want = "======== VS_MirroringAgent ========\n"
                       "port                 : 0x3\n"
                       "span_type            : 0xb\n"
                       "tr                   : 0x0\n"
                       "be                   : 0x0\n"
                       "qos                  : 0x0\n"
                       "e                    : 0x1\n"
                       "truncation_size      : 0x1fff\n"
                       "encapsulation:\n"
                       "\t======== VS_Encapsulation ========\n"
                       "\tlocal_span:\n"
                       "\t\t======== VS_Encapsulation_LocalSPAN ========\n"
                       "\t\tvl                   : 0x0\n"
                       "\tremote_span_local_ud:\n"
                       "\t\t======== VS_Encapsulation_RemoteSPANLocalUD ========\n";
    // The local and global remote forms begin with the same seven fields and end with the same
    // eight. The global form puts flow_label, tclass, hop_limit and the two GIDs between them, so
    // the shared runs are built once and used twice.
    const std::string head = "\t\tdlid                 : 0x0\n"
                             "\t\tdpa                  : 0x0\n"
                             "\t\tsl                   : 0x0\n"
                             "\t\tslid                 : 0x0\n"
                             "\t\tversion              : 0x0\n"
                             "\t\tswid                 : 0x0\n"
                             "\t\tvl                   : 0x0\n";
    const std::string tail = "\t\tpkey                 : 0x0\n"
                             "\t\tm                    : 0x0\n"
                             "\t\tse                   : 0x0\n"
                             "\t\tdest_qp              : 0x0\n"
                             "\t\tpsn_init_val         : 0x0\n"
                             "\t\tar                   : 0x0\n"
                             "\t\tqkey                 : 0x00000000\n"
                             "\t\tsrc_qp               : 0x0\n";
    std::string gid = "\t\t\t======== GID_Block_Element ========\n";
    // The index is padded by a fixed "00" prefix, which gives the three-digit form only while i is
    // a single digit; four words stay within that.
    for (int i = 0; i < 4; ++i) {
        gid += "\t\t\tDWord_00" + std::to_string(i) + "           : 0x00000000\n";
    }
    want += head + tail;
    want += "\tremote_span_global_ud:\n"
            "\t\t======== VS_Encapsulation_RemoteSPANGlobalUD ========\n";
    want += head;
    want += "\t\tflow_label           : 0x0\n"
            "\t\ttclass               : 0x0\n"
            "\t\thop_limit            : 0x0\n"
            "\t\tsgid:\n" +
            gid + "\t\tdgid:\n" + gid + tail;
    want += "\traw:\n"
            "\t\t======== VS_Encapsulation_RawData ========\n";
    char line[64];
    for (int i = 0; i < 80; ++i) {
        std::snprintf(line, sizeof line, "\t\tdata_%03d            : 0x0\n", i);
        want += line;
    }
    std::string got = Print("VS_MirroringAgent", FILL(VS_MirroringAgent, r.port = 3, r.span_type = 11,
                                                      r.e = 1, r.truncation_size = 0x1FFF));
    EXPECT_EQ(got, want);
    // The total adds up as 9 lines for the agent itself, 4 for the union header and local form, 17
    // for the local remote form, 32 for the global one and 82 for raw (label, header and 80
    // bytes).
    EXPECT_EQ(Lines(got).size(), 144u);
}

// The reverse direction: bytes are placed at the given offsets and the check reads the decoded
// fields. Several cases also set reserved bits, which must not leak into neighbouring fields.
TEST(VsGeneralInfo, UnpackedValues)
{
    // The first two cases are complements. 0xF8 0x1F sets exactly the five top bits of byte 6 and
    // the five low bits of byte 7, so both fields read 0x1F; 0x07 0xE0 sets all the other bits and
    // both read 0. For the per-lane counters, entry 7 starts at 4 + 7 * 8 = 60, and entry 6 must
    // stay 0 to prove the stride.
    ExpectUnpacks({
        {"HWInfo_Block_Element",
         {{6, {0xF8, 0x1F}}},
         CHECK(HWInfo_Block_Element, EXPECT_EQ(r.technology, 0x1F); EXPECT_EQ(r.pvs, 0x1F))},
        {"HWInfo_Block_Element",
         {{6, {0x07, 0xE0}}},
         CHECK(HWInfo_Block_Element, EXPECT_EQ(r.technology, 0); EXPECT_EQ(r.pvs, 0))},
        {"HWInfo_Block_Element",
         {{18, {0x00, 0x02, 0xC9, 0x01, 0x02, 0x03}}, {28, {0, 0, 0x0E, 0x10}}},
         CHECK(HWInfo_Block_Element, EXPECT_EQ(r.manufacturing_base_mac_32_47, 0x0002);
               EXPECT_EQ(r.manufacturing_base_mac_0_31, 0xC9010203u); EXPECT_EQ(r.UpTime, 3600u))},
        {"VendorSpec_PortLLRStatistics",
         {{1, {0x05}}, {4, Seq(1, 8)}, {84, Seq(0x11, 8)}, {92, {0xFF, 0xFF, 0x01, 0x02}}},
         CHECK(VendorSpec_PortLLRStatistics, EXPECT_EQ(r.PortSelect, 5);
               EXPECT_EQ(r.PortRcvCells, 0x0102030405060708ULL);
               EXPECT_EQ(r.PortErrorDetectionCounterLane3, 0x1112131415161718ULL);
               EXPECT_EQ(r.MaxRetransmissionRate, 0x0102))},
        {"VS_CreditWatchdogTimeoutCounters",
         {{60, Seq(1, 8)}, {124, Seq(0x11, 8)}},
         CHECK(VS_CreditWatchdogTimeoutCounters,
               EXPECT_EQ(r.credit_watchdog_timeout_per_vl[7], 0x0102030405060708ULL);
               EXPECT_EQ(r.credit_watchdog_timeout_per_vl[6], 0u);
               EXPECT_EQ(r.total_port_credit_watchdog_timeout, 0x1112131415161718ULL))},
        {"VS_FastRecoveryCounters",
         {{0, {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x05, 0x06}}, {40, {1, 2, 3, 4}}},
         CHECK(VS_FastRecoveryCounters, EXPECT_EQ(r.trigger, 1); EXPECT_EQ(r.PortSelect, 2);
               EXPECT_EQ(r.FieldSelect, 0x0304); EXPECT_EQ(r.counter_overflow, 0x0506);
               EXPECT_EQ(r.last_value_2, 0x01020304u))},
        {"VendorSpec_GeneralInfo",
         {{32, {0, 0x1F, 0x0A, 0x05}}, {48, {'M'}}, {96, {0, 7}}, {140, {0, 0, 0, 0x09}}},
         CHECK(VendorSpec_GeneralInfo, EXPECT_EQ(r.FWInfo.Major, 0x1F); EXPECT_EQ(r.FWInfo.SubMinor, 5);
               EXPECT_EQ(r.FWInfo.PSID.PSID[0], 'M'); EXPECT_EQ(r.SWInfo.Major, 7);
               EXPECT_EQ(r.CapabilityMask.capability3, 9u))},
    });
}

// Packs an all-ones record over 0xA5, so each byte reveals whether the packer touched it.
TEST(VsGeneralInfo, CreditWatchdogLeavesItsReservedBytes)
{
    VS_CreditWatchdogTimeoutCounters r;
    std::memset(&r, 0xFF, sizeof r);
    Bytes buf(144, 0xA5);
    VS_CreditWatchdogTimeoutCounters_pack(&r, buf.data());
    for (size_t i = 0; i < 144; ++i) {
        // Bytes 1 to 3 are the leading fields, 4 to 67 the eight 8-byte counters, and 124 to 131
        // the total. Byte 0, the gap from 68 to 123 and the tail from 132 are reserved and must
        // keep 0xA5.
        bool written = (i >= 1 && i <= 67) || (i >= 124 && i <= 131);
        ASSERT_EQ(buf[i], written ? 0xFF : 0xA5) << "byte " << i;
    }
    auto lines = Lines(Print("VS_CreditWatchdogTimeoutCounters", nullptr));
    EXPECT_EQ(lines[3], "credit_watchdog_timeout_per_vl_000 : 0x0000000000000000");
    EXPECT_EQ(lines[10], "credit_watchdog_timeout_per_vl_007 : 0x0000000000000000");
    EXPECT_EQ(lines[11], "total_port_credit_watchdog_timeout : 0x0000000000000000");
}

// PSID is stored as characters but printed as hex numbers, one line per byte, so 'M' appears as
// 0x4d.
TEST(VsGeneralInfo, PsidPrintsNumbersAndFirmwareReservedWordsFollowTheVersions)
{
    // Sixteen characters plus the terminator. The copy takes exactly 16, filling the PSID field
    // without a terminating null, so the field must not be handled as a C string.
    const char text[] = "MQ_1234567890ABC";
    std::string got = Print("PSID_Block_Element", [&](void* p) {
        std::memcpy(static_cast<PSID_Block_Element*>(p)->PSID, text, 16);
    });
    std::string want = "======== PSID_Block_Element ========\n";
    char line[64];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "PSID_%03d            : 0x%x\n", i, static_cast<unsigned>(text[i]));
        want += line;
    }
    EXPECT_EQ(got, want);
    EXPECT_NE(got.find("PSID_000            : 0x4d\n"), std::string::npos);

    auto fw = Lines(Print("FWInfo_Block_Element", FILL(FWInfo_Block_Element, r.INIKIT_Version = 0x10203)));
    auto at = std::find(fw.begin(), fw.end(), "Extended_SubMinor    : 0x00000000");
    ASSERT_NE(at, fw.end());
    // Comparing everything after Extended_SubMinor up to the end checks two things at once: the
    // four reserved words directly follow that field, and nothing is printed after them.
    EXPECT_EQ(
        std::vector<std::string>(at + 1, fw.end()),
        (std::vector<std::string>{"Reserved_000        : 0x00000000", "Reserved_001        : 0x00000000",
                                  "Reserved_002        : 0x00000000", "Reserved_003        : 0x00000000"}));
    EXPECT_TRUE(Has(fw, "INIKIT_Version       : 0x00010203"));
    EXPECT_TRUE(Has(fw, "PSID:"));
}

TEST(AccessRegisters, PackedAndUnpackedBytes)
{
    // Type and length share 16 bits, five for the type and eleven for the length: type 1 and
    // length 4 give 1 << 11 | 4 = 0x0804. Register data starts at byte 20 in the SMP form and byte
    // 4 in the GMP form, so the last elements, 43 and 219, land on bytes 63 and 223. Bytes left at
    // 0xEE are reserved.
    ExpectPacks({
        {"SMP_AccessRegister", FILL(SMP_AccessRegister, r.type_op = 1, r.len_op = 4), 0, {{0, {0x08, 0x04}}}},
        {"SMP_AccessRegister", FILL(SMP_AccessRegister, r.dr = 1, r.status = 0x7F), 0, {{2, {0xFF}}}},
        {"SMP_AccessRegister", FILL(SMP_AccessRegister, r.r = 1, r.method = 1), 0, {{6, {0x81}}}},
        {"SMP_AccessRegister",
         FILL(SMP_AccessRegister, r.tid_hi = 0x01020304, r.tid_lo = 0x05060708, r.type_reg = 0x1F,
              r.len_reg = 0x7FF, r.reg.data[43] = 0x99),
         0xEE,
         {{3, {0xEE}}, {8, Seq(1, 8)}, {16, {0xFF, 0xFF, 0xEE, 0xEE}}, {63, {0x99}}}},
        {"GMP_AccessRegister",
         FILL(GMP_AccessRegister, r.block = 1, r.reg_backward_rev = 2, r.reg_current_rev = 3,
              r.reg.data[219] = 7),
         0xEE,
         {{0, {0xEE, 0xE1, 0xE2, 0xE3}}, {223, {0x07}}}},
    });
    // The upper nibbles in bytes 1 to 3 are set to 0xF on purpose; the GMP fields are four bits
    // wide and must decode to 1, 2 and 3 regardless.
    ExpectUnpacks({
        {"GMP_AccessRegister",
         {{1, {0xF1, 0xF2, 0xF3}}, {4, Seq(1, 220)}},
         CHECK(GMP_AccessRegister, EXPECT_EQ(r.block, 1); EXPECT_EQ(r.reg_backward_rev, 2);
               EXPECT_EQ(r.reg_current_rev, 3); EXPECT_EQ(Bytes(r.reg.data, r.reg.data + 220), Seq(1, 220)))},
        {"SMP_AccessRegister",
         {{20, Seq(0x40, 44)}},
         CHECK(SMP_AccessRegister, EXPECT_EQ(Bytes(r.reg.data, r.reg.data + 44), Seq(0x40, 44)))},
    });
}

// Decodes two buffers that differ solely in reserved bytes 3, 18 and 19 and requires identical
// records.
TEST(AccessRegisters, SmpFormNeverReadsItsReservedBytes)
{
    SMP_AccessRegister a, b;
    // Both records are cleared first because memcmp compares their whole storage, including bytes
    // the unpacker may not set; stale stack contents there would make the comparison meaningless.
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    Bytes buf = Seq(1, 64);
    SMP_AccessRegister_unpack(&a, buf.data());
    buf[3] = buf[18] = buf[19] = 0xFF;
    SMP_AccessRegister_unpack(&b, buf.data());
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// The union's packer writes the fast recovery layout over its buffer, while the printer walks all
// sixteen members.
TEST(VendorClassUnion, PacksOnlyFastRecoveryFieldsAndPrintsSixteenMembers)
{
    EXPECT_EQ(VENDOR_SPECS_size(), 131072u);
    const auto& e = Find("VENDOR_SPECS");
    AnyRecord rec(e);
    // With every record byte 0xFF, the values written are the same whichever member they come
    // from, so the pattern of touched offsets is what identifies the layout used.
    std::memset(rec.get(), 0xFF, e.record_size);
    std::vector<uint8_t> buf(VENDOR_SPECS_size(), 0xA5);
    VENDOR_SPECS_pack(static_cast<const VENDOR_SPECS*>(rec.get()), buf.data());
    for (size_t i = 0; i < buf.size(); ++i) {
        // This is the footprint of the fast recovery counters: 44 bytes, less the reserved bytes 4
        // and 5. Everything beyond, up to the 131072-byte union size, must stay untouched.
        bool written = i < 44 && i != 4 && i != 5;
        ASSERT_EQ(buf[i], written ? 0xFF : 0xA5) << "byte " << i;
    }

    std::string text = Print("VENDOR_SPECS", nullptr);
    EXPECT_EQ(TopLabels(text),
              (std::vector<std::string>{
                  "VendorSpec_GeneralInfo", "VendorSpec_PortLLRStatistics", "VS_DiagnosticData",
                  "SMP_AccessRegister", "GMP_AccessRegister", "SMP_TempSensing", "VS_PortRNCounters",
                  "SMP_QosConfigSL", "VS_PortRoutingDecisionCounters", "VS_SwitchNetworkInfo",
                  "VS_MirroringInfo", "VS_MirroringAgent", "VS_MirroringGlobalTrigger",
                  "VS_CongestionMirroring", "VS_CreditWatchdogTimeoutCounters", "VS_FastRecoveryCounters"}));
    // For these two members the label is the member's name while the header carries the name of
    // the layout, and the two differ.
    EXPECT_NE(text.find("\nVS_PortRNCounters:\n\t======== port_rn_counters ========\n"), std::string::npos);
    EXPECT_NE(
        text.find("\nVS_PortRoutingDecisionCounters:\n\t======== port_routing_decision_counters ========\n"),
        std::string::npos);
    EXPECT_EQ(Lines(text).size(), 1153u);
}

TEST(SaMulticastMember, PackedBytes)
{
    // Selectors take the top two bits of a byte and the value the low six: MTU selector 2 with MTU
    // 4 gives 0x84, and rate selector 2 with rate 7 gives 0x87. SL, FlowLabel and HopLimit share
    // one word at byte 44. The last case packs zeros over 0xFF and expects 52 zero bytes, so
    // unlike the vendor layouts this one also clears its reserved bits.
    ExpectPacks({
        {"SA_MCMMemberRecord", FILL(SA_MCMMemberRecord, r.Scope = 2, r.JoinState = 1), 0, {{48, {0x21, 0}}}},
        {"SA_MCMMemberRecord", FILL(SA_MCMMemberRecord, r.ProxyJoin = 1), 0, {{48, {0, 0x80, 0, 0}}}},
        {"SA_MCMMemberRecord", FILL(SA_MCMMemberRecord, r.MTUSelector = 2, r.MTU = 4), 0, {{38, {0x84}}}},
        {"SA_MCMMemberRecord", FILL(SA_MCMMemberRecord, r.SL = 0xF), 0, {{44, {0xF0, 0, 0, 0}}}},
        {"SA_MCMMemberRecord",
         FILL(SA_MCMMemberRecord, r.FlowLabel = 0xFFFFF),
         0,
         {{44, {0x0F, 0xFF, 0xFF, 0}}}},
        {"SA_MCMMemberRecord",
         FILL(SA_MCMMemberRecord, r.MGID.DWord[0] = 0xFF120000, r.PortGID.DWord[3] = 0x01020304,
              r.Q_key = 0x80010000, r.MLID = 0xC001, r.P_Key = 0xFFFF, r.RateSelector = 2, r.Rate = 7,
              r.PacketLifeTimeSelector = 1, r.PacketLifeTime = 0x12, r.HopLimit = 0x40, r.TClass = 0x11),
         0,
         {{0, {0xFF, 0x12, 0, 0}},
          {28, {1, 2, 3, 4, 0x80, 0x01, 0, 0, 0xC0, 0x01, 0x00, 0x11, 0xFF, 0xFF, 0x87, 0x52}},
          {47, {0x40}}}},
        {"SA_MCMMemberRecord", nullptr, 0xFF, {{0, Bytes(52, 0)}}},
    });
}

// The outer union delegates to its vendor member, which in turn packs as fast recovery counters.
// Both packers run from the same storage into equally filled buffers, so any difference comes from
// the packers themselves.
TEST(ExternalPacketsUnion, PacksAsItsVendorMemberAndPrintsThirtyOneSections)
{
    EXPECT_EQ(PACKETS_EXTERNAL_size(), 16777216u);
    const auto& e = Find("PACKETS_EXTERNAL");
    AnyRecord rec(e);
    std::memset(rec.get(), 0xFF, e.record_size);
    // The inner buffer gets the outer size, larger than the vendor packer needs, so that the two
    // vectors can be compared whole.
    std::vector<uint8_t> outer(PACKETS_EXTERNAL_size(), 0xA5), inner(PACKETS_EXTERNAL_size(), 0xA5);
    PACKETS_EXTERNAL_pack(static_cast<const PACKETS_EXTERNAL*>(rec.get()), outer.data());
    VENDOR_SPECS_pack(&static_cast<const PACKETS_EXTERNAL*>(rec.get())->VENDOR_SPECS, inner.data());
    EXPECT_TRUE(outer == inner);
    // Equality alone would also hold if neither packer wrote anything. Bytes 43 and 44 pin the end
    // of the written range: the last counter byte is set and the next one is still background.
    EXPECT_EQ(outer[43], 0xFF);
    EXPECT_EQ(outer[44], 0xA5);

    std::string text = Print("PACKETS_EXTERNAL", nullptr);
    // Order matters here as well as content: the sections must come out in this sequence, ending
    // with the vendor union.
    EXPECT_EQ(TopLabels(text), (std::vector<std::string>{"IB_LRH",
                                                         "IB_RWH",
                                                         "IB_GRH",
                                                         "IB_BTH",
                                                         "IB_BTH_CNP",
                                                         "IB_RDETH",
                                                         "IB_DETH",
                                                         "IB_RETH",
                                                         "IB_AtomicETH",
                                                         "IB_AETH",
                                                         "IB_AtomicAckETH",
                                                         "IB_ImmDt",
                                                         "IB_IETH",
                                                         "ICRC",
                                                         "VCRC",
                                                         "MAD_Header_Common",
                                                         "MAD_Header_Common_With_RMPP",
                                                         "MAD_Header_SMP_Direct_Routed",
                                                         "MAD_SMP_Direct_Routed",
                                                         "MAD_SMP_LID_Routed",
                                                         "MAD_PerformanceManagement",
                                                         "MAD_SubnetAdministartion",
                                                         "SA_MCMMemberRecord",
                                                         "MAD_VendorSpec",
                                                         "MAD_CongestionControl",
                                                         "IB_ClassPortInfo",
                                                         "SMP_MADS",
                                                         "PERFORMANCE_MADS",
                                                         "AGGREGATION_MADS",
                                                         "CONGESTION_CONTOL",
                                                         "VENDOR_SPECS"}));
    EXPECT_EQ(Lines(text).size(), 8079u);
}

// Guards against a layout dropping out of the registry unnoticed. The count is exact, so adding or
// removing a layout means updating it here.
TEST(MadLayouts, EveryLayoutOfTheLibraryIsBuilt)
{
    EXPECT_EQ(mad_layouts_layout_registry_len, 246u);
}

} // namespace
