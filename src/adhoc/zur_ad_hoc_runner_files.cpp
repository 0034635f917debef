#include "adhoc/zur_ad_hoc_runner_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"
#include "counters/zur_plugin_runner_context.h"

namespace {

constexpr size_t kMaxCollections = 10;
constexpr const char* kFileIds[] = {"ad-hoc", "ad_hoc", "adhoc", "AD-HOC", "AD_HOC", "ADHOC", "hft", "HFT"};

std::atomic<uint64_t> last_inaccessible_message{0};

bool Readable(const char* path)
{
    return access(path, R_OK) == 0;
}

bool Stamp(const char* path, zur_ad_hoc_file_stamp& stamp)
{
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    stamp.mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = info.st_size;
    stamp.inode = info.st_ino;
    return true;
}

void StopCollection(zur_ad_hoc_collection_t* collection)
{
    collection->active = false;
    {
        std::lock_guard<std::mutex> lock(collection->thread_lock);
        if (collection->runner_context)
            zur_plugin_runner_initiate_loop_termination(collection->runner_context);
    }
    join_collection_thread(collection);
}

void FreeCollection(std::unique_ptr<zur_ad_hoc_collection_t>& collection)
{
    destroy_collection(collection.get());
    collection.reset();
}

bool StartCollectionThread(zur_ad_hoc_collection_t* collection)
{
    std::lock_guard<std::mutex> lock(collection->thread_lock);
    try {
        collection->thread = std::thread(zur_ad_hoc_runner_collection_main, collection);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Merge(zur_ad_hoc_runner_file_t& file, std::vector<std::unique_ptr<zur_ad_hoc_collection_t>> fresh)
{
    auto& current = file.collections;
    std::vector<std::unique_ptr<zur_ad_hoc_collection_t>> merged;
    std::vector<bool> kept(current.size(), false), matched(current.size(), false);
    std::vector<bool> is_new;
    for (auto& entry : fresh) {
        size_t found = current.size();
        for (size_t i = 0; i < current.size(); ++i)
            if (current[i] && !matched[i] && strcmp(current[i]->name, entry->name) == 0) {
                found = i;
                break;
            }
        if (found == current.size()) {
            zur_log_info("[Ad-Hoc Runner] New collection '%s', starting", entry->name);
            merged.push_back(std::move(entry));
            is_new.push_back(true);
            continue;
        }
        matched[found] = true;
        if (current[found]->section_hash != entry->section_hash) {
            zur_log_info("[Ad-Hoc Runner] Collection '%s' changed, restarting", entry->name);
            StopCollection(current[found].get());
            merged.push_back(std::move(entry));
            is_new.push_back(true);
        } else {
            zur_log_debug("[Ad-Hoc Runner] Collection '%s' unchanged, keeping running instance", entry->name);
            kept[found] = true;
            merged.push_back(std::move(current[found]));
            is_new.push_back(false);
            FreeCollection(entry);
        }
    }
    for (size_t i = 0; i < current.size(); ++i) {
        if (matched[i] || !current[i]) continue;
        zur_log_info("[Ad-Hoc Runner] Collection '%s' removed, stopping", current[i]->name);
        StopCollection(current[i].get());
    }
    for (auto& entry : current)
        if (entry) FreeCollection(entry);
    current = std::move(merged);
    for (size_t i = 0; i < current.size(); ++i) {
        zur_ad_hoc_collection_t* entry = current[i].get();
        // A kept collection that ended by itself is not run again with its
        // old parameters.
        if (!is_new[i]) continue;
        if (!entry->active) {
            zur_log_debug("[Ad-Hoc Runner] Skipping collection %s", entry->name);
            continue;
        }
        if (!StartCollectionThread(entry)) {
            zur_log_error("[Ad-Hoc Runner] Failed to start thread for %s", entry->name);
            entry->active = false;
            zur_log_error("[Ad-Hoc Runner] Failed to start new collections");
            break;
        }
        zur_log_debug("[Ad-Hoc Runner] Started thread for %s", entry->name);
    }
}

} // namespace

namespace zur::ad_hoc_runner {

namespace {

struct HashState {
    uint64_t hash = 14695981039346656037ULL;
};

bool HashPair(const char* key, const char* value, void* user)
{
    auto* state = static_cast<HashState*>(user);
    auto mix = [state](unsigned char byte) {
        state->hash ^= byte;
        state->hash *= 1099511628211ULL;
    };
    for (const char* p = key; *p; ++p)
        mix(static_cast<unsigned char>(*p));
    mix('=');
    for (const char* p = value; *p; ++p)
        mix(static_cast<unsigned char>(*p));
    mix('\n');
    return true;
}

// Completes a finished section and appends it; false rejects the file.
bool FinishSection(const char* path, Context* context, std::unique_ptr<zur_ad_hoc_collection_t>& section,
                   std::vector<std::unique_ptr<zur_ad_hoc_collection_t>>& out, bool at_header)
{
    section->section_hash = compute_section_hash(section->params);
    if (!set_collection_required_fields(path, section.get(), context)) {
        if (at_header)
            zur_log_warning("[Ad-Hoc Runner] Failed to set required fields of collection in %s", path);
        else
            zur_log_warning("[Ad-Hoc Runner] Failed to set required fields for collection");
        return false;
    }
    section->thread_lock_initialized = true;
    out.push_back(std::move(section));
    return true;
}

std::unique_ptr<zur_ad_hoc_collection_t> NewSection(const char* name)
{
    auto section = std::make_unique<zur_ad_hoc_collection_t>();
    section->params = zur_dict_create();
    if (!section->params) {
        zur_log_error("[Ad-Hoc Runner] Failed to create dictionary for collection (%s)", strerror(errno));
        return nullptr;
    }
    if (name) section->name = strdup(name);
    return section;
}

void FreeAll(std::vector<std::unique_ptr<zur_ad_hoc_collection_t>>& list)
{
    for (auto& entry : list)
        FreeCollection(entry);
    list.clear();
}

} // namespace

uint64_t compute_section_hash(const zur_custom_options* params)
{
    HashState state;
    if (params && !zur_dict_enum(params, HashPair, &state))
        zur_log_warning("[Ad-Hoc Runner] compute_section_hash: zur_dict_enum failed");
    return state.hash;
}

bool ReadConfigFile(const char* path, Context* context,
                    std::vector<std::unique_ptr<zur_ad_hoc_collection_t>>& out)
{
    std::ifstream in(path);
    if (!in) {
        zur_log_error("[Ad-Hoc Runner] Failed to open file %s (%s)", path, strerror(errno));
        return false;
    }
    std::unique_ptr<zur_ad_hoc_collection_t> section;
    std::string line;
    bool too_many = false;
    while (std::getline(in, line)) {
        char* text = trim_white_space(line.data());
        if (!*text || *text == '#' || *text == ';') continue;
        if (*text == '[') {
            const size_t length = strlen(text);
            if (text[length - 1] != ']') {
                zur_log_error("[Ad-Hoc Runner] Invalid section line: %s", text);
                FreeAll(out);
                return false;
            }
            if (section && section->name) {
                if (!FinishSection(path, context, section, out, true)) {
                    FreeAll(out);
                    return false;
                }
            }
            if (out.size() == kMaxCollections) {
                zur_log_error("[Ad-Hoc Runner] Too many collections in the config file - taking first %zu",
                              kMaxCollections);
                section.reset();
                too_many = true;
                break;
            }
            // Pairs before the first header are dropped with it.
            if (section && !section->name) destroy_collection(section.get());
            text[length - 1] = '\0';
            section = NewSection(text + 1);
            if (!section || !section->name) {
                FreeAll(out);
                return false;
            }
            continue;
        }
        char* equals = strchr(text, '=');
        if (!equals) {
            zur_log_error("[Ad-Hoc Runner] Invalid key value pair line: %s", text);
            if (section) destroy_collection(section.get());
            FreeAll(out);
            return false;
        }
        *equals = '\0';
        const char* key = trim_white_space(text);
        const char* value = trim_white_space(equals + 1);
        if (!*value) continue;
        if (!section) section = NewSection(nullptr);
        if (!section || !zur_dict_add(section->params, key, value)) {
            zur_log_error("[Ad-Hoc Runner] Failed to add key value pair to collection params (%s)",
                          strerror(errno));
            if (section) destroy_collection(section.get());
            FreeAll(out);
            return false;
        }
    }
    if (!too_many && section) {
        // The only section of a file, without pairs: no collection at all.
        bool has_pairs = false;
        zur_dict_enum(
            section->params,
            [](const char*, const char*, void* user) {
                *static_cast<bool*>(user) = true;
                return false;
            },
            &has_pairs);
        if (out.empty() && section->name && !has_pairs) {
            destroy_collection(section.get());
            section.reset();
        } else if (!FinishSection(path, context, section, out, false)) {
            if (section) destroy_collection(section.get());
            FreeAll(out);
            return false;
        }
    }
    if (out.empty()) zur_log_debug("[Ad-Hoc Runner] No collections found in config file %s", path);
    return true;
}

} // namespace zur::ad_hoc_runner

uint64_t zur_utils_file_last_update(const char* path)
{
    struct stat info {};
    if (!path || stat(path, &info) != 0) {
        zur_log_error("[Utils] [%s] stat() failed for file: %s", "zur_utils_file_last_update",
                      path ? path : "");
        return 0;
    }
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000;
}

bool zur_ad_hoc_runner_add_plugin_option(zur_plugin_runner_context* plugin, const char* key,
                                         const char* value)
{
    return zur_plugin_runner_add_plugin_option(plugin, key, value);
}

void destroy_collection(zur_ad_hoc_collection_t* collection)
{
    if (!collection) return;
    free(collection->name);
    collection->name = nullptr;
    zur_dict_delete(collection->params);
    collection->params = nullptr;
}

bool join_collection_thread(zur_ad_hoc_collection_t* collection)
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(collection->thread_lock);
        if (!collection->thread.joinable()) return true;
        thread = std::move(collection->thread);
    }
    const char* name = collection->name ? collection->name : "?";
    try {
        thread.join();
    } catch (const std::exception&) {
        zur_log_error("[Ad-Hoc Runner] Failed to join thread '%s'", name);
        return false;
    }
    zur_log_debug("[Ad-Hoc Runner] Joined thread '%s'", name);
    return true;
}

