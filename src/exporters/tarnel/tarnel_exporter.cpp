#include "exporters/tarnel/tarnel_exporter.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "common/zur_client.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "common/zur_rate_limit.h"
#include "common/zur_url_display.h"
#include "exporters/zur_exporter_api.h"
#include "exporters/zur_exporter_api_table.h"

namespace tarnel_exporter {

namespace {

const std::string kEnvPrefix = "ZUR_";
constexpr int64_t kMaxBulk = 4294967295LL;

zur::common::RateLimit g_null_progress;
zur::common::RateLimit g_progress_failed;
zur::common::RateLimit g_null_page;
zur::common::RateLimit g_yrn_inline;
zur::common::RateLimit g_not_started;
zur::common::RateLimit g_no_schema;

bool HasInstanceDeclaration(const zur_custom_options* options)
{
    bool found = false;
    zur_dict_enum(
        options,
        [](const char* key, const char*, void* user) {
            const size_t n = strlen(key);
            if (n > 15 && strncmp(key, "exporter-", 9) == 0 && strcmp(key + n - 7, "-plugin") == 0) {
                *static_cast<bool*>(user) = true;
                return false;
            }
            return true;
        },
        &found);
    return found;
}

// The scheme of an endpoint, when it has one ("https" in "HTTPS://h").
bool IsHttps(const std::string& url)
{
    const auto colon = url.find("://");
    return colon == 5 && strncasecmp(url.c_str(), "https", 5) == 0;
}

} // namespace

Plugin* Create(const zur_custom_options* options)
{
    using zur::plugin::get_configuration_option;
    const std::string threading_text =
        get_configuration_option<std::string>(options, "elk-threading", std::string("inline"), kEnvPrefix);
    int32_t threading = 0;
    if (threading_text == "worker") {
        threading = 1;
    } else if (threading_text != "inline") {
        zur_log_warning(
            "[tarnel exporter] elk-threading must be 'inline' or 'worker'; got '%s', falling back to "
            "inline",
            threading_text.c_str());
    }
    const char* host = options ? zur_dict_get(options, "zur-internal-exporter-host") : nullptr;
    if (host && strcmp(host, "yrn") == 0) {
        if (options && HasInstanceDeclaration(options)) {
            if (threading != 1) {
                zur_log_info(
                    "[tarnel exporter] manager-hosted export on YRN requires exporter-<NAME>-threading = "
                    "worker; skipping");
                return nullptr;
            }
        } else {
            zur_log_info(
                "[tarnel exporter] manager-hosted elk export on YRN requires a declared instance with "
                "exporter-<NAME>-threading = worker; skipping legacy-flat load (per-client adapter export "
                "is unaffected)");
            return nullptr;
        }
    }
    zur::exporter::ElkService::Config config;
    char name[64] = {0};
    if (zur_get_hostname(name, sizeof(name))) {
        config.node_tag = name;
    } else {
        zur_log_warning("[tarnel exporter] could not resolve host name for the node tag");
    }
    const std::string legacy =
        get_configuration_option<std::string>(options, "elk", std::string(), kEnvPrefix);
    config.url = get_configuration_option<std::string>(options, "elk-uri", legacy, kEnvPrefix);
    config.bulk = get_configuration_option<long>(options, "elk-bulk", 300L, kEnvPrefix);
    config.min_reconnect = get_configuration_option<long>(options, "elk-min-reconnect", 10L, kEnvPrefix);
    config.max_reconnect = get_configuration_option<long>(options, "elk-max-reconnect", 600L, kEnvPrefix);
    if (config.bulk < 1 || config.bulk > kMaxBulk) {
        zur_log_warning("[tarnel exporter] elk-bulk must be in [1, %u]; got %ld, falling back to 300",
                        4294967295u, static_cast<long>(config.bulk));
        config.bulk = 300;
    }
    if (!config.IsConfigured()) {
        zur_log_info("[tarnel exporter] exporter disabled: an endpoint is required (elk-uri or legacy elk; "
                     "per-instance exporter-<NAME>-uri)");
        return nullptr;
    }
    // No TLS here: documents meant for https must not go out in the clear.
    if (IsHttps(config.url)) {
        zur_log_error("[tarnel exporter] https endpoints are not supported (no TLS): %s",
                      zur_url_display_form(config.url).c_str());
        return nullptr;
    }
    auto plugin = std::make_unique<Plugin>();
    plugin->threading = threading;
    plugin->node_tag = config.node_tag;
    plugin->service = std::make_unique<zur::exporter::ElkService>(config);
    return plugin.release();
}

Plugin::~Plugin()
{
    worker.reset();
    service.reset();
}

bool Plugin::Start()
{
    if (threading == 1) {
        worker.reset();
        auto* svc = service.get();
        worker = std::make_unique<zur::exporter::OutboundWorker>(
            [svc](zur::exporter::DocumentBatch batch) { svc->Submit(std::move(batch)); }, kWorkerCapacity,
            [svc] { svc->Start(); });
    } else {
        service->Start();
    }
    return true;
}

bool Plugin::Progress(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!page || !schema_manager) {
        if (g_null_page.Pass(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[tarnel exporter] skipping page: null page or schema manager");
        return true;
    }
    const bool is_yrn = static_cast<uint8_t>(schema_manager->user_data_is_schema_manager) != 0;
    if (threading != 1) {
        if (is_yrn) {
            if (g_yrn_inline.Pass(ZUR_LOG_LEVEL_DEBUG))
                zur_log_debug(
                    "[tarnel exporter] skipping page: YRN schema manager requires worker threading");
            return true;
        }
        return service->OnDataPage(page, static_cast<const zur_type_system_t*>(schema_manager->user_data));
    }
    if (!worker) {
        if (g_not_started.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[tarnel exporter] skipping page: worker mode not started");
        return false;
    }
    const zur_type_system_t* type_system =
        is_yrn ? schema_manager->yrn_type_system
               : static_cast<const zur_type_system_t*>(schema_manager->user_data);
    if (!type_system) {
        if (g_no_schema.Pass(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[tarnel exporter] skipped page export as no schema is available");
        return true;
    }
    const std::string tag = is_yrn && schema_manager->yrn_node_tag ? schema_manager->yrn_node_tag : node_tag;
    auto documents = serializer.SerializeDataPage({{"node", tag}}, page, type_system);
    if (!documents.empty()) worker->Submit(std::move(documents));
    return true;
}

void Plugin::Stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (threading == 1 && worker) {
        service->RequestStop();
        worker.reset();
    }
    service->Stop();
}

} // namespace tarnel_exporter

using tarnel_exporter::Plugin;

namespace {

zur_exporter_handle_t tarnel_exporter_create(const zur_custom_options* options)
{
    try {
        return tarnel_exporter::Create(options);
    } catch (const std::exception& e) {
        zur_log_error("[tarnel exporter] failed to create exporter: %s", e.what());
        return nullptr;
    }
}

bool tarnel_exporter_start(zur_exporter_handle_t handle)
{
    if (!handle) {
        zur_log_error("[tarnel exporter] start called with a null exporter");
        return false;
    }
    auto* plugin = static_cast<Plugin*>(handle);
    try {
        std::lock_guard<std::mutex> lock(plugin->mutex);
        return plugin->Start();
    } catch (const std::exception& e) {
        zur_log_error("[tarnel exporter] failed to start exporter: %s", e.what());
        return false;
    }
}

bool tarnel_exporter_progress(zur_exporter_handle_t handle, const zur_data_page_t* page,
                              const zur_exporter_schema_manager_t* schema_manager)
{
    if (!handle) {
        if (tarnel_exporter::g_null_progress.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[tarnel exporter] progress called with a null exporter");
        return false;
    }
    try {
        return static_cast<Plugin*>(handle)->Progress(page, schema_manager);
    } catch (const std::exception& e) {
        if (tarnel_exporter::g_progress_failed.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[tarnel exporter] failed to progress exporter: %s", e.what());
        return false;
    }
}

void tarnel_exporter_stop(zur_exporter_handle_t handle)
{
    if (!handle) {
        zur_log_error("[tarnel exporter] stop called with a null exporter");
        return;
    }
    try {
        static_cast<Plugin*>(handle)->Stop();
    } catch (const std::exception& e) {
        zur_log_error("[tarnel exporter] failed to stop exporter: %s", e.what());
    }
}

void tarnel_exporter_destroy(zur_exporter_handle_t handle)
{
    if (!handle) {
        zur_log_error("[tarnel exporter] destroy called with a null exporter");
        return;
    }
    delete static_cast<Plugin*>(handle);
}

const zur::exporter::ExporterApiTable<3> kApi = {
    1,
    "tarnel_exporter",
    "Telvane Elasticsearch/tarnel exporter plugin",
    tarnel_exporter_create,
    tarnel_exporter_start,
    tarnel_exporter_progress,
    tarnel_exporter_stop,
    tarnel_exporter_destroy,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {"elk", "elk-uri", nullptr},
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) const zur_exporter_api_t* zur_exporter_get_api(void)
{
    return kApi.api();
}

__attribute__((visibility("default"))) const char* zur_exporter_get_opts_prefix(void)
{
    return "elk-";
}

__attribute__((visibility("default"))) bool zur_register_logger(zur_logger_ctx_t* ctx)
{
    return _zur_register_logger(ctx);
}

} // extern "C"
