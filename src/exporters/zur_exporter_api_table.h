#pragma once

// A static instance of the exporter API table for a plug-in, with room for
// its N inline option keys (the last one null). zur_exporter_get_api hands
// it out as a zur_exporter_api_t.

#include <stddef.h>

#include "exporters/zur_exporter_api.h"

namespace zur::exporter {

template <size_t N> struct ExporterApiTable {
    uint32_t version;
    const char* name;
    const char* description;
    decltype(zur_exporter_api_t::create) create;
    decltype(zur_exporter_api_t::start) start;
    decltype(zur_exporter_api_t::progress) progress;
    decltype(zur_exporter_api_t::stop) stop;
    decltype(zur_exporter_api_t::destroy) destroy;
    decltype(zur_exporter_api_t::get_config) get_config;
    decltype(zur_exporter_api_t::set_metadata_storage) set_metadata_storage;
    decltype(zur_exporter_api_t::export_interval) export_interval;
    decltype(zur_exporter_api_t::get_statistics) get_statistics;
    const char* keys[N];

    const zur_exporter_api_t* api() const
    {
        static_assert(offsetof(ExporterApiTable, keys) == offsetof(zur_exporter_api_t, keys), "keys inline");
        return reinterpret_cast<const zur_exporter_api_t*>(this);
    }
};

} // namespace zur::exporter
