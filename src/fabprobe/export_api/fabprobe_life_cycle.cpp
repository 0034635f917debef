// Start-up, iteration start and end, and shutdown of the port-counter
// export, with the main API context's provider and parameters.
#include "fabprobe/export_api/fabprobe_life_cycle.h"

#include <sys/prctl.h>

#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_log.h"
#include "common/zur_proc_stats.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_aggregate.h"
#include "fabprobe/export_api/fabprobe_transfer.h"
#include "fabprobe/export_api/fabprobe_sampling.h"
#include "fabprobe/export_api/fabprobe_prev_data.h"

#ifndef FABPROBE_BUILD_INFO
#define FABPROBE_BUILD_INFO "unknown"
#endif

namespace {

zur_api_context_t* g_stats_context = nullptr;

const char kDefaultTemplate[] = "{{year}}/{{month}}{{day}}/{{source}}/{{tag}}{{id}}.bin";

bool ParsesNonZero(const char* text)
{
    if (!text) return false;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return end != text && value != 0;
}

double Seconds(uint64_t from, uint64_t to)
{
    return static_cast<double>(to - from) / 1000000.0;
}

void WaitForTransferConfiguration()
{
    const int port = fabprobe::HostInt("ZUR_DT_UDP_RECEIVER_PORT", -1);
    const bool idle = dt::IdleReceiverMode();
    fabprobe::Print("[ExportAPI] export_api_context_create: ZUR_DT_UDP_RECEIVER_PORT is set to %d", port);
    fabprobe::Print("[ExportAPI] wait_for_dt_configuration: starting");
    if (port == -1 || idle) return;
    for (;;) {
        char* list = zur_env_storage_get("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES");
        char* hosts = zur_env_storage_get("ZUR_DT_UDP_RECEIVER_HOST_CSV");
        if (list)
            fabprobe::Print("[ExportAPI] LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES is set to '%s'",
                            list);
        if (hosts) fabprobe::Print("[ExportAPI] ZUR_DT_UDP_RECEIVER_HOST_CSV is set to '%s'", hosts);
        const bool done = (list && *list) || (hosts && *hosts);
        free(list);
        free(hosts);
        if (done) break;
        FABPROBE_THROTTLED(
            "[ExportAPI] wait_for_dt_configuration: waiting for "
            "LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES or ZUR_DT_UDP_RECEIVER_HOST_CSV to be set");
        sleep(1);
    }
    fabprobe::Print("[ExportAPI] wait_for_dt_configuration: ending");
}

void RegisterTransferCallbacks(export_api_context_t* ctx)
{
    if (!internal_zur_api_get_counters_schema_id(ctx->api_context, ctx->counters_schema_id)) {
        fabprobe::Print("[ExportAPI] [%s] ERROR failed to get schema_id",
                        "_register_port_counters_to_dt_receiver");
        fabprobe::Print(
            "[ExportAPI] Failed to register port counters to DT receiver. Will not handle port counters "
            "data");
        return;
    }
    dt::Receiver& receiver = dt::Receiver::getInstance();
    receiver.registerDataCallbackFunction(dt::MSG_TYPE_PORT_COUNTERS,
                                          export_api_port_counters_dt_data_callback);
    receiver.registerSchemaCallbackFunction(dt::MSG_TYPE_PORT_COUNTERS,
                                            export_api_port_counters_dt_schema_callback);
}

// Nodes and ports of both types as they stand; node entries and port
// records live until destruction, so the list stays valid outside the lock.
struct PortRef {
    uint16_t number;
    collected_data_t* port;
};
struct NodeRef {
    zur_port_data_type_t type;
    uint64_t guid;
    data_per_guid_t* node;
    std::vector<PortRef> ports;
};

std::vector<NodeRef> SnapshotNodes(export_api_context_t* ctx)
{
    std::vector<NodeRef> nodes;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    for (auto& [type, guids] : *ctx->type_to_data_map) {
        for (auto& [guid, node] : *guids) {
            NodeRef ref{type, guid, node, {}};
            ref.ports.reserve(node->ports->size());
            for (auto& [number, port] : *node->ports)
                if (port) ref.ports.push_back({number, port});
            nodes.push_back(std::move(ref));
        }
    }
    return nodes;
}

void SnrPrePass(export_api_context_t* ctx)
{
    auto it = ctx->type_to_data_map->find(ZUR_PORT_DATA_APORTS);
    if (it == ctx->type_to_data_map->end()) return;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    for (auto& [guid, node] : *it->second) {
        for (auto& [number, port] : *node->ports) {
            collected_data_ext_t* ext = port ? port->data : nullptr;
            if (!ext || ext->num_planes == 0) continue;
            collected_data_ext_t* planes[4] = {};
            get_plane_data(planes, ext);
            const bool is_switch = ext->source && fabprobe::Load<uint32_t>(
                                                      ext->source, offsetof(counters_src_t, node_type)) == 2;
            int reference = -1;
            if (is_switch) {
                for (int k = 0; k < 4 && reference < 0; ++k)
                    if (planes[k] && planes[k]->source &&
                        fabprobe::Load<uint8_t>(planes[k]->source, offsetof(counters_src_t, plane_flag)))
                        reference = k;
            } else if (planes[0]) {
                reference = 0;
            }
            if (reference < 0) continue;
            collected_data_ext_t* ref = planes[reference];
            if (!ref->collected_data || ref->collected_data->updated_iteration != ctx->iteration) continue;
            const int n = ext->num_planes < 4 ? ext->num_planes : 4;
            for (int k = 0; k < n; ++k) {
                collected_data_ext_t* plane = planes[k];
                if (!plane || k == reference) continue;
                const bool own = plane->source &&
                                 fabprobe::Load<uint8_t>(plane->source, offsetof(counters_src_t, plane_flag));
                if (own) continue;
                if (plane->zur_pemi_snr_samples && ref->zur_pemi_snr_samples)
                    memcpy(plane->zur_pemi_snr_samples, ref->zur_pemi_snr_samples, 160);
                apply_snr_lane_mask(plane);
            }
            apply_snr_lane_mask(ref);
        }
    }
}

bool DescribesWrittenPort(const export_api_context_t* ctx, const collected_data_t* port, uint16_t number,
                          bool aggregated)
{
    const uint32_t ext_type = fabprobe::Load<uint32_t>(port->source, offsetof(counters_src_t, node_type_ext));
    return ctx->allow_port_zero || number != 0 || aggregated || ext_type == 1;
}

} // namespace

