#pragma once

// A remote-provider collection: the directory into which the outside client
// wrote a provider's data files, seen as one sequence of blocks numbered
// from 0 in file order. Owned by KMVCollectionHandler; no locking: every
// call runs under the lock of the caller (the exporter) that also covers
// the handler.

#include <regex.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "prometheus/exporter/zur_kmv_collection_file.h"

class KMVCollection {
public:
    // Throws std::runtime_error when the file-name pattern does not compile.
    KMVCollection(const std::string& provider_name, const std::string& collection_dir,
                  const std::string& schema_id);
    ~KMVCollection();
    KMVCollection(const KMVCollection&) = delete;
    KMVCollection& operator=(const KMVCollection&) = delete;

    // Refreshes the last file and appends the files new on disk; false on a
    // failed refresh, walk or file.
    bool updateFiles();
    void updateFilePositions();
    KMVCollectionFile* getFileByBlk(uint64_t block) const;
    KMVCollectionFile* getFileByPath(const std::string& path) const;

    const std::string& getProviderName() const { return provider_name_; }
    const std::string& getSchemaId() const { return schema_id_; }
    const std::string& getCollectionDir() const { return collection_dir_; }
    const std::string& getSchemaDir() const { return schema_dir_; }

    static constexpr uint64_t kCountersBlockSize = 720;
    static constexpr uint64_t kEventsBlockSize = 16;
    static constexpr uint64_t kHeaderSize = 256;

private:
    bool isCountersFile(const std::string& path) const;

    std::string provider_name_;
    std::string schema_id_;
    std::string collection_dir_;
    std::string schema_dir_;
    regex_t pattern_{};
    // The list owns the files in block order; the table indexes them.
    std::vector<std::unique_ptr<KMVCollectionFile>> files_;
    std::map<std::string, KMVCollectionFile*> file_table_;
};
