#pragma once

// Histogram callbacks of the host tool: buffer-occupancy histograms per VL
// and direction, the two port histograms, and the RS-FEC codeword
// histogram. Host thread only; read-only lookups, stored under
// zur_api_data_write_lock.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"

#define FABPROBE_RS_HIST_BINS 21

extern "C" {
ZUR_EXPORT void on_perf_hist_info(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_perf_hist_buffer_control(const counters_src_t* port, uint8_t vl, uint8_t direction,
                                            const void* record);
ZUR_EXPORT void on_perf_hist_buffer_data(const counters_src_t* port, uint8_t vl, uint8_t direction,
                                         const void* record);
ZUR_EXPORT void on_perf_hist_ports_control(const counters_src_t* port, uint8_t hist_id, const void* record);
ZUR_EXPORT void on_perf_hist_ports_data(const counters_src_t* port, uint8_t hist_id, const void* record);
ZUR_EXPORT void on_rs_histograms(const counters_src_t* port, const uint64_t* bins);
}
