// Aggregation-management and congestion-control attributes, the AM notice,
// the N2N key information and the AM and CC class unions, against bytes and
// texts written down from the formats, independent of the data files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "packets/layout_cases.h"
#include "packets/layouts/am_attributes.h"
#include "packets/layouts/cc_attributes.h"
#include "packets/layouts/class_unions.h"
#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/smp_adaptive_routing.h"

namespace {

using namespace zur::test;

// Packs a record of all ones over a buffer of one byte value.
Bytes PackOnes(const char* layout, uint8_t prefill)
{
    const auto& e = Find(layout);
    AnyRecord rec(e);
    std::memset(rec.get(), 0xFF, e.record_size);
    Bytes buf(e.size, prefill);
    e.pack(rec.get(), buf.data());
    return buf;
}

TEST(AmAttributes, PackedBytes)
{
    ExpectPacks({
        {"AM_ANInfo", FILL(AM_ANInfo, r.endianness = 1), 0, {{0, {0, 0, 0, 0x01, 0}}}},
        {"AM_ANInfo", FILL(AM_ANInfo, r.streaming_aggregation_supported = 1), 0, {{0, {0x80, 0, 0, 0}}}},
        {"AM_ANInfo", FILL(AM_ANInfo, r.mtu_support = 0x5A), 0, {{64, {0, 0x5A, 0, 0}}}},
        {"AM_ANSATQPInfo",
         FILL(AM_ANSATQPInfo, r.sat_qps_support[0] = 0xA, r.sat_qps_support[1] = 0x5,
              r.sat_qps_support[255] = 0x3),
         0xEE,
         {{0, Bytes(8, 0xEE)}, {8, {0xA5}}, {135, {0x03}}, {136, Bytes(8, 0xEE)}}},
        {"AM_ANSemaphoreInfo", FILL(AM_ANSemaphoreInfo, r.semaphore_support[2] = 0x1F), 0, {{9, {0xF0}}}},
        {"AM_AMKeyInfo",
         FILL(AM_AMKeyInfo, r.am_key.High = 0x01020304, r.am_key.Low = 0x05060708, r.am_key_protect_bit = 1,
              r.am_key_lease_period = 0xABCD),
         0,
         {{0, {1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0, 0xAB, 0xCD}}}},
        {"AM_QuotaConfig",
         FILL(AM_QuotaConfig, r.key = 0x0102030405060708ULL, r.r = 1, r.endianness = 3, r.opcode = 2,
              r.job_id = 0xABCDEF),
         0,
         {{0, {0xE2, 0xAB, 0xCD, 0xEF}}, {44, Seq(1, 8)}}},
        {"AM_PortCreditResourcesAllocation",
         FILL(AM_PortCreditResourcesAllocation, r.requester_qp_packets = 0x1FF,
              r.responder_qp_packets = 0x101, r.packet_size = 0xF, r.num_flows = 3),
         0,
         {{0, {0x01, 0xFF, 0x01, 0x01, 0, 0, 0x03, 0x0F}}}},
        {"AM_PerformanceCounters",
         FILL(AM_PerformanceCounters, r.counter_select = 0x1234, r.counter_select2 = 0x5678,
              r.hba_multi_packet_message_dropped_bytes = 0x0102030405060708ULL),
         0xEE,
         {{0, {0x56, 0x78, 0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE}}, {152, Seq(1, 8)}}},
        {"AM_QPCConfig", FILL(AM_QPCConfig, r.traffic_class = 0xAB), 0, {{16, {0x0A, 0xB0}}}},
        {"AM_QPCConfig", FILL(AM_QPCConfig, r.traffic_class = 0xAB), 0xFF, {{16, {0xFA, 0xBF}}}},
        {"AM_QPCConfig",
         FILL(AM_QPCConfig, r.rgid[0] = 0xFE800000, r.rgid[3] = 0x11223344, r.qkey = 0x80010000),
         0,
         {{20, {0xFE, 0x80, 0, 0}}, {32, {0x11, 0x22, 0x33, 0x44}}, {52, {0x80, 0x01, 0, 0}}}},
        {"AM_TreeConfig",
         FILL(AM_TreeConfig, r.child_qp[0].child_qpn = 0x000102, r.child_qp[43].child_qpn = 0x123456,
              r.child_qp[43].child_index = 0x2B),
         0xEE,
         {{16, {0x00, 0x00, 0x01, 0x02}}, {188, {0x2B, 0x12, 0x34, 0x56}}}},
        {"AM_QPAllocation",
         FILL(AM_QPAllocation, r.qpn[31].qpn = 0x010203, r.num_of_qps = 0x3F),
         0xEE,
         {{7, {0xFF}}, {140, {0xEE, 0x01, 0x02, 0x03}}}},
        {"AM_QPDatabase",
         FILL(AM_QPDatabase, r.op = 3, r.qp_record[21].qpn = 0x0A0B0C, r.qp_record[21].job_id = 0x010203),
         0,
         {{0, {0x30}}, {184, {0x00, 0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x02, 0x03}}}},
        {"child_qpn", FILL(child_qpn, r.child_qpn = 0xFFFFFF), 0xEE, {{0, {0xEE, 0xFF, 0xFF, 0xFF}}}},
    });
}

TEST(AmAttributes, SizesAsTheFormatsGiveThem)
{
    ExpectSizes({
        {"AM_ANInfo", 68},
        {"AM_ANActiveJobs", 192},
        {"AM_ANSemaphoreInfo", 144},
        {"AM_ANSATQPInfo", 144},
        {"AM_AMKeyInfo", 12},
        {"AM_QuotaConfig", 52},
        {"AM_PortCreditResourcesAllocation", 12},
        {"AM_PerformanceCounters", 160},
        {"AM_QPCConfig", 64},
        {"AM_TreeConfig", 192},
        {"child_qp", 4},
        {"child_qpn", 4},
        {"AM_GroupJoin", 16},
        {"AM_ResourceCleanup", 16},
        {"AM_ResourceCleanup_V2", 16},
        {"AM_TreeToJobBind", 44},
        {"AM_QPAllocation", 144},
        {"qpn", 4},
        {"AM_QPDatabase", 192},
        {"qp_record", 8},
        {"AM_TrapQPError", 56},
        {"AM_TrapAMKeyViolation", 56},
        {"Notice", 64},
        {"NoticeDataDetails", 56},
        {"RawNoticeDataDetails", 56},
        {"AGGREGATION_MADS", 256},
    });
}

TEST(AmAttributes, UnpackedValues)
{
    ExpectUnpacks({
        {"AM_ANSATQPInfo",
         {{8, {0xA5}}, {135, {0xFF}}},
         CHECK(AM_ANSATQPInfo, EXPECT_EQ(r.sat_qps_support[0], 0xA); EXPECT_EQ(r.sat_qps_support[1], 0x5);
               EXPECT_EQ(r.sat_qps_support[254], 0xF); EXPECT_EQ(r.sat_qps_support[255], 0xF))},
        {"AM_PerformanceCounters",
         {{0, {0x56, 0x78, 0x12, 0x34}}, {152, Seq(1, 8)}},
         CHECK(AM_PerformanceCounters, EXPECT_EQ(r.counter_select, 0x1234);
               EXPECT_EQ(r.counter_select2, 0x5678);
               EXPECT_EQ(r.hba_multi_packet_message_dropped_bytes, 0x0102030405060708ULL))},
        // The same bytes read as the two versions of the clean-up request.
        {"AM_ResourceCleanup",
         {{8, {0xEE, 0x12, 0x34, 0x56}}},
         CHECK(AM_ResourceCleanup, EXPECT_EQ(r.job_id, 0x56))},
        {"AM_ResourceCleanup_V2",
         {{8, {0xEE, 0x12, 0x34, 0x56}}},
         CHECK(AM_ResourceCleanup_V2, EXPECT_EQ(r.job_id, 0x123456u))},
        {"AM_TrapTesselInvalidRequest_V2",
         {{8, {0x12, 0x34}}, {16, {0x56}}},
         CHECK(AM_TrapTesselInvalidRequest_V2, EXPECT_EQ(r.job_id_lo, 0x1234); EXPECT_EQ(r.job_id_hi, 0x56))},
        {"AM_TrapAMKeyViolation",
         {{2, {0x00, 0x07, 0x81, 0xFF, 0x12, 0x34}}, {12, {0xFF, 0x0A, 0x0B, 0x0C}}, {16, Seq(1, 8)}},
         CHECK(AM_TrapAMKeyViolation, EXPECT_EQ(r.lid, 7); EXPECT_EQ(r.method, 0x81);
               EXPECT_EQ(r.attribute_id, 0x1234); EXPECT_EQ(r.multiple_violation, 1);
               EXPECT_EQ(r.job_id, 0x0A0B0Cu); EXPECT_EQ(r.am_key.High, 0x01020304u);
               EXPECT_EQ(r.am_key.Low, 0x05060708u))},
    });
}

TEST(AmAttributes, CountersNeverReadTheirReservedWord)
{
    AM_PerformanceCounters a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    Bytes buf = Seq(1, 160);
    AM_PerformanceCounters_unpack(&a, buf.data());
    std::memset(buf.data() + 4, 0xFF, 4);
    AM_PerformanceCounters_unpack(&b, buf.data());
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(AmAttributes, TrapsKeepTheirFreeBytes)
{
    struct Case {
        const char* layout;
        std::vector<size_t> free_bytes;
    } cases[] = {
        {"AM_TrapAMKeyViolation", {0, 1, 5}},
        {"AM_TrapTesselError", {6, 8, 12, 13, 36, 40, 45, 50, 55}},
    };
    for (const Case& c : cases) {
        Bytes buf = PackOnes(c.layout, 0x5A);
        for (size_t at : c.free_bytes) {
            EXPECT_EQ(buf[at], 0x5A) << c.layout << " byte " << at;
        }
    }
    // Only the lowest bit of byte 12 is the violation flag.
    EXPECT_EQ(PackOnes("AM_TrapAMKeyViolation", 0x5A)[12], 0x5B);
    EXPECT_EQ(PackOnes("AM_TrapAMKeyViolation", 0x00)[12], 0x01);
    Bytes tessel = PackOnes("AM_TrapTesselError", 0x00);
    for (size_t at = 36; at < 56; ++at) {
        ASSERT_EQ(tessel[at], 0) << "byte " << at;
    }
}

TEST(AmAttributes, TrapsRoundTripTheirBytes)
{
    for (const char* name :
         {"AM_TrapQPError", "AM_TrapQPError_V2", "AM_TrapQPAllocationTime", "AM_TrapQPAllocationTime_V2",
          "AM_TrapTesselInvalidRequest", "AM_TrapTesselInvalidRequest_V2", "AM_TrapTesselError",
          "AM_TrapAMKeyViolation"}) {
        const auto& e = Find(name);
        Bytes image = Seq(0x30, 56);
        AnyRecord rec(e);
        e.unpack(rec.get(), image.data());
        Bytes again = image;
        e.pack(rec.get(), again.data());
        EXPECT_EQ(again, image) << name;
    }
}

TEST(AmAttributes, PrintForms)
{
    EXPECT_EQ(Print("AM_AMKeyInfo", FILL(AM_AMKeyInfo, r.am_key.High = 0x01020304, r.am_key.Low = 0xA0B0C0D0,
                                         r.am_key_lease_period = 0x10, r.am_key_protect_bit = 1)),
              R"(======== AM_AMKeyInfo ========
am_key:
	======== uint64bit ========
	High                 : 0x01020304
	Low                  : 0xa0b0c0d0
am_key_lease_period  : 0x10
am_key_protect_bit   : 0x1
)");

    auto quota = Lines(Print("AM_QuotaConfig", FILL(AM_QuotaConfig, r.key = 0x0102030405060708ULL)));
    EXPECT_EQ(quota.back(), "key                  : 0x0102030405060708");

    auto info =
        Lines(Print("AM_ANInfo", FILL(AM_ANInfo, r.enable_endianness_per_job = 1, r.max_group_num = 5)));
    EXPECT_EQ(info[1], "endianness           : 0x0");
    EXPECT_EQ(info[2], "enable_endianness_per_job : 0x1");
    EXPECT_NE(std::find(info.begin(), info.end(), "streaming_aggregation_outstanding_operation : 0x0"),
              info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "endianess_per_job_supported : 0x0"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "max_group_num        : 0x00000005"), info.end());

    auto tree = Lines(Print("AM_TreeConfig", FILL(AM_TreeConfig, r.child_qp[43].child_qpn = 43)));
    ASSERT_GE(tree.size(), 4u);
    EXPECT_EQ(tree[tree.size() - 4], "child_qp_043:");
    EXPECT_EQ(tree[tree.size() - 3], "\t======== child_qp ========");
    EXPECT_EQ(tree[tree.size() - 2], "\tchild_qpn            : 0x2b");

    EXPECT_EQ(Lines(Print("AM_TrapQPError", nullptr)).back(), "padding              : 0x00000000");
    EXPECT_EQ(Lines(Print("AM_TrapQPError_V2", nullptr)).back(), "job_id               : 0x0");
    auto v2 = Lines(Print("AM_TrapTesselInvalidRequest_V2",
                          FILL(AM_TrapTesselInvalidRequest_V2, r.job_id_lo = 0x1234, r.job_id_hi = 0x56)));
    EXPECT_NE(std::find(v2.begin(), v2.end(), "job_id_lo            : 0x1234"), v2.end());
    EXPECT_NE(std::find(v2.begin(), v2.end(), "job_id_hi            : 0x56"), v2.end());

    auto alloc = Lines(Print("AM_TrapQPAllocationTime", nullptr));
    EXPECT_NE(std::find(alloc.begin(), alloc.end(), "gid1:"), alloc.end());
    auto keyv = Lines(Print("AM_TrapAMKeyViolation", nullptr));
    EXPECT_NE(std::find(keyv.begin(), keyv.end(), "am_key:"), keyv.end());
    EXPECT_NE(std::find(keyv.begin(), keyv.end(), "gid_001:"), keyv.end());
}

TEST(AmNotice, PackedBytesAndDetails)
{
    Notice n;
    std::memset(&n, 0, sizeof n);
    n.is_generic = 1;
    n.type = 1;
    n.producer_type = 4;
    n.trap_number = 0x0102;
    n.issuer_lid = 0x0304;
    for (int i = 0; i < 56; ++i) {
        n.data_details.RawData.data[i] = static_cast<uint8_t>(0x40 + i);
    }
    Bytes buf(64, 0xEE);
    Notice_pack(&n, buf.data());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), (Bytes{0x81, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.end()), Seq(0x40, 56));

