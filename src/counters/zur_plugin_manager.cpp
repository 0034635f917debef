#include "counters/zur_plugin_manager.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "counters/zur_collector_services.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_manager_page_size.h"
#include "counters/zur_plugin_manager_state.h"

// The collector context's services live above this layer: plug-ins that
// carry copies of this folder, and tests without a context, leave them
// unresolved, which reads as "no context".
#pragma weak zur_is_shutdown_requested
#pragma weak zur_context_set_counters_schema_id

namespace zur::plugins {

namespace {

constexpr uint64_t kFatalLogIntervalUs = 10000000;
constexpr uint16_t kRoundFlag = 0x1;

std::atomic<zur_plugin_manager_t*> g_current_manager{nullptr};
// The manager whose initialisation runs on this thread: the one whose
// status entries a failing context initialisation marks.
thread_local zur_plugin_manager_t* g_initialising = nullptr;
// One time of last emission for every provider's fatal message.
uint64_t g_last_fatal_log_us = 0;

const char* NameOf(const zur_plugin_context_t* context)
{
    return context && context->plugin && context->plugin->name ? context->plugin->name : "";
}

bool IsMetaPlugin(const zur_plugin_context_t* context)
{
    return std::strcmp(NameOf(context), ZUR_COUNTERS_PLUGIN_NAME) == 0;
}

bool ShutdownRequested()
{
    return zur_is_shutdown_requested && zur_is_shutdown_requested();
}

bool AsksAgain(int result)
{
    return result == ZUR_PROGRESS_MORE_DATA || result == ZUR_PROGRESS_BATCH_HAS_MORE_DATA;
}

// One round of one source; false when the round failed.
bool RunSourceRound(zur_plugin_context_t* context, uint16_t index, zur_plugin_feed_cb_t feed, void* user_data)
{
    zur_page_manager_t* page_manager = context->page_managers[index];
    zur_event_provider_t* plugin = context->plugin;
    bool first = !context->more_data_pending;
    int result = ZUR_PROGRESS_SUCCESS;
    for (;;) {
        zur_data_page_t* page = zur_page_manager_current_page(page_manager);
        if (!page) {
            zur_log_debug("[plugins] no data page to store data");
            context->more_data_pending = AsksAgain(result);
            return true;
        }
        if (first)
            page->flags |= kRoundFlag;
        else
            page->flags &= static_cast<uint16_t>(~kRoundFlag);

        zur_data_serializer_t writer;
        zur_data_serializer_reset(&writer, context->type_system, page);
        result = plugin->progress(plugin, index, &writer, context->type_system);

        if (result == ZUR_PROGRESS_ERROR) {
            zur_log_error("[plugins] provider %s source %d progress failed with an error", NameOf(context),
                          index);
            context->more_data_pending = false;
            return true;
        }
        if (result == ZUR_PROGRESS_FATAL_ERROR) {
            const uint64_t now = zur_take_timestamp();
            if (now - g_last_fatal_log_us > kFatalLogIntervalUs) {
                zur_log_error(
                    "[plugins] provider %s source %d progress failed with a fatal error. Disabling provider.",
                    NameOf(context), index);
                g_last_fatal_log_us = now;
            }
            context->enabled = false;
            return false;
        }
        if (page->filled_bytes > page->page_size)
            zur_log_error("zur_data_page_consume_free_space: page->filled_bytes > page->page_size  %lu %lu ",
                          static_cast<unsigned long>(page->filled_bytes),
                          static_cast<unsigned long>(page->page_size));
        page->filled_bytes += writer.used;

        if (result == ZUR_PROGRESS_MORE_DATA || result == ZUR_PROGRESS_FORCE_SYNC ||
            page->filled_bytes >= page->page_size) {
            if (!feed || !feed(user_data, page)) return false;
            zur_page_manager_swap_pages(page_manager);
            first = false;
        }
        if (!AsksAgain(result)) {
            context->more_data_pending = false;
            return true;
        }
    }
}

bool RunContextRounds(zur_plugin_context_t* context, zur_plugin_feed_cb_t feed, void* user_data)
{
    if (!context->plugin || !context->plugin->progress || !context->sources || !context->page_managers)
        return true;
    bool ok = true;
    for (uint16_t i = 0; i < context->sources->count; ++i)
        if (!RunSourceRound(context, i, feed, user_data)) ok = false;
    return ok;
}

void PadPage(zur_data_page_t* page)
{
    if (page->filled_bytes < page->page_size)
        std::memset(reinterpret_cast<uint8_t*>(page) + page->filled_bytes, 0x2D,
                    page->page_size - page->filled_bytes);
}

// Drops a reference of a page manager; the last one destroys it.
void ReleasePageManager(zur_page_manager_t* page_manager)
{
    if (!page_manager) return;
    if (page_manager->refcount > 0) --page_manager->refcount;
    if (page_manager->refcount == 0) zur_destroy_page_manager(page_manager);
}

// Frees the shared list without touching its page managers beyond the
// reference it held.
void ReleaseSharedList(zur_page_managers_array_t* list)
{
    if (!list) return;
    for (uint64_t i = 0; i < list->count; ++i)
        if (list->page_managers[i] && list->page_managers[i]->refcount > 0)
            --list->page_managers[i]->refcount;
    std::free(list->page_managers);
    std::free(list);
}

uint32_t PageBlockSize(const zur_page_manager_t* page_manager)
{
    return page_manager->num_pages > 0 && page_manager->pages[0] ? page_manager->pages[0]->block_size : 0;
}

// Page managers for every source of one initialised context.
bool CreateSourceBuffers(zur_plugin_manager_t* manager, zur_plugin_context_t* context,
                         zur_page_managers_array_t* shared)
{
    const char* name = NameOf(context);
    zur_type_system_t* type_system = context->type_system;
    PageLimit limit;
    if (IsMetaPlugin(context)) {
        const uint32_t size =
            type_system && type_system->counters_schema ? type_system->counters_schema->size : 0;
        limit = ComputePageLimit(true, size, manager->counter_buffer_size);
        if (limit.raised)
            zur_log_info("Counter buffer page is rounded up to %d bytes to fit a single counter schema",
                         static_cast<int>(limit.minimum));
    } else {
        limit = ComputePageLimit(false, zur_type_system_get_max_event_type_size(type_system),
                                 manager->event_buffer_size);
        if (limit.raised)
            zur_log_info("Event buffer page is rounded up to %d bytes to fit a single max event type",
                         static_cast<int>(limit.minimum));
    }

    const uint16_t count = context->sources->count;
    context->page_managers =
        static_cast<zur_page_manager_t**>(std::calloc(count ? count : 1, sizeof(zur_page_manager_t*)));
    if (!context->page_managers) return false;

    zur_event_provider_t* plugin = context->plugin;
    for (uint16_t i = 0; i < count; ++i) {
        zur_page_hint_t hint;
        std::memset(&hint, 0, sizeof(hint));
        if (plugin->get_page_hint && !plugin->get_page_hint(plugin, i, &hint)) return false;
        PageLayout layout = ComputePageLayout(plugin->get_page_hint ? &hint : nullptr, limit.limit);
        if (layout.page_size > limit.limit) {
            zur_log_error(
                "[plugins] plugin %s source %u has requested data block of size %zu greater then user limit "
                "%zu",
                name, static_cast<unsigned>(i), static_cast<size_t>(layout.page_size),
                static_cast<size_t>(limit.limit));
            return false;
        }
        zur_log_info("[plugins] plugin %s source %u has page size %zu config.block_size %u", name,
                     static_cast<unsigned>(i), static_cast<size_t>(layout.page_size), layout.block_size);

        const zur_source_t* source = context->sources->sources[i];
        if (layout.share) {
            zur_page_manager_t* found = zur_page_managers_array_find_source(shared, source);
            if (found) {
                if (found->counters_hint == layout.counters_hint && found->page_size == layout.page_size &&
                    PageBlockSize(found) == layout.block_size) {
                    found->refcount++;
                    context->page_managers[i] = found;
                    continue;
                }
                zur_log_warning(
                    "[plugins] no compatible buffer found for provider %s to share source %u data. Will "
                    "create private page manager though.",
                    name, static_cast<unsigned>(i));
                layout.share = false;
            }
        }

        zur_page_allocation_t allocation;
        std::memset(&allocation, 0, sizeof(allocation));
        zur_page_manager_t* page_manager =
            zur_create_page_manager(2, layout.block_size, layout.page_size, &allocation);
        if (!page_manager) {
            zur_log_error("[plugins] Failed to create data exchange buffer #%u for provider %s",
                          static_cast<unsigned>(i), name);
            return false;
        }
        page_manager->refcount = 0;
        zur_page_manager_set_counters_hint(page_manager, layout.counters_hint);
        zur_page_manager_set_data_source(page_manager, source);
        if (!zur_page_manager_set_type_system(page_manager, type_system, ZUR_PAGE_MANAGER_BIND_PLAIN)) {
            zur_log_error("[plugins] Failed to bind type system for provider %s", name);
            zur_destroy_page_manager(page_manager);
            return false;
        }
        zur_page_manager_swap_pages(page_manager);
        if (layout.share && !zur_page_managers_array_append(shared, page_manager)) {
            zur_destroy_page_manager(page_manager);
            return false;
        }
        page_manager->refcount++;
        context->page_managers[i] = page_manager;
    }
    return true;
}

} // namespace

std::mutex& CurrentManagerMutex()
{
    static std::mutex mutex;
    return mutex;
}

zur_plugin_manager_t* CurrentPluginManager()
{
    return g_current_manager.load(std::memory_order_acquire);
}

void SetContextStatus(zur_plugin_manager_t* manager, uint8_t index, int32_t status, const char* message)
{
    if (index >= manager->status_cache.size()) return;
    ContextStatusCache& cache = manager->status_cache[index];
    if (cache.generation == manager->status_generation && cache.status == status && cache.message == message)
        return;
    // Written past the generation counter: only writes of others make the
    // cached statuses stale.
    manager->provider_status.Set(NameOf(manager->contexts[index]), status, message);
    cache.generation = manager->status_generation;
    cache.status = status;
    cache.message = message;
}

} // namespace zur::plugins

