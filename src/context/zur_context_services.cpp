// The shutdown flag, the collection tick and the consumer feed of the
// collector context, and the page and schema services that producers call.

#include "context/zur_context_services.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/zur_client.h"
#include "common/zur_file_replace.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "context/zur_context_api.h"
#include "context/zur_context_state.h"
#include "counters/zur_plugin_manager_state.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_schema_json.h"

namespace {

std::atomic<bool> g_shutdown_requested{false};

constexpr unsigned char kPadByte = 0x2D;
constexpr size_t kPageHeaderSize = 720;

bool ConsumersAttached(const zur_context_t* context)
{
    return (context->communicator && zur_communicator_is_connected(context->communicator)) ||
           context->data_writer || context->pt_exporter || context->exporter_manager;
}

void StampPage(zur_data_page_t* page)
{
    if (page->last_timestamp == 0) zur_data_page_update_last_timestamp(page);
    zur_log_debug("[context] page %p: first_ts %lu last_ts = %lu", static_cast<void*>(page),
                  static_cast<unsigned long>(page->first_timestamp),
                  static_cast<unsigned long>(page->last_timestamp));
}

void PadPage(zur_data_page_t* page)
{
    if (page->filled_bytes < page->page_size)
        memset(reinterpret_cast<unsigned char*>(page) + page->filled_bytes, kPadByte,
               page->page_size - page->filled_bytes);
}

const zur_type_definition_t* ViewTypeDefinition(const void* user_data, const zur_schema_block_t* block,
                                                const zur_event_header_t* header)
{
    return zur_type_system_exporter_get_type_definition(static_cast<const zur_type_system_t*>(user_data),
                                                        block, header);
}

const char* ViewProviderName(const void* user_data, const uint8_t* schema_id)
{
    return zur_type_system_exporter_provider_name(static_cast<const zur_type_system_t*>(user_data),
                                                  schema_id);
}

bool ViewGroupNames(const void* user_data, const uint8_t* counters_schema_id,
                    zur_group_name_visitor_t visitor, void* visitor_context)
{
    return zur_type_system_exporter_visit_group_names(static_cast<const zur_type_system_t*>(user_data),
                                                      counters_schema_id, visitor, visitor_context);
}

bool Feed(zur_context_t* context, zur_data_page_t* page, zur_type_system_t* type_system)
{
    StampPage(page);
    PadPage(page);
    std::lock_guard<std::mutex> lock(context->feed_mutex);
    if (context->data_writer) {
        zur_log_debug("[context] Writing data to local file...");
        if (!zur_writer_on_data_page(context->data_writer, page, type_system)) {
            zur_log_error("[context] failed to write data page from source %s:%s", page->source_id,
                          page->source_tag);
            return false;
        }
    }
    // A source that cannot be read must not hold the page back: the writer
    // has it already and the later consumers still need it.
    if (context->metadata_storage && !zur_metadata_storage_refresh(context->metadata_storage)) {
        static zur::common::RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_ERROR)) zur_log_error("[context] failed to refresh metadata storage");
    }
    if (context->pt_exporter &&
        !zur_pt_exporter_export_data_page(context->pt_exporter, page, type_system, nullptr)) {
        zur_log_error("[context] failed to export data page to prometheus from source %s:%s", page->source_id,
                      page->source_tag);
        return false;
    }
    if (zur_is_shutdown_requested()) return true;
    if (context->exporter_manager) {
        zur_exporter_schema_manager_t view{};
        view.get_type_definition = ViewTypeDefinition;
        view.user_data = type_system;
        view.get_provider_name = ViewProviderName;
        view.visit_group_names = ViewGroupNames;
        if (!zur_exporter_manager_progress(context->exporter_manager, page, &view)) {
            zur_log_error("[context] export manager failed to export data page from source %s:%s",
                          page->source_id, page->source_tag);
            return false;
        }
    }
    if (zur_is_shutdown_requested() || !context->communicator ||
        !zur_communicator_is_connected(context->communicator))
        return true;
    if (page->allocation.kind == ZUR_PAGE_ALLOCATION_SHARED) {
        char name[ZUR_PAGE_ALLOCATION_NAME_SIZE + 1] = {};
        std::memcpy(name, page->allocation.name, ZUR_PAGE_ALLOCATION_NAME_SIZE);
        zur_log_debug("[context] Sending SHARED data page to the remote client... %s idx=%d", name,
                      page->allocation.index);
    } else {
        zur_log_debug("[context] Sending data page to the remote client... ");
    }
    StampPage(page);
    // The peer holds the page until it sends DATA_RETRIEVED; the page
    // manager skips it meanwhile.
    const bool raised = zur_data_page_lock_raise(page);
    if (zur_communicator_send_data_page(context->communicator, page) != 0) {
        if (raised) zur_data_page_lock_lower(page);
        // The statistics line's failure count: announcements that failed.
        if (context->statistics.failures != UINT16_MAX) ++context->statistics.failures;
        return false;
    }
    const auto* first_block = reinterpret_cast<const unsigned char*>(page) + kPageHeaderSize;
    if (page->page_size > kPageHeaderSize + 4 && first_block[3] == 'S') {
        context->statistics.event_bytes_sent += page->page_size;
    } else {
        context->statistics.counter_bytes_sent += page->page_size;
    }
    return true;
}

} // namespace

