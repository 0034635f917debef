// The plain functions of the Fluent Bit destinations: each catches what
// the classes throw and reports it as false or null.

#include "exporters/zur_fb_exporters_array.h"

#include <exception>
#include <memory>

#include "common/zur_log.h"
#include "exporters/zur_fluent_bit_exporters_array.h"

namespace {

using zur::FluentBitExporter;
using zur::FluentBitExportersArray;

// The handle struct is declared but never defined, so a handle is just the address of the object
// that zur_fb_exporter_create released, seen under another type. The cast holds only for handles
// made there; null stays null. The overload for the array below lets Guarded choose the class from
// the handle's type.
FluentBitExporter* Of(zur_fb_exporter_t* exporter)
{
    return reinterpret_cast<FluentBitExporter*>(exporter);
}

FluentBitExportersArray* Of(zur_fb_exporters_array_t* array)
{
    return reinterpret_cast<FluentBitExportersArray*>(array);
}

// The result of `body`, or `failed` when it throws (logged).
template <typename Result, typename Body> Result Catching(const char* function, Result failed, Body body)
{
    // The functions below have C linkage for the most part, and their callers may have no way to
    // handle a C++ exception, so both kinds end here. An exception derived from std::exception is
    // logged with its text; anything else has none to show.
    try {
        return body();
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", function, e.what());
    } catch (...) {
        zur_log_error("[%s] unknown exception", function);
    }
    // Reached only after a catch; a body that ends normally has already returned its own result.
    return failed;
}

// Runs `body` on a present handle; false on an absent one or an exception.
template <typename Handle, typename Body> bool Guarded(const char* function, Handle* handle, Body body)
{
    // A null handle stops at the && and gives false without a log line. What the wrapped method
    // returns is dropped in the callers' lambdas: true says that the call ran to its end without
    // an exception, not that it achieved anything.
    return handle && Catching(function, false, [&] {
               body(Of(handle));
               return true;
           });
}

} // namespace

zur_fb_exporters_array_t* zur_fb_exporters_array_create(const char* config_dir)
{
    if (!config_dir) return nullptr;
    // The typed null fixes the template's Result as the handle type; a bare nullptr would deduce
    // std::nullptr_t, which cannot hold the released pointer.
    return Catching("zur_fb_exporters_array_create", static_cast<zur_fb_exporters_array_t*>(nullptr), [&] {
        auto array = std::make_unique<FluentBitExportersArray>(config_dir);
        // Ownership passes to the caller only on success. When initialization failed, the
        // unique_ptr still holds the array and deletes it as the lambda returns.
        return array->failedToInit() ? nullptr : reinterpret_cast<zur_fb_exporters_array_t*>(array.release());
    });
}

bool zur_fb_exporters_array_update_sets(zur_fb_exporters_array_t* array, const zur_type_system_t* type_system)
{
    return Guarded("zur_fb_exporters_array_update_sets", array,
                   [&](FluentBitExportersArray* a) { a->updateSetsWithTypeSystem(type_system); });
}

bool zur_fb_exporters_array_connect(zur_fb_exporters_array_t* array)
{
    return Guarded("zur_fb_exporters_array_connect", array,
                   [](FluentBitExportersArray* a) { a->connectEnabledExporters(); });
}

bool zur_fb_exporters_array_disconnect(zur_fb_exporters_array_t* array)
{
    return Guarded("zur_fb_exporters_array_disconnect", array,
                   [](FluentBitExportersArray* a) { a->disconnectExporters(); });
}

bool zur_fb_exporters_array_export_data_page(zur_fb_exporters_array_t* array, const zur_data_page_t* page,
                                             const zur_exporter_schema_manager_t* schema_manager)
{
    // An absent page or a failed export still gives true here; the outcome for single destinations
    // does not reach the caller.
    return Guarded("zur_fb_exporters_array_export_data_page", array,
                   [&](FluentBitExportersArray* a) { a->exportDataPage(page, schema_manager); });
}

// Ends the ownership that zur_fb_exporters_array_create handed out; the handle must not be used
// again. Null is accepted, since deleting a null pointer does nothing, and the result is true in
// each case.
bool zur_fb_exporters_array_destroy(zur_fb_exporters_array_t* array)
{
    Catching("zur_fb_exporters_array_destroy", false, [&] {
        delete Of(array);
        return true;
    });
    return true;
}

