#pragma once

// Writes events into the free area of the current data page without
// knowing pages. Its owner points it at the area (page + filled_bytes, up
// to the page end), lets it write, then adds `used` to the page's
// filled_bytes; when fewer events fit than were asked for, the owner hands
// the page over, swaps and writes the rest. No allocation, no lock: one
// owner thread at a time.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

#define ZUR_EVENT_HEADER_SIZE 16
#define ZUR_MAX_EVENTS_PER_HEADER 255

typedef struct zur_data_serializer {
    zur_type_system_t* type_system; // not owned
    uint8_t* buffer;                // start of the free area; null when the page is full
    uint64_t capacity;              // bytes from buffer to the end of the page
    uint64_t used;                  // bytes written since it was pointed at the area
} zur_data_serializer_t;

// Points the serializer at the free area of `page` (used = 0).
ZUR_EXPORT void zur_data_serializer_reset(zur_data_serializer_t* serializer, zur_type_system_t* type_system,
                                          zur_data_page_t* page);

// Number of events written (at most `count`, at most 255), 0 when none fit.
ZUR_EXPORT uint32_t zur_data_serializer_write_events(zur_data_serializer_t* serializer, uint8_t schema_index,
                                                     uint8_t type_index, const void* events, uint32_t count);
ZUR_EXPORT uint32_t zur_data_serializer_write_events_ts(zur_data_serializer_t* serializer,
                                                        uint8_t schema_index, uint8_t type_index,
                                                        const void* events, uint32_t count,
                                                        uint64_t timestamp);
// Room for `count` events right after a written event header, or null.
ZUR_EXPORT void* zur_data_serializer_get_events_buffer(zur_data_serializer_t* serializer,
                                                       uint8_t schema_index, uint8_t type_index,
                                                       uint8_t count, uint64_t* out_data_size);
// Room for `count` raw bytes (no header), or null.
ZUR_EXPORT void* zur_data_serializer_reserve_buffer(zur_data_serializer_t* serializer, uint64_t count);
// Events of that type that fit after one event header.
ZUR_EXPORT uint64_t zur_data_serializer_get_capacity(zur_data_serializer_t* serializer, uint8_t schema_index,
                                                     uint8_t type_index);

ZUR_END_DECLS
