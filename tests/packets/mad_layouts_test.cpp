// MAD headers, envelopes, SMP attributes and vendor pages against bytes and
// texts written down from the formats, independent of the data files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packets/layout_registry.h"
#include "packets/layout_text.h"
#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/mad_raw_buffers.h"
#include "packets/layouts/shared_value_records.h"
#include "packets/layouts/smp_node_port.h"
#include "packets/layouts/vs_diagnostic_data.h"
#include "packets/layouts/vs_switch_network.h"

// Checks the pack, unpack, print and dump functions of single layouts against literal bytes and
// text. Typically a test clears a record with Zeroed, sets a few members, packs into a buffer and
// compares slices at fixed offsets; others go from bytes to record or capture a dump. The prefill
// of the buffer carries meaning: zeros show where a field lands, 0xFF or 0xEE shows which bits
// pack leaves alone. An attribute inside a MAD takes two steps, the envelope and then the
// attribute at its offset in the same buffer.
extern "C" const layout_registry_entry mad_layouts_layout_registry[];
extern "C" const unsigned int mad_layouts_layout_registry_len;

namespace {

using Bytes = std::vector<uint8_t>;
using zur::test::CaptureStream;

template <class T> T Zeroed()
{
    T r;
    // Clears padding as well as members, which matters to tests that compare whole records with
    // memcmp. T has to be a plain struct for this to be valid.
    std::memset(&r, 0, sizeof r);
    return r;
}

Bytes Slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + from, b.begin() + from + n);
}

const layout_registry_entry& Find(const std::string& name)
{
    for (unsigned i = 0; i < mad_layouts_layout_registry_len; ++i) {
        if (name == mad_layouts_layout_registry[i].name) {
            return mad_layouts_layout_registry[i];
        }
    }
    throw std::runtime_error("no layout " + name);
}

