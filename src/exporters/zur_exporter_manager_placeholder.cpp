// Stand-in body of the exporter plug-in manager until the manager itself
// is built: it loads no plug-in and takes every page.

#include "exporters/zur_exporter_manager.h"

#include <new>

struct zur_exporter_manager {
    bool started = false;
};

zur_exporter_manager_t* zur_exporter_manager_create(const char*, const zur_string_array_t*,
                                                    const zur_string_array_t*, const zur_custom_options*,
                                                    zur_metadata_storage_t*, bool)
{
    return new (std::nothrow) zur_exporter_manager();
}

bool zur_exporter_manager_start(zur_exporter_manager_t* manager)
{
    if (!manager) return false;
    manager->started = true;
    return true;
}

bool zur_exporter_manager_progress(zur_exporter_manager_t* manager, const zur_data_page_t* page,
                                   const zur_exporter_schema_manager_t*)
{
    return manager && page;
}

void zur_exporter_manager_stop(zur_exporter_manager_t* manager)
{
    if (manager) manager->started = false;
}

void zur_exporter_manager_delete(zur_exporter_manager_t* manager)
{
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
