#pragma once

// The sweep interval shared with the exporter, and the on-demand sampling
// manager of the export context.
//
// The rate entries are called from the host's thread and the exporter's
// HTTP threads (serialised by a mutex of their own). The manager is made
// on the first get_on_demand_sampling_manager and owned by the context;
// the forwarders may run on any thread while it is destroyed: destruction
// shuts the manager down (waking every waiter) and frees it only after the
// last forwarder has left it.

#include <cstdint>
#include <mutex>

#include "common/zur_export.h"

extern "C" {
ZUR_EXPORT extern std::mutex sampling_manager_init_mutex;

ZUR_EXPORT void set_global_export_api_instance(void* instance);
ZUR_EXPORT int get_current_sample_rate_value(void);
// Seconds when zero or positive, milliseconds (absolute value) when
// negative. True when a host object is registered.
ZUR_EXPORT bool update_sample_rate_value(int value);
ZUR_EXPORT void update_sample_rate_msec_direct(int msec);

ZUR_EXPORT void* get_on_demand_sampling_manager(void);
ZUR_EXPORT bool destroy_on_demand_sampling_manager(void);
ZUR_EXPORT bool is_on_demand_sampling_requested(void);
ZUR_EXPORT bool wait_for_sampling_request_or_timeout(uint64_t timeout_usec);
ZUR_EXPORT bool signal_sampling_completion(void);
ZUR_EXPORT void trigger_fresh_iteration(void);
ZUR_EXPORT void set_sampling_start_time(void);
// Attaches the manager (or null) to the process's Prometheus exporter; true
// once handed over (the provider API's call gives no result of its own).
ZUR_EXPORT bool configure_existing_exporters(void* manager);
ZUR_EXPORT void* zur_get_global_sampling_manager(void);
}
