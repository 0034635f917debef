#pragma once

// Reading side of opaque events: checks a page, walks its blocks, picks
// the records of one application id, reassembles chunked events per data
// source across pages and hands every complete event to a recipient.
// An extractor belongs to one consumer thread and takes no lock; what a
// callback receives is valid only during the call.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"

ZUR_BEGIN_DECLS

typedef struct zur_opaque_events_extractor_recipient_ctx zur_opaque_events_extractor_recipient_ctx;

// One piece of a chunked event, in arrival order.
typedef struct zur_opaque_events_chunk {
    uint8_t* data; // owned by the extractor
    uint32_t size;
} zur_opaque_events_chunk_t;

typedef struct zur_opaque_events_chunk_list {
    uint32_t count;
    const zur_opaque_events_chunk_t* chunks;
} zur_opaque_events_chunk_list_t;

typedef bool (*zur_opaque_events_extractor_event_clb_t)(zur_opaque_events_extractor_recipient_ctx* context,
                                                        const char* source_id, const char* source_tag,
                                                        const zur_custom_options* metadata,
                                                        const uint8_t* app_id, uint64_t value1,
                                                        uint64_t value2, const void* data, uint32_t size);
typedef bool (*zur_opaque_events_extractor_chunks_clb_t)(zur_opaque_events_extractor_recipient_ctx* context,
                                                         const char* source_id, const char* source_tag,
                                                         const zur_custom_options* metadata,
                                                         const uint8_t* app_id, uint64_t value1,
                                                         uint64_t value2, uint32_t total_size,
                                                         const zur_opaque_events_chunk_list_t* chunks);

typedef struct zur_opaque_events_extractor_recipient {
    zur_opaque_events_extractor_event_clb_t event_clb;
    zur_opaque_events_extractor_chunks_clb_t chunks_clb; // null: chunked events arrive in one buffer
    zur_opaque_events_extractor_recipient_ctx* context;
} zur_opaque_events_extractor_recipient_t;

typedef struct zur_opaque_events_extractor zur_opaque_events_extractor_t;

// An application id of 16 zero bytes accepts every application.
ZUR_EXPORT zur_opaque_events_extractor_t*
zur_opaque_events_extractor_create(const uint8_t app_id[16],
                                   const zur_opaque_events_extractor_recipient_t* recipient);
ZUR_EXPORT bool
zur_opaque_events_extractor_process_data_page(zur_opaque_events_extractor_t* extractor,
                                              const zur_data_page_t* page,
                                              const zur_exporter_schema_manager_t* schema_manager);
ZUR_EXPORT void zur_opaque_events_extractor_delete(zur_opaque_events_extractor_t* extractor);

ZUR_END_DECLS
