#pragma once

// Remote pages: data pages memory-mapped with UCX so the aggregator reads
// them by RDMA, each described by the REMOTE_PAGE payload with its packed
// remote key, kept in a registry whose slot number is the page's index on
// the wire.
//
// Threads: the registry has a lock of its own, held only inside its calls
// (never while sending or calling out). Registration comes from the feed and
// the IPC manager, lookups and the DATA_RETRIEVED lowering from the loop.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <ucp/api/ucp.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

// The index of the device-probe page; no registered page gets it.
#define ZUR_REMOTE_PAGE_PROBE_INDEX 0xFFFFu

typedef struct zur_remote_page {
    uint64_t size; // 56 + rkey_size
    uint16_t index;
    uint8_t reserved[6];
    uint64_t page_size;
    uint64_t address;
    uint64_t memh;
    uint64_t rkey_size;
    uint64_t announced;
    // rkey_size bytes of packed remote key follow
} zur_remote_page_t;

static_assert(sizeof(zur_remote_page_t) == 56, "remote page descriptor layout");
static_assert(offsetof(zur_remote_page_t, page_size) == 16, "remote page descriptor layout");
static_assert(offsetof(zur_remote_page_t, rkey_size) == 40, "remote page descriptor layout");

typedef struct zur_ucp_page_registry zur_ucp_page_registry_t;

ZUR_EXPORT zur_remote_page_t* zur_create_remote_page(ucp_context_h context, zur_data_page_t* page);
ZUR_EXPORT void zur_destroy_remote_page(zur_remote_page_t* descriptor, ucp_context_h context);

ZUR_EXPORT zur_ucp_page_registry_t* zur_create_ucp_page_registry(ucp_context_h context);
ZUR_EXPORT void zur_destroy_ucp_page_registry(zur_ucp_page_registry_t* registry);
// False when the page cannot be mapped (the page is left out) or when its
// index would be the probe page's.
ZUR_EXPORT bool zur_ucp_page_registry_append(zur_ucp_page_registry_t* registry, zur_data_page_t* page);
ZUR_EXPORT bool zur_ucp_page_registry_remove(zur_ucp_page_registry_t* registry, zur_data_page_t* page);
ZUR_EXPORT bool zur_ucp_page_registry_get_page_index(zur_ucp_page_registry_t* registry,
                                                     const zur_data_page_t* page, uint16_t* index);
ZUR_EXPORT zur_data_page_t* zur_ucp_page_registry_get_page(zur_ucp_page_registry_t* registry, uint16_t index);
ZUR_EXPORT void zur_ucp_page_registry_clear_registered_flags(zur_ucp_page_registry_t* registry);
ZUR_EXPORT bool zur_ucp_page_registry_rebuild(zur_ucp_page_registry_t* registry, ucp_context_h context);

// Lowers the lock word of the page at `index` (stops at 0, leaves a pinned
// page alone) in one registry operation, so an unregistration waits for it.
// False when no page has that index.
ZUR_EXPORT bool zur_ucp_page_registry_release_page(zur_ucp_page_registry_t* registry, uint16_t index);
// Sets the lock word of every registered page to 0.
ZUR_EXPORT void zur_ucp_page_registry_reset_locks(zur_ucp_page_registry_t* registry);
// Count of slots (empty ones included).
ZUR_EXPORT uint16_t zur_ucp_page_registry_count(zur_ucp_page_registry_t* registry);
// A copy (malloc) of the descriptor of slot `index` that is not yet
// announced, marking it announced; null for an empty or announced slot.
ZUR_EXPORT zur_remote_page_t* zur_ucp_page_registry_take_unannounced(zur_ucp_page_registry_t* registry,
                                                                     uint16_t index);

ZUR_END_DECLS
