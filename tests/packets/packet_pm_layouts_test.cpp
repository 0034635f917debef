// Packet headers, ClassPortInfo, performance-management counters, sampling
// and the PM class union, against bytes and texts written down from the
// formats, independent of the data files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packets/layout_cases.h"
#include "packets/layouts/packet_headers.h"
#include "packets/layouts/pm_port_counters.h"
#include "packets/layouts/pm_sampling.h"

namespace {

using namespace zur::test;

// Packs records into byte buffers and prints them as text, then compares both with expected bytes
// and lines written out by hand. The table-driven cases name a layout, fill some fields, choose
// the byte the buffer holds beforehand and list the bytes expected at given offsets. A non-zero
// prefill tells a bit written as zero from a bit the pack skips, which an all-zero buffer cannot
// show. Cases that need more control call the pack, unpack and dump functions directly on a record
// cleared or flooded with memset. The tests share no state and can run in any order.
TEST(PacketHeaders, PackedBytes)
{
    // Multi-byte values land big-endian, and fields may straddle bytes. In IB_LRH, Vl 15 fills the
    // high nibble of byte 0 and PktLen 72 becomes 00 48 at bytes 4 and 5, whose top five bits
    // belong to Rsv5 (0x1F gives F8 00). In IB_GRH, TClass 0xFF covers the low nibble of byte 0
    // and the high nibble of byte 1, giving 0F F0. DGID.DWord[3] lands at 36 because DGID starts
    // at 24. The 0xAA and 0xFF prefills show that the bytes listed are really written: VCRC 0x1234
    // also clears the two bytes before it.
    ExpectPacks({
        {"IB_LRH",
         FILL(IB_LRH, r.Vl = 15, r.LNH = 2, r.DLID = 0xFFFF, r.PktLen = 72, r.SLID = 1),
         0xAA,
         {{0, {0xF0, 0x02, 0xFF, 0xFF, 0x00, 0x48, 0x00, 0x01}}}},
        {"IB_LRH", FILL(IB_LRH, r.PktLen = 0x7FF), 0, {{4, {0x07, 0xFF}}}},
        {"IB_LRH", FILL(IB_LRH, r.Rsv5 = 0x1F), 0, {{4, {0xF8, 0x00}}}},
        {"IB_BTH",
         FILL(IB_BTH, r.OpCode = 0x64, r.MigReq = 1, r.P_Key.Membership_Type = 1, r.P_Key.P_KeyBase = 0x7FFF,
              r.DestQP = 1),
         0xAA,
         {{0, {0x64, 0x40, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}}}},
        {"IB_BTH_CNP", FILL(IB_BTH_CNP, r.Fecn = 1), 0, {{4, {0x80}}}},
        {"IB_BTH_CNP", FILL(IB_BTH_CNP, r.Becn = 1), 0, {{4, {0x40}}}},
        {"IB_GRH", FILL(IB_GRH, r.IPVer = 6), 0, {{0, {0x60}}}},
        {"IB_GRH", FILL(IB_GRH, r.TClass = 0xFF), 0, {{0, {0x0F, 0xF0}}}},
        {"IB_GRH", FILL(IB_GRH, r.FlowLabel = 0xFFFFF), 0, {{0, {0x00, 0x0F, 0xFF, 0xFF}}}},
        {"IB_GRH",
         FILL(IB_GRH, r.SGID.DWord[0] = 0xFE800000, r.DGID.DWord[3] = 0x01020304),
         0,
         {{8, {0xFE, 0x80, 0, 0}}, {36, {0x01, 0x02, 0x03, 0x04}}}},
        {"IB_DETH", FILL(IB_DETH, r.SrcQP = 1), 0xFF, {{4, {0x00, 0x00, 0x00, 0x01}}}},
        {"IB_AtomicETH",
         FILL(IB_AtomicETH, r.SwapDt = 0x0102030405060708ULL, r.CmpDt = 0x1112131415161718ULL),
         0,
         {{12, Seq(0x01, 8)}, {20, Seq(0x11, 8)}}},
        {"VCRC", FILL(VCRC, r.VCRC = 0x1234), 0xFF, {{0, {0x00, 0x00, 0x12, 0x34}}}},
        {"ICRC", FILL(ICRC, r.ICRC = 0xA1B2C3D4), 0, {{0, {0xA1, 0xB2, 0xC3, 0xD4}}}},
        {"IB_ClassPortInfo", FILL(IB_ClassPortInfo, r.RespTimeValue = 0x13), 0, {{4, {0, 0, 0, 0x13}}}},
    });
}

// Sizes here are packed image sizes in bytes, not sizeof of the C structs, which may differ.
// Callers size their buffers from them, so a wrong value would let a pack run past its buffer or
// hide trailing bytes.
TEST(PacketAndPmLayouts, SizesAsTheFormatsGiveThem)
{
    // Several sizes follow from their parts. PM_PortRcvXmitCntrsSlVl is a 4-byte header plus the
    // 132-byte data area, giving 136. The 16-entry raw views take 32, 64 and 128 bytes for 16-,
    // 32- and 64-bit counters, while the Sl64 view has 4 more bytes in front, giving 132.
    const std::pair<const char*, unsigned> sizes[] = {
        {"IB_LRH", 8},
        {"IB_DETH", 8},
        {"IB_AtomicAckETH", 8},
        {"IB_RWH", 4},
        {"IB_RDETH", 4},
        {"IB_AETH", 4},
        {"IB_ImmDt", 4},
        {"IB_IETH", 4},
        {"ICRC", 4},
        {"VCRC", 4},
        {"IB_BTH", 12},
        {"IB_BTH_CNP", 12},
        {"IB_RETH", 16},
        {"IB_AtomicETH", 28},
        {"IB_GRH", 40},
        {"IB_ClassPortInfo", 72},
        {"PM_PortCounters", 44},
        {"PortCounters_Mask_Block_Element", 2},
        {"PortCounters_Mask2_Block_Element", 1},
        {"PM_PortCountersExtended", 184},
        {"PM_PortExtendedSpeedsCounters", 140},
        {"PM_PortExtendedSpeedsRSFECCounters", 152},
        {"PM_PortRcvErrorDetails", 64},
        {"PM_PortXmitDiscardDetails", 64},
        {"PM_PortVLXmitFlowCtlUpdateErrors", 64},
        {"PM_PortSamplesControl", 104},
        {"PortSampleControlOptionMask", 8},
        {"PM_PortSamplesResult", 192},
        {"PM_PortRcvXmitCntrsSlVl", 136},
        {"PM_PortRcvXmitCntrsSlVlData", 132},
        {"RawData_PM_PortRcvXmitCntrsSlVl16", 32},
        {"RawData_PM_PortRcvXmitCntrsSlVl32", 64},
        {"RawData_PM_PortRcvXmitCntrsVl64", 128},
        {"RawData_PM_PortRcvXmitCntrsSl64", 132},
        {"RawData_PM_PortRcvXmitCntrsSlVl", 132},
        {"PERFORMANCE_MADS", 131072},
    };
    for (const auto& [name, size] : sizes) {
        // The name is streamed so that a failure says which layout differs; EXPECT lets the loop
        // go on to the remaining entries.
        EXPECT_EQ(Find(name).size, size) << name;
    }
}

// Checks the write boundary directly: 28 bytes of image followed by 12 guard bytes. SwapDt and
// CmpDt sit at 12 and 20, so the last field ends exactly at byte 28.
TEST(PacketHeaders, AtomicHeaderWritesNothingPastItsSize)
{
    IB_AtomicETH r;
    // Flooding the record's memory sets every bit of every field, so a byte of the image that the
    // pack skipped would still show 0x5A instead of 0xFF.
    std::memset(&r, 0xFF, sizeof r);
    Bytes buf(40, 0x5A);
    IB_AtomicETH_pack(&r, buf.data());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 28), Bytes(28, 0xFF));
    EXPECT_EQ(Bytes(buf.begin() + 28, buf.end()), Bytes(12, 0x5A));
}

