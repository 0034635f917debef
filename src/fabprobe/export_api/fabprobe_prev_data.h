/*
 * Defines the layout of the record file and the calls that fill, save and free the map behind it.
 * The caller owns the map and passes it to each function.
 */
#pragma once

// Previous samples per node and port, and the record file ("ZURR") that
// keeps them across runs. Used on the host's thread only.

#include <cstdint>
#include <cstdio>

#include "fabprobe/export_api/fabprobe_export_api.h"

// RECORD_TIMESTAMP saves one record per node, with port -1; RECORD_PORT saves one per port slot.
typedef enum record_t {
    RECORD_TIMESTAMP = 0,
    RECORD_PORT = 1,
} record_t;

#pragma pack(push, 1)
// Written and read as raw bytes, so the packing is part of the format: with normal alignment, four
// padding bytes would follow port and the record would take 80 bytes.
typedef struct prev_run_info {
    uint64_t timestamp;
    uint64_t sample_timestamp;
    char guid[32];
    int32_t port;
    uint64_t xmit_wait;
    uint64_t xmit_data;
    uint64_t xmit_pkts;
} prev_run_info_t;
#pragma pack(pop)
static_assert(sizeof(prev_run_info_t) == 76, "record file record");
static_assert(offsetof(prev_run_info_t, port) == 48, "port");

#define FABPROBE_RECORD_HEADER_SIZE 20
// Slots a new node starts with; higher ports enlarge its array.
#define FABPROBE_PREV_DATA_SLOTS 44

extern "C" {
ZUR_EXPORT void create_record_file(GuidToPrevDataMap* map, uint64_t run_timestamp, const char* path,
                                   record_t kind);
ZUR_EXPORT void read_output_file(GuidToPrevDataMap* map, uint64_t* run_timestamp, const char* path);
ZUR_EXPORT void add_to_prev_data(GuidToPrevDataMap* map, const prev_run_info_t* record);
ZUR_EXPORT prev_data_t* get_prev_data_per_guid(GuidToPrevDataMap* map, uint64_t guid, int port);
ZUR_EXPORT void update_timestamp_in_record(zur_api_context_t* context, uint64_t guid, GuidToPrevDataMap* map);
ZUR_EXPORT void update_context_with_prev_timestamp(zur_api_context_t* context, const zur_api_params_t* params,
                                                   const char* guid_text, GuidToPrevDataMap* map);
ZUR_EXPORT void destroy_prev_data(GuidToPrevDataMap* map);
}
