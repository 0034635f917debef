#pragma once

// Aggregated ports rebuilt from their plane ports at the iteration end.
// Host's thread, from export_api_end; takes no lock of its own.

#include "fabprobe/export_api/fabprobe_export_api.h"

extern "C" {
// 0 when rebuilt; 1 (record unchanged) without planes or with a plane the
// caches do not hold.
ZUR_EXPORT int update_aggregated_port_data(collected_data_ext_t* ext);
// The module SNR samples: each plane's lanes keep their lane index.
ZUR_EXPORT void agg_pemi_snr_samples(collected_data_ext_t* ext, collected_data_ext_t* planes[4]);
}