// A zero record is packed over 0xFF. Every byte the pack writes turns to zero, so the one 0xFF
// left marks byte 32 as the single byte it skips. A caller that wants this byte to be zero must
// clear the buffer first.
TEST(PacketHeaders, ClassPortInfoLeavesOnlyByte32)
{
    Bytes want(72, 0);
    want[32] = 0xFF;
    EXPECT_EQ(PackedImage({"IB_ClassPortInfo", nullptr, 0xFF, {}}), want);
}

// Compares the whole dump, so field order, padding and nesting are all fixed. The three non-zero
// values prove that array index 1, array index 3 and the last field reach their own lines.
TEST(PacketHeaders, ClassPortInfoWholePrint)
{
    std::string text = Print("IB_ClassPortInfo", FILL(IB_ClassPortInfo, r.RedirectGID[1].Low = 0x2,
                                                      r.TrapGID[3] = 0x12345678, r.TrapQKey = 0x80010000));
    // Nested records print a label line and then an indented block, with real tab characters
    // inside the raw string. Most scalars print as short hex (0x0), but the QKeys, TrapGID words
    // and High/Low halves are padded to eight digits. Plain names are padded to 20 columns and
    // followed by a space and a colon; array elements such as TrapGID_003 have the colon one
    // column earlier. Editing whitespace here breaks the comparison.
    EXPECT_EQ(text, R"(======== IB_ClassPortInfo ========
CapMsk               : 0x0
ClassVersion         : 0x0
BaseVersion          : 0x0
RespTimeValue        : 0x0
CapMsk2              : 0x0
RedirectGID_000:
	======== uint64bit ========
	High                 : 0x00000000
	Low                  : 0x00000000
RedirectGID_001:
	======== uint64bit ========
	High                 : 0x00000000
	Low                  : 0x00000002
RedirectFL           : 0x0
RedirectSL           : 0x0
RedirectTC           : 0x0
RedirectPKey         : 0x0
RedirectLID          : 0x0
RedirectQP           : 0x0
RedirectQKey         : 0x00000000
TrapGID_000         : 0x00000000
TrapGID_001         : 0x00000000
TrapGID_002         : 0x00000000
TrapGID_003         : 0x12345678
TrapFL               : 0x0
TrapSL               : 0x0
TrapTC               : 0x0
TrapPKey             : 0x0
TrapLID              : 0x0
TrapQP               : 0x0
TrapHL               : 0x0
TrapQKey             : 0x80010000
)");
}

