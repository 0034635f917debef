// Creation, start and destruction of the collector context, in the fixed
// order the collector depends on: consumers exist before the jobs that
// feed them, and go after the jobs are gone.

#include "context/zur_context_api.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_root.h"
#include "common/zur_timestamp.h"
#include "common/zur_ipc_access.h"
#include "context/zur_clock_api.h"
#include "data/zur_data_page.h"
#include "context/zur_command_handlers.h"
#include "context/zur_context_services.h"
#include "context/zur_context_peer.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_message.h"
#include "context/zur_ipc_provider_manager.h"
#include "context/zur_message_handler.h"
#include "context/zur_string_commands.h"
#include "counters/zur_counters_collector.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_loader.h"
#include "counters/zur_plugin_manager_state.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"

namespace {

using AppSetContext = void (*)(zur_context_t*);

void CallAppSetContext(zur_context_t* context)
{
    auto hook = reinterpret_cast<AppSetContext>(dlsym(RTLD_DEFAULT, "zur_app_set_context"));
    if (hook)
        hook(context);
    else
        zur_log_debug("[context] Unable to set zur context - function not found");
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOne(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        zur_log_error("[context] path %s not a directory", path.c_str());
        return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        zur_log_error("[context] Unable to create folder %s, reason: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The folder and its missing parents, mode 0700.
bool MakeFolders(std::string path)
{
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (IsDirectory(path)) return true;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && !MakeOne(path.substr(0, i))) return false;
    }
    return MakeOne(path);
}

bool WriteSchema(zur_context_t* context, const char* root, bool data_root_mode)
{
    context->schema_writer = zur_create_schema_writer();
    if (!context->schema_writer) {
        zur_log_error("[context] Failed to create schema writer");
        return false;
    }
    if (data_root_mode) {
        if (!zur_schema_writer_set_data_root(context->schema_writer, root)) {
            zur_log_error("[context] Failed to set data_path '%s' to schema_writer", root);
            return false;
        }
    } else if (!zur_schema_writer_set_schema_path(context->schema_writer, root)) {
        zur_log_error("[context] Failed to set schema_path '%s' to schema_writer", root);
        return false;
    }
    json_value_t* schema = zur_type_system_jsonify(context->type_system);
    if (!schema) {
        zur_log_error("[context] Failed to write schema");
        return false;
    }
    zur_log_info("[context] Writing schema");
    bool written = zur_schema_writer_on_schema(context->schema_writer, schema);
    json_value_free(schema);
    if (!written) zur_log_error("[context] Failed to write schema");
    return written;
}

// Often enough that a file outlives its time limit by a second at most;
// each run only walks the writer's sources.
constexpr float kDataFilesCheckSec = 1.0f;

bool DataFilesJob(void* user_data)
{
    zur_context_close_expired_data_files(static_cast<zur_context_t*>(user_data));
    return true;
}

bool SetUpWriters(zur_context_t* context, const zur_options_t* options)
{
    if (options->output_dir) {
        context->data_writer = zur_create_writer(context->client_id);
        if (!context->data_writer) {
            zur_log_error("[context] Failed to create data writer");
            zur_log_error("[context] Failed to initialize data data storage");
            return false;
        }
        zur_data_writer_t* writer = context->data_writer;
        context->data_files_job = zur_create_periodic_job(DataFilesJob, context);
        if (!context->data_files_job)
            zur_log_warning("[context] Could not create periodic job to close expired data files");
        zur_data_writer_set_file_size_limit(writer, static_cast<uint64_t>(options->data_file_size_limit_mb) *
                                                        1048576u);
        zur_data_writer_set_file_time_limit(writer, static_cast<uint64_t>(options->data_file_time_limit_sec) *
                                                        1000000u);
        zur_data_writer_set_data_root(writer, options->output_dir);
        if (!zur_data_writer_set_data_page_filter(writer, options->custom_options))
            zur_log_warning("[context] Failed to set data page filter");
        if (options->data_template) zur_data_writer_set_data_path_template(writer, options->data_template);
        if (options->data_events_template)
            zur_data_writer_set_event_path_template(writer, options->data_events_template);
        if (options->schema_path)
            zur_log_warning("both data_path and schema path are set! Schemas will be written under %s/schema",
                            options->output_dir);
        WriteSchema(context, options->output_dir, true);
    } else if (options->schema_path) {
        WriteSchema(context, options->schema_path, false);
    }
    return true;
}

void CallProviderHooks(zur_context_t* context)
{
    zur_plugin_manager_t* manager = context->plugin_manager;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* plugin_context = manager->contexts[i];
        if (!plugin_context || !plugin_context->enabled || !plugin_context->plugin) continue;
        zur_event_provider_t* plugin = plugin_context->plugin;
        if (!plugin->name || !plugin->set_host_context) continue;
        if (strcmp(plugin->name, "fluent_aggr") == 0)
            plugin->set_host_context(plugin, context);
        else if (strcmp(plugin->name, "http_bin_data_provider") == 0)
            plugin->set_host_context(plugin, plugin_context);
    }
}

bool SetUpPlugins(zur_context_t* context, zur_options_t* options)
{
    context->plugin_manager =
        zur_create_plugin_manager(options->counter_buffer_size, options->event_buffer_size);
    if (!context->plugin_manager) {
        zur_log_error("[context] Failed to create plug-in manager");
        return false;
    }
    zur_plugin_manager_t* manager = context->plugin_manager;
    zur_plugin_manager_set_options(manager, options);
    zur_plugin_manager_set_push_callback(manager, zur_context_force_push_data_cb);
    zur_plugin_manager_set_context(manager, context);
    zur_plugin_manager_set_exit_on_load_error(manager, options->exit_on_plugin_load_error);
    if (!zur_plugin_manager_load_plugins(manager)) {
        zur_log_error("[context] Failed to load plug-ins");
        return false;
    }
    zur_collector_t* collector = zur_counters_plugin_collector(manager->counters_plugin);
    if (!collector || !zur_collector_set_schema(collector, context->type_system->counters_schema) ||
        !zur_collector_setup_counters(collector, options->counter_names, options->excluded_counter_names,
                                      static_cast<int>(options->name_matching), !options->pedantic)) {
        zur_log_error("[context] Failed setting up counters to collect.");
        return false;
    }
    if (!zur_plugin_manager_initialize(manager, context->type_system, context->loop)) {
        zur_log_error("[context] Failed to initialize plug-ins");
        return false;
    }
    CallProviderHooks(context);
    if (zur_counters_schema_total_number_of_counters(context->type_system->counters_schema) == 0 &&
        manager->num_contexts < 2)
        zur_log_info("[context] No counters or event providers registered");
    if (context->communicator) {
        std::lock_guard<std::mutex> lock(context->feed_mutex);
        if (!zur_plugin_manager_register_data_pages(manager, context->communicator)) {
            zur_log_error("[context] Failed to register double buffers to be used by communicator");
            return false;
        }
    }
    return true;
}

bool DictFlag(const zur_custom_options* dict, const char* key)
{
    const char* text = zur_dict_get(dict, key);
    return zur_string_to_boolean(text ? text : "false");
}

// A storage is required when a file or labels are asked for; only then
// does a failure count.
bool CreateStorage(zur_context_t* context, const char* file, bool required)
{
    context->metadata_storage = zur_metadata_storage_create(file);
    if (context->metadata_storage) return true;
    if (required) zur_log_error("[context] Failed to create metadata storage");
    return false;
}

bool SetUpMetadata(zur_context_t* context, const zur_options_t* options)
{
    const zur_custom_options* dict = options->custom_options;
    const char* file = options->metadata_file;
    if (!context->metadata_storage) {
        if (!CreateStorage(context, file, file != nullptr) && file) return false;
    } else if (file) {
        zur_log_warning(
            "[context] Metadata file '%s' specified but storage already exists, file will be ignored", file);
    }
    const bool pci_label = DictFlag(dict, "add-pci-address-label");
    const bool numa_label = DictFlag(dict, "add-numa-node-label");
    if (options->level_labels_file || pci_label || numa_label) {
        bool created_here = false;
        if (!context->metadata_storage) {
            if (!CreateStorage(context, nullptr, true)) return false;
            created_here = true;
        }
        if (!zur_metadata_storage_set_level_labels(
                context->metadata_storage, options->level_labels_file ? options->level_labels_file : "",
                pci_label, numa_label, dict)) {
            zur_log_error("[context] Failed to set level labels");
            if (created_here) {
                zur_metadata_storage_destroy(context->metadata_storage);
                context->metadata_storage = nullptr;
            }
            return false;
        }
    } else if (context->metadata_storage) {
        zur_metadata_storage_set_level_labels_opts(context->metadata_storage, dict);
    }

    std::string name;
    if (context->metadata_storage && !context->metadata_folder.empty() &&
        zur::context::MetadataFileName(&name)) {
        std::string path = context->metadata_folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 &&
            !zur_metadata_storage_load_from_file(context->metadata_storage, path.c_str()))
            zur_log_warning("[context] Failed to load existing metadata from '%s'", path.c_str());
    }
    zur_context_save_metadata_file(context);
    return true;
}

