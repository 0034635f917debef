#pragma once

// Plain-function interface of the Prometheus exporter, as the provider
// data API drives it: create, configure, feed pages, self-statistics and
// key-value queries. The exporter owns its HTTP threads; set-up calls come
// from one thread before it serves, page and statistics calls from any.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_type_system.h"
#include "metadata/zur_metadata_storage.h"
#include "sets/zur_hca_label_rename.h"

#ifdef __cplusplus
namespace zur {
class SchemaManager;
}
typedef zur::SchemaManager zur_pt_schema_manager_t;
#else
typedef struct zur_pt_schema_manager zur_pt_schema_manager_t;
#endif

ZUR_BEGIN_DECLS

typedef struct zur_pt_exporter zur_pt_exporter_t;

// Label pairs (name, value), ended by a pair whose name is null.
typedef const char* zur_pt_label_pair_t[2];

ZUR_EXPORT zur_pt_exporter_t* zur_create_pt_exporter(const zur_custom_options* options);
// The same exporter for a host that runs its own malloc maintenance (the
// collector context).
ZUR_EXPORT zur_pt_exporter_t*
zur_create_pt_exporter_without_malloc_maintenance(const zur_custom_options* options);
ZUR_EXPORT bool zur_destroy_pt_exporter(zur_pt_exporter_t* exporter);

ZUR_EXPORT bool zur_pt_exporter_set_endpoint(zur_pt_exporter_t* exporter, const char* endpoint);
ZUR_EXPORT bool zur_pt_exporter_set_cset_indexes(zur_pt_exporter_t* exporter, const char* pattern);
ZUR_EXPORT bool zur_pt_exporter_set_fset_indexes(zur_pt_exporter_t* exporter, const char* pattern);
ZUR_EXPORT bool zur_pt_exporter_set_fset_indexes_file(zur_pt_exporter_t* exporter, const char* path);
ZUR_EXPORT bool zur_pt_exporter_set_cset_dir(zur_pt_exporter_t* exporter, const char* dir);
ZUR_EXPORT bool zur_pt_exporter_set_xcset_dir(zur_pt_exporter_t* exporter, const char* dir);
ZUR_EXPORT bool zur_pt_exporter_set_shadow_dir(zur_pt_exporter_t* exporter, const char* dir);
ZUR_EXPORT bool zur_pt_exporter_set_fset_dir(zur_pt_exporter_t* exporter, const char* dir);
ZUR_EXPORT bool zur_pt_exporter_set_config_file(zur_pt_exporter_t* exporter, const char* path);
ZUR_EXPORT bool zur_pt_exporter_set_ini_generator_path(zur_pt_exporter_t* exporter, const char* path);
ZUR_EXPORT bool zur_pt_exporter_set_ignore_names(zur_pt_exporter_t* exporter, const char* pattern);
ZUR_EXPORT bool zur_pt_exporter_set_ignore_tags(zur_pt_exporter_t* exporter, const char* pattern);
ZUR_EXPORT bool zur_pt_exporter_set_metadata_storage(zur_pt_exporter_t* exporter,
                                                     zur_metadata_storage_t* storage);
ZUR_EXPORT void zur_pt_exporter_set_schema_path(zur_pt_exporter_t* exporter, const char* path);
ZUR_EXPORT bool zur_pt_exporter_set_pci_address_label(zur_pt_exporter_t* exporter, bool enabled);
ZUR_EXPORT bool zur_pt_exporter_set_numa_node_label(zur_pt_exporter_t* exporter, bool enabled);
// sampling_manager: a zur::data::OnDemandSamplingManager, not owned; null
// detaches. Returns once no request uses the manager it replaced.
ZUR_EXPORT bool zur_pt_exporter_set_sampling_manager(zur_pt_exporter_t* exporter, void* sampling_manager);
ZUR_EXPORT bool zur_pt_exporter_start(zur_pt_exporter_t* exporter);
ZUR_EXPORT bool zur_pt_exporter_stop(zur_pt_exporter_t* exporter);
ZUR_EXPORT bool zur_pt_exporter_add_type_system(zur_pt_exporter_t* exporter,
                                                const zur_type_system_t* type_system);
ZUR_EXPORT bool zur_pt_exporter_export_data_page(zur_pt_exporter_t* exporter, const zur_data_page_t* page,
                                                 const zur_type_system_t* type_system,
                                                 zur_pt_schema_manager_t* schema_manager);
ZUR_EXPORT bool zur_pt_add_uint64_gauge(zur_pt_exporter_t* exporter, const char* name, uint64_t value,
                                        const uint64_t* timestamp, const zur_pt_label_pair_t* labels);
ZUR_EXPORT bool zur_pt_add_uint64_counter(zur_pt_exporter_t* exporter, const char* name, uint64_t value,
                                          const uint64_t* timestamp, const zur_pt_label_pair_t* labels);
ZUR_EXPORT bool zur_pt_add_double_gauge(zur_pt_exporter_t* exporter, const char* name, double value,
                                        const uint64_t* timestamp, const zur_pt_label_pair_t* labels);
ZUR_EXPORT bool zur_pt_add_double_counter(zur_pt_exporter_t* exporter, const char* name, double value,
                                          const uint64_t* timestamp, const zur_pt_label_pair_t* labels);
// "host:port", the socket path, or "" before a successful set-endpoint.
ZUR_EXPORT const char* zur_pt_exporter_get_endpoint(zur_pt_exporter_t* exporter);
ZUR_EXPORT char* zur_pt_exporter_get_key_value(zur_pt_exporter_t* exporter, const char* key,
                                               uint64_t newer_than);
// The entries under the prefix (owned by the caller), or null.
ZUR_EXPORT void* zur_pt_exporter_get_key_val_by_prefix(zur_pt_exporter_t* exporter, const char* prefix,
                                                       uint64_t newer_than);

// The context of the page filter's type-definition lookup.
typedef struct PrometheusFilterSchemaCtx {
    const zur_type_system_t* type_system;
    zur_pt_schema_manager_t* schema_manager;
} PrometheusFilterSchemaCtx;

// Stores the two into the context and returns the lookup record over it.
ZUR_EXPORT zur_exporter_schema_manager_t
zur_prometheus_filter_esm_for_test(PrometheusFilterSchemaCtx* context, const zur_type_system_t* type_system,
                                   zur_pt_schema_manager_t* schema_manager);

// The context of the dictionary reader's type-definition lookup.
typedef struct schema_ctx_t {
    const zur_type_system_t* ts_;
    zur_pt_schema_manager_t* schema_manager_;
} schema_ctx_t;

// As zur_prometheus_filter_esm_for_test, with the dictionary reader's
// lookup, which logs what it cannot resolve.
ZUR_EXPORT zur_exporter_schema_manager_t zur_prometheus_dict_source_esm_for_test(
    schema_ctx_t* context, const zur_type_system_t* type_system, zur_pt_schema_manager_t* schema_manager);

ZUR_END_DECLS