using namespace zur::plugins;

zur_plugin_manager_t* zur_create_plugin_manager(uint64_t counter_buffer_size, uint64_t event_buffer_size)
{
    auto* manager = new (std::nothrow) zur_plugin_manager_t();
    if (!manager) {
        zur_log_error("[plugins] Failed to allocate memory for plug-in manager object");
        return nullptr;
    }
    manager->counters_plugin = zur_create_counters_plugin();
    if (!manager->counters_plugin) {
        zur_log_error("[plugins] Failed to create counters meta plug-in");
        zur_destroy_plugin_manager(manager);
        return nullptr;
    }
    if (!zur_plugin_manager_append_provider(manager, manager->counters_plugin)) {
        zur_log_error("[plugins] Failed to append counters meta plug-in to the plug-in manager");
        zur_destroy_plugin_manager(manager);
        return nullptr;
    }
    manager->counter_buffer_size = counter_buffer_size;
    manager->event_buffer_size = event_buffer_size;
    std::lock_guard<std::mutex> lock(CurrentManagerMutex());
    g_current_manager.store(manager, std::memory_order_release);
    return manager;
}

void zur_destroy_plugin_manager(zur_plugin_manager_t* manager)
{
    if (!manager) return;
    {
        // No statistics reader may still be looking at it afterwards.
        std::lock_guard<std::mutex> lock(CurrentManagerMutex());
        zur_plugin_manager_t* expected = manager;
        g_current_manager.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
    plugin_runner_registry_destroy(manager->runner_registry);
    manager->runner_registry = nullptr;
    for (uint8_t i = 0; i < manager->num_contexts; ++i)
        zur_destroy_plugin_context(manager->contexts[i]);
    std::free(manager->contexts);
    manager->contexts = nullptr;
    manager->num_contexts = 0;
    zur_destroy_counters_plugin(manager->counters_plugin);
    for (uint8_t i = 0; i < manager->num_libraries; ++i)
        if (manager->libraries[i]) dlclose(manager->libraries[i]);
    std::free(manager->libraries);
    if (manager->destroy_command_history) manager->destroy_command_history(manager->command_history);
    delete manager;
}

void zur_plugin_manager_set_options(zur_plugin_manager_t* manager, zur_options_t* options)
{
    if (manager) manager->options = options;
}

void zur_plugin_manager_set_push_callback(zur_plugin_manager_t* manager, zur_push_data_cb_t push)
{
    if (manager) manager->push_callback = push;
}

void zur_plugin_manager_set_context(zur_plugin_manager_t* manager, zur_context_t* context)
{
    if (manager) manager->context = context;
}

void zur_plugin_manager_set_exit_on_load_error(zur_plugin_manager_t* manager, bool exit_on_error)
{
    if (manager) manager->exit_on_load_error = exit_on_error;
}

zur_plugin_context_t* zur_create_plugin_context(zur_event_provider_t* plugin)
{
    auto* context = static_cast<zur_plugin_context_t*>(std::calloc(1, sizeof(zur_plugin_context_t)));
    if (context) context->plugin = plugin;
    return context;
}

void zur_destroy_plugin_context(zur_plugin_context_t* context)
{
    if (!context) return;
    if (context->page_managers && context->sources)
        for (uint16_t i = 0; i < context->sources->count; ++i)
            ReleasePageManager(context->page_managers[i]);
    std::free(context->page_managers);
    zur_destroy_source_array(context->sources);
    std::free(context);
}

bool zur_plugin_manager_append_provider(zur_plugin_manager_t* manager, zur_event_provider_t* plugin)
{
    if (!manager || !plugin) return false;
    if (manager->num_contexts >= ZUR_PLUGIN_MANAGER_MAX_CONTEXTS) {
        zur_log_warning("[plugins] maximum number of plugins (%u) exceeded", ZUR_PLUGIN_MANAGER_MAX_CONTEXTS);
        return false;
    }
    zur_plugin_context_t* context = zur_create_plugin_context(plugin);
    if (!context) {
        zur_log_error("[plugins] Failed to create plugin context");
        return false;
    }
    auto* grown = static_cast<zur_plugin_context_t**>(
        std::realloc(manager->contexts, (manager->num_contexts + 1u) * sizeof(zur_plugin_context_t*)));
    if (!grown) {
        zur_log_error("[plugins] Failed to extend array of plugin context objs: %s", strerror(errno));
        zur_destroy_plugin_context(context);
        return false;
    }
    manager->contexts = grown;
    try {
        manager->status_cache.resize(manager->num_contexts + 1u);
    } catch (const std::bad_alloc&) {
        zur_log_error("[plugins] Failed to extend array of plugin context objs: %s", strerror(ENOMEM));
        zur_destroy_plugin_context(context);
        return false;
    }
    manager->contexts[manager->num_contexts++] = context;
    zur_plugin_manager_set_provider_status(manager, plugin->name, ZUR_PROVIDER_CREATED, nullptr);
    return true;
}

bool zur_plugin_context_initialize(zur_plugin_context_t* context, zur_type_system_t* type_system,
                                   struct ev_loop* loop, zur_push_data_cb_t push)
{
    if (!context || !context->plugin) return false;
    zur_event_provider_t* plugin = context->plugin;
    context->type_system = type_system;
    const uint8_t schemas_before = type_system ? type_system->num_schemas : 0;
    auto init = plugin->initialize_push ? plugin->initialize_push : plugin->initialize;
    if (!init || !init(plugin, type_system, loop, push)) {
        if (zur_plugin_manager_t* manager = g_initialising ? g_initialising : CurrentPluginManager())
            zur_plugin_manager_set_provider_status(manager, plugin->name, ZUR_PROVIDER_FAILED,
                                                   "Initialization failed");
        zur_log_debug("[plugins] initialization function returned error status '%s'", NameOf(context));
        while (type_system && type_system->num_schemas > schemas_before) {
            const uint8_t count = type_system->num_schemas;
            zur_type_system_remove_last_schema(type_system);
            if (type_system->num_schemas == count) break; // refused (published)
        }
        return false;
    }
    // A context initialised again gets pages for its new sources.
    if (context->page_managers && context->sources)
        for (uint16_t i = 0; i < context->sources->count; ++i)
            ReleasePageManager(context->page_managers[i]);
    std::free(context->page_managers);
    context->page_managers = nullptr;
    zur_destroy_source_array(context->sources);
    context->sources =
        plugin->get_sources ? plugin->get_sources(plugin) : zur_create_default_source_array("events");
    if (!context->sources) {
        zur_log_error("[plugins] Failed to enumerate sources of %s plugin", NameOf(context));
        return false;
    }
    context->enabled = true;
    context->initialized = true;
    return true;
}

bool zur_plugin_context_finalize(zur_plugin_context_t* context, zur_type_system_t*)
{
    if (!context || !context->plugin) return false;
    zur_event_provider_t* plugin = context->plugin;
    const bool stopped = plugin->stop ? plugin->stop(plugin) : true;
    if (!stopped) {
        zur_log_error("[plugins] Failed to stop plugin %s", NameOf(context));
        return false;
    }
    if (plugin->finalize) plugin->finalize(plugin);
    context->initialized = false;
    return true;
}

bool zur_plugin_manager_initialize(zur_plugin_manager_t* manager, zur_type_system_t* type_system,
                                   struct ev_loop* loop)
{
    if (!manager || !type_system) return false;
    int initialized = 0;
    g_initialising = manager;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (context->initialized && !zur_plugin_context_finalize(context, type_system))
            zur_log_warning("[plugins] could not finalize plugin '%s'", NameOf(context));
        if (context->initialized) {
            ++initialized;
            continue;
        }
        if (zur_plugin_context_initialize(context, type_system, loop, manager->push_callback))
            ++initialized;
        else
            zur_log_warning("[plugins] could not initialize plugin '%s'", NameOf(context));
    }

    g_initialising = nullptr;
    zur_type_system_update_md5_hashes(type_system);
    if (initialized + zur_counters_plugin_initialize_providers(manager->counters_plugin, nullptr, nullptr) ==
        0) {
        zur_log_error("[plugins] no provider plugins successfully initialized.");
        return false;
    }

    uint8_t id[ZUR_SCHEMA_ID_SIZE] = {};
    if (!zur_type_system_fill_counter_schema_id(type_system, id)) {
        zur_log_error("[plugins] failed to fill counters schema ID");
        return false;
    }
    char id_text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    for (size_t b = 0; b < ZUR_SCHEMA_ID_SIZE; ++b)
        snprintf(id_text + 2 * b, 3, "%02x", id[b]);
    if (zur_context_set_counters_schema_id) zur_context_set_counters_schema_id(manager->context, id_text);

    zur_page_managers_array_t* shared = zur_create_page_managers_array(0);
    if (!shared) {
        zur_log_debug("[plugins] failed to allocate page managers array");
        return false;
    }
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized || context->page_managers) continue;
        if (!CreateSourceBuffers(manager, context, shared)) {
            zur_log_error("[plugins] Failed to create per source buffers for %s plugin", NameOf(context));
            ReleaseSharedList(shared);
            return false;
        }
    }
    ReleaseSharedList(shared);
    return true;
}