TEST(SmpAttributes, NodeInfoBytes)
{
    auto r = Zeroed<SMP_NodeInfo>();
    r.BaseVersion = 1;
    r.ClassVersion = 1;
    r.NodeType = 2;
    r.NumPorts = 0x24;
    r.LocalPortNum = 7;
    r.VendorID = 0x12345;
    Bytes b(40, 0);
    SMP_NodeInfo_pack(&r, b.data());
    EXPECT_EQ(Slice(b, 0, 4), (Bytes{0x01, 0x01, 0x02, 0x24}));
    // VendorID takes the last three bytes, high byte first, so 0x12345 becomes 01 23 45 after the
    // port number 7 in byte 36.
    EXPECT_EQ(Slice(b, 36, 4), (Bytes{0x07, 0x01, 0x23, 0x45}));
    auto back = Zeroed<SMP_NodeInfo>();
    SMP_NodeInfo_unpack(&back, b.data());
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

// Packs a zero record over all ones, so each field clears its bits and what stays 1 is reserved.
// Bits are numbered from the top of byte 0: 274 = 34 * 8 + 2 is the third bit from the top of byte
// 34.
TEST(SmpAttributes, PortInfoLeavesExactlyItsReservedBits)
{
    auto r = Zeroed<SMP_PortInfo>();
    Bytes b(64, 0xFF);
    SMP_PortInfo_pack(&r, b.data());
    std::vector<int> set;
    for (int bit = 0; bit < 512; ++bit) {
        if ((b[bit / 8] >> (7 - bit % 8)) & 1) {
            set.push_back(bit);
        }
    }
    EXPECT_EQ(set, (std::vector<int>{274, 275, 276, 416, 417, 418, 448, 504, 505, 506}));

    Bytes one(64, 0);
    // Byte 34 holds bits 272 to 279: two for MKeyProtBits, the reserved 274 to 276, then three for
    // LMC. All ones therefore gives 3 and 7, with the reserved ones reaching neither.
    one[34] = 0xFF;
    SMP_PortInfo_unpack(&r, one.data());
    EXPECT_EQ(r.MKeyProtBits, 3);
    EXPECT_EQ(r.LMC, 7);
}

// Mixes named and unnamed values in one dump: LinkDownDefState 3 is unknown while PortPhyState 3
// is DISABLED, so each member must use its own names.
TEST(SmpAttributes, EnumeratedValuesPrintNamesOrUnknown)
{
    struct Case {
        uint8_t port_state, down_def, phy_state;
        const char* want[3];
    };
    const Case cases[] = {
        {4,
         3,
         3,
         {"PortState            : ACTIVE (0x4)", "LinkDownDefState     : unknown (0x3)",
          "PortPhyState         : DISABLED (0x3)"}},
        {5,
         2,
         7,
         {"PortState            : unknown (0x5)", "LinkDownDefState     : POLLING (0x2)",
          "PortPhyState         : PHY_TEST (0x7)"}},
    };
    for (const Case& c : cases) {
        auto r = Zeroed<SMP_PortInfo>();
        r.PortState = c.port_state;
        r.LinkDownDefState = c.down_def;
        r.PortPhyState = c.phy_state;
        std::string text = CaptureStream([&](FILE* f) { SMP_PortInfo_dump(&r, f); });
        for (const char* line : c.want) {
            // The newlines on both sides make this match a whole line, not part of a longer one.
            EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
        }
    }
    auto sm = Zeroed<SMP_SMInfo>();
    sm.SmState = 3;
    EXPECT_NE(CaptureStream([&](FILE* f) {
                  SMP_SMInfo_dump(&sm, f);
              }).find("SmState              : MASTER (0x3)\n"),
              std::string::npos);
    sm.SmState = 4;
    EXPECT_NE(CaptureStream([&](FILE* f) {
                  SMP_SMInfo_dump(&sm, f);
              }).find("SmState              : unknown (0x4)\n"),
              std::string::npos);
}

TEST(SmpAttributes, SmallAttributeBytes)
{
    auto sm = Zeroed<SMP_SMInfo>();
    sm.Priority = 10;
    sm.SmState = 3;
    Bytes b(24, 0);
    SMP_SMInfo_pack(&sm, b.data());
    EXPECT_EQ(b[20], 0xA3);

    auto t = Zeroed<SMP_TempSensing>();
    t.tss = 1;
    // 0x7FF fills the low 11 bits of bytes 6 and 7, giving 07 FF; wtgm 3 lands in bits 3 and 4 of
    // the last byte, 3 << 3 = 0x18.
    t.current_temp = 0x7FF;
    t.wtgm = 3;
    Bytes tb(16, 0);
    SMP_TempSensing_pack(&t, tb.data());
    EXPECT_EQ(tb, (Bytes{0, 0, 0, 0x01, 0, 0, 0x07, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x18}));
    Bytes high(16, 0);
    // 0xF8 sets only the top five bits of each 16-bit slot, which lie outside the temperature
    // fields, so the four must add up to 0.
    high[4] = high[6] = high[8] = high[10] = 0xF8;
    SMP_TempSensing_unpack(&t, high.data());
    EXPECT_EQ(t.max_temp + t.current_temp + t.overtemp_warning_threshold_lo + t.overtemp_warning_threshold_hi,
              0);

    auto led = Zeroed<SMP_LedInfo>();
    led.LedMask = 1;
    Bytes lb(4, 0);
    SMP_LedInfo_pack(&led, lb.data());
    EXPECT_EQ(lb, (Bytes{0, 0, 0, 1}));
    Bytes top{0x80, 0, 0, 0};
    SMP_LedInfo_unpack(&led, top.data());
    EXPECT_EQ(led.LedMask, 0);
    // LedMask is the lowest bit of the dword and Reserved the 31 bits above it, so wire bit 31
    // arrives as Reserved bit 30.
    EXPECT_EQ(led.Reserved, 1u << 30);

    auto sw = Zeroed<SMP_SwitchInfo>();
    sw.ENP0 = 1;
    Bytes sb(64, 0);
    SMP_SwitchInfo_pack(&sw, sb.data());
    EXPECT_EQ(sb[16], 0x08);
    sw.ENP0 = 0;
    sw.InbEnfCap = 1;
    // Packs into the same buffer again: byte 16 must go from 0x08 to exactly 0x80, so pack has to
    // clear the old ENP0 bit as well as set the new one.
    SMP_SwitchInfo_pack(&sw, sb.data());
    EXPECT_EQ(sb[16], 0x80);
}

TEST(SmpAttributes, NodeDescriptionText)
{
    std::string text(64, 'n');
    text.replace(0, 6, "switch");
    Bytes b(text.begin(), text.end());
    auto r = Zeroed<SMP_NodeDesc>();
    SMP_NodeDesc_unpack(&r, b.data());
    // strlen stops at 64 only because the record has a NUL after the 64 wire bytes, which hold
    // none themselves.
    EXPECT_EQ(std::strlen(r.Byte), 64u);
    EXPECT_EQ(CaptureStream([&](FILE* f) { SMP_NodeDesc_print(&r, f, 2); }),
              "\t\t======== SMP_NodeDesc ========\nByte                 : \"" + text + "\"\n");

    // Filled by hand without a NUL: the print stops at the member's end.
    std::memset(&r, 'x', sizeof r);
    EXPECT_EQ(CaptureStream([&](FILE* f) { SMP_NodeDesc_dump(&r, f); }),
              "======== SMP_NodeDesc ========\nByte                 : \"" + std::string(64, 'x') + "\"\n");
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(CaptureStream([&](FILE* f) { SMP_NodeDesc_dump(&r, f); }),
              "======== SMP_NodeDesc ========\nByte                 : \"\"\n");
}

TEST(MadHeaders, FieldBytes)
{
    auto h = Zeroed<MAD_Header_Common>();
    h.Method = 0x01;
    h.ClassVersion = 0x01;
    h.MgmtClass = 0x81;
    h.BaseVersion = 0x01;
    h.TID_Block_Element = 0x0102030405060708ull;
    h.AttributeID = 0x0015;
    h.AdditionalStatus = 0x0001;
    Bytes b(24, 0);
    MAD_Header_Common_pack(&h, b.data());
    EXPECT_EQ(Slice(b, 0, 4), (Bytes{0x01, 0x81, 0x01, 0x01}));
    EXPECT_EQ(Slice(b, 8, 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x15, 0x00, 0x01}));

    struct DrCase {
        uint8_t d;
        uint16_t status;
        Bytes want;
    };
    // D is the top bit of byte 4 and Status the 15 bits below it. Each case sets one and clears
    // the other, so a bit leaking across would show: D alone gives 80 00, Status 0x7FFF gives 7F
    // FF.
    for (const DrCase& c : {DrCase{1, 0, {0x80, 0x00}}, DrCase{0, 0x7FFF, {0x7F, 0xFF}}}) {
        auto dr = Zeroed<MAD_Header_SMP_Direct_Routed>();
        dr.D = c.d;
        dr.Status = c.status;
        dr.HopPointer = 0x11;
        dr.HopCounter = 0x22;
        Bytes db(24, 0);
        MAD_Header_SMP_Direct_Routed_pack(&dr, db.data());
        EXPECT_EQ(Slice(db, 4, 4), (Bytes{c.want[0], c.want[1], 0x11, 0x22}));
    }

    struct RmppCase {
        uint8_t resp_time, flags, byte26;
    };
    // Byte 26 holds RRespTime in its upper five bits and RMPPFlags in the lower three: 0x14 << 3
    // is 0xA0, plus 3 gives 0xA3, and 0x1F << 3 gives 0xF8.
    for (const RmppCase& c : {RmppCase{0x14, 0x3, 0xA3}, RmppCase{0x1F, 0, 0xF8}}) {
        auto r = Zeroed<MAD_Header_Common_With_RMPP>();
        r.RRespTime = c.resp_time;
        r.RMPPFlags = c.flags;
        Bytes rb(36, 0);
        MAD_Header_Common_With_RMPP_pack(&r, rb.data());
        EXPECT_EQ(rb[26], c.byte26);
        auto back = Zeroed<MAD_Header_Common_With_RMPP>();
        MAD_Header_Common_With_RMPP_unpack(&back, rb.data());
        EXPECT_EQ(back.RRespTime, c.resp_time);
        EXPECT_EQ(back.RMPPFlags, c.flags);
    }
    auto r = Zeroed<MAD_Header_Common_With_RMPP>();
    r.RMPPType = 4;
    EXPECT_NE(CaptureStream([&](FILE* f) {
                  MAD_Header_Common_With_RMPP_dump(&r, f);
              }).find("\nRMPPType             : ABORT_PKT (0x4)\n"),
              std::string::npos);
    r.RMPPType = 5;
    EXPECT_NE(CaptureStream([&](FILE* f) {
                  MAD_Header_Common_With_RMPP_dump(&r, f);
              }).find("\nRMPPType             : unknown (0x5)\n"),
              std::string::npos);
}

