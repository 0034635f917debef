#pragma once

// Unpacked records of the access registers and diagnostic pages that the
// fabric library's callbacks read, as the tool hands them over. The
// diagnostic, module and counter pages are the generated layout records
// (included here); the register headers below declare only the fields those
// callbacks read, under the layouts' names and at their record widths, for
// the register layouts to complete. The callbacks read fields by name only.

#include <stdint.h>

#include "fabsweep_plugin/pages/pddr_pages.h"
#include "fabsweep_plugin/pages/pemi_pages.h"
#include "fabsweep_plugin/pages/plu_ppcl_pages.h"
#include "fabsweep_plugin/pages/ppcnt_groups.h"
#include "fabsweep_plugin/pages/link_pages.h"
#include "fabsweep_plugin/pages/page_unions.h"
#include "fabsweep_plugin/pages/ppll_pages.h"
#include "fabsweep_plugin/pages/register_blocks.h"
#include "fabsweep_plugin/pages/serdes_pages.h"
#include "fabsweep_plugin/pages/sltr_pages.h"
#include "fabsweep_plugin/registers/lane_registers.h"
#include "fabsweep_plugin/registers/port_tuning_registers.h"

// Page sets: one page pointer per process node, null where the device is of
// another node. Only the pointers named are read.
struct slsir_page_set {
    const void* node0;
    const void* node1;
    const struct slsir_7nm* slsir_7nm;
    const struct slsir_5nm* slsir_5nm;
    const struct slsir_3nm* slsir_3nm;
};
typedef struct slsir_page_set slsir_page_set;

struct ppll_page_set {
    const void* ppll_28nm;
    const struct ppll_reg_16nm* ppll_reg_16nm;
    const struct ppll_reg_7nm* ppll_reg_7nm;
    const struct ppll_reg_5nm* ppll_reg_5nm;
};
typedef struct ppll_page_set ppll_page_set;

struct ppll_reg {
    uint8_t version;
    uint8_t num_plls;
    uint8_t pci_oob_pll;
    uint8_t pll_group;
    uint8_t num_pll_groups;
};
typedef struct ppll_reg ppll_reg;

struct pmdr_reg {
    uint8_t lp_msb;
    uint8_t plane_ind;
    uint8_t scc_valid;
    uint8_t mcm_tile_valid;
    uint8_t gb_valid;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
    uint8_t clp_1x;
    uint8_t clp_4x;
    uint8_t pport_msb;
    uint8_t cluster;
    uint8_t module;
    uint8_t pport;
    uint8_t ib_port;
    uint8_t module_lane_mask;
    uint8_t swid;
    uint8_t split;
    uint8_t gb_dp_num;
    uint8_t lp_query_msb;
    uint8_t lbp_query_msb;
    uint8_t tile_pport_msb;
    uint8_t usr_sd_4x_rx;
    uint8_t usr_sd_4x_tx;
    uint8_t local_port_query;
    uint8_t label_port_query;
    uint8_t gearbox_die_num;
    uint8_t tile_pport;
    uint8_t pll_cnt_rx;
    uint8_t mcm_tile_num;
    uint8_t tile_cluster;
    uint8_t slot_index;
    uint8_t pll_cnt_tx;
    uint8_t vl_num;
    uint8_t pll_index;
    uint16_t scc_hs_lanes;
    uint8_t physical_rx_cluster;
    uint8_t physical_tx_cluster;
    uint8_t ph_cluster_rx_cnt;
    uint8_t ph_cluster_tx_cnt;
    uint8_t pll_index_rx;
    uint8_t lane0_physical_rx;
    uint8_t lane1_physical_rx;
    uint8_t lane2_physical_rx;
    uint8_t lane3_physical_rx;
    uint8_t lane4_physical_rx;
    uint8_t lane5_physical_rx;
    uint8_t lane6_physical_rx;
    uint8_t lane7_physical_rx;
    uint8_t lane0_physical_tx;
    uint8_t lane1_physical_tx;
    uint8_t lane2_physical_tx;
    uint8_t lane3_physical_tx;
    uint8_t lane4_physical_tx;
    uint8_t lane5_physical_tx;
    uint8_t lane6_physical_tx;
    uint8_t lane7_physical_tx;
    uint8_t lane0_ph_rx_msb;
    uint8_t lane1_ph_rx_msb;
    uint8_t lane2_ph_rx_msb;
    uint8_t lane3_ph_rx_msb;
    uint8_t lane4_ph_rx_msb;
    uint8_t lane5_ph_rx_msb;
    uint8_t lane6_ph_rx_msb;
    uint8_t lane7_ph_rx_msb;
    uint8_t lane0_ph_tx_msb;
    uint8_t lane1_ph_tx_msb;
    uint8_t lane2_ph_tx_msb;
    uint8_t lane3_ph_tx_msb;
    uint8_t lane4_ph_tx_msb;
    uint8_t lane5_ph_tx_msb;
    uint8_t lane6_ph_tx_msb;
    uint8_t lane7_ph_tx_msb;
    uint8_t lane0_cluster_tx;
    uint8_t lane1_cluster_tx;
    uint8_t lane2_cluster_tx;
    uint8_t lane3_cluster_tx;
    uint8_t lane4_cluster_tx;
    uint8_t lane5_cluster_tx;
    uint8_t lane6_cluster_tx;
    uint8_t lane7_cluster_tx;
    uint8_t lane0_cluster_rx;
    uint8_t lane1_cluster_rx;
    uint8_t lane2_cluster_rx;
    uint8_t lane3_cluster_rx;
    uint8_t lane4_cluster_rx;
    uint8_t lane5_cluster_rx;
    uint8_t lane6_cluster_rx;
    uint8_t lane7_cluster_rx;
    uint8_t VL0_lane_map;
    uint8_t VL1_lane_map;
    uint8_t VL2_lane_map;
    uint8_t VL3_lane_map;
    uint8_t VL4_lane_map;
    uint8_t VL5_lane_map;
    uint8_t VL6_lane_map;
    uint8_t VL7_lane_map;
    uint8_t VL8_lane_map;
    uint8_t VL9_lane_map;
    uint8_t VL10_lane_map;
    uint8_t VL11_lane_map;
    uint8_t VL12_lane_map;
    uint8_t VL13_lane_map;
    uint8_t VL14_lane_map;
    uint8_t VL15_lane_map;
    uint8_t VL16_lane_map;
    uint8_t VL17_lane_map;
    uint8_t VL18_lane_map;
    uint8_t VL19_lane_map;
    uint8_t VL20_lane_map;
    uint8_t VL21_lane_map;
    uint8_t VL22_lane_map;
    uint8_t VL23_lane_map;
    uint8_t VL24_lane_map;
    uint8_t VL25_lane_map;
    uint8_t VL26_lane_map;
    uint8_t VL27_lane_map;
    uint8_t VL28_lane_map;
    uint8_t VL29_lane_map;
    uint8_t VL30_lane_map;
    uint8_t VL31_lane_map;
};
typedef struct pmdr_reg pmdr_reg;