zur_ad_hoc_runner_t* zur_ad_hoc_runner_create(const zur_ad_hoc_runner_params_t* params,
                                              zur_config_manager_t* config_manager,
                                              zur::ad_hoc_runner::Context* context)
{
    auto* runner = new (std::nothrow) zur_ad_hoc_runner_t();
    if (!runner) {
        zur_log_error("[Ad-Hoc Runner] Failed to allocate memory for ad hoc runner (%s)", strerror(errno));
        return nullptr;
    }
    runner->context = context;
    runner->wait_time_usec = params ? params->wait_time_msec * 1000 : 0;
    runner->sleep_on_file_change = params && params->sleep_on_file_change;
    runner->ignore_file_content_change = params && params->ignore_file_content_change;
    const char* paths[2] = {params ? params->config_file : nullptr,
                            params ? params->remote_config_file : nullptr};
    for (int i = 0; i < 2; ++i) {
        const char* path = paths[i];
        if (!path) {
            zur_log_debug(i == 0 ? "[Ad-Hoc Runner] ad hoc runner config file not found"
                                 : "[Ad-Hoc Runner] ad hoc runner remote config file not found");
            if (i == 1) return runner;
            continue;
        }
        if (!Readable(path)) {
            zur_log_debug("[Ad-Hoc Runner] ad hoc runner config file %s is not readable", path);
            if (i == 1) return runner;
            continue;
        }
        runner->files[i].path = strdup(path);
        if (!runner->files[i].path) {
            zur_log_error("[Ad-Hoc Runner] Failed to strdup file path %s (%s)", path, strerror(errno));
            zur_log_error("[Ad-Hoc Runner] Failed to initialize file context for %s", path);
            zur_ad_hoc_runner_destroy(runner);
            return nullptr;
        }
        runner->files[i].last_modification = zur_utils_file_last_update(path);
        Stamp(path, runner->files[i].stamp);
    }
    if (config_manager)
        for (const char* id : kFileIds)
            zur_config_manager_add_string(config_manager, id, runner->files[1].path);
    return runner;
}

