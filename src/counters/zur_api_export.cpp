// Hand-off of finished pages to the consumers of an API context, and the
// process-wide export contexts (Prometheus, Fluent Bit, transfer sender)
// shared by reference count.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "counters/zur_api_context_impl.h"
#include "counters/zur_ipc_provider_client.h"
#include "data/zur_schema_manager.h"
#include "exporters/zur_exporter_manager.h"
#include "exporters/zur_fb_exporters_array.h"
#include "prometheus/zur_pt_exporter.h"
#include "transport/zur_umad_export.h"

zur_api_prometheus_context_t* global_prometheus_export_context = nullptr;
zur_api_fluent_bit_context_t* global_export_context = nullptr;
zur_api_umad_context_t* global_umad_export_context = nullptr;

namespace {

constexpr uint64_t kStatLogInterval = 9999999; // µs: one message per 10 s

// Last emission of each rate-limited statistics message.
enum StatMessage {
    kNoContextU64,
    kNoExporterU64,
    kInternalU64,
    kNoContextDbl,
    kNoExporterDbl,
    kInternalDbl,
    kCount
};
uint64_t g_stat_last_logged[kCount] = {};

bool StatMessageDue(StatMessage which)
{
    const uint64_t now = zur_take_timestamp();
    if (now <= g_stat_last_logged[which] + kStatLogInterval) return false;
    g_stat_last_logged[which] = now;
    return true;
}

const char* Set(const char* text)
{
    return text && *text ? text : nullptr;
}

// Decimal integer of a setting; unset or unreadable gives `fallback`.
long long DecimalOr(const char* name, long long fallback)
{
    const char* text = zur_getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return fallback;
    return value;
}

bool StatExporter(zur_api_context_t* context, const char* name, bool is_double, zur_pt_exporter_t** out)
{
    zur_api_prometheus_context_t* pc = context ? context->prometheus : nullptr;
    if (!pc) {
        if (StatMessageDue(is_double ? kNoContextDbl : kNoContextU64))
            zur_log_error("Unable to set statistics counter %s: no pt_exporter created", name ? name : "");
        return false;
    }
    if (!pc->exporter) {
        if (StatMessageDue(is_double ? kNoExporterDbl : kNoExporterU64))
            zur_log_error("Unable to set statistics counter %s: no exporter created", name ? name : "");
        return false;
    }
    *out = pc->exporter;
    return true;
}

} // namespace

namespace zur::api {

bool ExporterManagerProgress(zur_api_context_t* context, zur_exporter_manager* manager,
                             const zur_data_page_t* page, const zur_exporter_schema_manager_t* handle,
                             const char* caller)
{
    const char* setting = zur_getenv("ZUR_EXPORTER_MANAGER_PROCESS_DATA_RECEIVED_VIA_DT");
    if (setting && *setting && !zur_getenv_bool("ZUR_EXPORTER_MANAGER_PROCESS_DATA_RECEIVED_VIA_DT", true) &&
        context->received_by_dt_receiver) {
        zur_log_debug("[%s] skipping exporter manager for DT received data "
                      "(ZUR_EXPORTER_MANAGER_PROCESS_DATA_RECEIVED_VIA_DT=false)",
                      caller);
        return true;
    }
    if (!zur_exporter_manager_progress(manager, page, handle)) {
        zur_log_debug("[%s] exporter manager's progress failed", caller);
        return false;
    }
    return true;
}

} // namespace zur::api

zur_exporter_schema_manager_t*
internal_zur_api_make_exporter_schema_manager(zur_exporter_schema_manager_t* handle,
                                              const zur_type_system_t* type_system)
{
    if (!handle) return nullptr;
    memset(handle, 0, sizeof(*handle));
    handle->get_type_definition =
        reinterpret_cast<zur_exporter_get_type_definition_t>(&zur_type_system_exporter_get_type_definition);
    handle->user_data = type_system;
    handle->get_provider_name =
        reinterpret_cast<zur_exporter_get_provider_name_t>(&zur_type_system_exporter_provider_name);
    handle->visit_group_names =
        reinterpret_cast<zur_exporter_visit_group_names_t>(&zur_type_system_exporter_visit_group_names);
    return handle;
}