TEST(PmPortCounters, PackedBytes)
{
    // Select masks number their bits from the low end of a big-endian 16-bit word:
    // SetSymbolErrorCounter is bit 0 and gives 00 01, while SetPortRcvPkts is bit 15 and gives 80
    // 00. Lane counters step by two bytes, so ErrorDetectionCounterLane[11] at 42 puts lane 0 at
    // 20. The two-bit flow control counters also count from the low end of their word: counter 0
    // set to 3 gives 03 in byte 7, and counter 15 gives C0 in byte 4. That attribute keeps
    // CounterSelect in bytes 0 and 1, whereas PM_PortCounters has it in bytes 2 and 3.
    ExpectPacks({
        {"PM_PortCounters",
         FILL(PM_PortCounters, r.CounterSelect.SetSymbolErrorCounter = 1),
         0,
         {{2, {0x00, 0x01}}}},
        {"PM_PortCounters",
         FILL(PM_PortCounters, r.CounterSelect.SetPortRcvPkts = 1),
         0,
         {{2, {0x80, 0x00}}}},
        {"PM_PortCounters", FILL(PM_PortCounters, r.CounterSelect2.SetPortXmitWait = 1), 0, {{18, {0x01}}}},
        // The upper seven bits of byte 18 keep what the buffer held.
        {"PM_PortCounters", nullptr, 0xFF, {{18, {0xFE}}}},
        {"PM_PortCounters",
         FILL(PM_PortCounters, r.LocalLinkIntegrityErrors = 0xA, r.ExcessiveBufferOverrunErrors = 0x5),
         0,
         {{19, {0xA5}}}},
        {"PM_PortCounters",
         FILL(PM_PortCounters, r.PortXmitWait = 0x12),
         0xFF,
         {{40, {0x00, 0x00, 0x00, 0x12}}}},
        {"PM_PortCountersExtended",
         FILL(PM_PortCountersExtended, r.CounterSelect.SetPortXmitData = 1),
         0,
         {{2, {0x00, 0x01}}}},
        {"PM_PortCountersExtended",
         FILL(PM_PortCountersExtended, r.CounterSelect.SetPortMulticastRcvPkts = 1),
         0,
         {{2, {0x00, 0x80}}}},
        {"PM_PortCountersExtended",
         FILL(PM_PortCountersExtended, r.CounterSelect.Reserved = 0xFF),
         0,
         {{2, {0xFF, 0x00}}}},
        {"PM_PortCountersExtended",
         FILL(PM_PortCountersExtended, r.PortXmitWait = 0x0102030405060708ULL),
         0,
         {{168, Seq(0x01, 8)}}},
        {"PM_PortExtendedSpeedsCounters",
         FILL(PM_PortExtendedSpeedsCounters, r.ErrorDetectionCounterLane[11] = 0x1234,
              r.FECUncorrectableBlockCounterLane[0] = 0xA1B2C3D4),
         0,
         {{42, {0x12, 0x34}}, {92, {0xA1, 0xB2, 0xC3, 0xD4}}}},
        {"PM_PortRcvErrorDetails",
         FILL(PM_PortRcvErrorDetails, r.CounterSelect.SetPortLoopingErrors = 1),
         0,
         {{2, {0x00, 0x20}}}},
        {"PM_PortVLXmitFlowCtlUpdateErrors",
         FILL(PM_PortVLXmitFlowCtlUpdateErrors, r.PortVLXmitFlowCtlUpdateErrors0 = 3),
         0,
         {{4, {0x00, 0x00, 0x00, 0x03}}}},
        {"PM_PortVLXmitFlowCtlUpdateErrors",
         FILL(PM_PortVLXmitFlowCtlUpdateErrors, r.PortVLXmitFlowCtlUpdateErrors15 = 3),
         0,
         {{4, {0xC0, 0x00, 0x00, 0x00}}}},
        {"PM_PortVLXmitFlowCtlUpdateErrors",
         FILL(PM_PortVLXmitFlowCtlUpdateErrors, r.CounterSelect = 0xFFFF, r.PortSelect = 5),
         0,
         {{0, {0xFF, 0xFF, 0x05, 0x00}}}},
    });
}

