#pragma once

// The consumer that stores data pages on disk: one data file per data
// source (source id and tag of the page header), schema ids recorded in
// the file headers, an optional limit on the total size of the files it
// wrote (oldest deleted first), and a node information file per data
// directory.
//
// Not thread-safe: the collector context calls it under its feed mutex.
// Files on disk outlive the writer.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/zur_client.h"
#include "data/zur_data_file.h"
#include "data/zur_data_page.h"
#include "data/zur_data_page_filter.h"
#include "data/zur_node_info.h"
#include "data/zur_type_system.h"

namespace zur {

class DataWriter {
public:
    struct DataSource {
        std::string id;
        std::string tag;
        bool operator<(const DataSource& other) const
        {
            return id != other.id ? id < other.id : tag < other.tag;
        }
    };

    static constexpr uint64_t kDefaultFileSizeLimit = 134217728;  // 128 MiB
    static constexpr uint64_t kDefaultFileTimeLimit = 1800000000; // 30 minutes, microseconds

    // Process-wide switch; while false every writer ignores every page.
    static bool is_enabled_;

    explicit DataWriter(const zur_client_id_t& client_id);

    void setFileSizeLimit(uint64_t bytes);
    void setFileTimeLimit(uint64_t usec);
    void setDataRoot(const std::string& root);
    void setDataPathTemplate(const std::string& path_template);
    void setEventPathTemplate(const std::string& path_template);
    void setKeepOpen(bool keep_open) { keep_open_ = keep_open; }
    bool setDataSizeLimit(uint64_t bytes);
    void setNodeInfoEnabled(bool enabled) { node_info_enabled_ = enabled; }
    void setDataPageFilter(const std::string& allowed_tags, const std::string& excluded_tags,
                           const std::string& allowed_scope, const std::string& excluded_scope,
                           const std::string& scope_file, const std::string& excluded_scope_file,
                           const std::string& allowed_types, const std::string& excluded_types,
                           bool type_filter_cache);

    // Throws when a file of the size limit cannot be removed.
    void onDataPage(const zur_data_page_t* page, const zur_type_system_t* type_system);

    uint64_t getFileTimestamp(const zur_data_page_t* page) const;

    // Ends every file whose time limit has passed at `now_usec` (on the
    // clock that stamps pages) as a rotation would, and forgets its source:
    // a source that sends no more pages keeps no descriptor. Returns the
    // number of sources dropped.
    size_t closeExpiredFiles(uint64_t now_usec);
    // Ends the file of one source whose producer is gone and forgets the
    // source; false when the writer has none. A later page of the source
    // starts a new file.
    bool closeSourceFile(const std::string& id, const std::string& tag);
    size_t sourceCount() const { return data_files_.size(); }

    uint64_t totalWritten() const { return total_written_; }
    const zur::exporter::DataPageFilter& pageFilter() const { return page_filter_; }

private:
    // The source of a page as it stands in the page header, so that the
    // lookup of every page copies nothing.
    struct SourceView {
        std::string_view id;
        std::string_view tag;
    };
    struct SourceLess {
        using is_transparent = void;
        template <typename A, typename B> bool operator()(const A& a, const B& b) const
        {
            const std::string_view a_id(a.id), b_id(b.id);
            return a_id != b_id ? a_id < b_id : std::string_view(a.tag) < std::string_view(b.tag);
        }
    };

    DataFile& CreateSourceDataFile(const DataSource& source, zur_data_block_type_t block_type);
    void UpdateDataFileConfiguration(DataFile& file);
    void UpdateDataFilesConfiguration();
    void enforceDataSizeLimit();

    zur_client_id_t client_id_;
    std::map<DataSource, DataFile, SourceLess> data_files_;
    uint64_t total_written_ = 0;
    uint64_t data_size_limit_ = 0;
    uint64_t file_size_limit_ = kDefaultFileSizeLimit;
    uint64_t file_time_limit_ = kDefaultFileTimeLimit;
    std::string data_root_;
    std::string data_path_template_;
    std::string event_path_template_;
    bool keep_open_ = true;
    bool node_info_enabled_ = false;
    bool tag_folder_ = false;
    std::map<std::string, NodeInfoFile> node_info_files_;
    zur::exporter::DataPageFilter page_filter_;
    std::list<std::pair<std::string, uint64_t>> written_files_;
};

} // namespace zur
