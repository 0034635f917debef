// The page-selector unions against a table typed from their formats: size,
// carrier, pack member and labels in print order; pages through the pack
// member and every member's print over the shared storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fabsweep_plugin/page_cases.h"
#include "fabsweep_plugin/pages/page_unions.h"

namespace {

using namespace page_cases;
using zur::test::CaptureStream;

struct UnionRow {
    const char* name;
    uint32_t size;
    const char* reg; // the access register that carries the page
    const char* field;
    int byte;
    const char* pack;                                         // the member layout pack and unpack go through
    std::vector<std::pair<const char*, const char*>> members; // label, layout
};

const std::vector<UnionRow>& Unions()
{
    static const std::vector<UnionRow> rows = {
        {"mpcnt_reg_counter_set_auto",
         120,
         "mpcnt_reg",
         "page_data",
         8,
         "mpcnt_RAW_page_data",
         {{"pcie_perf_counters", "pcie_perf_counters"},
          {"pcie_lanes_counters", "pcie_lanes_counters"},
          {"pcie_timers_states", "pcie_timers_states"},
          {"pcie_physical_layer", "pcie_physical_layer"},
          {"pcie_perf_counters2", "pcie_perf_counters2"},
          {"raw", "mpcnt_RAW_page_data"}}},
        {"pcct_reg_page_data_auto",
         24,
         "pcct_reg",
         "page_data",
         8,
         "pcct_RAW_page_data",
         {{"plu_general_tracer_page", "plu_general_tracer_page"},
          {"plu_latched_counters_page", "plu_latched_counters_page"},
          {"raw", "pcct_RAW_page_data"}}},
        {"pddr_reg_page_data_auto",
         212,
         "pddr_reg",
         "page_data",
         8,
         "pddr_RAW_page_data",
         {{"pddr_operation_info_page", "pddr_operation_info_page"},
          {"pddr_troubleshooting_page", "pddr_troubleshooting_page"},
          {"pddr_phy_info_page", "pddr_phy_info_page"},
          {"pddr_module_info", "pddr_module_info"},
          {"pddr_link_down_info_page", "pddr_link_down_info_page"},
          {"pddr_link_up_info_page", "pddr_link_up_info_page"},
          {"module_latched_flag_info", "module_latched_flag_info"},
          {"raw", "pddr_RAW_page_data"}}},
        {"pemi_page_data_auto",
         204,
         "pemi_reg",
         "page_data",
         8,
         "pemi_RAW_page_data",
         {{"pemi_Module_Status_Samples", "pemi_Module_Status_Samples"},
          {"pemi_SNR_Samples", "pemi_SNR_Samples"},
          {"pemi_Laser_Monitors_Samples", "pemi_Laser_Monitors_Samples"},
          {"pemi_PAM4_Level_Transition_Samples", "pemi_PAM4_Level_Transition_Samples"},
          {"pemi_Pre_FEC_BER_Samples", "pemi_Pre_FEC_BER_Samples"},
          {"pemi_FERC_Samples", "pemi_FERC_Samples"},
          {"pemi_laser_source_module_essential_samples", "pemi_laser_source_module_essential_samples"},
          {"pemi_Module_Status_Properties", "pemi_Module_Status_Properties"},
          {"pemi_SNR_Properties", "pemi_SNR_Properties"},
          {"pemi_Laser_Monitors_Properties", "pemi_Laser_Monitors_Properties"},
          {"pemi_PAM4_Level_Transition_Properties", "pemi_PAM4_Level_Transition_Properties"},
          {"pemi_Pre_FEC_BER_Properties", "pemi_Pre_FEC_BER_Properties"},
          {"pemi_FERC_Properties", "pemi_FERC_Properties"},
          {"pemi_laser_source_module_essential_properties", "pemi_laser_source_module_essential_properties"},
          {"pemi_optical_engine_debug_parameters_samples", "pemi_optical_engine_debug_parameters_samples"},
          {"pemi_optical_engine_telemetry_properties", "pemi_optical_engine_telemetry_properties"},
          {"pemi_temperature_samples", "pemi_temperature_samples"},
          {"pemi_temperature_properties", "pemi_temperature_properties"},
          {"pemi_laser_source_module_advanced_samples", "pemi_laser_source_module_advanced_samples"},
          {"pemi_laser_source_module_advance_properties", "pemi_laser_source_module_advance_properties"},
          {"pemi_laser_source_module_status_samples", "pemi_laser_source_module_status_samples"},
          {"pemi_laser_source_module_status_properties", "pemi_laser_source_module_status_properties"},
          {"pemi_optical_engine_telemetry_parameters_samples",
           "pemi_optical_engine_telemetry_parameters_samples"},
          {"pemi_optical_engine_telemetry_parameters_properties",
           "pemi_optical_engine_telemetry_parameters_properties"},
          {"raw", "pemi_RAW_page_data"}}},
        {"ppcl_reg_page_data_auto",
         60,
         "ppcl_reg",
         "page_data",
         8,
         "ppcl_RAW_page_data",
         {{"ppcl_cause_list_for_corrid_phy_gen6", "ppcl_cause_list_for_corrid_phy_gen6"},
          {"ppcl_cause_configurations", "ppcl_cause_configurations"},
          {"raw", "ppcl_RAW_page_data"}}},
        {"ppcnt_reg_counter_set_auto",
         212,
         "ppcnt_reg",
         "counter_set",
         8,
         "ppcnt_RAW_page_data",
         {{"ppcnt_packet_type_counter", "ppcnt_packet_type_counter"},
          {"ppcnt_plr_counters", "ppcnt_plr_counters"},
          {"ppcnt_rs_fec_histograms_counters", "ppcnt_rs_fec_histograms_counters"},
          {"ppcnt_infiniband_general_counter", "ppcnt_infiniband_general_counter"},
          {"phys_layer_cntrs", "phys_layer_cntrs"},
          {"phys_layer_stat_cntrs", "phys_layer_stat_cntrs"},
          {"ppcnt_l0_general_counters", "ppcnt_l0_general_counters"},
          {"ppcnt_l1_general_counters", "ppcnt_l1_general_counters"},
          {"ppcnt_recovery_counters", "ppcnt_recovery_counters"},
          {"raw", "ppcnt_RAW_page_data"}}},
        {"ppll_reg_page_data_auto",
         36,
         "ppll_reg",
         "page_data",
         4,
         "ppll_data_set",
         {{"ppll_28nm", "ppll_28nm"},
          {"ppll_reg_16nm", "ppll_reg_16nm"},
          {"ppll_reg_7nm", "ppll_reg_7nm"},
          {"ppll_reg_5nm", "ppll_reg_5nm"},
          {"ppll_reg_serdes_gen_8", "ppll_reg_serdes_gen_8"},
          {"ppll_data_set", "ppll_data_set"}}},
        {"pplm_reg_fec_page_data_auto",
         24,
         "pplm_reg",
         "fec_page_data",
         104,
         "pplm_crd6_fec",
         {{"pplm_crd6_fec", "pplm_crd6_fec"}}},
        {"pprm_reg_param_page_data_auto",
         104,
         "pprm_reg",
         "param_page_data",
         44,
         "pprm_phy_steps",
         {{"pprm_phy_steps", "pprm_phy_steps"}}},
        {"ppslg_page_data_auto",
         64,
         "ppslg_reg",
         "page_data",
         8,
         "ppslg_RAW_page_data",
         {{"ppslg_l1_capabilities_and_status", "ppslg_l1_capabilities_and_status"},
          {"ppslg_l1_configuration", "ppslg_l1_configuration"},
          {"ppslg_l1_debug_page", "ppslg_l1_debug_page"},
          {"ppslg_l1_statistical_counters", "ppslg_l1_statistical_counters"},
          {"raw", "ppslg_RAW_page_data"}}},
        {"ptys_reg_lp_advertised_proto_ext_auto",
         4,
         "ptys_reg",
         "lp_advertised_proto_ext",
         48,
         "ptys_lp_ext_eth",
         {{"ptys_lp_ext_ib", "ptys_lp_ext_ib"}, {"ptys_lp_ext_eth", "ptys_lp_ext_eth"}}},
        {"sllm_reg_page_data_auto",
         44,
         "sllm_reg",
         "page_data",
         4,
         "sllm_data_set",
         {{"sllm_16nm", "sllm_16nm"},
          {"sllm_7nm", "sllm_7nm"},
          {"sllm_5nm", "sllm_5nm"},
          {"sllm_data_set", "sllm_data_set"}}},
        {"slreg_reg_page_data_auto",
         72,
         "slreg_reg",
         "page_data",
         4,
         "slreg_data_set",
         {{"slreg_5nm", "slreg_5nm"},
          {"slreg_16nm", "slreg_16nm"},
          {"slreg_usr", "slreg_usr"},
          {"slreg_7nm", "slreg_7nm"},
          {"slreg_data_set", "slreg_data_set"}}},
        {"slrg_reg_page_data_auto",
         164,
         "slrg_reg",
         "page_data",
         4,
         "slrg_data_set",
         {{"slrg_40nm_28nm", "slrg_40nm_28nm"},
          {"slrg_16nm", "slrg_16nm"},
          {"slrg_7nm", "slrg_7nm"},
          {"slrg_5nm", "slrg_5nm"},
          {"slrg_data_set", "slrg_data_set"}}},
        {"slrip_reg_page_data_auto",
         88,
         "slrip_reg",
         "page_data",
         4,
         "slrip_data_set",
         {{"slrip_16nm", "slrip_16nm"},
          {"slrip_7nm", "slrip_7nm"},
          {"slrip_5nm", "slrip_5nm"},
          {"slrip_data_set", "slrip_data_set"}}},
        {"slrp_reg_page_data_auto",
         148,
         "slrp_reg",
         "page_data",
         4,
         "slrp_data_set",
         {{"slrp_40nm_28nm", "slrp_40nm_28nm"},
          {"slrp_16nm", "slrp_16nm"},
          {"slrp_7nm", "slrp_7nm"},
          {"slrp_5nm", "slrp_5nm"},
          {"slrp_serdes_gen_8", "slrp_serdes_gen_8"},
          {"slrp_data_set", "slrp_data_set"}}},
        {"slsir_reg_page_data_auto",
         144,
         "slsir_reg",
         "page_data",
         4,
         "slsir_data_set",
         {{"slsir_7nm", "slsir_7nm"},
          {"slsir_5nm", "slsir_5nm"},
          {"slsir_3nm", "slsir_3nm"},
          {"slsir_data_set", "slsir_data_set"}}},
        {"sltp_reg_page_data_auto",
         72,
         "sltp_reg",
         "page_data",
         4,
         "sltp_data_set",
         {{"sltp_28nm_40nm", "sltp_28nm_40nm"},
          {"sltp_16nm", "sltp_16nm"},
          {"sltp_7nm", "sltp_7nm"},
          {"sltp_5nm", "sltp_5nm"},
          {"sltp_serdes_gen_8", "sltp_serdes_gen_8"},
          {"sltp_data_set", "sltp_data_set"}}},
        {"sltr_reg_page_data_auto",
         212,
         "sltr_reg",
         "page_data",
         8,
         "sltr_data_set",
         {{"sltr_periodic_non_destructive", "sltr_periodic_non_destructive"},
          {"sltr_periodic_non_destructive_2", "sltr_periodic_non_destructive_2"},
          {"sltr_periodic_non_destructive_part2", "sltr_periodic_non_destructive_part2"},
          {"sltr_periodic_non_destructive_part2_2", "sltr_periodic_non_destructive_part2_2"},
          {"sltr_non_periodic_non_destructive", "sltr_non_periodic_non_destructive"},
          {"sltr_data_set", "sltr_data_set"}}},
    };
    return rows;
}

std::vector<uint8_t> Page(size_t size)
{
    std::vector<uint8_t> page(size);
    for (size_t i = 0; i < size; ++i)
        page[i] = uint8_t(i * 37 + 11);
    return page;
}

// The labels a union's print writes at its own level, in order.
std::vector<std::string> Labels(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line[0] != '\t' && line.back() == ':')
            out.push_back(line.substr(0, line.size() - 1));
        at = end + 1;
    }
    return out;
}

