#pragma once

// The data page and block formats: the 720-byte page header, the block
// kinds and their magics, the 16-byte event header and the blob block.
// Every offset and width here is a binary format read by other processes
// and by the remote peer: little-endian, no padding between fields.
//
// Ownership: a page belongs to whoever created it (normally its page
// manager) and is released only by zur_destroy_data_page. Consumers borrow
// it for a feed call and hold it longer only through `lock`.

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "common/zur_export.h"
#include "common/zur_log.h"
#include "data/zur_magic.h"
#include "device/zur_hca_guids.h"

ZUR_BEGIN_DECLS

#define ZUR_DATA_PAGE_HEADER_SIZE 720
#define ZUR_SOURCE_ID_SIZE 64
#define ZUR_SOURCE_TAG_SIZE 16
#define ZUR_PAGE_ALLOCATION_NAME_SIZE 60
#define ZUR_PAGE_NUM_HCA_INFOS 6
#define ZUR_SCHEMA_ID_SIZE 16

// Bit 0 of `flags`: first page a provider wrote in a collection round.
#define ZUR_DATA_PAGE_FLAG_ROUND 0x1

// Allocation kinds of a page.
#define ZUR_PAGE_ALLOCATION_NONE (-1) // page managers only: make no pages
#define ZUR_PAGE_ALLOCATION_HEAP 0
#define ZUR_PAGE_ALLOCATION_SHARED 1
// Requests only: map an existing shared object (another process made it)
// and never create one; the page records ZUR_PAGE_ALLOCATION_SHARED.
#define ZUR_PAGE_ALLOCATION_SHARED_OPEN 2

// How a page is (to be) made. The same 68 bytes sit at offset 144 of the
// page header.
typedef struct zur_page_allocation {
    int32_t kind;
    int32_t index; // position in the page manager
    char name[ZUR_PAGE_ALLOCATION_NAME_SIZE];
} zur_page_allocation_t;

// A data source: an id (at most 63 characters) and a tag (at most 15).
typedef struct zur_source {
    char id[ZUR_SOURCE_ID_SIZE];
    char tag[ZUR_SOURCE_TAG_SIZE];
} zur_source_t;

typedef struct zur_data_page {
    uint32_t version;
    uint16_t flags;
    uint16_t reserved;
    uint64_t page_size;
    uint64_t filled_bytes; // header included; 720 for an empty page
    uint32_t block_size;
    uint32_t lock; // consumers that still hold the page; 0 is free
    uint64_t first_timestamp;
    uint64_t last_timestamp;
    uint8_t schema_id[ZUR_SCHEMA_ID_SIZE];
    char source_id[ZUR_SOURCE_ID_SIZE];
    char source_tag[ZUR_SOURCE_TAG_SIZE];
    zur_page_allocation_t allocation;
    int32_t creator_pid;
    zur_hca_guids_t hca_infos[ZUR_PAGE_NUM_HCA_INFOS];
} zur_data_page_t;

typedef enum zur_data_block_type {
    ZUR_COUNTERS_BLOCK = 0,
    ZUR_EVENTS_BLOCK = 1,
    ZUR_SCHEMAS_BLOCK = 2,
    ZUR_BLOB_BLOCK = 3,
    ZUR_UNKNOWN_BLOCK = 4,
    ZUR_PAGE_BLOCK = 5,
    ZUR_CNTX_BLOCK = 6,
} zur_data_block_type_t;

// The magic every block starts with.
typedef struct zur_data_block_header {
    char magic[4];
} zur_data_block_header_t;

// Head of an events block; the events of one type follow back to back.
// `timestamp` and `type_index` are unaligned.
typedef struct __attribute__((packed)) zur_event_header {
    char magic[4]; // ZURE
    uint64_t timestamp;
    uint8_t schema_index; // slot in the page's schemas block
    uint16_t type_index;  // type within that schema
    uint8_t num_events;
} zur_event_header_t;

