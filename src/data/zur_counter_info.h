#pragma once

// Counter descriptions, components, counter groups and the counters block
// header. These records cross between the library and separately built
// provider plug-ins: field order and widths are fixed (asserted below).
//
// Ownership: every holder owns its copies of counter descriptions. A group
// made for a provider is released through the provider's
// free_counter_group; a group decoded from JSON with zur_free_counter_group.
// No locks: built while the collector is set up, then read on the
// collection thread.

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef enum zur_data_type {
    ZUR_DATA_TYPE_UNDEFINED = 0,
    ZUR_DATA_TYPE_UINT64 = 1,
    ZUR_DATA_TYPE_FP64 = 2,
    ZUR_DATA_TYPE_BIT64 = 3,
    ZUR_DATA_TYPE_INT64 = 4,
    ZUR_DATA_TYPE_STRING = 5,
    ZUR_DATA_TYPE_UINT128 = 6,
    ZUR_DATA_TYPE_INT128 = 7,
} zur_data_type_t;

typedef enum zur_granularity {
    ZUR_GRANULARITY_NODE = 0,
    ZUR_GRANULARITY_CPU = 1,
    ZUR_GRANULARITY_PACKAGE = 2,
} zur_granularity_t;

typedef enum zur_counting_type {
    ZUR_COUNTING_ABSOLUTE = 0,
    ZUR_COUNTING_RUNNING_SUM = 1,
    ZUR_COUNTING_DELTA = 2,
} zur_counting_type_t;

typedef enum zur_string_format {
    ZUR_STRING_FORMAT_DEFAULT = 0,
    ZUR_STRING_FORMAT_DECIMAL = 1,
    ZUR_STRING_FORMAT_HEXADECIMAL = 2,
    ZUR_STRING_FORMAT_UUID = 3,
    ZUR_STRING_FORMAT_BINARY = 4,
} zur_string_format_t;

// One 8-byte value of a counters block.
typedef union zur_counter_value {
    uint64_t u64;
    double f64;
} zur_counter_value_t;

typedef struct zur_counter_info {
    uint32_t id; // the provider's own number
    char* name;
    char* description;
    char* units;
    int32_t data_type;     // zur_data_type_t
    int32_t counting_type; // zur_counting_type_t
    uint32_t offset;       // in the values area, set by the counters schema
    uint32_t length;       // strings: fixed text size; 64-bit types: 8 or 0
    uint32_t reserved;
    bool hidden;
    bool mandatory;        // always collected
    uint8_t index;         // non-zero for an index field
    int32_t string_format; // zur_string_format_t
} zur_counter_info_t;

typedef struct zur_component {
    uint32_t id; // position in the provider's list at creation
    uint32_t reserved;
    char* name;
    char* description;
    bool enabled;
    char* status_string; // why it is disabled; may be null
    int32_t num_counters;
    zur_counter_info_t** counters;
    uint64_t reserved2;
} zur_component_t;

typedef struct zur_provider zur_provider_t;
typedef struct zur_counter_group zur_counter_group_t;

typedef bool (*zur_read_counter_group_values_t)(zur_counter_group_t* group, zur_counter_value_t* values);

struct zur_counter_group {
    uint32_t provider_index;
    uint32_t component_id;
    zur_provider_t* provider;   // none for a group decoded from JSON
    zur_component_t* component; // none for a group decoded from JSON
    uint32_t granularity;
    uint32_t num_counter_sets; // 1 everywhere in this system
    uint32_t num_counters;
    zur_counter_info_t** counters;
    char* name;
    uint64_t last_disabled_notice;
    char* provider_name;
    zur_read_counter_group_values_t read_counter_group_values;
    uint64_t pending_sample_timestamp; // 0, or the timestamp the block should carry
};

// Header of a counters block; each counter's value sits at values + its
// offset.
typedef struct zur_counters_data {
    char magic[4]; // ZURD
    uint32_t padding;
    uint64_t timestamp;
    zur_counter_value_t values[];
} zur_counters_data_t;

#define ZUR_COUNTERS_DATA_HEADER_SIZE 16

// Enumeration texts.
ZUR_EXPORT const char* zur_data_type_string(int value);
ZUR_EXPORT int zur_data_type_from_string(const char* text);
ZUR_EXPORT const char* zur_granularity_string(int value); // "unknown" when unknown
ZUR_EXPORT int zur_granularity_from_string(const char* text);
ZUR_EXPORT const char* zur_counting_type_string(int value);
ZUR_EXPORT int zur_counting_type_from_string(const char* text);
ZUR_EXPORT const char* zur_string_format_string(int value);
ZUR_EXPORT int zur_string_format_from_string(const char* text); // null gives DEFAULT

