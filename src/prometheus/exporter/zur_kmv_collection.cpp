#include "prometheus/exporter/zur_kmv_collection.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/zur_log.h"

namespace fs = std::filesystem;

namespace {

// Any path with an underscore after a slash names a counters file; the
// escaped brackets are literal in basic syntax, so the group never matches
// a real path.
constexpr const char kFileNamePattern[] = "\\(/\\[^/\\]+\\)*/.*_.*";

} // namespace

KMVCollection::KMVCollection(const std::string& provider_name, const std::string& collection_dir,
                             const std::string& schema_id)
    : provider_name_(provider_name), schema_id_(schema_id), collection_dir_(collection_dir),
      schema_dir_(collection_dir + "/schema")
{
    if (regcomp(&pattern_, kFileNamePattern, 0) != 0)
        throw std::runtime_error("Failed to compile events fname regexp");
}

KMVCollection::~KMVCollection()
{
    regfree(&pattern_);
}

bool KMVCollection::isCountersFile(const std::string& path) const
{
    // Only the part below the collection directory decides, from its "/" on,
    // so an underscore in the read root misclassifies nothing.
    size_t from = 0;
    if (path.compare(0, collection_dir_.size(), collection_dir_) == 0) {
        from = collection_dir_.size();
        if (from > 0 && collection_dir_.back() == '/') --from;
    }
    return regexec(&pattern_, path.c_str() + from, 0, nullptr, 0) == 0;
}

bool KMVCollection::updateFiles()
{
    // Only the last file can still be growing; earlier ones keep their sizes.
    if (!files_.empty() && !files_.back()->updateFile()) return false;
    zur_log_debug("Updating Collection %s", collection_dir_.c_str());

    const size_t first_added = files_.size();
    bool ok = true;
    std::error_code error;
    fs::recursive_directory_iterator it(collection_dir_, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code status_error;
        if (!it->is_regular_file(status_error)) continue;
        const std::string path = it->path().string();
        if (file_table_.count(path) || path.find(schema_dir_) != std::string::npos) continue;

        zur_log_debug("Adding file: %s", path.c_str());
        uint64_t block_size = kEventsBlockSize;
        if (isCountersFile(path)) {
            zur_log_debug("Detected counters file");
            block_size = kCountersBlockSize;
        } else {
            zur_log_debug("Detected events file");
        }
        try {
            files_.push_back(std::make_unique<KMVCollectionFile>(path, block_size, kHeaderSize));
        } catch (const std::exception& e) {
            zur_log_error("[%s] Failed to create KMVCollectionFile: %s", "updateFiles", e.what());
            ok = false;
            break;
        }
        file_table_[path] = files_.back().get();
    }
    if (error) {
        zur_log_error("[%s] Failed to increment directory iterator: %s", "updateFiles",
                      error.message().c_str());
        ok = false;
    }
    // The walk's order is the directory's; new files go in the order they
    // were written, then by path, so block numbers do not depend on it.
    std::sort(files_.begin() + static_cast<std::ptrdiff_t>(first_added), files_.end(),
              [](const std::unique_ptr<KMVCollectionFile>& a, const std::unique_ptr<KMVCollectionFile>& b) {
                  const time_t ta = a->getFileStat().st_mtime;
                  const time_t tb = b->getFileStat().st_mtime;
                  if (ta != tb) return ta < tb;
                  return a->getPath() < b->getPath();
              });
    // Files a failed scan added get their ranges from the next good one.
    if (!ok) return false;
    updateFilePositions();
    return true;
}

void KMVCollection::updateFilePositions()
{
    uint64_t next = 0;
    for (auto& file : files_) {
        file->updateBlkRange(next);
        next = file->getBlockRange().second;
    }
}

KMVCollectionFile* KMVCollection::getFileByBlk(uint64_t block) const
{
    for (const auto& file : files_) {
        const auto [first, end] = file->getBlockRange();
        if (block >= first && block < end) return file.get();
    }
    return nullptr;
}

KMVCollectionFile* KMVCollection::getFileByPath(const std::string& path) const
{
    auto it = file_table_.find(path);
    return it == file_table_.end() ? nullptr : it->second;
}