void zur_api_on_data_page_impl(zur_api_context_t* context)
{
    static const char kOp[] = "zur_api_on_data_page_impl";
    if (!context || !context->current_page) return;
    zur_data_page_t* page = context->current_page;
    zur_log_debug("[%s] ctx->ipc_context = %p", kOp, static_cast<void*>(context->ipc));

    zur_api_ipc_link_t* link = context->ipc ? context->ipc->link : nullptr;
    if (link) {
        zur_log_debug("[%s] IPC info  : source_id='%s', filled_bytes = %d", kOp, page->source_id,
                      static_cast<int>(page->filled_bytes));
        const bool sent = link->client && zur_ipc_provider_client_send_data_page(&link->client, page);
        link->ipc_status = sent ? 0 : 1;
        zur_log_debug("ipc_status updated: %d for ctx = %p", link->ipc_status, static_cast<void*>(context));
    }

    if (context->data_writer) {
        bool write = true;
        if (context->write_interval != 0) {
            const uint64_t now = zur_take_timestamp();
            const uint64_t elapsed_s =
                now > context->last_write_timestamp ? (now - context->last_write_timestamp) / 1000000u : 0;
            if (context->last_write_timestamp != 0 && elapsed_s < context->write_interval)
                write = false;
            else
                context->last_write_timestamp = now;
        }
        if (write) {
            zur_log_debug("[%s] data writer: source_id='%s', filled_bytes = %d", kOp, page->source_id,
                          static_cast<int>(page->filled_bytes));
            zur_writer_on_data_page(context->data_writer, page, context->type_system);
        }
    }

    zur_exporter_schema_manager_t handle;
    internal_zur_api_make_exporter_schema_manager(&handle, context->type_system);

    if (context->metadata_storage) zur_api_refresh_metadata_storage(context->metadata_storage);

    if (context->exporter_manager)
        zur::api::ExporterManagerProgress(context, context->exporter_manager, page, &handle, kOp);

    if (context->fluent_bit) zur_api_export_page_fluent_bit(context->fluent_bit, context, page, &handle);

    if (context->prometheus) {
        zur_log_debug("[%s] prometheus will use ctx->schema_manager = %p", kOp,
                      static_cast<void*>(context->schema_manager));
        zur_api_export_page_prometheus(context->prometheus, page, context->type_system,
                                       context->schema_manager);
    }

    if (context->umad && !context->received_by_dt_receiver)
        zur_api_export_page_umad(context->umad, page, context->type_system);
}

void internal_zur_api_set_received_by_dt_receiver(zur_api_context_t* context, bool received)
{
    if (context) context->received_by_dt_receiver = received;
}

bool internal_zur_api_get_received_by_dt_receiver(const zur_api_context_t* context)
{
    return context && context->received_by_dt_receiver;
}

bool internal_zur_api_set_schema_manager(zur_api_context_t* context, zur_api_schema_manager_t* schema_manager)
{
    if (!context) return false;
    if (context->schema_manager) return true;
    if (!schema_manager) return false;
    context->schema_manager = schema_manager;
    return true;
}

bool internal_zur_api_save_schema_to_cache(zur_api_schema_manager_t* schema_manager, const uint8_t* schema_id,
                                           const char* payload, size_t length)
{
    if (!schema_manager || !schema_id || !payload) return false;
    try {
        return schema_manager->saveSchemaToCache(schema_id, payload, length);
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "internal_zur_api_save_schema_to_cache", e.what());
        return false;
    }
}

bool internal_zur_api_is_exporter_manager_started(const zur_api_context_t* context)
{
    return context && context->exporter_manager && zur_exporter_manager_is_started(context->exporter_manager);
}

