/*
 * Maps data pages with UCX and keeps one descriptor per page, holding the address and the packed
 * remote key a peer needs to read that page directly. Appending a page gives it the next slot
 * number, and that number stays its identity for lookups, lock release and removal. The
 * `announced` flag tracks which descriptors were already handed out: taking one sets it, while
 * clearing the flags or rebuilding the registry makes the pages available again. Registry calls
 * other than creation and destruction take the mutex, and descriptors must be destroyed while the
 * UCP context that mapped them still exists.
 */
#include "transport/zur_ucp_page_registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/zur_log.h"

struct zur_ucp_page_registry {
    // Not recursive, so registry functions must not call each other while holding it.
    // zur_create_remote_page and zur_destroy_remote_page do not take it and can be used under it.
    std::mutex mutex;
    // The context the current descriptors were mapped with; unmapping needs the same one.
    ucp_context_h context = nullptr;
    // Slot i holds the page of index i; a removed page leaves it empty.
    // Slots are never reused.
    std::vector<zur_remote_page_t*> slots;
};

namespace {

// The descriptor stores the page's address in this process, so the same number serves the remote
// reader and leads back to the page here.
zur_data_page_t* PageOf(const zur_remote_page_t* descriptor)
{
    return reinterpret_cast<zur_data_page_t*>(static_cast<uintptr_t>(descriptor->address));
}

} // namespace

// Builds the descriptor as one block, the fixed part followed by the packed key, so it can be
// copied or sent as it is. Each failure undoes the steps before it and returns null; the page
// itself is not changed. The caller frees the result with zur_destroy_remote_page.
ZUR_EXTERN_C zur_remote_page_t* zur_create_remote_page(ucp_context_h context, zur_data_page_t* page)
{
    if (!context || !page) return nullptr;
    ucp_mem_map_params_t params{};
    params.field_mask = UCP_MEM_MAP_PARAM_FIELD_ADDRESS | UCP_MEM_MAP_PARAM_FIELD_LENGTH;
    // The mapping starts at the page structure itself and covers `page_size` bytes from there.
    params.address = page;
    params.length = page->page_size;
    ucp_mem_h memh = nullptr;
    ucs_status_t status = ucp_mem_map(context, &params, &memh);
    if (status != UCS_OK) {
        zur_log_error("UCP failed to map memory page %p: %s", static_cast<void*>(page),
                      ucs_status_string(status));
        return nullptr;
    }
    void* rkey = nullptr;
    size_t rkey_size = 0;
    status = ucp_rkey_pack(context, memh, &rkey, &rkey_size);
    if (status != UCS_OK) {
        zur_log_error("UCP rkey pack failed: %s", ucs_status_string(status));
        if (ucp_mem_unmap(context, memh) != UCS_OK)
            zur_log_warning("UCP is unsuccessful in to un-mapping memory page %p: %s",
                            static_cast<void*>(page), ucs_status_string(status));
        return nullptr;
    }
    // A packed key of 40 bytes gives 56 + 40 = 96 bytes. calloc leaves `index`, `reserved` and
    // `announced` at 0, so no stray memory reaches the wire.
    const size_t size = sizeof(zur_remote_page_t) + rkey_size;
    auto* descriptor = static_cast<zur_remote_page_t*>(std::calloc(1, size));
    if (!descriptor) {
        zur_log_error("Failed to allocate %zu bytes of memory for remote page object: %s", size,
                      strerror(errno));
        ucp_rkey_buffer_release(rkey);
        const ucs_status_t unmapped = ucp_mem_unmap(context, memh);
        if (unmapped != UCS_OK)
            zur_log_warning("UCP is unsuccessful in to un-mapping memory page %p: %s",
                            static_cast<void*>(page), ucs_status_string(unmapped));
        return nullptr;
    }
    descriptor->size = size;
    descriptor->page_size = page->page_size;
    descriptor->address = reinterpret_cast<uintptr_t>(page);
    descriptor->memh = reinterpret_cast<uintptr_t>(memh);
    descriptor->rkey_size = rkey_size;
    std::memcpy(reinterpret_cast<uint8_t*>(descriptor) + sizeof(zur_remote_page_t), rkey, rkey_size);
    // The key now lives in the descriptor; UCX's own buffer has to go back through this call, not
    // through free.
    ucp_rkey_buffer_release(rkey);
    return descriptor;
}

