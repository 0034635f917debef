#include "fabprobe/export_api/fabprobe_link_diag.h"

#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_callback_frame.h"
#include "fabprobe/export_api/fabprobe_page_fields.h"

namespace {

using fabprobe::BerOf;
using fabprobe::CopyPlan;
using fabprobe::JoinPlan;
using fabprobe::Load;
using fabprobe::RowNamer;
using fabprobe::RowOffset;
using fabprobe::Store;
namespace fields = fabprobe::fields;

// PMDR rows: a few fields carry the register's prefix, the per-lane fields
// turn "lane<N>_<f>" into "<f>_lane<N>" (lanes 4 to 7 have no row) and the
// VL maps "VL<n>_lane_map" into "lane_map_vl<n>".
RowNamer PmdrNames()
{
    return [](const std::string& f, int, int) -> std::string {
        static const char* const prefixed[] = {"lp_msb", "plane_ind", "pnat",     "local_port", "version",
                                               "status", "cluster",   "module",   "pport",      "ib_port",
                                               "swid",   "vl_num",    "pll_index"};
        for (const char* p : prefixed)
            if (f == p) return "pmdr_" + f;
        if (f.size() > 6 && f.compare(0, 4, "lane") == 0 && f[5] == '_') return f.substr(6) + "_lane" + f[4];
        if (f.compare(0, 2, "VL") == 0) return "lane_map_vl" + f.substr(2, f.find('_') - 2);
        return f;
    };
}

struct BerRow {
    uint32_t out;
    uint32_t coef;
    uint32_t magnitude;
};

std::vector<BerRow> BerRows(const char* member, const std::vector<std::array<const char*, 3>>& rows)
{
    std::vector<BerRow> out;
    for (const auto& [name, coef, magnitude] : rows)
        out.push_back({RowOffset(member, name), RowOffset(member, coef), RowOffset(member, magnitude)});
    return out;
}

void StoreBers(uint8_t* sub, const std::vector<BerRow>& rows)
{
    for (const BerRow& row : rows)
        Store<double>(sub, row.out, BerOf(sub[row.coef], sub[row.magnitude]));
}

} // namespace

void on_pmdr(const counters_src_t* port, const struct pmdr_reg* reg)
{
    if (!reg) return;
    static const CopyPlan plan("zur_pmdr", fields::k_pmdr_reg, std::size(fields::k_pmdr_reg), PmdrNames(), 0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pmdr, { plan.Apply(reg, sub); });
}

void on_pphcr(const counters_src_t* port, const struct pphcr_reg* reg)
{
    if (!reg) return;
    static const fabprobe::PageField kHead[] = {ZUR_PAGE_FIELD(pphcr_reg, we),
                                                ZUR_PAGE_FIELD(pphcr_reg, pnat),
                                                ZUR_PAGE_FIELD(pphcr_reg, local_port),
                                                ZUR_PAGE_FIELD(pphcr_reg, active_hist_type),
                                                ZUR_PAGE_FIELD(pphcr_reg, hist_type),
                                                ZUR_PAGE_FIELD(pphcr_reg, num_of_bins),
                                                ZUR_PAGE_FIELD(pphcr_reg, hist_min_measurement),
                                                ZUR_PAGE_FIELD(pphcr_reg, hist_max_measurement),
                                                ZUR_PAGE_FIELD(pphcr_reg, bin_range_write_mask)};
    static const CopyPlan head(
        "zur_pphcr", kHead, std::size(kHead),
        fabprobe::Renamed({{"pnat", "pphcr_pnat"}, {"local_port", "pphcr_local_port"}}, fabprobe::Plain()),
        0);
    static const std::vector<CopyPlan> ranges = fabprobe::MakePlans(
        "zur_pphcr", fields::k_pphcr_bin_range,
        [](const std::string& f, int, int i) { return "bin_range_" + std::to_string(i) + "_" + f; },
        sizeof(pphcr_reg::bin_range) / sizeof(pphcr_bin_range), sizeof(pphcr_bin_range), offsetof(pphcr_reg, bin_range));
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pphcr, {
        head.Apply(reg, sub);
        for (const CopyPlan& range : ranges)
            range.Apply(reg, sub);
    });
}

void on_pprm(const counters_src_t* port, const struct pprm_reg* reg)
{
    if (!reg) return;
    static const CopyPlan head(
        "zur_pprm", fields::k_pprm_reg, std::size(fields::k_pprm_reg),
        fabprobe::Renamed({{"plane_ind", "pprm_plane_ind"}, {"lp_msb", "pprm_lp_msb"}}, fabprobe::Plain()),
        0);
    static const CopyPlan steps("zur_pprm", fields::k_pprm_phy_steps, std::size(fields::k_pprm_phy_steps),
                                fabprobe::Plain(), 0, offsetof(pprm_reg, param_page_data));
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pprm, {
        head.Apply(reg, sub);
        if (reg->param_select == 1) steps.Apply(reg, sub);
    });
}

