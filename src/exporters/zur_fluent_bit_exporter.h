#pragma once

// One Fluent Bit destination: an output plug-in name, host and port, its
// parameters and record layout, bound to the outside forwarding library
// ("libskein_api.so": init, add_data, finalize) that delivers records to
// that output. Each destination loads the library itself and holds its own
// handle. Callers must not use one destination from two threads at once.

#include <stdint.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_string_array.h"
#include "data/zur_counters_schema.h"
#include "data/zur_exporter_schema_manager.h"
#include "exporters/zur_dictionary_reader.h"
#include "exporters/zur_fb_config.h"
#include "exporters/zur_msgpack_buffer.h"
#include "exporters/zur_opaque_events_extractor.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_field_set.h"

namespace zur {

class SchemaManager;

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
    // Sets the field-set file; the field set is made from it once, then
    // learns the schemas of every type system given.
    void createFieldSet(const zur_type_system_t* type_system, const char* file);
    // Not owned; they must outlive the destination (configuration records do).
    void setCountersetFile(const char* file) { counterset_file_ = file; }
    void setFieldsetFile(const char* file) { fieldset_file_ = file; }
    void setBatchMode(bool batch) { batch_mode_ = batch; }
    const char* countersetFile() const { return counterset_file_; }
    const char* fieldsetFile() const { return fieldset_file_; }
    void OpenDumpFile();
    bool connectToFlb();
    bool closeConnection();
    bool exportMsgpackBuffer(const zur_msgpack_sbuffer* buffer);

    // One finished page, routed by its source tag: opaque events, dictionary
    // pages, or the block walk with a type system or a schema manager. The
    // walk checks every block against the page's filled bytes; records sent
    // before a fault stay sent.
    bool exportDataPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager);
    bool exportZurDataPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager);
    bool exportZurDataPage_yrn(const zur_data_page_t* page, zur::SchemaManager* schema_manager);
    bool exportDictionaryDataPage(const zur_data_page_t* page,
                                  const zur_exporter_schema_manager_t* schema_manager);
    bool initDictReader();
    static bool onDataDictClb(dict_reader_user_ctx* user, const data_dict_message_t* message);
    bool exportAndDeleteDataDict(const data_dict_message_t* message);

    static bool ProcessOpaqueEventClb(zur_opaque_events_extractor_recipient_ctx* context,
                                      const char* source_id, const char* source_tag,
                                      const zur_custom_options* metadata, const uint8_t* app_id,
                                      uint64_t value1, uint64_t value2, const void* data, uint32_t size);

    const std::string& pluginName() const { return plugin_name_; }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    const std::string& msgpackDataLayout() const { return msgpack_data_layout_; }
    bool isConnected() const { return connected_; }
    FieldSet* fieldSet() const { return field_set_.get(); }
    FILE* dumpFile() const { return dump_file_; }

private:
    void LoadLibrary();
    void StartOpaqueProcessing();
    // add_data with the handle; refused (rate-limited warning) while there
    // is no handle, as the library cannot deliver for handle 0.
    void Send(const void* data, size_t length);
    // The checked block walk; `counters` gives the counter set and the size
    // of the values of a counters block (none: the block is skipped).
    struct CountersChoice {
        const zur_counter_set_t* set = nullptr;
        uint64_t values_size = 0;
    };
    bool WalkBlocks(const zur_data_page_t* page, const char* operation,
                    const std::function<void(const zur_schema_block_t*)>& on_schemas,
                    const std::function<CountersChoice()>& counters);
    bool CheckFilled(const zur_data_page_t* page, const char* operation) const;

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
    std::unique_ptr<FieldSet> field_set_;
    std::string dump_file_path_;
    FILE* dump_file_ = nullptr;
    bool connected_ = false;
    const char* counterset_file_ = nullptr;
    std::vector<zur_counter_set_t*> counter_sets_;
    std::map<std::string, size_t> cset_index_by_schema_id_;
    const char* fieldset_file_ = nullptr;
    std::unique_ptr<DataDictionaryReader> dict_reader_;
    bool raw_output_ = false;
    bool batch_mode_ = false;
    zur_opaque_events_extractor_t* opaque_extractor_ = nullptr;
    zur_msgpack_sbuffer record_; // reused for every record of the walk
};

// Source-tag selection of a page: every page without accepted tags; an
// untagged page only when "counters" is accepted; else an exact match.
bool is_source_tag_exported(const char* tag, const std::vector<std::string>& accepted, bool export_counters);

} // namespace zur
