#pragma once

// Plain-function interface of the Fluent Bit destinations: the array of
// destinations configured by the files of one folder, and single
// destinations a program drives itself. Handles are the objects. One
// thread at a time per handle. False results mean a caught exception,
// never a failed connection or export (those are logged).

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_string_array.h"
#include "data/zur_counters_schema.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef struct zur_fb_exporters_array zur_fb_exporters_array_t;
typedef struct zur_fb_exporter zur_fb_exporter_t;
typedef struct fluentbit_export_parameters fluentbit_export_parameters_t;

ZUR_EXPORT zur_fb_exporters_array_t* zur_fb_exporters_array_create(const char* config_dir);
ZUR_EXPORT bool zur_fb_exporters_array_update_sets(zur_fb_exporters_array_t* array,
                                                   const zur_type_system_t* type_system);
ZUR_EXPORT bool zur_fb_exporters_array_connect(zur_fb_exporters_array_t* array);
ZUR_EXPORT bool zur_fb_exporters_array_disconnect(zur_fb_exporters_array_t* array);
ZUR_EXPORT bool zur_fb_exporters_array_export_data_page(zur_fb_exporters_array_t* array,
                                                        const zur_data_page_t* page,
                                                        const zur_exporter_schema_manager_t* schema_manager);
ZUR_EXPORT bool zur_fb_exporters_array_destroy(zur_fb_exporters_array_t* array);

// Null when the forwarding library cannot be loaded.
ZUR_EXPORT zur_fb_exporter_t* zur_fb_exporter_create(void);
ZUR_EXPORT bool zur_fb_exporter_destroy(zur_fb_exporter_t* exporter);
ZUR_EXPORT bool zur_fb_exporter_set_plugin(zur_fb_exporter_t* exporter, const char* plugin);
ZUR_EXPORT bool zur_fb_exporter_set_host_and_port(zur_fb_exporter_t* exporter, const char* host,
                                                  uint16_t port);
// Not owned: the record must outlive the destination.
ZUR_EXPORT bool zur_fb_exporter_set_export_params(zur_fb_exporter_t* exporter,
                                                  fluentbit_export_parameters_t* params);
ZUR_EXPORT bool zur_fb_exporter_set_msgpack_layout(zur_fb_exporter_t* exporter, const char* layout);
// The file texts are not copied: they must outlive the destination.
ZUR_EXPORT bool zur_fb_exporter_create_counter_set(zur_fb_exporter_t* exporter,
                                                   const zur_counters_schema_t* schema, const char* file);
ZUR_EXPORT bool zur_fb_exporter_create_field_set(zur_fb_exporter_t* exporter,
                                                 const zur_type_system_t* type_system, const char* file);
ZUR_EXPORT bool zur_fb_exporter_connect(zur_fb_exporter_t* exporter);
ZUR_EXPORT bool zur_fb_exporter_export_data_page(zur_fb_exporter_t* exporter, const zur_data_page_t* page,
                                                 const zur_exporter_schema_manager_t* schema_manager);
ZUR_EXPORT bool zur_fb_exporter_close_connection(zur_fb_exporter_t* exporter);
ZUR_EXPORT void zur_fb_exporter_open_dump_file(zur_fb_exporter_t* exporter);

ZUR_END_DECLS

#ifdef __cplusplus
// C++ linkage: the symbol carries its parameter types.
ZUR_EXPORT bool zur_fb_exporter_set_source_tag(void* exporter, const zur_string_array_t* tags);
#endif
