// The access-register union and the union of the cable, SMP and vendor
// layouts: pack and unpack through their one member, prints of every member
// over the shared storage, member tables typed from the union tables, and
// whole registers through their pages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/register_census.h"
#include "fabsweep_plugin/registers/access_unions.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;
using B = std::vector<uint8_t>;

struct Member {
    const char* label;
    const char* layout;
    unsigned size;
};

// label, layout, size in bytes
const std::vector<Member> kAccessRegisters = {
    {"mfcr_reg", "mfcr_reg", 8},      {"mfsm_reg", "mfsm_reg", 8},
    {"mfsl_reg", "mfsl_reg", 12},     {"fore_reg", "fore_reg", 12},
    {"mfnr_reg", "mfnr_reg", 44},     {"mtcap_reg", "mtcap_reg", 8},
    {"mtecr_reg", "mtecr_reg", 96},   {"mtmp_reg", "mtmp_reg", 32},
    {"mtwe_reg", "mtwe_reg", 16},     {"mvcap_reg", "mvcap_reg", 16},
    {"mvcr_reg", "mvcr_reg", 24},     {"msps_reg", "msps_reg", 160},
    {"msgi_reg", "msgi_reg", 128},    {"msci_reg", "msci_reg", 12},
    {"slrg_reg", "slrg_reg", 168},    {"slrp_reg", "slrp_reg", 152},
    {"sltp_reg", "sltp_reg", 76},     {"sltr_reg", "sltr_reg", 220},
    {"ptas_reg", "ptas_reg", 44},     {"pmdr_reg", "pmdr_reg", 60},
    {"ppll_reg", "ppll_reg", 40},     {"mpein_reg", "mpein_reg", 44},
    {"mpir_reg", "mpir_reg", 16},     {"slrip_reg", "slrip_reg", 92},
    {"slreg_reg", "slreg_reg", 76},   {"slcct_reg", "slcct_reg", 44},
    {"sllm_reg", "sllm_reg", 48},     {"ppamp_reg", "ppamp_reg", 44},
    {"pphcr_reg", "pphcr_reg", 80},   {"slcdr_reg", "slcdr_reg", 36},
    {"slpmu_reg", "slpmu_reg", 40},   {"slsir_reg", "slsir_reg", 148},
    {"paos_reg", "paos_reg", 16},     {"pltc_reg", "pltc_reg", 16},
    {"mtsr_reg", "mtsr_reg", 16},     {"ppsls_reg", "ppsls_reg", 8},
    {"peucg_reg", "peucg_reg", 200},  {"peucg_page_data", "peucg_page_data", 4},
    {"pmcr_reg", "pmcr_reg", 32},     {"ptys_reg", "ptys_reg", 76},
    {"pddr_reg", "pddr_reg", 220},    {"pemi_reg", "pemi_reg", 220},
    {"pcam_reg", "pcam_reg", 80},     {"prtl_reg", "prtl_reg", 28},
    {"ppbmp_reg", "ppbmp_reg", 48},   {"mrcs_reg", "mrcs_reg", 24},
    {"mpcnt_reg", "mpcnt_reg", 128},  {"ppcnt_reg", "ppcnt_reg", 220},
    {"mpscr_reg", "mpscr_reg", 32},   {"mplc_reg", "mlpc_reg", 64},
    {"ppslc_reg", "ppslc_reg", 52},   {"ppsld_reg", "ppsld_reg", 20},
    {"ppspi_reg", "ppspi_reg", 60},   {"ppspc_reg", "ppspc_reg", 40},
    {"ppspgc_reg", "ppspgc_reg", 12}, {"ppslg_reg", "ppslg_reg", 220},
    {"mppcr_reg", "mppcr_reg", 64},   {"mppgcr_reg", "mppgcr_reg", 36},
    {"mppgs_reg", "mppgs_reg", 16},   {"mppgh_reg", "mppgh_reg", 48},
    {"mppdr_reg", "mppdr_reg", 64},   {"mgir_reg", "mgir_reg", 160},
    {"arhc_reg", "arhc_reg", 128},    {"arhr_reg", "arhr_reg", 216},
    {"pplm_reg", "pplm_reg", 128},    {"pprm_phy_steps", "pprm_phy_steps", 104},
    {"pprm_reg", "pprm_reg", 148},    {"ppaos_reg", "ppaos_reg", 16},
    {"pcct_reg", "pcct_reg", 32},     {"ppcl_reg", "ppcl_reg", 68}};

