#pragma once

// Plain-function interface of the Fluent Bit exporters array: the
// destinations configured by the files of one folder. One thread at a time.
// False results mean a caught exception, never a failed connection.

#include <stdbool.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef struct zur_fb_exporters_array zur_fb_exporters_array_t;

ZUR_EXPORT zur_fb_exporters_array_t* zur_fb_exporters_array_create(const char* config_dir);
ZUR_EXPORT bool zur_fb_exporters_array_update_sets(zur_fb_exporters_array_t* array,
                                                   const zur_type_system_t* type_system);
ZUR_EXPORT bool zur_fb_exporters_array_connect(zur_fb_exporters_array_t* array);
ZUR_EXPORT bool zur_fb_exporters_array_export_data_page(zur_fb_exporters_array_t* array,
                                                        const zur_data_page_t* page,
                                                        const zur_exporter_schema_manager_t* schema_manager);
ZUR_EXPORT bool zur_fb_exporters_array_destroy(zur_fb_exporters_array_t* array);

ZUR_END_DECLS
