#pragma once

// The two plain records the exporter hands to the fabric library's direct
// CSV entries (export_api_direct_csv_serialize_file, _fset, _xcset). The
// caller owns both and every text in them for the duration of one call;
// the entry only reads them. Shared with separately built code: keep the
// field order and widths.

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace zur::data {
class MetadataStorage;
}

extern "C" {

typedef struct export_api_direct_csv_options {
    uint32_t use_tag_as_label;
    uint32_t add_string_counters_as_labels;
    uint32_t timestamp_microseconds;
    const char* lookup_file_path; // null: no lookup file
    uint32_t with_metadata;
    zur::data::MetadataStorage* metadata_storage; // null unless with_metadata
    uint32_t incremental_updates;
    const char* metadata_key_fields;
    const char* xcset_join_fields;
    const char* index_patterns;
} export_api_direct_csv_options_t;

typedef struct export_api_direct_csv_query {
    const char* query_string; // name or name=value, joined by '&'; null when none
    const char* scraper_id;   // null when empty
    uint32_t is_metrics_target;
    uint32_t raw_values;
    const char* raw_value_fields; // null when absent or empty
} export_api_direct_csv_query_t;

// The signature of the three entries: 0 or more is success.
typedef int32_t (*export_api_direct_csv_serialize_fn)(std::ostream* out, const char* path,
                                                      const export_api_direct_csv_options_t* options,
                                                      const export_api_direct_csv_query_t* query);
}

#if defined(__x86_64__)
static_assert(sizeof(export_api_direct_csv_options_t) == 72);
static_assert(offsetof(export_api_direct_csv_options_t, use_tag_as_label) == 0);
static_assert(offsetof(export_api_direct_csv_options_t, add_string_counters_as_labels) == 4);
static_assert(offsetof(export_api_direct_csv_options_t, timestamp_microseconds) == 8);
static_assert(offsetof(export_api_direct_csv_options_t, lookup_file_path) == 16);
static_assert(offsetof(export_api_direct_csv_options_t, with_metadata) == 24);
static_assert(offsetof(export_api_direct_csv_options_t, metadata_storage) == 32);
static_assert(offsetof(export_api_direct_csv_options_t, incremental_updates) == 40);
static_assert(offsetof(export_api_direct_csv_options_t, metadata_key_fields) == 48);
static_assert(offsetof(export_api_direct_csv_options_t, xcset_join_fields) == 56);
static_assert(offsetof(export_api_direct_csv_options_t, index_patterns) == 64);
static_assert(sizeof(export_api_direct_csv_query_t) == 32);
static_assert(offsetof(export_api_direct_csv_query_t, query_string) == 0);
static_assert(offsetof(export_api_direct_csv_query_t, scraper_id) == 8);
static_assert(offsetof(export_api_direct_csv_query_t, is_metrics_target) == 16);
static_assert(offsetof(export_api_direct_csv_query_t, raw_values) == 20);
static_assert(offsetof(export_api_direct_csv_query_t, raw_value_fields) == 24);
#endif
