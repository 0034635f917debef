#pragma once

// The collector options record, made by zur_get_options and freed by
// zur_release_options. Data only: separately built plug-ins receive it, so
// the field order and widths below are fixed.
//
// Ownership: every text, list and the dictionary belong to the record.
// Threads: filled at start-up, then read-only.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_string_array.h"

#ifdef __cplusplus
extern "C" {
#endif

// Name-matching modes (`zur_name_matching_t`); -1 is an unknown name.
typedef int zur_name_matching_t;

enum {
    ZUR_NAME_MATCHING_UNKNOWN = -1,
    ZUR_NAME_MATCHING_EXACT = 0,
    ZUR_NAME_MATCHING_WILDCARD = 1,
    ZUR_NAME_MATCHING_REGEXP = 2,
    ZUR_NAME_MATCHING_CONTAINS = 3,
};

// Size of the configuration file MD5 field (32 hex digits and a NUL fit).
#define ZUR_OPTIONS_CONFIG_MD5_SIZE 40

typedef struct zur_options {
    char* program_name;
    uint32_t verbosity;
    char* config_file;
    bool daemon_mode;
    char* log_file;
    bool syslog_and_stream;
    zur_string_array_t* counter_names;
    zur_string_array_t* excluded_counter_names;
    uint32_t name_matching;
    zur_string_array_t* enabled_providers;
    zur_string_array_t* disabled_providers;
    bool pedantic;
    uint32_t update_period_ms;
    uint32_t stats_period_sec;
    char* output_dir;
    char* schema_path;
    char* data_template;
    char* data_events_template;
    uint16_t port;
    uint16_t http_port;
    bool enable_http_api;
    uint32_t event_buffer_size;
    uint32_t counter_buffer_size;
    int64_t idle_time_limit_sec;
    int64_t sync_time_limit_sec;
    bool collect_on_idle;
    bool standalone;
    int64_t data_file_size_limit_mb;
    int64_t data_file_time_limit_sec;
    int64_t comm_time_limit_sec;
    bool spread_workload;
    char* sr_connect_dev;
    char* sr_suffix;
    char* runtime_configuration_folder;
    bool run_over_tcp;
    char* influx_endpoint;
    char* influx_key;
    char* influx_db;
    char* influx_org_id;
    int64_t influx_bulk;
    int64_t influx_min_reconnect_sec;
    int64_t influx_max_reconnect_sec;
    char* fluentbit_config_dir;
    char* prometheus_endpoint;
    char* prometheus_fset_dir;
    char* prometheus_cset_dir;
    char* prometheus_xcset_dir;
    char* prometheus_shadow_dir;
    char* prometheus_indexes;
    char* prometheus_fset_indexes;
    char* prometheus_fset_indexes_file;
    char* prometheus_cert;
    char* prometheus_key;
    char* prometheus_ignore_names;
    char* prometheus_ignore_tags;
    char* metadata_file;
    bool exit_after_schema_write;
    bool multirate_export;
    char* exporters_dir;
    char* level_labels_file;
    bool exit_on_plugin_load_error;
    bool enable_explicitly;
    bool exact_plugin_match;
    bool stop_with_yrn;
    bool enable_clock_sync;
    bool enable_monotonic_timestamps;
    bool ucx_device_scan;
    char* ucx_device_candidates;
    uint32_t ucx_device_probe_timeout_ms;
    char* ucx_device_cache_path;
    zur_custom_options* custom_options;
    char config_md5[ZUR_OPTIONS_CONFIG_MD5_SIZE];
    int64_t nofile_limit;
} zur_options_t;

#ifdef __cplusplus
} // extern "C"