    Bytes image = Seq(0x90, 64);
    Notice back;
    std::memset(&back, 0, sizeof back);
    Notice_unpack(&back, image.data());
    Bytes again(64, 0);
    Notice_pack(&back, again.data());
    EXPECT_EQ(again, image);
}

TEST(AmNotice, DetailsPrintEveryTrapThenTheRawBytes)
{
    std::string text = Print("NoticeDataDetails", nullptr);
    EXPECT_EQ(TopLabels(text),
              (std::vector<std::string>{"TrapQPError", "TrapQPError_V2", "TrapQPAllocationTime",
                                        "TrapQPAllocationTime_V2", "TrapTesselInvalidRequest",
                                        "TrapTesselInvalidRequest_V2", "TrapTesselError",
                                        "TrapAMKeyViolation", "RawData"}));
    auto lines = Lines(text);
    EXPECT_EQ(lines.size(), 253u);
    ASSERT_GE(lines.size(), 58u);
    EXPECT_EQ(lines[lines.size() - 58], "RawData:");
    EXPECT_EQ(lines[lines.size() - 57], "\t======== RawNoticeDataDetails ========");
    EXPECT_EQ(lines.back(), "\tdata_055            : 0x0");

    auto notice = Lines(Print("Notice", nullptr));
    EXPECT_EQ(notice[6], "data_details:");
    EXPECT_EQ(notice[7], "\t======== NoticeDataDetails ========");
}

