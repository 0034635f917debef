// The plain functions over the exporter object: each forwards to one
// method and turns exceptions into a false or null result. The handle is
// the object's own address.

#include "prometheus/zur_pt_exporter.h"

#include <new>

#include "common/zur_log.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_prometheus_filter_schema.h"

namespace {

// Undoes Handle. The cast checks nothing, so the handle must be one that Create returned and that
// has not been destroyed since.
PrometheusExporter* Exporter(zur_pt_exporter_t* handle)
{
    return reinterpret_cast<PrometheusExporter*>(handle);
}

// The public handle type is opaque to callers; casting the pointer there and back yields the
// original object address, so no table of handles is needed.
zur_pt_exporter_t* Handle(PrometheusExporter* exporter)
{
    return reinterpret_cast<zur_pt_exporter_t*>(exporter);
}

// Runs a callable that returns bool. A false result can mean that the method refused or that it
// threw; the caller cannot tell which, and nothing is logged. Wrappers whose method has no result
// to pass on end their lambda with "return true", so there false means an exception or a null
// argument.
template <typename F> bool Guarded(F&& f)
{
    try {
        return f();
    } catch (...) {
        return false;
    }
}

// Shared by both create functions. Null covers a failed allocation as well as an exception from
// the constructor; in either case there is nothing to destroy.
zur_pt_exporter_t* Create(const zur_custom_options* options, bool mallocMaintenance)
{
    try {
        return Handle(new PrometheusExporter(options, mallocMaintenance));
    } catch (...) {
        return nullptr;
    }
}

// Common body of the four statistics functions. T is deduced from the value, so an integer reaches
// setCounter as uint64_t and a floating value as double. The timestamp and labels are passed on
// unchecked, null included; a missing name is refused before the exporter is touched.
template <typename T>
bool AddCounter(zur_pt_exporter_t* exporter, zur::prometheus::MetricType type, const char* name, T value,
                const uint64_t* timestamp, const zur_pt_label_pair_t* labels)
{
    if (!exporter || !name) return false;
    return Guarded([&] { return Exporter(exporter)->setCounter(type, name, value, timestamp, labels); });
}

} // namespace

// The flag is the sole difference from the next function: here the exporter is told to do the
// malloc maintenance itself.
zur_pt_exporter_t* zur_create_pt_exporter(const zur_custom_options* options)
{
    return Create(options, true);
}

zur_pt_exporter_t* zur_create_pt_exporter_without_malloc_maintenance(const zur_custom_options* options)
{
    return Create(options, false);
}

// A null handle is accepted, since deleting null does nothing, and the result is true even then.
// After the call the handle must not be used again.
bool zur_destroy_pt_exporter(zur_pt_exporter_t* exporter)
{
    delete Exporter(exporter);
    return true;
}

bool zur_pt_exporter_set_endpoint(zur_pt_exporter_t* exporter, const char* endpoint)
{
    if (!exporter || !endpoint) return false;
    return Guarded([&] { return Exporter(exporter)->setEndpoint(endpoint); });
}

// Null means a null handle or an exception; an endpoint that is not set yet comes back as an empty
// string instead, so callers should tell the two apart.
const char* zur_pt_exporter_get_endpoint(zur_pt_exporter_t* exporter)
{
    if (!exporter) return nullptr;
    try {
        return Exporter(exporter)->getEndpoint().c_str();
    } catch (...) {
        return nullptr;
    }
}

// Does not use Guarded, because a failed start should leave its reason in the log. Both handlers
// fall through to the final return; a start that returns false without throwing is not logged
// here.
bool zur_pt_exporter_start(zur_pt_exporter_t* exporter)
{
    if (!exporter) return false;
    try {
        return Exporter(exporter)->start();
    } catch (const std::exception& e) {
        zur_log_error("[prometheus] Unable to start prometheus exporter: %s", e.what());
    } catch (...) {
        zur_log_error("[prometheus] Unable to start prometheus exporter: unknown exception");
    }
    return false;
}

// False for a null handle, for a stop that reports failure and for one that throws.
bool zur_pt_exporter_stop(zur_pt_exporter_t* exporter)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->stop(); });
}

// Both the handle and the directory must be given; a null directory returns false and leaves the
// current setting as it is.
bool zur_pt_exporter_set_cset_dir(zur_pt_exporter_t* exporter, const char* dir)
{
    if (!exporter || !dir) return false;
    return Guarded([&] { return Exporter(exporter)->setCsetDir(dir); });
}

