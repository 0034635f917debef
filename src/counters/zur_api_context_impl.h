#pragma once

// The body of an API context and the library-internal steps shared by the
// zur_api_*.cpp files. Not for producers: they hold opaque pointers.

#include <cstdint>

#include "common/zur_client.h"
#include "counters/zur_api.h"
#include "data/zur_data_serializer.h"
#include "data/zur_data_writer_api.h"
#include "data/zur_page_manager.h"

struct zur_exporter_manager;

#define ZUR_API_CONTEXT_MAGIC 0x4352555au // "ZURC" in memory order

struct zur_api_context {
    uint32_t magic;
    zur_type_system_t* type_system; // owned by the primary
    zur_schema_t* schema;           // null after a counters-only override
    uint8_t schema_index;
    zur_api_provider_t* provider;
    zur_client_id_t* client_id;
    zur_page_manager_t* page_manager;
    zur_data_writer_t* data_writer; // null when files are not written
    zur_data_page_t* current_page;
    zur_data_serializer_t* serializer;
    zur_opaque_events_t* opaque_events; // owned by the primary
    zur_api_params_t* params;           // owned by the primary
    uint64_t last_timestamp;
    uint64_t last_write_timestamp;
    uint32_t write_interval; // seconds
    zur_api_ipc_context_t* ipc;
    zur_api_fluent_bit_context_t* fluent_bit;
    zur_api_prometheus_context_t* prometheus;
    zur_api_umad_context_t* umad;
    zur_api_metadata_storage_context_t* metadata_storage;
    zur_exporter_manager* exporter_manager; // owned by the primary
    bool is_primary;
    bool received_by_dt_receiver;
    zur_api_schema_manager_t* schema_manager; // not owned
    zur_api_page_format_t page_format;
    int32_t clone_count;        // live clones of a primary (override refusal)
    zur_api_context_t* primary; // a clone's primary, null for a primary
};

namespace zur::api {

// First and second stage of context creation.
zur_api_context_t* NewContext(const char* name, int32_t version, bool with_provider);
bool ApplySchema(zur_api_context_t* context, const zur_api_params_t* params, zur_api_provider_t* provider);

// Block size and page size of a context's pages for a counters record of
// `counters_size` bytes.
void PageGeometry(const zur_api_params_t* params, uint32_t counters_size, uint32_t* block_size,
                  uint64_t* page_size);

// Points the serializer at the free tail of the current page.
void PointAtFreeTail(zur_api_context_t* context);
// Adds what the serializer wrote to the page's filled bytes.
void ConsumeWritten(zur_api_context_t* context);

// The exporter manager under the rule for pages re-injected by the
// transfer receiver.
bool ExporterManagerProgress(zur_api_context_t* context, zur_exporter_manager* manager,
                             const zur_data_page_t* page, const zur_exporter_schema_manager_t* handle,
                             const char* caller);

// Collector link records of clones and their release.
zur_api_ipc_context_t* CloneIpcContext(zur_api_ipc_context_t* from, const zur_api_params_t* params);
void ReleaseIpcContext(zur_api_ipc_context_t* ipc);

} // namespace zur::api