ZUR_EXTERN_C void zur_destroy_remote_page(zur_remote_page_t* descriptor, ucp_context_h context)
{
    if (!descriptor) return;
    auto memh = reinterpret_cast<ucp_mem_h>(static_cast<uintptr_t>(descriptor->memh));
    // Without a context the mapping cannot be undone, and only the descriptor's memory is freed.
    // The page's memory must still exist here, as UCX unmaps it before the owner may release it.
    if (context && memh) {
        const ucs_status_t status = ucp_mem_unmap(context, memh);
        if (status != UCS_OK)
            zur_log_warning("UCP is unsuccessful in to un-mapping memory page %p: %s",
                            static_cast<void*>(PageOf(descriptor)), ucs_status_string(status));
    }
    std::free(descriptor);
}

ZUR_EXTERN_C zur_ucp_page_registry_t* zur_create_ucp_page_registry(ucp_context_h context)
{
    if (!context) return nullptr;
    auto* registry = new (std::nothrow) zur_ucp_page_registry;
    if (registry) registry->context = context;
    return registry;
}

// Takes no lock, since the mutex dies with the object: no other thread may be inside a registry
// call. The pages stay with their owners; only mappings and descriptors go.
ZUR_EXTERN_C void zur_destroy_ucp_page_registry(zur_ucp_page_registry_t* registry)
{
    if (!registry) return;
    for (zur_remote_page_t* descriptor : registry->slots)
        zur_destroy_remote_page(descriptor, registry->context);
    delete registry;
}

// Does not look for duplicates: a page appended twice gets two slots, and lookups and removal by
// page find the lower one first.
ZUR_EXTERN_C bool zur_ucp_page_registry_append(zur_ucp_page_registry_t* registry, zur_data_page_t* page)
{
    if (!registry || !page) return false;
    std::lock_guard<std::mutex> lock(registry->mutex);
    const size_t index = registry->slots.size();
    // Removed pages count too, because slots are not reused. The last index given out is 65534,
    // and the slot count of at most 65535 still fits the 16 bits used elsewhere.
    if (index >= ZUR_REMOTE_PAGE_PROBE_INDEX) {
        zur_log_error("[comm] page registry is full: %zu pages were registered over its life", index);
        return false;
    }
    try {
        // Room is made before the page is mapped, so the push_back below cannot throw and lose a
        // descriptor with a live mapping.
        registry->slots.reserve(index + 1);
    } catch (const std::bad_alloc&) {
        zur_log_error("Failed to reallocate memory for %u pages: %s", static_cast<unsigned>(index + 1),
                      strerror(ENOMEM));
        return false;
    }
    zur_remote_page_t* descriptor = zur_create_remote_page(registry->context, page);
    if (!descriptor) return false;
    descriptor->announced = 0;
    descriptor->index = static_cast<uint16_t>(index);
    registry->slots.push_back(descriptor);
    return true;
}

ZUR_EXTERN_C bool zur_ucp_page_registry_remove(zur_ucp_page_registry_t* registry, zur_data_page_t* page)
{
    if (!registry || !page) return false;
    std::lock_guard<std::mutex> lock(registry->mutex);
    for (zur_remote_page_t*& descriptor : registry->slots) {
        if (descriptor && PageOf(descriptor) == page) {
            zur_destroy_remote_page(descriptor, registry->context);
            // The slot is emptied, not erased: erasing would shift later pages to other indexes
            // while a peer still uses the old ones.
            descriptor = nullptr;
            return true;
        }
    }
    return false;
}

// Searches the slots one by one, so the cost grows with all pages ever registered. `index` may be
// null when only the presence of the page matters, and is left alone when the page is not found.
ZUR_EXTERN_C bool zur_ucp_page_registry_get_page_index(zur_ucp_page_registry_t* registry,
                                                       const zur_data_page_t* page, uint16_t* index)
{
    if (!registry || !page) return false;
    std::lock_guard<std::mutex> lock(registry->mutex);
    for (const zur_remote_page_t* descriptor : registry->slots) {
        if (descriptor && PageOf(descriptor) == page) {
            if (index) *index = descriptor->index;
            return true;
        }
    }
    return false;
}

ZUR_EXTERN_C zur_data_page_t* zur_ucp_page_registry_get_page(zur_ucp_page_registry_t* registry,
                                                             uint16_t index)
{
    if (!registry) return nullptr;
    std::lock_guard<std::mutex> lock(registry->mutex);
    // An index that was never given out and one whose page was removed both end here, so a late
    // message about a removed page finds nothing rather than another page.
    if (index >= registry->slots.size() || !registry->slots[index]) return nullptr;
    return PageOf(registry->slots[index]);
}