bool zur_is_shutdown_requested(void)
{
    return g_shutdown_requested.load(std::memory_order_acquire);
}

void zur_request_shutdown(void)
{
    g_shutdown_requested.store(true, std::memory_order_release);
}

bool zur_context_feed_consumers(void* context, zur_data_page_t* page)
{
    auto* ctx = static_cast<zur_context_t*>(context);
    return zur_context_feed_consumers_impl(ctx, page, ctx ? ctx->type_system : nullptr);
}

bool zur_context_feed_consumers_impl(zur_context_t* context, zur_data_page_t* page,
                                     zur_type_system_t* type_system)
{
    if (!context || !page) {
        zur_log_error("[context] %s: missing context or page", "zur_context_feed_consumers_impl");
        return false;
    }
    try {
        return Feed(context, page, type_system);
    } catch (const std::exception& e) {
        zur_log_error("[context] %s: %s", "zur_context_feed_consumers_impl", e.what());
        return false;
    }
}

void zur_context_close_expired_data_files(zur_context_t* context)
{
    if (!context) return;
    std::lock_guard<std::mutex> lock(context->feed_mutex);
    if (context->data_writer) zur_data_writer_close_expired_files(context->data_writer, zur_take_timestamp());
}

void zur_context_close_source_data_file(zur_context_t* context, const char* source_id, const char* source_tag)
{
    if (!context || !source_id || !source_tag) return;
    std::lock_guard<std::mutex> lock(context->feed_mutex);
    if (context->data_writer) zur_data_writer_close_source(context->data_writer, source_id, source_tag);
}

bool zur_context_feed_data_writer(void* user_data, zur_data_page_t* page)
{
    auto* context = static_cast<zur_context_t*>(user_data);
    if (!context || !page) return false;
    zur_log_debug("[context] zur_context_feed_data_writer with data page %p, size = %zu, filled bytes = %zu",
                  static_cast<void*>(page), static_cast<size_t>(page->page_size),
                  static_cast<size_t>(page->filled_bytes));
    StampPage(page);
    PadPage(page);
    if (!context->data_writer) return true;
    zur_log_debug("[context] Writing data to local file on shutdown...");
    if (!zur_writer_on_data_page(context->data_writer, page, context->type_system)) {
        zur_log_error("[context] failed to write data page from source %s:%s", page->source_id,
                      page->source_tag);
        return false;
    }
    return true;
}

