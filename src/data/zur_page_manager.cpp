#include "data/zur_page_manager.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema_json.h"

namespace {

constexpr uint64_t kHeaderSize = ZUR_DATA_PAGE_HEADER_SIZE;

void StampSource(zur_data_page_t* page, const zur_source_t* source)
{
    memcpy(page->source_id, source->id, sizeof(page->source_id));
    memcpy(page->source_tag, source->tag, sizeof(page->source_tag));
}

void DestroyPages(zur_page_manager_t* manager)
{
    for (uint8_t i = 0; i < manager->num_pages; ++i)
        zur_destroy_data_page(manager->pages[i]);
    free(manager->pages);
    manager->pages = nullptr;
    manager->num_pages = 0;
    manager->current_page = nullptr;
}

// Binding a type system: the page id and the schemas block are made first,
// so that a failure leaves manager and type system as they were.
class TypeSystemBinding {
public:
    TypeSystemBinding(zur_type_system_t* type_system, int mode) : type_system_(type_system), mode_(mode) {}
    ~TypeSystemBinding() { zur_destroy_schema_block(block_); }

    bool build(const char* op)
    {
        zur_counters_schema_t* counters = type_system_ ? type_system_->counters_schema : nullptr;
        if (!counters) {
            zur_log_error("[%s] type system has no counters schema", op);
            return false;
        }
        if (counters->frozen) {
            if (zur_schema_id_is_unset(counters->schema_id)) {
                zur_log_error("[%s] frozen type system has an unset counters schema id", op);
                return false;
            }
            memcpy(page_id_, counters->schema_id, sizeof(page_id_));
            block_ = mode_ == ZUR_PAGE_MANAGER_BIND_STAGED
                         ? zur_create_schema_block_staged(type_system_, nullptr)
                         : zur_create_schema_block(type_system_);
        } else {
            if (!zur_calc_counters_schema_id(page_id_, counters)) {
                zur_log_error("[%s] failed to compute counters schema id", op);
                return false;
            }
            if (mode_ == ZUR_PAGE_MANAGER_BIND_STAGED) {
                staged_ = static_cast<zur_staged_schema_ids_t*>(calloc(1, sizeof(zur_staged_schema_ids_t)));
                if (!staged_ ||
                    !zur_type_system_stage_event_ids(type_system_, ZUR_STAGE_IDS_COMPUTE, staged_)) {
                    free(staged_);
                    staged_ = nullptr;
                    zur_log_error("[%s] failed to stage event ids", op);
                    return false;
                }
                block_ = zur_create_schema_block_staged(type_system_, staged_);
            } else {
                block_ = zur_create_schema_block(type_system_);
            }
        }
        if (!block_) {
            free(staged_);
            staged_ = nullptr;
            zur_log_error("[%s] failed to build schema block", op);
            return false;
        }
        return true;
    }

    // Stores the ids, publishes in staged mode, and hands the block over.
    zur_schema_block_t* commit()
    {
        zur_counters_schema_t* counters = type_system_->counters_schema;
        if (!counters->frozen) {
            memcpy(counters->schema_id, page_id_, sizeof(page_id_));
            counters->schema_id_valid = true;
            if (staged_) zur_type_system_commit_event_ids(type_system_, staged_);
        }
        free(staged_);
        staged_ = nullptr;
        if (mode_ == ZUR_PAGE_MANAGER_BIND_STAGED) {
            counters->frozen = true;
            for (uint16_t i = 1; i <= type_system_->num_schemas; ++i)
                if (type_system_->schemas[i]) type_system_->schemas[i]->frozen = true;
        }
        zur_schema_block_t* block = block_;
        block_ = nullptr;
        return block;
    }

    const uint8_t* page_id() const { return page_id_; }

private:
    zur_type_system_t* type_system_;
    int mode_;
    uint8_t page_id_[ZUR_SCHEMA_ID_SIZE] = {};
    zur_staged_schema_ids_t* staged_ = nullptr;
    zur_schema_block_t* block_ = nullptr;
};

} // namespace