#define PPHCR_REG_BIN_RANGES 16
struct pphcr_reg {
    uint8_t we;
    uint8_t plane_ind;
    uint8_t port_type;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t active_hist_type;
    uint8_t hist_type;
    uint8_t num_of_bins;
    uint8_t hist_min_measurement;
    uint8_t hist_max_measurement;
    uint16_t bin_range_write_mask;
    struct pphcr_bin_range bin_range[PPHCR_REG_BIN_RANGES];
};
typedef struct pphcr_reg pphcr_reg;

struct pprm_reg {
    uint8_t bypass_neg;
    uint8_t bypass_log_st;
    uint8_t ovrd_no_neg_bhvr;
    uint8_t phy_recovery_algo_cap;
    uint8_t neg_type_cap;
    uint8_t wait_for_module_cap;
    uint8_t recovery_go_once_cap;
    uint8_t plane_ind;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t recovery_go_once;
    uint8_t param_select;
    uint8_t recovery_types_cap;
    uint8_t phy_recovery_algo;
    uint8_t recovery_neg_type;
    uint8_t no_neg_bhvr;
    uint8_t wd_logic_re_lock_res;
    uint8_t oper_logic_re_lock_res;
    uint8_t module_datapath_full_toggle;
    uint8_t module_tx_disable;
    uint8_t host_serdes_feq;
    uint8_t host_logic_re_lock;
    uint8_t phy_recovery_steps;
    uint16_t link_down_timeout;
    uint16_t link_down_timeout_oper;
    uint8_t draining_timeout;
    uint8_t max_module_rec_time;
    uint8_t delay_on_module_read;
    uint8_t wait_for_module;
    uint8_t wd_host_serdes_feq_res;
    uint8_t oper_host_serdes_feq_res;
    uint8_t oper_recovery;
    uint8_t phy_recovery_algo_oper;
    uint8_t wd_module_full_toggle;
    uint8_t wd_module_tx_disable;
    uint8_t wd_host_serdes_feq;
    uint8_t wd_host_logic_re_lock;
    uint8_t oper_time_module_full_toggle;
    uint8_t oper_time_module_tx_disable;
    uint8_t oper_time_host_serdes_feq;
    uint8_t oper_time_host_logic_re_lock;
    union pprm_reg_param_page_data_auto param_page_data;
};
typedef struct pprm_reg pprm_reg;

struct arhc_reg {
    uint8_t time_unit_cap;
    uint8_t bin_width_mode;
    uint8_t time_unit;
    uint8_t vhca_id_valid;
    uint8_t clear_on_read;
    uint8_t count_enable;
    uint16_t vhca_id;
    uint8_t bin_num_max;
    uint8_t bin_num;
    uint16_t bin1_width;
    uint16_t bin0_width;
};

#define ARHR_REG_HISTOGRAM_BINS 25
struct arhr_reg {
    uint8_t bin_num;
    uint64_t histogram_bin[ARHR_REG_HISTOGRAM_BINS];
};