void zur_ad_hoc_runner_destroy(zur_ad_hoc_runner_t* runner)
{
    if (!runner) return;
    // A change thread works on the lists until it clears its mark.
    for (auto& file : runner->files)
        while (file.updating.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& file : runner->files) {
        // Collection threads read the path until they are joined.
        for (auto& entry : file.collections)
            StopCollection(entry.get());
        for (auto& entry : file.collections)
            FreeCollection(entry);
        file.collections.clear();
        free(file.path);
        file.path = nullptr;
    }
    delete runner;
}

void zur_ad_hoc_runner_update_if_changed(zur_ad_hoc_runner_t* runner)
{
    if (!runner) return;
    for (int i = 0; i < 2; ++i) {
        zur_ad_hoc_runner_file_t& file = runner->files[i];
        if (!file.path) continue;
        const uint64_t modification = zur_utils_file_last_update(file.path);
        zur_ad_hoc_file_stamp stamp;
        if (modification == 0 || !Stamp(file.path, stamp)) {
            const uint64_t now = zur_take_timestamp();
            uint64_t last = last_inaccessible_message.load();
            if (zur_log_level >= ZUR_LOG_LEVEL_DEBUG && now - last > 9999999 &&
                last_inaccessible_message.compare_exchange_strong(last, now))
                zur_log_debug("[Ad-Hoc Runner] config file %s is not accessible", file.path);
            continue;
        }
        if (stamp == file.stamp && !file.forced_change.load()) continue;
        if (file.updating.load()) {
            zur_log_debug("[Ad-Hoc Runner] runner is already updating but another change was detected in %s",
                          file.path);
            continue;
        }
        file.forced_change = false;
        file.stamp = stamp;
        file.last_modification = modification;
        zur_log_debug("[Ad-Hoc Runner] config file %s has changed", file.path);
        file.updating = true;
        try {
            std::thread(zur_ad_hoc_runner_config_change_main, runner, i).detach();
        } catch (const std::exception& e) {
            zur_log_error("[Ad-Hoc Runner] Failed to start runner thread (%s)", e.what());
            file.updating = false;
        }
    }
}