zur_api_params_t* clone_event_params(const zur_api_params_t* source, char* source_id,
                                     zur_api_params_t* output)
{
    if (!source || !output) return output;
    *output = *source;
    output->source_id = source_id;
    return output;
}

telemetry_env_flags_t* create_telemetry_env_flags(void)
{
    auto* flags = static_cast<telemetry_env_flags_t*>(calloc(1, sizeof(telemetry_env_flags_t)));
    if (!flags) return nullptr;
    flags->tessel_am_enabled = !fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_TESSEL_AM", true);
    flags->ext_csv_enabled = !fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_EXT_CSV", true);
    flags->qvn_collection_enabled = !fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_QVN_COLLECTION", true);
    return flags;
}

zur_api_provider_t* get_provider(void)
{
    auto* provider = static_cast<zur_api_provider_t*>(calloc(1, sizeof(zur_api_provider_t)));
    if (!provider) {
        fabprobe::Print("[ExportAPI] Failed to allocate provider");
        return nullptr;
    }
    auto* record = static_cast<export_api_context_t*>(calloc(1, sizeof(export_api_context_t)));
    if (!record) {
        fabprobe::Print("[ExportAPI] Failed to allocate provider->data");
        free(provider);
        return nullptr;
    }
    init_aux_data(record);
    provider->provider_version = 1;
    provider->name = strdup("fabprobe_provider");
    provider->data = record;
    provider->initialize = init_counters;
    return provider;
}

void destroy_provider(zur_api_provider_t* provider)
{
    if (!provider) return;
    free(const_cast<char*>(provider->name));
    if (auto* record = static_cast<export_api_context_t*>(provider->data)) {
        delete record->offset_to_base_map;
        free(record->idx_to_meta_data);
        delete record->aux_data.link_speed_active;
        delete record->aux_data.xmit_wait_const;
        delete record->aux_data.link_width_val;
        delete record->aux_data.fec_mode_pddr;
        delete record->aux_data.link_speed_pddr;
        free(record);
    }
    free(provider);
}

