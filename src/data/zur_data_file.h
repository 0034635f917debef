#pragma once

// One growing binary data file of one data source: the file name from a
// path template, the 256-byte header (zur_data_file_header.h), appended
// page data, and rotation to a new file by size, by age (measured in page
// timestamps, so no clock is read) or when a header setting changes.
//
// Source ids and tags come from page headers, which local clients and
// peers control: before they enter a file name, '/' and ".." are defused,
// "{{" is broken up and '%' is escaped, and a name that would leave the
// data root is refused. The header keeps the raw texts.
//
// Owned by the data writer; not copyable; one thread at a time.

#include <cstdint>
#include <string>

#include "common/zur_client.h"
#include "data/zur_data_file_header.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"

namespace zur {

class DataFile {
public:
    static constexpr const char* kDefaultPathTemplate =
        "{{year}}/{{month}}{{day}}/{{source}}/{{tag}}{{id}}.bin";
    static constexpr uint64_t kDefaultSizeLimit = 26214400;  // 25 MiB
    static constexpr uint64_t kDefaultTimeLimit = 900000000; // 15 minutes, microseconds
    static constexpr uint32_t kDefaultBlockSize = 65536;

    DataFile(const zur_client_id_t& client_id, std::string source_id, std::string file_tag,
             zur_data_block_type_t block_type);
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    uint64_t getTimeStamp() const { return file_timestamp_; }
    const std::string& currentPath() const { return current_path_; }
    uint64_t fileSize() const { return file_size_; }
    zur_data_block_type_t blockType() const { return block_type_; }

    // True when the file can be read and written by this process.
    static bool FileExists(const std::string& path);

    // Every setter but the two flag setters ends the current file when its
    // value changes, so that the next write starts a new one.
    void setSizeLimit(uint64_t bytes);
    void setTimeLimit(uint64_t usec);
    void setBlockSize(uint32_t bytes);
    void setDataRoot(const std::string& root);
    void setDataPathTemplate(const std::string& path_template);
    void setFileTag(const std::string& tag);
    void setCounterSchemaId(const uint8_t* id);
    void setSchemaIdArray(const zur_schema_block_t* block);
    void setKeepOpen(bool keep_open) { keep_open_ = keep_open; }
    void setDataTemplateWithTagFolder(bool tag_folder) { tag_folder_ = tag_folder; }

    void ForceFileRotation();

    // Appends the bytes of a page; returns the bytes written (0 when no file
    // could be started or written). `started` tells whether a file was
    // started or continued for this page.
    size_t AppendData(uint64_t first_timestamp, uint64_t last_timestamp, const void* bytes, size_t length,
                      bool* started = nullptr);

    // The full path of the template for the current file, or empty when it
    // would lie outside the data root.
    std::string filePath(const std::string& path_template) const;

    // Replaces the first "{{hash<N>}}" by the bucket of the source id.
    static std::string HandleHash(const std::string& text, const std::string& source_id);

private:
    bool NeedRotateFile(uint64_t first_timestamp, uint64_t last_timestamp) const;
    bool TryRotateFile(uint64_t first_timestamp, uint64_t last_timestamp);
    size_t WriteData(const void* bytes, size_t length);
    bool CreateFile();
    bool UpdateFileHeader();
    void UpdateFileSize();
    void EnsureFilePathExists() const;
    void CloseStream();

    zur_client_id_t client_id_;
    std::string source_id_;
    bool write_succeeded_ = true;
    bool tag_folder_ = false;
    std::string data_root_ = ".";
    std::string path_template_ = kDefaultPathTemplate;
    std::string file_tag_;
    int stream_ = -1; // the current file opened for appending
    bool keep_open_ = true;
    std::string id_text_;
    uint64_t file_size_ = 0;
    uint64_t file_timestamp_ = 0;
    uint64_t last_timestamp_ = 0;
    std::string current_path_;
    uint64_t size_limit_ = kDefaultSizeLimit;
    uint64_t time_limit_ = kDefaultTimeLimit;
    uint32_t block_size_ = kDefaultBlockSize;
    uint8_t counters_schema_id_[ZUR_SCHEMA_ID_SIZE] = {};
    uint8_t event_schema_ids_[ZUR_DATA_FILE_EVENT_SCHEMA_IDS][ZUR_SCHEMA_ID_SIZE] = {};
    zur_data_block_type_t block_type_;
};

} // namespace zur