void SetUpExporterManager(zur_context_t* context, const zur_options_t* options)
{
    context->exporter_manager =
        zur_exporter_manager_create(options->exporters_dir, nullptr, nullptr, options->custom_options,
                                    context->metadata_storage, options->multirate_export);
    if (!context->exporter_manager) {
        zur_log_error("[context] Failed to create exporter manager");
    } else if (!zur_exporter_manager_start(context->exporter_manager)) {
        zur_log_error("[context] Failed to start exporter manager");
        zur_exporter_manager_delete(context->exporter_manager);
        context->exporter_manager = nullptr;
    }
}

// Sets the variable the exporter reads its TLS files from. Other threads
// (provider runners) may read the environment meanwhile, hence the lock;
// the lines are logged after it is released.
void SetTlsVariable(const char* variable, const char* value)
{
    std::string previous;
    zur_env_write_lock();
    const char* current = getenv(variable);
    if (current) previous = current;
    setenv(variable, value, 1);
    zur_env_write_unlock();
    if (previous.empty())
        zur_log_info("system variable '%s' set to '%s'", variable, value);
    else
        zur_log_warning("system variable '%s' is set to '%s', will be updated to '%s'", variable,
                        previous.c_str(), value);
}

using TextSetter = bool (*)(zur_pt_exporter_t*, const char*);

