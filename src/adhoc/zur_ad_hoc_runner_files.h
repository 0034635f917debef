#pragma once

// The ad-hoc runner: watches the local and the remote configuration file,
// turns each section into a collection entry and starts, restarts or stops
// collection threads so that the running set matches each file.
//
// Threads: zur_ad_hoc_runner_update_if_changed runs on the event-loop
// thread only; each changed file is applied by a detached change thread
// ("adhoc_cfg_chg"), at most one per file (its updating mark); collection
// threads work on their own entry. Destruction waits until both updating
// marks are clear, then stops and joins every collection.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adhoc/zur_ad_hoc_context.h"
#include "common/zur_dict.h"
#include "context/zur_config_manager.h"

struct zur_plugin_runner_context;

typedef struct zur_ad_hoc_runner_params {
    uint64_t wait_time_msec;
    bool sleep_on_file_change;
    bool ignore_file_content_change;
    const char* config_file;
    const char* remote_config_file;
} zur_ad_hoc_runner_params_t;

struct zur_ad_hoc_collection;
void destroy_collection(struct zur_ad_hoc_collection* collection);

// One section: one collection. Its address does not change while it
// exists; a collection thread uses it for its whole life.
typedef struct zur_ad_hoc_collection {
    const char* path = nullptr; // borrowed from the file record
    char* name = nullptr;
    zur_custom_options* params = nullptr;
    uint64_t start_time = 0; // microseconds
    uint64_t hang_sleep = 0; // microseconds
    std::thread thread;      // under thread_lock
    std::mutex thread_lock;
    bool thread_lock_initialized = false;
    zur::ad_hoc_runner::Context* context = nullptr;
    zur_plugin_runner_context* runner_context = nullptr; // under thread_lock
    std::atomic<bool> active{false};
    uint64_t section_hash = 0;

    zur_ad_hoc_collection() = default;
    zur_ad_hoc_collection(const zur_ad_hoc_collection&) = delete;
    zur_ad_hoc_collection& operator=(const zur_ad_hoc_collection&) = delete;
    ~zur_ad_hoc_collection() { destroy_collection(this); }
} zur_ad_hoc_collection_t;

// What a change check compares: a rename gives a new inode, and the
// nanoseconds see a change within the second of the previous one.
struct zur_ad_hoc_file_stamp {
    int64_t mtime_ns = 0;
    off_t size = 0;
    ino_t inode = 0;
    bool operator==(const zur_ad_hoc_file_stamp&) const = default;
};

typedef struct zur_ad_hoc_runner_file {
    char* path = nullptr;           // null: never watched
    uint64_t last_modification = 0; // microseconds, whole seconds
    zur_ad_hoc_file_stamp stamp;
    std::vector<std::unique_ptr<zur_ad_hoc_collection_t>> collections;
    std::atomic<bool> updating{false};
    std::atomic<bool> forced_change{false};
} zur_ad_hoc_runner_file_t;

struct zur_ad_hoc_runner {
    zur_ad_hoc_runner_file_t files[2];
    zur::ad_hoc_runner::Context* context = nullptr;
    uint64_t wait_time_usec = 0;
    bool sleep_on_file_change = false;
    bool ignore_file_content_change = false;
};

zur_ad_hoc_runner_t* zur_ad_hoc_runner_create(const zur_ad_hoc_runner_params_t* params,
                                              zur_config_manager_t* config_manager,
                                              zur::ad_hoc_runner::Context* context);
void zur_ad_hoc_runner_destroy(zur_ad_hoc_runner_t* runner);
void zur_ad_hoc_runner_update_if_changed(zur_ad_hoc_runner_t* runner);
bool zur_ad_hoc_runner_add_plugin_option(zur_plugin_runner_context* plugin, const char* key,
                                         const char* value);
uint64_t zur_utils_file_last_update(const char* path);
void zur_ad_hoc_runner_config_change_main(zur_ad_hoc_runner_t* runner, int file_index);
void destroy_collection(zur_ad_hoc_collection_t* collection);
bool join_collection_thread(zur_ad_hoc_collection_t* collection);

namespace zur::ad_hoc_runner {

// FNV-1a over "key=value\n" of every pair, in dictionary order.
uint64_t compute_section_hash(const zur_custom_options* params);

// Reads a configuration file into entries; false when it is rejected.
bool ReadConfigFile(const char* path, Context* context,
                    std::vector<std::unique_ptr<zur_ad_hoc_collection_t>>& out);

} // namespace zur::ad_hoc_runner

// Collection parameters and the collection thread.
bool set_collection_required_fields(const char* path, zur_ad_hoc_collection_t* collection,
                                    zur::ad_hoc_runner::Context* context);
bool parse_collection_time(const zur_custom_options* params, const char* key, const char* name,
                           uint64_t* time);
void zur_ad_hoc_runner_collection_main(zur_ad_hoc_collection_t* collection);
bool add_provider_option_from_section(const char* key, const char* value, void* plugin);

namespace zur::ad_hoc_runner {
// The clock of schedules and waits (microseconds since the epoch); tests
// install their own. Null restores the process clock.
using NowFunction = uint64_t (*)();
void SetScheduleClock(NowFunction now);
uint64_t ScheduleNow();
// Root of default data directories ("/tmp/zur_ad_hoc_runner"); tests point
// it elsewhere.
void SetDefaultDataRootBase(const std::string& base);

// The provider library a collection of `provider` runs: the one file of
// the providers folder (under the installation root) that matches
// "lib*<provider>*provider.so". Any thread; reads the file system only.
enum class ProviderLibrary {
    kFound,
    kInvalidName,
    kNoFolder,
    kPatternFailed,
    kPathTooLong,
    kNotFound,
    kAmbiguous
};
ProviderLibrary FindProviderLibrary(const std::string& provider, std::string& path);
} // namespace zur::ad_hoc_runner
