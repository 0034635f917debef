#pragma once

// The packed page header: what a ZURP block says about its compressed
// payload (encoding, sizes, time range, data source), and decompression of
// that payload. The data file layer frames a ZURP block as the magic ZURP,
// this header, `encoded_size` payload bytes and the closing magic zurp; the
// payload starts `header_size` bytes after the header's first byte.
//
// Headers come from files: every reader takes the number of bytes available
// from the header's first byte and stays inside them.

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

// The fixed 22 bytes; the source id and tag follow as length-prefixed
// strings (one length byte, then the characters, no terminator).
typedef struct __attribute__((packed)) zur_zurp_header {
    uint8_t header_size; // 24 + id length + tag length
    char encoding;       // 'U', 'G' or 'S'
    uint32_t encoded_size;
    uint64_t first_timestamp;
    uint64_t last_timestamp;
} zur_zurp_header_t;

#define ZUR_ZURP_FIXED_HEADER_SIZE 22
#define ZUR_ZURP_MAX_ID_LEN 64
#define ZUR_ZURP_MAX_TAG_LEN 16

// Largest decompressed payload a size field may make us allocate.
#define ZUR_ZURP_MAX_UNCOMPRESSED_SIZE (1ull << 30)

ZUR_EXPORT size_t zur_zurp_header_size(const zur_source_t* source);
ZUR_EXPORT size_t zur_zurp_data_page_header_size(const char* id, const char* tag);

// Write a header into `output`; the header size, or 0 when it does not fit.
ZUR_EXPORT size_t zur_copy_zurp_header_into_buffer(const zur_data_page_t* page,
                                                   zur_data_page_encoding_type_t encoding,
                                                   uint64_t encoded_size, void* output, size_t output_size);
ZUR_EXPORT size_t zur_embed_zurp_header_into_buffer(const void* header_template, const zur_source_t* source,
                                                    void* output, size_t output_size);
ZUR_EXPORT size_t zur_copy_as_pascal_string_info_buffer(const char* text, size_t max_length, void* output,
                                                        size_t output_size);

// Readers. `available` is the number of bytes from the header's first byte
// to the end of the buffer that holds it.
ZUR_EXPORT bool zur_zurp_get_source(const void* header, size_t available, zur_source_t* out_source);
ZUR_EXPORT uint64_t zur_zurp_uncompressed_data_size(const void* header, size_t available);
ZUR_EXPORT bool zur_zurp_uncompress(const void* header, size_t available, void* output, size_t output_size);
// A new malloc buffer with the decompressed payload (caller frees), or null.
ZUR_EXPORT void* zur_zurp_uncompress_data(const void* header, size_t available, uint64_t* uncompressed_size);

// Payload level. The size is 0 when unknown, for 'U', or above the cap.
ZUR_EXPORT uint64_t zur_get_uncompressed_data_size(zur_data_page_encoding_type_t encoding,
                                                   const void* payload, size_t payload_size);
ZUR_EXPORT bool zur_uncompress_data(zur_data_page_encoding_type_t encoding, const void* payload,
                                    size_t payload_size, void* output, size_t output_size);

ZUR_END_DECLS

static_assert(sizeof(zur_zurp_header_t) == ZUR_ZURP_FIXED_HEADER_SIZE, "fixed ZURP header is 22 bytes");
static_assert(offsetof(zur_zurp_header_t, encoded_size) == 2, "encoded_size");
static_assert(offsetof(zur_zurp_header_t, first_timestamp) == 6, "first_timestamp");
static_assert(offsetof(zur_zurp_header_t, last_timestamp) == 14, "last_timestamp");