// Packs a zero record over 0xFF; unlike in SMP_PortInfo, no bit may stay 1, so the reserved parts
// of an envelope are written too. That is why an envelope has to be packed before anything placed
// inside it.
TEST(MadEnvelopes, EveryEnvelopeCoversAllBytes)
{
    for (const char* name :
         {"MAD_SMP_LID_Routed", "MAD_SMP_Direct_Routed", "MAD_PerformanceManagement", "MAD_CongestionControl",
          "MAD_AggregationManagement", "MAD_Class_C", "MAD_SubnetAdministartion", "MAD_VendorSpec"}) {
        const layout_registry_entry& e = Find(name);
        std::vector<uint8_t> record(e.record_size, 0);
        Bytes b(256, 0xFF);
        e.pack(record.data(), b.data());
        EXPECT_EQ(b, Bytes(256, 0)) << name;
        EXPECT_EQ(e.size, 256u) << name;
    }
}

TEST(MadEnvelopes, KeyAndDataOffsets)
{
    auto sa = Zeroed<MAD_SubnetAdministartion>();
    sa.Sm_Key = 0x1112131415161718ull;
    sa.AttributeOffset = 0x2122;
    sa.ComponentMask = 0x3132333435363738ull;
    sa.Data.DWORD[0] = 0x41424344;
    Bytes b(256, 0);
    MAD_SubnetAdministartion_pack(&sa, b.data());
    EXPECT_EQ(Slice(b, 36, 8), (Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
    EXPECT_EQ(Slice(b, 44, 2), (Bytes{0x21, 0x22}));
    EXPECT_EQ(Slice(b, 48, 8), (Bytes{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}));
    EXPECT_EQ(Slice(b, 56, 4), (Bytes{0x41, 0x42, 0x43, 0x44}));

    auto dr = Zeroed<MAD_SMP_Direct_Routed>();
    dr.DrSLID = 0xFFFF;
    dr.DrDLID = 0x0001;
    // Takes the first byte of one path and the last of the other: InitPath starts at 128, and
    // RetPath's 64 bytes end at 255.
    dr.InitPath.BYTE[0] = 0xA1;
    dr.RetPath.BYTE[63] = 0xB2;
    Bytes d(256, 0);
    MAD_SMP_Direct_Routed_pack(&dr, d.data());
    EXPECT_EQ(Slice(d, 32, 4), (Bytes{0xFF, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(d[128], 0xA1);
    EXPECT_EQ(d[255], 0xB2);
}

// Spells out the whole dump, so member order, label padding, number widths and indentation are all
// fixed by it. The members of the header and of Data sit one tab deeper, while the ten reserved
// dwords stay at the top level. Together 24 + 10 * 4 + 48 * 4 bytes make the 256.
TEST(MadEnvelopes, AllZeroPerformanceManagementPrint)
{
    std::string want = "======== MAD_PerformanceManagement ========\n"
                       "MAD_Header_Common:\n"
                       "\t======== MAD_Header_Common ========\n"
                       "\tMethod               : 0x0\n"
                       "\tClassVersion         : 0x0\n"
                       "\tMgmtClass            : 0x0\n"
                       "\tBaseVersion          : 0x0\n"
                       "\tClassSpecific        : 0x0\n"
                       "\tStatus               : 0x0\n"
                       "\tTID_Block_Element    : 0x0000000000000000\n"
                       "\tAdditionalStatus     : 0x0\n"
                       "\tAttributeID          : 0x0\n"
                       "\tAttributeModifier    : 0x00000000\n";
    char line[64];
    for (int i = 0; i < 10; ++i) {
        snprintf(line, sizeof line, "Reserved_Dword_%03d  : 0x00000000\n", i);
        want += line;
    }
    want += "Data:\n\t======== PerfManagement_MAD_Data_Block_Element ========\n";
    for (int i = 0; i < 48; ++i) {
        snprintf(line, sizeof line, "\tDWORD_%03d           : 0x00000000\n", i);
        want += line;
    }
    auto r = Zeroed<MAD_PerformanceManagement>();
    EXPECT_EQ(CaptureStream([&](FILE* f) { MAD_PerformanceManagement_dump(&r, f); }), want);
}

TEST(MadInTwoSteps, TemperatureThroughLidRoutedSmp)
{
    auto env = Zeroed<MAD_SMP_LID_Routed>();
    env.MAD_Header_Common.BaseVersion = 1;
    env.MAD_Header_Common.MgmtClass = 0x01;
    env.MAD_Header_Common.Method = 0x81;
    auto t = Zeroed<SMP_TempSensing>();
    t.current_temp = 0x123;
    t.max_temp = 0x456;
    Bytes mad(256, 0);
    MAD_SMP_LID_Routed_pack(&env, mad.data());
    // The order matters: the envelope writes all 256 bytes, so packing it second would overwrite
    // the temperatures with its zero Data.
    SMP_TempSensing_pack(&t, mad.data() + 64);

    auto env_back = Zeroed<MAD_SMP_LID_Routed>();
    auto t_back = Zeroed<SMP_TempSensing>();
    MAD_SMP_LID_Routed_unpack(&env_back, mad.data());
    SMP_TempSensing_unpack(&t_back, mad.data() + 64);
    EXPECT_EQ(env_back.MAD_Header_Common.Method, 0x81);
    EXPECT_EQ(t_back.current_temp, 0x123);
    EXPECT_EQ(t_back.max_temp, 0x456);
    EXPECT_EQ(env_back.Data.DWORD[1], 0x04560123u); // bytes 68 to 71 as the envelope sees them
}

TEST(MadInTwoSteps, DiagnosticPagesThroughVendorMad)
{
    Bytes mad(256, 0);
    auto env = Zeroed<MAD_VendorSpec>();
    env.MAD_Header_Common.MgmtClass = 0x0A;
    MAD_VendorSpec_pack(&env, mad.data());
    // The attribute starts at byte 32 of the MAD. Of its bytes 2 and 3 only the low nibbles are
    // revisions, so 0x12 and 0x34 must come back as 2 and 4.
    mad[32 + 2] = 0x12;
    mad[32 + 3] = 0x34;
    for (int i = 0; i < 216; ++i) {
        // Each data byte holds its own offset, so a value read back names its place: 0x78797A7B
        // comes from offset 0x78 = 120, and 0x9C9D9E9F from 156. The 216 bytes from 40 end at the
        // MAD's last byte.
        mad[40 + i] = uint8_t(i);
    }
    auto dd = Zeroed<VS_DiagnosticData>();
    VS_DiagnosticData_unpack(&dd, mad.data() + 32);
    EXPECT_EQ(dd.BackwardRevision, 2);
    EXPECT_EQ(dd.CurrentRevision, 4);

    auto p0 = Zeroed<VS_DC_TransportErrorsAndFlowsV2>();
    // The first unpack leaves the page as raw wire bytes in gen_set; a page's own unpack turns
    // them into numbers, and both pages here read the same bytes.
    VS_DC_TransportErrorsAndFlowsV2_unpack(&p0, dd.data_set.gen_set.data);
    EXPECT_EQ(p0.rq_num_lle, 0x00010203u);
    EXPECT_EQ(p0.sq_num_ldb_drops, 0x78797A7Bu);
    auto p1 = Zeroed<VS_DC_Page1LatestVersion>();
    VS_DC_Page1LatestVersion_unpack(&p1, dd.data_set.gen_set.data);
    EXPECT_EQ(p1.odp_rx_req, 0x9C9D9E9Fu);
}

TEST(DiagnosticData, RoundTripKeepsReservedBits)
{
    Bytes b(224);
    for (size_t i = 0; i < b.size(); ++i) {
        // Gives bytes 2 and 3 the values 0xA7 and 0xA6, with bits set in both nibbles, so the loss
        // of the high nibble is visible.
        b[i] = uint8_t(0xA5 ^ i);
    }
    auto dd = Zeroed<VS_DiagnosticData>();
    VS_DiagnosticData_unpack(&dd, b.data());
    EXPECT_EQ(std::memcmp(dd.data_set.gen_set.data, b.data() + 8, 216), 0);
    Bytes out(224, 0);
    VS_DiagnosticData_pack(&dd, out.data());
    for (size_t i : {0, 1, 4, 5, 6, 7}) {
        EXPECT_EQ(out[i], 0) << i;
    }
    EXPECT_EQ(out[2], b[2] & 0x0F);
    EXPECT_EQ(out[3], b[3] & 0x0F);
    EXPECT_EQ(Slice(out, 8, 216), Slice(b, 8, 216));
    Bytes over(224, 0xFF);
    VS_DiagnosticData_pack(&dd, over.data());
    // Over 0xFF the high nibble keeps the buffer's ones: 0xA7 gives 0xF7, where the zeroed buffer
    // gave 0x07.
    EXPECT_EQ(over[2], b[2] | 0xF0);
    EXPECT_EQ(Slice(over, 4, 4), Bytes(4, 0xFF));
}

// The dump prints data_set through one union member after another, all over the same stored bytes.
// Page views read them as host integers, so 00 00 00 01 shows as 0x01000000 on a little-endian
// host, while gen_set shows data_003 as 0x1.
TEST(DiagnosticData, PrintShowsStoredBytesThroughEveryUnionMember)
{
    Bytes b(224, 0);
    b[2] = 0x02;
    b[3] = 0x04;
    b[8 + 3] = 0x01; // the data set begins 00 00 00 01
    auto dd = Zeroed<VS_DiagnosticData>();
    VS_DiagnosticData_unpack(&dd, b.data());
    std::string text = CaptureStream([&](FILE* f) { VS_DiagnosticData_dump(&dd, f); });
    const std::string head = "======== VS_DiagnosticData ========\n"
                             "CurrentRevision      : 0x4\n"
                             "BackwardRevision     : 0x2\n"
                             "data_set:\n"
                             "\t======== DD_set ========\n"
                             "\tTransportErrorsAndFlowsV2:\n"
                             "\t\t======== VS_DC_TransportErrorsAndFlowsV2 ========\n"
                             "\t\trq_num_lle           : 0x01000000\n"
                             "\t\tsq_num_lle           : 0x00000000\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    for (const char* line :
         {"\n\t\trq_num_retrans_rsync : 0x00000000\n", "\n\tPage1LatestVersion:\n",
          "\n\tPage255LatestVersion:\n", "\n\t\trq_cwc_reconnect_probable_current_connection : 0x00000000\n",
          "\n\tgen_set:\n\t\t======== DataBuffer ========\n\t\tdata_000            : 0x0\n"
          "\t\tdata_001            : 0x0\n\t\tdata_002            : 0x0\n"
          "\t\tdata_003            : 0x1\n",
          "\n\t\tdata_215            : 0x0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const std::string tail = "\n\t\tdata_215            : 0x0\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The whole dump, written down from the page tables: every page view reads
// the stored bytes in host order (this fixture is little-endian).
TEST(DiagnosticData, WholeDumpOfAnUnpackedAttribute)
{
    Bytes b(224, 0);
    b[2] = 0x02;
    b[3] = 0x04;
    for (int i = 0; i < 216; ++i) {
        // Since 7 is odd, the 216 bytes are all different, so a view reading from the wrong offset
        // changes the text. The first four are 03 0A 11 18, read on this host as 0x18110A03.
        b[8 + i] = uint8_t(i * 7 + 3);
    }
    auto dd = Zeroed<VS_DiagnosticData>();
    VS_DiagnosticData_unpack(&dd, b.data());
    std::ifstream golden(std::string(ZUR_TEST_SOURCE_DIR) + "/tests/packets/data/vs_diagnostic_data_dump.txt");
    ASSERT_TRUE(golden.is_open());
    // Stream-buffer iterators keep whitespace and newlines as they are; the inner parentheses keep
    // this from being parsed as a function declaration.
    const std::string want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(CaptureStream([&](FILE *f) { VS_DiagnosticData_dump(&dd, f); }), want);
}

TEST(SharedRecords, ValueBytes)
{
    auto u = Zeroed<uint64bit>();
    u.High = 0x102;
    u.Low = 0x304;
    Bytes b(8, 0);
    uint64bit_pack(&u, b.data());
    EXPECT_EQ(b, (Bytes{0, 0, 1, 2, 0, 0, 3, 4}));
    auto g = Zeroed<GID_Block_Element>();
    for (int i = 0; i < 4; ++i) {
        g.DWord[i] = uint32_t(i + 1);
    }
    Bytes gb(16, 0);
    GID_Block_Element_pack(&g, gb.data());
    EXPECT_EQ(gb, (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}));
    auto m = Zeroed<UINT256>();
    m.Mask_31_0 = 1;
    Bytes mb(32, 0);
    UINT256_pack(&m, mb.data());
    // Mask_31_0 is the low dword and goes last on the wire, so its lowest bit is in byte 31.
    EXPECT_EQ(mb[31], 1);
    auto tid = Zeroed<TID_Block_Element>();
    Bytes tb{0, 0, 0, 1, 0, 0, 0, 2};
    TID_Block_Element_unpack(&tid, tb.data());
    EXPECT_EQ(CaptureStream([&](FILE* f) { TID_Block_Element_dump(&tid, f); }),
              "======== TID_Block_Element ========\nHigh                 : 0x00000001\nLow                  "
              ": 0x00000002\n");
}

TEST(SwitchNetwork, RecordPlaces)
{
    auto r = Zeroed<VS_SwitchNetworkInfo>();
    r.ipv4_record_arr[0].ipv4 = 0x0A000001;
    r.ipv6_record_arr[2].ipv6[0] = 0xFE;
    // Element 2 starts at byte 104 and its netmask follows the 16 address bytes, so netmask[15] is
    // byte 104 + 31.
    r.ipv6_record_arr[2].netmask[15] = 0x77;
    // 0xEE marks what pack skips: the first 8 bytes must keep it.
    Bytes b(168, 0xEE);
    VS_SwitchNetworkInfo_pack(&r, b.data());
    EXPECT_EQ(Slice(b, 0, 8), Bytes(8, 0xEE));
    EXPECT_EQ(Slice(b, 8, 4), (Bytes{10, 0, 0, 1}));
    EXPECT_EQ(b[104], 0xFE);
    EXPECT_EQ(b[104 + 31], 0x77);
    std::string text = CaptureStream([&](FILE* f) { VS_SwitchNetworkInfo_dump(&r, f); });
    // An element's label carries its index in three digits and stays at the outer level; its
    // heading and members move in one tab.
    EXPECT_NE(
        text.find("ipv6_record_arr_002:\n\t======== ipv6_record ========\n\tipv6_000            : 0xfe\n"),
        std::string::npos);
}

} // namespace
