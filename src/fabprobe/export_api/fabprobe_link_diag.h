#pragma once

// Port-register and physical-layer diagnostic callbacks of the host tool:
// module mapping, histogram and recovery configuration, the PDDR pages and
// the physical-layer counter groups. Host thread only; read-only lookups,
// stored under zur_api_data_write_lock. Null record pointers store nothing.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabsweep_plugin/pages/register_records.h"

extern "C" {
ZUR_EXPORT void on_pmdr(const counters_src_t* port, const struct pmdr_reg* reg);
ZUR_EXPORT void on_pphcr(const counters_src_t* port, const struct pphcr_reg* reg);
ZUR_EXPORT void on_pprm(const counters_src_t* port, const struct pprm_reg* reg);
ZUR_EXPORT void on_operation_info(const counters_src_t* port, const struct pddr_operation_info_page* page);
ZUR_EXPORT void on_link_down_info(const counters_src_t* port, const struct pddr_link_down_info_page* page);
ZUR_EXPORT void on_link_up_info(const counters_src_t* port, const struct pddr_link_up_info_page* page);
ZUR_EXPORT void on_plr_counters(const counters_src_t* port, const struct ppcnt_plr_counters* page);
ZUR_EXPORT void on_plu_general_tracer_page(const counters_src_t* port,
                                           const struct plu_general_tracer_page* page);
ZUR_EXPORT void on_plu_latched_counters_page(const counters_src_t* port,
                                             const struct plu_latched_counters_page* page);
ZUR_EXPORT void on_data_phy_cntrs(const counters_src_t* port, const struct phys_layer_cntrs* page);
ZUR_EXPORT void on_data_phy_stats(const counters_src_t* port, const struct phys_layer_stat_cntrs* page);
ZUR_EXPORT void on_data_phy_ib_general_cntrs(const counters_src_t* port,
                                             const struct ppcnt_infiniband_general_counter* page);
}
