#pragma once

// The Fluent Bit destinations of one configuration folder: one per enabled
// destination file ("*.exp"), built completely by the constructor. The
// provider data API owns one per process and drives it from one thread at
// a time.

#include <string>
#include <vector>

#include "exporters/zur_exporter.h"
#include "exporters/zur_fb_config.h"
#include "exporters/zur_fluent_bit_exporter.h"

namespace zur {

class FluentBitExportersArray : public yrn::exp::ExporterSwitcher<FluentBitExportersArray> {
public:
    explicit FluentBitExportersArray(const std::string& config_dir);
    ~FluentBitExportersArray() override;
    FluentBitExportersArray(const FluentBitExportersArray&) = delete;
    FluentBitExportersArray& operator=(const FluentBitExportersArray&) = delete;

    std::string id() const override { return "fluentbit"; }
    void append(const yrn::ClientId&, const zur_type_system_t*, const zur_data_page_t*) override {}
    void append_yrn(const yrn::ClientId&, const zur_data_page_t*, zur::SchemaManager*) override {}

    bool failedToInit() const { return failed_to_init_; }
    void updateSetsWithTypeSystem(const zur_type_system_t* type_system);
    bool connectEnabledExporters();
    bool disconnectExporters();
    void exportMsgpackBuffer(const zur_msgpack_sbuffer* buffer);
    void exportDataPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager);

    const std::vector<FluentBitExporter*>& exporters() const { return exporters_; }

private:
    bool initEnabledExporters();

    std::vector<FluentBitExporter*> exporters_;
    std::vector<fluentbit_exporter_config_t*> configs_;
    std::string config_dir_;
    std::vector<std::string> exp_file_names_;
    bool failed_to_init_ = false;
};

} // namespace zur
