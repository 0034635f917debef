#pragma once

// Destination files ("*.exp") of the Fluent Bit export and the records
// they are read into, and the plug-in parameter record handed by address
// to the forwarding library's `init` (its layout is shared with it).
// Records are owned by their reader and used by one thread.

#include <stdint.h>

#include <string>
#include <vector>

#include "common/zur_string_array.h"

extern "C" {

typedef struct fluentbit_export_parameter {
    char* name;  // owned
    char* value; // owned
} fluentbit_export_parameter_t;

typedef struct fluentbit_export_parameters {
    int32_t count;
    fluentbit_export_parameter_t* items; // `count` pairs, at least one allocated
} fluentbit_export_parameters_t;

} // extern "C"

static_assert(sizeof(fluentbit_export_parameter_t) == 16, "a pair is two addresses");
static_assert(offsetof(fluentbit_export_parameters_t, items) == 8, "items at offset 8");

fluentbit_export_parameters_t* fluentbit_export_init_parameters();
// Copies both texts; on failure the record is left as it was.
bool push_parameter(fluentbit_export_parameters_t* params, const char* name, const char* value);
void fluentbit_export_destroy_parameters(fluentbit_export_parameters_t* params);

struct fluentbit_exporter_config_t {
    std::string name = "default_name";
    int32_t enabled = 1;
    std::string plugin_name = "forward";
    std::string host = "127.0.0.1";
    int32_t port = 0;
    int32_t batch_mode = 0;
    std::string msgpack_data_layout = "flb_std";
    zur_string_array_t* source_tag_list = nullptr;
    std::string counterset; // empty: none
    std::string fieldset;   // empty: none
    fluentbit_export_parameters_t* params = nullptr;
};

void destroy_config(fluentbit_exporter_config_t* config);

namespace zur::exporter {

// Names of the destination files of `directory` in listing order.
std::vector<std::string> getExpFilesNames(const std::string& directory);
// Reads one destination file into a new record appended to `configs`.
bool parseExpFileToConfig(const std::string& directory, const std::string& name,
                          std::vector<fluentbit_exporter_config_t*>& configs);

} // namespace zur::exporter
