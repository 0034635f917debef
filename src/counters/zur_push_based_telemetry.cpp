#include "counters/zur_push_based_telemetry.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/zur_log.h"
#include "counters/zur_collector_services.h"
#include "data/zur_schema.h"

// Test executables of this folder link without the collector context; the
// runner tests link recording fakes in its place.
#pragma weak zur_context_is_connected_to_yrn
#pragma weak zur_context_send_data_schema
#pragma weak zur_context_register_data_pages

namespace zur::push_based_telemetry {

namespace {

using AppGetContext = zur_context_t* (*)();

bool IsConnected(zur_context_t* context)
{
    return zur_context_is_connected_to_yrn && zur_context_is_connected_to_yrn(context);
}

} // namespace

zur_context_t* getZurContext()
{
    void* symbol = dlsym(RTLD_DEFAULT, "zur_app_get_context");
    if (!symbol) return nullptr;
    return reinterpret_cast<AppGetContext>(symbol)();
}

zur_page_manager_t* getPageManager(uint32_t block_size, uint32_t page_size, const char* name)
{
    if (!name) {
        zur_log_error("[common] Page manager name is null");
        return nullptr;
    }
    zur_page_allocation_t allocation;
    std::memset(&allocation, 0, sizeof(allocation));
    std::strncpy(allocation.name, name, sizeof(allocation.name) - 1);
    return zur_create_page_manager(2, block_size, page_size, &allocation);
}

void waitForYrnConnection(std::atomic<bool>& running, zur_context_t* context)
{
    bool first = true;
    while (running.load() && !IsConnected(context)) {
        if (first) {
            zur_log_debug(
                "[common] zur context is not connected, waiting for connection before provider will start");
            first = false;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

bool registerDataPages(zur_context_t* context, zur_type_system_t* type_system, zur_page_manager_t* manager,
                       const std::string& name, std::string& error)
{
    if (!zur_context_send_data_schema || zur_context_send_data_schema(context, type_system) != 0) {
        error = "Failed to send schema to YRN";
        return false;
    }
    char* id = nullptr;
    if (type_system && type_system->counters_schema)
        id = zur_schema_id_string(type_system->counters_schema->schema_id);
    zur_log_info("[common] [%s] Schema sent to YRN (%s)", name.c_str(), id ? id : "(null)");
    std::free(id);
    if (!zur_context_register_data_pages ||
        !zur_context_register_data_pages(context, manager, name.c_str())) {
        error = "Failed to register data pages to YRN";
        return false;
    }
    return true;
}

} // namespace zur::push_based_telemetry
