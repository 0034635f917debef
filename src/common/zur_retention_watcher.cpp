/*
 * Deletes whole sub-folders of one folder to keep it within an age and a total size limit. When a
 * check is due, periodic_check measures every direct sub-folder, sorts them by modification time
 * and hands them to enforce, which makes an age pass and then a size pass. Both passes rely on the
 * oldest-first order. The mutex is held throughout, callback included, so a callback that
 * re-enters the same watcher would deadlock. Times are in microseconds, the age limits in seconds.
 */
#include "common/zur_retention_watcher.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace fs = std::filesystem;

namespace zur::folder_retention {
namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

// Ages are counted as signed 32-bit seconds; a larger value must mean "very
// long", not wrap into a negative age that deletes everything.
uint64_t clamp_age(uint64_t seconds)
{
    // The cap, 2,147,483,647 seconds, is about 2.1e15 microseconds, so adding it to a present-day
    // timestamp stays far below the 64-bit limit.
    return std::min<uint64_t>(seconds, INT32_MAX);
}

} // namespace

Watcher::Watcher(std::string folder, int32_t check_interval_sec, uint64_t max_size_bytes,
                 uint64_t max_age_sec, uint64_t min_age_sec, zur_folder_retention_remove_cb_t callback,
                 void* context, Clock clock)
    : folder_(std::move(folder)), check_interval_sec_(check_interval_sec), max_size_bytes_(max_size_bytes),
      max_age_sec_(clamp_age(max_age_sec)), min_age_sec_(clamp_age(min_age_sec)), callback_(callback),
      context_(context), clock_(clock ? std::move(clock) : Clock([] { return zur_take_timestamp(); }))
{
    if (folder_.empty()) throw std::invalid_argument("folder path is not provided");
    if (check_interval_sec_ < 0) {
        zur_log_error("[retention] Invalid check interval: %d seconds. Setting to default %d seconds",
                      check_interval_sec_, kDefaultIntervalSec);
        check_interval_sec_ = kDefaultIntervalSec;
    }
    // Counting starts at construction, so the first check falls due one full interval later; with
    // an interval of 0 every check is due unless the clock went back.
    last_check_ = clock_();
}

bool Watcher::periodic_check()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = clock_();
    // With an interval of 300 and a last check at 1,000,000,000 us, the next is due at
    // 1,300,000,000. Adding rather than subtracting keeps a clock that went back from wrapping
    // into a huge elapsed time. Not being due counts as success.
    if (now < last_check_ + static_cast<uint64_t>(check_interval_sec_) * kMicrosPerSecond) return true;
    // Renewed before the scan, so a failed check also waits a full interval before it is tried
    // again.
    last_check_ = now;
    try {
        std::error_code ec;
        const fs::file_status status = fs::status(folder_, ec);
        if (ec || !fs::exists(status)) {
            zur_log_debug("[retention] Watch folder does not exist: %s", folder_.c_str());
            return true;
        }
        std::vector<Path> kept;
        uint64_t total = 0;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            std::error_code type_ec;
            // Loose files directly in the folder count neither towards the total nor as candidates
            // for deletion.
            if (!entry.is_directory(type_ec)) continue;
            Path path;
            path.name = entry.path().filename().string();
            update_path_info(path);
            // A sub-folder that could not be measured is left alone in this check and measured
            // again in the next.
            if (!path.valid) continue;
            total += path.size;
            kept.push_back(std::move(path));
        }
        std::sort(kept.begin(), kept.end(), [](const Path& a, const Path& b) { return a.time < b.time; });
        // Replaced only after the whole scan succeeded; an error on the way leaves the previous
        // list and total in place.
        paths_ = std::move(kept);
        total_size_ = total;
        enforce(now);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[retention] Error during periodic check: %s", e.what());
        return false;
    }
}

bool Watcher::younger_than_min_age(const Path& path, uint64_t now) const
{
    // A minimum of 0 turns the protection off. With a folder time of 100 s and a minimum of 60 s,
    // it is protected at 150 s and no longer at 160 s. A folder time in the future counts as
    // young.
    return min_age_sec_ != 0 && path.time + min_age_sec_ * kMicrosPerSecond > now;
}

void Watcher::enforce(uint64_t now)
{
    // Oldest first: once one is protected by the minimum age, all later ones are too.
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (younger_than_min_age(*it, now)) {
            zur_log_debug("[retention] Skipping directory %s onwards: younger than minimum age (%zu seconds)",
                          it->name.c_str(), static_cast<size_t>(min_age_sec_));
            break;
        }
        // A limit of 0 does not mean unlimited: a folder last modified before now is then expired
        // unless the minimum age protects it.
        if (it->time + max_age_sec_ * kMicrosPerSecond < now) {
            zur_log_info("[retention] Removing directory %s: exceeds age limit", it->name.c_str());
            // When deletion fails, the entry and its size stay counted and the pass moves on to
            // the next folder.
            if (remove_directory(it->name)) {
                total_size_ -= it->size;
                it = paths_.erase(it);
                continue;
            }
        }
        ++it;
    }
    // With sizes 40, 30 and 50 against a limit of 80, removing the oldest brings 120 down to 80,
    // which is not above the limit, so the pass ends.
    while (total_size_ > max_size_bytes_ && !paths_.empty()) {
        const Path& oldest = paths_.front();
        if (younger_than_min_age(oldest, now)) {
            zur_log_debug("[retention] Skipping directory %s onwards: younger than minimum age (%zu seconds)",
                          oldest.name.c_str(), static_cast<size_t>(min_age_sec_));
            break;
        }
        zur_log_info("[retention] Removing directory %s: total size %zu exceeds limit %zu",
                     oldest.name.c_str(), static_cast<size_t>(total_size_),
                     static_cast<size_t>(max_size_bytes_));
        // The same folder would stay at the front, so going on would try it again without end.
        if (!remove_directory(oldest.name)) break;
        // oldest refers into paths_, so its size must be read before the erase.
        total_size_ -= oldest.size;
        paths_.erase(paths_.begin());
    }
}

// The size is the sum of the regular files in the whole tree, but the time is that of the folder
// itself. It changes when direct entries are added, removed or renamed, not when an existing file
// is written to.
void Watcher::update_path_info(Path& path) const
{
    const fs::path full = fs::path(folder_) / path.name;
    try {
        if (!fs::exists(full)) {
            path.valid = false;
            return;
        }
        uint64_t size = 0;
        for (const auto& entry : fs::recursive_directory_iterator(full))
            if (entry.is_regular_file()) size += entry.file_size();
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            throw fs::filesystem_error("cannot stat", full, std::error_code(errno, std::generic_category()));
        path.size = size;
        // Times at or before 1970 become 0, the oldest value, since a negative number would wrap
        // into a far future one. Fractions of a second are dropped.
        path.time = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) * kMicrosPerSecond : 0;
        path.valid = true;
    } catch (const std::exception& e) {
        // Caught per folder, so one that is unreadable or vanishes during the walk does not end
        // the whole check.
        zur_log_error("[retention] Error updating path info for %s: %s", path.name.c_str(), e.what());
        path.valid = false;
    }
}

bool Watcher::remove_directory(const std::string& name) const
{
    const fs::path full = fs::path(folder_) / name;
    std::error_code ec;
    if (!fs::exists(full, ec) || ec) return false;
    // Called while the files still exist, and therefore also when the deletion below then fails.
    if (callback_) callback_(context_, name.c_str());
    fs::remove_all(full, ec);
    if (ec) {
        zur_log_error("[retention] Failed to remove directory %s: %s", name.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace zur::folder_retention
