#pragma once

// Maps a data set name and type to its file: each type (counter set,
// field set, extended counter set) has a folder of its own, and one
// optional shadow folder overlays all three. Reads look in the shadow
// folder first; new and changed files go to it; deletion removes only
// shadow files. Only the four folder names are kept: every call goes to
// the file system.
//
// The owner sets the folders during set-up; then any thread may call the
// const operations. Files are written through a temporary file and a
// rename, so a reader never sees half a file; two writers of one data set
// still race and the last one wins.

#include <stdexcept>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_data_set.h"

namespace zur::data {

class ZUR_EXPORT DataSetFileManager {
public:
    using DataSetName = zur::prometheus::DataSetName;
    using DataSetType = zur::prometheus::DataSetType;

    struct FileNotFoundException : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct FileReadException : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct FileWriteException : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct FileAlreadyExistException : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct FileInfo {
        DataSetType type = DataSetType::unknown;
        std::string path;
        std::string md5; // empty when it could not be computed
    };

    // ".cset", ".fset", ".xcset", else ".unknown".
    static std::string extension(DataSetType type);

    std::string dataSetDir(DataSetType type) const;
    std::string dataSetShadowDir(DataSetType type) const;
    std::string getFilePath(const DataSetName& name, DataSetType type) const;
    std::vector<std::string> getFileContent(const DataSetName& name, DataSetType type) const;
    void createFile(const DataSetName& name, DataSetType type, const std::string& content,
                    bool overwrite) const;
    void updateFile(const DataSetName& name, DataSetType type, const std::string& content) const;
    void deleteFile(const DataSetName& name, DataSetType type) const;
    std::vector<FileInfo> listSetFiles(DataSetType type) const;
    std::vector<FileInfo> listAllSetFiles() const;

    std::string csetDir;
    std::string fsetDir;
    std::string xcsetDir;
    std::string shadowDir;

private:
    void writeFile(const std::string& path, const std::string& content) const;
};

} // namespace zur::data
