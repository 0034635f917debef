#pragma once

// Unpacked module monitoring (PEMI) pages, as the tool hands them over: the
// fields the fabric library's callbacks read, under the layouts' names and
// at their record widths. The layout data of the register pages completes
// them.

#include <stdint.h>

struct pemi_Module_Status_Samples {
    uint16_t voltage;
    uint16_t temperature;
    uint8_t module_st;
    uint16_t max_tec_power;
    uint16_t laser_source_temperature;
    uint16_t rx_power_lane0;
    uint16_t rx_power_lane1;
    uint16_t rx_power_lane2;
    uint16_t rx_power_lane3;
    uint16_t rx_power_lane4;
    uint16_t rx_power_lane5;
    uint16_t rx_power_lane6;
    uint16_t rx_power_lane7;
    uint16_t tx_power_lane0;
    uint16_t tx_power_lane1;
    uint16_t tx_power_lane2;
    uint16_t tx_power_lane3;
    uint16_t tx_power_lane4;
    uint16_t tx_power_lane5;
    uint16_t tx_power_lane6;
    uint16_t tx_power_lane7;
    uint32_t tx_bias_lane0;
    uint32_t tx_bias_lane1;
    uint32_t tx_bias_lane2;
    uint32_t tx_bias_lane3;
    uint32_t tx_bias_lane4;
    uint32_t tx_bias_lane5;
    uint32_t tx_bias_lane6;
    uint32_t tx_bias_lane7;
    uint8_t dp_st_lane0;
    uint8_t dp_st_lane1;
    uint8_t dp_st_lane2;
    uint8_t dp_st_lane3;
    uint8_t dp_st_lane4;
    uint8_t dp_st_lane5;
    uint8_t dp_st_lane6;
    uint8_t dp_st_lane7;
};
typedef struct pemi_Module_Status_Samples pemi_Module_Status_Samples;

struct pemi_SNR_Samples {
    uint16_t snr_media_lane0;
    uint16_t snr_media_lane1;
    uint16_t snr_media_lane2;
    uint16_t snr_media_lane3;
    uint16_t snr_media_lane4;
    uint16_t snr_media_lane5;
    uint16_t snr_media_lane6;
    uint16_t snr_media_lane7;
    uint16_t snr_host_lane0;
    uint16_t snr_host_lane1;
    uint16_t snr_host_lane2;
    uint16_t snr_host_lane3;
    uint16_t snr_host_lane4;
    uint16_t snr_host_lane5;
    uint16_t snr_host_lane6;
    uint16_t snr_host_lane7;
};
typedef struct pemi_SNR_Samples pemi_SNR_Samples;

struct pemi_temperature_samples {
    uint16_t uc_temp;
    uint16_t lasers_temp0;
    uint16_t lasers_temp1;
    uint16_t lasers_temp2;
    uint16_t lasers_temp3;
    uint16_t lasers_temp4;
    uint16_t lasers_temp5;
    uint16_t lasers_temp6;
    uint16_t lasers_temp7;
    uint16_t cdr_temp0;
    uint16_t cdr_temp1;
    uint16_t cdr_temp2;
    uint16_t cdr_temp3;
    uint16_t tia_temp0;
    uint16_t tia_temp1;
    uint16_t pcb_sensor_temp0;
    uint16_t pcb_sensor_temp1;
    uint16_t max_tec_power;
};
typedef struct pemi_temperature_samples pemi_temperature_samples;