#define ZUR_OP_FIELD(path, row)                                                                              \
    fabprobe::PageField                                                                                      \
    {                                                                                                        \
        row, static_cast<uint32_t>(offsetof(pddr_operation_info_page, path)),                                \
            static_cast<uint32_t>(sizeof(static_cast<pddr_operation_info_page*>(nullptr)->path)), 1          \
    }

void on_operation_info(const counters_src_t* port, const struct pddr_operation_info_page* page)
{
    if (!page) return;
    // The link unions in both views where the section has a 32-bit row.
    static const fabprobe::PageField kFields[] = {
        ZUR_OP_FIELD(proto_active, "proto_active"),
        ZUR_OP_FIELD(neg_mode_active, "neg_mode_active"),
        ZUR_OP_FIELD(resilink_fec_ind, "resilink_fec_ind"),
        ZUR_OP_FIELD(pd_fsm_state, "pd_fsm_state"),
        ZUR_OP_FIELD(phy_mngr_fsm_state, "phy_mngr_fsm_state"),
        ZUR_OP_FIELD(eth_an_fsm_state, "eth_an_fsm_state"),
        ZUR_OP_FIELD(ib_phy_fsm_state, "ib_phy_fsm_state"),
        ZUR_OP_FIELD(phy_hst_fsm_state, "phy_hst_fsm_state"),
        ZUR_OP_FIELD(phy_manager_link_enabled.pddr_phy_manager_link_enabled_ib.phy_manager_link_proto_enabled,
                     "phy_manager_link_proto_enabled"),
        ZUR_OP_FIELD(phy_manager_link_enabled.pddr_phy_manager_link_enabled_ib.phy_manager_link_width_enabled,
                     "phy_manager_link_width_enabled"),
        ZUR_OP_FIELD(
            phy_manager_link_enabled.pddr_phy_manager_link_enabled_corrid.phy_manager_link_corrid_enabled,
            "phy_manager_link_corrid_enabled"),
        ZUR_OP_FIELD(core_to_phy_link_enabled.pddr_c2p_link_enabled_ib.core_to_phy_link_proto_enabled,
                     "core_to_phy_link_proto_enabled"),
        ZUR_OP_FIELD(core_to_phy_link_enabled.pddr_c2p_link_enabled_ib.core_to_phy_link_width_enabled,
                     "core_to_phy_link_width_enabled"),
        ZUR_OP_FIELD(core_to_phy_link_enabled.pddr_c2p_link_enabled_corrid.core_to_phy_link_corrid_enabled,
                     "core_to_phy_link_corrid_enabled"),
        ZUR_OP_FIELD(cable_proto_cap.pddr_cable_cap_ib.cable_link_speed_cap, "cable_link_speed_cap"),
        ZUR_OP_FIELD(cable_proto_cap.pddr_cable_cap_ib.cable_link_width_cap, "cable_link_width_cap"),
        ZUR_OP_FIELD(cable_proto_cap.pddr_cable_cap_corrid.cable_corrid_proto_cap, "cable_corrid_proto_cap"),
        ZUR_OP_FIELD(link_active.pddr_link_active_ib.link_speed_active, "pddr_link_speed_active"),
        ZUR_OP_FIELD(link_active.pddr_link_active_ib.link_width_active, "pddr_link_width_active"),
        ZUR_OP_FIELD(link_active.pddr_link_active_corrid.link_corrid_active, "pddr_link_corrid_active"),
        ZUR_OP_FIELD(pri_or_sec, "pri_or_sec"),
        ZUR_OP_FIELD(retran_mode_active, "retran_mode_active"),
        ZUR_OP_FIELD(retran_mode_request, "retran_mode_request"),
        ZUR_OP_FIELD(loopback_mode, "loopback_mode"),
        ZUR_OP_FIELD(fec_mode_active, "ops_fec_mode_active"),
        ZUR_OP_FIELD(fec_mode_request, "fec_mode_request"),
        ZUR_OP_FIELD(profile_fec_in_use, "profile_fec_in_use"),
        ZUR_OP_FIELD(klpn_fsm_state, "nlpn_fsm_state"),
        ZUR_OP_FIELD(eth_25g_50g_fec_support, "eth_25g_50g_fec_support"),
        ZUR_OP_FIELD(eth_100g_fec_support, "eth_100g_fec_support"),
        ZUR_OP_FIELD(pd_link_enabled.pd_link_ib_enabled.link_speed_active, "pd_link_enabled_speed_active"),
        ZUR_OP_FIELD(pd_link_enabled.pd_link_ib_enabled.link_width_active, "pd_link_enabled_width_active"),
        ZUR_OP_FIELD(phy_hst_link_enabled.hst_link_ib_enabled.link_speed_active,
                     "hst_link_enabled_speed_active"),
        ZUR_OP_FIELD(phy_hst_link_enabled.hst_link_ib_enabled.link_width_active,
                     "hst_link_enabled_width_active"),
        ZUR_OP_FIELD(phy_hst_link_enabled.hst_link_corrid_enabled.link_corrid_active,
                     "hst_link_corrid_active"),
        ZUR_OP_FIELD(eth_an_link_enabled, "eth_an_link_enabled"),
        ZUR_OP_FIELD(linkup_retry_iterations, "linkup_retry_iterations"),
        ZUR_OP_FIELD(core_to_phy_state, "core_to_phy_state"),
        ZUR_OP_FIELD(psi_fsm_state, "psi_fsm_state"),
        ZUR_OP_FIELD(cable_proto_cap_ext, "cable_proto_cap_ext"),
        ZUR_OP_FIELD(link_health, "link_health"),
        ZUR_OP_FIELD(attention_trigger, "attention_trigger"),
        ZUR_OP_FIELD(test_mode_fsm_state, "test_mode_fsm_state"),
        ZUR_OP_FIELD(local_host_class, "local_host_class"),
        ZUR_OP_FIELD(remote_host_class, "remote_host_class"),
        ZUR_OP_FIELD(channel_diff_loss, "channel_diff_loss"),
    };
    static const CopyPlan plan("operation_info", kFields, std::size(kFields), fabprobe::Plain(), 0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, operation_info, {
        plan.Apply(page, sub);
        ports_info_t info{};
        info.pi_fec_mode_active = page->fec_mode_active;
        info.pi_link_speed_active = page->link_active.pddr_link_active_ib.link_speed_active;
        info.pi_link_width_active =
            static_cast<uint8_t>(page->link_active.pddr_link_active_ib.link_width_active);
        update_final_port_info(PORT_SRC_OPERATION_INFO, ext, &info);
    });
}