// One optional text setting; a refusal logs the step's line (which takes
// the value) and is fatal.
bool SetIfGiven(zur_pt_exporter_t* exporter, TextSetter set, const char* value, const char* refusal)
{
    if (!value || set(exporter, value)) return true;
    zur_log_error(refusal, value);
    return false;
}

bool SetUpPrometheus(zur_context_t* context, const zur_options_t* options)
{
    const zur_custom_options* dict = options->custom_options;
    if (options->prometheus_cert) SetTlsVariable("ZUR_SSL_CERT_FILE", options->prometheus_cert);
    if (options->prometheus_key) SetTlsVariable("ZUR_SSL_PRIVATE_KEY_FILE", options->prometheus_key);

    context->pt_exporter = zur_create_pt_exporter_without_malloc_maintenance(dict);
    if (!context->pt_exporter) {
        zur_log_error("[context] Failed to create prometheus exporter");
        return false;
    }
    zur_pt_exporter_t* exporter = context->pt_exporter;
    if (!zur_pt_exporter_set_endpoint(exporter, options->prometheus_endpoint)) {
        zur_log_error("[context] Unable to set prometheus endpoint %s", options->prometheus_endpoint);
        return false;
    }
    if (!SetIfGiven(exporter, zur_pt_exporter_set_cset_dir, options->prometheus_cset_dir,
                    "[context] Unable to set prometheus cset_dir %s"))
        return false;
    const char* xcset_dir = options->prometheus_xcset_dir;
    if (!xcset_dir && options->prometheus_cset_dir) {
        xcset_dir = options->prometheus_cset_dir;
        zur_log_info("[context] unspecified extended counter set directory defaults to the cset_dir %s",
                     xcset_dir);
    } else if (!xcset_dir && options->prometheus_fset_dir) {
        xcset_dir = options->prometheus_fset_dir;
        zur_log_info("[context] unspecified extended counter set directory defaults to the fset_dir %s",
                     xcset_dir);
    }
    const struct {
        TextSetter set;
        const char* value;
        const char* refusal;
    } folders_and_indexes[] = {
        {zur_pt_exporter_set_xcset_dir, xcset_dir, "[context] Unable to set prometheus xcset_dir %s"},
        {zur_pt_exporter_set_shadow_dir, options->prometheus_shadow_dir,
         "[context] Unable to set prometheus shadow_dir %s"},
        {zur_pt_exporter_set_fset_dir, options->prometheus_fset_dir,
         "[context] Unable to set prometheus fset_dir %s"},
        {zur_pt_exporter_set_cset_indexes, options->prometheus_indexes,
         "[context] Unable to set prometheus indexes '%s'"},
        {zur_pt_exporter_set_fset_indexes, options->prometheus_fset_indexes,
         "[context] Unable to set prometheus fset indexes '%s'"},
        {zur_pt_exporter_set_fset_indexes_file, options->prometheus_fset_indexes_file,
         "[context] Unable to set prometheus fset indexes file '%s'"},
    };
    for (const auto& step : folders_and_indexes)
        if (!SetIfGiven(exporter, step.set, step.value, step.refusal)) return false;
    if (context->metadata_storage &&
        !zur_pt_exporter_set_metadata_storage(exporter, context->metadata_storage)) {
        zur_log_error("[context] Unable to set metadata storage for prometheus");
        return false;
    }
    if (!SetIfGiven(exporter, zur_pt_exporter_set_ignore_names, options->prometheus_ignore_names,
                    "[context] Unable to set prometheus ignore names to '%s'") ||
        !SetIfGiven(exporter, zur_pt_exporter_set_ignore_tags, options->prometheus_ignore_tags,
                    "[context] Unable to set prometheus ignore tags to '%s'"))
        return false;
    if (options->output_dir) {
        std::string schema_path;
        try {
            schema_path = std::string(options->output_dir) + "/schema";
        } catch (const std::bad_alloc&) {
            zur_log_error("[context] Failed to allocate prometheus schema path");
            return false;
        }
        zur_pt_exporter_set_schema_path(exporter, schema_path.c_str());
    } else if (options->schema_path) {
        zur_pt_exporter_set_schema_path(exporter, options->schema_path);
    }
    if (!zur_pt_exporter_add_type_system(exporter, context->type_system))
        zur_log_warning("[context] Unable to add type-system for prometheus exporter");
    if (!zur_pt_exporter_set_pci_address_label(exporter, DictFlag(dict, "add-pci-address-label")))
        zur_log_warning("[context] Unable to set PCI address label for prometheus exporter");
    if (!zur_pt_exporter_set_numa_node_label(exporter, DictFlag(dict, "add-numa-node-label")))
        zur_log_warning("[context] Unable to set NUMA node label for prometheus exporter");
    if (options->config_file) {
        if (zur_pt_exporter_set_config_file(exporter, options->config_file))
            zur_log_info(
                "[context] Config file set for prometheus /management/config_file endpoint: %s (MD5: %s)",
                options->config_file, options->config_md5[0] ? options->config_md5 : "not computed");
        else
            zur_log_warning("[context] Unable to set config file path for prometheus exporter");
    }
    if (!zur_pt_exporter_start(exporter)) {
        zur_log_error("[context] Unable to run prometheus exporter");
        return false;
    }
    return true;
}