bool zur_plugin_manager_start(zur_plugin_manager_t* manager)
{
    if (!manager) return false;
    bool ok = true;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized) continue;
        zur_event_provider_t* plugin = context->plugin;
        if (plugin->start && plugin->start(plugin)) {
            context->started = true;
            SetContextStatus(manager, i, ZUR_PROVIDER_RUNNING, "Running");
        } else {
            SetContextStatus(manager, i, ZUR_PROVIDER_FAILED, "Start failed");
            ok = false;
        }
    }
    return ok;
}

bool zur_plugin_manager_progress(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed, void* user_data)
{
    if (!manager) return true;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        if (ShutdownRequested()) break;
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized || !context->enabled || context->plugin->initialize_push) continue;
        if (RunContextRounds(context, feed, user_data))
            SetContextStatus(manager, i, ZUR_PROVIDER_RUNNING, "Running");
        else
            SetContextStatus(manager, i, ZUR_PROVIDER_FAILED, "Provider disabled on fatal error.");
    }
    return true;
}

bool zur_plugin_manager_get_more_data(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed,
                                      void* user_data)
{
    if (!manager) return true;
    bool ok = true;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized || !context->enabled || !context->more_data_pending) continue;
        if (!RunContextRounds(context, feed, user_data)) ok = false;
    }
    return ok;
}

