#pragma once

// The records a provider plug-in returns and the page hint it fills. They
// are shared with separately built plug-ins: field order and widths are
// binding on both sides. Every record is zero-filled before the provider
// sets its fields; a null callback means "not provided".

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_command_json.h"
#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "data/zur_counter_info.h"
#include "data/zur_data_serializer.h"
#include "data/zur_source.h"
#include "data/zur_type_system.h"

struct ev_loop;

ZUR_BEGIN_DECLS

// Results of an event provider's `progress`.
typedef enum zur_plugin_progress_result {
    ZUR_PROGRESS_ERROR = -1,
    ZUR_PROGRESS_SUCCESS = 0,
    ZUR_PROGRESS_MORE_DATA = 1,
    ZUR_PROGRESS_FORCE_SYNC = 2,
    ZUR_PROGRESS_FATAL_ERROR = 3,
    ZUR_PROGRESS_BATCH_HAS_MORE_DATA = 4,
} zur_plugin_progress_result;

// The name of a progress result for log lines; any other value is
// "ZUR_PROGRESS_UNKNOWN".
static inline const char* zur_progress_result_name(int result)
{
    switch (result) {
    case ZUR_PROGRESS_ERROR: return "ZUR_PROGRESS_ERROR";
    case ZUR_PROGRESS_SUCCESS: return "ZUR_PROGRESS_SUCCESS";
    case ZUR_PROGRESS_MORE_DATA: return "ZUR_PROGRESS_MORE_DATA";
    case ZUR_PROGRESS_FORCE_SYNC: return "ZUR_PROGRESS_FORCE_SYNC";
    case ZUR_PROGRESS_FATAL_ERROR: return "ZUR_PROGRESS_FATAL_ERROR";
    case ZUR_PROGRESS_BATCH_HAS_MORE_DATA: return "ZUR_PROGRESS_BATCH_HAS_MORE_DATA";
    default: return "ZUR_PROGRESS_UNKNOWN";
    }
}

// A counter provider (construct_counter_provider).
struct zur_provider {
    uint32_t index;       // set by the host
    uint32_t initialized; // 1 after a successful initialisation
    const char* name;
    const char* description;
    uint16_t num_components;
    zur_component_t** components;
    uint64_t num_samples; // set by the host
    void* data;           // provider-private
    bool (*initialize)(zur_provider_t* provider, const zur_options_t* options);
    void (*finalize)(zur_provider_t* provider);
    void (*set_components_status)(zur_provider_t* provider, command_request_t* request,
                                  command_response_t* response);
    void (*get_components_status)(zur_provider_t* provider, command_response_t* response);
    zur_counter_group_t* (*create_counter_group)(const zur_component_t* component);
    bool (*free_counter_group)(zur_counter_group_t* group);
    bool (*add_counter_to_group)(zur_counter_group_t* group, const zur_counter_info_t* info);
    bool (*start_counter_group)(zur_counter_group_t* group);
    bool (*stop_counter_group)(zur_counter_group_t* group, zur_counter_value_t* values);
    bool (*read_counter_group_values)(zur_counter_group_t* group, zur_counter_value_t* values);
    bool (*post_read)(zur_provider_t* provider);
    bool (*pre_read)(zur_provider_t* provider);
    unsigned (*get_blocks_per_progress)(zur_provider_t* provider);
};

// Sample count and status text of an event provider.
typedef struct zur_event_provider_status {
    uint64_t num_samples;
    char* status_message; // owned by the record
    uint64_t status_set;  // status_message is shown only when not 0
} zur_event_provider_status_t;

// Bits of zur_page_hint_t.flags.
#define ZUR_PAGE_HINT_BLOCK_SIZE 1
#define ZUR_PAGE_HINT_SHARE 2
#define ZUR_PAGE_HINT_COUNTERS 4

// Zeroed by the host before get_page_hint.
typedef struct zur_page_hint {
    uint64_t flags;
    uint32_t block_size;
    uint8_t share_pages;
    uint8_t counters_hint;
    uint8_t self_managed;       // samples by itself until told to stop
    uint32_t auto_stop_timeout; // seconds
} zur_page_hint_t;

