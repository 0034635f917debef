#pragma once

// Congestion-control algorithm files: per algorithm version, the name and
// the counter names of the device's anonymous counters array. The map is
// built once when the provider is made, owned by the provider's private
// data and read by the host's thread only.

#include <cstdint>
#include <map>
#include <string>

#include "common/zur_export.h"
#include "counters/zur_api.h"

constexpr int kPpccMaxCounters = 44;
constexpr int kPpccNameLength = 177;
constexpr int kPpccEventNameLength = 198;

// One algorithm description, copied by value into the map.
typedef struct algo_metadata {
    uint8_t event_type_index; // 255 until declared
    char event_type_name[kPpccEventNameLength];
    char name[kPpccNameLength];
    char version[16];
    uint32_t algo_id;
    uint8_t major;
    uint8_t minor;
    uint8_t counter_count;
    char counter_names[kPpccMaxCounters][kPpccNameLength];
} algo_metadata_t;

// Keyed by the whole version text of the file, compared byte-wise.
typedef std::map<std::string, algo_metadata_t> AlgoVersionToMetadata;

#pragma pack(push, 1)
// A supported algorithm as the device reports it.
typedef struct ZUR_AlgoInfo {
    uint8_t algo_minor_version;
    uint8_t algo_major_version;
    uint16_t algo_id;
} ZUR_AlgoInfo;
#pragma pack(pop)
static_assert(sizeof(ZUR_AlgoInfo) == 4, "support entry is 4 bytes");

// A new map read from ZUR_PPCC_ALGO_CONFIG_DIR (empty when unset); null
// when it cannot be allocated.
AlgoVersionToMetadata* retrieve_ppcc_algo_metadata();
// True when at least one file was read; a folder is read file by file.
bool parse_algo_config(const char* path, AlgoVersionToMetadata& map);
bool parse_algo_config_file(const char* path, AlgoVersionToMetadata& map);
// "%u.%u.%u" of id, major and minor; `buffer` holds at least 16 bytes.
void build_algo_version(char* buffer, size_t size, const ZUR_AlgoInfo& entry);
// Writes "algo_counters.fset" into PROMETHEUS_CSET_DIR: one line per
// declared entry of the map, in map order.
void create_ppcc_named_algo_counters_fset(const AlgoVersionToMetadata* map);
// True once ZUR_PPCC_ALGO_ENABLE_DEBUG was read true.
bool ppcc_algo_debug();

extern "C" {
// Check entry: parses the folder of ZUR_PPCC_ALGO_CONFIG_DIR and discards
// the result; 0 when the variable is set.
ZUR_EXPORT int main_parse_algo_config(void);
}
