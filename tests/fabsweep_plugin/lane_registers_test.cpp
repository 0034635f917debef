// The per-lane registers against cases typed from their formats: packed
// bytes, value lines, the pages at their bytes, a whole register through
// its page, and a census.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/register_cases.h"
#include "fabsweep_plugin/registers/lane_registers.h"

namespace {

using namespace register_cases;

// The print of a register unpacked from zeros but for `bytes`, by name.
std::string PrintBytes(const std::string& name, const std::vector<std::pair<int, uint8_t>>& bytes)
{
    const layout_registry_entry* e = FindRegister(name);
    if (!e) return "no layout " + name;
    B image(e->size, 0);
    std::vector<uint8_t> rec(e->record_size, 0);
    for (const auto& [at, v] : bytes)
        image.at(size_t(at)) = v;
    e->unpack(rec.data(), image.data());
    return zur::test::CaptureStream([&](FILE* f) { e->print(rec.data(), f, 0); });
}

TEST(LaneRegisters, PackedBytes)
{
    // Ten bits of local_port below the status nibble.
    const B sltr = PackSet(sltr_reg_pack, 220, [](sltr_reg& r) { r.local_port = 0x3FF; });
    EXPECT_EQ(B(sltr.begin(), sltr.begin() + 2), (B{0x03, 0xFF}));
    const B both = PackSet(sltr_reg_pack, 220, [](sltr_reg& r) {
        r.local_port = 0x3FF;
        r.status = 0xA;
    });
    EXPECT_EQ(B(both.begin(), both.begin() + 2), (B{0xA3, 0xFF}));
    const B cov = Coverage("sltr_reg");
    EXPECT_EQ(B(cov.begin(), cov.begin() + 8), (B{0xF3, 0xFF, 0xCF, 0xFF, 0x0F, 0x00, 0x01, 0xFF}));

    // frest: the low nibble of byte 18 and byte 19.
    const B frest = PackSet(
        slcdr_reg_pack, 36, [](slcdr_reg& r) { r.frest = 0xFFF; }, 0xA0);
    EXPECT_EQ(frest[18], 0xAF);
    EXPECT_EQ(frest[19], 0xFF);

    // Nine calibration sets, set i at byte 8 + 4i, each as its own pack writes it.
    slcct_reg cct;
    std::memset(&cct, 0, sizeof cct);
    std::vector<B> sets;
    for (int i = 0; i < 9; ++i) {
        const B raw = RandomImage(4, unsigned(100 + i));
        ctle_calib_set_unpack(&cct.ctle_calib_set[i], raw.data());
        B alone(4, 0);
        ctle_calib_set_pack(&cct.ctle_calib_set[i], alone.data());
        sets.push_back(alone);
    }
    B image(44, 0);
    slcct_reg_pack(&cct, image.data());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(B(image.begin() + 8 + 4 * i, image.begin() + 12 + 4 * i), sets[size_t(i)]) << "set " << i;
}

TEST(LaneRegisters, ValueLines)
{
    struct Case {
        const char* layout;
        std::vector<std::pair<int, uint8_t>> bytes;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"sllm_reg", {{0, 0x00}}, "version              : unknown (0x0)"},
        {"sllm_reg", {{0, 0x01}}, "version              : unknown (0x1)"},
        {"sllm_reg", {{0, 0x02}}, "version              : unknown (0x2)"},
        {"sllm_reg", {{0, 0x03}}, "version              : prod_16nm (0x3)"},
        {"sllm_reg", {{0, 0x04}}, "version              : prod_7nm (0x4)"},
        {"sllm_reg", {{0, 0x05}}, "version              : prod_5nm (0x5)"},
        {"sllm_reg", {{0, 0x06}}, "version              : prod_3nm (0x6)"},
        {"sllm_reg", {{0, 0x07}}, "version              : prod_tbd (0x7)"},
        {"sllm_reg", {{0, 0x57}}, "status               : 0x5"},
        {"sllm_reg", {{3, 0x50}}, "port_type            : USR_Tile (0x5)"},
        {"slsir_reg", {{0, 0x03}}, "version              : unknown (0x3)"},
        {"slsir_reg", {{0, 0x04}}, "version              : prod_7nm (0x4)"},
        {"slsir_reg", {{0, 0x05}}, "version              : prod_5nm (0x5)"},
        {"slsir_reg", {{0, 0x06}}, "version              : unknown (0x6)"},
        {"sltr_reg", {}, "meas_type            : Periodic_non_desturctive (0x0)"},
        {"sltr_reg", {{3, 0x01}}, "meas_type            : Periodic_non_desturctive_part2 (0x1)"},
        {"sltr_reg", {{3, 0x02}}, "meas_type            : non_periodic_non_desturctive (0x2)"},
        {"sltr_reg", {{3, 0x03}}, "meas_type            : unknown (0x3)"},
        {"sltr_reg", {{0, 0xA3}, {1, 0xFF}}, "local_port           : 0x3ff"},
        {"sltr_reg", {{0, 0xA3}, {1, 0xFF}}, "status               : 0xa"},
        {"sltr_reg", {{4, 0x0C}}, "version              : 0xc"},
        {"slrg_reg", {{3, 0x02}}, "all_lanes            : all_lane_measurement (0x1)"},
        {"slcdr_reg", {{18, 0xAB}, {19, 0xCD}}, "frest                : 0xbcd"},
    };
    for (const Case& c : cases) {
        const std::string text = PrintBytes(c.layout, c.bytes);
        EXPECT_TRUE(HasLine(text, c.line)) << c.layout << ": " << c.line << "\n" << text;
    }