zur_api_params_t* create_pm_api_params(void)
{
    zur_api_params_t* params = zur_api_params_create();
    if (!params) return nullptr;
    params->ipc_enabled = fabprobe::HostInt("IPC_ENABLE", 0) != 0;
    params->ipc_sockets_dir = get_str_from_env("IPC_SOCKETS_FOLDER", "/tmp");
    params->ipc_reattach_time_ms = static_cast<uint32_t>(fabprobe::HostInt("IPC_MAX_REATTACH_TIME", 0));
    params->file_write_enabled = fabprobe::HostInt("ZUR_FILE_WRITE_ENABLED", 1) != 0;
    params->file_size_limit = 0x100000;
    params->file_time_limit =
        static_cast<uint64_t>(fabprobe::HostInt("ZUR_MAX_FILE_AGE_MINUTES", 30)) * 60000000ull;
    params->source_id = strdup("port_counters");
    params->source_tag = strdup("");
    params->data_root = get_str_from_env("ZUR_DATA_ROOT", "data");
    char schema[4096] = {};
    fabprobe_path_join(params->data_root, "/schema", schema, sizeof(schema));
    params->schema_path = get_str_from_env("ZUR_SCHEMA_PATH", schema);
    params->data_path_template = get_str_from_env("ZUR_DATA_PATH_TEMPLATE", kDefaultTemplate);
    if (!params->ipc_sockets_dir || !params->source_id || !params->source_tag || !params->data_root ||
        !params->schema_path || !params->data_path_template) {
        zur_api_params_delete(params);
        return nullptr;
    }
    return params;
}

char* get_pm_record_file_path(zur_api_context_t* context)
{
    char* root = context ? zur_api_get_data_root(context) : nullptr;
    if (!root) return nullptr;
    const char* named = zur_getenv_plain("ZUR_PM_TIMESTAMP_INFO_FILE");
    char* path = nullptr;
    if (named && *named) {
        path = strdup(named);
    } else {
        char buffer[4096] = {};
        fabprobe_path_join(root, "/last_files_written_pm.info", buffer, sizeof(buffer));
        path = buffer[0] ? strdup(buffer) : nullptr;
    }
    free(root);
    return path;
}

void add_stat_uint64(const char* name, uint64_t value, const char* (*labels)[2])
{
    if (!g_stats_context) {
        zur_log_error("can not set counter %s, no context yet", name ? name : "");
        return;
    }
    zur_api_add_stat_uint64(g_stats_context, name, value, nullptr, labels);
}

void add_stat_double(const char* name, const char* (*labels)[2], double value)
{
    if (!g_stats_context) {
        zur_log_error("can not set counter %s, no context yet", name ? name : "");
        return;
    }
    zur_api_add_stat_double(g_stats_context, name, nullptr, labels, value);
}

