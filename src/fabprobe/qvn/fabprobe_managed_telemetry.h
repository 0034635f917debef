#pragma once

// The peer key/value client: small JSON documents exchanged with a peer
// telemetry service's "/management/key_value" route. Every call builds a
// client of its own on the caller's thread; nothing survives a call, and
// no exception leaves an exported function.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_export.h"

using guid_ports_map_t = std::map<uint64_t, std::vector<uint16_t>>;

struct guid_change_t {
    bool in_service;
    uint64_t ts;
};
using guid_changes_map_t = std::map<uint64_t, guid_change_t>;

namespace zur::fabprobe::telemetry {

// Runs of consecutive ascending ports: "1-3,5,7-8".
std::string port_ranges_text(const std::vector<uint16_t>& ports);
bool _add_shards_info(std::ostringstream& out, size_t shards, size_t shard_index, const std::string& id);

} // namespace zur::fabprobe::telemetry

extern "C" {
ZUR_EXPORT int managed_telemetry_post(const char* endpoint, const char* path, const char* body,
                                      uint64_t timeout_sec);
ZUR_EXPORT int managed_telemetry_set_start_ts(const char* endpoint);
ZUR_EXPORT int managed_telemetry_post_json(const char* endpoint, const char* path, const char* json_data,
                                           bool add_timestamp, uint64_t timeout_sec);
ZUR_EXPORT int managed_telemetry_delete_endpoint(const char* endpoint, const char* path);
ZUR_EXPORT int managed_telemetry_post_discovered_scope(const char* endpoint, const guid_ports_map_t* scope);
// `reply` is a guid_ports_map_t for "sample_guids" and a guid_changes_map_t
// for "fabric_changes_cache".
ZUR_EXPORT int managed_telemetry_get_value_by_key(const char* endpoint, const char* key, void* reply,
                                                  uint64_t* timestamp, bool* paused, bool* full_scope,
                                                  bool* restarting);
}