zur_page_manager_t* zur_create_page_manager(uint8_t num_pages, uint32_t block_size, uint64_t page_size,
                                            const zur_page_allocation_t* allocation)
{
    zur_log_debug("Creating data page manager with %u pages of size %zu (block size %u)", num_pages,
                  static_cast<size_t>(page_size), block_size);
    if (page_size <= kHeaderSize) {
        zur_log_error("Invalid page size requested %zu. Must be greater than %zu",
                      static_cast<size_t>(page_size), static_cast<size_t>(kHeaderSize));
        return nullptr;
    }
    if (!allocation) return nullptr;
    auto* manager = static_cast<zur_page_manager_t*>(calloc(1, sizeof(zur_page_manager_t)));
    if (!manager) {
        zur_log_error("Page manager allocation failed: %s", strerror(errno));
        return nullptr;
    }
    manager->page_size = page_size;
    if (allocation->kind == ZUR_PAGE_ALLOCATION_NONE) {
        zur_log_info(
            "Created Page Manager WITHOUT any pages -- make sure they are added via shared-memory/ipc "
            "mechanism");
        return manager;
    }
    if (!zur_page_manager_allocate_pages_array(manager, num_pages, block_size, page_size)) {
        zur_log_error("Data page allocation failed");
        zur_destroy_page_manager(manager);
        return nullptr;
    }
    zur_page_allocation_t record = *allocation;
    for (uint8_t i = 0; i < num_pages; ++i) {
        record.index = i;
        // A shared page rewrites the name to "<name>_<index>": start from
        // the caller's name for every page.
        memcpy(record.name, allocation->name, sizeof(record.name));
        zur_data_page_t* page = zur_create_data_page(block_size, page_size, &record);
        if (!page) {
            zur_log_error("Data page allocation failed");
            zur_destroy_page_manager(manager);
            return nullptr;
        }
        manager->pages[manager->num_pages++] = page;
    }
    if (manager->num_pages > 0) {
        manager->current_page = manager->pages[0];
        zur_data_page_update_first_timestamp(manager->current_page);
    }
    return manager;
}

void zur_destroy_page_manager(zur_page_manager_t* manager)
{
    if (!manager) return;
    DestroyPages(manager);
    zur_destroy_schema_block(manager->schema_block);
    free(manager);
}

bool zur_page_manager_allocate_pages_array(zur_page_manager_t* manager, uint8_t num_pages,
                                           uint32_t /*block_size*/, uint64_t page_size)
{
    if (!manager) return false;
    zur_log_debug("Allocating %u pages of %zu bytes", num_pages, static_cast<size_t>(page_size));
    DestroyPages(manager);
    manager->pages =
        static_cast<zur_data_page_t**>(calloc(num_pages ? num_pages : 1, sizeof(zur_data_page_t*)));
    if (!manager->pages) return false;
    manager->page_size = page_size;
    return true;
}

bool zur_page_manager_add_data_page(zur_page_manager_t* manager, zur_data_page_t* page)
{
    if (!manager) return false;
    zur_log_info("Adding page %p to page manager %p", static_cast<void*>(page), static_cast<void*>(manager));
    if (!page) {
        zur_log_error("Failed to add NULL page to page manager %p", static_cast<void*>(manager));
        return false;
    }
    if (manager->num_pages == UINT8_MAX) return false;
    // Grow by one so that a page never lands past the array, whatever
    // capacity the caller allocated.
    auto* pages = static_cast<zur_data_page_t**>(
        realloc(manager->pages, (size_t(manager->num_pages) + 1) * sizeof(zur_data_page_t*)));
    if (!pages) return false;
    manager->pages = pages;
    manager->pages[manager->num_pages++] = page;
    return true;
}

void zur_page_manager_set_data_source(zur_page_manager_t* manager, const zur_source_t* source)
{
    if (!manager) {
        zur_log_error("[%s], page manager not defined", "zur_page_manager_set_data_source");
        return;
    }
    if (!source) return;
    zur_source_copy(&manager->data_source, source);
    for (uint8_t i = 0; i < manager->num_pages; ++i)
        StampSource(manager->pages[i], &manager->data_source);
}

bool zur_page_manager_set_type_system(zur_page_manager_t* manager, zur_type_system_t* type_system, int mode)
{
    static const char kOp[] = "zur_page_manager_set_type_system";
    if (!manager) return false;
    TypeSystemBinding binding(type_system, mode);
    if (!binding.build(kOp)) return false;
    zur_schema_block_t* block = binding.commit();
    zur_destroy_schema_block(manager->schema_block);
    manager->schema_block = block;
    for (uint8_t i = 0; i < manager->num_pages; ++i)
        memcpy(manager->pages[i]->schema_id, binding.page_id(), ZUR_SCHEMA_ID_SIZE);
    return true;
}

void zur_page_manager_set_counters_hint(zur_page_manager_t* manager, bool counters_hint)
{
    if (manager) manager->counters_hint = counters_hint;
}

bool zur_page_manager_serialize_schema_block(const zur_schema_block_t* block, zur_data_page_t* page)
{
    if (!block || !page || block->block_size > sizeof(zur_schema_block_t)) return false;
    if (page->filled_bytes >= page->page_size || page->page_size - page->filled_bytes < block->block_size)
        return false;
    memcpy(reinterpret_cast<uint8_t*>(page) + page->filled_bytes, block, block->block_size);
    zur_data_page_consume_free_space(page, block->block_size);
    return true;
}

