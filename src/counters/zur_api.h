/*
 * Declares the C interface through which a producer turns its records into data pages. A context
 * is built in two stages: the first makes a type system with one schema, the second takes the
 * finished declarations, connects the consumers and obtains the first page. zur_api_create_context
 * runs both, with the provider's initialize callback in between; a caller without a provider runs
 * them itself and declares its types between the two calls. Clones add further pages and writers
 * over the same type system, and destroying a context flushes a page that still holds data.
 */
#pragma once

// The provider data API: how code that produces telemetry outside the
// collector's plug-in manager declares event types and counters, writes
// them into data pages, and hands finished pages to the consumers (local
// collector over IPC, data writer, label metadata, exporter plug-ins,
// Fluent Bit, Prometheus, transfer sender).
//
// Ownership: a primary context owns its type system, params, exporter
// manager and references on the process-wide export contexts; its clones
// share them, so every clone is destroyed before its primary.
// Threads: a context and its clones are used by one thread at a time.
// Creating, cloning and destroying contexts change process-wide state
// without locks and must not run concurrently with each other.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_opaque_events.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema.h"
#include "data/zur_source.h"
#include "data/zur_type_system.h"

#ifdef __cplusplus
namespace zur {
class SchemaManager;
}
// C++ code sees the real class under this name and C code an incomplete struct, so both can pass
// the pointer through the interface but C cannot look inside.
typedef zur::SchemaManager zur_api_schema_manager_t;
#else
typedef struct zur_api_schema_manager zur_api_schema_manager_t;
#endif

ZUR_BEGIN_DECLS

typedef struct zur_api_context zur_api_context_t;

// Filled by the producer; every text is NUL-terminated malloc memory owned
// by the record. A zero-filled record is valid.
typedef struct zur_api_params {
    // Copied together with source_tag into the source that is set on the page manager of a context
    // or clone. Longer text is cut, and null leaves the field empty.
    char* source_id;  // at most 63 characters used
    char* source_tag; // at most 15 characters used
    // Acted on before the provider's initialize runs. If the opaque events cannot be created, the
    // whole context creation fails.
    bool opaque_events_enabled;
    // Goes to the exporter manager, which is created unless ZUR_API_ENABLE_EXPORT_MANAGER turns it
    // off.
    char* exporters_dir;
    // Wanted page size in bytes. Without counters, 0 gives 61440, anything else below 1024 is
    // raised to 1024, and larger values are used as they are. With counters the size becomes the
    // page header plus a whole number of counter blocks, at least one.
    uint64_t buffer_size;
    // Gives the context a data writer. A primary context also writes its schema to schema_path
    // when this is set.
    bool file_write_enabled;
    char* data_root;
    // Null with file writing on is logged as an error, but the context is still created, without a
    // schema file.
    char* schema_path;
    char* data_path_template;
    uint64_t file_size_limit;
    uint64_t file_time_limit; // microseconds
    // Cleared in the context's own record when the link cannot be created, so zur_api_get_params
    // shows the outcome and not the request.
    bool ipc_enabled;
    char* ipc_sockets_dir; // "/tmp/ipc_sockets" when null
    uint32_t ipc_reattach_time_ms;
    uint8_t ipc_reattach_attempts;
    uint32_t ipc_timeout_ms;
    char* reserved_text1;
    char* reserved_text2;
    // When just one of the two lists is given, the exporter manager receives an empty array for
    // the other; when neither is given it receives null for both.
    char* enabled_exporters;  // comma-separated
    char* disabled_exporters; // comma-separated
    // Used only together with a non-zero port. If either is missing, no netflow option reaches the
    // exporters, the packet size included.
    char* netflow_collector_addr;
    uint16_t netflow_collector_port;
    // 0 leaves the option out, so the size is not set from here.
    uint16_t netflow_max_packet_size;
} zur_api_params_t;

// Describes the producer; owned by the caller, must outlive the context.
typedef struct zur_api_provider {
    // Becomes the version of the context's schema, converted to an unsigned 32-bit number.
    int32_t provider_version;
    // Serves both as the schema name and as the provider name set on the type system.
    const char* name;
    const char* description;
    void* data;
    // Declares event types and counters; runs before the type system freezes.
    bool (*initialize)(zur_api_context_t* context, struct zur_api_provider* provider);
} zur_api_provider_t;