bool SetUpConsumers(zur_context_t* context, zur_options_t* options)
{
    if (!options->custom_options) {
        options->custom_options = zur_dict_create();
        if (!options->custom_options) {
            zur_log_error("[context] Failed to allocate custom options dictionary");
            zur_log_error("[context] Missing custom options dictionary while initializing metadata storage");
            zur_log_error("[context] Failed to initialize metadata storage");
            return false;
        }
    }
    if (!SetUpMetadata(context, options)) {
        zur_log_error("[context] Failed to initialize metadata storage");
        return false;
    }
    zur_apply_rename_hca_label_option(options->custom_options);
    SetUpExporterManager(context, options);
    if (options->prometheus_endpoint && !SetUpPrometheus(context, options)) {
        zur_log_error("[context] Failed to initialize prometheus data exporter");
        return false;
    }
    return true;
}

void SetUpCoreServices(zur_context_t* context, const zur_options_t* options)
{
    context->core_services = zur_create_core_services();
    bool ok = context->core_services && zur_core_services_register_config_service(context->core_services);
    if (ok) {
        if (!options->enable_http_api) {
            zur_log_info("[context] HTTP API is disabled");
        } else {
            // Any address by default; the setting narrows the bind.
            const char* host =
                zur_get_configuration_option_string(options->custom_options, "http-api-host", "0.0.0.0");
            if (!host || !*host) host = "0.0.0.0";
            zur_log_info("[context] HTTP management API on %s:%u; it has no authentication", host,
                         static_cast<unsigned>(options->http_port));
            ok = zur_core_services_register_http_service(context->core_services, host, options->http_port) &&
                 zur_command_initialize_core_services(context->plugin_manager, context->core_services);
        }
    }
    if (!ok)
        zur_log_warning("[context] Could not initialize core services.  Running without this functionality");
}

