#pragma once

// The schema fragment cache of one transfer sender: the fragments of the
// schema messages it sent, kept so that fragments a receiver reports
// missing can be sent again. A fixed array of 16 entries, used only on the
// sender's thread; no lock, no eviction.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "transport/zur_dt.h"

ZUR_BEGIN_DECLS

#define ZUR_DT_SCHEMA_CACHE_CAPACITY 16

typedef struct zur_dt_schema_fragment_cache_entry {
    uint8_t schema_id[16];
    zur_dt_fragments_array_t* fragments; // owned by the entry
    uint16_t fragment_size;
    uint64_t node_guid;
    uint16_t port_num;
    uint32_t message_hash;
    uint8_t valid;
} zur_dt_schema_fragment_cache_entry_t;

typedef struct zur_dt_schema_fragment_cache {
    zur_dt_schema_fragment_cache_entry_t entries[ZUR_DT_SCHEMA_CACHE_CAPACITY];
} zur_dt_schema_fragment_cache_t;

typedef struct zur_dt_sender zur_dt_sender_t;

ZUR_EXPORT void zur_dt_schema_fragment_cache_init(zur_dt_schema_fragment_cache_t* cache);
// True when the cache took the array (it then owns it); false leaves it
// with the caller.
ZUR_EXPORT bool zur_dt_schema_fragment_cache_store(zur_dt_sender_t* sender,
                                                   zur_dt_schema_fragment_cache_t* cache,
                                                   const zur_dt_message_context_t* context,
                                                   zur_dt_fragments_array_t* fragments, uint32_t message_hash,
                                                   uint16_t fragment_size);
ZUR_EXPORT zur_dt_schema_fragment_cache_entry_t*
zur_dt_schema_fragment_cache_lookup(zur_dt_schema_fragment_cache_t* cache, const uint8_t* schema_id);
ZUR_EXPORT void zur_dt_schema_fragment_cache_cleanup(zur_dt_schema_fragment_cache_t* cache);

ZUR_END_DECLS
