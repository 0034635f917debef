#include "context/context_consumer_fakes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "context/zur_ad_hoc_runner.h"
#include "exporters/zur_exporter_manager.h"
#include "metadata/zur_metadata_storage.h"
#include "prometheus/zur_pt_exporter.h"

struct zur_exporter_manager {
    bool started = false;
};
struct zur_pt_exporter {
    int unused = 0;
};
struct zur_metadata_storage {
    int unused = 0;
};
struct zur_ad_hoc_runner_context {
    int unused = 0;
};

namespace zur::test {

ExporterManagerFake& ExporterManagerRecord()
{
    static ExporterManagerFake record;
    return record;
}

ConsumerFakes& ConsumerRecord()
{
    static ConsumerFakes record;
    return record;
}

namespace {

void Record(const std::string& call)
{
    ConsumerRecord().calls.push_back(call);
    if (ConsumerRecord().on_call) ConsumerRecord().on_call(call);
}

std::string Text(const char* text)
{
    return text ? text : "(null)";
}

} // namespace
} // namespace zur::test

using zur::test::ConsumerRecord;
using zur::test::ExporterManagerRecord;
using zur::test::Record;
using zur::test::Text;

zur_exporter_manager_t* zur_exporter_manager_create(const char*, const zur_string_array_t*,
                                                    const zur_string_array_t*, const zur_custom_options*,
                                                    zur_metadata_storage_t* storage, bool)
{
    ExporterManagerRecord().calls.push_back(storage ? "create with-storage" : "create");
    return new (std::nothrow) zur_exporter_manager();
}

bool zur_exporter_manager_start(zur_exporter_manager_t* manager)
{
    ExporterManagerRecord().calls.push_back("start");
    if (ExporterManagerRecord().refuse_start) return false;
    manager->started = true;
    return true;
}

bool zur_exporter_manager_progress(zur_exporter_manager_t*, const zur_data_page_t* page,
                                   const zur_exporter_schema_manager_t* view)
{
    ExporterManagerRecord().calls.push_back(std::string("progress ") + page->source_id +
                                            (view && view->get_type_definition ? "" : " no-view"));
    Record(std::string("em_progress ") + page->source_id);
    return !ExporterManagerRecord().refuse_progress;
}

void zur_exporter_manager_stop(zur_exporter_manager_t*)
{
    ExporterManagerRecord().calls.push_back("stop");
}

void zur_exporter_manager_delete(zur_exporter_manager_t* manager)
{
    ExporterManagerRecord().calls.push_back("delete");
    delete manager;
}

bool zur_exporter_manager_is_started(const zur_exporter_manager_t* manager)
{
    return manager && manager->started;
}

uint32_t zur_exporter_manager_get_loaded_count(const zur_exporter_manager_t*)
{
    return 0;
}

bool zur_exporter_manager_is_exporter_loaded(const zur_exporter_manager_t*, const char*)
{
    return false;
}

// --- Prometheus exporter ---------------------------------------------------

zur_pt_exporter_t* zur_create_pt_exporter(const zur_custom_options*)
{
    Record("pt_create_with_maintenance");
    return new (std::nothrow) zur_pt_exporter();
}

zur_pt_exporter_t* zur_create_pt_exporter_without_malloc_maintenance(const zur_custom_options*)
{
    Record("pt_create");
    if (ConsumerRecord().pt_refuse_create) return nullptr;
    return new (std::nothrow) zur_pt_exporter();
}

bool zur_destroy_pt_exporter(zur_pt_exporter_t* exporter)
{
    if (exporter) Record("pt_destroy");
    delete exporter;
    return true;
}

namespace {

bool Setter(const char* name, const std::string& value)
{
    Record(name);
    ConsumerRecord().pt_settings[name] = value;
    return ConsumerRecord().pt_refuse_setter != name;
}

} // namespace

#define FAKE_PT_SETTER(function, key)                                                                        \
    bool function(zur_pt_exporter_t*, const char* text)                                                      \
    {                                                                                                        \
        return Setter(key, Text(text));                                                                      \
    }
FAKE_PT_SETTER(zur_pt_exporter_set_endpoint, "pt_endpoint")
FAKE_PT_SETTER(zur_pt_exporter_set_cset_indexes, "pt_cset_indexes")
FAKE_PT_SETTER(zur_pt_exporter_set_fset_indexes, "pt_fset_indexes")
FAKE_PT_SETTER(zur_pt_exporter_set_fset_indexes_file, "pt_fset_indexes_file")
FAKE_PT_SETTER(zur_pt_exporter_set_cset_dir, "pt_cset_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_xcset_dir, "pt_xcset_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_shadow_dir, "pt_shadow_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_fset_dir, "pt_fset_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_config_file, "pt_config_file")
FAKE_PT_SETTER(zur_pt_exporter_set_ini_generator_path, "pt_ini_generator")
FAKE_PT_SETTER(zur_pt_exporter_set_ignore_names, "pt_ignore_names")
FAKE_PT_SETTER(zur_pt_exporter_set_ignore_tags, "pt_ignore_tags")
#undef FAKE_PT_SETTER

