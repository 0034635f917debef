#pragma once

// Unpacked diagnostic pages and counter groups of the port registers, as
// the tool hands them over: the fields the fabric library's callbacks read,
// under the layouts' names and at their record widths. The layout data of the register pages completes
// them.

#include <stdint.h>

#include "fabsweep_plugin/pages/pddr_pages.h"
#include "fabsweep_plugin/pages/ppcnt_groups.h"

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