// Maps the gaps by packing a zero record over 0xFF: bytes still at 0xFF were skipped, bytes at
// zero were written. The ranges below hold 1 + 6 + 24 + 48 = 79 skipped bytes, which leaves 73
// written out of 152. Adding a field inside a gap must shrink the matching range.
TEST(PmPortCounters, RsFecCountersLeaveTheirReservedBytes)
{
    Bytes want(152, 0);
    want[0] = 0xFF;
    for (size_t i = 2; i <= 7; ++i) {
        want[i] = 0xFF;
    }
    for (size_t i = 20; i <= 43; ++i) {
        want[i] = 0xFF;
    }
    for (size_t i = 92; i <= 139; ++i) {
        want[i] = 0xFF;
    }
    EXPECT_EQ(PackedImage({"PM_PortExtendedSpeedsRSFECCounters", nullptr, 0xFF, {}}), want);
}

TEST(PmPortCounters, FlowControlErrorsWholePrint)
{
    // Counters 0 and 15 get different values because they sit at opposite ends of the same word;
    // swapping the numbering would exchange 0x3 and 0x1 in the text.
    std::string text =
        Print("PM_PortVLXmitFlowCtlUpdateErrors",
              FILL(PM_PortVLXmitFlowCtlUpdateErrors, r.PortSelect = 5, r.PortVLXmitFlowCtlUpdateErrors0 = 3,
                   r.PortVLXmitFlowCtlUpdateErrors15 = 1));
    // The dump does not follow byte order. Within a word, fields print from the lowest bits up, so
    // Reserved and PortSelect come before CounterSelect although CounterSelect is packed first.
    // Names longer than 20 characters are not cut; they push the colon to the right.
    EXPECT_EQ(text, R"(======== PM_PortVLXmitFlowCtlUpdateErrors ========
Reserved             : 0x0
PortSelect           : 0x5
CounterSelect        : 0x0
PortVLXmitFlowCtlUpdateErrors0 : 0x3
PortVLXmitFlowCtlUpdateErrors1 : 0x0
PortVLXmitFlowCtlUpdateErrors2 : 0x0
PortVLXmitFlowCtlUpdateErrors3 : 0x0
PortVLXmitFlowCtlUpdateErrors4 : 0x0
PortVLXmitFlowCtlUpdateErrors5 : 0x0
PortVLXmitFlowCtlUpdateErrors6 : 0x0
PortVLXmitFlowCtlUpdateErrors7 : 0x0
PortVLXmitFlowCtlUpdateErrors8 : 0x0
PortVLXmitFlowCtlUpdateErrors9 : 0x0
PortVLXmitFlowCtlUpdateErrors10 : 0x0
PortVLXmitFlowCtlUpdateErrors11 : 0x0
PortVLXmitFlowCtlUpdateErrors12 : 0x0
PortVLXmitFlowCtlUpdateErrors13 : 0x0
PortVLXmitFlowCtlUpdateErrors14 : 0x0
PortVLXmitFlowCtlUpdateErrors15 : 0x1
)");
}