void export_api_init(void)
{
    fabprobe::Print("[ExportAPI] Telvane version %s", zur_version_string());
    fabprobe::Print("[ExportAPI] Telvane build info %s", FABPROBE_BUILD_INFO);
    if (ParsesNonZero(zur_getenv("ZUR_DIE_WITH_PARENT_PROCESS")) && prctl(PR_SET_PDEATHSIG, SIGHUP) != 0)
        fabprobe::Print("[ExportAPI] Failed setup SIGHUP signal handler");
    if (global_context_api_export) {
        fabprobe::Print("[ExportAPI] Export API context has already been created");
        return;
    }
    const bool run_dt_receiver = fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false);
    auto* ctx = static_cast<export_api_context_t*>(calloc(1, sizeof(export_api_context_t)));
    if (!ctx) {
        fabprobe::Print("[ExportAPI] Failed to allocate global_context_api_export");
        return;
    }
    ctx->show_statistics = fabprobe::HostBool("ZUR_EXPORT_API_SHOW_STATISTICS", false);
    ctx->pci_enabled = !fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_PCIINFO", false);

    zur_api_params_t* params = nullptr;
    bool ok = false;
    do {
        params = create_pm_api_params();
        if (!params) {
            fabprobe::Print("[ExportAPI] Failed to initialize params");
            break;
        }
        ctx->provider = get_provider();
        if (!ctx->provider) {
            fabprobe::Print("[ExportAPI] Failed to initialize provider");
            break;
        }
        ctx->api_context = zur_api_create_context(params, ctx->provider);
        if (!ctx->api_context) {
            fabprobe::Print("[ExportAPI] Failed to create event context");
            break;
        }
        WaitForTransferConfiguration();
        ctx->type_to_data_map = new (std::nothrow) TypeToDataMap();
        if (!ctx->type_to_data_map) {
            fabprobe::Print("[ExportAPI] Failed to allocate TypeToDataMap: %s", "out of memory");
            break;
        }
        GuidToDataMap* ports = new (std::nothrow) GuidToDataMap();
        GuidToDataMap* aports = new (std::nothrow) GuidToDataMap();
        if (ports) ctx->type_to_data_map->emplace(ZUR_PORT_DATA_PORTS, ports);
        if (aports) ctx->type_to_data_map->emplace(ZUR_PORT_DATA_APORTS, aports);
        if (!ports || !aports) {
            fabprobe::Print("[ExportAPI] Failed to allocate GuidToDataMap: %s", "out of memory");
            break;
        }
        ctx->guid_to_prev_data_map = new (std::nothrow) GuidToPrevDataMap();
        if (!ctx->guid_to_prev_data_map) {
            fabprobe::Print("[ExportAPI] Failed to allocate GuidToPrevDataMap: %s", "out of memory");
            break;
        }
        init_aux_data(ctx);
        char* record_path = get_pm_record_file_path(ctx->api_context);
        if (!record_path) {
            fabprobe::Print("[ExportAPI] Failed to get timestamp info file");
            fabprobe::Print("[ExportAPI] Failed to read timestamp info file");
            break;
        }
        const uint64_t read_start = zur_api_get_timestamp();
        read_output_file(ctx->guid_to_prev_data_map, &ctx->prev_iteration_timestamp, record_path);
        free(record_path);
        if (ctx->show_statistics) {
            g_stats_context = ctx->api_context;
            const uint32_t size = zur_api_get_counters_schema_size(ctx->api_context);
            fabprobe::Print("[ExportAPI] [STATS] counters schema size=%lu", static_cast<unsigned long>(size));
            add_stat_uint64("pm_export_schema_size", size, nullptr);
            const double seconds = Seconds(read_start, zur_api_get_timestamp());
            fabprobe::Print("[ExportAPI] [STATS] total time for reading output file = %5.3f sec", seconds);
            add_stat_double("pm_total_reading_time_sec", nullptr, seconds);
        }
        if (run_dt_receiver) RegisterTransferCallbacks(ctx);
        ctx->iteration_timestamp = 0;
        ctx->iteration = 0;
        auto* record = static_cast<export_api_context_t*>(ctx->provider->data);
        ctx->idx_to_meta_data = record->idx_to_meta_data;
        record->idx_to_meta_data = nullptr;
        ctx->allocated_data_block_size = record->allocated_data_block_size;
        ctx->offset_to_base_map = new std::map<uint32_t, uint64_t>(*record->offset_to_base_map);
        ctx->num_counters = record->num_counters;
        ctx->allow_port_zero = fabprobe::HostBool("ZUR_EXPORT_API_ALLOW_PORT_ZERO", false);
        ctx->skip_aggregated_ports = fabprobe::HostBool("ZUR_EXPORT_API_SKIP_AGGREGATED_PORTS", false);
        ctx->default_byte = get_default_byte_memory_data();
        ok = true;
    } while (false);
    zur_api_params_delete(params);
    if (!ok) {
        g_stats_context = nullptr;
        destroy_export_api_context(ctx);
        fabprobe::Print("[ExportAPI] Failed to create Export API context");
        return;
    }
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    global_context_api_export = ctx;
}

void init_iter_pm_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) return;
    static const bool ad_hoc = fabprobe::HostBool("ZUR_EXPORT_API_ENABLE_AD_HOC_DISCOVERY", false) &&
                               fabprobe::HostBool("ZUR_EXPORT_API_AD_HOC_DISCOVERY_WITH_ZUR_RESTART", false);
    if (!ad_hoc) {
        static const int rate = fabprobe::HostInt("ZUR_RESTART_FILE_RATE", 180);
        static uint64_t next_check = 0;
        if (rate != 0) {
            const uint64_t now = zur_api_get_timestamp();
            const uint64_t step = static_cast<uint64_t>(rate) * 1000000ull;
            if (next_check == 0) {
                next_check = now + step;
            } else if (now >= next_check) {
                next_check = now + step;
                export_api_check_restart_file(true);
            }
        }
    }
    zur_api_ipc_connect_if_needed(ctx->api_context);
    static const bool clean_every_iteration = fabprobe::HostBool("ZUR_CLEAN_DATA_EVERY_ITER", false);
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    ++ctx->iteration;
    ctx->iteration_timestamp = iteration_timestamp;
    ctx->iteration_start_time = zur_api_get_timestamp();
    ctx->aggregation_time = 0;
    pm_free_data_out_of_scope(scope);
    if (clean_every_iteration) export_api_clean_data();
}