void zur_context_switch_cpu(zur_context_t* context)
{
    if (!context) return;
    // Step through the CPUs the context was created on; with every CPU
    // allowed that is index + 1 modulo the online CPUs.
    const std::vector<uint16_t>& allowed = context->allowed_cpus;
    const long count = allowed.empty() ? context->cpu_count : static_cast<long>(allowed.size());
    if (count <= 0) return;
    context->cpu_index = static_cast<uint32_t>((context->cpu_index + 1) % count);
    const unsigned cpu = allowed.empty() ? context->cpu_index : allowed[context->cpu_index];
    if (cpu < CPU_SETSIZE) CPU_SET(cpu, &context->cpu_set);
    if (sched_setaffinity(0, sizeof(context->cpu_set), &context->cpu_set) != 0 &&
        !context->cpu_switch_failure_logged) {
        // Once per context: the tick would repeat it every period.
        const int error = errno;
        context->cpu_switch_failure_logged = true;
        zur_log_warning("[context] Could not move the collection thread to CPU %u: %s (errno %d)", cpu,
                        strerror(error), error);
    }
    if (cpu < CPU_SETSIZE) CPU_CLR(cpu, &context->cpu_set);
}

bool zur_context_collection_tick(void* user_data)
{
    auto* context = static_cast<zur_context_t*>(user_data);
    if (!context) return false;
    ++context->statistics.ticks;
    if (zur_is_shutdown_requested()) {
        zur_log_info("[context] Shutdown requested, exiting collection loop.");
        return false;
    }
    if (!ConsumersAttached(context) && !context->collect_on_idle) {
        if (context->spread_workload) zur_context_switch_cpu(context);
        if (context->idle_time_limit_usec == 0) return true;
        uint64_t now = zur_take_timestamp();
        uint64_t idle = now > context->statistics.start_time ? now - context->statistics.start_time : 0;
        if (idle >= context->idle_time_limit_usec) {
            zur_log_warning("[context] Idle time %.1f exceeded limit %.1f. Stopping collector.",
                            static_cast<double>(static_cast<float>(idle) / 1000000),
                            static_cast<double>(static_cast<float>(context->idle_time_limit_usec) / 1000000));
            return false;
        }
        return true;
    }
    if (context->sync_time_limit_usec != 0) {
        uint64_t now = zur_take_timestamp();
        uint64_t since =
            now >= context->statistics.last_sync_time ? now - context->statistics.last_sync_time : 0;
        if (since + 500 >= context->sync_time_limit_usec) {
            zur_log_debug("[context] Collecting for too long (%.1f sec). will feed consumers.",
                          static_cast<double>(since + 500) / 1000000);
            zur_plugin_manager_force_feed(context->plugin_manager, zur_context_feed_consumers, context);
            context->statistics.last_sync_time = now;
        }
    }
    bool result = zur_plugin_manager_progress(context->plugin_manager, zur_context_feed_consumers, context);
    if (context->spread_workload) zur_context_switch_cpu(context);
    return result;
}

bool zur_context_force_push_data_cb(const char* provider_name, void* user_data)
{
    auto* context = static_cast<zur_context_t*>(user_data);
    const char* name = provider_name ? provider_name : "";
    zur_plugin_manager_t* manager = context ? context->plugin_manager : nullptr;
    if (manager) {
        for (uint8_t i = 0; i < manager->num_contexts; ++i) {
            zur_plugin_context_t* plugin_context = manager->contexts[i];
            if (!plugin_context || !plugin_context->plugin || !plugin_context->plugin->name ||
                strcmp(plugin_context->plugin->name, name) != 0)
                continue;
            if (!zur_plugin_manager_progress_single_context(plugin_context, zur_context_feed_consumers,
                                                            context)) {
                zur_log_error("[%s] Progress failed for provider '%s'", "zur_context_force_push_data_cb",
                              name);
                return false;
            }
            return true;
        }
    }
    zur_log_error("[%s] Cannot find provider '%s'", "zur_context_force_push_data_cb", name);
    return false;
}

bool zur_context_ready_to_feed_consumers(zur_context_t* context)
{
    return context && context->ready_to_feed.load();
}