TEST(PmSampling, PackedBytes)
{
    // Sub-byte masks are the delicate part. CounterMask0 = 7 lands as 38, three bits shifted up by
    // three, directly above CounterMasks1to9, whose nine 3-bit masks make 27 bits (07 FF FF FF).
    // CounterMasks10to14 holds five masks in 15 bits (7F FF). CounterSelect[0] follows Tag at 38,
    // so element 14 is at 38 + 2 * 14 = 66. In the Sl64 view, entry 15 starts at 4 + 15 * 8 = 124
    // and its Low half at 128.
    ExpectPacks({
        {"PM_PortSamplesControl", FILL(PM_PortSamplesControl, r.CounterWidth = 5), 0, {{3, {0x05}}}},
        {"PM_PortSamplesControl", FILL(PM_PortSamplesControl, r.CounterMask0 = 7), 0, {{4, {0x38}}}},
        {"PM_PortSamplesControl",
         FILL(PM_PortSamplesControl, r.CounterMasks1to9 = 0x7FFFFFF),
         0,
         {{4, {0x07, 0xFF, 0xFF, 0xFF}}}},
        {"PM_PortSamplesControl",
         FILL(PM_PortSamplesControl, r.CounterMasks10to14 = 0x7FFF),
         0,
         {{8, {0x7F, 0xFF}}}},
        {"PM_PortSamplesControl", FILL(PM_PortSamplesControl, r.SampleStatus = 2), 0, {{11, {0x02}}}},
        {"PM_PortSamplesControl",
         FILL(PM_PortSamplesControl, r.Tag = 0xBEEF, r.CounterSelect[0] = 0x1234,
              r.CounterSelect[14] = 0x5678),
         0,
         {{36, {0xBE, 0xEF, 0x12, 0x34}}, {66, {0x56, 0x78}}}},
        {"PortSampleControlOptionMask",
         FILL(PortSampleControlOptionMask, r.PlaceHolder = 1),
         0,
         {{0, {0, 0, 0, 0x01}}}},
        {"PortSampleControlOptionMask",
         FILL(PortSampleControlOptionMask, r.PortRcvDataSLExt_n = 1),
         0,
         {{0, {0x04}}}},
        {"PortSampleControlOptionMask",
         FILL(PortSampleControlOptionMask, r.PortXmitQueue_n = 1),
         0,
         {{7, {0x02}}}},
        {"PortSampleControlOptionMask",
         FILL(PortSampleControlOptionMask, r.PortExtendedSpeedsCounter = 1),
         0,
         {{4, {0x10}}}},
        {"PM_PortSamplesResult",
         FILL(PM_PortSamplesResult, r.SampleStatus = 3, r.Counter14 = 0x01020304),
         0,
         {{0, {0, 0, 0, 0x03}}, {60, {0x01, 0x02, 0x03, 0x04}}}},
        {"RawData_PM_PortRcvXmitCntrsSl64",
         FILL(RawData_PM_PortRcvXmitCntrsSl64, r.DataVLSL64[0].High = 0x01020304,
              r.DataVLSL64[15].Low = 0x0A0B0C0D),
         0,
         {{4, {0x01, 0x02, 0x03, 0x04}}, {128, {0x0A, 0x0B, 0x0C, 0x0D}}}},
    });
}

// The lowest bit of byte 7 belongs to no field that the pack writes; the bit next to it is
// PortXmitQueue_n (0x02).
TEST(PmSampling, OptionMaskNeverWritesItsLastBit)
{
    for (uint8_t fill : {0x00, 0xFF}) {
        PortSampleControlOptionMask r;
        // The record holds the opposite of the buffer's fill, so a pack that touched the last bit
        // would flip it in both rounds. With equal values a stray write could pass unnoticed.
        std::memset(&r, fill == 0 ? 0xFF : 0x00, sizeof r);
        Bytes buf(8, fill);
        PortSampleControlOptionMask_pack(&r, buf.data());
        EXPECT_EQ(buf[7] & 0x01, fill & 0x01);
    }
}