bool zur_pt_exporter_set_xcset_dir(zur_pt_exporter_t* exporter, const char* dir)
{
    if (!exporter || !dir) return false;
    return Guarded([&] { return Exporter(exporter)->setExtendedCounterSetDir(dir); });
}

bool zur_pt_exporter_set_fset_dir(zur_pt_exporter_t* exporter, const char* dir)
{
    if (!exporter || !dir) return false;
    return Guarded([&] { return Exporter(exporter)->setFsetDir(dir); });
}

// Unlike the other directory setters, this one checks the handle alone, so a null directory
// reaches setShadowDir and its result decides the answer.
bool zur_pt_exporter_set_shadow_dir(zur_pt_exporter_t* exporter, const char* dir)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setShadowDir(dir); });
}

// A null pattern is passed through to the method, as in the two fset index setters below; only a
// null handle is refused here.
bool zur_pt_exporter_set_cset_indexes(zur_pt_exporter_t* exporter, const char* pattern)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setCsetIndexPattern(pattern); });
}

bool zur_pt_exporter_set_fset_indexes(zur_pt_exporter_t* exporter, const char* pattern)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setFsetIndexPattern(pattern); });
}

bool zur_pt_exporter_set_fset_indexes_file(zur_pt_exporter_t* exporter, const char* path)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setFsetIndexFile(path); });
}

// The rows without a null check in their contract still refuse null here
// rather than crash.
bool zur_pt_exporter_set_config_file(zur_pt_exporter_t* exporter, const char* path)
{
    if (!exporter || !path) return false;
    return Guarded([&] {
        Exporter(exporter)->setConfigFile(path);
        return true;
    });
}

// The method reports no result, so true says just that both arguments were present and the call
// did not throw.
bool zur_pt_exporter_set_ini_generator_path(zur_pt_exporter_t* exporter, const char* path)
{
    if (!exporter || !path) return false;
    return Guarded([&] {
        Exporter(exporter)->setIniGeneratorPath(path);
        return true;
    });
}

// The storage pointer is forwarded as given, null included; the method's own result is returned.
bool zur_pt_exporter_set_metadata_storage(zur_pt_exporter_t* exporter, zur_metadata_storage_t* storage)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setMetadataStorage(storage); });
}

// Null text goes on to the method, as it does for the tags pattern below, rather than being
// refused here.
bool zur_pt_exporter_set_ignore_names(zur_pt_exporter_t* exporter, const char* text)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setIgnoreCountersPattern(text); });
}

bool zur_pt_exporter_set_ignore_tags(zur_pt_exporter_t* exporter, const char* text)
{
    if (!exporter) return false;
    return Guarded([&] { return Exporter(exporter)->setIgnoreTagsPattern(text); });
}

// Has no result, so a call with a null handle or path is dropped without a sign to the caller.
void zur_pt_exporter_set_schema_path(zur_pt_exporter_t* exporter, const char* path)
{
    if (exporter && path) Exporter(exporter)->setSchemaPath(path);
}

bool zur_pt_exporter_set_pci_address_label(zur_pt_exporter_t* exporter, bool enabled)
{
    if (!exporter) return false;
    return Guarded([&] {
        Exporter(exporter)->setPCIAddressLabel(enabled);
        return true;
    });
}

bool zur_pt_exporter_set_numa_node_label(zur_pt_exporter_t* exporter, bool enabled)
{
    if (!exporter) return false;
    return Guarded([&] {
        Exporter(exporter)->setNUMANodeLabel(enabled);
        return true;
    });
}

// The void pointer keeps the C++ type out of the C interface. The cast back is unchecked, so the
// caller must pass exactly a zur::data::OnDemandSamplingManager pointer, not one to a base or
// derived class.
bool zur_pt_exporter_set_sampling_manager(zur_pt_exporter_t* exporter, void* sampling_manager)
{
    if (!exporter) return false;
    Exporter(exporter)->setSamplingManager(
        static_cast<zur::data::OnDemandSamplingManager*>(sampling_manager));
    return true;
}