uint32_t internal_zur_api_get_exporter_manager_loaded_count(const zur_api_context_t* context)
{
    if (!context || !context->exporter_manager) return 0;
    return zur_exporter_manager_get_loaded_count(context->exporter_manager);
}

bool internal_zur_api_is_exporter_loaded(const zur_api_context_t* context, const char* name)
{
    if (!context || !context->exporter_manager || !name) return false;
    return zur_exporter_manager_is_exporter_loaded(context->exporter_manager, name);
}

zur_api_prometheus_context_t*
zur_api_export_get_context_prometheus(zur_api_metadata_storage_context_t* metadata)
{
    if (global_prometheus_export_context) {
        global_prometheus_export_context->refcount++;
        return global_prometheus_export_context;
    }
    const char* endpoint = zur_getenv("PROMETHEUS_ENDPOINT");
    const char* cset_dir = zur_getenv("PROMETHEUS_CSET_DIR");
    const char* fset_dir = zur_getenv("PROMETHEUS_FSET_DIR");
    const char* xcset_dir = zur_getenv("PROMETHEUS_XCSET_DIR");
    const char* shadow_dir = zur_getenv("PROMETHEUS_SHADOW_DIR");
    const char* indexes = zur_getenv("PROMETHEUS_INDEXES");
    const char* fset_indexes = zur_getenv("PROMETHEUS_FSET_INDEXES");
    const char* fset_indexes_file = zur_getenv("PROMETHEUS_FSET_INDEXES_FILE");
    const char* ignore_names = zur_getenv("PROMETHEUS_IGNORE_NAMES");
    const char* ignore_tags = zur_getenv("PROMETHEUS_IGNORE_TAGS");
    const char* config_file = zur_getenv_plain("ZUR_API_FABSWEEP_CONFIG_FILE");
    const char* generator = zur_getenv_plain("ZUR_API_FABSWEEP_CONFIG_GENERATOR");
    if (!endpoint) return nullptr;

    auto* pc = static_cast<zur_api_prometheus_context_t*>(calloc(1, sizeof(zur_api_prometheus_context_t)));
    if (!pc) {
        zur_log_error("[ZUR_API] Failed to create prometheus exporter");
        return nullptr;
    }
    pc->exporter = zur_create_pt_exporter(nullptr);
    bool ok = pc->exporter != nullptr;
    if (!ok) zur_log_error("[ZUR_API] Failed to create prometheus exporter");
    if (ok && metadata && !zur_pt_exporter_set_metadata_storage(pc->exporter, metadata->storage)) {
        zur_log_error("[context] Unable to set metadata storage for prometheus");
        ok = false;
    }
    if (ok && !zur_pt_exporter_set_endpoint(pc->exporter, endpoint)) {
        zur_log_error("[ZUR_API] Unable to set prometheus endpoint %s", endpoint);
        ok = false;
    }
    if (!ok) {
        zur_log_info("[ZUR_API] Will run without Prometheus export");
        zur_destroy_pt_exporter(pc->exporter);
        free(pc);
        return nullptr;
    }
    zur_pt_exporter_t* e = pc->exporter;
    if (indexes && !zur_pt_exporter_set_cset_indexes(e, indexes))
        zur_log_error("[ZUR_API] Unable to set prometheus cset indexes '%s'", indexes);
    if (fset_indexes && !zur_pt_exporter_set_fset_indexes(e, fset_indexes))
        zur_log_error("[ZUR_API] Unable to set prometheus fset indexes '%s'", fset_indexes);
    if (fset_indexes_file && !zur_pt_exporter_set_fset_indexes_file(e, fset_indexes_file))
        zur_log_error("[ZUR_API] Unable to set prometheus fset indexes file '%s'", fset_indexes_file);

    const char* cset = cset_dir ? cset_dir : fset_dir;
    const char* fset = fset_dir ? fset_dir : cset_dir;
    const char* xcset = xcset_dir ? xcset_dir : cset;
    if (Set(cset) && !zur_pt_exporter_set_cset_dir(e, cset))
        zur_log_error("[ZUR_API] Unable to set prometheus cset_dir %s.  Will continue without cset", cset);
    if (Set(xcset) && !zur_pt_exporter_set_xcset_dir(e, xcset))
        zur_log_error("[ZUR_API] Unable to set prometheus xcset_dir %s.  Will continue without xcset", xcset);
    if (Set(shadow_dir) && !zur_pt_exporter_set_shadow_dir(e, shadow_dir))
        zur_log_error("[ZUR_API] Unable to set prometheus shadow_dir %s", shadow_dir);
    if (Set(fset) && !zur_pt_exporter_set_fset_dir(e, fset))
        zur_log_error("[ZUR_API] Unable to set prometheus fset_dir %s.  Will continue without fset", fset);

    if (Set(config_file) && !zur_pt_exporter_set_config_file(e, config_file))
        zur_log_error("[ZUR_API] Unable to set fabsweep ini '%s' to HTTP API, will continue without it",
                      config_file);
    if (Set(generator) && !zur_pt_exporter_set_ini_generator_path(e, generator))
        zur_log_error("[ZUR_API] Unable to set ini_generator path '%s' to HTTP API, will continue without it",
                      generator);
    if (ignore_names && !zur_pt_exporter_set_ignore_names(e, ignore_names))
        zur_log_error("[ZUR_API] Unable to set prometheus ignore names %s, Will continue without it",
                      ignore_names);
    if (ignore_tags && !zur_pt_exporter_set_ignore_tags(e, ignore_tags))
        zur_log_error("[ZUR_API] Unable to set prometheus ignore tags %s, Will continue without it",
                      ignore_tags);

    if (!zur_pt_exporter_start(e)) zur_log_error("[ZUR_API] Unable to start prometheus exporter");
    pc->refcount = 1;
    global_prometheus_export_context = pc;
    return pc;
}