TEST(AmClassUnion, PacksOnlyTheQueuePairDatabase)
{
    const auto& e = Find("AGGREGATION_MADS");
    EXPECT_EQ(AGGREGATION_MADS_size(), 256u);
    AnyRecord rec(e);
    std::memset(rec.get(), 0xFF, e.record_size);
    Bytes buf(256, 0xA5);
    AGGREGATION_MADS_pack(static_cast<const AGGREGATION_MADS*>(rec.get()), buf.data());
    // op in bits 2 and 3, record_locator, num_rec, then each record's state,
    // queue pair and job but never the byte before the job.
    Bytes head = {0xB5, 0xA5, 0xA5, 0xA5, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xA5, 0xA5, 0xA5, 0xFF, 0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16), head);
    Bytes entry = {0xAF, 0xFF, 0xFF, 0xFF, 0xA5, 0xFF, 0xFF, 0xFF};
    for (size_t i = 0; i < 22; ++i) {
        EXPECT_EQ(Bytes(buf.begin() + 16 + 8 * i, buf.begin() + 24 + 8 * i), entry) << "record " << i;
    }
    EXPECT_EQ(Bytes(buf.begin() + 192, buf.end()), Bytes(64, 0xA5));
}

TEST(AmClassUnion, PrintsNineteenMembers)
{
    std::string text = Print("AGGREGATION_MADS", nullptr);
    EXPECT_EQ(
        TopLabels(text),
        (std::vector<std::string>{
            "AM_QPAllocation", "AM_AMKeyInfo", "AM_ANInfo", "child_qp", "AM_GroupJoin", "AM_QPCConfig",
            "AM_QuotaConfig", "AM_ResourceCleanup", "AM_ResourceCleanup_V2", "AM_TreeConfig", "AM_Notice",
            "AM_PerformanceCounters", "AM_ANActiveJobs", "AM_PortCreditResourcesAllocation",
            "AM_TreeToJobBind", "AM_ANSemaphoreInfo", "AM_ANSATQPInfo", "qp_record", "AM_QPDatabase"}));
    EXPECT_NE(text.find("AM_Notice:\n\t======== Notice ========\n"), std::string::npos);
    EXPECT_EQ(Lines(text).size(), 1404u);
}

