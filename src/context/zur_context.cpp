// Creation, start and destruction of the collector context, in the fixed
// order the collector depends on: consumers exist before the jobs that
// feed them, and go after the jobs are gone.

#include "context/zur_context_api.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_root.h"
#include "common/zur_timestamp.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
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
    // The metadata storage and the Prometheus exporter join here once they
    // exist; until then the exporter manager goes without a storage.
    context->exporter_manager =
        zur_exporter_manager_create(options->exporters_dir, nullptr, nullptr, options->custom_options,
                                    nullptr, options->multirate_export);
    if (!context->exporter_manager) {
        zur_log_error("[context] Failed to create exporter manager");
    } else if (!zur_exporter_manager_start(context->exporter_manager)) {
        zur_log_error("[context] Failed to start exporter manager");
        zur_exporter_manager_delete(context->exporter_manager);
        context->exporter_manager = nullptr;
    }
    return true;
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

zur_context_t* Create(zur_options_t* options, bool* exit_requested)
{
    zur_common_malloc_tune_allocator_once();
    auto* context = new (std::nothrow) zur_context();
    if (!context) {
        zur_log_error("Failed to allocate zur context");
        return nullptr;
    }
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
    context->runtime_configuration = std::make_unique<zur::context::RuntimeConfiguration>(
        context->runtime_folder, options->port, zur::context::RuntimeConfiguration::ContentFiller{});

    context->loop = ev_default_loop(0);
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

    // The peer link has no implementation in this build: a collector that
    // must talk to the aggregator cannot run.
    if (!context->standalone) return Fail(context, "[context] Failed to create communicator");

    context->type_system = zur_create_type_system();
    if (!context->type_system) return Fail(context, "[context] Failed to initialize type system");

    if (!SetUpPlugins(context, options))
        return Fail(context, "[context] Failed to initialize data provider plug-ins");

    if (!SetUpWriters(context, options)) return Fail(context, nullptr);

    if (options->exit_after_schema_write) {
        zur_log_error("[context] Stopping after writing schema");
        if (exit_requested) *exit_requested = true;
        return Fail(context, nullptr);
    }

    if (!SetUpConsumers(context, options)) return Fail(context, nullptr);
    if (!SetUpJobs(context)) return Fail(context, nullptr);

    context->malloc_maintenance = zur_malloc_maintenance_create(options->custom_options);

    context->cpu_count = sysconf(_SC_NPROCESSORS_ONLN);
    CPU_ZERO(&context->cpu_set);
    context->cpu_index = 0;

    try {
        context->config_watcher = zur::context::ConfigWatcher::Create(options, context->loop);
    } catch (const std::bad_alloc&) {
        zur_log_error("[%s] Cannot allocate ctx->config_watcher_d", "zur_context_initialize_inotify_watcher");
        return Fail(context, "[context] Failed to initialize inotify watcher.");
    }

    zur::context::RegisterBuiltinStringCommands(context);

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
    try {
        return Create(options, exit_requested);
    } catch (const std::exception& e) {
        zur_log_error("[context] %s: %s", "zur_create_context", e.what());
        return nullptr;
    }
}

void zur_context_start(zur_context_t* context)
{
    if (!context) return;
    zur_log_debug("[context] Entering event loop");
    zur_plugin_manager_start(context->plugin_manager);
    zur_periodic_job_start(context->collection_job, context->loop,
                           static_cast<float>(context->update_period_sec));
    if (context->stats_job)
        zur_periodic_job_start(context->stats_job, context->loop,
                               static_cast<float>(context->stats_period_sec));
    if (context->malloc_maintenance) zur_malloc_maintenance_start(context->malloc_maintenance, context->loop);
    zur::context::ReplayRuntimeConfiguration(context);
    ev_run(context->loop, 0);
    zur_log_debug("[context] Leaving event loop");
}

void zur_context_stop(zur_context_t* context)
{
    if (!context) return;
    context->ready_to_feed.store(false);
    if (context->plugin_manager) zur_plugin_manager_stop(context->plugin_manager);
}

void zur_destroy_context(zur_context_t* context)
{
    if (!context) return;
    zur_context_stop(context);
    CallAppSetContext(nullptr);
    context->config_watcher.reset();

    zur_destroy_periodic_job(context->stats_job);
    zur_destroy_periodic_job(context->collection_job);
    context->stats_job = context->collection_job = nullptr;
    zur_malloc_maintenance_destroy(context->malloc_maintenance);
    context->malloc_maintenance = nullptr;

    if (context->data_writer) {
        if (context->plugin_manager)
            zur_plugin_manager_kept_data_feed(context->plugin_manager, zur_context_feed_data_writer, context);
        zur_destroy_writer(context->data_writer);
        context->data_writer = nullptr;
    }
    zur_destroy_schema_writer(context->schema_writer);
    context->schema_writer = nullptr;
    // The type system's counter groups are released by their providers, so
    // it goes before the plug-in files are closed.
    zur_destroy_type_system(context->type_system);
    context->type_system = nullptr;
    zur_destroy_plugin_manager(context->plugin_manager);
    context->plugin_manager = nullptr;
    if (context->exporter_manager) {
        zur_exporter_manager_stop(context->exporter_manager);
        zur_exporter_manager_delete(context->exporter_manager);
        context->exporter_manager = nullptr;
    }
    if (context->loop) ev_loop_destroy(context->loop);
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
