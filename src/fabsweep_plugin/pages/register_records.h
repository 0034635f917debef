#pragma once

// Unpacked records of the access registers and diagnostic pages that the
// fabric library's callbacks read, as the tool hands them over. Only the
// fields those callbacks read are declared, at their widths; the layout
// data of the register pages completes them (with their wire offsets).

#include <stdint.h>

struct ptys_reg {
    uint16_t data_rate_oper;
};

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

// The message text may run past the 210 bytes that are exported.
#define PDDR_TROUBLESHOOTING_MESSAGE_SIZE 236
struct pddr_troubleshooting_page {
    uint16_t group_opcode;
    uint16_t user_feedback_index;
    uint16_t user_feedback_data;
    uint8_t status_message[PDDR_TROUBLESHOOTING_MESSAGE_SIZE];
};