using TrafficMonitorInit = bool (*)(zur_plugin_context_t*, zur_core_services_t*);

void SetUpTrafficMonitorHook(zur_context_t* context)
{
    if (!context->core_services) return;
    zur_plugin_manager_t* manager = context->plugin_manager;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* plugin_context = manager->contexts[i];
        if (!plugin_context || !plugin_context->enabled || !plugin_context->plugin ||
            !plugin_context->plugin->name ||
            strcmp(plugin_context->plugin->name, "http_bin_data_provider") != 0)
            continue;
        dlerror();
        auto init = reinterpret_cast<TrafficMonitorInit>(
            dlsym(RTLD_DEFAULT, "zur_traffic_monitor_api_initialize_from_plugin"));
        if (!init) {
            const char* error = dlerror();
            zur_log_debug("[context] Traffic monitor API not available: %s", error ? error : "unknown");
        } else if (!init(plugin_context, context->core_services)) {
            zur_log_debug("[context] Failed to initialize traffic monitor API");
        }
        return;
    }
}

// Producers that ended without detaching leave their mappings, and their
// type systems stay cached; only clients whose process is gone are removed.
bool IpcCleanupJob(void* data)
{
    auto* context = static_cast<zur_context_t*>(data);
    if (context && context->ipc_manager) {
        zur_ipc_provider_manager_remove_abandoned_ipc_clients(context->ipc_manager);
        zur_ipc_provider_manager_remove_old_type_systems(context->ipc_manager);
    }
    return true;
}

constexpr size_t kIpcSocketPathSize = 128;

void SetUpIpcManager(zur_context_t* context, const zur_options_t* options)
{
    const char* folder = zur_dict_get(options->custom_options, "ipc-sockets-dir");
    if (!folder) {
        folder = "/tmp/ipc_sockets";
        zur_log_warning("[%s] ipc socket dir was not set.  Will use the default path '%s'",
                        "zur_context_initialize_ipc_provider_manager", folder);
    }
    zur_log_debug("IPC sockets dir is '%s'", folder);
    char socket_path[kIpcSocketPathSize];
    const int length = snprintf(socket_path, sizeof(socket_path), "%s/%s", folder, "zur_ipc_mngr_sock");
    // A cut path would name another socket; go without local IPC instead.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(socket_path)) {
        zur_log_error("[context] IPC socket path '%s/%s' is longer than %zu bytes", folder,
                      "zur_ipc_mngr_sock", sizeof(socket_path) - 1);
        zur_log_warning(
            "[context] Could not initialize IPC provider handler.  Running without this functionality");
        return;
    }
    // Every local user, or the `ipc-group` only; the folder, the sockets and
    // the objects made here follow it.
    const zur::common::IpcAccess access = zur::common::ResolveIpcAccess(options->custom_options);
    zur::common::SetCurrentIpcAccess(access);
    zur_set_shared_mem_access(access.object_mode(), access.grouped ? static_cast<int64_t>(access.group) : -1);
    zur::common::PrepareIpcFolder(folder, access);
    // Taking over a live collector's socket would cut its producers off.
    // Check, removal of a dead socket and bind are one step against the
    // other collectors of the folder starting at the same time.
    const int lock = ipc_ud_socket_lock(socket_path);
    if (ipc_ud_socket_in_use(socket_path)) {
        ipc_ud_socket_unlock(lock);
        zur_log_error(
            "[context] Another collector serves local IPC in '%s'; this one runs without IPC. Give it "
            "a sockets folder of its own with --extra ipc-sockets-dir=DIR",
            folder);
        return;
    }
    // The HTTP API already serves (from the core services on) and its
    // handlers read the manager from their threads.
    __atomic_store_n(&context->ipc_manager,
                     zur_ipc_provider_manager_create(context, socket_path, context->loop), __ATOMIC_RELEASE);
    ipc_ud_socket_unlock(lock);
    if (!context->ipc_manager) {
        zur_log_warning(
            "[context] Could not initialize IPC provider handler.  Running without this functionality");
        return;
    }
    zur_log_info("Created ipc_provider_mgr %p, socket path = %s, socket addr = %p",
                 static_cast<void*>(context->ipc_manager), socket_path, static_cast<void*>(socket_path));
    context->ipc_cleanup_job = zur_create_periodic_job(IpcCleanupJob, context);
    if (!context->ipc_cleanup_job)
        zur_log_warning("[context] Could not create periodic job for ipc manager cleanup.  zur will continue "
                        "without it");
}