bool zur_plugin_manager_progress_single_context(zur_plugin_context_t* context, zur_plugin_feed_cb_t feed,
                                                void* user_data)
{
    if (!context) return false;
    return RunContextRounds(context, feed, user_data);
}

bool zur_plugin_context_force_feed(zur_plugin_context_t* context, zur_plugin_feed_cb_t feed, void* user_data)
{
    if (!context || !context->page_managers || !context->sources) return true;
    for (uint16_t i = 0; i < context->sources->count; ++i) {
        zur_page_manager_t* page_manager = context->page_managers[i];
        zur_data_page_t* page = zur_page_manager_current_page(page_manager);
        if (page) {
            PadPage(page);
            if (!feed || !feed(user_data, page)) return false;
        }
        zur_page_manager_swap_pages(page_manager);
    }
    return true;
}

bool zur_plugin_manager_force_feed(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed, void* user_data)
{
    if (!manager) return true;
    bool ok = true;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized || !context->enabled) continue;
        if (!zur_plugin_context_force_feed(context, feed, user_data)) ok = false;
    }
    return ok;
}

void zur_plugin_manager_kept_data_feed(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed,
                                       void* user_data)
{
    if (!manager) return;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized || !context->enabled || !context->page_managers || !context->sources)
            continue;
        for (uint16_t s = 0; s < context->sources->count; ++s) {
            zur_data_page_t* page = zur_page_manager_current_page(context->page_managers[s]);
            if (!page || page->filled_bytes <= ZUR_DATA_PAGE_HEADER_SIZE) continue;
            if (!feed || !feed(user_data, page)) return;
        }
    }
}