const std::vector<Member> kPacketsInternal = {
    {"SMP_LossyLinkConfig", "SMP_LossyLinkConfig", 4},
    {"VendorSpec_PhyConfig", "VendorSpec_PhyConfig", 156},
    {"SMP_TemperatureSensing", "SMP_TemperatureSensing", 16},
    {"CableInfo_Payload_Addr_212_255", "CableInfo_Payload_Addr_212_255", 48},
    {"CableInfo_Payload_Addr_168_211", "CableInfo_Payload_Addr_168_211", 48},
    {"CableInfo_Payload_Addr_128_167", "CableInfo_Payload_Addr_128_167", 48},
    {"CableInfo_Payload_Addr_0_47", "CableInfo_Payload_Addr_0_47", 48},
    {"CableInfo_Payload_Addr_48_79", "CableInfo_Payload_Addr_48_79", 32},
    {"CableInfo_Payload_Addr_80_127", "CableInfo_Payload_Addr_80_127", 48},
    {"CableInfo_Payload_Page_3_Addr_212_255", "CableInfo_Payload_Page_3_Addr_212_255", 48},
    {"CableInfo_Payload_Page_3_Addr_128_175", "CableInfo_Payload_Page_3_Addr_128_175", 48},
    {"CableInfo_Payload_Page_F0_Addr_128_171", "CableInfo_Payload_Page_F0_Addr_128_171", 44},
    {"CableInfo_Payload_Page_E9_Addr_128_175", "CableInfo_Payload_Page_E9_Addr_128_175", 48},
    {"CableInfo_Payload_Page_E9_Addr_176_211", "CableInfo_Payload_Page_E9_Addr_176_211", 36},
    {"SMP_MAD_AttrMod_CableInfo", "SMP_MAD_AttrMod_CableInfo", 4},
    {"SMP_CableInfo", "SMP_CableInfo", 64},
    {"MAD_SMP_AttrMod_EyeOpen", "SMP_MAD_AttrMod_EyeOpen", 4},
    {"SMP_EyeOpen", "SMP_EyeOpen", 64},
    {"DDPageIdentification", "DDPageIdentification", 32},
    {"AccessRegisters", "AccessRegisters", 220}};

B RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    B b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

B Masked(const B& in, const B& mask)
{
    B out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = in[i] & mask[i];
    return out;
}

// Unpacks `in` through the layout, packs over zeros: the bytes it gives back.
B RoundTrip(const std::string& layout, const B& in)
{
    const layout_registry_entry* e = Find(layout);
    if (!e) return {};
    std::vector<uint8_t> rec(e->record_size, 0), out(in.size(), 0);
    e->unpack(rec.data(), in.data());
    e->pack(rec.data(), out.data());
    return out;
}

TEST(AccessUnions, MemberTablesAndSizes)
{
    const register_census::Census c = register_census::Read("access_unions.json");
    EXPECT_EQ(c.layouts, (std::vector<std::string>{"AccessRegisters", "PACKETS_INTERNAL"}));
    for (const auto& [name, table] : {std::pair{"AccessRegisters", &kAccessRegisters},
                                      std::pair{"PACKETS_INTERNAL", &kPacketsInternal}}) {
        std::vector<std::string> labels;
        for (const Member& m : *table) {
            labels.push_back(m.label);
            const layout_registry_entry* e = Find(m.layout);
            ASSERT_NE(e, nullptr) << m.layout;
            EXPECT_EQ(e->size, m.size) << m.layout;
        }
        EXPECT_EQ(c.members.at(name), labels) << name;
    }
    EXPECT_EQ(kAccessRegisters.size(), 70u);
    EXPECT_EQ(kPacketsInternal.size(), 20u);
    EXPECT_EQ(AccessRegisters_size(), 220u);
    EXPECT_EQ(PACKETS_INTERNAL_size(), 16777216u);
    // The records overlay their members; the member names are the labels.
    AccessRegisters ar;
    EXPECT_EQ(static_cast<void*>(&ar.mplc_reg), static_cast<void*>(&ar));
    PACKETS_INTERNAL pi;
    EXPECT_EQ(static_cast<void*>(&pi.MAD_SMP_AttrMod_EyeOpen), static_cast<void*>(&pi.AccessRegisters));
}