// After this, zur_ucp_page_registry_take_unannounced gives out each registered page once more, as
// a newly connected peer knows none of them.
ZUR_EXTERN_C void zur_ucp_page_registry_clear_registered_flags(zur_ucp_page_registry_t* registry)
{
    if (!registry) return;
    std::lock_guard<std::mutex> lock(registry->mutex);
    for (zur_remote_page_t* descriptor : registry->slots)
        if (descriptor) descriptor->announced = 0;
}

// Mappings and packed keys belong to one context, so each page is unmapped from the old one and
// mapped again under the same index. The old context must still be alive during the call.
ZUR_EXTERN_C bool zur_ucp_page_registry_rebuild(zur_ucp_page_registry_t* registry, ucp_context_h context)
{
    if (!registry || !context) return false;
    std::lock_guard<std::mutex> lock(registry->mutex);
    bool all = true;
    for (zur_remote_page_t*& descriptor : registry->slots) {
        if (!descriptor) continue;
        // Page and index are saved first, since destroying the descriptor frees the only record of
        // them.
        zur_data_page_t* page = PageOf(descriptor);
        const uint16_t index = descriptor->index;
        zur_destroy_remote_page(descriptor, registry->context);
        descriptor = zur_create_remote_page(context, page);
        if (!descriptor) {
            zur_log_error("[ucp] registry rebuild failed to re-register page index %u", unsigned{index});
            // The rest still gets rebuilt. The failed page's slot stays empty, so the page is no
            // longer registered and would need a new append, which gives it a new index.
            all = false;
            continue;
        }
        descriptor->index = index;
        descriptor->announced = 0;
    }
    // Switched only after the loop, because the old descriptors are unmapped with the previous
    // context.
    registry->context = context;
    return all;
}

ZUR_EXTERN_C bool zur_ucp_page_registry_release_page(zur_ucp_page_registry_t* registry, uint16_t index)
{
    if (!registry) return false;
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (index >= registry->slots.size() || !registry->slots[index]) return false;
    zur_data_page_t* page = PageOf(registry->slots[index]);
    if (page->allocation.kind == ZUR_PAGE_ALLOCATION_SHARED) {
        // One byte longer than the field and zeroed, so the name is terminated even when it fills
        // the field completely.
        char name[ZUR_PAGE_ALLOCATION_NAME_SIZE + 1] = {};
        std::memcpy(name, page->allocation.name, ZUR_PAGE_ALLOCATION_NAME_SIZE);
        zur_log_debug("[comm] Unlocking SHARED data page to the remote client... %s idx=%d", name,
                      page->allocation.index);
    } else {
        zur_log_debug("[comm] Unlock data page");
    }
    zur_data_page_lock_lower(page);
    return true;
}

ZUR_EXTERN_C void zur_ucp_page_registry_reset_locks(zur_ucp_page_registry_t* registry)
{
    if (!registry) return;
    std::lock_guard<std::mutex> lock(registry->mutex);
    for (zur_remote_page_t* descriptor : registry->slots)
        if (descriptor) zur_data_page_lock_store(PageOf(descriptor), 0);
}

ZUR_EXTERN_C uint16_t zur_ucp_page_registry_count(zur_ucp_page_registry_t* registry)
{
    if (!registry) return 0;
    std::lock_guard<std::mutex> lock(registry->mutex);
    // Meant as the upper bound for walking the indexes; a slot below it can still be empty.
    return static_cast<uint16_t>(registry->slots.size());
}

// The caller gets a copy because the original may be removed or rebuilt as soon as the lock is
// released; it frees the copy with free.
ZUR_EXTERN_C zur_remote_page_t* zur_ucp_page_registry_take_unannounced(zur_ucp_page_registry_t* registry,
                                                                       uint16_t index)
{
    if (!registry) return nullptr;
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (index >= registry->slots.size()) return nullptr;
    zur_remote_page_t* descriptor = registry->slots[index];
    if (!descriptor || descriptor->announced) return nullptr;
    auto* copy = static_cast<zur_remote_page_t*>(std::malloc(descriptor->size));
    // A failed allocation returns before the flag is set, so the page stays unannounced and a
    // later call can take it.
    if (!copy) return nullptr;
    std::memcpy(copy, descriptor, descriptor->size);
    copy->announced = 0;
    // Set when the copy is handed out, not when it was sent; a caller whose send fails gets the
    // page again only after the flags are cleared or the registry is rebuilt.
    descriptor->announced = 1;
    return copy;
}
