#pragma once

// Port counters received from other instances through the telemetry
// transfer (record kind 1). Both callbacks run on the receiver's worker
// thread, concurrently with the host's sweep; the data callback holds
// zur_api_data_write_lock for its whole run.

#include <cstdint>

#include "common/zur_export.h"
#include "counters/zur_api.h"

extern "C" {
// Caches a sender's counters schema (idle receiver mode only). Always true.
ZUR_EXPORT bool export_api_port_counters_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                            const uint8_t* schema_id, uint64_t timestamp,
                                                            uint32_t size, const void* buffer);
// Writes a received record into the sending node's pages, as if swept here.
ZUR_EXPORT bool export_api_port_counters_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                          const uint8_t* schema_id, uint64_t timestamp,
                                                          uint32_t size, const void* buffer);
}

namespace fabprobe {

// Before a local record goes to a node's page: a node that wrote records
// under a peer's schema gets its page back under the local schema. Under
// zur_api_data_write_lock.
void RestoreLocalPageSchema(uint64_t node_guid, zur_api_context_t* node_context);

// Whether a received buffer is an optional schemas block followed by one or
// more whole counters blocks of `record_size` bytes each.
bool IsWholeCountersRun(const uint8_t* buffer, uint64_t size, uint32_t record_size);

} // namespace fabprobe
