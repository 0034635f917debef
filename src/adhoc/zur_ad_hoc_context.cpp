#include "adhoc/zur_ad_hoc_context.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "adhoc/zur_ad_hoc_api.h"
#include "adhoc/zur_ad_hoc_runner_files.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"

namespace fs = std::filesystem;

namespace zur::ad_hoc_runner {

CollectionFolderLockError::~CollectionFolderLockError() = default;

namespace {

constexpr const char* kPrefix = "ZUR_";

// A whole decimal unsigned 64-bit number.
bool ParseId(const std::string& text, uint64_t& id)
{
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end) return false;
    id = value;
    return true;
}

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// Component-wise: `path` is `root` or lies below it.
bool IsBelow(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue; // trailing "/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

fs::path Resolved(const std::string& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return {};
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

} // namespace

std::string JoinPath(const std::string& directory, const std::string& name)
{
    std::string joined = directory;
    if (!directory.empty() && directory.back() != '/' && (name.empty() || name.front() != '/')) joined += '/';
    joined += name;
    std::string collapsed;
    collapsed.reserve(joined.size());
    for (char c : joined)
        if (c != '/' || collapsed.empty() || collapsed.back() != '/') collapsed += c;
    return collapsed;
}

Config Config::FromOptions(const zur_custom_options* options)
{
    using zur::plugin::get_configuration_option;
    Config c;
    c.data_dir =
        get_configuration_option<std::string>(options, "ad-hoc-runner-data-dir", c.data_dir, kPrefix);
    c.configs_dir =
        get_configuration_option<std::string>(options, "ad-hoc-runner-configs-dir", c.configs_dir, kPrefix);
    c.config_file =
        get_configuration_option<std::string>(options, "ad-hoc-runner-file", c.config_file, kPrefix);
    c.remote_config_file = get_configuration_option<std::string>(options, "ad-hoc-runner-remote-config-file",
                                                                 c.remote_config_file, kPrefix);
    auto number = [&](const char* key, uint64_t value) {
        return static_cast<uint64_t>(get_configuration_option<unsigned long>(
            options, key, static_cast<unsigned long>(value), kPrefix));
    };
    c.wait_time_msec = number("ad-hoc-runner-wait-time-msec", c.wait_time_msec);
    c.max_size_bytes = number("ad-hoc-runner-max-size-bytes", c.max_size_bytes);
    c.max_age_seconds = number("ad-hoc-runner-max-age-seconds", c.max_age_seconds);
    c.min_age_seconds = number("ad-hoc-runner-min-age-seconds", c.min_age_seconds);
    c.max_clients_per_collection =
        number("ad-hoc-runner-max-clients-per-collection", c.max_clients_per_collection);
    c.retention_interval_seconds =
        number("ad-hoc-runner-retention-interval-seconds", c.retention_interval_seconds);
    c.with_retention = get_configuration_option<bool>(options, "ad-hoc-runner-with-retention", true, kPrefix);
    c.sleep_on_file_change =
        get_configuration_option<bool>(options, "ad-hoc-runner-sleep-on-file-change", false, kPrefix);
    c.ignore_file_content_change =
        get_configuration_option<bool>(options, "ad-hoc-runner-ignore-file-content-change", true, kPrefix);
    return c;
}

Context::Context(const Config& config, zur_core_services_t* catalog)
    : config_(config), core_services_(catalog)
{
    initializeCollectionId();
    auto* manager = static_cast<zur_config_manager_t*>(zur_core_services_discover(catalog, "config"));
    if (!manager) zur_log_debug("[Ad-Hoc Runner Context] Setting ad hoc runner without config manager");
    zur_ad_hoc_runner_params_t params{config_.wait_time_msec, config_.sleep_on_file_change,
                                      config_.ignore_file_content_change, config_.config_file.c_str(),
                                      config_.remote_config_file.c_str()};
    runner_ = zur_ad_hoc_runner_create(&params, manager, this);
    if (!runner_) throw std::runtime_error("Failed to create ad-hoc runner");
    if (zur_log_level >= ZUR_LOG_LEVEL_DEBUG)
        zur_log_warning(
            "[Ad-Hoc Runner Context] Ad-hoc runner is enabled with DEBUG log level. This may lead to "
            "performance issues. Please restart with a lower verbosity level to prevent this.");
    if (config_.with_retention) {
        retention_ = zur_folder_retention_create(config_.data_dir.c_str(),
                                                 static_cast<int32_t>(config_.retention_interval_seconds),
                                                 config_.max_size_bytes, config_.max_age_seconds,
                                                 config_.min_age_seconds, onFolderRemovalCallback, this);
        if (!retention_) {
            zur_log_error("[Ad-Hoc Runner Context] Failed to create ad hoc retention folder");
            zur_ad_hoc_runner_destroy(runner_);
            runner_ = nullptr;
            throw std::runtime_error("Failed to create ad hoc retention folder");
        }
    }
    zur_log_info("[Ad-Hoc Runner Context] Ad-hoc runner context created");
    zur_log_info("[Ad-Hoc Runner Context]    Data directory: %s", config_.data_dir.c_str());
    zur_log_info("[Ad-Hoc Runner Context]    Data directory retention policy: %s",
                 config_.with_retention ? "enabled" : "disabled");
    if (config_.with_retention) {
        zur_log_info("[Ad-Hoc Runner Context]    Retention policy overall max size: %zu B",
                     static_cast<size_t>(config_.max_size_bytes));
        zur_log_info("[Ad-Hoc Runner Context]    Retention policy max collection age: %zu seconds",
                     static_cast<size_t>(config_.max_age_seconds));
        zur_log_info("[Ad-Hoc Runner Context]    Retention policy min collection age: %zu seconds",
                     static_cast<size_t>(config_.min_age_seconds));
    }
    zur_log_debug("[Ad-Hoc Runner Context]   Config file: %s", config_.config_file.c_str());
    zur_log_debug("[Ad-Hoc Runner Context]   Remote config file: %s", config_.remote_config_file.c_str());
    zur_log_debug("[Ad-Hoc Runner Context]   Wait time: %zu", static_cast<size_t>(config_.wait_time_msec));
    zur_log_debug("[Ad-Hoc Runner Context]   Sleep on file change: %s",
                  BoolText(config_.sleep_on_file_change));
    zur_log_debug("[Ad-Hoc Runner Context]   Ignore file content change: %s",
                  BoolText(config_.ignore_file_content_change));
}

Context::~Context()
{
    zur_ad_hoc_runner_destroy(runner_);
    if (retention_thread_.joinable()) retention_thread_.join();
    zur_folder_retention_destroy(retention_);
}

void Context::initializeCollectionId()
{
    std::set<uint64_t> ids;
    getCollectionsOnFilesystem(ids);
    std::lock_guard<std::mutex> lock(map_mutex_);
    for (uint64_t id : ids) {
        auto entry = std::make_shared<CollectionState>();
        entry->state = ZUR_AD_HOC_COLLECTION_ENDED;
        collections_[id] = std::move(entry);
        last_collection_id_ = id;
    }
}

void Context::checkAndUpdate()
{
    zur_ad_hoc_runner_update_if_changed(runner_);
    if (!retention_) return;
    // A removal waits for a running download's entry lock; a worker keeps
    // that wait off the event loop.
    if (retention_running_.exchange(true)) return;
    if (retention_thread_.joinable()) retention_thread_.join();
    try {
        retention_thread_ = std::thread([this] { runRetention(); });
    } catch (const std::exception& e) {
        retention_running_ = false;
        zur_log_error("[Ad-Hoc Runner Context] Failed to start retention check: %s", e.what());
    }
}

void Context::runRetention()
{
    zur_folder_retention_periodic_check(retention_);
    retention_running_ = false;
}

std::string Context::getCollectionPath(uint64_t id) const
{
    if (config_.data_dir.empty()) return {};
    return JoinPath(config_.data_dir, std::to_string(id));
}

std::shared_ptr<Context::CollectionState> Context::findEntry(uint64_t id) const
{
    std::lock_guard<std::mutex> lock(map_mutex_);
    auto it = collections_.find(id);
    return it == collections_.end() ? nullptr : it->second;
}

bool Context::lockCollectionId(uint64_t id)
{
    auto entry = findEntry(id);
    if (!entry) {
        zur_log_debug("[Ad-Hoc Runner Context] Failed to lock collection ID %zu: not found",
                      static_cast<size_t>(id));
        return false;
    }
    entry->mutex.lock();
    // Removed while we waited: the lock guards nothing any more.
    if (findEntry(id) != entry) {
        entry->mutex.unlock();
        zur_log_debug("[Ad-Hoc Runner Context] Failed to lock collection ID %zu: not found",
                      static_cast<size_t>(id));
        return false;
    }
    return true;
}

bool Context::unlockCollectionId(uint64_t id)
{
    auto entry = findEntry(id);
    if (!entry) {
        zur_log_debug("[Ad-Hoc Runner Context] Failed to unlock collection ID %zu: not found",
                      static_cast<size_t>(id));
        return false;
    }
    entry->mutex.unlock();
    return true;
}

bool Context::hasCollection(uint64_t id) const
{
    return findEntry(id) != nullptr;
}

void Context::setState(uint64_t id, zur_ad_hoc_runner_collection_state_t state)
{
    auto entry = findEntry(id);
    if (!entry) return;
    std::lock_guard<std::mutex> lock(entry->mutex);
    entry->state = state;
}

zur_ad_hoc_runner_collection_state_t Context::getState(uint64_t id) const
{
    auto entry = findEntry(id);
    if (!entry) return zur_ad_hoc_runner_collection_state_t{};
    std::lock_guard<std::mutex> lock(entry->mutex);
    return entry->state;
}

uint64_t Context::getNewCollectionId()
{
    std::lock_guard<std::mutex> lock(map_mutex_);
    const uint64_t id = ++last_collection_id_;
    auto& entry = collections_[id];
    if (!entry) entry = std::make_shared<CollectionState>();
    entry->state = ZUR_AD_HOC_COLLECTION_INITIALIZED;
    zur_log_debug("[Ad-Hoc Runner Context] New collection ID: %zu", static_cast<size_t>(id));
    return id;
}

void Context::getCollectionIdToState(std::map<uint64_t, zur_ad_hoc_runner_collection_state_t>& states) const
{
    std::vector<std::pair<uint64_t, std::shared_ptr<CollectionState>>> entries;
    {
        std::lock_guard<std::mutex> lock(map_mutex_);
        entries.assign(collections_.begin(), collections_.end());
    }
    for (auto& [id, entry] : entries) {
        std::lock_guard<std::mutex> lock(entry->mutex);
        states[id] = entry->state;
    }
}

void Context::getCollectionsOnFilesystem(std::set<uint64_t>& ids) const
{
    if (config_.data_dir.empty()) return;
    std::error_code error;
    if (!fs::is_directory(config_.data_dir, error)) return;
    try {
        for (const auto& item : fs::directory_iterator(config_.data_dir)) {
            if (!item.is_directory()) continue;
            const std::string name = item.path().filename().string();
            uint64_t id = 0;
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
                !ParseId(name, id))
                throw std::out_of_range("collection folder name out of range: " + name);
            if (ParseId(name, id)) ids.insert(id);
        }
    } catch (const std::exception& e) {
        zur_log_error("[Ad-Hoc Runner Context] Failed to get collections on filesystem: %s", e.what());
    }
}

bool Context::deleteCollection(uint64_t id, std::string& message)
{
    std::set<uint64_t> ids;
    if (id != 0) {
        ids.insert(id);
    } else {
        if (config_.data_dir.empty()) {
            zur_log_error("[Ad-Hoc Runner Context] Data root is empty");
            return false;
        }
        getCollectionsOnFilesystem(ids);
        std::lock_guard<std::mutex> lock(map_mutex_);
        for (const auto& item : collections_)
            ids.insert(item.first);
    }
    if (ids.empty())
        message = "No collections to delete";
    else
        deleteCollections(ids, message);
    return true;
}

void Context::dropClientState(uint64_t id)
{
    cleanupDeltaContext(id);
    cleanupTransientProviderOptions(id);
}

void Context::deleteCollections(const std::set<uint64_t>& ids, std::string& message)
{
    for (uint64_t id : ids) {
        if (auto entry = findEntry(id)) {
            std::lock_guard<std::mutex> entry_lock(entry->mutex);
            std::lock_guard<std::mutex> lock(map_mutex_);
            auto it = collections_.find(id);
            if (it != collections_.end() && it->second == entry) collections_.erase(it);
        }
        dropClientState(id);
        if (!message.empty()) message += ", ";
        const std::string path = getCollectionPath(id);
        std::error_code error;
        if (!path.empty() && fs::exists(path, error)) {
            zur_log_debug("[Ad-Hoc Runner Context] Deleting collection ID %zu path %s",
                          static_cast<size_t>(id), path.c_str());
            fs::remove_all(path, error);
            if (error)
                zur_log_error("[Ad-Hoc Runner Context] Failed to delete %s: %s", path.c_str(),
                              error.message().c_str());
            message += "Collection ID " + std::to_string(id) + " deleted";
        } else {
            zur_log_error("[Ad-Hoc Runner Context] Collection ID %zu not found", static_cast<size_t>(id));
            message += "Collection ID " + std::to_string(id) + " not found";
        }
    }
}

void Context::onFolderRemoval(const char* name)
{
    uint64_t id = 0;
    if (!name || !ParseId(name, id)) {
        // The watcher removes it all the same: its callback cannot keep a folder.
        zur_log_debug("[Ad-Hoc Runner Context] Folder '%s' names no collection", name ? name : "");
        return;
    }
    auto entry = findEntry(id);
    if (!entry || !lockCollectionId(id)) {
        zur_log_error("[Ad-Hoc Runner Context] Failed to lock collection ID %zu", static_cast<size_t>(id));
        return;
    }
    entry = findEntry(id);
    {
        std::lock_guard<std::mutex> lock(map_mutex_);
        auto it = collections_.find(id);
        if (it == collections_.end()) {
            zur_log_error("[Ad-Hoc Runner Context] Collection ID %zu not found in state map",
                          static_cast<size_t>(id));
        } else {
            if (it->second->state == ZUR_AD_HOC_COLLECTION_ENDED)
                zur_log_debug("[Ad-Hoc Runner Context] Collection ID %zu removed", static_cast<size_t>(id));
            else
                zur_log_warning(
                    "[Ad-Hoc Runner Context] Collection ID %zu removed while not in '%s' state (current "
                    "state: %s)",
                    static_cast<size_t>(id), "ended", StateName(it->second->state));
            collections_.erase(it);
        }
    }
    dropClientState(id);
    entry->mutex.unlock();
}

void Context::onFolderRemovalCallback(void* context, const char* name)
{
    if (context) static_cast<Context*>(context)->onFolderRemoval(name);
}

void Context::onNotification(const zur_ad_hoc_runner_collection_notification_t* notification)
{
    if (!notification) {
        zur_log_warning("[Ad-Hoc Runner Context] Received nullptr notification");
        return;
    }
    const char* state_text = StateName(notification->state);
    if (!notification->data_dir) {
        zur_log_debug("[Ad-Hoc Runner Context] Received '%s' notification with nullptr data_dir", state_text);
        return;
    }
    const std::string dir = notification->data_dir;
    const auto slash = dir.rfind('/');
    uint64_t id = 0;
    if (!ParseId(slash == std::string::npos ? dir : dir.substr(slash + 1), id)) return;
    if (hasCollection(id))
        setState(id, notification->state);
    else if (id != kUnboundCollectionId)
        zur_log_error("[Ad-Hoc Runner Context] Failed to set state for collection ID %zu: not found",
                      static_cast<size_t>(id));
    if (notification->state == ZUR_AD_HOC_COLLECTION_ENDED) cleanupTransientProviderOptions(id);
}

Context::DeltaDirContext* Context::getOrCreateDeltaContext(uint64_t id, const std::string& client,
                                                           bool& created)
{
    std::lock_guard<std::mutex> lock(delta_mutex_);
    auto& clients = deltas_[id];
    created = false;
    auto it = clients.find(client);
    if (it != clients.end()) return &it->second;
    if (clients.size() < config_.max_clients_per_collection) {
        created = true;
        return &clients[client];
    }
    zur_log_error("[Ad-Hoc Runner Context] Maximum number of clients (%zu) reached for collection %zu",
                  static_cast<size_t>(config_.max_clients_per_collection), static_cast<size_t>(id));
    return nullptr;
}

void Context::cleanupDeltaContext(uint64_t id)
{
    std::lock_guard<std::mutex> lock(delta_mutex_);
    deltas_.erase(id);
}

void Context::setTransientProviderOptions(uint64_t id, const std::map<std::string, std::string>& options)
{
    std::lock_guard<std::mutex> lock(options_mutex_);
    if (options.empty())
        transient_options_.erase(id);
    else
        transient_options_[id] = options;
}

bool Context::injectTransientProviderOptions(uint64_t id, zur_plugin_runner_context_t* plugin, bool required)
{
    if (!plugin) {
        if (required)
            zur_log_error("[Ad-Hoc Runner Context] Transient provider options are required but plugin runner "
                          "context is unavailable");
        return !required;
    }
    std::map<std::string, std::string> options;
    {
        std::lock_guard<std::mutex> lock(options_mutex_);
        auto it = transient_options_.find(id);
        if (it != transient_options_.end()) options = it->second;
    }
    if (options.empty()) {
        if (required)
            zur_log_error("[Ad-Hoc Runner Context] Transient provider options are required but missing for "
                          "collection %zu",
                          static_cast<size_t>(id));
        return !required;
    }
    for (const auto& [name, value] : options) {
        if (!zur_ad_hoc_runner_add_plugin_option(plugin, name.c_str(), value.c_str())) {
            zur_log_error(
                "[Ad-Hoc Runner Context] Failed to inject transient provider option '%s' for collection %zu",
                name.c_str(), static_cast<size_t>(id));
            cleanupTransientProviderOptions(id);
            return false;
        }
    }
    return true;
}

void Context::cleanupTransientProviderOptions(uint64_t id)
{
    std::lock_guard<std::mutex> lock(options_mutex_);
    transient_options_.erase(id);
}

bool Context::isAllowedDataRoot(const std::string& path) const
{
    const fs::path resolved = Resolved(path);
    if (resolved.empty()) return false;
    std::vector<std::string> roots;
    if (!config_.data_dir.empty()) roots.push_back(config_.data_dir);
    // Process environment only: a request or a section cannot widen it.
    if (const char* listed = getenv("ZUR_AD_HOC_DATA_ROOT_DIRS")) {
        std::stringstream stream(listed);
        std::string item;
        while (std::getline(stream, item, ':'))
            if (!item.empty()) roots.push_back(item);
    }
    for (const auto& root : roots) {
        const fs::path resolved_root = Resolved(root);
        if (!resolved_root.empty() && IsBelow(resolved, resolved_root)) return true;
    }
    return false;
}

void Context::markRemoteFileChanged()
{
    if (runner_) runner_->files[1].forced_change = true;
}

} // namespace zur::ad_hoc_runner

