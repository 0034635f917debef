// The first port registers (paos_reg to pmcr_reg) against cases typed from
// their formats: images, print lines, untouched bytes, pages and a census.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/port_register_cases.h"
#include "fabsweep_plugin/registers/port_registers.h"
#include "packets/layout_text.h"

namespace {

using namespace page_cases;
using namespace port_register_cases;
using zur::test::CaptureStream;

// Drives the port registers in both directions: typed records are packed and compared with byte
// images, and byte images are unpacked and compared with printed text. Some tests call a
// register's own functions directly, while others pass its name to the helpers in page_cases and
// port_register_cases. The last test compares the JSON table with typed totals and then places the
// pages inside their registers. Each test builds its own records, so they can run in any order.
TEST(PortRegisters, PackPlacesFieldsAtTheirBytes)
{
    pcam_reg cam{};
    // The mask holds one flag per array element, so each is set to 1 rather than 0xFF.
    for (uint8_t& bit : cam.port_access_reg_cap_mask)
        bit = 1;
    // The mask doesn't start on a byte boundary: one bit in byte 11, fifteen full bytes and seven
    // bits in byte 27 make 1 + 120 + 7 = 128 bits.
    ExpectImage("port_access_reg_cap_mask", Pack(pcam_reg_pack, cam, 80),
                ByteRun(12, 26, 0xFF, {{11, 0x01}, {27, 0xFE}}));
    pcam_reg features{};
    for (uint8_t& bit : features.feature_cap_mask)
        bit = 1;
    // The same shape 32 bytes further on: 11 + 32 = 43 and 27 + 32 = 59.
    ExpectImage("feature_cap_mask", Pack(pcam_reg_pack, features, 80),
                ByteRun(44, 58, 0xFF, {{43, 0x01}, {59, 0xFE}}));

    paos_reg paos{};
    paos.oper_status = 1;
    paos.swid = 0x12;
    ExpectImage("paos_reg", Pack(paos_reg_pack, paos, 16), {{0, 0x12}, {3, 0x01}});

    pmcr_reg pmcr{};
    pmcr.agc_target_value = 0xBEEF;
    // Multi-byte fields go high byte first, so 0xBE lands before 0xEF.
    ExpectImage("pmcr_reg", Pack(pmcr_reg_pack, pmcr, 32), {{28, 0xBE}, {29, 0xEF}});

    peucg_reg peucg{};
    // Entries are four bytes apart from byte 12. The address of entry 0 ends in bytes 14 and 15,
    // and entry 46 starts at 12 + 4 * 46 = 196 with its payload.
    peucg.page_data[0].address = 0x3FF;
    peucg.page_data[46].payload_data = 0xABCD;
    ExpectImage("peucg_reg", Pack(peucg_reg_pack, peucg, 200),
                {{14, 0x03}, {15, 0xFF}, {196, 0xAB}, {197, 0xCD}});

    pemi_reg pemi{};
    pemi.group_cap_mask = 0x400;
    pemi.page_select = 26;
    // The mask spans bytes 4 and 5, so 0x400 shows as 0x04 in byte 4.
    ExpectImage("pemi_reg", Pack(pemi_reg_pack, pemi, 220), {{4, 0x04}, {7, 26}});
}

TEST(PortRegisters, ValuesPrintTheirNamesOrUnknown)
{
    // Each case gives a layout, its nonzero bytes and lines that must appear. A value is matched
    // whole: group_cap_mask 0x400 has a name, but 0x3 prints as unknown rather than as two flags.
    ExpectLines({
        {"paos_reg",
         {{6, 0x20}, {10, 0x10}, {8, 0x03}},
         {"ps_e                 : LinkUp (0x2)", "ps_e_ext             : Polling (0x1)",
          "lock_mode            : unknown (0x3)"}},
        {"pemi_reg", {{4, 0x04}}, {"group_cap_mask       : Laser_Source_Module_Status (0x400)"}},
        {"pemi_reg",
         {{5, 0x03}, {7, 0x1A}},
         {"group_cap_mask       : unknown (0x3)",
          "page_select          : Laser_Source_Module_Status_Properties (0x1a)"}},
        {"pcct_reg", {{7, 1}}, {"page_select          : plu_latched_counters_page (0x1)"}},
        {"pcct_reg", {{7, 2}}, {"page_select          : unknown (0x2)"}},
        {"pmcr_reg", {{2, 0x0C}}, {"error_code_response  : ConfigInProgress (0xc)"}},
    });
}

TEST(PortRegisters, PaosPrintsEveryFieldAtItsLevel)
{
    paos_reg r{};
    r.oper_status = 1;
    r.swid = 0x12;
    r.ps_e = 2;
    r.ps_e_ext = 1;
    r.lock_mode = 3;
    // Level 1 puts one tab before every line, the header included. Labels are padded to 20
    // columns, and a longer one such as physical_state_status gets just the single space. Zero
    // fields print too, with a name where zero has one.
    EXPECT_EQ(CaptureStream([&](FILE* f) { paos_reg_print(&r, f, 1); }),
              "\t======== paos_reg ========\n"
              "\toper_status          : up (0x1)\n"
              "\tplane_ind            : 0x0\n"
              "\tadmin_status         : unknown (0x0)\n"
              "\tlp_msb               : 0x0\n"
              "\tpnat                 : 0x0\n"
              "\tlocal_port           : 0x0\n"
              "\tswid                 : 0x12\n"
              "\te                    : Do_not_generate_event (0x0)\n"
              "\tphysical_state_status : N_A (0x0)\n"
              "\tfd                   : 0x0\n"
              "\tsleep_cap            : 0x0\n"
              "\tlock_en              : 0x0\n"
              "\tps_e                 : LinkUp (0x2)\n"
              "\tlogical_state_status : N_A (0x0)\n"
              "\tls_e                 : unknown (0x0)\n"
              "\tee_yoqas             : 0x0\n"
              "\tee_ps                : 0x0\n"
              "\tee_ls                : 0x0\n"
              "\tee                   : 0x0\n"
              "\tase                  : 0x0\n"
              "\tyoq_adminstate_status : Up (0x0)\n"
              "\tyoqas_e              : unknown (0x0)\n"
              "\tps_e_ext             : Polling (0x1)\n"
              "\tlast_oper_status     : unknown (0x0)\n"
              "\tlock_mode            : unknown (0x3)\n"
              "\tphy_force_linkup_mode : 0x0\n");
}

TEST(PortRegisters, PeucgEntriesPrintUnderTheirIndexedLines)
{
    // Only the last entry is nonzero: bytes 196 and 197 give it a payload of 0x1234.
    const std::string text = UnpackPrint("peucg_reg", {{12 + 4 * 46, 0x12}, {12 + 4 * 46 + 1, 0x34}});
    for (int i = 0; i < 47; ++i) {
        char line[32];
        snprintf(line, sizeof line, "page_data_%03d:\n", i);
        // The header must follow its index line directly, so an entry printed under the wrong
        // index or without a label isn't found.
        EXPECT_NE(text.find(std::string(line) + "\t======== peucg_page_data ========\n"), std::string::npos)
            << i;
    }
    // Matching the end of the text also proves that nothing prints after entry 46.
    EXPECT_TRUE(text.ends_with("page_data_046:\n"
                               "\t======== peucg_page_data ========\n"
                               "\taddress              : 0x0\n"
                               "\trxtx                 : 0x0\n"
                               "\tpayload_data         : 0x1234\n"))
        << text;
}

TEST(PortRegisters, PackKeepsAndUnpackIgnoresUncoveredBytes)
{
    // The pemi_reg page ends at 8 + 204 = 212, which leaves the last eight bytes uncovered; in
    // pmcr_reg the two bytes follow agc_target_value.
    ExpectUntouched({{"pemi_reg", {{212, 219}}}, {"pmcr_reg", {{30, 31}}}});
}

TEST(PortRegisters, PagesTravelWholeThroughTheRawMember)
{
    ExpectThroughPage("pddr_reg", 8, 220, 1);
    // This page stops at byte 212, short of the register's 220 bytes.
    ExpectThroughPage("pemi_reg", 8, 212, 2);
    // Whatever page_select names, the page moves through the raw member.
    for (uint8_t select : {0, 1, 2}) {
        std::vector<uint8_t> in(32);
        for (int i = 0; i < 32; ++i)
            in[i] = uint8_t(0xA0 + i);
        // Replaces the pattern byte 0xA7, so this must come after the fill loop.
        in[7] = select;
        pcct_reg r{};
        pcct_reg_unpack(&r, in.data());
        EXPECT_EQ(r.page_select, select);
        EXPECT_EQ(r.page_data.raw.data[0], 0xA8);
        // Raw byte 23 is register byte 8 + 23 = 31, and 0xA0 + 31 = 0xBF.
        EXPECT_EQ(r.page_data.raw.data[23], 0xBF);
        std::vector<uint8_t> out(32, 0);
        pcct_reg_pack(&r, out.data());
        // Slice takes a start and a length. Only the page is compared, since the bytes before it
        // may hold bits that pack doesn't write.
        EXPECT_EQ(Slice(out, 8, 24), Slice(in, 8, 24)) << int(select);
    }
}

TEST(PortRegisters, CensusOfLayoutsRowsAndPages)
{
    // The sums keep one term per register, in layout order for the rows: the leading 26 is the
    // number of lines paos_reg prints. Changing a register means changing its term as well as any
    // size or nested row.
    const Census census{"port_registers.json",
                        {{"paos_reg", 16},
                         {"pcam_reg", 80},
                         {"pcct_reg", 32},
                         {"pddr_reg", 220},
                         {"pemi_reg", 220},
                         {"peucg_reg", 200},
                         {"pltc_reg", 16},
                         {"pmcr_reg", 32}},
                        26 + 4 + 7 + 11 + 12 + 13 + 25 + 45,
                        12 + 2 + 4 + 1,
                        0,
                        3,
                        {{"pcct_reg", "page_data", "pcct_reg_page_data_auto", 8},
                         {"pddr_reg", "page_data", "pddr_reg_page_data_auto", 8},
                         {"pemi_reg", "page_data", "pemi_page_data_auto", 8},
                         {"peucg_reg", "page_data", "peucg_page_data", 12}}};
    Expect(census);
    // peucg_page_data is left out because it is a repeated entry, not a page chosen by a selector.
    ExpectCarried({{"pcct_reg_page_data_auto", 24, "pcct_reg", "page_data", 8, 32},
                   {"pddr_reg_page_data_auto", 212, "pddr_reg", "page_data", 8, 220},
                   {"pemi_page_data_auto", 204, "pemi_reg", "page_data", 8, 212}},
                  census.nested);
}

} // namespace
