#pragma once

// Unpacked diagnostic pages and counter groups of the port registers, as
// the tool hands them over: the fields the fabric library's callbacks read,
// under the layouts' names and at their record widths. The layout data of the register pages completes
// them.

#include <stdint.h>

#include "fabsweep_plugin/pages/pddr_pages.h"

struct phys_layer_cntrs {
    uint32_t time_since_last_clear_high;
    uint32_t time_since_last_clear_low;
    uint32_t symbol_errors_high;
    uint32_t symbol_errors_low;
    uint32_t sync_headers_errors_high;
    uint32_t sync_headers_errors_low;
    uint32_t edpl_bip_errors_lane0_high;
    uint32_t edpl_bip_errors_lane0_low;
    uint32_t edpl_bip_errors_lane1_high;
    uint32_t edpl_bip_errors_lane1_low;
    uint32_t edpl_bip_errors_lane2_high;
    uint32_t edpl_bip_errors_lane2_low;
    uint32_t edpl_bip_errors_lane3_high;
    uint32_t edpl_bip_errors_lane3_low;
    uint32_t fc_fec_corrected_blocks_lane0_high;
    uint32_t fc_fec_corrected_blocks_lane0_low;
    uint32_t fc_fec_corrected_blocks_lane1_high;
    uint32_t fc_fec_corrected_blocks_lane1_low;
    uint32_t fc_fec_corrected_blocks_lane2_high;
    uint32_t fc_fec_corrected_blocks_lane2_low;
    uint32_t fc_fec_corrected_blocks_lane3_high;
    uint32_t fc_fec_corrected_blocks_lane3_low;
    uint32_t fc_fec_uncorrectable_blocks_lane0_high;
    uint32_t fc_fec_uncorrectable_blocks_lane0_low;
    uint32_t fc_fec_uncorrectable_blocks_lane1_high;
    uint32_t fc_fec_uncorrectable_blocks_lane1_low;
    uint32_t fc_fec_uncorrectable_blocks_lane2_high;
    uint32_t fc_fec_uncorrectable_blocks_lane2_low;
    uint32_t fc_fec_uncorrectable_blocks_lane3_high;
    uint32_t fc_fec_uncorrectable_blocks_lane3_low;
    uint32_t rs_fec_corrected_blocks_high;
    uint32_t rs_fec_corrected_blocks_low;
    uint32_t rs_fec_uncorrectable_blocks_high;
    uint32_t rs_fec_uncorrectable_blocks_low;
    uint32_t rs_fec_no_errors_blocks_high;
    uint32_t rs_fec_no_errors_blocks_low;
    uint32_t rs_fec_single_error_blocks_high;
    uint32_t rs_fec_single_error_blocks_low;
    uint32_t rs_fec_corrected_symbols_total_high;
    uint32_t rs_fec_corrected_symbols_total_low;
    uint32_t rs_fec_corrected_symbols_lane0_high;
    uint32_t rs_fec_corrected_symbols_lane0_low;
    uint32_t rs_fec_corrected_symbols_lane1_high;
    uint32_t rs_fec_corrected_symbols_lane1_low;
    uint32_t rs_fec_corrected_symbols_lane2_high;
    uint32_t rs_fec_corrected_symbols_lane2_low;
    uint32_t rs_fec_corrected_symbols_lane3_high;
    uint32_t rs_fec_corrected_symbols_lane3_low;
    uint32_t link_down_events;
    uint32_t successful_recovery_events;
};
typedef struct phys_layer_cntrs phys_layer_cntrs;

struct phys_layer_stat_cntrs {
    uint32_t time_since_last_clear_high;
    uint32_t time_since_last_clear_low;
    uint32_t phy_received_bits_high;
    uint32_t phy_received_bits_low;
    uint32_t phy_symbol_errors_high;
    uint32_t phy_symbol_errors_low;
    uint32_t phy_corrected_bits_high;
    uint32_t phy_corrected_bits_low;
    uint32_t phy_raw_errors_lane0_high;
    uint32_t phy_raw_errors_lane0_low;
    uint32_t phy_raw_errors_lane1_high;
    uint32_t phy_raw_errors_lane1_low;
    uint32_t phy_raw_errors_lane2_high;
    uint32_t phy_raw_errors_lane2_low;
    uint32_t phy_raw_errors_lane3_high;
    uint32_t phy_raw_errors_lane3_low;
    uint32_t phy_effective_errors_high;
    uint32_t phy_effective_errors_low;
    uint8_t raw_ber_coef;
    uint8_t raw_ber_magnitude;
    uint8_t effective_ber_coef;
    uint8_t effective_ber_magnitude;
    uint8_t symbol_ber_coef;
    uint8_t symbol_ber_magnitude;
    uint8_t raw_ber_coef_lane0;
    uint8_t raw_ber_coef_lane1;
    uint8_t raw_ber_coef_lane2;
    uint8_t raw_ber_coef_lane3;
    uint8_t raw_ber_magnitude_lane0;
    uint8_t raw_ber_magnitude_lane1;
    uint8_t raw_ber_magnitude_lane2;
    uint8_t raw_ber_magnitude_lane3;
};
typedef struct phys_layer_stat_cntrs phys_layer_stat_cntrs;

