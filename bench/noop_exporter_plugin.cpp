// An exporter plug-in whose progress does nothing, for measuring the cost
// of the manager around it.
#include "exporters/zur_exporter_api.h"

namespace {

// Hands out one constant function table through a C entry point; its progress reports success
// without reading the page, and create and start are null.
bool Progress(zur_exporter_handle_t, const zur_data_page_t*, const zur_exporter_schema_manager_t*)
{
    return true;
}

struct Table {
    uint32_t version;
    const char* name;
    const char* description;
    void* create;
    void* start;
    decltype(zur_exporter_api_t::progress) progress;
    void* rest[6];
    const char* keys[1];
};
// The table is passed off as the api struct by a cast, so a member added there ahead of keys must
// be added here too.
static_assert(offsetof(Table, keys) == offsetof(zur_exporter_api_t, keys), "keys inline");

const Table table = {1u, "noop", "does nothing", nullptr, nullptr, Progress, {}, {nullptr}};

} // namespace

extern "C" __attribute__((visibility("default"))) const zur_exporter_api_t* zur_exporter_get_api(void)
{
    return reinterpret_cast<const zur_exporter_api_t*>(&table);
}

extern "C" __attribute__((visibility("default"))) const char* zur_exporter_get_opts_prefix(void)
{
    return "noop-";
}