struct pemi_Laser_Monitors_Samples {
    uint16_t laser_age_lane0;
    uint16_t laser_age_lane1;
    uint16_t laser_age_lane2;
    uint16_t laser_age_lane3;
    uint16_t laser_age_lane4;
    uint16_t laser_age_lane5;
    uint16_t laser_age_lane6;
    uint16_t laser_age_lane7;
    uint16_t tec_current_laser0;
    uint16_t tec_current_laser1;
    uint16_t tec_current_laser2;
    uint16_t tec_current_laser3;
    uint16_t tec_current_laser4;
    uint16_t tec_current_laser5;
    uint16_t tec_current_laser6;
    uint16_t tec_current_laser7;
    uint16_t els_input_power_lane0;
    uint16_t els_input_power_lane1;
    uint16_t els_input_power_lane2;
    uint16_t els_input_power_lane3;
    uint16_t els_input_power_lane4;
    uint16_t els_input_power_lane5;
    uint16_t els_input_power_lane6;
    uint16_t els_input_power_lane7;
    uint16_t laser_frequency_error_lane0;
    uint16_t laser_frequency_error_lane1;
    uint16_t laser_frequency_error_lane2;
    uint16_t laser_frequency_error_lane3;
    uint16_t laser_frequency_error_lane4;
    uint16_t laser_frequency_error_lane5;
    uint16_t laser_frequency_error_lane6;
    uint16_t laser_frequency_error_lane7;
    uint16_t cooled_laser_temperature_lane0;
    uint16_t cooled_laser_temperature_lane1;
    uint16_t cooled_laser_temperature_lane2;
    uint16_t cooled_laser_temperature_lane3;
    uint16_t cooled_laser_temperature_lane4;
    uint16_t cooled_laser_temperature_lane5;
    uint16_t cooled_laser_temperature_lane6;
    uint16_t cooled_laser_temperature_lane7;
    uint16_t optical_channel0_temperature;
    uint16_t optical_channel1_temperature;
    uint16_t optical_channel2_temperature;
    uint16_t optical_channel3_temperature;
    uint16_t optical_channel4_temperature;
    uint16_t optical_channel5_temperature;
    uint16_t optical_channel6_temperature;
    uint16_t optical_channel7_temperature;
};
typedef struct pemi_Laser_Monitors_Samples pemi_Laser_Monitors_Samples;

struct pemi_PAM4_Level_Transition_Samples {
    uint16_t pam4_level_transition_media_lane0;
    uint16_t pam4_level_transition_media_lane1;
    uint16_t pam4_level_transition_media_lane2;
    uint16_t pam4_level_transition_media_lane3;
    uint16_t pam4_level_transition_media_lane4;
    uint16_t pam4_level_transition_media_lane5;
    uint16_t pam4_level_transition_media_lane6;
    uint16_t pam4_level_transition_media_lane7;
    uint16_t pam4_level_transition_host_lane0;
    uint16_t pam4_level_transition_host_lane1;
    uint16_t pam4_level_transition_host_lane2;
    uint16_t pam4_level_transition_host_lane3;
    uint16_t pam4_level_transition_host_lane4;
    uint16_t pam4_level_transition_host_lane5;
    uint16_t pam4_level_transition_host_lane6;
    uint16_t pam4_level_transition_host_lane7;
};
typedef struct pemi_PAM4_Level_Transition_Samples pemi_PAM4_Level_Transition_Samples;

struct pemi_Pre_FEC_BER_Samples {
    uint16_t pre_fec_ber_min_host;
    uint16_t pre_fec_ber_min_media;
    uint16_t pre_fec_ber_max_host;
    uint16_t pre_fec_ber_max_media;
    uint16_t pre_fec_ber_avg_host;
    uint16_t pre_fec_ber_avg_media;
    uint16_t pre_fec_ber_val_host;
    uint16_t pre_fec_ber_val_media;
};
typedef struct pemi_Pre_FEC_BER_Samples pemi_Pre_FEC_BER_Samples;

struct pemi_FERC_Samples {
    uint16_t ferc_min_host;
    uint16_t ferc_min_media;
    uint16_t ferc_max_host;
    uint16_t ferc_max_media;
    uint16_t ferc_avg_host;
    uint16_t ferc_avg_media;
    uint16_t ferc_val_host;
    uint16_t ferc_val_media;
};
typedef struct pemi_FERC_Samples pemi_FERC_Samples;

struct pemi_laser_source_module_essential_samples {
    uint8_t voltage_monitor0;
    uint8_t voltage_monitor1;
    uint8_t voltage_monitor2;
    uint8_t voltage_monitor3;
    uint8_t voltage_monitor4;
    uint8_t voltage_monitor5;
    uint8_t voltage_monitor6;
    uint8_t voltage_monitor7;
    uint16_t bias_current_monitor0;
    uint16_t bias_current_monitor1;
    uint16_t bias_current_monitor2;
    uint16_t bias_current_monitor3;
    uint16_t bias_current_monitor4;
    uint16_t bias_current_monitor5;
    uint16_t bias_current_monitor6;
    uint16_t bias_current_monitor7;
    uint16_t opt_power_monitor0;
    uint16_t opt_power_monitor1;
    uint16_t opt_power_monitor2;
    uint16_t opt_power_monitor3;
    uint16_t opt_power_monitor4;
    uint16_t opt_power_monitor5;
    uint16_t opt_power_monitor6;
    uint16_t opt_power_monitor7;
    uint16_t icc_monitor;
    uint16_t opt_power_setpoint0;
    uint16_t opt_power_setpoint1;
    uint16_t opt_power_setpoint2;
    uint16_t opt_power_setpoint3;
    uint16_t opt_power_setpoint4;
    uint16_t opt_power_setpoint5;
    uint16_t opt_power_setpoint6;
    uint16_t opt_power_setpoint7;
};
typedef struct pemi_laser_source_module_essential_samples pemi_laser_source_module_essential_samples;

