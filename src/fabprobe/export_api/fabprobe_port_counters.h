/*
 * Declares the C entry points through which the host hands over port readings, along with three
 * helpers that work on a bare value. Where data arrives as an untyped pointer, the compiler cannot
 * tell one record layout from another, so the caller must pair each function with the record meant
 * for it. C linkage keeps parameter types out of the exported names: a changed signature can still
 * link against a caller built for the old one, so both sides have to change together.
 */
#pragma once

// Port counter callbacks of the host tool. Host thread only; each looks the
// port up and copies its record under zur_api_data_write_lock, so readers
// on other threads never see a half-copied record. Records are the host's,
// little-endian, read at fixed offsets.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_host_records.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

extern "C" {
ZUR_EXPORT void on_port_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_counters_extended(const counters_src_t* port, const void* record,
                                          bool error_counters);
ZUR_EXPORT void on_port_extended_speeds(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_extended_speeds_fec(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_extended_speeds_rsfec(const counters_src_t* port, const void* record);
// The two readings arrive as 16-bit arguments instead of a record, so no record offsets apply to
// them.
ZUR_EXPORT void on_port_extended_speeds_extra(const counters_src_t* port, uint16_t sync_header_errors,
                                              uint16_t unknown_blocks);
ZUR_EXPORT void on_port_calc_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_llr_statistics(const counters_src_t* port, const void* record);
// Neither record nor support carries a length, so the caller answers for both being large enough.
ZUR_EXPORT void on_port_rcv_error_details(const counters_src_t* port, const void* record,
                                          const uint8_t* support);
ZUR_EXPORT void on_port_xmit_discard_details(const counters_src_t* port, const void* record,
                                             const uint8_t* support);
ZUR_EXPORT void on_rn_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_hbf_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_fast_recovery(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_recovery_policy_cntrs(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_recovery_policy_config(const counters_src_t* port, uint8_t profile,
                                               const void* config);
ZUR_EXPORT void on_ppcnt_recovery_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_port_general_counters(const counters_src_t* port, const void* record);
// The three thresholds are plain doubles in the order normal, warning, alarm; a call that swaps
// them still compiles.
ZUR_EXPORT void on_phy_ber_params(const counters_src_t* port, const void* record, double normal_threshold,
                                  double warning_threshold, double alarm_threshold);
// A pointer does not hold the length of its array, so count travels beside it.
ZUR_EXPORT void on_port_per_vl_ext(const counters_src_t* port, const uint64_t* values, uint32_t count,
                                   uint32_t attr_id);
ZUR_EXPORT void on_brsk_counters_page0(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_brsk_counters_page1(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_brsk_counters_page255(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_tessel_pm_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_mad_stats(const counters_src_t* port, const fabprobe_mad_stats_t* stats);

// This function and the two below take no port, so there is no port record for them to look up.
ZUR_EXPORT int get_fast_recovery_idx(uint8_t trigger);
ZUR_EXPORT double calculate_fast_recovery(uint32_t encoded);
ZUR_EXPORT int get_phy_ber_params_idx(uint8_t monitor_group);
}