    // The other lane registers hold an 8-bit local_port in byte 1.
    for (const char* name : {"slcct_reg", "slcdr_reg", "sllm_reg", "slpmu_reg", "slreg_reg", "slrg_reg",
                             "slrip_reg", "slrp_reg", "slsir_reg", "sltp_reg"}) {
        const std::string text = PrintBytes(name, {{1, 0xFF}, {0, 0x00}});
        EXPECT_TRUE(HasLine(text, "local_port           : 0xff")) << name << "\n" << text;
    }

    const std::string cct = PrintBytes("slcct_reg", {});
    for (int i = 0; i < 9; ++i) {
        char label[80];
        snprintf(label, sizeof label, "ctle_calib_set_%03d:\n\t======== ctle_calib_set ========\n", i);
        EXPECT_NE(cct.find(label), std::string::npos) << label << cct;
    }
    EXPECT_EQ(cct.find("ctle_calib_set_009"), std::string::npos);
}

// A page ends at the register's size.
template <typename R, typename P>
void ExpectPageAt(const char* name, void (*unpack)(R*, const uint8_t*), P R::*page,
                  void (*page_pack)(const P*, uint8_t*), size_t size, size_t at, size_t page_size)
{
    EXPECT_EQ(at + page_size, size) << name;
    ExpectNestedAt(name, unpack, page, page_pack, size, at, page_size);
}

TEST(LaneRegisters, PagesStartAtTheirByteAndEndAtTheRegisterSize)
{
    ExpectPageAt("sllm_reg", sllm_reg_unpack, &sllm_reg::page_data, sllm_reg_page_data_auto_pack, 48, 4, 44);
    ExpectPageAt("slreg_reg", slreg_reg_unpack, &slreg_reg::page_data, slreg_reg_page_data_auto_pack, 76, 4,
                 72);
    ExpectPageAt("slrg_reg", slrg_reg_unpack, &slrg_reg::page_data, slrg_reg_page_data_auto_pack, 168, 4,
                 164);
    ExpectPageAt("slrip_reg", slrip_reg_unpack, &slrip_reg::page_data, slrip_reg_page_data_auto_pack, 92, 4,
                 88);
    ExpectPageAt("slrp_reg", slrp_reg_unpack, &slrp_reg::page_data, slrp_reg_page_data_auto_pack, 152, 4,
                 148);
    ExpectPageAt("slsir_reg", slsir_reg_unpack, &slsir_reg::page_data, slsir_reg_page_data_auto_pack, 148, 4,
                 144);
    ExpectPageAt("sltp_reg", sltp_reg_unpack, &sltp_reg::page_data, sltp_reg_page_data_auto_pack, 76, 4, 72);
    ExpectPageAt("sltr_reg", sltr_reg_unpack, &sltr_reg::page_data, sltr_reg_page_data_auto_pack, 220, 8,
                 212);
}

// 220 random bytes through sltr_reg and back over zeros: the page byte for
// byte, the header where its fields cover it.
TEST(LaneRegisters, SltrWholeRegisterThroughItsPage)
{
    const B cov = Coverage("sltr_reg");
    for (unsigned seed : {1u, 2u, 3u}) {
        const B image = RandomImage(220, seed);
        sltr_reg rec;
        std::memset(&rec, 0xEE, sizeof rec);
        sltr_reg_unpack(&rec, image.data());
        B back(220, 0);
        sltr_reg_pack(&rec, back.data());
        EXPECT_EQ(B(back.begin() + 8, back.end()), B(image.begin() + 8, image.end())) << seed;
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(back[i], image[i] & cov[i]) << "seed " << seed << " byte " << i;
    }
}

TEST(LaneRegisters, Census)
{
    const Census total = ExpectCensus({
        {"slcct_reg", 44, 8, 0, 1, 1, 0},
        {"slcdr_reg", 36, 40, 0, 0, 0, 0},
        {"sllm_reg", 48, 11, 2, 0, 1, 0},
        {"slpmu_reg", 40, 49, 0, 0, 0, 0},
        {"slreg_reg", 76, 9, 0, 0, 1, 0},
        {"slrg_reg", 168, 10, 1, 0, 1, 0},
        {"slrip_reg", 92, 8, 0, 0, 1, 0},
        {"slrp_reg", 152, 8, 0, 0, 1, 0},
        {"slsir_reg", 148, 8, 1, 0, 1, 0},
        {"sltp_reg", 76, 13, 0, 0, 1, 0},
        {"sltr_reg", 220, 9, 1, 0, 1, 0},
    });
    EXPECT_EQ(total.rows, 173u);
    EXPECT_EQ(total.enums, 5u);
    EXPECT_EQ(total.arrays, 1u);
    EXPECT_EQ(total.nested, 9u);
    EXPECT_EQ(total.words, 0u);
}

} // namespace