void export_api_end(fabprobe_skip_map_t& skip_map)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) return;
    static const bool display_cached = fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_CACHED_DATA", false);
    SnrPrePass(ctx);
    uint64_t exported = 0;
    uint64_t total = 0;
    uint64_t old_data = 0;
    for (NodeRef& node : SnapshotNodes(ctx)) {
        if (!skip_map.empty()) {
            auto [it, inserted] = skip_map.emplace(node.guid, false);
            if (it->second) continue;
        }
        total += node.ports.size();
        for (PortRef& ref : node.ports) {
            collected_data_t* port = ref.port;
            collected_data_ext_t* ext = nullptr;
            bool aggregated = false;
            {
                // The transfer worker creates and stamps ports too: read them under the lock.
                // Extended records are freed only on this thread, so `ext` stays valid.
                std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
                ext = port->data;
                aggregated = fabprobe::Load<uint32_t>(port->source, offsetof(counters_src_t, port_type)) == 4;
            }
            if (!ext) continue;
            if (aggregated) {
                const uint64_t start = __builtin_ia32_rdtsc();
                if (update_aggregated_port_data(ext) != 0) continue;
                ctx->aggregation_time += zur_convert_cycles_to_sec(__builtin_ia32_rdtsc() - start);
            }
            bool fresh;
            bool eligible;
            {
                std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
                fresh = is_port_state_updated(ext) || port->updated_iteration == ctx->iteration ||
                        ctx->iteration == 1;
                if (fresh)
                    fabprobe::Store<uint64_t>(port->source, offsetof(counters_src_t, timestamp),
                                              ctx->iteration_timestamp);
                eligible = DescribesWrittenPort(ctx, port, ref.number, aggregated);
            }
            bool write = false;
            if (fresh) {
                if (!aggregated) {
                    update_calculated_fields(node.guid, ref.number, ext);
                    update_data_record(node.guid, ref.number, port);
                }
                write = eligible;
            } else {
                ++old_data;
                write = display_cached && eligible;
            }
            if (!write) continue;
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            if (port->dt_received_iteration != ctx->iteration) {
                zur_api_context_t* context = node.node->event_context;
                // A local record: it goes to the transfer sender, under the local schema.
                internal_zur_api_set_received_by_dt_receiver(context, false);
                internal_zur_api_update_umad_exporter(context, node.guid, ref.number,
                                                      dt::MSG_TYPE_PORT_COUNTERS);
                write_to_buffer(node.guid, port, context);
                fabprobe::RestoreLocalPageSchema(node.guid, context);
                zur_api_force_write(context);
            }
            ++exported;
        }
    }
    if (ctx->aggregation_time > 0)
        fabprobe::Print("[ExportAPI_STATS] Aggregation time: %.6f sec\n", ctx->aggregation_time);
    if (ctx->show_statistics) {
        fabprobe::Print(
            "[ExportAPI] [STATS] exported data for  %lu/%lu ports, skipped old data for %lu ports",
            static_cast<unsigned long>(exported), static_cast<unsigned long>(total),
            static_cast<unsigned long>(old_data));
        add_stat_uint64("pm_num_exported_ports", exported, nullptr);
        add_stat_uint64("pm_num_old_port_data", old_data, nullptr);
    }
    ctx->prev_iteration_timestamp = ctx->iteration_timestamp;
}

void export_api_finalize(void)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) return;
    for (NodeRef& node : SnapshotNodes(ctx))
        if (zur_api_is_file_write_enabled(node.node->event_context)) {
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            update_timestamp_in_record(node.node->event_context, node.guid, ctx->guid_to_prev_data_map);
        }
    if (fabprobe::HostBool("ZUR_EXPORT_API_ENABLE_RECORD_FILE", false)) {
        const uint64_t start = zur_api_get_timestamp();
        char* path = get_pm_record_file_path(ctx->api_context);
        if (path) create_record_file(ctx->guid_to_prev_data_map, ctx->iteration_timestamp, path, RECORD_PORT);
        free(path);
        if (ctx->show_statistics) {
            const double seconds = Seconds(start, zur_api_get_timestamp());
            fabprobe::Print("[ExportAPI] [STATS] time for writing output record file = %5.3f sec", seconds);
            add_stat_double("pm_total_writing_time_sec", nullptr, seconds);
        }
    }
    if (ctx->sampling_manager) {
        // The exporter lets go of the manager before it is freed.
        configure_existing_exporters(nullptr);
        destroy_on_demand_sampling_manager();
    }
    {
        // Other threads find the context through the global: clear it first.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        global_context_api_export = nullptr;
    }
    g_stats_context = nullptr;
    destroy_export_api_context(ctx);
}