TEST(CcAttributes, PackedBytes)
{
    ExpectPacks({
        {"CC_SwitchCongestionSetting_Control_Map",
         FILL(CC_SwitchCongestionSetting_Control_Map, r.Marking_RateIsValid = 1),
         0,
         {{0, {0, 0, 0, 0x01}}}},
        {"CC_SwitchCongestionSetting_Control_Map",
         FILL(CC_SwitchCongestionSetting_Control_Map, r.Victim_MaskIsValid = 1),
         0,
         {{0, {0, 0, 0, 0x10}}}},
        {"CC_SwitchCongestionSetting_Control_Map", nullptr, 0xFF, {{0, {0xFF, 0xFF, 0xFF, 0xE0}}}},
        {"CCTI_Entry_ListElement", FILL(CCTI_Entry_ListElement, r.CCT_Shift = 3), 0xFF, {{0, {0xC0, 0x00}}}},
        {"CC_CongestionControlTable",
         FILL(CC_CongestionControlTable, r.CCTI_Limit = 0x3F,
              r.CCTI_Entry_List.CCTI_Entry_ListElement[63].CCT_Shift = 1,
              r.CCTI_Entry_List.CCTI_Entry_ListElement[63].CCT_Multiplier = 0x3FFF),
         0xEE,
         {{0, {0x00, 0x3F, 0xEE, 0xEE}}, {130, {0x7F, 0xFF}}}},
        {"CongestionLogEventListCAElement",
         FILL(CongestionLogEventListCAElement, r.SL_CN_Entry = 3, r.Service_Type_CN_Entry = 1,
              r.Remote_LID_CN_Entry = 0x1234),
         0xEE,
         {{3, {0xEE}}, {7, {0x31, 0x12, 0x34, 0xEE, 0xEE}}}},
        {"CC_CongestionLogCA",
         FILL(CC_CongestionLogCA,
              r.CongestionLogEvent.CongestionLogEventListCAElement[12].Timestamp = 0x01020304),
         0,
         {{216, {1, 2, 3, 4}}}},
        {"CC_CongestionLogSwitch",
         FILL(CC_CongestionLogSwitch,
              r.CongestionEntryList.CongestionEntryListSwitchElement[14].Timestamp = 0x01020304,
              r.CongestionEntryList.CongestionEntryListSwitchElement[0].SL = 0xF),
         0,
         {{44, {0xF0}}, {216, {1, 2, 3, 4}}}},
        {"CC_Notice",
         FILL(CC_Notice, r.IsGeneric = 1, r.Type = 2, r.CC_KeyViolation.SourceLID = 0x1234,
              r.IssuerGID.DWord[0] = 0xFE800000, r.IssuerGID.DWord[3] = 0x0A0B0C0D),
         0,
         {{0, {0x82}}, {8, {0x12, 0x34}}, {64, {0xFE, 0x80, 0, 0}}, {76, {0x0A, 0x0B, 0x0C, 0x0D}}}},
        {"CC_KeyViolation",
         FILL(CC_KeyViolation, r.ArrtibuteID = 0xBEEF, r.QP = 0xFFFFFF, r.CC_Key = 0x0102030405060708ULL,
              r.Padding[15] = 0x7E),
         0xEE,
         {{3, {0xEE, 0xBE, 0xEF, 0xEE, 0xEE}},
          {12, {0xFF, 0xFF, 0xFF, 0xEE}},
          {16, Seq(1, 8)},
          {55, {0x7E}}}},
        {"CC_CongestionKeyInfo",
         FILL(CC_CongestionKeyInfo, r.CC_Key = 0x0102030405060708ULL, r.CC_KeyProtectBit = 1,
              r.CC_KeyViolations = 0x0A0B),
         0xEE,
         {{0, Seq(1, 8)}, {8, {0xEE | 0x80}}, {12, {0x0A, 0x0B, 0xEE, 0xEE}}}},
        {"CC_CongestionSLMappingSettings",
         FILL(CC_CongestionSLMappingSettings, r.sl_profile_0 = 3),
         0,
         {{0, {0xC0, 0, 0, 0}}}},
        {"CC_CongestionSLMappingSettings",
         FILL(CC_CongestionSLMappingSettings, r.sl_profile_15 = 3),
         0,
         {{0, {0, 0, 0, 0x03}}}},
        {"CC_CongestionPortProfileSettings",
         FILL(CC_CongestionPortProfileSettings, r.profile2_percent = 0x7F),
         0x80,
         {{16, {0xFF, 0x80}}}},
        {"CC_CongestionPortProfileSettings",
         FILL(CC_CongestionPortProfileSettings, r.profile2_percent = 0x7F),
         0x00,
         {{16, {0x7F, 0x00}}}},
        {"CC_CongestionHCAStatisticsQuery", nullptr, 0xFF, {{0, {0x7F, 0xFF, 0xFF, 0xFF}}}},
        {"CC_CongestionHCARPParameters",
         FILL(CC_CongestionHCARPParameters, r.rate_reduce_mionitor_period = 0x01020304,
              r.initial_alpha_value = 0x3FF),
         0,
         {{52, {1, 2, 3, 4, 0x00, 0x00, 0x03, 0xFF}}}},
    });
    Bytes stats = PackOnes("CC_CongestionHCAStatisticsQuery", 0x00);
    EXPECT_EQ(Bytes(stats.begin(), stats.begin() + 4), (Bytes{0x80, 0, 0, 0}));
}

