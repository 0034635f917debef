#pragma once

// Metadata files ("metadata_<schema name>.json"): per counter name or
// prefix, the index fields and labels of the counters of a schema, and the
// rewriting of counters-set JSON with them. Tables are owned by the caller
// and released with metadata_free; they are read-only after loading, so
// any thread may query a table no one frees.

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"

ZUR_BEGIN_DECLS

typedef struct metadata_kv {
    char* key; // never null
    char* value;
} metadata_kv_t;

typedef struct metadata_entry {
    char* name; // the counter name, or the counter-name prefix
    size_t name_length;
    bool exact; // the name must equal the counter name
    metadata_kv_t* index_pairs;
    int num_index_pairs;
    metadata_kv_t* label_pairs;
    int num_label_pairs;
} metadata_entry_t;

typedef struct metadata {
    metadata_entry_t* entries;
    int count;
} metadata_t;

ZUR_EXPORT metadata_t* metadata_load_for_schema(const char* directory, const char* schema_name);
ZUR_EXPORT metadata_t* metadata_load_for_schema_via_schema_dir(const char* schema_directory,
                                                               const char* schema_name);
ZUR_EXPORT metadata_t* metadata_load_from_dir(const char* directory);
ZUR_EXPORT void metadata_free(metadata_t* table);
ZUR_EXPORT const metadata_entry_t* metadata_find_entry(const metadata_t* table, const char* counter_name);
// Points into counter_name (or is counter_name).
ZUR_EXPORT const char* metadata_display_name(const metadata_entry_t* entry, const char* counter_name);
// Rewrites the value in place and returns it.
ZUR_EXPORT json_value_t* metadata_enrich_counters_json(json_value_t* value, const metadata_t* table);

ZUR_END_DECLS