#undef ZUR_OP_FIELD

void on_link_down_info(const counters_src_t* port, const struct pddr_link_down_info_page* page)
{
    if (!page) return;
    static const CopyPlan plan("link_down_info", fields::k_pddr_link_down_info_page,
                               std::size(fields::k_pddr_link_down_info_page), fabprobe::Plain(), 0);
    static const std::vector<BerRow> bers = [] {
        std::vector<std::array<const char*, 3>> rows;
        static const char* const kRows[][3] = {
            {"last_raw_ber", "last_raw_ber_coef", "last_raw_ber_magnitude"},
            {"last_eff_ber", "last_eff_ber_coef", "last_eff_ber_magnitude"},
            {"last_symbol_ber", "last_symbol_ber_coef", "last_symbol_ber_magnitude"},
            {"max_raw_ber", "max_raw_ber_coef", "max_raw_ber_magnitude"},
            {"max_eff_ber", "max_eff_ber_coef", "max_eff_ber_magnitude"},
            {"max_symbol_ber", "max_symbol_ber_coef", "max_symbol_ber_magnitude"},
            {"min_raw_ber", "min_raw_ber_coef", "min_raw_ber_magnitude"},
            {"min_eff_ber", "min_eff_ber_coef", "min_eff_ber_magnitude"},
            {"min_symbol_ber", "min_symbol_ber_coef", "min_symbol_ber_magnitude"}};
        for (const auto& r : kRows)
            rows.push_back({r[0], r[1], r[2]});
        return BerRows("link_down_info", rows);
    }();
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, link_down_info, {
        plan.Apply(page, sub);
        StoreBers(sub, bers);
    });
}

void on_link_up_info(const counters_src_t* port, const struct pddr_link_up_info_page* page)
{
    if (!page) return;
    static const CopyPlan plan("link_up_info", fields::k_pddr_link_up_info_page,
                               std::size(fields::k_pddr_link_up_info_page), fabprobe::Plain(), 0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, link_up_info, { plan.Apply(page, sub); });
}

void on_plr_counters(const counters_src_t* port, const struct ppcnt_plr_counters* page)
{
    if (!page) return;
    static const JoinPlan plan(
        "zur_plr_counters", fields::k_ppcnt_plr_counters,
        fabprobe::Renamed({{"time_since_last_clear", "plr_time_since_last_clear"}}, fabprobe::Plain()));
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_plr_counters, { plan.Apply(page, sub); });
}

