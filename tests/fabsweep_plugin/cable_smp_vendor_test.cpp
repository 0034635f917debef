// Cable EEPROM pages, SMP and vendor attributes against cases typed from
// their tables: places, texts and their closing zeros, sizes beyond the last
// field, a print golden and a census.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/register_census.h"
#include "fabsweep_plugin/registers/cable_smp_vendor.h"

namespace {

using namespace page_cases;
using B = std::vector<uint8_t>;
using register_census::PackSet;

// The byte past the last one pack writes.
size_t CoveredEnd(const std::string& layout)
{
    const std::vector<uint8_t> cov = Coverage(layout);
    size_t end = 0;
    for (size_t i = 0; i < cov.size(); ++i)
        if (cov[i]) end = i + 1;
    return end;
}

TEST(CableSmpVendor, SizesReachPastTheLastField)
{
    const struct {
        const char* layout;
        unsigned size;
        size_t fields_end;
    } cases[] = {
        {"VendorSpec_PhyConfig", 156, 12},
        {"CableInfo_Payload_Page_E9_Addr_176_211", 36, 32},
        {"SMP_EyeOpen", 64, 52},
        {"CableInfo_Payload_Page_F0_Addr_128_171", 44, 44},
        {"CableInfo_Payload_Addr_80_127", 48, 34},
        {"SMP_MAD_AttrMod_EyeOpen", 4, 4},
    };
    for (const auto& c : cases) {
        const layout_registry_entry* e = Find(c.layout);
        ASSERT_NE(e, nullptr) << c.layout;
        EXPECT_EQ(e->size, c.size) << c.layout;
        EXPECT_EQ(CoveredEnd(c.layout), c.fields_end) << c.layout;
    }
    EXPECT_EQ(VendorSpec_PhyConfig_size(), 156u);
    // register, byte ranges pack must keep
    ExpectReserved({{"VendorSpec_PhyConfig", {{12 * 8, 156 * 8 - 1}}}});
}

TEST(CableSmpVendor, FieldsAtTheirPlaces)
{
    const B cable = PackSet(SMP_CableInfo_pack, 64, [](SMP_CableInfo& r) {
        r.address = 0x0102;
        r.page_number = 3;
        r.device_address = 0xA0;
        r.pw_v = 1;
        r.password = 0x11223344;
        for (int i = 0; i < 48; ++i)
            r.Byte[i] = uint8_t(i + 1);
    });
    EXPECT_EQ(Slice(cable, 0, 12), (B{0xA0, 3, 1, 2, 0x80, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}));
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(cable[16 + i], i + 1) << i;

    EXPECT_EQ(PackSet(SMP_MAD_AttrMod_CableInfo_pack, 4,
                      [](SMP_MAD_AttrMod_CableInfo& r) {
                          r.BitLock = 1;
                          r.Reserved = 0x7FFF;
                          r.PortSelect = 0x0203;
                      }),
              (B{0xFF, 0xFF, 0x02, 0x03}));

    const B temp = PackSet(SMP_TemperatureSensing_pack, 16, [](SMP_TemperatureSensing& r) {
        r.tss = 1;
        r.current_temp = 0x7FF;
        r.wgm = 3;
    });
    EXPECT_EQ(temp[3], 0x01);
    EXPECT_EQ(Slice(temp, 6, 2), (B{0x07, 0xFF}));
    EXPECT_EQ(temp[15], 0x18);

    const B pages = PackSet(DDPageIdentification_pack, 32, [](DDPageIdentification& r) {
        for (int i = 0; i < 8; ++i)
            r.pages_group[i] = 0xA0B0C000u + uint32_t(i);
    });
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Slice(pages, 4 * i, 4), (B{0xA0, 0xB0, 0xC0, uint8_t(i)})) << i;

    const B e9 = PackSet(CableInfo_Payload_Page_E9_Addr_128_175_pack, 48,
                         [](CableInfo_Payload_Page_E9_Addr_128_175& r) {
                             r.max_rssi_lane[0] = 0x0102;
                             r.max_rssi_lane[3] = 0x0304;
                             r.min_rssi_lane[3] = 0x0506;
                         });
    EXPECT_EQ(Slice(e9, 10, 2), (B{1, 2}));
    EXPECT_EQ(Slice(e9, 16, 2), (B{3, 4}));
    EXPECT_EQ(Slice(e9, 24, 2), (B{5, 6}));

