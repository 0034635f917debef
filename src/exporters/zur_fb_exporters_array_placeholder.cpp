// Stand-in body of the Fluent Bit exporters array until the exporter
// itself is built: no destination, every page taken.

#include "exporters/zur_fb_exporters_array.h"

#include <new>

struct zur_fb_exporters_array {
    bool connected = false;
};

zur_fb_exporters_array_t* zur_fb_exporters_array_create(const char* config_dir)
{
    if (!config_dir) return nullptr;
    return new (std::nothrow) zur_fb_exporters_array();
}

bool zur_fb_exporters_array_update_sets(zur_fb_exporters_array_t*, const zur_type_system_t*)
{
    return true;
}

bool zur_fb_exporters_array_connect(zur_fb_exporters_array_t* array)
{
    if (array) array->connected = true;
    return true;
}

bool zur_fb_exporters_array_export_data_page(zur_fb_exporters_array_t* array, const zur_data_page_t* page,
                                             const zur_exporter_schema_manager_t*)
{
    return array && page;
}

bool zur_fb_exporters_array_destroy(zur_fb_exporters_array_t* array)
{
    delete array;
    return true;
}
