// The shutdown flag, and stand-in bodies for the context's feed, schema
// and page services until the collector context replaces them.

#include "context/zur_context_services.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "common/zur_log.h"

namespace {

std::atomic<bool> g_shutdown_requested{false};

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
    return zur_context_feed_consumers_impl(static_cast<zur_context_t*>(context), page, nullptr);
}

bool zur_context_feed_consumers_impl(zur_context_t*, zur_data_page_t* page, zur_type_system_t*)
{
    // No consumers exist yet: every page is taken.
    return page != nullptr;
}

bool zur_context_force_push_data_cb(const char* provider_name, void*)
{
    zur_log_error("[%s] Cannot find provider '%s'", "zur_context_force_push_data_cb",
                  provider_name ? provider_name : "");
    return false;
}

bool zur_context_ready_to_feed_consumers(zur_context_t* context)
{
    return context != nullptr;
}

bool zur_context_write_schema(zur_context_t*, zur_type_system_t*)
{
    return true;
}

int zur_context_send_data_schema(zur_context_t*, zur_type_system_t*)
{
    return 0;
}

bool zur_context_register_data_pages(zur_context_t*, zur_page_manager_t*, const char*)
{
    zur_log_debug("[context] Skipping data pages registration: standalone mode");
    return true;
}

bool zur_context_is_standalone(zur_context_t*)
{
    return true;
}

bool zur_context_is_connected_to_yrn(zur_context_t*)
{
    return false;
}

// Stand-in storage: one text for the process until the context holds it.
namespace {
std::mutex g_schema_id_mutex;
std::string g_schema_id;
} // namespace

void zur_context_set_counters_schema_id(zur_context_t*, const char* id_text)
{
    std::lock_guard<std::mutex> lock(g_schema_id_mutex);
    try {
        g_schema_id = id_text ? id_text : "";
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Unable to store the counters schema id");
    }
}

const char* zur_context_get_counters_schema_id(zur_context_t*)
{
    std::lock_guard<std::mutex> lock(g_schema_id_mutex);
    return g_schema_id.c_str();
}