bool zur_context_write_schema(zur_context_t* context, zur_type_system_t* type_system)
{
    if (!context || !context->schema_writer) return true;
    json_value_t* schema = zur_type_system_jsonify(type_system);
    if (!schema) {
        zur_log_error("[context] Failed to serialize type system to JSON for schema writing");
        return false;
    }
    bool written = zur_schema_writer_on_schema(context->schema_writer, schema);
    json_value_free(schema);
    if (!written) zur_log_error("[context] Failed to write schema");
    return written;
}

int zur_context_send_data_schema(zur_context_t* context, zur_type_system_t* type_system)
{
    if (!context || !context->communicator) return 1;
    char* text = zur_type_system_serialize(type_system, true);
    if (!text) {
        zur_log_error("[context] Failed to serialize schema collection");
        return 45;
    }
    zur_message_t* message = zur_message_data_schema(text);
    free(text);
    if (!message) {
        zur_log_error("[context] Failed to allocate data schema message: %s", strerror(ENOMEM));
        return 1;
    }
    int status;
    {
        std::lock_guard<std::mutex> lock(context->feed_mutex);
        status = zur_communicator_send_message(context->communicator, message);
    }
    if (status == 0) zur_context_push_metadata_json(context);
    return status;
}

bool zur_context_register_data_pages(zur_context_t* context, zur_page_manager_t* manager, const char* reason)
{
    if (!context || context->standalone || !context->communicator) {
        zur_log_debug("[context] Skipping data pages registration: standalone mode");
        return true;
    }
    if (!manager) return false;
    std::lock_guard<std::mutex> lock(context->feed_mutex);
    for (uint8_t i = 0; i < manager->num_pages; ++i) {
        if (!zur_communicator_register_data_page(context->communicator, manager->pages[i])) {
            zur_log_error("[context] communicator failed to register page %p",
                          static_cast<void*>(manager->pages[i]));
            return false;
        }
    }
    if (reason) {
        zur_log_info("[context] Sending remote pages (%s)", reason);
    } else {
        zur_log_info("[context] Sending remote pages");
    }
    // Announced now only to a peer that is there: an announcement without an
    // endpoint fails, yet would mark the page announced, and the next
    // aggregator would never learn of it.
    if (zur_communicator_client_connected(context->communicator))
        on_message_get_remote_pages(nullptr, context->communicator);
    return true;
}

bool zur_context_unregister_data_pages(zur_context_t* context, zur_page_manager_t* manager)
{
    if (!context) {
        zur_log_error("[context] zur_context_unregister_data_pages: ctx is null");
        return false;
    }
    if (!manager) {
        zur_log_error("[context] zur_context_unregister_data_pages: page_manager is null");
        return false;
    }
    if (context->standalone || !context->communicator) {
        zur_log_debug("[context] Skipping data pages unregistration: standalone mode");
        return true;
    }
    std::lock_guard<std::mutex> lock(context->feed_mutex);
    for (uint8_t i = 0; i < manager->num_pages; ++i)
        if (!zur_communicator_unregister_data_page(context->communicator, manager->pages[i]))
            zur_log_warning("[context] communicator failed to unregister page %p",
                            static_cast<void*>(manager->pages[i]));
    return true;
}

void zur_context_push_metadata_json(zur_context_t* context)
{
    if (!context || !context->communicator) return;
    zur_context_save_metadata_file(context);
    if (!zur_communicator_is_connected(context->communicator)) {
        zur_log_debug("[context] YRN not connected, skip pushing metadata JSON file");
        return;
    }
    if (!context->metadata_storage) {
        zur_log_debug("[context] No metadata storage available");
        return;
    }
    char* json = zur_metadata_storage_serialize_json(context->metadata_storage);
    if (!json || !*json) {
        zur_log_debug("[context] Serialized metadata JSON is empty");
        free(json);
        return;
    }
    std::string name;
    if (!zur::context::MetadataFileName(&name)) {
        zur_log_warning("[context] Failed to get host name");
        free(json);
        return;
    }
    const size_t size = strlen(json);
    zur_message_t* message = zur_message_file(name.c_str(), json, size);
    free(json);
    if (!message) return;
    const int status = zur_communicator_send_message(context->communicator, message);
    if (status != 0) {
        zur_log_warning("[context] Failed to send metadata JSON file (status=%d)", status);
    } else {
        zur_log_info("[context] Sent metadata JSON file '%s' (size=%zu)", name.c_str(), size);
    }
}

