#pragma once

// The interface between the engine and every exporter plug-in: the API
// table a plug-in returns, the statistics record it fills and the entry
// point names the manager looks up. Both records are shared with
// separately built plug-ins, so field order and widths are fixed.
// The table is owned by the plug-in and outlives the library handle the
// manager holds; the manager never frees it.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"

ZUR_BEGIN_DECLS

typedef struct zur_exporter_statistics {
    uint64_t exported_pages;
    uint64_t dropped_pages;
    uint64_t exported_bytes;
    uint64_t dropped_bytes;
    uint64_t bytes_before_compression;
    uint64_t requests_sent;
    uint64_t requests_failed;
    uint64_t writer_queue_drops;
    uint64_t blocks_serialized;
    uint64_t serialization_time_us;
    double avg_post_latency_ms;
    double speed_bytes_per_sec;
    uint64_t active_time_us;
    uint64_t idle_time_us;
    bool is_active;
} zur_exporter_statistics_t;

typedef void* zur_exporter_handle_t;

typedef struct zur_exporter_api {
    // Packed version (major low byte, minor next, patch high 16 bits); the
    // member keeps a pointer-sized slot of its own.
    uint32_t version;
    const char* name;
    const char* description;
    zur_exporter_handle_t (*create)(const zur_custom_options* options);
    bool (*start)(zur_exporter_handle_t handle);
    bool (*progress)(zur_exporter_handle_t handle, const zur_data_page_t* page,
                     const zur_exporter_schema_manager_t* schema_manager);
    void (*stop)(zur_exporter_handle_t handle);
    void (*destroy)(zur_exporter_handle_t handle);
    const zur_custom_options* (*get_config)(zur_exporter_handle_t handle);
    void (*set_metadata_storage)(zur_exporter_handle_t handle, void* storage);
    int (*export_interval)(zur_exporter_handle_t handle);
    bool (*get_statistics)(zur_exporter_handle_t handle, zur_exporter_statistics_t* out);
    // Option keys of legacy enablement, inline, ended by a null entry.
    const char* keys[];
} zur_exporter_api_t;

typedef const zur_exporter_api_t* (*zur_exporter_get_api_t)(void);
typedef const char* (*zur_exporter_get_opts_prefix_t)(void);

#define ZUR_EXPORTER_GET_API_SYMBOL "zur_exporter_get_api"
#define ZUR_EXPORTER_GET_OPTS_PREFIX_SYMBOL "zur_exporter_get_opts_prefix"
#define ZUR_EXPORTER_REGISTER_LOGGER_SYMBOL "zur_register_logger"

ZUR_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(zur_exporter_statistics_t) == 120, "statistics record is 120 bytes");
static_assert(offsetof(zur_exporter_statistics_t, avg_post_latency_ms) == 80, "latency after ten counters");
static_assert(offsetof(zur_exporter_statistics_t, is_active) == 112, "is_active last");
static_assert(offsetof(zur_exporter_api_t, name) == 8, "version has a slot of its own");
static_assert(offsetof(zur_exporter_api_t, progress) == 40, "progress slot");
static_assert(offsetof(zur_exporter_api_t, get_statistics) == 88, "get_statistics slot");
static_assert(offsetof(zur_exporter_api_t, keys) == 96, "keys follow the last function");
#else
_Static_assert(sizeof(zur_exporter_statistics_t) == 120, "statistics record is 120 bytes");
_Static_assert(offsetof(zur_exporter_api_t, name) == 8, "version has a slot of its own");
_Static_assert(offsetof(zur_exporter_api_t, progress) == 40, "progress slot");
_Static_assert(offsetof(zur_exporter_api_t, keys) == 96, "keys follow the last function");
#endif