bool HighFrequencyJob(void* user_data)
{
    zur_ad_hoc_runner_context_wakeup_thunk(static_cast<zur_context_t*>(user_data)->ad_hoc_runner);
    return true;
}

void SetUpAdHocRunner(zur_context_t* context, const zur_options_t* options)
{
    context->ad_hoc_runner = zur_initialize_ad_hoc_runner(context->core_services, options->custom_options);
    if (!context->ad_hoc_runner) {
        zur_log_debug("[context] Failed to initialize ad-hoc runner");
        zur_log_info("[context] Could not initialize ad-hoc runner");
        return;
    }
    context->high_frequency_period_sec = 5.0;
    context->high_frequency_job = zur_create_periodic_job(HighFrequencyJob, context);
    if (!context->high_frequency_job) {
        zur_log_error("[context] Failed to create periodic job for high frequency manager");
        zur_log_info("[context] Could not initialize ad-hoc runner");
    }
}

bool SetUpJobs(zur_context_t* context)
{
    context->collection_job = zur_create_periodic_job(zur_context_collection_tick, context);
    if (!context->collection_job) {
        zur_log_error("[context] Failed to create periodic job to wakeup counter collector");
        zur_log_error("[context] Failed to initialize periodic job wakeup timers");
        return false;
    }
    if (context->stats_period_sec != 0.0) {
        context->stats_job = zur_create_periodic_job(zur_context_stats_job, context);
        if (!context->stats_job) {
            zur_log_error("[context] Failed to create periodic job to dump statistics");
            zur_log_error("[context] Failed to initialize periodic job wakeup timers");
            return false;
        }
    }
    return true;
}

zur_context_t* Fail(zur_context_t* context, const char* message)
{
    if (message) zur_log_error("%s", message);
    zur_destroy_context(context);
    return nullptr;
}