// Counter descriptions. zur_destroy_counter_info frees the texts only.
ZUR_EXPORT void zur_destroy_counter_info(zur_counter_info_t* info);
ZUR_EXPORT zur_counter_info_t* zur_counter_info_deep_copy(const zur_counter_info_t* info);
ZUR_EXPORT void zur_counter_info_print(const zur_counter_info_t* info, FILE* stream);

// Counters block.
ZUR_EXPORT void zur_counters_data_reset(zur_counters_data_t* block);
ZUR_EXPORT void zur_counters_data_print_info(FILE* stream, const zur_counters_data_t* block);
ZUR_EXPORT void zur_counters_data_print_struct_layout(void);

// Groups.
ZUR_EXPORT zur_counter_group_t* zur_create_counter_group(zur_provider_t* provider,
                                                         zur_component_t* component);
ZUR_EXPORT zur_counter_group_t* zur_create_counter_group_no_provider(const char* name,
                                                                     const char* provider_name);
ZUR_EXPORT bool zur_add_counter_to_group(zur_counter_group_t* group, const zur_counter_info_t* info);
ZUR_EXPORT void zur_free_counter_group(zur_counter_group_t* group);
ZUR_EXPORT void zur_destroy_counter_group(zur_counter_group_t* group);
ZUR_EXPORT bool zur_start_counting_group(zur_counter_group_t* group);
ZUR_EXPORT bool zur_stop_counting_group(zur_counter_group_t* group);
ZUR_EXPORT void zur_reset_counter_group_values(const zur_counter_group_t* group, void* values);
ZUR_EXPORT void zur_print_counter_group(const zur_counter_group_t* group, FILE* stream);

// Components.
ZUR_EXPORT zur_component_t* zur_create_component(const char* name, const char* description, int32_t count,
                                                 zur_counter_info_t* const* counters);
ZUR_EXPORT void zur_free_component_info(zur_component_t* component);
ZUR_EXPORT zur_counter_info_t* zur_query_counter_information(const zur_component_t* component,
                                                             const char* name);
ZUR_EXPORT zur_component_t* zur_query_counter_component(const zur_provider_t* provider, const char* name);
ZUR_EXPORT void zur_print_component_info(const zur_component_t* component, bool with_counters, FILE* stream);

// Providers.
ZUR_EXPORT void zur_print_provider_info(const zur_provider_t* provider, bool with_components,
                                        bool with_counters, FILE* stream);

ZUR_END_DECLS

static_assert(sizeof(zur_counter_value_t) == 8, "counter value is 8 bytes");
static_assert(sizeof(zur_counter_info_t) == 64, "zur_counter_info_t layout");
static_assert(offsetof(zur_counter_info_t, name) == 8, "name");
static_assert(offsetof(zur_counter_info_t, data_type) == 32, "data_type");
static_assert(offsetof(zur_counter_info_t, offset) == 40, "offset");
static_assert(offsetof(zur_counter_info_t, reserved) == 48, "reserved");
static_assert(offsetof(zur_counter_info_t, hidden) == 52, "hidden");
static_assert(offsetof(zur_counter_info_t, index) == 54, "index");
static_assert(offsetof(zur_counter_info_t, string_format) == 56, "string_format");
static_assert(sizeof(zur_component_t) == 64, "zur_component_t layout");
static_assert(offsetof(zur_component_t, name) == 8, "name");
static_assert(offsetof(zur_component_t, enabled) == 24, "enabled");
static_assert(offsetof(zur_component_t, status_string) == 32, "status_string");
static_assert(offsetof(zur_component_t, num_counters) == 40, "num_counters");
static_assert(offsetof(zur_component_t, counters) == 48, "counters");
static_assert(sizeof(zur_counter_group_t) == 88, "zur_counter_group_t layout");
static_assert(offsetof(zur_counter_group_t, provider) == 8, "provider");
static_assert(offsetof(zur_counter_group_t, granularity) == 24, "granularity");
static_assert(offsetof(zur_counter_group_t, num_counters) == 32, "num_counters");
static_assert(offsetof(zur_counter_group_t, counters) == 40, "counters");
static_assert(offsetof(zur_counter_group_t, last_disabled_notice) == 56, "last_disabled_notice");
static_assert(offsetof(zur_counter_group_t, read_counter_group_values) == 72, "read function");
static_assert(offsetof(zur_counter_group_t, pending_sample_timestamp) == 80, "pending timestamp");
static_assert(sizeof(zur_counters_data_t) == ZUR_COUNTERS_DATA_HEADER_SIZE, "counters block header");
static_assert(offsetof(zur_counters_data_t, timestamp) == 8, "timestamp");
