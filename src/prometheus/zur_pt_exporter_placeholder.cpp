// Stand-in body of the Prometheus exporter until the exporter itself is
// built: it keeps nothing, serves nothing and accepts every call.

#include "prometheus/zur_pt_exporter.h"

#include <new>

// What the opaque handle points to in this build. The functions here have the same names as those
// in zur_pt_exporter.cpp, so a program can link just one of the two files. The flag is set by
// start and cleared by stop, and no function here reads it.
struct zur_pt_exporter {
    bool started = false;
};

// The options are ignored. The nothrow form turns a failed allocation into null instead of letting
// an exception cross the C interface.
zur_pt_exporter_t* zur_create_pt_exporter(const zur_custom_options*)
{
    return new (std::nothrow) zur_pt_exporter();
}

// There is no malloc maintenance to leave out here, so both create functions give the same object.
zur_pt_exporter_t* zur_create_pt_exporter_without_malloc_maintenance(const zur_custom_options* options)
{
    return zur_create_pt_exporter(options);
}

// Null is accepted, and the result is true in every case.
bool zur_destroy_pt_exporter(zur_pt_exporter_t* exporter)
{
    delete exporter;
    return true;
}

// Generates a setter that checks its two pointers and drops the text: a handle with "abc" gives
// true, a handle with null text gives false.
#define ZUR_PT_TEXT_SETTER(name)                                                                             \
    bool name(zur_pt_exporter_t* exporter, const char* text)                                                 \
    {                                                                                                        \
        return exporter && text;                                                                             \
    }
// Null text is refused for all twelve. The real exporter's functions pass it on for some of them,
// such as the shadow directory and the index patterns, so results for null can differ between the
// two.
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_endpoint)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_cset_indexes)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_fset_indexes)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_fset_indexes_file)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_cset_dir)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_xcset_dir)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_shadow_dir)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_fset_dir)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_config_file)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_ini_generator_path)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_ignore_names)
ZUR_PT_TEXT_SETTER(zur_pt_exporter_set_ignore_tags)
#undef ZUR_PT_TEXT_SETTER

bool zur_pt_exporter_set_metadata_storage(zur_pt_exporter_t* exporter, zur_metadata_storage_t*)
{
    return exporter != nullptr;
}

void zur_pt_exporter_set_schema_path(zur_pt_exporter_t*, const char*) {}

bool zur_pt_exporter_set_pci_address_label(zur_pt_exporter_t* exporter, bool)
{
    return exporter != nullptr;
}

bool zur_pt_exporter_set_numa_node_label(zur_pt_exporter_t* exporter, bool)
{
    return exporter != nullptr;
}

bool zur_pt_exporter_set_sampling_manager(zur_pt_exporter_t* exporter, void*)
{
    return exporter != nullptr;
}

// Starting twice succeeds both times; no thread or socket is opened.
bool zur_pt_exporter_start(zur_pt_exporter_t* exporter)
{
    if (!exporter) return false;
    exporter->started = true;
    return true;
}

bool zur_pt_exporter_stop(zur_pt_exporter_t* exporter)
{
    if (!exporter) return false;
    exporter->started = false;
    return true;
}

bool zur_pt_exporter_add_type_system(zur_pt_exporter_t* exporter, const zur_type_system_t*)
{
    return exporter != nullptr;
}

// True means only that both pointers were given; the page is not read.
bool zur_pt_exporter_export_data_page(zur_pt_exporter_t* exporter, const zur_data_page_t* page,
                                      const zur_type_system_t*, zur_pt_schema_manager_t*)
{
    return exporter && page;
}

bool zur_pt_add_uint64_gauge(zur_pt_exporter_t* exporter, const char* name, uint64_t, const uint64_t*,
                             const zur_pt_label_pair_t*)
{
    return exporter && name;
}

bool zur_pt_add_double_gauge(zur_pt_exporter_t* exporter, const char* name, const uint64_t*,
                             const zur_pt_label_pair_t*, double)
{
    return exporter && name;
}

// Null is the answer to every query, so callers take the path for no data.
char* zur_pt_exporter_get_key_value(zur_pt_exporter_t*, const char*, uint64_t)
{
    return nullptr;
}

void* zur_pt_exporter_get_key_val_by_prefix(zur_pt_exporter_t*, const char*, uint64_t)
{
    return nullptr;
}
