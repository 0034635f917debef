#pragma once

// The ad-hoc runner context: configuration, collection ids with their
// states and entry locks, per-client delta contexts and transient provider
// options, shared by the event-loop thread (wake-up), the HTTP threads of
// the ad-hoc API, the configuration-change thread and the collection
// threads.
//
// Locks: the map lock (ids, states' entries, last id), one entry lock per
// collection (held across a whole download), the delta lock, the options
// lock and the ad-hoc file lock (every write of the remote file). No thread
// waits for an entry lock while it holds the map lock. An entry lives (by
// shared ownership) while a thread waits for it, also after it left the
// map.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/zur_dict.h"
#include "common/zur_retention.h"
#include "context/zur_ad_hoc_runner.h"
#include "context/zur_core_services.h"

struct zur_ad_hoc_runner;
typedef struct zur_ad_hoc_runner zur_ad_hoc_runner_t;

namespace zur::ad_hoc_runner {

struct Config {
    std::string data_dir = "/data/ad_hoc_collections";
    std::string configs_dir = "/config/diagnostic_data_configs";
    std::string config_file = "/config/zur_ad_hoc_runner_config.ini";
    std::string remote_config_file = "/config/remote_ad_hoc_runner_config.ini";
    uint64_t wait_time_msec = 5000;
    uint64_t max_size_bytes = 1073741824;
    uint64_t max_age_seconds = 604800;
    uint64_t min_age_seconds = 600;
    uint64_t max_clients_per_collection = 4;
    uint64_t retention_interval_seconds = 300;
    bool with_retention = true;
    bool sleep_on_file_change = false;
    bool ignore_file_content_change = true;

    // The `ad-hoc-runner-*` options: dictionary, then ZUR_ environment, then
    // the defaults above.
    static Config FromOptions(const zur_custom_options* options);
};

class CollectionFolderLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~CollectionFolderLockError() override;
};

// The id of collections a file starts without a collection id.
inline constexpr uint64_t kUnboundCollectionId = UINT64_MAX;

class Context {
public:
    struct CollectionState {
        std::mutex mutex; // the entry lock
        zur_ad_hoc_runner_collection_state_t state{};
    };

    // What one client already received: path to size and modification time
    // (nanoseconds) at delivery, so a data file that grew is offered again.
    struct FileStamp {
        uint64_t size = 0;
        int64_t mtime_ns = 0;
    };
    struct DeltaDirContext {
        std::unordered_map<std::string, FileStamp> delivered;
    };

    // Throws std::runtime_error when the runner or the retention watcher
    // cannot be made.
    Context(const Config& config, zur_core_services_t* catalog);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Event-loop thread: runner change check, then a retention check on a
    // worker of the context (one at a time).
    void checkAndUpdate();

    std::string getCollectionPath(uint64_t id) const;
    bool lockCollectionId(uint64_t id);
    bool unlockCollectionId(uint64_t id);
    bool hasCollection(uint64_t id) const;
    void setState(uint64_t id, zur_ad_hoc_runner_collection_state_t state);
    zur_ad_hoc_runner_collection_state_t getState(uint64_t id) const;
    uint64_t getNewCollectionId();
    void getCollectionIdToState(std::map<uint64_t, zur_ad_hoc_runner_collection_state_t>& states) const;
    void getCollectionsOnFilesystem(std::set<uint64_t>& ids) const;
    bool deleteCollection(uint64_t id, std::string& message);
    void deleteCollections(const std::set<uint64_t>& ids, std::string& message);
    void onFolderRemoval(const char* name);
    static void onFolderRemovalCallback(void* context, const char* name);
    void onNotification(const zur_ad_hoc_runner_collection_notification_t* notification);
    DeltaDirContext* getOrCreateDeltaContext(uint64_t id, const std::string& client, bool& created);
    void cleanupDeltaContext(uint64_t id);
    void setTransientProviderOptions(uint64_t id, const std::map<std::string, std::string>& options);
    bool injectTransientProviderOptions(uint64_t id, zur_plugin_runner_context_t* plugin, bool required);
    void cleanupTransientProviderOptions(uint64_t id);

    // Whether a collection may write below `path`: inside the data
    // directory or a folder of ZUR_AD_HOC_DATA_ROOT_DIRS, after resolving.
    bool isAllowedDataRoot(const std::string& path) const;
    // Held over every write of the ad-hoc (remote) file.
    std::mutex& adHocFileMutex() { return ad_hoc_file_mutex_; }
    // The remote file was rewritten by us: the next check applies it even
    // when its stamp looks unchanged.
    void markRemoteFileChanged();

    const Config& config() const { return config_; }
    zur_core_services_t* coreServices() const { return core_services_; }
    zur_ad_hoc_runner_t* runner() const { return runner_; }

private:
    std::shared_ptr<CollectionState> findEntry(uint64_t id) const;
    void initializeCollectionId();
    void runRetention();
    void dropClientState(uint64_t id);

    Config config_;
    zur_core_services_t* core_services_;
    zur_ad_hoc_runner_t* runner_ = nullptr;
    zur_folder_retention_t* retention_ = nullptr;
    std::thread retention_thread_;
    std::atomic<bool> retention_running_{false};

    mutable std::mutex map_mutex_;
    uint64_t last_collection_id_ = 0;
    std::map<uint64_t, std::shared_ptr<CollectionState>> collections_;

    std::mutex delta_mutex_;
    std::unordered_map<uint64_t, std::unordered_map<std::string, DeltaDirContext>> deltas_;

    std::mutex options_mutex_;
    std::unordered_map<uint64_t, std::map<std::string, std::string>> transient_options_;

    std::mutex ad_hoc_file_mutex_;
};

inline Context* FromHandle(zur_ad_hoc_runner_context_t* handle)
{
    return reinterpret_cast<Context*>(handle);
}
inline zur_ad_hoc_runner_context_t* ToHandle(Context* context)
{
    return reinterpret_cast<zur_ad_hoc_runner_context_t*>(context);
}

// "initialized", "started", "ended", or "unknown" for any other value.
const char* StateName(int state);

// Directory, "/" unless not needed, appended text; runs of "/" collapsed.
std::string JoinPath(const std::string& directory, const std::string& name);

} // namespace zur::ad_hoc_runner