TEST(CcAttributes, SizesAsTheFormatsGiveThem)
{
    ExpectSizes({
        {"CC_CongestionInfo", 4},
        {"CC_CongestionKeyInfo", 16},
        {"CC_CongestionLogSwitch", 220},
        {"CongestionEntryListSwitch", 180},
        {"CC_CongestionLogCA", 220},
        {"CongestionLogEventListCA", 208},
        {"CC_SwitchCongestionSetting", 76},
        {"CC_SwitchPortCongestionSetting", 128},
        {"CC_CACongestionSetting", 132},
        {"CC_CongestionControlTable", 132},
        {"CC_TimeStamp", 4},
        {"CC_Notice", 80},
        {"CC_KeyViolation", 56},
        {"CC_CongestionHCAAlgoConfig", 192},
        {"CC_CongestionHCAAlgoConfigInfo", 64},
        {"CONGESTION_CONTOL", 131072},
        {"Class_C_KeyInfo", 224},
    });
}

TEST(CcAttributes, UnpackedValues)
{
    ExpectUnpacks({
        {"CC_CongestionHCAStatisticsQuery",
         {{0, {0xFF}}, {4, Seq(1, 8)}, {36, Seq(0x11, 8)}},
         CHECK(CC_CongestionHCAStatisticsQuery, EXPECT_EQ(r.clear, 1);
               EXPECT_EQ(r.cnp_ignored, 0x0102030405060708ULL);
               EXPECT_EQ(r.timestamp, 0x1112131415161718ULL))},
        {"CongestionLogEventListCAElement",
         {{0, {0x0A, 0x0B, 0x0C, 0xFF, 0x01, 0x02, 0x03, 0x31, 0x12, 0x34, 0xFF, 0xFF}}},
         CHECK(CongestionLogEventListCAElement, EXPECT_EQ(r.Local_QP_CN_Entry, 0x0A0B0Cu);
               EXPECT_EQ(r.Remote_QP_Number_CN_Entry, 0x010203u); EXPECT_EQ(r.SL_CN_Entry, 3);
               EXPECT_EQ(r.Service_Type_CN_Entry, 1); EXPECT_EQ(r.Remote_LID_CN_Entry, 0x1234))},
        {"Class_C_KeyInfo",
         {{0, Seq(1, 16)}, {16, Bytes(208, 0xFF)}},
         CHECK(Class_C_KeyInfo, EXPECT_EQ(r.Key, 0x0102030405060708ULL); EXPECT_EQ(r.KeyProtectBit, 0);
               EXPECT_EQ(r.KeyLeasePeriod, 0x0B0C); EXPECT_EQ(r.KeyViolations, 0x0D0E);
               EXPECT_EQ(r.NodeKeyViolations, 0x0F10))},
    });
}

