/*
 * Turns the C handle functions into calls on a Watcher: create allocates it, the check runs it,
 * destroy frees it. Standard exceptions are logged and become null or false, so they do not reach
 * C callers.
 */
#include "common/zur_retention.h"

#include <exception>

#include "common/zur_log.h"
#include "common/zur_retention_watcher.h"

using zur::folder_retention::Watcher;

namespace {

// The C handle is the watcher itself.
Watcher* from_handle(zur_folder_retention_t* handle)
{
    // Valid only for pointers that came from zur_folder_retention_create, which makes the opposite
    // cast.
    return reinterpret_cast<Watcher*>(handle);
}

} // namespace

zur_folder_retention_t* zur_folder_retention_create(const char* folder, int32_t check_interval_sec,
                                                    uint64_t max_size_bytes, uint64_t max_age_sec,
                                                    uint64_t min_age_sec,
                                                    zur_folder_retention_remove_cb_t callback, void* context)
{
    try {
        // A null folder becomes an empty string, which the constructor rejects by throwing, so the
        // caller gets null.
        auto* watcher = new Watcher(folder ? folder : "", check_interval_sec, max_size_bytes, max_age_sec,
                                    min_age_sec, callback, context);
        return reinterpret_cast<zur_folder_retention_t*>(watcher);
    } catch (const std::exception& e) {
        zur_log_error("Failed to create folder retention watcher: %s", e.what());
        return nullptr;
    }
}

bool zur_folder_retention_periodic_check(zur_folder_retention_t* watcher)
{
    if (!watcher) return false;
    try {
        return from_handle(watcher)->periodic_check();
    } catch (const std::exception& e) {
        zur_log_error("[retention] Failed to enforce retention policy: %s", e.what());
        return false;
    }
}

bool zur_folder_retention_destroy(zur_folder_retention_t* watcher)
{
    // Deleting null does nothing. No check may still be running, because the watcher's mutex is
    // destroyed with it.
    delete from_handle(watcher);
    return true;
}