// The same field name is dumped in two ways: PM_PortSamplesControl adds a name or "unknown" before
// the number, while PM_PortSamplesResult prints bare hex. Text parsers have to accept both forms.
TEST(PmSampling, SampleStatusNamesOnlyInTheControlAttribute)
{
    struct Case {
        uint8_t status;
        const char* line;
    } cases[] = {{2, "SampleStatus         : SAMPLE_UNDERWAY (0x2)"},
                 {4, "SampleStatus         : unknown (0x4)"}};
    for (const Case& c : cases) {
        PM_PortSamplesControl r;
        std::memset(&r, 0, sizeof r);
        r.SampleStatus = c.status;
        std::string text = CaptureStream([&](FILE* f) { PM_PortSamplesControl_dump(&r, f); });
        // The newlines on both sides force a match of the complete line, so a longer value or an
        // indented copy cannot satisfy the search.
        EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line;
    }
    PM_PortSamplesResult res;
    std::memset(&res, 0, sizeof res);
    res.SampleStatus = 2;
    std::string text = CaptureStream([&](FILE* f) { PM_PortSamplesResult_dump(&res, f); });
    EXPECT_NE(text.find("\nSampleStatus         : 0x2\n"), std::string::npos);
}

// Follows the counter area as raw bytes through pack and unpack. This area is moved byte for byte,
// without regard to the width of the counters inside it.
TEST(PmSampling, PerSlVlCountersMoveTheRawBytes)
{
    PM_PortRcvXmitCntrsSlVl r;
    std::memset(&r, 0, sizeof r);
    r.port_select = 7;
    for (int i = 0; i < 132; ++i) {
        // Values 1 to 132 fit in a byte, are all different and are never zero, so a shifted,
        // swapped or dropped byte would show.
        r.Data.RawData_8x132_array.data[i] = static_cast<uint8_t>(i + 1);
    }
    Bytes buf(136, 0xEE);
    PM_PortRcvXmitCntrsSlVl_pack(&r, buf.data());
    // Byte 0 keeps the prefill, port_select goes to byte 1 and the data starts at byte 4. Bytes 2
    // and 3 are not compared.
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[1], 7);
    EXPECT_EQ(Bytes(buf.begin() + 4, buf.end()), Seq(1, 132));

    PM_PortRcvXmitCntrsSlVl back;
    // Clearing the second record means the matching bytes below can only have come from the
    // buffer.
    std::memset(&back, 0, sizeof back);
    PM_PortRcvXmitCntrsSlVl_unpack(&back, buf.data());
    EXPECT_EQ(std::memcmp(back.Data.RawData_8x132_array.data, r.Data.RawData_8x132_array.data, 132), 0);

    auto lines = Lines(Print("PM_PortRcvXmitCntrsSlVlData", nullptr));
    // The raw view closes the dump with 134 lines: its label, its heading and 132 elements. This
    // ASSERT must come before the indexing, because size() is unsigned and the subtraction would
    // wrap on a shorter dump.
    ASSERT_GE(lines.size(), 134u);
    EXPECT_EQ(lines[lines.size() - 134], "RawData_8x132_array:");
    EXPECT_EQ(lines[lines.size() - 133], "\t======== RawData_PM_PortRcvXmitCntrsSlVl ========");
    EXPECT_EQ(lines.back(), "\tdata_131            : 0x0");
}

// The size reported for the union covers the whole class area, yet its pack writes 8 bytes. The
// remaining 131064 bytes keep the buffer's content, so to send one particular attribute, use that
// attribute's own pack function.
TEST(PmClassUnion, PacksOnlyItsFirstEightBytes)
{
    EXPECT_EQ(PERFORMANCE_MADS_size(), 131072u);
    const auto& e = Find("PERFORMANCE_MADS");
    AnyRecord rec(e);
    // record_size is the size of the record in memory, separate from the packed size used for the
    // buffer below. Flooding it sets every union view at once, whichever one the pack reads.
    std::memset(rec.get(), 0xFF, e.record_size);
    std::vector<uint8_t> buf(PERFORMANCE_MADS_size(), 0xA5);
    PERFORMANCE_MADS_pack(static_cast<const PERFORMANCE_MADS*>(rec.get()), buf.data());
    for (size_t i = 0; i < buf.size(); ++i) {
        // ASSERT stops at the first wrong byte rather than reporting up to 131072 of them. Since
        // 0xA5 ends in a one bit, byte 7 reads 0xFF whether its last bit was written as one or
        // kept.
        ASSERT_EQ(buf[i], i < 8 ? 0xFF : 0xA5) << "byte " << i;
    }
}

} // namespace
