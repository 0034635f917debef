#pragma once

// Page managers: the small ring of data pages into which one data source
// writes, stamped with the source and the bound type system's counters
// schema id, each started with the schemas block of that type system.
//
// Threads: a page manager is used by one producer thread at a time; the
// only state shared with consumers is each page's `lock`. Page-managers
// arrays have no lock; their owners serialise access.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_source.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef struct zur_page_manager {
    uint64_t page_size;
    uint8_t num_pages;
    zur_data_page_t** pages;       // owned, in creation order
    zur_data_page_t* current_page; // the page being filled, or null
    uint64_t refcount;             // page-managers arrays holding it
    zur_source_t data_source;
    zur_schema_block_t* schema_block; // owned; null until a type system is bound
    bool counters_hint;               // counters only: no schemas block
} zur_page_manager_t;

typedef struct zur_page_managers_array {
    uint64_t count;
    uint64_t capacity;
    zur_page_manager_t** page_managers; // one reference each
} zur_page_managers_array_t;

// Binding modes of zur_page_manager_set_type_system.
#define ZUR_PAGE_MANAGER_BIND_PLAIN 0
#define ZUR_PAGE_MANAGER_BIND_STAGED 1 // publishes (freezes) the type system

// Page managers. Allocation kind -1 makes a manager without pages.
ZUR_EXPORT zur_page_manager_t* zur_create_page_manager(uint8_t num_pages, uint32_t block_size,
                                                       uint64_t page_size,
                                                       const zur_page_allocation_t* allocation);
ZUR_EXPORT void zur_destroy_page_manager(zur_page_manager_t* manager);
ZUR_EXPORT bool zur_page_manager_allocate_pages_array(zur_page_manager_t* manager, uint8_t num_pages,
                                                      uint32_t block_size, uint64_t page_size);
// Takes the page over; the caller stays within the allocated capacity.
ZUR_EXPORT bool zur_page_manager_add_data_page(zur_page_manager_t* manager, zur_data_page_t* page);
ZUR_EXPORT void zur_page_manager_set_data_source(zur_page_manager_t* manager, const zur_source_t* source);
ZUR_EXPORT bool zur_page_manager_set_type_system(zur_page_manager_t* manager, zur_type_system_t* type_system,
                                                 int mode);
ZUR_EXPORT void zur_page_manager_set_counters_hint(zur_page_manager_t* manager, bool counters_hint);
ZUR_EXPORT bool zur_page_manager_serialize_schema_block(const zur_schema_block_t* block,
                                                        zur_data_page_t* page);
// The newly started page (the first unlocked one from index 0), or null.
ZUR_EXPORT zur_data_page_t* zur_page_manager_swap_pages(zur_page_manager_t* manager);
// The current page when it is unlocked, else the next one; or null.
ZUR_EXPORT zur_data_page_t* zur_page_manager_current_page(zur_page_manager_t* manager);
ZUR_EXPORT void zur_page_manager_unlock_all_pages(zur_page_manager_t* manager);

// Page-managers arrays (capacity 0 means 16).
ZUR_EXPORT zur_page_managers_array_t* zur_create_page_managers_array(uint64_t capacity);
ZUR_EXPORT void zur_destroy_page_managers_array(zur_page_managers_array_t* array);
ZUR_EXPORT bool zur_page_managers_array_append(zur_page_managers_array_t* array, zur_page_manager_t* manager);
ZUR_EXPORT int64_t zur_page_managers_array_get_pm_id(const zur_page_managers_array_t* array,
                                                     const zur_page_manager_t* manager);
// Destroys the manager at once: for arrays that are its only holder.
ZUR_EXPORT bool zur_page_managers_array_remove(zur_page_managers_array_t* array, zur_page_manager_t* manager);
ZUR_EXPORT zur_page_manager_t* zur_page_managers_array_find_source(const zur_page_managers_array_t* array,
                                                                   const zur_source_t* source);

ZUR_END_DECLS
