#pragma once

// Plain-function interface of the exporter plug-in manager: create, start,
// hand pages to the loaded exporter plug-ins (files "*_exporter.so" of one
// folder), stop, delete. A manager is driven by one thread at a time; the
// status report reads it under the process-wide manager mutex.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_string_array.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "metadata/zur_metadata_storage.h"

ZUR_BEGIN_DECLS

typedef struct zur_exporter_manager zur_exporter_manager_t;

ZUR_EXPORT zur_exporter_manager_t*
zur_exporter_manager_create(const char* directory, const zur_string_array_t* enabled,
                            const zur_string_array_t* disabled, const zur_custom_options* options,
                            zur_metadata_storage_t* storage, bool multirate);
ZUR_EXPORT bool zur_exporter_manager_start(zur_exporter_manager_t* manager);
ZUR_EXPORT bool zur_exporter_manager_progress(zur_exporter_manager_t* manager, const zur_data_page_t* page,
                                              const zur_exporter_schema_manager_t* schema_manager);
ZUR_EXPORT void zur_exporter_manager_stop(zur_exporter_manager_t* manager);
ZUR_EXPORT void zur_exporter_manager_delete(zur_exporter_manager_t* manager);
ZUR_EXPORT bool zur_exporter_manager_is_started(const zur_exporter_manager_t* manager);
ZUR_EXPORT uint32_t zur_exporter_manager_get_loaded_count(const zur_exporter_manager_t* manager);
ZUR_EXPORT bool zur_exporter_manager_is_exporter_loaded(const zur_exporter_manager_t* manager,
                                                        const char* name);

typedef bool (*zur_exporter_manager_visitor_t)(uint32_t version, const char* name, const char* description,
                                               const zur_custom_options* config, void* user);
ZUR_EXPORT bool zur_exporter_manager_enum(const zur_exporter_manager_t* manager,
                                          zur_exporter_manager_visitor_t visitor, void* user);
// Copies at most `size` - 1 bytes of each instance name into the next buffer.
ZUR_EXPORT int zur_exporter_manager_get_exporter_names(const zur_exporter_manager_t* manager, char** names,
                                                       int count, int size);
ZUR_EXPORT bool zur_exporter_manager_is_exporter_configured(const zur_custom_options* options,
                                                            const char* const* keys);

ZUR_END_DECLS
