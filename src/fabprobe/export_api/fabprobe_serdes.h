#pragma once

// SerDes lane and PLL register callbacks of the host tool: each read lands
// in the section of its register and process node, in its lane's (or
// PLL's) rows. Host thread only; read-only lookups, stored under
// zur_api_data_write_lock. Null page pointers store nothing.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabsweep_plugin/pages/register_records.h"

// The argument of set_ppll: one PLL read of a device.
typedef struct fabprobe_ppll_input {
    const struct ppll_page_set* pages;
    uint8_t num_plls;
    uint8_t pll_group;
} fabprobe_ppll_input_t;

extern "C" {
ZUR_EXPORT void on_slrip(const counters_src_t* port, const struct slrip_reg* reg,
                         const struct slrip_16nm* page);
ZUR_EXPORT void on_slrp(const counters_src_t* port, const struct slrp_reg* reg, const void* unused,
                        const struct slrp_16nm* page);
ZUR_EXPORT void on_sllm(const counters_src_t* port, const struct sllm_reg* reg,
                        const struct sllm_16nm* page16, const struct sllm_7nm* page7);
ZUR_EXPORT void on_slrg(const counters_src_t* port, const struct slrg_reg* reg,
                        const struct slrg_40nm_28nm* page40, const struct slrg_16nm* page16,
                        const struct slrg_7nm* page7);
ZUR_EXPORT void on_slsir(const counters_src_t* port, const struct slsir_reg* reg,
                         const struct slsir_page_set* pages);
ZUR_EXPORT void on_sltr_pnd(const counters_src_t* port, const struct sltr_reg* reg,
                            const struct sltr_periodic_non_destructive* page);
ZUR_EXPORT void on_sltr_pnd2(const counters_src_t* port, const struct sltr_reg* reg,
                             const struct sltr_periodic_non_destructive_2* page);
ZUR_EXPORT void on_sltr_pnd_part2(const counters_src_t* port, const struct sltr_reg* reg,
                                  const struct sltr_periodic_non_destructive_part2* page);
ZUR_EXPORT void on_sltr_pnd_part2_2(const counters_src_t* port, const struct sltr_reg* reg,
                                    const struct sltr_periodic_non_destructive_part2_2* page);
ZUR_EXPORT void on_sltr_npnd(const counters_src_t* port, const struct sltr_reg* reg,
                             const struct sltr_non_periodic_non_destructive* page);
ZUR_EXPORT void on_sltp(const counters_src_t* port, const struct sltp_reg* reg, const void* unused,
                        const struct sltp_16nm* page16, const struct sltp_7nm* page7,
                        const struct sltp_5nm* page5);
// Applies one PLL read to every cached port of the node.
ZUR_EXPORT void on_ppll(uint64_t node_guid, const struct ppll_reg* reg, const struct ppll_page_set* pages);
ZUR_EXPORT void set_ppll(collected_data_t* port, const void* input);
}