void zur_api_export_page_prometheus(zur_api_prometheus_context_t* export_context, const zur_data_page_t* page,
                                    const zur_type_system_t* type_system,
                                    zur_api_schema_manager_t* schema_manager)
{
    if (!export_context || !export_context->exporter || !page) return;
    if (!zur_pt_exporter_export_data_page(export_context->exporter, page, type_system, schema_manager))
        zur_log_error("[EXPORT_API] Prometheus page export failed: source_id = %s, source_tag = %s",
                      page->source_id, page->source_tag);
}

void zur_api_export_destroy_context_prometheus(void)
{
    zur_api_prometheus_context_t* pc = global_prometheus_export_context;
    if (!pc) return;
    if (--pc->refcount > 0) return;
    if (pc->exporter) {
        zur_pt_exporter_stop(pc->exporter);
        zur_destroy_pt_exporter(pc->exporter);
    }
    free(pc);
    global_prometheus_export_context = nullptr;
}

bool internal_zur_api_stop_prometheus_exporter(const zur_api_context_t* context)
{
    if (!context || !context->prometheus || !context->prometheus->exporter) return false;
    return zur_pt_exporter_stop(context->prometheus->exporter);
}

void zur_api_configure_prometheus_sampling_manager(void* sampling_manager)
{
    zur_api_prometheus_context_t* pc = global_prometheus_export_context;
    if (pc && pc->exporter) {
        zur_pt_exporter_set_sampling_manager(pc->exporter, sampling_manager);
        zur_log_info("[ZUR_API] Configured prometheus exporter with sampling manager");
    } else {
        zur_log_debug("[ZUR_API] Failed to configure prometheus exporter with sampling manager");
    }
}

bool zur_api_add_stat_uint64(zur_api_context_t* context, const char* name, uint64_t value,
                             const uint64_t* timestamp, const char* (*labels)[2])
{
    zur_pt_exporter_t* exporter = nullptr;
    if (!StatExporter(context, name, false, &exporter)) return false;
    if (zur_pt_add_uint64_gauge(exporter, name, value, timestamp, labels)) return true;
    if (StatMessageDue(kInternalU64))
        zur_log_error("Unable to set statistics counter %s: internal error", name ? name : "");
    return false;
}