TEST(AccessUnions, PackAndUnpackOnlyWhatSltrCovers)
{
    const B sltr = Coverage("sltr_reg");
    ASSERT_EQ(sltr.size(), 220u);
    EXPECT_EQ(Coverage("AccessRegisters"), sltr);
    const B all = Coverage("PACKETS_INTERNAL");
    ASSERT_EQ(all.size(), 16777216u);
    EXPECT_EQ(Slice(all, 0, 220), sltr);
    EXPECT_TRUE(std::all_of(all.begin() + 220, all.end(), [](uint8_t b) { return b == 0; }));

    for (unsigned seed : {1u, 2u, 3u}) {
        const B in = RandomBytes(220, seed);
        EXPECT_EQ(RoundTrip("AccessRegisters", in), Masked(in, sltr)) << seed;
        EXPECT_EQ(RoundTrip("sltr_reg", in), Masked(in, sltr)) << seed;
    }
    B big(16777216, 0);
    const B in = RandomBytes(220, 9);
    std::copy(in.begin(), in.end(), big.begin());
    EXPECT_EQ(Slice(RoundTrip("PACKETS_INTERNAL", big), 0, 220), Masked(in, sltr));
}

TEST(AccessUnions, WholeRegistersCarryTheirPagesByteForByte)
{
    // register, page byte, page size
    const struct {
        const char* layout;
        size_t page_at, page_size;
    } cases[] = {{"pddr_reg", 8, 212}, {"ppcnt_reg", 8, 212}, {"sltr_reg", 8, 212}};
    for (const auto& c : cases) {
        const B in = RandomBytes(220, 7);
        const B out = RoundTrip(c.layout, in);
        ASSERT_EQ(out.size(), 220u) << c.layout;
        EXPECT_EQ(out, Masked(in, Coverage(c.layout))) << c.layout;
        EXPECT_EQ(Slice(out, c.page_at, c.page_size), Slice(in, c.page_at, c.page_size)) << c.layout;
    }
}

TEST(AccessUnions, PrintsEveryMemberUnderItsLabel)
{
    AccessRegisters ar;
    std::memset(&ar, 0, sizeof ar);
    B image(220, 0);
    std::memcpy(image.data(), "SERIAL-0123", 11);
    AccessRegisters_unpack(&ar, image.data());
    // The shared storage as the identity register reads it.
    B idn(128, 0);
    std::memcpy(idn.data(), "SERIAL-0123", 11);
    msgi_reg_unpack(&ar.msgi_reg, idn.data());
    const std::string text = CaptureStream([&](FILE* f) { AccessRegisters_print(&ar, f, 0); });
    EXPECT_TRUE(text.starts_with("======== AccessRegisters ========\n")) << text.substr(0, 200);
    size_t at = 0;
    for (const Member& m : kAccessRegisters) {
        const std::string head = std::string("\n") + m.label + ":\n\t======== " + m.layout + " ========\n";
        const size_t found = text.find(head, at);
        ASSERT_NE(found, std::string::npos) << m.label;
        at = found + 1;
    }
    EXPECT_EQ(text.find("\nmlpc_reg:\n"), std::string::npos);

    // Texts of the identity register start in the first column.
    const std::string msgi = "\nmsgi_reg:\n\t======== msgi_reg ========\n"
                             "serial_number        : \"SERIAL-0123\"\n"
                             "part_number          : \"\"\n"
                             "revision             : \"\"\n"
                             "manufacturing_date   : \"\"\n"
                             "product_name         : \"\"\n"
                             "msci_reg:\n";
    EXPECT_NE(text.find(msgi), std::string::npos);

    PACKETS_INTERNAL pi;
    std::memset(&pi, 0, sizeof pi);
    const std::string all = CaptureStream([&](FILE* f) { PACKETS_INTERNAL_dump(&pi, f); });
    EXPECT_TRUE(all.starts_with("======== PACKETS_INTERNAL ========\n"));
    at = 0;
    for (const Member& m : kPacketsInternal) {
        const std::string head = std::string("\n") + m.label + ":\n\t======== " + m.layout + " ========\n";
        const size_t found = all.find(head, at);
        ASSERT_NE(found, std::string::npos) << m.label;
        at = found + 1;
    }
    EXPECT_NE(all.find("\n\tmplc_reg:\n\t\t======== mlpc_reg ========\n"), std::string::npos);
}

} // namespace

