#pragma once

// The 256-byte header at the start of every binary data file, and the
// printers of the file and event header layouts. The layout is read by
// other programs (readers, the data file dispatcher): little-endian, fixed
// offsets, no padding between fields.
//
// Ownership: zur_create_data_file_header returns memory released with
// zur_destroy_data_file_header; texts returned are the caller's to free.
// Stateless; any thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

#define ZUR_DATA_FILE_HEADER_SIZE 256
#define ZUR_DATA_FILE_EVENT_SCHEMA_IDS 7

typedef struct zur_data_file_header {
    char magic[4]; // ZURF
    uint32_t version;
    uint64_t file_size; // header included
    char source_id[ZUR_SOURCE_ID_SIZE];
    char source_tag[ZUR_SOURCE_TAG_SIZE];
    uint64_t first_timestamp;
    uint64_t last_timestamp;
    uint32_t block_size;
    uint8_t counters_schema_id[ZUR_SCHEMA_ID_SIZE];
    uint8_t event_schema_ids[ZUR_DATA_FILE_EVENT_SCHEMA_IDS][ZUR_SCHEMA_ID_SIZE];
    uint8_t byte_order; // 0 little-endian
    uint8_t padding[7];
    char magic_end[4]; // zurf
} __attribute__((packed)) zur_data_file_header_t;

ZUR_EXPORT zur_data_file_header_t* zur_create_data_file_header(void);
ZUR_EXPORT void zur_destroy_data_file_header(zur_data_file_header_t* header);
ZUR_EXPORT bool zur_data_file_header_is_valid(const zur_data_file_header_t* header);
// Index 0 to 6; null above.
ZUR_EXPORT char* zur_data_file_header_get_schema_id_str(const zur_data_file_header_t* header, uint8_t index);
ZUR_EXPORT void zur_data_file_header_print(FILE* stream, const zur_data_file_header_t* header);
ZUR_EXPORT void zur_data_file_header_print_struct_layout(void);

ZUR_EXPORT void zur_event_header_print(FILE* stream, const zur_event_header_t* header);
ZUR_EXPORT void zur_event_header_print_struct_layout(void);

// Constant texts of the type-system status codes; null for unknown codes.
ZUR_EXPORT const char* zur_ts_error_string(int code);

ZUR_END_DECLS

static_assert(sizeof(zur_data_file_header_t) == ZUR_DATA_FILE_HEADER_SIZE, "data file header is 256 bytes");
static_assert(offsetof(zur_data_file_header_t, version) == 4, "version");
static_assert(offsetof(zur_data_file_header_t, file_size) == 8, "file_size");
static_assert(offsetof(zur_data_file_header_t, source_id) == 16, "source_id");
static_assert(offsetof(zur_data_file_header_t, source_tag) == 80, "source_tag");
static_assert(offsetof(zur_data_file_header_t, first_timestamp) == 96, "first_timestamp");
static_assert(offsetof(zur_data_file_header_t, last_timestamp) == 104, "last_timestamp");
static_assert(offsetof(zur_data_file_header_t, block_size) == 112, "block_size");
static_assert(offsetof(zur_data_file_header_t, counters_schema_id) == 116, "counters_schema_id");
static_assert(offsetof(zur_data_file_header_t, event_schema_ids) == 132, "event_schema_ids");
static_assert(offsetof(zur_data_file_header_t, byte_order) == 244, "byte_order");
static_assert(offsetof(zur_data_file_header_t, padding) == 245, "padding");
static_assert(offsetof(zur_data_file_header_t, magic_end) == 252, "magic_end");