    const B vendor = PackSet(VendorSpec_PhyConfig_pack, 156, [](VendorSpec_PhyConfig& r) {
        r.PortMode = 3;
        r.PortCommand = 0x5A;
        r.SerDesParameterLanesEnable = 0xABC;
    });
    EXPECT_EQ(Slice(vendor, 0, 12), (B{0, 0x5A, 0, 0x03, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC}));
}

TEST(CableSmpVendor, TextsEndWithAZero)
{
    B image(48, 'x');
    CableInfo_Payload_Addr_168_211 rec;
    std::memset(&rec, 0x7E, sizeof rec);
    CableInfo_Payload_Addr_168_211_unpack(&rec, image.data());
    EXPECT_EQ(std::string(rec.VendorPN), std::string(16, 'x'));
    EXPECT_EQ(std::string(rec.VendorRev), std::string(2, 'x'));
    EXPECT_EQ(std::string(rec.VendorSN), std::string(16, 'x'));

    B fw(44, 0);
    std::memcpy(fw.data() + 40, "1.23", 4);
    CableInfo_Payload_Page_F0_Addr_128_171 f;
    std::memset(&f, 0x7E, sizeof f);
    CableInfo_Payload_Page_F0_Addr_128_171_unpack(&f, fw.data());
    EXPECT_EQ(std::string(f.FWVersion), "1.23");

    ExpectLines({
        {"CableInfo_Payload_Addr_168_211",
         {{0, 'P'}, {1, 'N'}, {16, 'A'}, {17, '2'}, {28, 'S'}},
         {"VendorPN             : \"PN\"", "VendorRev            : \"A2\"", "VendorSN             : \"S\""}},
        {"CableInfo_Payload_Addr_0_47",
         {{1, 0x07}, {6, 0x80}},
         {"RevisionComplaince   : 0x7", "TemperatureAlarmandWarning : 0x80"}},
        {"CableInfo_Payload_Addr_128_167",
         {{40, 0x01}, {47, 0x02}},
         {"NotUsed              : 0x0100000000000002"}},
        {"CableInfo_Payload_Addr_48_79", {{15, 0x03}}, {"ReservedSet4_2       : 0x00000003"}},
        {"CableInfo_Payload_Addr_212_255", {{0, '2'}, {7, '9'}}, {"DateCode             : \"2\""}},
    });
}

TEST(CableSmpVendor, EyeOpenModifierGolden)
{
    EXPECT_EQ(UnpackPrint("SMP_MAD_AttrMod_EyeOpen", {{2, 0x12}, {3, 0x34}}, 1),
              "\t======== SMP_MAD_AttrMod_EyeOpen ========\n"
              "\tPortSelect           : 0x34\n"
              "\tGroupLane            : 0x12\n");
}

TEST(CableSmpVendor, CensusOfLayoutsAndRows)
{
    register_census::Expect("cable_smp_vendor.json", {.layouts =
                                                          {
                                                              {"CableInfo_Payload_Addr_0_47", 48},
                                                              {"CableInfo_Payload_Addr_48_79", 32},
                                                              {"CableInfo_Payload_Addr_80_127", 48},
                                                              {"CableInfo_Payload_Addr_128_167", 48},
                                                              {"CableInfo_Payload_Addr_168_211", 48},
                                                              {"CableInfo_Payload_Addr_212_255", 48},
                                                              {"CableInfo_Payload_Page_3_Addr_128_175", 48},
                                                              {"CableInfo_Payload_Page_3_Addr_212_255", 48},
                                                              {"CableInfo_Payload_Page_E9_Addr_128_175", 48},
                                                              {"CableInfo_Payload_Page_E9_Addr_176_211", 36},
                                                              {"CableInfo_Payload_Page_F0_Addr_128_171", 44},
                                                              {"DDPageIdentification", 32},
                                                              {"SMP_CableInfo", 64},
                                                              {"SMP_MAD_AttrMod_CableInfo", 4},
                                                              {"SMP_EyeOpen", 64},
                                                              {"SMP_MAD_AttrMod_EyeOpen", 4},
                                                              {"SMP_LossyLinkConfig", 4},
                                                              {"SMP_TemperatureSensing", 16},
                                                              {"VendorSpec_PhyConfig", 156},
                                                          },
                                                      .rows = 200,
                                                      .enums = 0,
                                                      .texts = 7,
                                                      .arrays = 6,
                                                      .words32 = 7,
                                                      .words64 = 1,
                                                      .nested = {}});
}

} // namespace