typedef enum zur_api_page_format {
    ZUR_API_PAGE_FORMAT_UNSET = 0,
    ZUR_API_PAGE_FORMAT_EVENTS = 1,
    ZUR_API_PAGE_FORMAT_COUNTERS = 2,
    ZUR_API_PAGE_FORMAT_METRICS = 3,
    ZUR_API_PAGE_FORMAT_OTLP_LOGS = 4,
} zur_api_page_format_t;

// The same type as the type system's own field record, so field arrays need no conversion.
typedef zur_type_field_info_t zur_api_event_field_info_t;

typedef struct zur_api_counter_info {
    const char* name;
    const char* description;
    const char* units; // not null; "" is allowed
    int32_t data_type;
    int32_t counting_type;
    int32_t offset; // not read
    int32_t length; // 0 asks for the default, written back
} zur_api_counter_info_t;

// Command callback of the collector link (see zur_api_register_command_callback).
typedef bool (*zur_api_command_callback_t)(const char* command, char* output, size_t output_size,
                                           size_t* output_length, int32_t* status, void* user_data);

// Process-wide export contexts, shared by reference count.
typedef struct zur_api_prometheus_context {
    struct zur_pt_exporter* exporter;
    // A primary context takes the shared object once when its schema is applied and gives it up
    // once on destruction. Clones copy the pointer without taking it again, which is one more
    // reason why they have to be destroyed first.
    int32_t refcount;
} zur_api_prometheus_context_t;

typedef struct zur_api_fluent_bit_context {
    char* config_dir;
    struct zur_fb_exporters_array* exporters;
    int32_t refcount;
} zur_api_fluent_bit_context_t;

typedef struct zur_api_umad_context {
    struct zur_umad_export* exporter;
    int32_t refcount;
} zur_api_umad_context_t;

typedef struct zur_api_metadata_storage_context {
    struct zur_metadata_storage* storage;
    int32_t refcount;
} zur_api_metadata_storage_context_t;

// The collector link, shared by a primary and its clones.
typedef struct zur_api_ipc_link {
    struct zur_ipc_provider_config* config;
    struct zur_ipc_provider_client* client;
    int32_t clone_count; // 0 with the primary alone
    int32_t ipc_status;  // 0 attached, 1 not attached
} zur_api_ipc_link_t;

// Splits the shared part from the per-context part: the link is common to a primary and its
// clones, while the data source sits outside it.
typedef struct zur_api_ipc_context {
    zur_api_ipc_link_t* link;
    zur_source_t* data_source;
} zur_api_ipc_context_t;

ZUR_EXPORT extern zur_api_prometheus_context_t* global_prometheus_export_context;
ZUR_EXPORT extern zur_api_fluent_bit_context_t* global_export_context;
ZUR_EXPORT extern zur_api_umad_context_t* global_umad_export_context;
ZUR_EXPORT extern zur_api_metadata_storage_context_t* global_api_metadata_storage;

// Parameters.
ZUR_EXPORT zur_api_params_t* zur_api_params_create(void);
ZUR_EXPORT bool zur_api_params_init(zur_api_params_t* params);
ZUR_EXPORT bool zur_api_params_copy(zur_api_params_t* destination, const zur_api_params_t* source);
ZUR_EXPORT void zur_api_params_destroy(zur_api_params_t* params);
ZUR_EXPORT void zur_api_destroy_params(zur_api_params_t* params);
// Releases the record a primary context made for itself. A context calls this last, after its type
// system is gone; clones leave the record alone.
ZUR_EXPORT void zur_api_params_delete(zur_api_params_t* params);

// Contexts.
ZUR_EXPORT zur_api_context_t* zur_api_create_context(const zur_api_params_t* params,
                                                     zur_api_provider_t* provider);
// First stage alone: the result has a type system and a schema but no page, writer or exporters,
// so nothing can be written yet. Add event types and counters now, then call
// zur_api_context_apply_schema.
ZUR_EXPORT zur_api_context_t* zur_api_init_context_with_schema(const char* schema_name,
                                                               int32_t schema_version);