// Head of a blob block; `data_size` opaque bytes follow.
typedef struct __attribute__((packed)) zur_zur_blob_data_block {
    zur_data_block_header_t header; // ZURB
    uint64_t timestamp;
    uint64_t data_size;
} zur_zur_blob_data_block_t;

typedef char zur_data_page_encoding_type_t;
#define ZUR_DATA_PAGE_ENCODING_UNCOMPRESSED 'U'
#define ZUR_DATA_PAGE_ENCODING_GZIP 'G'
#define ZUR_DATA_PAGE_ENCODING_SNAPPY 'S'

// The 16 ASCII bytes that mark a blob page's schema_id (no terminator).
#define ZUR_BLOB_SCHEMA_ID "BLOB_DATA_SCHEMA"

// Pages. block_size 0 makes the whole block area one block.
ZUR_EXPORT zur_data_page_t* zur_create_data_page(uint32_t block_size, uint64_t page_size,
                                                 const zur_page_allocation_t* allocation);
ZUR_EXPORT void zur_destroy_data_page(zur_data_page_t* page);

// Shared memory. The name of `allocation` is rewritten to "<name>_<index>".
// `creator_pid` receives this process's id when the object was created
// here, -1 when an existing object was opened.
ZUR_EXPORT int zur_allocate_shared_page(zur_page_allocation_t* allocation, uint64_t size, void** out_ptr,
                                        pid_t* creator_pid);
ZUR_EXPORT int zur_allocate_shared_mem(const char* name, uint64_t size, void** out_ptr, pid_t* creator_pid);
// Maps an existing object of at least `size` bytes; never creates one.
ZUR_EXPORT int zur_open_shared_mem(const char* name, uint64_t size, void** out_ptr);
// Mode and group (-1: the creator's) of the shared objects this process
// creates from now on; 0666 and no group until set. Any thread.
ZUR_EXPORT void zur_set_shared_mem_access(uint32_t mode, int64_t group);
ZUR_EXPORT int zur_unmap_shared_mem(void* ptr, size_t size, const char* name);
ZUR_EXPORT int zur_free_shared_mem(void* ptr, size_t size, const char* name);

// Timestamps ("now" is zur_take_timestamp).
ZUR_EXPORT void zur_data_page_update_first_timestamp(zur_data_page_t* page);
ZUR_EXPORT void zur_data_page_update_last_timestamp(zur_data_page_t* page);
ZUR_EXPORT uint64_t zur_data_page_first_timestamp(const zur_data_page_t* page);
ZUR_EXPORT uint64_t zur_data_page_last_timestamp(const zur_data_page_t* page);

// Blob pages.
ZUR_EXPORT bool zur_data_page_is_blob(const zur_data_page_t* page);
ZUR_EXPORT void zur_data_page_mark_as_blob(zur_data_page_t* page);
ZUR_EXPORT zur_data_page_t* zur_data_page_create_blob(const zur_source_t* source, const void* bytes,
                                                      uint64_t length);
ZUR_EXPORT void zur_zur_blob_data_block_init(void* block, uint64_t timestamp, uint64_t length);
ZUR_EXPORT void zur_zur_blob_data_block_print_struct_layout(void);
ZUR_EXPORT void zur_zur_blob_data_block_print(FILE* stream, const zur_zur_blob_data_block_t* block);

// Block kinds, by the fourth byte of the magic only.
ZUR_EXPORT zur_data_block_type_t zur_data_block_get_type(const void* block);
ZUR_EXPORT void zur_data_block_set_type(void* block, zur_data_block_type_t type);
ZUR_EXPORT const char* zur_data_block_type_to_string(zur_data_block_type_t type);

// Encodings: a null or unknown text reads as 'U'.
ZUR_EXPORT zur_data_page_encoding_type_t string_to_data_page_encoding(const char* text);
ZUR_EXPORT const char* zur_data_page_encoding_to_string(zur_data_page_encoding_type_t encoding);