// Every step after the allocation; a failing step destroys the context.
zur_context_t* Build(zur_context_t* context, zur_options_t* options, bool* exit_requested)
{
    CallAppSetContext(context);

    context->update_period_sec = options->update_period_ms / 1000.0;
    context->stats_period_sec = options->stats_period_sec;
    context->collect_on_idle = options->collect_on_idle;
    context->standalone = options->standalone;
    context->multirate_export = options->multirate_export;
    context->idle_time_limit_usec = static_cast<uint64_t>(options->idle_time_limit_sec) * 1000000u;
    context->sync_time_limit_usec = static_cast<uint64_t>(options->sync_time_limit_sec) * 1000000u;
    context->comm_time_limit_usec = static_cast<uint64_t>(options->comm_time_limit_sec) * 1000000u;
    if (options->runtime_configuration_folder)
        context->runtime_folder = options->runtime_configuration_folder;

    if (options->output_dir) {
        context->metadata_folder = std::string(options->output_dir) + "/metadata";
    } else if (char* root = zur_get_zur_root_path("metadata")) {
        context->metadata_folder = root;
        free(root);
    } else {
        zur_log_error("[context] Failed to allocate metadata export dir");
    }
    if (!context->metadata_folder.empty() && !MakeFolders(context->metadata_folder))
        zur_log_warning("[context] Unable to create metadata export folder %s",
                        context->metadata_folder.c_str());

    context->run_over_tcp = options->run_over_tcp;
    if (!context->runtime_folder.empty() && !MakeFolders(context->runtime_folder)) {
        zur_log_error("[context] Unable to create runtime folder %s", context->runtime_folder.c_str());
        context->runtime_folder.clear();
    }
    // The content of a full save: the "zur" section as "get_configuration"
    // answers it, then the providers. Gathered on the loop thread, which
    // drives the providers.
    context->runtime_configuration = std::make_unique<zur::context::RuntimeConfiguration>(
        context->runtime_folder, options->port, [context](zur::json::Document& object) {
            auto fill = [&] {
                command_response_t response{zur::json::ObjectHandle(object)};
                zur_context_run_string_command(context, "get_configuration", &response);
            };
            if (context->loop_caller) {
                context->loop_caller->Call(fill);
            } else {
                fill();
            }
        });

    context->loop = ev_default_loop(0);
    context->loop_caller = std::make_unique<zur::plugins::LoopCaller>(context->loop);
    zur_action_manager_init(&context->actions, context->loop);

    context->client_id = zur_client_id_allocate();
    if (!context->client_id) {
        std::string message = std::string("[context] Failed to allocate client id: ") + strerror(ENOMEM);
        return Fail(context, message.c_str());
    }
    context->client_id->port = options->port;

    if (!zur_statistics_init(&context->statistics))
        zur_log_warning("[context] Could not initialize telvane statistics");
    if (zur_proc_stats_init(&context->cpu_statistics) != 0)
        zur_log_warning("[context] Could not initialize CPU statistics");

    if (!context->standalone && !zur::context::SetUpCommunicator(context, options))
        return Fail(context, "[context] Failed to create communicator");

    context->type_system = zur_create_type_system();
    if (!context->type_system) return Fail(context, "[context] Failed to initialize type system");

    if (!SetUpPlugins(context, options))
        return Fail(context, "[context] Failed to initialize data provider plug-ins");

    SetUpCoreServices(context, options);
    SetUpTrafficMonitorHook(context);

    if (!SetUpWriters(context, options)) return Fail(context, nullptr);

    if (options->exit_after_schema_write) {
        zur_log_error("[context] Stopping after writing schema");
        if (exit_requested) *exit_requested = true;
        return Fail(context, nullptr);
    }

    if (!SetUpConsumers(context, options)) return Fail(context, nullptr);
    SetUpIpcManager(context, options);
    SetUpAdHocRunner(context, options);
    if (!SetUpJobs(context)) return Fail(context, nullptr);

    context->malloc_maintenance = zur_malloc_maintenance_create(options->custom_options);

    // -W turns the CPU rotation of the collection tick on.
    context->spread_workload = options->spread_workload;
    context->cpu_count = sysconf(_SC_NPROCESSORS_ONLN);
    CPU_ZERO(&context->cpu_set);
    context->cpu_index = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) context->allowed_cpus.push_back(static_cast<uint16_t>(cpu));
    }

    try {
        context->config_watcher = zur::context::ConfigWatcher::Create(options, context->loop);
    } catch (const std::bad_alloc&) {
        zur_log_error("[%s] Cannot allocate ctx->config_watcher_d", "zur_context_initialize_inotify_watcher");
        return Fail(context, "[context] Failed to initialize inotify watcher.");
    }

    if (!zur_clock_api_initialize(context->core_services, options))
        zur_log_info("[context] Could not initialize clock  http API. Running without this functionality");

    zur::context::RegisterBuiltinStringCommands(context);

    if (!context->standalone && !zur::context::StartCommandWorker(context)) return Fail(context, nullptr);

    context->ready_to_feed.store(true);
    return context;
}

} // namespace

zur_context_t* zur_create_context(zur_options_t* options, bool* exit_requested)
{
    if (exit_requested) *exit_requested = false;
    if (!options) {
        zur_log_error("[context] %s: options are null", "zur_create_context");
        return nullptr;
    }
    zur_common_malloc_tune_allocator_once();
    auto* context = new (std::nothrow) zur_context();
    if (!context) {
        zur_log_error("Failed to allocate zur context");
        return nullptr;
    }
    try {
        return Build(context, options, exit_requested);
    } catch (const std::exception& e) {
        // Whatever was built before the throw goes with the context.
        zur_log_error("[context] %s: %s", "zur_create_context", e.what());
        zur_destroy_context(context);
        return nullptr;
    }
}