// Second stage, after which the context has a page to write into. Null params act like a
// zero-filled record. On false the context is not freed, and the caller still has to destroy it.
ZUR_EXPORT bool zur_api_context_apply_schema(zur_api_context_t* context, const zur_api_params_t* params);
// The params given here shape the clone's collector link, writer, source and page size, while its
// type system and exporters are those of the original. Null for either argument is refused.
ZUR_EXPORT zur_api_context_t* zur_api_clone_context(zur_api_context_t* context,
                                                    const zur_api_params_t* params);
// Returns true for null as well. Data still in the current page is forced out before anything is
// released.
ZUR_EXPORT bool zur_api_destroy_context(zur_api_context_t* context);
// Replaces the whole type system with one read from a JSON file. A clone, or a primary that still
// has clones, is refused. After success, schema pointers taken from the context earlier must not
// be used any more.
ZUR_EXPORT bool zur_api_override_schema(zur_api_context_t* context, const char* path);
// Hands out the context's own record, not a copy, so it must not be freed and is valid no longer
// than the primary context. The context must not be null.
ZUR_EXPORT zur_api_params_t* zur_api_get_params(zur_api_context_t* context);
ZUR_EXPORT bool zur_api_is_file_write_enabled(const zur_api_context_t* context);
// Returns a fresh copy that the caller frees, or null when the context, its params or the root is
// missing.
ZUR_EXPORT char* zur_api_get_data_root(const zur_api_context_t* context);
// Size of one counters record without any block header; 0 when the context has no counters.
ZUR_EXPORT uint32_t zur_api_get_counters_schema_size(const zur_api_context_t* context);
ZUR_EXPORT uint32_t zur_api_get_max_types_num(void);
// Null after an override with a file that declares counters only.
ZUR_EXPORT zur_schema_t* zur_api_dbg_get_schema(const zur_api_context_t* context);
// The part of set-up that a primary and its clones have in common. It needs a type system with
// final counter offsets, since the page size is worked out from them.
ZUR_EXPORT bool zur_api_setup_client_impl(zur_api_context_t* context, const zur_api_params_t* params);
ZUR_EXPORT zur_page_manager_t* create_page_manager(uint8_t num_pages, uint32_t block_size,
                                                   uint64_t page_size);
// Writes the type system as JSON; false for a null argument or when any step fails.
ZUR_EXPORT bool do_write_schema(zur_type_system_t* type_system, const char* schema_path);

// Page formats.
ZUR_EXPORT bool zur_api_claim_page_format(zur_api_context_t* context, zur_api_page_format_t format);
ZUR_EXPORT zur_api_page_format_t zur_api_get_page_format(const zur_api_context_t* context);
ZUR_EXPORT void zur_api_reset_page_format_check_cache(void);

// Declarations (before the type system freezes).
ZUR_EXPORT int zur_api_add_event_type(zur_api_context_t* context, const char* type_name,
                                      const zur_api_event_field_info_t* fields, size_t count,
                                      uint8_t* out_type_index);
ZUR_EXPORT int zur_api_set_field_indexes(zur_api_context_t* context, uint32_t type_index,
                                         const char* const* names, size_t count);
ZUR_EXPORT const char** zur_api_get_field_indexes(zur_api_context_t* context, uint32_t type_index,
                                                  size_t* out_count);
ZUR_EXPORT bool zur_api_add_counter(zur_api_context_t* context, zur_api_counter_info_t* info,
                                    const char* group_name, int32_t* out_index);
ZUR_EXPORT zur_counter_group_t* zur_api_get_group_impl(zur_counters_schema_t* schema, const char* group_name);

// Writing.
ZUR_EXPORT bool zur_api_write_event_ts(zur_api_context_t* context, const void* records, uint64_t timestamp,
                                       uint8_t type_index, int32_t count);
ZUR_EXPORT bool zur_api_write_event(zur_api_context_t* context, const void* records, uint8_t type_index,
                                    int32_t count);
ZUR_EXPORT void* zur_api_get_counters_buffer(zur_api_context_t* context, uint64_t timestamp,
                                             uint32_t* out_size);