using zur::ad_hoc_runner::Context;

namespace zur::ad_hoc_runner {

const char* StateName(int state)
{
    switch (state) {
    case ZUR_AD_HOC_COLLECTION_INITIALIZED: return "initialized";
    case ZUR_AD_HOC_COLLECTION_STARTED: return "started";
    case ZUR_AD_HOC_COLLECTION_ENDED: return "ended";
    default: return "unknown";
    }
}

} // namespace zur::ad_hoc_runner

ZUR_EXTERN_C zur_ad_hoc_runner_context_t* zur_ad_hoc_runner_context_create(zur_core_services_t* catalog,
                                                                           const zur_custom_options* options)
{
    if (!catalog) {
        zur_log_error("[Ad-Hoc Runner Context] core_services is nullptr");
        return nullptr;
    }
    try {
        return zur::ad_hoc_runner::ToHandle(
            new Context(zur::ad_hoc_runner::Config::FromOptions(options), catalog));
    } catch (const std::exception& e) {
        zur_log_info("[Ad-Hoc Runner Context] Failed to create ad-hoc runner context: %s", e.what());
        return nullptr;
    }
}

ZUR_EXTERN_C zur_ad_hoc_runner_context_t* zur_initialize_ad_hoc_runner(zur_core_services_t* catalog,
                                                                       const zur_custom_options* options)
{
    if (!catalog) {
        zur_log_error("[ad-hoc initialize] Core services is null");
        return nullptr;
    }
    zur_ad_hoc_runner_context_t* context = zur_ad_hoc_runner_context_create(catalog, options);
    if (!context) {
        zur_log_error("[ad-hoc initialize] Failed to create ad-hoc runner context");
        return nullptr;
    }
    if (!zur_ad_hoc_api_initialize_core_services(context)) {
        zur_log_debug("[ad-hoc initialize] Failed to initialize ad-hoc API");
        zur_ad_hoc_runner_context_destroy(context);
        return nullptr;
    }
    zur_log_debug("[ad-hoc initialize] Ad-hoc system initialized successfully");
    return context;
}

ZUR_EXTERN_C void zur_ad_hoc_runner_context_destroy(zur_ad_hoc_runner_context_t* context)
{
    delete zur::ad_hoc_runner::FromHandle(context);
}

ZUR_EXTERN_C void zur_ad_hoc_runner_context_wakeup_thunk(zur_ad_hoc_runner_context_t* context)
{
    if (context) zur::ad_hoc_runner::FromHandle(context)->checkAndUpdate();
}

ZUR_EXTERN_C void
zur_ad_hoc_runner_context_notify(zur_ad_hoc_runner_context_t* context,
                                 const zur_ad_hoc_runner_collection_notification_t* notification)
{
    if (context) zur::ad_hoc_runner::FromHandle(context)->onNotification(notification);
}

ZUR_EXTERN_C bool zur_ad_hoc_runner_context_inject_transient_provider_options(
    zur_ad_hoc_runner_context_t* context, uint64_t id, zur_plugin_runner_context_t* plugin, bool required)
{
    if (!context) return !required;
    return zur::ad_hoc_runner::FromHandle(context)->injectTransientProviderOptions(id, plugin, required);
}