TEST(CcAttributes, KeyInfoReadsOnlyItsFirstSixteenBytes)
{
    Class_C_KeyInfo a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    Bytes buf = Seq(1, 224);
    Class_C_KeyInfo_unpack(&a, buf.data());
    std::fill(buf.begin() + 16, buf.end(), 0);
    Class_C_KeyInfo_unpack(&b, buf.data());
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    auto lines = Lines(Print("Class_C_KeyInfo", FILL(Class_C_KeyInfo, r.Key = 0xFEDCBA9876543210ULL)));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "======== Class_C_KeyInfo ========", "Key                  : 0xfedcba9876543210",
                         "KeyLeasePeriod       : 0x0", "KeyProtectBit        : 0x0",
                         "NodeKeyViolations    : 0x0", "KeyViolations        : 0x0"}));
}

TEST(CcAttributes, AlgorithmEncapsulationText)
{
    Bytes buf(192, 0);
    buf[0] = 0x80;
    for (size_t i = 16; i < 192; ++i) {
        buf[i] = static_cast<uint8_t>('A' + i % 26);
    }
    CC_CongestionHCAAlgoConfig r;
    std::memset(&r, 0x55, sizeof r);
    CC_CongestionHCAAlgoConfig_unpack(&r, buf.data());
    std::string text(reinterpret_cast<const char*>(buf.data() + 16), 176);
    EXPECT_EQ(std::string(r.encapsulation), text);
    EXPECT_EQ(r.encapsulation[176], '\0');

    std::string printed = CaptureStream([&](FILE* f) { CC_CongestionHCAAlgoConfig_print(&r, f, 0); });
    EXPECT_EQ(printed, "======== CC_CongestionHCAAlgoConfig ========\n"
                       "counters_en          : 0x0\n"
                       "trace_en             : 0x0\n"
                       "algo_status          : 0x0\n"
                       "algo_en              : 0x1\n"
                       "encap_type           : 0x0\n"
                       "encap_len            : 0x0\n"
                       "sl_bitmask           : 0x0\n"
                       "encapsulation        : \"" +
                           text + "\"\n");

    // An all-NUL area prints empty quotes, without the indentation of its level.
    std::memset(&r, 0, sizeof r);
    auto lines = Lines(CaptureStream([&](FILE* f) { CC_CongestionHCAAlgoConfig_print(&r, f, 1); }));
    EXPECT_EQ(lines.back(), "encapsulation        : \"\"");
    EXPECT_EQ(lines[1], "\tcounters_en          : 0x0");

    Bytes out(192, 0xEE);
    std::memset(r.encapsulation, 'z', 176);
    CC_CongestionHCAAlgoConfig_pack(&r, out.data());
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(176, 'z'));
}