ZUR_EXPORT void* zur_api_get_counters_buffer_impl(zur_api_context_t* context, uint32_t* out_size);
ZUR_EXPORT bool zur_api_opaque_event_write(zur_api_context_t* context, const uint8_t* app_id,
                                           uint64_t user_value1, uintptr_t user_value2, const void* payload,
                                           uint32_t payload_size);
ZUR_EXPORT bool zur_api_opaque_event_write_ex(zur_api_context_t* context, const zur_opaque_event_meta_t* meta,
                                              const uint8_t* app_id, uint64_t user_value1,
                                              uintptr_t user_value2, const void* payload,
                                              uint32_t payload_size);
ZUR_EXPORT uint16_t zur_api_opaque_event_max_data_size(const zur_api_context_t* context);
ZUR_EXPORT bool zur_api_write_blob_data(zur_api_context_t* context, const void* bytes, uint64_t length);
// Called during destruction for a page that is not empty, at a point where the writer, the
// collector link and the exporters still exist.
ZUR_EXPORT void zur_api_force_write(zur_api_context_t* context);
ZUR_EXPORT zur_data_page_t* zur_api_dump_event_impl(zur_api_context_t* context);
ZUR_EXPORT zur_data_page_t* zur_api_swap_pages_impl(zur_api_context_t* context);
ZUR_EXPORT bool zur_api_is_empty_data_page(const zur_api_context_t* context);
ZUR_EXPORT bool internal_zur_api_copy_buffer(zur_api_context_t* context, const void* bytes, uint64_t length,
                                             bool skip_schemas_block);
ZUR_EXPORT bool internal_zur_api_set_data_page_schema_id(zur_api_context_t* context,
                                                         const uint8_t* schema_id);
ZUR_EXPORT void zur_api_set_first_timestamp(zur_api_context_t* context, uint64_t timestamp);
ZUR_EXPORT uint64_t zur_api_get_file_timestamp(const zur_api_context_t* context);
ZUR_EXPORT uint64_t zur_api_get_timestamp(void);
ZUR_EXPORT char* zur_api_get_str_timestamp(void);
ZUR_EXPORT uint64_t zur_api_timestamp_from_time(time_t seconds);
ZUR_EXPORT uint64_t zur_api_timestamp_from_tm(struct tm* local_time);
ZUR_EXPORT bool internal_zur_api_get_events_schema_id(const zur_api_context_t* context, uint8_t* out_id);
ZUR_EXPORT bool internal_zur_api_get_counters_schema_id(const zur_api_context_t* context, uint8_t* out_id);

// Hand-off and export contexts.
ZUR_EXPORT void zur_api_on_data_page_impl(zur_api_context_t* context);
ZUR_EXPORT zur_exporter_schema_manager_t*
internal_zur_api_make_exporter_schema_manager(zur_exporter_schema_manager_t* handle,
                                              const zur_type_system_t* type_system);
ZUR_EXPORT void internal_zur_api_set_received_by_dt_receiver(zur_api_context_t* context, bool received);
ZUR_EXPORT bool internal_zur_api_get_received_by_dt_receiver(const zur_api_context_t* context);
// A new context starts without a schema manager, and a clone takes over the pointer its original
// has at the time of cloning.
ZUR_EXPORT bool internal_zur_api_set_schema_manager(zur_api_context_t* context,
                                                    zur_api_schema_manager_t* schema_manager);
// A schema received from a peer, with the id it declared, into a schema
// manager (validated, written to the manager's schema folder, cached). True
// when it is cached; false for a null argument or a refused schema.
ZUR_EXPORT bool internal_zur_api_save_schema_to_cache(zur_api_schema_manager_t* schema_manager,
                                                      const uint8_t* schema_id, const char* payload,
                                                      size_t length);
