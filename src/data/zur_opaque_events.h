#pragma once

// Opaque events: byte payloads the data model does not describe, carried
// as ordinary events of twelve registered types of growing payload size.
// Payloads with metadata are written as one metadata event of key=value
// texts followed by chunks, which may spread over several pages.
//
// Threads: a writer and its chunked writes are used by one thread at a
// time. The writer lives as long as its owner's context; the types it
// registered live in the schema.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "data/zur_data_serializer.h"
#include "data/zur_schema.h"

ZUR_BEGIN_DECLS

#define ZUR_OPAQUE_EVENT_NUM_TYPES 12
#define OPAQUE_EVENT_MAX_SIZE 32768
#define ZUR_OPAQUE_EVENT_FIXED_SIZE 53
#define ZUR_OPAQUE_APP_ID_SIZE 16

// Subtypes (the "type" field of a record).
#define ZUR_OPAQUE_EVENT_SINGLE 0
#define ZUR_OPAQUE_EVENT_METADATA 1
#define ZUR_OPAQUE_EVENT_CHUNK 2

// Payload bytes of each type, in registration order.
ZUR_EXPORT extern const uint16_t data_sizes[ZUR_OPAQUE_EVENT_NUM_TYPES];

typedef struct zur_opaque_events {
    uint32_t next_event_number;
    uint16_t fixed_size; // record bytes before the payload: 53
    uint8_t type_indexes[ZUR_OPAQUE_EVENT_NUM_TYPES];
} zur_opaque_events_t;

// One metadata entry; an array of them ends with a null key.
typedef struct zur_opaque_event_meta {
    const char* key;
    const char* value; // may be null
} zur_opaque_event_meta_t;

// One chunked write. The payload stays the caller's and must live until
// zur_opaque_events_write_done.
typedef struct zur_opaque_events_write_ctx {
    zur_opaque_events_t* writer;
    size_t meta_length; // NULs included
    uint8_t app_id[ZUR_OPAQUE_APP_ID_SIZE];
    uint64_t user_defined1;
    uint64_t user_defined2;
    const uint8_t* payload;
    uint32_t payload_size;
    int32_t offset; // of the next chunk; -1 until the metadata event is written
    uint32_t event_number;
    char meta[];
} zur_opaque_events_write_ctx_t;

ZUR_EXPORT zur_opaque_events_t* zur_opaque_events_create(zur_schema_t* schema);
ZUR_EXPORT void zur_opaque_events_delete(zur_opaque_events_t* writer);
ZUR_EXPORT uint32_t zur_opaque_events_get_max_size(void);
ZUR_EXPORT uint32_t zur_opaque_events_max_write_data_size(const zur_opaque_events_t* writer,
                                                          uint64_t free_bytes);
// One event of subtype 0.
ZUR_EXPORT bool zur_opaque_events_write(zur_opaque_events_t* writer, zur_data_serializer_t* serializer,
                                        uint8_t schema_index, const uint8_t* app_id, uint64_t user_defined1,
                                        uint64_t user_defined2, const void* payload, uint32_t payload_size);
ZUR_EXPORT zur_opaque_events_write_ctx_t*
zur_opaque_events_write_begin(zur_opaque_events_t* writer, const zur_opaque_event_meta_t* meta,
                              const uint8_t* app_id, uint64_t user_defined1, uint64_t user_defined2,
                              const void* payload, int32_t payload_size);
// True once the whole event is written; false when the page is full (hand
// it over, re-point the serializer and call again).
ZUR_EXPORT bool zur_opaque_events_write_next(zur_opaque_events_write_ctx_t* ctx,
                                             zur_data_serializer_t* serializer, uint8_t schema_index);
ZUR_EXPORT void zur_opaque_events_write_done(zur_opaque_events_write_ctx_t* ctx);

ZUR_END_DECLS