void on_plu_general_tracer_page(const counters_src_t* port, const struct plu_general_tracer_page* page)
{
    if (!page) return;
    static const CopyPlan plan(
        "zur_plu_general_tracer_page", fields::k_plu_general_tracer_page,
        std::size(fields::k_plu_general_tracer_page),
        fabprobe::Renamed({{"clear_on_read_admin", "gtp_clear_on_read_admin"}, {"clr", "gtp_clr"}},
                          fabprobe::Plain()),
        0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_plu_general_tracer_page, { plan.Apply(page, sub); });
}

void on_plu_latched_counters_page(const counters_src_t* port, const struct plu_latched_counters_page* page)
{
    if (!page) return;
    static const CopyPlan plan(
        "zur_plu_latched_counters_page", fields::k_plu_latched_counters_page,
        std::size(fields::k_plu_latched_counters_page),
        fabprobe::Renamed({{"clear_on_read_admin", "lcp_clear_on_read_admin"}, {"clr", "lcp_clr"}},
                          fabprobe::Plain()),
        0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_plu_latched_counters_page,
                        { plan.Apply(page, sub); });
}

void on_data_phy_cntrs(const counters_src_t* port, const struct phys_layer_cntrs* page)
{
    if (!page) return;
    static const CopyPlan plan(
        "zur_phy_cntrs", fields::k_phys_layer_cntrs, std::size(fields::k_phys_layer_cntrs),
        [](const std::string& f, int, int) { return f == "link_down_events" ? f : "phy_c_" + f; }, 0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_phy_cntrs, { plan.Apply(page, sub); });
}

void on_data_phy_stats(const counters_src_t* port, const struct phys_layer_stat_cntrs* page)
{
    if (!page) return;
    static const CopyPlan bytes("zur_phy_statistics", fields::k_phys_layer_stat_cntrs,
                                std::size(fields::k_phys_layer_stat_cntrs), fabprobe::Plain(), 0);
    static const uint32_t kTime = RowOffset("zur_phy_statistics", "time_since_last_clear");
    static const uint32_t kReceived = RowOffset("zur_phy_statistics", "phy_received_bits");
    static const uint32_t kRawBer = RowOffset("zur_phy_statistics", "raw_ber");
    static const uint32_t kConfidence = RowOffset("zur_phy_statistics", "conf_level_raw_ber");
    static const JoinPlan counters("zur_phy_statistics", fields::k_phys_layer_stat_cntrs, fabprobe::Plain());
    static const std::vector<BerRow> bers = [] {
        std::vector<std::array<const char*, 3>> rows = {
            {"raw_ber", "raw_ber_coef", "raw_ber_magnitude"},
            {"eff_ber", "effective_ber_coef", "effective_ber_magnitude"},
            {"symbol_ber", "symbol_ber_coef", "symbol_ber_magnitude"}};
        static const char* const kLanes[][3] = {
            {"raw_ber_lane0", "raw_ber_coef_lane0", "raw_ber_magnitude_lane0"},
            {"raw_ber_lane1", "raw_ber_coef_lane1", "raw_ber_magnitude_lane1"},
            {"raw_ber_lane2", "raw_ber_coef_lane2", "raw_ber_magnitude_lane2"},
            {"raw_ber_lane3", "raw_ber_coef_lane3", "raw_ber_magnitude_lane3"}};
        for (const auto& r : kLanes)
            rows.push_back({r[0], r[1], r[2]});
        return BerRows("zur_phy_statistics", rows);
    }();
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_phy_statistics, {
        // The u64 counters join their halves; time_since_last_clear is a
        // double row and is computed from its halves below.
        counters.Apply(page, sub);
        bytes.Apply(page, sub);
        const uint64_t cleared =
            (static_cast<uint64_t>(page->time_since_last_clear_high) << 32) | page->time_since_last_clear_low;
        Store<double>(sub, kTime, static_cast<double>(cleared) / 1000.0 / 60.0);
        StoreBers(sub, bers);
        const double raw_ber = Load<double>(sub, kRawBer);
        const double received = static_cast<double>(Load<uint64_t>(sub, kReceived));
        Store<double>(sub, kConfidence,
                      raw_ber == 0.0 ? 0.0 : 1.0 - 1.0 / std::pow(2.718281828459045, received * raw_ber));
    });
}

void on_data_phy_ib_general_cntrs(const counters_src_t* port,
                                  const struct ppcnt_infiniband_general_counter* page)
{
    if (!page) return;
    static const JoinPlan plan("zur_phy_ib_general_counters", fields::k_ppcnt_infiniband_general_counter,
                               fabprobe::Plain());
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_phy_ib_general_counters, { plan.Apply(page, sub); });
}