TEST(PageUnions, TableAgainstDataAndRegistry)
{
    ASSERT_EQ(Unions().size(), 19u);
    for (const UnionRow& u : Unions()) {
        SCOPED_TRACE(u.name);
        const layout_registry_entry* e = Find(u.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, u.size);
        // The register that carries the page names the union.
        const std::string reg = u.reg, stem = reg.substr(0, reg.size() - 4);
        EXPECT_EQ(std::string(u.name).rfind(stem, 0), 0u) << u.reg;
        EXPECT_GT(u.byte, 0);
        EXPECT_NE(std::string(u.field).find("_"), std::string::npos);

        // The pack member is last in print order, as large as the union;
        // every member fits in the union's record.
        ASSERT_FALSE(u.members.empty());
        EXPECT_STREQ(u.members.back().second, u.pack);
        const layout_registry_entry* pack = Find(u.pack);
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(pack->size, u.size);
        std::vector<std::string> want;
        for (const auto& [label, layout] : u.members) {
            const layout_registry_entry* m = Find(layout);
            ASSERT_NE(m, nullptr) << layout;
            EXPECT_LE(m->size, u.size) << layout;
            EXPECT_LE(m->record_size, e->record_size) << layout;
            want.push_back(label);
        }
        std::vector<uint8_t> rec(e->record_size, 0);
        const std::string text = CaptureStream([&](FILE* f) { e->print(rec.data(), f, 0); });
        EXPECT_EQ(text.rfind("======== " + std::string(u.name) + " ========\n", 0), 0u);
        EXPECT_EQ(Labels(text), want);
    }
}

