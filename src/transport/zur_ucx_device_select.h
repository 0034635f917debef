#pragma once

// UCX device selection: candidate adapter ports ("name:port"), their list
// (cached first, no duplicates, bond slaves left out, active ports only),
// the UCX environment of one probe and the cache file that remembers the
// winner. Everything here runs on the event-loop thread.

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_ucx_device_candidate {
    char name[64];
    int port;
} zur_ucx_device_candidate_t;

typedef struct zur_ucx_device_list {
    zur_ucx_device_candidate_t* items;
    size_t count;
} zur_ucx_device_list_t;

// Null when the list would be empty.
ZUR_EXPORT zur_ucx_device_list_t* zur_ucx_device_list_build(const char* candidates, const char* cached_spec);
ZUR_EXPORT void zur_ucx_device_list_free(zur_ucx_device_list_t* list);
// The length of "name:port", or -1 when it does not fit or an argument is
// missing.
ZUR_EXPORT int zur_ucx_device_candidate_to_spec(const zur_ucx_device_candidate_t* candidate, char* buffer,
                                                size_t size);
// Parses one spec; false when malformed.
ZUR_EXPORT bool zur_ucx_device_parse_spec(const char* text, zur_ucx_device_candidate_t* candidate);
// Sets UCX_NET_DEVICES, UCX_TLS and UCX_IB_ROCE_REACHABILITY_MODE for this
// candidate. The caller holds the environment lock for writing until the
// UCP context is made.
ZUR_EXPORT bool zur_ucx_device_apply_probe_env(const zur_ucx_device_candidate_t* candidate);
ZUR_EXPORT bool zur_ucx_device_cache_path(const char* config_path, const char* explicit_path, char* buffer,
                                          size_t size);
ZUR_EXPORT bool zur_ucx_device_cache_read(const char* path, char* buffer, size_t size);
ZUR_EXPORT bool zur_ucx_device_cache_write(const char* path, const char* spec, const char* ucx_tls,
                                           const char* protocol_version);

ZUR_END_DECLS

#ifdef __cplusplus
#include <functional>
#include <string>

namespace zur::transport {

// Test seam over the probe environment: maps a candidate to the
// UCX_NET_DEVICES and UCX_TLS values its probe uses, starting from the
// production ones (its own "name:port" and ZUR_UCX_TLS_RDMA or the default).
// Machines without an RDMA port have no candidate a probe could name. Set
// before a scan starts, on the thread that runs it; empty restores the default.
using ProbeSettings = std::function<void(const zur_ucx_device_candidate_t& candidate,
                                         std::string& net_devices, std::string& tls)>;
void SetProbeSettingsForTests(ProbeSettings settings);

} // namespace zur::transport
#endif