#define ZUR_OPTIONS_OFFSET_(field, expected)                                                                 \
    static_assert(offsetof(zur_options_t, field) == (expected), "zur_options_t layout: " #field)
ZUR_OPTIONS_OFFSET_(program_name, 0);
ZUR_OPTIONS_OFFSET_(verbosity, 8);
ZUR_OPTIONS_OFFSET_(config_file, 16);
ZUR_OPTIONS_OFFSET_(daemon_mode, 24);
ZUR_OPTIONS_OFFSET_(log_file, 32);
ZUR_OPTIONS_OFFSET_(syslog_and_stream, 40);
ZUR_OPTIONS_OFFSET_(counter_names, 48);
ZUR_OPTIONS_OFFSET_(excluded_counter_names, 56);
ZUR_OPTIONS_OFFSET_(name_matching, 64);
ZUR_OPTIONS_OFFSET_(enabled_providers, 72);
ZUR_OPTIONS_OFFSET_(disabled_providers, 80);
ZUR_OPTIONS_OFFSET_(pedantic, 88);
ZUR_OPTIONS_OFFSET_(update_period_ms, 92);
ZUR_OPTIONS_OFFSET_(stats_period_sec, 96);
ZUR_OPTIONS_OFFSET_(output_dir, 104);
ZUR_OPTIONS_OFFSET_(schema_path, 112);
ZUR_OPTIONS_OFFSET_(data_template, 120);
ZUR_OPTIONS_OFFSET_(data_events_template, 128);
ZUR_OPTIONS_OFFSET_(port, 136);
ZUR_OPTIONS_OFFSET_(http_port, 138);
ZUR_OPTIONS_OFFSET_(enable_http_api, 140);
ZUR_OPTIONS_OFFSET_(event_buffer_size, 144);
ZUR_OPTIONS_OFFSET_(counter_buffer_size, 148);
ZUR_OPTIONS_OFFSET_(idle_time_limit_sec, 152);
ZUR_OPTIONS_OFFSET_(sync_time_limit_sec, 160);
ZUR_OPTIONS_OFFSET_(collect_on_idle, 168);
ZUR_OPTIONS_OFFSET_(standalone, 169);
ZUR_OPTIONS_OFFSET_(data_file_size_limit_mb, 176);
ZUR_OPTIONS_OFFSET_(data_file_time_limit_sec, 184);
ZUR_OPTIONS_OFFSET_(comm_time_limit_sec, 192);
ZUR_OPTIONS_OFFSET_(spread_workload, 200);
ZUR_OPTIONS_OFFSET_(sr_connect_dev, 208);
ZUR_OPTIONS_OFFSET_(sr_suffix, 216);
ZUR_OPTIONS_OFFSET_(runtime_configuration_folder, 224);
ZUR_OPTIONS_OFFSET_(run_over_tcp, 232);
ZUR_OPTIONS_OFFSET_(influx_endpoint, 240);
ZUR_OPTIONS_OFFSET_(influx_key, 248);
ZUR_OPTIONS_OFFSET_(influx_db, 256);
ZUR_OPTIONS_OFFSET_(influx_org_id, 264);
ZUR_OPTIONS_OFFSET_(influx_bulk, 272);
ZUR_OPTIONS_OFFSET_(influx_min_reconnect_sec, 280);
ZUR_OPTIONS_OFFSET_(influx_max_reconnect_sec, 288);
ZUR_OPTIONS_OFFSET_(fluentbit_config_dir, 296);
ZUR_OPTIONS_OFFSET_(prometheus_endpoint, 304);
ZUR_OPTIONS_OFFSET_(prometheus_ignore_tags, 392);
ZUR_OPTIONS_OFFSET_(metadata_file, 400);
ZUR_OPTIONS_OFFSET_(exit_after_schema_write, 408);
ZUR_OPTIONS_OFFSET_(multirate_export, 409);
ZUR_OPTIONS_OFFSET_(exporters_dir, 416);
ZUR_OPTIONS_OFFSET_(level_labels_file, 424);
ZUR_OPTIONS_OFFSET_(exit_on_plugin_load_error, 432);
ZUR_OPTIONS_OFFSET_(enable_explicitly, 433);
ZUR_OPTIONS_OFFSET_(exact_plugin_match, 434);
ZUR_OPTIONS_OFFSET_(stop_with_yrn, 435);
ZUR_OPTIONS_OFFSET_(enable_clock_sync, 436);
ZUR_OPTIONS_OFFSET_(enable_monotonic_timestamps, 437);
ZUR_OPTIONS_OFFSET_(ucx_device_scan, 438);
ZUR_OPTIONS_OFFSET_(ucx_device_candidates, 440);
ZUR_OPTIONS_OFFSET_(ucx_device_probe_timeout_ms, 448);
ZUR_OPTIONS_OFFSET_(ucx_device_cache_path, 456);
ZUR_OPTIONS_OFFSET_(custom_options, 464);
ZUR_OPTIONS_OFFSET_(config_md5, 472);
ZUR_OPTIONS_OFFSET_(nofile_limit, 512);
#undef ZUR_OPTIONS_OFFSET_
static_assert(sizeof(zur_options_t) == 520, "zur_options_t layout is shared with plug-ins");
#endif