// Advances filled_bytes; callers check the room before they write.
static inline void zur_data_page_consume_free_space(zur_data_page_t* page, uint64_t count)
{
    if (page->filled_bytes > page->page_size) {
        zur_log_error("zur_data_page_consume_free_space: page->filled_bytes > page->page_size  %lu %lu ",
                      (unsigned long)page->filled_bytes, (unsigned long)page->page_size);
    }
    page->filled_bytes += count;
}

// The lock word is shared between the feed (raise, any thread) and the peer
// link (lower, loop thread): every access is atomic. 0xFFFFFFFF is a pinned
// page that neither raising nor lowering changes; lowering stops at 0.
#define ZUR_DATA_PAGE_LOCK_PINNED 0xFFFFFFFFu
static inline uint32_t zur_data_page_lock_load(const zur_data_page_t* page)
{
    return __atomic_load_n(&page->lock, __ATOMIC_ACQUIRE);
}
static inline void zur_data_page_lock_store(zur_data_page_t* page, uint32_t value)
{
    __atomic_store_n(&page->lock, value, __ATOMIC_RELEASE);
}
// Adds 1 unless pinned; true when it added.
static inline bool zur_data_page_lock_raise(zur_data_page_t* page)
{
    uint32_t value = __atomic_load_n(&page->lock, __ATOMIC_ACQUIRE);
    while (value != ZUR_DATA_PAGE_LOCK_PINNED) {
        if (__atomic_compare_exchange_n(&page->lock, &value, value + 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return true;
    }
    return false;
}
// Takes 1 away unless 0 or pinned; true when it took.
static inline bool zur_data_page_lock_lower(zur_data_page_t* page)
{
    uint32_t value = __atomic_load_n(&page->lock, __ATOMIC_ACQUIRE);
    while (value != 0 && value != ZUR_DATA_PAGE_LOCK_PINNED) {
        if (__atomic_compare_exchange_n(&page->lock, &value, value - 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return true;
    }
    return false;
}

ZUR_END_DECLS

static_assert(sizeof(zur_page_allocation_t) == 68, "allocation record is 68 bytes");
static_assert(sizeof(zur_source_t) == 80, "zur_source_t is 80 bytes");
static_assert(sizeof(zur_data_page_t) == ZUR_DATA_PAGE_HEADER_SIZE, "page header is 720 bytes");
static_assert(offsetof(zur_data_page_t, flags) == 4, "flags");
static_assert(offsetof(zur_data_page_t, page_size) == 8, "page_size");
static_assert(offsetof(zur_data_page_t, filled_bytes) == 16, "filled_bytes");
static_assert(offsetof(zur_data_page_t, block_size) == 24, "block_size");
static_assert(offsetof(zur_data_page_t, lock) == 28, "lock");
static_assert(offsetof(zur_data_page_t, first_timestamp) == 32, "first_timestamp");
static_assert(offsetof(zur_data_page_t, last_timestamp) == 40, "last_timestamp");
static_assert(offsetof(zur_data_page_t, schema_id) == 48, "schema_id");
static_assert(offsetof(zur_data_page_t, source_id) == 64, "source_id");
static_assert(offsetof(zur_data_page_t, source_tag) == 128, "source_tag");
static_assert(offsetof(zur_data_page_t, allocation) == 144, "allocation");
static_assert(offsetof(zur_data_page_t, creator_pid) == 212, "creator_pid");
static_assert(offsetof(zur_data_page_t, hca_infos) == 216, "hca_infos");
static_assert(sizeof(zur_event_header_t) == 16, "event header is 16 bytes");
static_assert(offsetof(zur_event_header_t, timestamp) == 4, "event timestamp");
static_assert(offsetof(zur_event_header_t, schema_index) == 12, "schema_index");
static_assert(offsetof(zur_event_header_t, type_index) == 13, "type_index");
static_assert(offsetof(zur_event_header_t, num_events) == 15, "num_events");
static_assert(sizeof(zur_zur_blob_data_block_t) == 20, "blob header is 20 bytes");
static_assert(offsetof(zur_zur_blob_data_block_t, data_size) == 12, "data_size");