struct pemi_laser_source_module_advanced_samples {
    uint16_t laser_mpd_lane0;
    uint16_t laser_mpd_lane1;
    uint16_t laser_mpd_lane2;
    uint16_t laser_mpd_lane3;
    uint16_t laser_mpd_lane4;
    uint16_t laser_mpd_lane5;
    uint16_t laser_mpd_lane6;
    uint16_t laser_mpd_lane7;
    uint16_t tec_voltage_laser0;
    uint16_t tec_voltage_laser1;
    uint16_t tec_voltage_laser2;
    uint16_t tec_voltage_laser3;
    uint16_t tec_voltage_laser4;
    uint16_t tec_voltage_laser5;
    uint16_t tec_voltage_laser6;
    uint16_t tec_voltage_laser7;
    uint8_t health_value_tec0;
    uint8_t health_value_tec1;
    uint8_t health_value_tec2;
    uint8_t health_value_tec3;
    uint8_t health_value_tec4;
    uint8_t health_value_tec5;
    uint8_t health_value_tec6;
    uint8_t health_value_tec7;
    uint8_t health_value_laser0;
    uint8_t health_value_laser1;
    uint8_t health_value_laser2;
    uint8_t health_value_laser3;
    uint8_t health_value_laser4;
    uint8_t health_value_laser5;
    uint8_t health_value_laser6;
    uint8_t health_value_laser7;
    uint16_t power_consumption;
};
typedef struct pemi_laser_source_module_advanced_samples pemi_laser_source_module_advanced_samples;

struct pemi_Pre_FEC_BER_Properties {
    uint16_t pre_fec_ber_cap;
    uint16_t pre_fec_ber_min_high_media_warning;
    uint16_t pre_fec_ber_min_high_media_alarm;
    uint16_t pre_fec_ber_min_high_host_warning;
    uint16_t pre_fec_ber_min_high_host_alarm;
    uint16_t pre_fec_ber_max_high_media_warning;
    uint16_t pre_fec_ber_max_high_media_alarm;
    uint16_t pre_fec_ber_max_high_host_warning;
    uint16_t pre_fec_ber_max_high_host_alarm;
    uint16_t pre_fec_ber_avg_high_media_warning;
    uint16_t pre_fec_ber_avg_high_media_alarm;
    uint16_t pre_fec_ber_avg_high_host_warning;
    uint16_t pre_fec_ber_avg_high_host_alarm;
};
typedef struct pemi_Pre_FEC_BER_Properties pemi_Pre_FEC_BER_Properties;

struct pemi_Module_Status_Properties {
    uint16_t module_status_cap;
    uint16_t voltage_low_alarm;
    uint16_t voltage_high_alarm;
    uint16_t voltage_low_warning;
    uint16_t voltage_high_warning;
    uint16_t rx_power_low_alarm;
    uint16_t rx_power_high_alarm;
    uint16_t rx_power_low_warning;
    uint16_t rx_power_high_warning;
    uint16_t tx_power_low_alarm;
    uint16_t tx_power_high_alarm;
    uint16_t tx_power_low_warning;
    uint16_t tx_power_high_warning;
    uint32_t tx_bias_high_alarm;
    uint32_t tx_bias_low_alarm;
    uint32_t tx_bias_high_warning;
    uint32_t tx_bias_low_warning;
    uint16_t temperature_low_alarm;
    uint16_t temperature_high_alarm;
    uint16_t temperature_low_warning;
    uint16_t temperature_high_warning;
    uint16_t max_tec_power_low_alarm;
    uint16_t max_tec_power_high_alarm;
    uint16_t max_tec_power_low_warning;
    uint16_t max_tec_power_high_warning;
};
typedef struct pemi_Module_Status_Properties pemi_Module_Status_Properties;