namespace {

// Every register data file against the counts of the register tables, so a
// dropped or doubled row anywhere shows.
TEST(AccessUnions, CensusOfEveryRegisterFile)
{
    // file, layouts, rows, enumerated rows
    const struct {
        const char* file;
        size_t layouts, rows, enums;
    } files[] = {
        {"management_registers.json", 29, 155, 5},   {"port_registers.json", 8, 143, 19},
        {"port_phy_registers.json", 7, 204, 13},     {"ppll_fec_registers.json", 3, 132, 66},
        {"port_tuning_registers.json", 10, 157, 12}, {"lane_registers.json", 11, 173, 5},
        {"cable_smp_vendor.json", 19, 200, 0},       {"access_unions.json", 2, 0, 0},
    };
    register_census::Census all;
    for (const auto& f : files) {
        const register_census::Census c = register_census::Read(f.file);
        EXPECT_EQ(c.layouts.size(), f.layouts) << f.file;
        EXPECT_EQ(c.rows, f.rows) << f.file;
        EXPECT_EQ(c.enums, f.enums) << f.file;
        all.layouts.insert(all.layouts.end(), c.layouts.begin(), c.layouts.end());
        all.rows += c.rows;
        all.enums += c.enums;
        all.texts += c.texts;
        all.arrays += c.arrays;
        all.words32 += c.words32;
        all.words64 += c.words64;
        all.nested.insert(c.nested.begin(), c.nested.end());
    }
    EXPECT_EQ(all.layouts.size(), 89u) << "87 layouts and the two unions";
    EXPECT_EQ(all.rows, 1164u);
    EXPECT_EQ(all.enums, 120u);
    EXPECT_EQ(all.texts, 17u);
    EXPECT_EQ(all.arrays, 25u);
    EXPECT_EQ(all.words32, 26u);
    EXPECT_EQ(all.words64, 4u);
    EXPECT_EQ(all.nested.size(), 31u);

    // union, carried by register and field, at byte
    const struct {
        const char* page;
        const char* at;
        int byte;
    } pages[] = {
        {"mpcnt_reg_counter_set_auto", "mpcnt_reg.page_data", 8},
        {"pcct_reg_page_data_auto", "pcct_reg.page_data", 8},
        {"pddr_reg_page_data_auto", "pddr_reg.page_data", 8},
        {"pemi_page_data_auto", "pemi_reg.page_data", 8},
        {"ppcl_reg_page_data_auto", "ppcl_reg.page_data", 8},
        {"ppcnt_reg_counter_set_auto", "ppcnt_reg.counter_set", 8},
        {"ppll_reg_page_data_auto", "ppll_reg.page_data", 4},
        {"pplm_reg_fec_page_data_auto", "pplm_reg.fec_page_data", 104},
        {"pprm_reg_param_page_data_auto", "pprm_reg.param_page_data", 44},
        {"ppslg_page_data_auto", "ppslg_reg.page_data", 8},
        {"ptys_reg_lp_advertised_proto_ext_auto", "ptys_reg.lp_advertised_proto_ext", 48},
        {"sllm_reg_page_data_auto", "sllm_reg.page_data", 4},
        {"slreg_reg_page_data_auto", "slreg_reg.page_data", 4},
        {"slrg_reg_page_data_auto", "slrg_reg.page_data", 4},
        {"slrip_reg_page_data_auto", "slrip_reg.page_data", 4},
        {"slrp_reg_page_data_auto", "slrp_reg.page_data", 4},
        {"slsir_reg_page_data_auto", "slsir_reg.page_data", 4},
        {"sltp_reg_page_data_auto", "sltp_reg.page_data", 4},
        {"sltr_reg_page_data_auto", "sltr_reg.page_data", 8},
    };
    for (const auto& p : pages) {
        ASSERT_TRUE(all.nested.count(p.at)) << p.at;
        EXPECT_EQ(all.nested.at(p.at), (std::pair<std::string, int>{p.page, p.byte})) << p.at;
    }
}

} // namespace

namespace {

TEST(AccessUnions, PackKeepsWhatNoFieldCovers)
{
    // register, byte ranges (first, last) pack must keep
    const std::vector<std::pair<const char*, std::vector<std::pair<int, int>>>> kept = {
        {"msgi_reg", {{24, 31}, {52, 55}}},
        {"mgir_reg", {{156, 159}}},
        {"pemi_reg", {{212, 219}}},
        {"pmcr_reg", {{30, 31}}},
        {"ppslg_reg", {{72, 219}}},
        {"ppbmp_reg", {{20, 47}}},
        {"VendorSpec_PhyConfig", {{12, 155}}},
    };
    std::vector<ReservedCase> cases;
    for (const auto& [layout, bytes] : kept) {
        ReservedCase c{layout, {}};
        for (const auto& [first, last] : bytes)
            c.reserved.push_back({first * 8, last * 8 + 7});
        cases.push_back(c);
    }
    ExpectReserved(cases);
}

} // namespace
