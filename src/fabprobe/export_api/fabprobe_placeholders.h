#pragma once

// Steps of later issues that this library already calls. Placeholders,
// weak so tests can link recording fakes in their place.

#include <cstdint>

#include "common/zur_export.h"

extern "C" {
// Port counters received from other instances (record kind 1): refused.
ZUR_EXPORT bool export_api_port_counters_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                            const uint8_t* schema_id, uint64_t timestamp,
                                                            uint32_t size, const void* buffer);
ZUR_EXPORT bool export_api_port_counters_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                          const uint8_t* schema_id, uint64_t timestamp,
                                                          uint32_t size, const void* buffer);
}