zur_fb_exporter_t* zur_fb_exporter_create(void)
{
    return Catching("zur_fb_exporter_create", static_cast<zur_fb_exporter_t*>(nullptr), [] {
        auto exporter = std::make_unique<FluentBitExporter>();
        // As with the array, an exporter whose library did not load is deleted by the unique_ptr
        // and the caller gets null, so a handle given out has its API loaded.
        return exporter->SharedObjectAPILoaded() ? reinterpret_cast<zur_fb_exporter_t*>(exporter.release())
                                                 : nullptr;
    });
}

bool zur_fb_exporter_destroy(zur_fb_exporter_t* exporter)
{
    Catching("zur_fb_exporter_destroy", false, [&] {
        delete Of(exporter);
        return true;
    });
    return true;
}

bool zur_fb_exporter_set_plugin(zur_fb_exporter_t* exporter, const char* plugin)
{
    return Guarded("zur_fb_exporter_set_plugin", exporter,
                   [&](FluentBitExporter* e) { e->setPluginWithDefaultHostAndPort(plugin); });
}

bool zur_fb_exporter_set_host_and_port(zur_fb_exporter_t* exporter, const char* host, uint16_t port)
{
    return Guarded("zur_fb_exporter_set_host_and_port", exporter,
                   [&](FluentBitExporter* e) { e->setHostAndPort(host, port); });
}

bool zur_fb_exporter_set_export_params(zur_fb_exporter_t* exporter, fluentbit_export_parameters_t* params)
{
    // Unlike the Guarded setters, a null handle is ignored here and still reported as true.
    if (exporter) Of(exporter)->setExportParams(params);
    return true;
}

bool zur_fb_exporter_set_msgpack_layout(zur_fb_exporter_t* exporter, const char* layout)
{
    return Guarded("zur_fb_exporter_set_msgpack_layout", exporter,
                   [&](FluentBitExporter* e) { e->setMsgpackDataLayout(layout); });
}

bool zur_fb_exporter_set_source_tag(void* exporter, const zur_string_array_t* tags)
{
    // The handle arrives as void*, so it is cast first: Guarded needs the exporter's handle type
    // to select the right Of overload.
    return Guarded("zur_fb_exporter_set_source_tag", static_cast<zur_fb_exporter_t*>(exporter),
                   [&](FluentBitExporter* e) { e->setSourceTagList(tags); });
}

bool zur_fb_exporter_create_counter_set(zur_fb_exporter_t* exporter, const zur_counters_schema_t* schema,
                                        const char* file)
{
    return Guarded("zur_fb_exporter_create_counter_set", exporter,
                   [&](FluentBitExporter* e) { e->createCounterSet(schema, file); });
}

bool zur_fb_exporter_create_field_set(zur_fb_exporter_t* exporter, const zur_type_system_t* type_system,
                                      const char* file)
{
    return Guarded("zur_fb_exporter_create_field_set", exporter,
                   [&](FluentBitExporter* e) { e->createFieldSet(type_system, file); });
}

bool zur_fb_exporter_connect(zur_fb_exporter_t* exporter)
{
    return Guarded("zur_fb_exporter_connect", exporter, [](FluentBitExporter* e) { e->connectToFlb(); });
}

bool zur_fb_exporter_export_data_page(zur_fb_exporter_t* exporter, const zur_data_page_t* page,
                                      const zur_exporter_schema_manager_t* schema_manager)
{
    // FluentBitExporter::exportDataPage returns false for a page it could not export, but the
    // lambda drops that value; such a page shows up in the log and not in this result.
    return Guarded("zur_fb_exporter_export_data_page", exporter,
                   [&](FluentBitExporter* e) { e->exportDataPage(page, schema_manager); });
}

bool zur_fb_exporter_close_connection(zur_fb_exporter_t* exporter)
{
    return Guarded("zur_fb_exporter_close_connection", exporter,
                   [](FluentBitExporter* e) { e->closeConnection(); });
}

void zur_fb_exporter_open_dump_file(zur_fb_exporter_t* exporter)
{
    // With no result to return, a null handle passes silently and an exception leaves only its log
    // line.
    Guarded("zur_fb_exporter_open_dump_file", exporter, [](FluentBitExporter* e) { e->OpenDumpFile(); });
}
