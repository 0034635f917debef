#pragma once

// The schema lookup record handed with every page to page filters and
// exporters: nine pointer-sized slots, shared with separately built
// exporter plug-ins, so order and widths are fixed. The user data is the
// producer's type system (flag clear) or a schema manager (flag set).
// The record borrows everything it points to.

#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef const zur_type_definition_t* (*zur_exporter_get_type_definition_t)(const void* user_data,
                                                                           const zur_schema_block_t* block,
                                                                           const zur_event_header_t* header);
typedef const char* (*zur_exporter_get_provider_name_t)(const void* user_data, const uint8_t* schema_id);
typedef bool (*zur_exporter_visit_group_names_t)(const void* user_data, const uint8_t* counters_schema_id,
                                                 zur_group_name_visitor_t visitor, void* context);

typedef struct zur_exporter_schema_manager {
    zur_exporter_get_type_definition_t get_type_definition;
    const void* user_data;
    uintptr_t user_data_is_schema_manager;
    zur_exporter_get_provider_name_t get_provider_name;
    // The aggregator's type system and node tag when it sets the flag's
    // first byte; the collector leaves both null.
    const zur_type_system_t* yrn_type_system;
    const char* yrn_node_tag;
    void* reserved_6;
    zur_exporter_visit_group_names_t visit_group_names;
    void* reserved_8;
} zur_exporter_schema_manager_t;

ZUR_END_DECLS

static_assert(sizeof(zur_exporter_schema_manager_t) == 9 * sizeof(void*), "nine pointer-sized slots");
static_assert(offsetof(zur_exporter_schema_manager_t, get_provider_name) == 3 * sizeof(void*), "slot 3");
static_assert(offsetof(zur_exporter_schema_manager_t, yrn_type_system) == 4 * sizeof(void*), "slot 4");
static_assert(offsetof(zur_exporter_schema_manager_t, yrn_node_tag) == 5 * sizeof(void*), "slot 5");
static_assert(offsetof(zur_exporter_schema_manager_t, visit_group_names) == 7 * sizeof(void*), "slot 7");
