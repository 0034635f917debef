// A collection's data as a gzip-compressed tar archive: the whole folder,
// or per client only the files it has not received in their current form.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "adhoc/zur_ad_hoc_operations.h"
#include "common/zur_external.h"
#include "common/zur_log.h"

namespace fs = std::filesystem;

namespace zur::ad_hoc_op {

namespace {

constexpr const char* kTop = "collection_data";

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string archive_folder_base = "/tmp";

// A private folder for one archive: a fixed name in /tmp could be taken
// or linked by another user first.
std::string NewTemporaryFolder()
{
    std::string pattern = archive_folder_base + "/zur_ad_hoc_archive_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("failed to create temporary folder");
    return pattern;
}

class TemporaryFolder {
public:
    TemporaryFolder() : path_(NewTemporaryFolder()) {}
    ~TemporaryFolder()
    {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    std::string archive() const { return path_ + "/compressed_data.tar.gz"; }

private:
    std::string path_;
};

bool CopyInto(const std::string& path, std::ostream& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out << in.rdbuf();
    return true;
}

bool StampOf(const std::string& path, Context::FileStamp& stamp)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

} // namespace

TemporaryFile::~TemporaryFile()
{
    try {
        std::error_code error;
        // A path that is not there needs no removal (its status check
        // reports "not found" as an error too).
        if (fs::symlink_status(path_, error).type() == fs::file_type::not_found) return;
        if (!error) fs::remove(path_, error);
        if (error)
            zur_log_error("[get_collection_data] Failed to remove temporary file %s: %s", path_.c_str(),
                          error.message().c_str());
    } catch (const std::exception& e) {
        zur_log_error("[get_collection_data] Failed to remove temporary file %s: %s", path_.c_str(),
                      e.what());
    }
}

void getCollectionFiles(const std::string& folder, bool include_json, const Context::DeltaDirContext& delta,
                        std::vector<std::string>& files)
{
    for (const auto& top : fs::directory_iterator(folder)) {
        if (!fs::is_directory(top.path())) continue; // top-level files are never part of a delta
        for (const auto& item :
             fs::recursive_directory_iterator(top.path(), fs::directory_options::follow_directory_symlink)) {
            if (!item.is_regular_file()) continue; // follows a link, else the cached type
            const std::string path = item.path().string();
            const bool is_bin = EndsWith(path, ".bin");
            const bool is_json = EndsWith(path, ".json");
            if (!is_bin && !(is_json && include_json)) continue;
            auto seen = delta.delivered.find(path);
            if (is_json) {
                // Schema files are named after their content: a new name is
                // new content, an old one never changes.
                if (seen == delta.delivered.end()) files.push_back(path);
                continue;
            }
            if (seen == delta.delivered.end()) {
                files.push_back(path);
                continue;
            }
            // A data file still being written was sent in part: offer the
            // newer whole file again.
            Context::FileStamp now;
            if (StampOf(path, now) &&
                (now.size != seen->second.size || now.mtime_ns != seen->second.mtime_ns))
                files.push_back(path);
        }
    }
}

void SetArchiveFolderBase(const std::string& base)
{
    archive_folder_base = base;
}

void getFolderContent(const std::string& folder, std::ostream& out, std::string& error)
{
    TemporaryFolder temporary;
    TemporaryFile file(temporary.archive());
    if (!zur_gzip_compress_folder(folder.c_str(), file.path().c_str(), kTop)) {
        error = "failed to compress " + folder;
        zur_log_error("[get_collection_data] %s", error.c_str());
        return;
    }
    if (!CopyInto(file.path(), out)) {
        error = "failed to open compressed file";
        zur_log_error("[get_collection_data] %s", error.c_str());
    }
}

void getDeltaContent(const std::string& folder, const CollectionDataRequest& request, Context& context,
                     std::ostream& out, std::string& error)
{
    bool created = false;
    Context::DeltaDirContext* delta =
        context.getOrCreateDeltaContext(request.collection_id, request.client_id, created);
    const std::string id = std::to_string(request.collection_id);
    if (!delta) {
        error = "Maximum number of clients (" + std::to_string(context.config().max_clients_per_collection) +
                ") reached for collection " + id;
        zur_log_error("[get_collection_data] %s", error.c_str());
        return;
    }
    // Every request, not only a client's first, takes schema files it has
    // not seen: they may be written after its first request.
    std::vector<std::string> files;
    getCollectionFiles(folder, true, *delta, files);
    if (files.empty()) {
        error = "No new files found for client " + request.client_id + " in collection " + id;
        zur_log_debug("[get_collection_data] %s", error.c_str());
        return;
    }
    // Stamps before packing: a file that grows meanwhile is offered again.
    std::vector<Context::FileStamp> stamps(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        StampOf(files[i], stamps[i]);
    std::vector<const char*> paths;
    for (const auto& path : files)
        paths.push_back(path.c_str());
    TemporaryFolder temporary;
    TemporaryFile file(temporary.archive());
    if (!zur_gzip_compress_files(paths.data(), paths.size(), file.path().c_str(), kTop, folder.c_str())) {
        error = "failed to compress files";
        zur_log_error("[get_collection_data] %s", error.c_str());
        return;
    }
    if (!CopyInto(file.path(), out)) {
        error = "failed to open compressed file";
        zur_log_error("[get_collection_data] %s", error.c_str());
        return;
    }
    for (size_t i = 0; i < files.size(); ++i)
        delta->delivered[files[i]] = stamps[i];
}

bool get_collection_data(Context& context, const CollectionDataRequest& request, std::ostream& out,
                         std::string& error)
{
    const uint64_t id = request.collection_id;
    try {
        const std::string folder = context.getCollectionPath(id);
        std::error_code exists_error;
        if (folder.empty() || !fs::exists(folder, exists_error)) {
            error = "Could not find data of collection_id " + std::to_string(id);
            zur_log_error("[get_collection_data] %s", error.c_str());
            return false;
        }
        if (!context.lockCollectionId(id))
            throw zur::ad_hoc_runner::CollectionFolderLockError(
                "failed to lock collection ID: " + std::to_string(id) +
                ", collection might be deleted due to retention policy");
        try {
            if (request.delta)
                getDeltaContent(folder, request, context, out, error);
            else
                getFolderContent(folder, out, error);
        } catch (...) {
            context.unlockCollectionId(id);
            throw;
        }
        context.unlockCollectionId(id);
        return error.empty();
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
        zur_log_error("[get_collection_data] Failed to get collection data: %s", e.what());
        return false;
    }
}

} // namespace zur::ad_hoc_op
