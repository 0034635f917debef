#pragma once

// A small description of the host's CPU from /proc/cpuinfo: a table for
// people and a JSON object for the information program. The caller owns a
// record and releases it with zur_free_hardware_info. No state; any thread.

#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"

ZUR_BEGIN_DECLS

typedef struct zur_hardware_info {
    int64_t cpu_cores;   // cores per socket
    int64_t cpu_sockets; // only the JSON reader sets it
    uint64_t cpu_count;  // logical CPUs; not part of the JSON form
    int64_t vendor;      // only the JSON reader sets it
    char* vendor_string; // owned, or null
    int64_t model;
    char* model_string; // owned, or null
    int64_t cpuid_family;
    int64_t cpuid_model;    // only the JSON reader sets it
    int64_t cpuid_stepping; // only the JSON reader sets it
} zur_hardware_info_t;

ZUR_EXPORT zur_hardware_info_t* zur_get_hardware_info(void);
ZUR_EXPORT void zur_free_hardware_info(zur_hardware_info_t* info);
// The result of the last line written.
ZUR_EXPORT int zur_print_hardware_info(const zur_hardware_info_t* info, FILE* stream);
// A new JSON object the caller releases with json_value_free, or null.
ZUR_EXPORT json_value_t* zur_jsonify_hardware_info(const zur_hardware_info_t* info);
ZUR_EXPORT zur_hardware_info_t* zur_hardware_info_from_json(const json_value_t* value);

ZUR_END_DECLS