zur_data_page_t* zur_page_manager_swap_pages(zur_page_manager_t* manager)
{
    static const char kOp[] = "zur_page_manager_swap_pages";
    if (!manager) return nullptr;
    manager->current_page = nullptr;
    if (manager->num_pages == 0 || !manager->pages) return nullptr;
    int chosen = -1;
    for (uint8_t i = 0; i < manager->num_pages; ++i) {
        if (zur_data_page_lock_load(manager->pages[i]) == 0) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) return nullptr;
    zur_data_page_t* page = manager->pages[chosen];
    zur_log_debug("%s:%d pm: %p chose page: %d : %p", kOp, 139, static_cast<void*>(manager), chosen,
                  static_cast<void*>(page));
    manager->current_page = page;
    zur_data_page_update_first_timestamp(page);
    page->filled_bytes = kHeaderSize;
    page->last_timestamp = 0;
    if (manager->counters_hint) return page;
    if (manager->schema_block) {
        manager->schema_block->timestamp = zur_take_timestamp();
        zur_page_manager_serialize_schema_block(manager->schema_block, page);
    } else {
        zur_log_debug("[%s] Skipping schema_block serialization -- page manager contains no schema_block",
                      kOp);
    }
    return page;
}

zur_data_page_t* zur_page_manager_current_page(zur_page_manager_t* manager)
{
    if (!manager) return nullptr;
    if (manager->current_page && zur_data_page_lock_load(manager->current_page) == 0)
        return manager->current_page;
    zur_data_page_t* next = zur_page_manager_swap_pages(manager);
    zur_log_debug("zur_page_manager_current_page next_page = %p", static_cast<void*>(next));
    return next;
}

void zur_page_manager_unlock_all_pages(zur_page_manager_t* manager)
{
    if (!manager) return;
    for (uint8_t i = 0; i < manager->num_pages; ++i)
        zur_data_page_lock_store(manager->pages[i], 0);
    if (!manager->current_page) zur_page_manager_swap_pages(manager);
}

zur_page_managers_array_t* zur_create_page_managers_array(uint64_t capacity)
{
    auto* array = static_cast<zur_page_managers_array_t*>(calloc(1, sizeof(zur_page_managers_array_t)));
    if (!array) return nullptr;
    array->capacity = capacity ? capacity : 16;
    array->page_managers =
        static_cast<zur_page_manager_t**>(calloc(array->capacity, sizeof(zur_page_manager_t*)));
    if (!array->page_managers) {
        free(array);
        return nullptr;
    }
    return array;
}

void zur_destroy_page_managers_array(zur_page_managers_array_t* array)
{
    if (!array) return;
    for (uint64_t i = 0; i < array->count; ++i) {
        zur_page_manager_t* manager = array->page_managers[i];
        if (manager && manager->refcount > 0 && --manager->refcount == 0) zur_destroy_page_manager(manager);
    }
    free(array->page_managers);
    free(array);
}

bool zur_page_managers_array_append(zur_page_managers_array_t* array, zur_page_manager_t* manager)
{
    if (!array || !manager) return false;
    if (array->count == array->capacity) {
        const uint64_t capacity = array->capacity ? array->capacity * 2 : 16;
        auto* grown = static_cast<zur_page_manager_t**>(
            capacity <= SIZE_MAX / sizeof(zur_page_manager_t*)
                ? realloc(array->page_managers, capacity * sizeof(zur_page_manager_t*))
                : nullptr);
        if (!grown) {
            zur_log_error("[%s] Cannot realloc memory", "zur_utils_realloc_pointers_array");
            zur_log_error("[%s] Cannot realloc page managers array", "zur_page_managers_array_append");
            return false;
        }
        array->page_managers = grown;
        array->capacity = capacity;
    }
    array->page_managers[array->count++] = manager;
    manager->refcount++;
    return true;
}

int64_t zur_page_managers_array_get_pm_id(const zur_page_managers_array_t* array,
                                          const zur_page_manager_t* manager)
{
    if (!array) return -1;
    for (uint64_t i = 0; i < array->count; ++i)
        if (array->page_managers[i] == manager) return static_cast<int64_t>(i);
    return -1;
}

bool zur_page_managers_array_remove(zur_page_managers_array_t* array, zur_page_manager_t* manager)
{
    const int64_t id = zur_page_managers_array_get_pm_id(array, manager);
    if (id < 0) {
        zur_log_error("[%s] Cannot find and remove pm_addr = %p from pm_array",
                      "zur_page_managers_array_remove", static_cast<void*>(manager));
        return false;
    }
    zur_destroy_page_manager(manager);
    array->page_managers[id] = array->page_managers[array->count - 1];
    array->page_managers[--array->count] = nullptr;
    return true;
}

zur_page_manager_t* zur_page_managers_array_find_source(const zur_page_managers_array_t* array,
                                                        const zur_source_t* source)
{
    if (!array || !source) return nullptr;
    for (uint64_t i = 0; i < array->count; ++i)
        if (zur_source_compare(&array->page_managers[i]->data_source, source) == 0)
            return array->page_managers[i];
    return nullptr;
}
