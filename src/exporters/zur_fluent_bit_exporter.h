#pragma once

// One Fluent Bit destination: an output plug-in name, host and port, its
// parameters and record layout, bound to the outside forwarding library
// ("libskein_api.so": init, add_data, finalize) that delivers records to
// that output. Each destination loads the library itself and holds its own
// handle. Callers must not use one destination from two threads at once.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "common/zur_string_array.h"
#include "data/zur_counters_schema.h"
#include "exporters/zur_fb_config.h"
#include "exporters/zur_msgpack_buffer.h"
#include "exporters/zur_opaque_events_extractor.h"
#include "sets/zur_cset_file.h"

namespace zur {

class FluentBitExporter {
public:
    using InitFn = uint64_t (*)(const char* plugin, const char* host, const char* port, const void* params,
                                const char* kind);
    using AddDataFn = int (*)(uint64_t handle, const void* data, size_t length);
    using FinalizeFn = int (*)(uint64_t handle);

    // Loads the forwarding library and starts the opaque events processing.
    FluentBitExporter();
    ~FluentBitExporter();
    FluentBitExporter(const FluentBitExporter&) = delete;
    FluentBitExporter& operator=(const FluentBitExporter&) = delete;

    bool SharedObjectAPILoaded() const { return lib_handle_ != nullptr; }
    void setPluginWithDefaultHostAndPort(const char* plugin);
    void setHostAndPort(const char* host, uint16_t port);
    void setExportParams(fluentbit_export_parameters_t* params) { export_params_ = params; }
    void setMsgpackDataLayout(const char* layout);
    void setSourceTagList(const zur_string_array_t* list);
    zur_counter_set_t* getCset(const zur_counters_schema_t* schema, const char* file);
    void createCounterSet(const zur_counters_schema_t* schema, const char* file);
    bool connectToFlb();
    bool closeConnection();
    bool exportMsgpackBuffer(const zur_msgpack_sbuffer* buffer);

    static bool ProcessOpaqueEventClb(zur_opaque_events_extractor_recipient_ctx* context,
                                      const char* source_id, const char* source_tag,
                                      const zur_custom_options* metadata, const uint8_t* app_id,
                                      uint64_t value1, uint64_t value2, const void* data, uint32_t size);

    const std::string& pluginName() const { return plugin_name_; }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    const std::string& msgpackDataLayout() const { return msgpack_data_layout_; }
    bool isConnected() const { return connected_; }

private:
    void LoadLibrary();
    void StartOpaqueProcessing();
    // add_data with the handle; refused (rate-limited warning) while there
    // is no handle, as the library cannot deliver for handle 0.
    void Send(const void* data, size_t length);

    std::string plugin_name_ = "forward";
    std::string host_;
    std::vector<std::string> source_tags_;
    bool export_counters_ = false;
    uint16_t port_ = 24224;
    fluentbit_export_parameters_t* export_params_ = nullptr;
    std::string msgpack_data_layout_;
    uint64_t api_handle_ = 0;
    void* lib_handle_ = nullptr;
    InitFn init_fn_ = nullptr;
    AddDataFn add_data_fn_ = nullptr;
    FinalizeFn finalize_fn_ = nullptr;
    zur_counter_set_t* counter_set_ = nullptr;
    bool connected_ = false;
    std::vector<zur_counter_set_t*> counter_sets_;
    std::map<std::string, size_t> cset_index_by_schema_id_;
    bool raw_output_ = false;
    zur_opaque_events_extractor_t* opaque_extractor_ = nullptr;
};

// Source-tag selection of a page: every page without accepted tags; an
// untagged page only when "counters" is accepted; else an exact match.
bool is_source_tag_exported(const char* tag, const std::vector<std::string>& accepted, bool export_counters);

} // namespace zur