TEST(CcAttributes, ParamsAndCountersReadTheSameValues)
{
    Bytes buf = Seq(0x80, 192);
    CC_CongestionHCAAlgoConfigParams p;
    CC_CongestionHCAAlgoCounters c;
    std::memset(&p, 0, sizeof p);
    std::memset(&c, 0, sizeof c);
    CC_CongestionHCAAlgoConfigParams_unpack(&p, buf.data());
    CC_CongestionHCAAlgoCounters_unpack(&c, buf.data());
    EXPECT_EQ(c.clear, 1);
    EXPECT_EQ(p.encap_type, c.encap_type);
    EXPECT_EQ(p.encap_type, 0x87 & 0xF);
    EXPECT_EQ(p.encap_len, c.encap_len);
    EXPECT_EQ(p.sl_bitmask, c.sl_bitmask);
    EXPECT_EQ(p.sl_bitmask, 0x8485);
    EXPECT_EQ(std::memcmp(p.encapsulation, c.encapsulation, sizeof p.encapsulation), 0);
    EXPECT_EQ(p.encapsulation[0], 0x90919293u);
    // The params layout leaves the top bit of byte 0 to the buffer.
    Bytes out(192, 0xFF);
    std::memset(&p, 0, sizeof p);
    CC_CongestionHCAAlgoConfigParams_pack(&p, out.data());
    EXPECT_EQ(out[0], 0xFF);
}

