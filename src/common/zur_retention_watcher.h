#pragma once

// Folder retention: deletes whole sub-folders of a watched folder, oldest
// first, by age and then by total size, never one younger than the minimum
// age. Checks of one watcher are serialised by its mutex; creation and
// destruction are the owner's and must not overlap a check.

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/zur_retention.h"

namespace zur::folder_retention {

// One sub-folder as the last check saw it.
struct Path {
    std::string name;  // relative to the watched folder
    uint64_t size = 0; // bytes of all regular files below it
    uint64_t time = 0; // its own modification time, microseconds since the epoch
    bool valid = false;
};

class Watcher {
public:
    // Microseconds since the epoch; the system timestamp unless a test
    // supplies its own.
    using Clock = std::function<uint64_t()>;

    static constexpr int32_t kDefaultIntervalSec = 300;

    // Throws std::invalid_argument for an empty folder path.
    Watcher(std::string folder, int32_t check_interval_sec, uint64_t max_size_bytes, uint64_t max_age_sec,
            uint64_t min_age_sec, zur_folder_retention_remove_cb_t callback, void* context, Clock clock = {});

    // Runs one check when the interval has passed since the last one;
    // false only after a file-system error.
    bool periodic_check();

    void update_path_info(Path& path) const;
    bool remove_directory(const std::string& name) const;

    // Results of the last check (not synchronised with a running check).
    const std::vector<Path>& paths() const { return paths_; }
    uint64_t total_size() const { return total_size_; }
    int32_t check_interval() const { return check_interval_sec_; }

private:
    bool younger_than_min_age(const Path& path, uint64_t now) const;
    void enforce(uint64_t now);

    std::string folder_;
    int32_t check_interval_sec_;
    std::vector<Path> paths_;
    uint64_t max_size_bytes_;
    uint64_t max_age_sec_;
    uint64_t min_age_sec_;
    uint64_t total_size_ = 0;
    uint64_t last_check_;
    zur_folder_retention_remove_cb_t callback_;
    void* context_;
    std::mutex mutex_;
    Clock clock_;
};

} // namespace zur::folder_retention
