// The management registers (histograms, fans, general information, PCIe,
// power, clocks, identity and sensors) against cases typed from their
// register tables: packed bytes, value lines, bits pack keeps, goldens and a
// census of layouts and rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/registers/management_registers.h"
#include "fabsweep_plugin/register_census.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;
using B = std::vector<uint8_t>;
using register_census::Element;
using register_census::Line;
using register_census::PackSet;

TEST(ManagementRegisters, PackedBytesAtTheirPlaces)
{
    const B bins = PackSet(arhr_reg_pack, 216, [](arhr_reg& r) {
        for (int i = 0; i < 25; ++i)
            r.histogram_bin[i] = 0x0102030405060700ull + uint64_t(i);
    });
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(Slice(bins, 16 + 8 * i, 8), (B{1, 2, 3, 4, 5, 6, 7, uint8_t(i)})) << i;
    }

    const B mlpc = PackSet(mlpc_reg_pack, 64, [](mlpc_reg& r) {
        r.cnt_type[0] = 0xA;
        r.cnt_type[1] = 0x5;
        for (int i = 0; i < 8; ++i)
            r.cnt_val[i] = 0x11223300u + uint32_t(i);
    });
    EXPECT_EQ(mlpc[16], 0xA5);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Slice(mlpc, 32 + 4 * i, 4), (B{0x11, 0x22, 0x33, uint8_t(i)})) << i;

    B only27(44, 0);
    only27[27] = 0x01;
    EXPECT_EQ(PackSet(mpein_reg_pack, 44, [](mpein_reg& r) { r.lane_reversal = 1; }), only27);

    // sensor_count is the low seven bits of byte 3 and nothing else.
    EXPECT_EQ(PackSet(mtcap_reg_pack, 8, [](mtcap_reg& r) { r.sensor_count = 0x7F; }),
              (B{0, 0, 0, 0x7F, 0, 0, 0, 0}));
    EXPECT_EQ(PackSet(
                  mtcap_reg_pack, 8, [](mtcap_reg& r) { r.sensor_count = 0; }, 0xFF),
              (B{0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The four information blocks at bytes 0, 32, 96 and 128.
    const B mgir = PackSet(mgir_reg_pack, 160, [](mgir_reg& r) {
        r.hw_info.device_hw_revision = 0xBEEF;
        r.fw_info.major = 0x12;
        r.sw_info.major = 0x34;
        r.dev_info.dev_branch_tag[0] = 0x56;
        r.dev_info.dev_branch_tag[27] = 0x78;
    });
    EXPECT_EQ(Slice(mgir, 0, 2), (B{0xBE, 0xEF}));
    EXPECT_EQ(mgir[33], 0x12);
    EXPECT_EQ(mgir[97], 0x34);
    EXPECT_EQ(mgir[128], 0x56);
    EXPECT_EQ(mgir[155], 0x78);

    const B psus = PackSet(msps_reg_pack, 160, [](msps_reg& r) {
        r.psu0.power_consumption = 0x0102;
        r.psu1.power_consumption = 0x0304;
    });
    EXPECT_EQ(Slice(psus, 10, 2), (B{1, 2}));
    EXPECT_EQ(Slice(psus, 90, 2), (B{3, 4}));
}

TEST(ManagementRegisters, TextsFillTheirCountAndEndWithAZero)
{
    // A serial number of all 24 characters in bytes 4 to 27.
    B image(44, 0);
    const std::string serial = "ABCDEFGHIJKLMNOPQRSTUVWX";
    std::memcpy(image.data() + 4, serial.data(), 24);
    std::memcpy(image.data() + 28, "PN-0123456789abc", 16);
    mfnr_reg rec;
    std::memset(&rec, 0x7E, sizeof rec);
    mfnr_reg_unpack(&rec, image.data());
    EXPECT_EQ(std::string(rec.serial_number), serial);
    EXPECT_EQ(std::string(rec.part_number), "PN-0123456789abc");

    // Pack writes all 24 characters, whatever follows an inner zero.
    rec.serial_number[2] = '\0';
    B out(44, 0xEE);
    mfnr_reg_pack(&rec, out.data());
    B want(rec.serial_number, rec.serial_number + 24);
    EXPECT_EQ(Slice(out, 4, 24), want);
    EXPECT_EQ(out[2], 0xEE);

    // A record text with no zero in it prints its 24 characters only.
    std::memset(&rec, 'A', sizeof rec);
    const std::string text = CaptureStream([&](FILE* f) { mfnr_reg_print(&rec, f, 0); });
    EXPECT_TRUE(
        HasLine(text, Line(0, "serial_number", "\"" + std::string(24, 'A') + "\"").substr(0, 20 + 3 + 26)))
        << text;

    // Identity texts at 0, 32, 56, 60 and 64.
    const B msgi = PackSet(msgi_reg_pack, 128, [](msgi_reg& r) {
        std::memset(r.serial_number, 'S', 24);
        std::memset(r.part_number, 'P', 20);
        std::memset(r.revision, 'R', 4);
        std::memset(r.manufacturing_date, 'D', 4);
        std::memset(r.product_name, 'N', 64);
    });
    EXPECT_EQ(Slice(msgi, 0, 24), B(24, 'S'));
    EXPECT_EQ(Slice(msgi, 32, 20), B(20, 'P'));
    EXPECT_EQ(Slice(msgi, 56, 4), B(4, 'R'));
    EXPECT_EQ(Slice(msgi, 60, 4), B(4, 'D'));
    EXPECT_EQ(Slice(msgi, 64, 64), B(64, 'N'));
}

TEST(ManagementRegisters, ValueLines)
{
    ExpectLines({
        {"arhc_reg",
         {{0, 0x09}},
         {"time_unit            : TIME_USEC_100 (0x2)", "bin_width_mode       : BIN_DOUBLE (0x1)"}},
        {"arhc_reg",
         {},
         {"time_unit            : TIME_NSEC (0x0)", "bin_width_mode       : BIN_FIXED (0x0)"}},
        {"mpcnt_reg", {{3, 0x03}}, {"grp                  : PCIE_physical_layer_indications (0x3)"}},
        {"mpcnt_reg", {{3, 0x01}}, {"grp                  : unknown (0x1)"}},
        {"mpein_reg", {{37, 0x20}}, {"device_status        : Transaction_Pending (0x20)"}},
        {"mpein_reg", {{37, 0x03}}, {"device_status        : unknown (0x3)"}},
        {"mpein_reg", {{4, 0x80}}, {"capability_mask      : 0x80000000"}},
        {"msci_reg",
         {{2, 0x01}, {6, 0x01}, {7, 0x02}},
         {"version_type         : minor (0x1)", "version              : 0x00000102"}},
        {"msci_reg", {{8, 0x12}}, {Element("cpld_type", 0) + " : 0x1", Element("cpld_type", 1) + " : 0x2"}},
        {"arhr_reg",
         {{16 + 8 * 24 + 7, 0x18}},
         {Element("histogram_bin", 24) + " : 0x0000000000000018",
          Element("histogram_bin", 0) + " : 0x0000000000000000"}},
        {"mvcap_reg", {{0, 0x80}, {7, 0x01}}, {"sensor_map           : 0x8000000000000001"}},
        {"mvcr_reg", {{16, 0x41}}, {"sensor_name          : 0x4100000000000000"}},
        {"mtmp_reg",
         {{24, 'T'}, {25, '1'}, {28, 'L'}},
         {"sensor_name_hi       : \"T1\"", "sensor_name_lo       : \"L\""}},
    });
}

TEST(ManagementRegisters, PrintGoldens)
{
    EXPECT_EQ(UnpackPrint("mtcap_reg", {{3, 0xAA}}, 1),
              "\t======== mtcap_reg ========\n" + Line(1, "sensor_count", "0x2a"));

    // Texts start in the first column at any level.
    B fan(44, 0);
    fan[3] = 0x03;
    std::memcpy(fan.data() + 4, "FAN-SN", 6);
    std::memcpy(fan.data() + 28, "FAN-PN", 6);
    Bytes bytes;
    for (size_t i = 0; i < fan.size(); ++i)
        if (fan[i]) bytes[int(i)] = fan[i];
    EXPECT_EQ(UnpackPrint("mfnr_reg", bytes, 1),
              "\t======== mfnr_reg ========\n" + Line(1, "fan_index", "0x3") +
                  Line(0, "serial_number", "\"FAN-SN\"") + Line(0, "part_number", "\"FAN-PN\""));

    // Records of an array of nested layouts follow their indexed lines.
    std::string want = "======== mrcs_reg ========\n";
    for (int i = 0; i < 2; ++i) {
        want += "ref_clock_stat_00" + std::to_string(i) + ":\n\t======== ref_clock_stat_db ========\n";
        want += Line(1, "measured_freq", i == 0 ? "0x5" : "0x7") + Line(1, "min_freq", "0x0") +
                Line(1, "max_freq", "0x0") + Line(1, "max_delta_freq", i == 1 ? "0x9" : "0x0");
    }
    EXPECT_EQ(UnpackPrint("mrcs_reg", {{3, 0x05}, {15, 0x07}, {20, 0x09}}), want);

    const std::string power = UnpackPrint("mppcr_reg", {{35, 0x11}, {51, 0x22}});
    for (const auto& [i, v] : {std::pair{0, "0x11"}, std::pair{1, "0x22"}}) {
        const std::string block = "profile_config_00" + std::to_string(i) +
                                  ":\n\t======== power_profile_config ========\n" +
                                  Line(1, "max_integral", v);
        EXPECT_NE(power.find(block), std::string::npos) << power;
    }
}

TEST(ManagementRegisters, PackKeepsWhatNoFieldCovers)
{
    // register, byte ranges pack must keep
    ExpectReserved({
        {"msgi_reg", {{24 * 8, 32 * 8 - 1}, {52 * 8, 56 * 8 - 1}}},
        {"mgir_reg", {{156 * 8, 160 * 8 - 1}}},
    });
    const std::vector<uint8_t> msgi = Coverage("msgi_reg");
    EXPECT_EQ(Slice(msgi, 0, 24), B(24, 0xFF));
    EXPECT_EQ(Slice(msgi, 56, 72), B(72, 0xFF));
}

TEST(ManagementRegisters, CensusOfLayoutsAndRows)
{
    register_census::Expect(
        "management_registers.json",
        {.layouts = {{"arhc_reg", 128}, {"arhr_reg", 216},  {"fore_reg", 12},   {"mfcr_reg", 8},
                     {"mfnr_reg", 44},  {"mfsl_reg", 12},   {"mfsm_reg", 8},    {"mgir_reg", 160},
                     {"mlpc_reg", 64},  {"mpcnt_reg", 128}, {"mpein_reg", 44},  {"mpir_reg", 16},
                     {"mppcr_reg", 64}, {"mppdr_reg", 64},  {"mppgcr_reg", 36}, {"mppgh_reg", 48},
                     {"mppgs_reg", 16}, {"mpscr_reg", 32},  {"mrcs_reg", 24},   {"msci_reg", 12},
                     {"msgi_reg", 128}, {"msps_reg", 160},  {"mtcap_reg", 8},   {"mtecr_reg", 96},
                     {"mtmp_reg", 32},  {"mtsr_reg", 16},   {"mtwe_reg", 16},   {"mvcap_reg", 16},
                     {"mvcr_reg", 24}},
         .rows = 155,
         .enums = 5,
         .texts = 10,
         .arrays = 10,
         .words32 = 8,
         .words64 = 3,
         .nested = {
             {"mgir_reg.hw_info", {"mgir_hardware_info_ext", 0}},
             {"mgir_reg.fw_info", {"mgir_fw_info_ext", 32}},
             {"mgir_reg.sw_info", {"mgir_sw_info_ext", 96}},
             {"mgir_reg.dev_info", {"mgir_dev_info_ext", 128}},
             {"mpcnt_reg.page_data", {"mpcnt_reg_counter_set_auto", 8}},
             {"mppcr_reg.profile_config", {"power_profile_config", 32}},
             {"mrcs_reg.ref_clock_stat", {"ref_clock_stat_db", 0}},
             {"msps_reg.psu0", {"psu_status", 0}},
             {"msps_reg.psu1", {"psu_status", 80}},
         }});
}

} // namespace