// The type system is not checked for null here; true means that the call returned without an
// exception.
bool zur_pt_exporter_add_type_system(zur_pt_exporter_t* exporter, const zur_type_system_t* type_system)
{
    if (!exporter) return false;
    return Guarded([&] {
        Exporter(exporter)->addTypeSystem(type_system);
        return true;
    });
}

// The page is required, while the type system and schema manager go through unchecked. True means
// that onDataPage returned without throwing, not that the page yielded metrics. An exception
// derived from std::exception is logged and becomes false, so one bad page does not end the
// caller's loop.
bool zur_pt_exporter_export_data_page(zur_pt_exporter_t* exporter, const zur_data_page_t* page,
                                      const zur_type_system_t* type_system,
                                      zur_pt_schema_manager_t* schema_manager)
{
    if (!exporter || !page) return false;
    try {
        Exporter(exporter)->onDataPage(page, type_system, schema_manager);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[prometheus] export data page failed: %s", e.what());
        return false;
    }
}

// The integer value fixes T as uint64_t; the metric type is the only thing that sets this apart
// from the gauge form.
bool zur_pt_add_uint64_counter(zur_pt_exporter_t* exporter, const char* name, uint64_t value,
                               const uint64_t* timestamp, const zur_pt_label_pair_t* labels)
{
    return AddCounter(exporter, zur::prometheus::Counter, name, value, timestamp, labels);
}

bool zur_pt_add_uint64_gauge(zur_pt_exporter_t* exporter, const char* name, uint64_t value,
                             const uint64_t* timestamp, const zur_pt_label_pair_t* labels)
{
    return AddCounter(exporter, zur::prometheus::Gauge, name, value, timestamp, labels);
}

// The same path as the integer counter, with T deduced as double, so fractions are kept up to
// setCounter.
bool zur_pt_add_double_counter(zur_pt_exporter_t* exporter, const char* name, double value,
                               const uint64_t* timestamp, const zur_pt_label_pair_t* labels)
{
    return AddCounter(exporter, zur::prometheus::Counter, name, value, timestamp, labels);
}

bool zur_pt_add_double_gauge(zur_pt_exporter_t* exporter, const char* name, double value,
                             const uint64_t* timestamp, const zur_pt_label_pair_t* labels)
{
    return AddCounter(exporter, zur::prometheus::Gauge, name, value, timestamp, labels);
}

// Null stands for a missing argument as well as a logged exception, so the log is what separates a
// failure from a bad call.
char* zur_pt_exporter_get_key_value(zur_pt_exporter_t* exporter, const char* key, uint64_t newer_than)
{
    if (!exporter || !key) return nullptr;
    try {
        return Exporter(exporter)->getKeyValueData(key, newer_than);
    } catch (const std::exception& e) {
        zur_log_error("zur_pt_exporter_get_key_value failed: %s", e.what());
        return nullptr;
    }
}

// The result is untyped because the interface is plain C. The caller takes ownership, and null
// here too covers both refused arguments and a logged exception.
void* zur_pt_exporter_get_key_val_by_prefix(zur_pt_exporter_t* exporter, const char* prefix,
                                            uint64_t newer_than)
{
    if (!exporter || !prefix) return nullptr;
    try {
        return Exporter(exporter)->getKeyValueDataByPrefix(prefix, newer_than);
    } catch (const std::exception& e) {
        zur_log_error("zur_pt_exporter_get_key_val_by_prefix failed: %s", e.what());
        return nullptr;
    }
}

// Context must not be null, as it is written to without a check. The two pointers are stored, not
// what they point to, so both objects must stay alive while the lookup is used.
zur_exporter_schema_manager_t zur_prometheus_filter_esm_for_test(PrometheusFilterSchemaCtx* context,
                                                                 const zur_type_system_t* type_system,
                                                                 zur_pt_schema_manager_t* schema_manager)
{
    context->type_system = type_system;
    context->schema_manager = schema_manager;
    return zur::prometheus::MakeFilterSchemaLookup(context);
}

// Same steps over the dictionary reader's own context type; the same demands on the context and on
// the two pointers hold.
zur_exporter_schema_manager_t zur_prometheus_dict_source_esm_for_test(schema_ctx_t* context,
                                                                      const zur_type_system_t* type_system,
                                                                      zur_pt_schema_manager_t* schema_manager)
{
    context->ts_ = type_system;
    context->schema_manager_ = schema_manager;
    return zur::prometheus::MakeDictionarySchemaLookup(context);
}