void zur_ad_hoc_runner_config_change_main(zur_ad_hoc_runner_t* runner, int file_index)
{
    zur_set_thread_name("adhoc_cfg_chg");
    if (!runner || file_index < 0 || file_index > 1) {
        zur_log_error("[Ad-Hoc Runner] Invalid argument");
        return;
    }
    zur_ad_hoc_runner_file_t& file = runner->files[file_index];
    if (runner->sleep_on_file_change) {
        if (runner->wait_time_usec <= 1000)
            zur_log_debug("[Ad-Hoc Runner] Waiting %zu microseconds for %s content to update",
                          static_cast<size_t>(runner->wait_time_usec), file.path);
        else
            zur_log_debug("[Ad-Hoc Runner] Waiting %zu milliseconds for %s content to update",
                          static_cast<size_t>(runner->wait_time_usec / 1000), file.path);
        std::this_thread::sleep_for(std::chrono::microseconds(runner->wait_time_usec));
    }
    std::vector<std::unique_ptr<zur_ad_hoc_collection_t>> fresh;
    if (!zur::ad_hoc_runner::ReadConfigFile(file.path, runner->context, fresh)) {
        zur_log_error("[Ad-Hoc Runner] Failed to parse config file %s", file.path);
        zur_log_info("[Ad-Hoc Runner] Continuing with current collections (%zu total)",
                     file.collections.size());
    } else {
        Merge(file, std::move(fresh));
    }
    file.updating = false;
}