bool zur_api_add_stat_double(zur_api_context_t* context, const char* name, const uint64_t* timestamp,
                             const char* (*labels)[2], double value)
{
    zur_pt_exporter_t* exporter = nullptr;
    if (!StatExporter(context, name, true, &exporter)) return false;
    if (zur_pt_add_double_gauge(exporter, name, value, timestamp, labels)) return true;
    if (StatMessageDue(kInternalDbl))
        zur_log_error("Unable to set statistics counter %s: internal error", name ? name : "");
    return false;
}

char* zur_api_get_key_value_from_server(zur_api_context_t* context, const char* key, uint64_t newer_than)
{
    zur_api_prometheus_context_t* pc = context ? context->prometheus : nullptr;
    if (!pc) {
        zur_log_warning("Unable to get key %s from key-value: no pt_exporter created", key ? key : "");
        return nullptr;
    }
    if (!pc->exporter) {
        zur_log_warning("Unable to get key %s from key-value: no exporter created", key ? key : "");
        return nullptr;
    }
    return zur_pt_exporter_get_key_value(pc->exporter, key, newer_than);
}

void* zur_api_get_key_prefix_value_from_server(zur_api_context_t* context, const char* prefix,
                                               uint64_t newer_than)
{
    zur_api_prometheus_context_t* pc = context ? context->prometheus : nullptr;
    if (!pc) {
        zur_log_warning("Unable to get prefix_key %s from key-value: no pt_exporter created",
                        prefix ? prefix : "");
        return nullptr;
    }
    if (!pc->exporter) {
        zur_log_warning("Unable to get prefix_key %s from key-value: no exporter created",
                        prefix ? prefix : "");
        return nullptr;
    }
    return zur_pt_exporter_get_key_val_by_prefix(pc->exporter, prefix, newer_than);
}

zur_api_fluent_bit_context_t* zur_api_create_fluentbit_exporter_from_dir(const char* config_dir)
{
    auto* fc = static_cast<zur_api_fluent_bit_context_t*>(calloc(1, sizeof(zur_api_fluent_bit_context_t)));
    if (!fc) {
        zur_log_error("failed to allocate Fluentbit context structure");
        return nullptr;
    }
    fc->config_dir = strdup(config_dir ? config_dir : "");
    fc->exporters = fc->config_dir ? zur_fb_exporters_array_create(fc->config_dir) : nullptr;
    if (!fc->exporters) {
        zur_log_error("failed to create Fluentbit exporters array");
        free(fc->config_dir);
        free(fc);
        return nullptr;
    }
    return fc;
}

zur_api_fluent_bit_context_t* zur_api_export_get_context_fluent_bit(zur_type_system_t* type_system)
{
    if (global_export_context) {
        zur_fb_exporters_array_update_sets(global_export_context->exporters, type_system);
        global_export_context->refcount++;
        return global_export_context;
    }
    if (DecimalOr("FLUENT_BIT_EXPORT_ENABLE", 0) == 0) return nullptr;
    const char* dir = zur_getenv("FLUENT_BIT_CONFIG_DIR");
    zur_api_fluent_bit_context_t* fc = zur_api_create_fluentbit_exporter_from_dir(dir ? dir : "");
    if (!fc) {
        zur_log_error("failed to create global Fluentbit API context");
        return nullptr;
    }
    global_export_context = fc;
    zur_fb_exporters_array_update_sets(fc->exporters, type_system);
    zur_fb_exporters_array_connect(fc->exporters);
    fc->refcount = 1;
    return fc;
}

void zur_api_export_page_fluent_bit(zur_api_fluent_bit_context_t* export_context, zur_api_context_t*,
                                    const zur_data_page_t* page, const zur_exporter_schema_manager_t* handle)
{
    if (!export_context || !export_context->exporters || !page) return;
    if (!zur_fb_exporters_array_export_data_page(export_context->exporters, page, handle))
        zur_log_warning("could not export data page to Fluentbit exporters");
}

