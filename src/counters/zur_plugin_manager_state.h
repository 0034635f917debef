#pragma once

// The plug-in manager's record, for the code that works on it (loader,
// tick, commands, actions). Owned and threaded as zur_plugin_manager.h
// says.

#include <cstdint>
#include <mutex>
#include <vector>

#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_runner_registry_api.h"
#include "counters/zur_provider_status.h"

namespace zur::plugins {

// The status a context was last given by the manager, so that a tick that
// changes nothing takes no lock and allocates nothing.
struct ContextStatusCache {
    uint64_t generation = 0; // 0: nothing cached
    int32_t status = -1;
    const char* message = nullptr; // a static text
};

} // namespace zur::plugins

struct zur_plugin_manager {
    uint8_t num_contexts = 0;
    zur_plugin_context_t** contexts = nullptr; // entry 0: the counters meta-plug-in
    zur_event_provider_t* counters_plugin = nullptr;
    plugin_runner_registry_t* runner_registry = nullptr;
    uint8_t num_libraries = 0;
    void** libraries = nullptr; // dlopen handles
    uint64_t counter_buffer_size = 0;
    uint64_t event_buffer_size = 0;
    zur_options_t* options = nullptr; // borrowed
    zur_context_t* context = nullptr; // the owner
    // Accepted on/off commands; kept by the action code, which installs the
    // release hook.
    void* command_history = nullptr;
    void (*destroy_command_history)(void* history) = nullptr;
    zur::plugins::ProviderStatusTable provider_status;
    zur_push_data_cb_t push_callback = nullptr;
    bool exit_on_load_error = false;

    // Bumped by every status write that does not go through the cache.
    uint64_t status_generation = 1;
    std::vector<zur::plugins::ContextStatusCache> status_cache; // per context
};

namespace zur::plugins {

// The process-wide manager (the most recently created), or null. Readers on
// other threads hold CurrentManagerMutex() while they use it; destruction
// takes it to clear the pointer.
zur_plugin_manager_t* CurrentPluginManager();
std::mutex& CurrentManagerMutex();

// Sets the status of context `index` unless the manager gave it exactly
// this status last and nobody wrote a status since.
void SetContextStatus(zur_plugin_manager_t* manager, uint8_t index, int32_t status, const char* message);

} // namespace zur::plugins
