// Building and driving the destinations of one configuration folder.

#include "exporters/zur_fluent_bit_exporters_array.h"

#include "common/zur_log.h"
#include "data/zur_counters_schema.h"

namespace zur {

// A failure doesn't throw; it is kept for failedToInit(), which the owner has to check.
// Destinations built before the failure stay in the array and are released by the destructor.
FluentBitExportersArray::FluentBitExportersArray(const std::string& config_dir) : config_dir_(config_dir)
{
    exp_file_names_ = exporter::getExpFilesNames(config_dir_);
    for (const auto& name : exp_file_names_)
        exporter::parseExpFileToConfig(config_dir_, name, configs_);
    if (!initEnabledExporters()) {
        zur_log_error("[%s] Failed to init enabled exporters", "FluentBitExportersArray");
        failed_to_init_ = true;
    }
}

FluentBitExportersArray::~FluentBitExportersArray()
{
    zur_log_debug("[%s]", "~FluentBitExportersArray");
    // Destinations point into the records: they go first.
    for (FluentBitExporter* exporter : exporters_)
        delete exporter;
    for (fluentbit_exporter_config_t* config : configs_)
        destroy_config(config);
}

namespace {
// Turns an unset text into null. The pointer looks into the configuration record's own string, so
// it is good only while that record lives unchanged.
const char* OrNone(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}
} // namespace

// Stops at the first destination whose library can't be loaded: if the second of three enabled
// ones fails, the first stays in the array and the third is never tried. Disabled records are
// passed over.
bool FluentBitExportersArray::initEnabledExporters()
{
    for (fluentbit_exporter_config_t* config : configs_) {
        zur_log_debug("[%s] config->plugin_name = %s, config->enabled = %d", "initEnabledExporters",
                      config->plugin_name.c_str(), config->enabled);
        if (config->enabled == 0) continue;
        auto* exporter = new FluentBitExporter();
        if (!exporter->SharedObjectAPILoaded()) {
            zur_log_error("[FluentBitExportersArray] Cannot initialize Fluent Bit exporter for config: '%s'",
                          config->name.c_str());
            // Not yet in exporters_, so nothing else would release it.
            delete exporter;
            return false;
        }
        // The plug-in comes first because it resets host, port and layout, and because the layout
        // check reads its name.
        exporter->setPluginWithDefaultHostAndPort(config->plugin_name.c_str());
        exporter->setHostAndPort(config->host.c_str(), static_cast<uint16_t>(config->port));
        exporter->setExportParams(config->params);
        exporter->setMsgpackDataLayout(config->msgpack_data_layout.c_str());
        exporter->setCountersetFile(OrNone(config->counterset));
        exporter->setFieldsetFile(OrNone(config->fieldset));
        exporter->setBatchMode(config->batch_mode != 0);
        // Without a list the destination keeps no tags and so accepts every page.
        if (config->source_tag_list && config->source_tag_list->count)
            exporter->setSourceTagList(config->source_tag_list);
        // No type system is known yet; this makes the set from the file alone, and
        // updateSetsWithTypeSystem() adds the schemas later.
        exporter->createFieldSet(nullptr, OrNone(config->fieldset));
        exporter->OpenDumpFile();
        exporters_.push_back(exporter);
    }
    return true;
}

// Should run before connectEnabledExporters(), since a destination reports itself as counters or
// events by whether it has a counter set. A schema whose counters take zero bytes creates none, so
// such a destination connects as "evnt".
void FluentBitExportersArray::updateSetsWithTypeSystem(const zur_type_system_t* type_system)
{
    if (!type_system) return;
    for (FluentBitExporter* exporter : exporters_) {
        const zur_counters_schema_t* schema = type_system->counters_schema;
        if (schema && zur_counters_schema_size_of_counters(schema) != 0)
            exporter->createCounterSet(schema, exporter->countersetFile());
        if (type_system->num_schemas) exporter->createFieldSet(type_system, exporter->fieldsetFile());
    }
}

// Gives up at the first failure, leaving earlier destinations connected; their destructors close
// them. With no destinations it returns true.
bool FluentBitExportersArray::connectEnabledExporters()
{
    for (FluentBitExporter* exporter : exporters_)
        if (!exporter->connectToFlb()) {
            zur_log_error("[FluentBitExportersArray] [%s] Cannot connect to internal Fluent Bit",
                          "connectEnabledExporters");
            return false;
        }
    return true;
}

// Also stops at the first failure. Destinations after it stay connected until they are destroyed.
bool FluentBitExportersArray::disconnectExporters()
{
    for (FluentBitExporter* exporter : exporters_)
        if (!exporter->closeConnection()) {
            zur_log_error("[FluentBitExportersArray] [%s] Cannot disconnect from internal Fluent Bit",
                          "disconnectExporters");
            return false;
        }
    return true;
}

// One destination's failure is logged and the rest still get the buffer.
void FluentBitExportersArray::exportMsgpackBuffer(const zur_msgpack_sbuffer* buffer)
{
    for (FluentBitExporter* exporter : exporters_)
        if (!exporter->exportMsgpackBuffer(buffer))
            zur_log_error("[FluentBitExportersArray] [%s] Cannot export msgpack buffer",
                          "exportMsgpackBuffer");
}

// Results are dropped, so a page that fails at one destination still goes to the others.
void FluentBitExportersArray::exportDataPage(const zur_data_page_t* page,
                                             const zur_exporter_schema_manager_t* schema_manager)
{
    for (FluentBitExporter* exporter : exporters_)
        exporter->exportDataPage(page, schema_manager);
}

} // namespace zur
