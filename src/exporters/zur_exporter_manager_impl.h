#pragma once

// The manager and instance records, shared by the manager and the status
// report. The registry mutex guards `registered`; instance counters are
// atomic because the report reads them while pages are fed.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "exporters/zur_exporter_api.h"
#include "exporters/zur_exporter_manager.h"
#include "exporters/zur_multirate_manager.h"

namespace zur::exporter {

struct ExporterInstance {
    void* library = nullptr;
    const zur_exporter_api_t* api = nullptr;
    zur_exporter_handle_t handle = nullptr;
    char* name = nullptr;
    ExporterInstance* next = nullptr;
    int32_t multirate_index = -1;
    std::atomic<uint64_t> exported_pages{0};
    std::atomic<uint64_t> exported_bytes{0};
    zur_custom_options* options = nullptr;
    const char* options_prefix = nullptr;
};

// The process-wide mutex and the manager registered last.
std::mutex& ManagerMutex();
zur_exporter_manager_t*& RegisteredManager();

} // namespace zur::exporter

struct zur_exporter_manager {
    uint8_t flags = 0; // bit 0 created, bit 1 started
    zur_metadata_storage_t* storage = nullptr;
    zur_multirate_manager_t* multirate = nullptr;
    zur_data_router_t* router = nullptr;
    zur::exporter::ExporterInstance* head = nullptr;
    uint64_t start_time = 0;
};

constexpr uint8_t kManagerCreated = 1u;
constexpr uint8_t kManagerStarted = 2u;