struct ppcnt_infiniband_general_counter {
    uint32_t port_rcv_data_qword_high;
    uint32_t port_rcv_data_qword_low;
    uint32_t port_xmit_data_qword_high;
    uint32_t port_xmit_data_qword_low;
    uint32_t rq_general_error_high;
    uint32_t rq_general_error_low;
    uint32_t port_xmit_ebp_high;
    uint32_t port_xmit_ebp_low;
    uint32_t port_sw_hoq_lifetime_limit_discards_high;
    uint32_t port_sw_hoq_lifetime_limit_discards_low;
    uint32_t dqs2llu_xmit_wait_arb_global_high;
    uint32_t dqs2llu_xmit_wait_arb_global_low;
    uint32_t grxb_fecn_mark_high;
    uint32_t grxb_fecn_mark_low;
    uint32_t general_transmit_discard_external_contain_high;
    uint32_t general_transmit_discard_external_contain_low;
    uint32_t general_receive_discard_external_contain_high;
    uint32_t general_receive_discard_external_contain_low;
    uint32_t port_receive_poison_high;
    uint32_t port_receive_poison_low;
};
typedef struct ppcnt_infiniband_general_counter ppcnt_infiniband_general_counter;

struct ppcnt_plr_counters {
    uint32_t plr_rcv_codes_high;
    uint32_t plr_rcv_codes_low;
    uint32_t plr_rcv_code_err_high;
    uint32_t plr_rcv_code_err_low;
    uint32_t plr_rcv_uncorrectable_code_high;
    uint32_t plr_rcv_uncorrectable_code_low;
    uint32_t plr_xmit_codes_high;
    uint32_t plr_xmit_codes_low;
    uint32_t plr_xmit_retry_codes_high;
    uint32_t plr_xmit_retry_codes_low;
    uint32_t plr_xmit_retry_events_high;
    uint32_t plr_xmit_retry_events_low;
    uint32_t plr_sync_events_high;
    uint32_t plr_sync_events_low;
    uint32_t plr_codes_loss_high;
    uint32_t plr_codes_loss_low;
    uint32_t plr_xmit_retry_events_within_t_sec_max_high;
    uint32_t plr_xmit_retry_events_within_t_sec_max_low;
    uint32_t time_since_last_clear_high;
    uint32_t time_since_last_clear_low;
};
typedef struct ppcnt_plr_counters ppcnt_plr_counters;

struct plu_general_tracer_page {
    uint8_t cw_bad_cap;
    uint8_t hist_cap;
    uint8_t clear_on_read_admin;
    uint8_t cw_bad_stop_condition_cap;
    uint8_t hist_stop_condition_cap;
    uint8_t cw_bad_stop_condition_oper;
    uint8_t hist_stop_condition_oper;
    uint8_t cw_bad_stop_condition;
    uint8_t hist_stop_condition;
    uint8_t clr;
    uint8_t Previous_7_FEC_block_histogram_fec0;
    uint8_t Previous_7_FEC_block_histogram_fec1;
    uint8_t Previous_6_FEC_block_histogram_fec0;
    uint8_t Previous_6_FEC_block_histogram_fec1;
    uint8_t Previous_5_FEC_block_histogram_fec0;
    uint8_t Previous_5_FEC_block_histogram_fec1;
    uint8_t Previous_4_FEC_block_histogram_fec0;
    uint8_t Previous_4_FEC_block_histogram_fec1;
    uint8_t Previous_3_FEC_block_histogram_fec0;
    uint8_t Previous_3_FEC_block_histogram_fec1;
    uint8_t Previous_2_FEC_block_histogram_fec0;
    uint8_t Previous_2_FEC_block_histogram_fec1;
    uint8_t Previous_1_FEC_block_histogram_fec0;
    uint8_t Previous_1_FEC_block_histogram_fec1;
    uint8_t Previous_0_FEC_block_histogram_fec0;
    uint8_t Previous_0_FEC_block_histogram_fec1;
    uint8_t max_consec_cw_bad_cnt_fec3;
    uint8_t max_consec_cw_bad_cnt_fec2;
    uint8_t max_consec_cw_bad_cnt_fec1;
    uint8_t max_consec_cw_bad_cnt_fec0;
};
typedef struct plu_general_tracer_page plu_general_tracer_page;

struct plu_latched_counters_page {
    uint8_t max_plr_retry_cnt_cap;
    uint8_t clear_on_read_admin;
    uint8_t clr;
    uint16_t max_plr_retry_cnt_latch;
};
typedef struct plu_latched_counters_page plu_latched_counters_page;