bool zur_pt_exporter_set_metadata_storage(zur_pt_exporter_t*, zur_metadata_storage_t* storage)
{
    return Setter("pt_metadata_storage", storage ? "set" : "(null)");
}

void zur_pt_exporter_set_schema_path(zur_pt_exporter_t*, const char* path)
{
    Setter("pt_schema_path", Text(path));
}

bool zur_pt_exporter_add_type_system(zur_pt_exporter_t*, const zur_type_system_t* type_system)
{
    return Setter("pt_type_system", type_system ? "set" : "(null)");
}

bool zur_pt_exporter_set_pci_address_label(zur_pt_exporter_t*, bool enabled)
{
    return Setter("pt_pci_address_label", enabled ? "true" : "false");
}

bool zur_pt_exporter_set_numa_node_label(zur_pt_exporter_t*, bool enabled)
{
    return Setter("pt_numa_node_label", enabled ? "true" : "false");
}

bool zur_pt_exporter_set_sampling_manager(zur_pt_exporter_t*, void*)
{
    return true;
}

bool zur_pt_exporter_start(zur_pt_exporter_t*)
{
    Record("pt_start");
    return !ConsumerRecord().pt_refuse_start;
}

bool zur_pt_exporter_stop(zur_pt_exporter_t*)
{
    Record("pt_stop");
    return true;
}

bool zur_pt_exporter_export_data_page(zur_pt_exporter_t*, const zur_data_page_t* page,
                                      const zur_type_system_t*, zur_pt_schema_manager_t*)
{
    Record(std::string("pt_export ") + page->source_id);
    return !ConsumerRecord().pt_refuse_export;
}

void zur_apply_rename_hca_label_option(const zur_custom_options*)
{
    Record("rename_hca_label");
}

// --- metadata storage ------------------------------------------------------

zur_metadata_storage_t* zur_metadata_storage_create(const char* source)
{
    Record("md_create " + Text(source));
    if (ConsumerRecord().md_refuse_create) return nullptr;
    ConsumerRecord().md_live++;
    return new (std::nothrow) zur_metadata_storage();
}

bool zur_metadata_storage_destroy(zur_metadata_storage_t* storage)
{
    if (storage) {
        Record("md_destroy");
        ConsumerRecord().md_live--;
    }
    delete storage;
    return true;
}

bool zur_metadata_storage_refresh(zur_metadata_storage_t*)
{
    Record("md_refresh");
    return !ConsumerRecord().md_refuse_refresh;
}

bool zur_metadata_storage_set_level_labels(zur_metadata_storage_t*, const char* file, bool pci, bool numa,
                                           const zur_custom_options*)
{
    Record("md_level_labels");
    ConsumerRecord().md_level_labels =
        Text(file) + "|" + (pci ? "true" : "false") + "|" + (numa ? "true" : "false");
    return !ConsumerRecord().md_refuse_level_labels;
}

void zur_metadata_storage_set_level_labels_opts(zur_metadata_storage_t*, const zur_custom_options*)
{
    Record("md_level_labels_opts");
}

bool zur_metadata_storage_load_from_file(zur_metadata_storage_t*, const char* path)
{
    Record("md_load " + Text(path));
    return !ConsumerRecord().md_refuse_load;
}

char* zur_metadata_storage_serialize_json(zur_metadata_storage_t*)
{
    Record("md_serialize");
    const std::string& json = ConsumerRecord().md_json;
    return json.empty() ? nullptr : strdup(json.c_str());
}

char* zur_metadata_append_token(const char* url, const char*)
{
    return strdup(url ? url : "");
}

// --- ad-hoc runner ---------------------------------------------------------

zur_ad_hoc_runner_context_t* zur_initialize_ad_hoc_runner(zur_core_services_t*, const zur_custom_options*)
{
    return ConsumerRecord().adhoc_make_runner ? new (std::nothrow) zur_ad_hoc_runner_context() : nullptr;
}

void zur_ad_hoc_runner_context_wakeup_thunk(zur_ad_hoc_runner_context_t*)
{
    ConsumerRecord().adhoc_wakeups++;
}

void zur_ad_hoc_runner_context_destroy(zur_ad_hoc_runner_context_t* runner)
{
    if (runner) ConsumerRecord().adhoc_destroyed++;
    delete runner;
}
