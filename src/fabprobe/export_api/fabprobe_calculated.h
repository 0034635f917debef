#pragma once

// Calculated port fields and the counter selectors they share with the
// previous samples.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_export_api.h"

extern "C" {
ZUR_EXPORT uint32_t convert_quadlets_to_bytes(uint32_t quadlets);
ZUR_EXPORT uint64_t get_xmit_wait(const collected_data_ext_t* ext);
ZUR_EXPORT uint64_t get_xmit_pkts(const collected_data_ext_t* ext);
ZUR_EXPORT uint64_t get_xmit_data_bytes(const collected_data_ext_t* ext);
// The calc_info doubles and, when enabled, the estimated block error rate of
// one port, from the change since its previous sample. Host's thread, at
// the iteration end.
ZUR_EXPORT void update_calculated_fields(uint64_t node_guid, int port_num, collected_data_ext_t* ext);
ZUR_EXPORT void set_calculated_fields_default_na(collected_data_ext_t* ext);
ZUR_EXPORT void update_estimated_ber(collected_data_ext_t* ext);
ZUR_EXPORT void update_cbw_fields(double seconds, collected_data_ext_t* ext, const pm_prev_data_t* prev);
ZUR_EXPORT void update_normalized_xw(collected_data_ext_t* ext, const pm_prev_data_t* prev);
ZUR_EXPORT void update_normalized_xmitdata(double seconds, collected_data_ext_t* ext,
                                           const pm_prev_data_t* prev);
}

namespace fabprobe {
// ZUR_EXPORT_API_CONVERT_TELEMETRY_TO_BYTES, read once.
bool ConvertToBytes();
} // namespace fabprobe
