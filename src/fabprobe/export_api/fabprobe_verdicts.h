#pragma once

// The fabric manager's isolation verdicts, written into the ports at the
// iteration end. Host's thread only; takes the handoff, then
// zur_api_data_write_lock.

#include <cstdint>

#include "common/zur_export.h"
#include "fabprobe/qvn/fabprobe_qvn.h"

extern "C" {
ZUR_EXPORT void export_generic_qvn_plugin_end(void);
// One verdict: stored in a cached port's unhealthy_ports and stamped;
// ignored for a port the caches do not hold. Caller holds the write lock.
ZUR_EXPORT void on_unhealthy_ports(uint64_t node_guid, uint16_t port,
                                   const zur::fabprobe::qvn::qvn_port_data_t& data);
}
