#pragma once

// The aggregation-manager plug-in: a worker thread ("tessel_am") polls the
// manager's JSON file and writes every new version as one "tessel_am" event
// in a page of its own.
//
// Threads: the host's thread runs start and stop; the worker alone reads
// the file and writes, under the plug-in mutex. The stop ends the worker
// (woken from its sleep and joined without the mutex) before it releases
// the plug-in's state under the mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/zur_export.h"
#include "counters/zur_api.h"

constexpr int kTesselAmFields = 32;
constexpr size_t kTesselAmMaxFile = 4096;

typedef struct tessel_am_field_layout {
    uint32_t offset;
    uint32_t length;
    uint32_t type; // 'u', 'f', 'd', 'c' or '?'
} tessel_am_field_layout_t;

// The provider's private data, filled by its initialize.
typedef struct tessel_am_events_extra {
    uint32_t field_count;
    uint32_t record_size;
    tessel_am_field_layout_t layout[kTesselAmFields];
    std::atomic<uint32_t> running;
    uint8_t tessel_am_event_id;
} tessel_am_events_extra_t;

typedef struct global_tessel_am_data_context {
    zur_api_params_t* params;
    zur_api_provider_t* provider;
    zur_api_context_t* context;
    zur_api_context_t* write_context;
    uint64_t iteration_timestamp;
} global_tessel_am_data_context_t;

// Field descriptors of "tessel_am"; the description holds the JSON path.
const zur_api_event_field_info_t* tessel_am_info_fields();

// The file's text when its modification time differs from the last one
// seen (full resolution), else null; the caller frees it.
char* get_tesselam_data_if_changed(const char* path);
// 1 when the text was an object converted into `record`, else -1.
int convert_json_to_struct(const tessel_am_events_extra_t* extra, const char* text, uint8_t* record);

extern "C" {
ZUR_EXPORT extern global_tessel_am_data_context_t* global_ctx_tessel_am_data;
ZUR_EXPORT void init_iter_tessel_am_plugin(uint64_t iteration_timestamp);
ZUR_EXPORT void export_tessel_am_plugin_end(void);
ZUR_EXPORT bool StartTesselAMReceiver(void);
ZUR_EXPORT bool StopTesselAMReceiver(void);
}
