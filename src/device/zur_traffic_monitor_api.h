#pragma once

// The traffic monitor's exports for the flat interface. The monitor is a
// TrafficMonitor passed as an opaque handle; the text is new malloc memory
// the caller frees, and the size counts its terminating zero. A source list
// is "*" for every key, else keys separated by commas.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

ZUR_EXPORT bool traffic_monitor_export_to_json_c(void* monitor, int window_seconds, char** text,
                                                 size_t* size);
ZUR_EXPORT bool traffic_monitor_export_to_csv_c(void* monitor, bool header, char** text, size_t* size);
ZUR_EXPORT bool traffic_monitor_export_timeseries_csv_c(void* monitor, const char* sources,
                                                        int window_seconds, char** text, size_t* size);
ZUR_EXPORT bool traffic_monitor_export_timeseries_csv_range_c(void* monitor, const char* sources,
                                                              int64_t from, int64_t to, char** text,
                                                              size_t* size);
ZUR_EXPORT bool traffic_monitor_export_timeseries_json_c(void* monitor, const char* sources,
                                                         int window_seconds, char** text, size_t* size);
ZUR_EXPORT bool traffic_monitor_export_timeseries_json_range_c(void* monitor, const char* sources,
                                                               int64_t from, int64_t to, char** text,
                                                               size_t* size);

ZUR_END_DECLS
