// Data set files in their folders and the shadow folder.

#include "sets/zur_data_set_file_manager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/zur_file_replace.h"
#include "common/zur_md5.h"

namespace zur::data {

namespace fs = std::filesystem;

namespace {

// A slash is added only when dir lacks one, so "/a" and "/a/" both give "/a/x.cset". An empty dir
// would yield a path under the root, which is why callers rule that out first.
std::string Join(const std::string& dir, const std::string& file)
{
    if (!dir.empty() && dir.back() == '/') return dir + file;
    return dir + "/" + file;
}

// Any kind of entry exists; a missing one (or a component that is no
// folder) does not; any other failure of the query throws.
bool Exists(const std::string& path)
{
    // symlink_status does not follow links, so a dangling link counts as present, and createFile
    // without overwrite refuses its name.
    return fs::exists(fs::symlink_status(path));
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: for a text shorter than the suffix the unsigned subtraction
    // would wrap. The dot in the suffix keeps the types apart, since "a.xcset" ends with "xcset"
    // and not with ".cset".
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Regular files of the folder itself whose name ends with ext, by base
// name; an error ends the scan with what was found.
void Scan(const std::string& dir, const std::string& ext, DataSetFileManager::DataSetType type,
          std::map<std::string, DataSetFileManager::FileInfo>& found, std::vector<std::string>& order)
{
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!EndsWith(file, ext) || !it->is_regular_file(ec)) continue;
        DataSetFileManager::FileInfo info;
        info.type = type;
        info.path = Join(dir, file);
        // Room for 32 hex digits and the terminating zero. A file whose digest fails is still
        // listed, with md5 left empty.
        char md5[33] = {};
        if (zur_compute_file_md5(info.path.c_str(), md5)) info.md5 = md5;
        const std::string base = file.substr(0, file.size() - ext.size());
        // The order list takes a base name once, while the map entry is replaced on every
        // sighting. A second scan therefore overrides path and md5 of "a" without listing it
        // twice.
        if (!found.count(base)) order.push_back(base);
        found[base] = std::move(info);
    }
}

} // namespace

std::string DataSetFileManager::extension(DataSetType type)
{
    switch (type) {
    case DataSetType::cset: return ".cset";
    case DataSetType::fset: return ".fset";
    case DataSetType::xcset: return ".xcset";
    default: return ".unknown";
    }
}

std::string DataSetFileManager::dataSetDir(DataSetType type) const
{
    switch (type) {
    case DataSetType::cset: return csetDir;
    case DataSetType::fset: return fsetDir;
    case DataSetType::xcset: return xcsetDir;
    default: throw FileNotFoundException("Unknown data set type");
    }
}

std::string DataSetFileManager::dataSetShadowDir(DataSetType type) const
{
    // An unknown type gets no shadow folder, so callers go on to dataSetDir, which throws for it.
    return shadowDir.empty() || type == DataSetType::unknown ? std::string() : shadowDir;
}

std::string DataSetFileManager::getFilePath(const DataSetName& name, DataSetType type) const
{
    const std::string ext = extension(type);
    const std::string shadow = dataSetShadowDir(type);
    if (!shadow.empty()) {
        const std::string candidate = Join(shadow, name.str() + ext);
        // A shadow hit returns before the type's own folder is consulted, so it works even when
        // that folder is not configured.
        if (Exists(candidate)) return candidate;
    }
    const std::string dir = dataSetDir(type);
    if (dir.empty())
        throw FileNotFoundException("Unable to load " + ext + " named '" + name.str() +
                                    "': not path specified");
    const std::string path = Join(dir, name.str() + ext);
    if (!Exists(path))
        throw FileNotFoundException("Unable to load " + ext + " named '" + name.str() + "': file not found");
    return path;
}

