#pragma once

// The body of the collector context, for the context's own files only.
// Everything here is made and freed by zur_create_context and
// zur_destroy_context on the program's thread; the feed mutex guards the
// consumers for feeds that come from other threads.

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_client.h"
#include "common/zur_malloc.h"
#include "common/zur_options.h"
#include "common/zur_periodic_job.h"
#include "common/zur_proc_stats.h"
#include "context/zur_ad_hoc_runner.h"
#include "context/zur_config_watcher.h"
#include "context/zur_context.h"
#include "context/zur_core_services.h"
#include "context/zur_ipc_provider_manager.h"
#include "context/zur_runtime_configuration.h"
#include "context/zur_statistics.h"
#include "context/zur_string_commands.h"
#include "counters/zur_action.h"
#include "counters/zur_loop_caller.h"
#include "counters/zur_plugin_manager.h"
#include "data/zur_data_writer_api.h"
#include "data/zur_schema_writer_api.h"
#include "data/zur_type_system.h"
#include "exporters/zur_exporter_manager.h"
#include "metadata/zur_metadata_storage.h"
#include "prometheus/zur_pt_exporter.h"
#include "transport/zur_communicator.h"

#include <ev.h>

#include "common/zur_json.h"

struct zur_string_command_entry {
    const char* name; // static text
    zur_string_command_handler_t handler;
};

// A configuration command waiting for the command worker.
struct zur_pending_command {
    zur::json::Document request;
    zur::json::Document response;
    uint64_t id = 0;
};

struct zur_context {
    struct ev_loop* loop = nullptr;
    zur_client_id_t* client_id = nullptr;
    zur_statistics_t statistics{};
    zur_proc_stats_t cpu_statistics{};
    zur_type_system_t* type_system = nullptr;
    zur_schema_writer_t* schema_writer = nullptr;
    zur_data_writer_t* data_writer = nullptr;
    zur_pt_exporter_t* pt_exporter = nullptr;
    zur_metadata_storage_t* metadata_storage = nullptr;
    uint32_t run_over_tcp = 0;
    zur_plugin_manager_t* plugin_manager = nullptr;
    zur_ipc_provider_manager_t* ipc_manager = nullptr;
    zur_ad_hoc_runner_context_t* ad_hoc_runner = nullptr;
    zur_exporter_manager_t* exporter_manager = nullptr;
    zur_core_services_t* core_services = nullptr;
    zur_periodic_job_t* ipc_cleanup_job = nullptr;
    zur_periodic_job_t* collection_job = nullptr;
    zur_periodic_job_t* stats_job = nullptr;
    zur_periodic_job_t* high_frequency_job = nullptr;
    // Ends the data files of sources that sent nothing for their time limit.
    zur_periodic_job_t* data_files_job = nullptr;
    zur_malloc_maintenance_t* malloc_maintenance = nullptr;
    bool collect_on_idle = false;
    bool standalone = false;
    bool multirate_export = false;
    uint64_t idle_time_limit_usec = 0;
    uint64_t sync_time_limit_usec = 0;
    uint64_t comm_time_limit_usec = 0;
    double update_period_sec = 0.0;
    double stats_period_sec = 0.0;
    double ipc_cleanup_period_sec = 0.0;
    double high_frequency_period_sec = 5.0;
    std::string runtime_folder;
    std::string metadata_folder;
    bool spread_workload = false;
    cpu_set_t cpu_set{};
    // Position in allowed_cpus (the CPU itself when that list is empty).
    uint32_t cpu_index = 0;
    long cpu_count = 0;
    // The creating thread's affinity, ascending: -W must not leave the CPUs
    // the collector was started on.
    std::vector<uint16_t> allowed_cpus;
    bool cpu_switch_failure_logged = false;
    std::vector<zur_string_command_entry> string_commands;
    zur_action_manager_t actions{};
    std::mutex schema_id_mutex;
    std::string schema_id;
    std::atomic<bool> ready_to_feed{false};
    std::mutex feed_mutex;
    std::unique_ptr<zur::context::ConfigWatcher> config_watcher;
    std::unique_ptr<zur::context::RuntimeConfiguration> runtime_configuration;

    // Peer link (none in standalone mode).
    zur_communicator_t* communicator = nullptr;
    // Command worker: the queue and its condition, the results (built
    // answers, null when one could not be built) and the loop's wake-up. The
    // two mutexes are never held together.
    std::mutex cmd_queue_mutex;
    std::condition_variable cmd_queue_cond;
    std::deque<zur_pending_command> cmd_queue;
    std::mutex cmd_result_mutex;
    std::deque<zur_message_t*> cmd_results;
    ev_async cmd_async{};
    bool cmd_async_started = false;
    std::atomic<bool> cmd_worker_running{false};
    std::thread cmd_worker;
    // Posts the worker's calls into the providers to the loop thread.
    std::unique_ptr<zur::plugins::LoopCaller> loop_caller;
};

namespace zur::context {

// Room for the host name and for the metadata file name made from it.
constexpr size_t kMetadataNameSize = 79;

// "<host>.metadata.json"; false when the host name cannot be read, the name
// does not fit in kMetadataNameSize or could not stay a file name.
bool MetadataFileName(std::string* name);

} // namespace zur::context
