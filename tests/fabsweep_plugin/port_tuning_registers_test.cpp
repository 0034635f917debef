// The L1, predictor, latency, measurement and protocol-type port registers
// against cases typed from their formats: packed bytes, value lines, the
// nested page and protocol word, bytes pack keeps, and a census.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/register_cases.h"
#include "fabsweep_plugin/registers/port_tuning_registers.h"

namespace {

using namespace register_cases;

// Covers the tuning registers with the helpers of register_cases: PackSet turns a typed record
// into bytes, PrintOf turns bytes into text, and HasLine looks for one whole line in it. Later
// tests check that nested members sit at their bytes and that a whole register survives unpack and
// pack. The census counts printed lines of zeroed records, so it depends on the print format the
// earlier tests pin down. Hex supplies the expected value text for lines built in a loop.
std::string Hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

TEST(PortTuningRegisters, PackedBytes)
{
    // Twenty one-byte elements fill the register's end, from byte 32 to byte 51. Distinct values 1
    // to 20 reveal a swapped or shifted element.
    const B qem = PackSet(ppslc_reg_pack, 52, [](ppslc_reg& r) {
        for (int i = 0; i < 20; ++i)
            r.qem[i] = uint8_t(i + 1);
    });
    for (int i = 0; i < 52; ++i)
        EXPECT_EQ(qem[size_t(i)], i >= 32 ? i - 31 : 0) << "byte " << i;

    // Five bits across bytes 34 and 35 beside idx_3; the free bits stay.
    const B idx = PackSet(
        ppspi_reg_pack, 60,
        [](ppspi_reg& r) {
            // The value straddles two bytes: four ones go to the low half of byte 34 and the fifth
            // to the top bit of byte 35, while 0xA from idx_3 fills the high half of byte 34.
            r.rcnt_idle_win_idx_4 = 0x1F;
            r.rcnt_idle_win_idx_3 = 0x0A;
        },
        0x55);
    EXPECT_EQ(idx[34], 0xAF);
    // 0x55 with its top bit set is 0xD5; the other seven bits keep the fill.
    EXPECT_EQ(idx[35], 0xD5);
    EXPECT_EQ(PackSet(ppspi_reg_pack, 60, [](ppspi_reg& r) { r.rcnt_idle_win_idx_4 = 0x1F; })[34], 0x0F);
    const B scr = PackSet(ppspi_reg_pack, 60, [](ppspi_reg& r) {
        r.st_scr[0] = 0xA;
        r.st_scr[1] = 0x5;
    });
    // Elements are four bits wide and the first takes the high half, so 0xA and 0x5 share byte 48.
    EXPECT_EQ(scr[48], 0xA5);
    EXPECT_EQ(scr[49], 0x00);

    const B eth = PackSet(ptys_reg_pack, 76, [](ptys_reg& r) { r.eth_proto_capability = 0x00012345; });
    EXPECT_EQ(B(eth.begin() + 12, eth.begin() + 16), (B{0x00, 0x01, 0x23, 0x45}));
    const B cap = PackSet(ptys_reg_pack, 76, [](ptys_reg& r) { r.ext_ib_proto_cap = 0x1000; });
    EXPECT_EQ(B(cap.begin() + 56, cap.begin() + 60), (B{0x00, 0x00, 0x10, 0x00}));

    // The last eleven bits of the register.
    const B ber = PackSet(
        ptas_reg_pack, 44, [](ptas_reg& r) { r.ber_test_time = 0x7FF; }, 0xA0);
    // The fill 0xA0 keeps its upper five bits and gains three ones, giving 0xA7; the other eight
    // bits fill byte 43.
    EXPECT_EQ(ber[42], 0xA7);
    EXPECT_EQ(ber[43], 0xFF);
    EXPECT_EQ(ber[41], 0xA0);

    EXPECT_EQ(ppslc_reg_size(), 52u);
    EXPECT_EQ(ppslg_reg_size(), 220u);
    EXPECT_EQ(ptys_reg_size(), 76u);
    EXPECT_EQ(ptas_reg_size(), 44u);
}

TEST(PortTuningRegisters, ValueLines)
{
    B image(52, 0);
    for (int i = 0; i < 20; ++i)
        image[size_t(32 + i)] = uint8_t(i + 1);
    const std::string qem = PrintOf(ppslc_reg_unpack, ppslc_reg_print, image);
    for (int i = 0; i < 20; ++i) {
        char label[16];
        // The padding is worked out from the eight characters of the format text, adding 12 spaces
        // to reach 20. The printed label has seven, so its colon comes one column earlier.
        snprintf(label, sizeof label, "qem_%03d", i);
        // Padded against "qem_%03d": 19 columns.
        EXPECT_TRUE(HasLine(qem, std::string(label) + std::string(12, ' ') + " : " + Hex(unsigned(i + 1))))
            << label << "\n"
            << qem;
    }
    // The array stops at index 019; one element too many would show up here.
    EXPECT_FALSE(HasLine(qem, "qem_020             : 0x0"));

    // `byte` is where `bytes` begins in an otherwise zero image.
    struct Case {
        int byte;
        B bytes;
        std::string line;
    };
    // Whole 32-bit words print eight digits, narrower fields only what they need. The pairs also
    // fix positions: 0x04 in byte 0 leaves proto_mask at 0, but in byte 3 it reads Ethernet. For
    // pnat, the top two bits of byte 2 count, so 0xC0 is 3 and 0x80 is 2.
    const std::vector<Case> ptys = {
        {12, {0x00, 0x01, 0x23, 0x45}, "eth_proto_capability : 0x00012345"},
        {12, {0x00, 0x00, 0x00, 0x05}, "eth_proto_capability : 0x00000005"},
        {56, {0x00, 0x00, 0x10, 0x00}, "ext_ib_proto_cap     : FDR_4x (0x00001000)"},
        {56, {0x04, 0x00, 0x00, 0x00}, "ext_ib_proto_cap     : XDR_4x (0x04000000)"},
        {56, {0x00, 0x00, 0x00, 0x03}, "ext_ib_proto_cap     : unknown (0x00000003)"},
        {0, {0x04}, "proto_mask           : unknown (0x0)"},
        {3, {0x04}, "proto_mask           : Ethernet (0x4)"},
        {2, {0xC0}, "pnat                 : Out_of_band (0x3)"},
        {2, {0x80}, "pnat                 : unknown (0x2)"},
        {18, {0x01, 0x00}, "ib_proto_capability  : XDR (0x100)"},
        {47, {0x08}, "connector_type       : PORT_OTHER (0x8)"},
        {70, {0x00, 0x04}, "corrid_proto_admin   : CORRID_6 (0x4)"},
    };
    for (const Case& c : ptys) {
        B img(76, 0);
        // The bytes must fit in the 76-byte image, since std::copy doesn't check the end.
        std::copy(c.bytes.begin(), c.bytes.end(), img.begin() + c.byte);
        const std::string text = PrintOf(ptys_reg_unpack, ptys_reg_print, img);
        EXPECT_TRUE(HasLine(text, c.line)) << c.line << "\n" << text;
    }

    B slg(220, 0);
    slg[7] = 3;
    EXPECT_TRUE(HasLine(PrintOf(ppslg_reg_unpack, ppslg_reg_print, slg),
                        "page_select          : L1_Statistical_Counters (0x3)"));
    // Same image with one byte changed: 4 has no name and must fall back to unknown.
    slg[7] = 4;
    EXPECT_TRUE(
        HasLine(PrintOf(ppslg_reg_unpack, ppslg_reg_print, slg), "page_select          : unknown (0x4)"));
}

// The protocol word nested between xdr_2x_slow_cap and eth_proto_lp_advertise,
// both members over the same four bytes, one level deeper.
TEST(PortTuningRegisters, PtysPrintsItsNestedProtocolWord)
{
    B image(76, 0);
    image[50] = 0x10; // lp_advertised_proto_ext = 0x00001000
    image[55] = 0x07; // eth_proto_lp_advertise
    const std::string text = PrintOf(ptys_reg_unpack, ptys_reg_print, image);
    // The same word appears twice, named by the first member and as a bare number by the second.
    // The match runs on into the following lines to show that the indentation returns to the
    // register's level.
    const std::string golden = "xdr_2x_slow_cap      : 0x0\n"
                               "lp_advertised_proto_ext:\n"
                               "\t======== ptys_reg_lp_advertised_proto_ext_auto ========\n"
                               "\tptys_lp_ext_ib:\n"
                               "\t\t======== ptys_lp_ext_ib ========\n"
                               "\t\tlink_partner_protocol_extended_ib : FDR_4x (0x00001000)\n"
                               "\tptys_lp_ext_eth:\n"
                               "\t\t======== ptys_lp_ext_eth ========\n"
                               "\t\tlink_partner_protocol_extended_eth : 0x00001000\n"
                               "eth_proto_lp_advertise : 0x00000007\n"
                               "ext_ib_proto_cap     : unknown (0x00000000)\n";
    EXPECT_NE(text.find(golden), std::string::npos) << text;
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the header.
    EXPECT_EQ(text.rfind("======== ptys_reg ========\n", 0), 0u);

    // At level 2 the register's own lines keep two tabs around the word.
    const std::string deep = PrintOf(ptys_reg_unpack, ptys_reg_print, image, 2);
    EXPECT_NE(deep.find("\t\tlp_advertised_proto_ext:\n\t\t\t======== ptys_reg_lp_advertised_proto_ext_auto"),
              std::string::npos);
    // After the deepest line the next register line must be back at two tabs.
    EXPECT_NE(deep.find("0x00001000\n\t\teth_proto_lp_advertise : 0x00000007\n"), std::string::npos) << deep;
}

TEST(PortTuningRegisters, NestedAtTheirBytesAndWholeRegisterThroughThePage)
{
    // ppslg_reg: page from byte 8 for 64 bytes; ptys_reg: the protocol word at 48.
    ExpectNestedAt("ppslg_reg", ppslg_reg_unpack, &ppslg_reg::page_data, ppslg_page_data_auto_pack, 220, 8,
                   64);
    ExpectNestedAt("ptys_reg", ptys_reg_unpack, &ptys_reg::lp_advertised_proto_ext,
                   ptys_reg_lp_advertised_proto_ext_auto_pack, 76, 48, 4);

    const B image = RandomImage(220, 11);
    ppslg_reg slg;
    // Zeroed first, so that a bit unpack doesn't set has a known value when the record is packed.
    std::memset(&slg, 0, sizeof slg);
    ppslg_reg_unpack(&slg, image.data());
    B back(220, 0);
    ppslg_reg_pack(&slg, back.data());
    const B cov = Coverage("ppslg_reg");
    for (size_t i = 0; i < 220; ++i)
        EXPECT_EQ(back[i], image[i] & cov[i]) << "byte " << i;
    // Compared without the coverage mask: all 64 page bytes must come back unchanged.
    EXPECT_EQ(B(back.begin() + 8, back.begin() + 72), B(image.begin() + 8, image.begin() + 72));

    // The page ends at 8 + 64 = 72, and the rest of the 220 bytes must be left alone by pack.
    ExpectKept({{"ppslg_reg", {{72, 219}}}});
}

TEST(PortTuningRegisters, Census)
{
    // After the name and size come rows, enums, arrays, nested and words. Lines indented under a
    // nested member aren't counted, so ptys_reg has one nested row however much its protocol word
    // prints.
    const Census total = ExpectCensus({
        {"ppslc_reg", 52, 13, 0, 1, 0, 1},
        {"ppsld_reg", 20, 8, 0, 0, 0, 0},
        {"ppslg_reg", 220, 5, 1, 0, 1, 0},
        {"ppsls_reg", 8, 11, 0, 0, 0, 0},
        {"ppspc_reg", 40, 6, 0, 1, 0, 0},
        {"ppspgc_reg", 12, 7, 0, 0, 0, 0},
        {"ppspi_reg", 60, 28, 0, 1, 0, 0},
        {"prtl_reg", 28, 10, 0, 0, 0, 0},
        {"ptas_reg", 44, 23, 0, 0, 0, 0},
        {"ptys_reg", 76, 46, 11, 0, 1, 10},
    });
    // The sums guard the table itself: dropping a register from it would pass every per-row check
    // but miss 157.
    EXPECT_EQ(total.rows, 157u);
    EXPECT_EQ(total.enums, 12u);
    EXPECT_EQ(total.arrays, 3u);
    EXPECT_EQ(total.nested, 2u);
}

} // namespace