// Lines come back without their newline: "a\n\nb\n" gives "a", "" and "b". The file can vanish
// between the lookup and the open; that surfaces as FileReadException, not FileNotFoundException.
std::vector<std::string> DataSetFileManager::getFileContent(const DataSetName& name, DataSetType type) const
{
    const std::string path = getFilePath(name, type);
    std::ifstream in(path);
    if (!in.is_open()) throw FileReadException("Failed to open file: " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    // The loop also ends on a plain end of file, which sets other stream bits; bad() singles out a
    // real input error, so a partial read is not returned as complete.
    if (in.bad()) throw FileReadException("Error reading file content: " + path);
    return lines;
}

// Turns the replacer's status into exceptions: a failed open has its own message, and every other
// status except kOk counts as a write error.
void DataSetFileManager::writeFile(const std::string& path, const std::string& content) const
{
    std::string error;
    switch (common::FileReplacer::replace(path, content, &error)) {
    case common::ReplaceStatus::kOk: return;
    case common::ReplaceStatus::kCannotOpen:
        throw FileWriteException("Failed to open file for writing: " + path);
    default: throw FileWriteException("Error writing file content: " + path);
    }
}

void DataSetFileManager::createFile(const DataSetName& name, DataSetType type, const std::string& content,
                                    bool overwrite) const
{
    const std::string ext = extension(type);
    std::string dir = dataSetShadowDir(type);
    if (dir.empty()) dir = dataSetDir(type);
    if (dir.empty())
        throw FileNotFoundException("Unable to write " + ext + " named '" + name.str() +
                                    "': not path specified");
    const std::string path = Join(dir, name.str() + ext);
    // Only the target path is tested. With a shadow folder set, a file of the same name in the
    // type's own folder does not block creation; the new one overlays it from then on.
    if (!overwrite && Exists(path))
        throw FileAlreadyExistException("File '" + name.str() + "' already exists at '" + path + "'");
    if (!Exists(dir)) fs::create_directories(dir);
    writeFile(path, content);
}

void DataSetFileManager::updateFile(const DataSetName& name, DataSetType type,
                                    const std::string& content) const
{
    // Called for its exception alone: a data set found in neither folder cannot be updated. The
    // returned path is dropped because the write may go elsewhere.
    getFilePath(name, type);
    const std::string shadow = dataSetShadowDir(type);
    if (shadow.empty()) return createFile(name, type, content, true);
    const std::string path = Join(shadow, name.str() + extension(type));
    if (!Exists(shadow)) fs::create_directories(shadow);
    // The shadow copy is created or replaced, and a file in the type's own folder keeps its old
    // content.
    writeFile(path, content);
}

void DataSetFileManager::deleteFile(const DataSetName& name, DataSetType type) const
{
    const std::string ext = extension(type);
    const std::string shadow = dataSetShadowDir(type);
    std::string path;
    // With a shadow folder, a file present only in the type's own folder is refused. After a
    // shadow file is removed, lookups fall back to the underlying file, if there is one. Without a
    // shadow folder, the file in the type's own folder is deleted.
    if (!shadow.empty()) {
        path = Join(shadow, name.str() + ext);
        if (!Exists(path))
            throw FileNotFoundException("Unable to remove " + ext + " named '" + name.str() +
                                        "': no shadow file to delete");
    } else {
        path = getFilePath(name, type);
    }
    if (::remove(path.c_str()) != 0)
        throw FileWriteException("Unable to remove file '" + path + "': " + std::strerror(errno));
}

std::vector<DataSetFileManager::FileInfo> DataSetFileManager::listSetFiles(DataSetType type) const
{
    // Must precede dataSetDir, which throws for an unknown type.
    if (type == DataSetType::unknown) return {};
    const std::string ext = extension(type);
    const std::string dir = dataSetDir(type);
    const std::string shadow = dataSetShadowDir(type);
    std::map<std::string, FileInfo> found;
    std::vector<std::string> order;
    Scan(dir, ext, type, found, order);
    // The shadow scan has to run second so that its entries win, matching the precedence in
    // getFilePath.
    Scan(shadow, ext, type, found, order);
    std::vector<FileInfo> result;
    // Moving out of the map is sound because order holds each base name once.
    for (const std::string& base : order)
        result.push_back(std::move(found[base]));
    std::sort(result.begin(), result.end(),
              [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
    return result;
}

std::vector<DataSetFileManager::FileInfo> DataSetFileManager::listAllSetFiles() const
{
    std::vector<FileInfo> all;
    for (DataSetType type : {DataSetType::cset, DataSetType::fset, DataSetType::xcset}) {
        std::vector<FileInfo> files = listSetFiles(type);
        all.insert(all.end(), files.begin(), files.end());
    }
    // Each list is sorted on its own, but their concatenation is not, and shadow files of
    // different types share one folder.
    std::sort(all.begin(), all.end(), [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
    return all;
}

} // namespace zur::data