// Called by a push-driven provider when it has data.
typedef bool (*zur_push_data_cb_t)(const char* provider_name, void* context);

typedef struct zur_event_provider zur_event_provider_t;

// An event provider (construct_event_provider); the counters meta-plug-in
// is one too.
struct zur_event_provider {
    uint32_t version; // packed
    const char* name;
    const char* description;
    zur_event_provider_status_t* statistics;
    uint64_t reserved;
    bool (*initialize)(zur_event_provider_t* provider, zur_type_system_t* type_system, struct ev_loop* loop,
                       zur_push_data_cb_t push);
    bool (*initialize_push)(zur_event_provider_t* provider, zur_type_system_t* type_system,
                            struct ev_loop* loop, zur_push_data_cb_t push);
    bool (*start)(zur_event_provider_t* provider);
    int (*progress)(zur_event_provider_t* provider, uint16_t source_index, zur_data_serializer_t* serializer,
                    zur_type_system_t* type_system);
    bool (*stop)(zur_event_provider_t* provider);
    void (*finalize)(zur_event_provider_t* provider);
    zur_source_array_t* (*get_sources)(zur_event_provider_t* provider);
    bool (*get_page_hint)(zur_event_provider_t* provider, uint16_t source_index, zur_page_hint_t* hint);
    void (*command)(zur_event_provider_t* provider, command_request_t* request, command_response_t* response);
    void (*get_configuration)(zur_event_provider_t* provider, command_response_t* response);
    void (*on_disable)(zur_event_provider_t* provider);
    void (*on_enable)(zur_event_provider_t* provider);
    void (*set_host_context)(zur_event_provider_t* provider, void* host);
    int (*get_runtime_status)(zur_event_provider_t* provider, char* buffer, size_t size);
    void* data; // plug-in-private
};

// Entry points a plug-in file exports.
typedef zur_provider_t* (*zur_construct_counter_provider_t)(const zur_options_t* options);
typedef zur_event_provider_t* (*zur_construct_event_provider_t)(const zur_custom_options* options);

ZUR_END_DECLS

static_assert(sizeof(zur_provider_t) == 160, "zur_provider_t is 160 bytes");
static_assert(offsetof(zur_provider_t, num_components) == 24, "num_components");
static_assert(offsetof(zur_provider_t, components) == 32, "components");
static_assert(offsetof(zur_provider_t, num_samples) == 40, "num_samples");
static_assert(offsetof(zur_provider_t, initialize) == 56, "initialize");
static_assert(offsetof(zur_provider_t, read_counter_group_values) == 128, "read_counter_group_values");
static_assert(offsetof(zur_provider_t, get_blocks_per_progress) == 152, "get_blocks_per_progress");
static_assert(sizeof(zur_event_provider_t) == 160, "zur_event_provider_t is 160 bytes");
static_assert(offsetof(zur_event_provider_t, statistics) == 24, "statistics");
static_assert(offsetof(zur_event_provider_t, initialize) == 40, "initialize");
static_assert(offsetof(zur_event_provider_t, progress) == 64, "progress");
static_assert(offsetof(zur_event_provider_t, get_page_hint) == 96, "get_page_hint");
static_assert(offsetof(zur_event_provider_t, get_runtime_status) == 144, "get_runtime_status");
static_assert(offsetof(zur_event_provider_t, data) == 152, "data");
static_assert(sizeof(zur_event_provider_status_t) == 24, "zur_event_provider_status_t is 24 bytes");
static_assert(offsetof(zur_event_provider_status_t, status_set) == 16, "status_set");
static_assert(sizeof(zur_page_hint_t) == 24, "zur_page_hint_t is 24 bytes");
static_assert(offsetof(zur_page_hint_t, block_size) == 8, "block_size");
static_assert(offsetof(zur_page_hint_t, share_pages) == 12, "share_pages");
static_assert(offsetof(zur_page_hint_t, counters_hint) == 13, "counters_hint");
static_assert(offsetof(zur_page_hint_t, self_managed) == 14, "self_managed");
static_assert(offsetof(zur_page_hint_t, auto_stop_timeout) == 16, "auto_stop_timeout");