void zur_api_export_destroy_context_fluent_bit(void)
{
    zur_api_fluent_bit_context_t* fc = global_export_context;
    if (!fc) return;
    if (--fc->refcount > 0) return;
    zur_fb_exporters_array_destroy(fc->exporters);
    free(fc->config_dir);
    free(fc);
    global_export_context = nullptr;
}

zur_api_umad_context_t* zur_api_export_get_context_umad(void)
{
    static const char kOp[] = "zur_api_export_get_context_umad";
    if (global_umad_export_context) {
        global_umad_export_context->refcount++;
        return global_umad_export_context;
    }
    if (!zur_getenv_bool("ZUR_DT_WITH_SENDER", true)) {
        zur_log_info("[%s] DT sender disabled (ZUR_DT_WITH_SENDER=0)", kOp);
        return nullptr;
    }
    if (zur_getenv_bool("ZUR_API_IDLE_DT_RECEIVER_MODE", false)) {
        zur_log_info("[%s] DT sender disabled in IDLE mode (ZUR_API_IDLE_DT_RECEIVER_MODE=1)", kOp);
        return nullptr;
    }
    const long long lid = DecimalOr("ZUR_DT_DST_LID", 0);
    const long long qpn = DecimalOr("ZUR_DT_DST_QPN", 0);
    const long long qkey = DecimalOr("ZUR_DT_DST_QKEY", 0);
    const char* mode = zur_getenv_plain("ZUR_DT_XMIT_MODE");
    const bool udp = mode && strcmp(mode, "UDP") == 0;
    if (!udp && (lid == 0 || qpn == 0)) {
        zur_log_debug("[%s] umad export disabled (set ZUR_DT_DST_LID and ZUR_DT_DST_QPN to enable)", kOp);
        return nullptr;
    }
    auto* uc = static_cast<zur_api_umad_context_t*>(calloc(1, sizeof(zur_api_umad_context_t)));
    if (!uc) {
        zur_log_debug("[%s] failed to allocate umad export context", kOp);
        return nullptr;
    }
    uc->exporter =
        zur_umad_export_create(static_cast<int>(lid), static_cast<int>(qpn), static_cast<uint32_t>(qkey));
    if (!uc->exporter) {
        zur_log_error("[%s] failed to create zur_umad_export", kOp);
        free(uc);
        return nullptr;
    }
    if (!zur_umad_export_start(uc->exporter)) {
        zur_log_error("[%s] failed to start zur_umad_exporter", kOp);
        zur_umad_export_destroy(uc->exporter);
        free(uc);
        return nullptr;
    }
    uc->refcount = 1;
    global_umad_export_context = uc;
    return uc;
}

void zur_api_export_page_umad(zur_api_umad_context_t* export_context, const zur_data_page_t* page,
                              const zur_type_system_t* type_system)
{
    if (!export_context || !export_context->exporter || !page) return;
    if (!zur_umad_export_on_data_page(export_context->exporter, page, type_system))
        zur_log_error("[%s] failed to export page to umad export", "zur_api_export_page_umad");
}

void zur_api_update_umad_exporter(zur_api_umad_context_t* export_context, uint64_t node_guid, uint16_t port,
                                  uint32_t record_kind)
{
    if (export_context && export_context->exporter)
        zur_umad_export_set_msg_ctx(export_context->exporter, node_guid, port, record_kind);
}

void internal_zur_api_update_umad_exporter(zur_api_context_t* context, uint64_t node_guid, uint16_t port,
                                           uint32_t record_kind)
{
    if (context && context->umad) zur_api_update_umad_exporter(context->umad, node_guid, port, record_kind);
}

void zur_api_export_destroy_context_umad(void)
{
    zur_api_umad_context_t* uc = global_umad_export_context;
    if (!uc) return;
    if (--uc->refcount > 0) return;
    zur_umad_export_destroy(uc->exporter);
    free(uc);
    global_umad_export_context = nullptr;
}