bool zur_plugin_manager_stop(zur_plugin_manager_t* manager)
{
    if (!manager) return false;
    plugin_runner_registry_stop_all(manager->runner_registry);
    bool ok = true;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context->initialized) continue;
        zur_event_provider_t* plugin = context->plugin;
        if (context->started) {
            if (plugin->stop && !plugin->stop(plugin))
                ok = false;
            else
                context->started = false;
        }
        if (plugin->finalize) plugin->finalize(plugin);
    }
    return ok;
}

zur_plugin_context_t* zur_plugin_manager_find_context(zur_plugin_manager_t* manager, const char* name)
{
    if (!manager || !name) return nullptr;
    for (uint8_t i = 0; i < manager->num_contexts; ++i)
        if (std::strcmp(NameOf(manager->contexts[i]), name) == 0) return manager->contexts[i];
    return nullptr;
}

void zur_plugin_manager_set_provider_status(zur_plugin_manager_t* manager, const char* key, int32_t status,
                                            const char* message)
{
    if (!manager || !key) return;
    manager->provider_status.Set(key, status, message);
    ++manager->status_generation;
}

const zur_provider_info_t* zur_plugin_manager_get_provider_info(zur_plugin_manager_t* manager,
                                                                const char* key)
{
    if (!manager || !key) return nullptr;
    try {
        return manager->provider_status.Find(key);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