void zur_context_save_metadata_file(zur_context_t* context)
{
    if (!context || !context->metadata_storage || context->metadata_folder.empty()) return;
    char* json = zur_metadata_storage_serialize_json(context->metadata_storage);
    if (!json || !*json) {
        zur_log_debug("[context] Serialized metadata JSON is empty, skipping save");
        free(json);
        return;
    }
    std::string name;
    std::string path;
    try {
        if (!zur::context::MetadataFileName(&name)) {
            free(json);
            return;
        }
        path = context->metadata_folder + "/" + name;
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Failed to allocate full path for metadata file");
        free(json);
        return;
    }
    // Replaced whole (temporary file beside it, then a rename): a write cut
    // short by a full disk or a crash must not leave the host's metadata
    // cut, the next start loads it.
    try {
        std::string error;
        switch (zur::common::FileReplacer::replace(path, json, &error)) {
        case zur::common::ReplaceStatus::kOk: break;
        case zur::common::ReplaceStatus::kCannotOpen:
            zur_log_error("[context] Failed to open metadata file '%s' for writing: %s", path.c_str(),
                          error.c_str());
            break;
        case zur::common::ReplaceStatus::kCannotWrite:
            zur_log_error("[context] Failed to write metadata file '%s': %s", path.c_str(), error.c_str());
            break;
        }
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Failed to write metadata file '%s': %s", path.c_str(), strerror(ENOMEM));
    }
    free(json);
}

zur_metadata_storage_t* zur_context_get_metadata_storage(zur_context_t* context)
{
    return context ? context->metadata_storage : nullptr;
}

void zur_context_set_metadata_storage(zur_context_t* context, zur_metadata_storage_t* storage)
{
    if (!context) return;
    if (context->metadata_storage && context->metadata_storage != storage)
        zur_metadata_storage_destroy(context->metadata_storage);
    context->metadata_storage = storage;
}

bool zur_context_is_standalone(zur_context_t* context)
{
    return !context || context->standalone;
}

bool zur_context_is_connected_to_yrn(zur_context_t* context)
{
    return context && context->communicator && zur_communicator_is_connected(context->communicator);
}

namespace zur::context {

bool MetadataFileName(std::string* name)
{
    char host[kMetadataNameSize] = {};
    if (!zur_get_hostname(host, sizeof(host))) return false;
    std::string text = std::string(host) + ".metadata.json";
    if (text.size() >= kMetadataNameSize) return false;
    // The name is joined to the metadata folder: a host name taken from the
    // environment must not lead the file out of it.
    if (text.find('/') != std::string::npos) {
        zur_log_warning("[context] Host name '%s' cannot name a metadata file", host);
        return false;
    }
    *name = std::move(text);
    return true;
}

} // namespace zur::context

namespace {

// A plug-in manager that runs without a context (tools, tests) still
// reports its id.
std::mutex g_contextless_id_mutex;
std::string g_contextless_id;

} // namespace

void zur_context_set_counters_schema_id(zur_context_t* context, const char* id_text)
{
    std::mutex& mutex = context ? context->schema_id_mutex : g_contextless_id_mutex;
    std::string& id = context ? context->schema_id : g_contextless_id;
    std::lock_guard<std::mutex> lock(mutex);
    try {
        id = id_text ? id_text : "";
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Unable to store the counters schema id");
    }
}

const char* zur_context_get_counters_schema_id(zur_context_t* context)
{
    std::mutex& mutex = context ? context->schema_id_mutex : g_contextless_id_mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return context ? context->schema_id.c_str() : g_contextless_id.c_str();
}
