// The page-forwarding exporter plug-in: the API table and the five
// callbacks over PagoraExporterDriver. The host's thread calls them all.

#include <cstddef>
#include <exception>

#include "common/zur_log.h"
#include "exporters/pagora/zur_pagora_driver.h"
#include "exporters/zur_exporter_api.h"
#include "exporters/zur_exporter_api_table.h"

using zur::exporter::PagoraExporter;
using zur::exporter::PagoraExporterDriver;

namespace {

zur_exporter_handle_t pagora_exporter_create(const zur_custom_options* options)
{
    try {
        const PagoraExporter::Config config(options);
        if (!config.IsConfigured()) {
            zur_log_info("[Pagora exporter]  exporter disabled as no valid configuration provided.");
            return nullptr;
        }
        return new PagoraExporterDriver(config);
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] failed to construct http exporter driver: %s", e.what());
        return nullptr;
    }
}

bool pagora_exporter_start(zur_exporter_handle_t handle)
{
    if (!handle) return false;
    try {
        static_cast<PagoraExporterDriver*>(handle)->Start();
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] failed to start http exporter driver: %s", e.what());
        return false;
    }
}

bool pagora_exporter_progress(zur_exporter_handle_t handle, const zur_data_page_t* page,
                              const zur_exporter_schema_manager_t* schema_manager)
{
    if (!handle) return false;
    try {
        static_cast<PagoraExporterDriver*>(handle)->exporter().OnDataPage(page, schema_manager);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] failed to progress http exporter driver: %s", e.what());
        return false;
    }
}

void pagora_exporter_stop(zur_exporter_handle_t handle)
{
    if (!handle) return;
    try {
        static_cast<PagoraExporterDriver*>(handle)->Stop();
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] failed to stop http exporter driver: %s", e.what());
    }
}

void pagora_exporter_destroy(zur_exporter_handle_t handle)
{
    delete static_cast<PagoraExporterDriver*>(handle);
}

const zur::exporter::ExporterApiTable<1> kApi = {
    1,
    "pagora",
    "Pagora exporter plugin",
    pagora_exporter_create,
    pagora_exporter_start,
    pagora_exporter_progress,
    pagora_exporter_stop,
    pagora_exporter_destroy,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {nullptr},
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) const zur_exporter_api_t* zur_exporter_get_api(void)
{
    return kApi.api();
}

__attribute__((visibility("default"))) bool zur_register_logger(zur_logger_ctx_t* ctx)
{
    return _zur_register_logger(ctx);
}

} // extern "C"