TEST(CcClassUnion, UnpacksThroughTheAlgorithmCounters)
{
    EXPECT_EQ(CONGESTION_CONTOL_size(), 131072u);
    const auto& e = Find("CONGESTION_CONTOL");
    std::vector<uint8_t> buf(CONGESTION_CONTOL_size(), 0xFF);
    AnyRecord viaUnion(e), viaMember(e);
    std::memset(viaUnion.get(), 0x5A, e.record_size);
    std::memset(viaMember.get(), 0x5A, e.record_size);
    CONGESTION_CONTOL_unpack(static_cast<CONGESTION_CONTOL*>(viaUnion.get()), buf.data());
    CC_CongestionHCAAlgoCounters_unpack(
        &static_cast<CONGESTION_CONTOL*>(viaMember.get())->CC_CongestionHCAAlgoCounters, buf.data());
    EXPECT_EQ(std::memcmp(viaUnion.get(), viaMember.get(), e.record_size), 0);

    std::string text = CaptureStream([&](FILE* f) { e.print(viaUnion.get(), f, 0); });
    EXPECT_EQ(TopLabels(text), (std::vector<std::string>{"CC_CongestionInfo",
                                                         "CC_CongestionKeyInfo",
                                                         "CC_CongestionLogSwitch",
                                                         "CC_CongestionLogCA",
                                                         "CC_SwitchCongestionSetting",
                                                         "CC_SwitchPortCongestionSetting",
                                                         "CC_CACongestionSetting",
                                                         "CC_CongestionControlTable",
                                                         "CC_TimeStamp",
                                                         "CC_Notice",
                                                         "CC_EnhancedCongestionInfo",
                                                         "CC_CongestionSwitchGeneralSettings",
                                                         "CC_CongestionPortProfileSettings",
                                                         "CC_CongestionSLMappingSettings",
                                                         "CC_CongestionHCAGeneralSettings",
                                                         "CC_CongestionHCARPParameters",
                                                         "CC_CongestionHCANPParameters",
                                                         "CC_CongestionHCAStatisticsQuery",
                                                         "CC_CongestionHCAAlgoConfig",
                                                         "CC_CongestionHCAAlgoConfigParams",
                                                         "CC_CongestionHCAAlgoCounters"}));
    EXPECT_EQ(Lines(text).size(), 1090u);
    EXPECT_EQ(Lines(text)[1], "CC_CongestionInfo:");
}

TEST(CcClassUnion, PackWritesOnlyTheCountersBytes)
{
    const auto& e = Find("CONGESTION_CONTOL");
    AnyRecord rec(e);
    std::memset(rec.get(), 0xFF, e.record_size);
    std::vector<uint8_t> buf(CONGESTION_CONTOL_size(), 0xA5);
    CONGESTION_CONTOL_pack(static_cast<const CONGESTION_CONTOL*>(rec.get()), buf.data());
    Bytes head = {0xA5 | 0x80, 0xA5, 0xA5, 0xA5, 0xFF, 0xFF, 0xFF, 0xAF};
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), head);
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.begin() + 16), Bytes(8, 0xA5));
    EXPECT_EQ(Bytes(buf.begin() + 16, buf.begin() + 192), Bytes(176, 0xFF));
    for (size_t i = 192; i < buf.size(); ++i) {
        ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
    }
}

TEST(BlockElements, WordsAndWeightsAtTheirBytes)
{
    ExpectPacks({
        {"CC_Log_Data_Block_Element",
         FILL(CC_Log_Data_Block_Element, r.DWORD[7] = 0x01020304),
         0,
         {{28, {1, 2, 3, 4}}}},
        {"Class_C_Data_Block_Element",
         FILL(Class_C_Data_Block_Element, r.Data[55] = 0x01020304),
         0,
         {{220, {1, 2, 3, 4}}}},
        {"group_weights", FILL(group_weights, r.sg0_weight = 0x7F), 0x80, {{0, {0x80, 0xFF, 0x80, 0x80}}}},
    });
}

} // namespace