// Unpack and pack go through the pack member alone; every member prints
// the shared storage, not the page decoded under its own layout.
TEST(PageUnions, PagesThroughThePackMemberAndPrintsOverSharedStorage)
{
    for (const UnionRow& u : Unions()) {
        SCOPED_TRACE(u.name);
        const layout_registry_entry* e = Find(u.name);
        const layout_registry_entry* pack = Find(u.pack);
        ASSERT_TRUE(e && pack);
        const std::vector<uint8_t> page = Page(u.size);
        std::vector<uint8_t> rec(e->record_size, 0), member_rec(e->record_size, 0);
        e->unpack(rec.data(), page.data());
        pack->unpack(member_rec.data(), page.data());
        EXPECT_EQ(std::memcmp(rec.data(), member_rec.data(), pack->record_size), 0);

        std::vector<uint8_t> out(u.size, 0), member_out(u.size, 0);
        e->pack(rec.data(), out.data());
        pack->pack(rec.data(), member_out.data());
        EXPECT_EQ(out, member_out);
        if (std::string(u.name) != "pprm_reg_param_page_data_auto") {
            EXPECT_EQ(out, page) << "the page back whole";
        }

        std::string want = "\t======== " + std::string(u.name) + " ========\n";
        for (const auto& [label, layout] : u.members) {
            want += "\t" + std::string(label) + ":\n";
            want += CaptureStream([&](FILE* f) { Find(layout)->print(rec.data(), f, 2); });
        }
        EXPECT_EQ(CaptureStream([&](FILE* f) { e->print(rec.data(), f, 1); }), want);
    }
}