ZUR_EXPORT bool internal_zur_api_is_exporter_manager_started(const zur_api_context_t* context);
ZUR_EXPORT uint32_t internal_zur_api_get_exporter_manager_loaded_count(const zur_api_context_t* context);
ZUR_EXPORT bool internal_zur_api_is_exporter_loaded(const zur_api_context_t* context, const char* name);
ZUR_EXPORT zur_api_prometheus_context_t*
zur_api_export_get_context_prometheus(zur_api_metadata_storage_context_t* metadata_storage);
ZUR_EXPORT void zur_api_configure_prometheus_sampling_manager(void* sampling_manager);
ZUR_EXPORT void zur_api_export_page_prometheus(zur_api_prometheus_context_t* export_context,
                                               const zur_data_page_t* page,
                                               const zur_type_system_t* type_system,
                                               zur_api_schema_manager_t* schema_manager);
// Takes no argument because it acts on the process-wide context. A primary calls it once, and only
// if it obtained that context.
ZUR_EXPORT void zur_api_export_destroy_context_prometheus(void);
ZUR_EXPORT bool internal_zur_api_stop_prometheus_exporter(const zur_api_context_t* context);
ZUR_EXPORT bool zur_api_add_stat_uint64(zur_api_context_t* context, const char* name, uint64_t value,
                                        const uint64_t* timestamp, const char* (*labels)[2]);
// The value comes last here, whereas the uint64 variant has it before the timestamp and labels.
ZUR_EXPORT bool zur_api_add_stat_double(zur_api_context_t* context, const char* name,
                                        const uint64_t* timestamp, const char* (*labels)[2], double value);
ZUR_EXPORT char* zur_api_get_key_value_from_server(zur_api_context_t* context, const char* key,
                                                   uint64_t newer_than);
ZUR_EXPORT void* zur_api_get_key_prefix_value_from_server(zur_api_context_t* context, const char* prefix,
                                                          uint64_t newer_than);
ZUR_EXPORT zur_api_fluent_bit_context_t*
zur_api_export_get_context_fluent_bit(zur_type_system_t* type_system);
ZUR_EXPORT zur_api_fluent_bit_context_t* zur_api_create_fluentbit_exporter_from_dir(const char* config_dir);
ZUR_EXPORT void zur_api_export_page_fluent_bit(zur_api_fluent_bit_context_t* export_context,
                                               zur_api_context_t* context, const zur_data_page_t* page,
                                               const zur_exporter_schema_manager_t* handle);
ZUR_EXPORT void zur_api_export_destroy_context_fluent_bit(void);
ZUR_EXPORT zur_api_umad_context_t* zur_api_export_get_context_umad(void);
ZUR_EXPORT void zur_api_export_page_umad(zur_api_umad_context_t* export_context, const zur_data_page_t* page,
                                         const zur_type_system_t* type_system);
ZUR_EXPORT void zur_api_update_umad_exporter(zur_api_umad_context_t* export_context, uint64_t node_guid,
                                             uint16_t port, uint32_t record_kind);
ZUR_EXPORT void internal_zur_api_update_umad_exporter(zur_api_context_t* context, uint64_t node_guid,
                                                      uint16_t port, uint32_t record_kind);
ZUR_EXPORT void zur_api_export_destroy_context_umad(void);

// Collector link and label metadata.
ZUR_EXPORT zur_api_ipc_context_t* create_ipc_context(zur_api_context_t* context, zur_api_params_t* params);
ZUR_EXPORT bool zur_api_ipc_connect_if_needed(zur_api_context_t* context);
ZUR_EXPORT bool zur_api_register_command_callback(zur_api_context_t* context,
                                                  zur_api_command_callback_t callback, void* user_data);
ZUR_EXPORT void zur_api_poll_commands(zur_api_context_t* context);
ZUR_EXPORT int32_t zur_api_get_ipc_status(const zur_api_context_t* context);
ZUR_EXPORT zur_api_metadata_storage_context_t* zur_api_get_metadata_storage(void);
// Pairs with zur_api_get_metadata_storage. A primary context gets the storage before its exporters
// are made and releases it after the exporter manager is deleted.
ZUR_EXPORT void zur_api_release_metadata_storage(zur_api_metadata_storage_context_t* storage);
ZUR_EXPORT void zur_api_refresh_metadata_storage(zur_api_metadata_storage_context_t* storage);
// The format attribute lets the compiler check the arguments against the format string.
ZUR_EXPORT void zur_api_metadata_storage_failed(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

ZUR_END_DECLS
