#pragma once

// The Elasticsearch exporter plug-in object: inline mode sends on the
// caller's thread, worker mode serialises there and queues the batches for
// the outbound worker. Start, progress and stop hold the plug-in mutex.

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/zur_dict.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "exporters/tarnel/zur_elk_service.h"
#include "serializers/zur_elk_serializer.h"

namespace tarnel_exporter {

constexpr uint64_t kWorkerCapacity = 4096;

struct Plugin {
    std::mutex mutex;
    int32_t threading = 0; // 1 worker, 0 inline
    zur::data::ElkSerializer serializer;
    std::string node_tag;
    std::unique_ptr<zur::exporter::ElkService> service;
    std::unique_ptr<zur::exporter::OutboundWorker> worker;

    bool Start();
    bool Progress(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager);
    void Stop();
    ~Plugin();
};

// Null when the plug-in is not to run; logs why.
Plugin* Create(const zur_custom_options* options);

} // namespace tarnel_exporter