std::string Section(const std::string& text, const std::string& label)
{
    const size_t at = text.find("\n" + label + ":\n");
    if (at == std::string::npos) return {};
    const size_t from = at + label.size() + 3;
    size_t end = from;
    while (end < text.size() && text[end] == '\t')
        end = text.find('\n', end) + 1;
    return text.substr(from, end - from);
}

TEST(PageUnions, SharedStorageCases)
{
    // Byte 0 of the page is the first byte of the storage: slrp_7nm's first
    // member shows it whole.
    std::vector<uint8_t> page(148, 0);
    page[0] = 0xa5;
    slrp_reg_page_data_auto slrp;
    std::memset(&slrp, 0, sizeof slrp);
    slrp_reg_page_data_auto_unpack(&slrp, page.data());
    const std::string dump = CaptureStream([&](FILE* f) { slrp_reg_page_data_auto_dump(&slrp, f); });
    EXPECT_EQ(
        dump.rfind("======== slrp_reg_page_data_auto ========\nslrp_40nm_28nm:\n\t======== slrp_40nm_28nm "
                   "========\n",
                   0),
        0u)
        << dump;
    EXPECT_TRUE(HasLine(Section(dump, "slrp_7nm"), "\tccal_mode            : 0xa5"))
        << Section(dump, "slrp_7nm");

    // One word printed twice: with names, then plain.
    const std::string ptys = UnpackPrint("ptys_reg_lp_advertised_proto_ext_auto", {{0, 0x04}}, 1);
    EXPECT_EQ(ptys, "\t======== ptys_reg_lp_advertised_proto_ext_auto ========\n"
                    "\tptys_lp_ext_ib:\n"
                    "\t\t======== ptys_lp_ext_ib ========\n"
                    "\t\tlink_partner_protocol_extended_ib : XDR_4x (0x04000000)\n"
                    "\tptys_lp_ext_eth:\n"
                    "\t\t======== ptys_lp_ext_eth ========\n"
                    "\t\tlink_partner_protocol_extended_eth : 0x04000000\n");

    // A smaller member prints its own fields only.
    const std::string sltr = UnpackPrint("sltr_reg_page_data_auto", {});
    const std::string np = Section(sltr, "sltr_non_periodic_non_destructive");
    EXPECT_EQ(std::count(np.begin(), np.end(), '\n'), 37) << np;

    const std::string pplm = UnpackPrint("pplm_reg_fec_page_data_auto", {});
    EXPECT_EQ(
        pplm.rfind("======== pplm_reg_fec_page_data_auto ========\npplm_crd6_fec:\n\t======== pplm_crd6_fec "
                   "========\n\tcorrid_fec_override_admin_200g_1x_mode_a : auto_mode (0x0)\n",
                   0),
        0u)
        << pplm;

    // The one-member PPRM union keeps every bit its member leaves free.
    const std::vector<uint8_t> cov = Coverage("pprm_reg_param_page_data_auto");
    EXPECT_EQ(cov, Coverage("pprm_phy_steps"));
    EXPECT_EQ(Slice(cov, 96, 8), std::vector<uint8_t>(8, 0));
    pprm_reg_param_page_data_auto pprm;
    std::memset(&pprm, 0xFF, sizeof pprm);
    std::vector<uint8_t> buf(104, 0x3C);
    pprm_reg_param_page_data_auto_pack(&pprm, buf.data());
    for (size_t i = 0; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], uint8_t(cov[i] | (0x3C & ~cov[i]))) << "byte " << i;
}

} // namespace