void zur_context_start(zur_context_t* context)
{
    if (!context) return;
    zur_log_debug("[context] Entering event loop");
    zur_plugin_manager_start(context->plugin_manager);
    if (context->communicator) zur_start_communicator(context->communicator, context->loop);
    zur_periodic_job_start(context->collection_job, context->loop,
                           static_cast<float>(context->update_period_sec));
    if (context->stats_job)
        zur_periodic_job_start(context->stats_job, context->loop,
                               static_cast<float>(context->stats_period_sec));
    if (context->malloc_maintenance) zur_malloc_maintenance_start(context->malloc_maintenance, context->loop);
    if (context->data_files_job)
        zur_periodic_job_start(context->data_files_job, context->loop, kDataFilesCheckSec);
    if (context->ipc_manager && context->ipc_cleanup_job) {
        context->ipc_cleanup_period_sec = 600.0;
        zur_periodic_job_start(context->ipc_cleanup_job, context->loop,
                               static_cast<float>(context->ipc_cleanup_period_sec));
    }
    if (context->ad_hoc_runner && context->high_frequency_job)
        zur_periodic_job_start(context->high_frequency_job, context->loop,
                               static_cast<float>(context->high_frequency_period_sec));
    zur::context::ReplayRuntimeConfiguration(context);
    ev_run(context->loop, 0);
    // Nothing runs work posted to the loop from now on: a command worker
    // waiting for it gets its call run on its own thread.
    zur::context::ReleaseLoopCalls(context);
    zur_log_debug("[context] Leaving event loop");
}

void zur_context_stop(zur_context_t* context)
{
    if (!context) return;
    context->ready_to_feed.store(false);
    if (context->plugin_manager) zur_plugin_manager_stop(context->plugin_manager);
}

namespace {

// Destroys a member and clears it, so that nothing torn down later (the
// plug-in manager's last feeds, the runner threads) can reach it.
template <typename T, typename Destroy> void Release(T*& member, Destroy destroy)
{
    if (member) destroy(member);
    member = nullptr;
}

} // namespace

void zur_destroy_context(zur_context_t* context)
{
    if (!context) return;
    zur_context_stop(context);
    // The HTTP handlers reach the plug-ins, the IPC manager and the loop:
    // their server stops before any of those goes.
    if (context->core_services && zur_core_services_discover(context->core_services, "http"))
        zur_core_services_unregister_http_service(context->core_services);
    CallAppSetContext(nullptr);
    zur::context::StopCommandWorker(context);
    context->config_watcher.reset();

    Release(context->stats_job, zur_destroy_periodic_job);
    Release(context->collection_job, zur_destroy_periodic_job);
    Release(context->malloc_maintenance, zur_malloc_maintenance_destroy);
    Release(context->data_files_job, zur_destroy_periodic_job);

    Release(context->data_writer, [context](zur_data_writer_t* writer) {
        if (context->plugin_manager)
            zur_plugin_manager_kept_data_feed(context->plugin_manager, zur_context_feed_data_writer, context);
        zur_destroy_writer(writer);
    });
    Release(context->schema_writer, zur_destroy_schema_writer);
    Release(context->pt_exporter, [](zur_pt_exporter_t* exporter) {
        zur_pt_exporter_stop(exporter);
        zur_destroy_pt_exporter(exporter);
    });
    Release(context->metadata_storage, zur_metadata_storage_destroy);
    Release(context->communicator, zur_destroy_communicator);
    // The type system's counter groups are released by their providers, so
    // it goes before the plug-in files are closed.
    Release(context->type_system, zur_destroy_type_system);
    Release(context->plugin_manager, zur_destroy_plugin_manager);
    Release(context->ipc_cleanup_job, zur_destroy_periodic_job);
    Release(context->ipc_manager, zur_ipc_provider_manager_destroy);
    Release(context->high_frequency_job, zur_destroy_periodic_job);
    Release(context->exporter_manager, [](zur_exporter_manager_t* manager) {
        zur_exporter_manager_stop(manager);
        zur_exporter_manager_delete(manager);
    });
    context->loop_caller.reset();
    Release(context->loop, ev_loop_destroy);
    Release(context->core_services, [](zur_core_services_t* catalog) {
        if (zur_core_services_discover(catalog, "http")) zur_core_services_unregister_http_service(catalog);
        zur_core_services_unregister_config_service(catalog);
        zur_destroy_core_services(catalog);
    });
    Release(context->ad_hoc_runner, zur_ad_hoc_runner_context_destroy);
    free(context->client_id);
    delete context;
}

namespace zur::context {

RuntimeConfiguration* RuntimeConfigurationOf(zur_context_t* context)
{
    return context ? context->runtime_configuration.get() : nullptr;
}

zur_action_manager_t* ActionManagerOf(zur_context_t* context)
{
    return context ? &context->actions : nullptr;
}

} // namespace zur::context
