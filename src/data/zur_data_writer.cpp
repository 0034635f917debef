#include "data/zur_data_writer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "common/zur_log.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_schema.h"

namespace zur {

namespace {

namespace fs = std::filesystem;

constexpr size_t kHexDumpBytes = 1024;
constexpr char kTagFolder[] = "/{{tag}}/";

const zur_type_definition_t* TypeDefinitionOf(const void* type_system, const zur_schema_block_t* block,
                                              const zur_event_header_t* header)
{
    return zur_type_system_exporter_get_type_definition(static_cast<const zur_type_system_t*>(type_system),
                                                        block, header);
}

// A text field of a page header, which need not be terminated.
std::string_view FieldText(const char* field, size_t size)
{
    return std::string_view(field, strnlen(field, size));
}

} // namespace

bool DataWriter::is_enabled_ = true;

DataWriter::DataWriter(const zur_client_id_t& client_id) : client_id_(client_id) {}

void DataWriter::setFileSizeLimit(uint64_t bytes)
{
    if (bytes == file_size_limit_) return;
    file_size_limit_ = bytes;
    UpdateDataFilesConfiguration();
}

void DataWriter::setFileTimeLimit(uint64_t usec)
{
    if (usec == file_time_limit_) return;
    file_time_limit_ = usec;
    UpdateDataFilesConfiguration();
}

void DataWriter::setDataRoot(const std::string& root)
{
    if (root == data_root_) return;
    data_root_ = root;
    UpdateDataFilesConfiguration();
}

void DataWriter::setEventPathTemplate(const std::string& path_template)
{
    if (path_template == event_path_template_) return;
    event_path_template_ = path_template;
    UpdateDataFilesConfiguration();
}

void DataWriter::setDataPathTemplate(const std::string& path_template)
{
    if (path_template == data_path_template_) return;
    data_path_template_ = path_template;
    tag_folder_ = path_template.find(kTagFolder) != std::string::npos;
    if (event_path_template_.empty()) event_path_template_ = path_template;
    UpdateDataFilesConfiguration();
}

bool DataWriter::setDataSizeLimit(uint64_t bytes)
{
    if (bytes != 0 && bytes <= file_size_limit_) {
        zur_log_error("[data_writer] data size limit must be larger than file size limit");
        return false;
    }
    data_size_limit_ = bytes;
    return true;
}

void DataWriter::setDataPageFilter(const std::string& allowed_tags, const std::string& excluded_tags,
                                   const std::string& allowed_scope, const std::string& excluded_scope,
                                   const std::string& scope_file, const std::string& excluded_scope_file,
                                   const std::string& allowed_types, const std::string& excluded_types,
                                   bool type_filter_cache)
{
    page_filter_ = zur::exporter::DataPageFilter(allowed_tags, excluded_tags, allowed_scope, excluded_scope,
                                                 scope_file, excluded_scope_file, allowed_types,
                                                 excluded_types, "[data_writer] ", type_filter_cache);
    page_filter_.LogConfiguration();
}

void DataWriter::onDataPage(const zur_data_page_t* page, const zur_type_system_t* type_system)
{
    if (!is_enabled_ || !page) return;
    const uint8_t major = page->version & 0xffu;
    const uint8_t minor = (page->version >> 8) & 0xffu;
    if (major != 1 || minor <= 6) {
        zur_log_warning("[data_writer] Received incompatible data page. Skipping.");
        return;
    }
    if (page->filled_bytes == ZUR_DATA_PAGE_HEADER_SIZE) {
        zur_log_debug("[data_writer] Received empty data page. Skipping.");
        return;
    }
    zur_exporter_schema_manager_t schema_manager = {};
    if (type_system) {
        schema_manager.get_type_definition = TypeDefinitionOf;
        schema_manager.user_data = type_system;
    }
    if (!page_filter_.ShouldExport(page, type_system ? &schema_manager : nullptr)) return;

    // The filter guarantees header size < filled <= page size; the page's
    // own numbers must also keep every read inside its buffer.
    const uint64_t data_area = page->page_size - ZUR_DATA_PAGE_HEADER_SIZE;
    if (data_area < sizeof(zur_data_block_header_t)) {
        zur_log_warning("[data_writer] Data page of %lu bytes is too small for a block. Skipping.",
                        (unsigned long)page->page_size);
        return;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE;
    const zur_data_block_type_t kind = zur_data_block_get_type(data);

    const SourceView source{FieldText(page->source_id, ZUR_SOURCE_ID_SIZE),
                            FieldText(page->source_tag, ZUR_SOURCE_TAG_SIZE)};
    auto found = data_files_.find(source);
    DataFile& file =
        found != data_files_.end()
            ? found->second
            : CreateSourceDataFile(DataSource{std::string(source.id), std::string(source.tag)},
                                   kind == ZUR_COUNTERS_BLOCK ? ZUR_COUNTERS_BLOCK : ZUR_EVENTS_BLOCK);
    switch (kind) {
    case ZUR_COUNTERS_BLOCK: file.setCounterSchemaId(page->schema_id); break;
    case ZUR_EVENTS_BLOCK:
        zur_log_warning("[data_writer] First data block is ZURE. No schema ids could be extracted.");
        break;
    case ZUR_SCHEMAS_BLOCK:
        if (data_area < sizeof(zur_schema_block_t)) {
            zur_log_warning("[data_writer] Schemas block does not fit in the data page. Skipping.");
            return;
        }
        file.setSchemaIdArray(reinterpret_cast<const zur_schema_block_t*>(data));
        break;
    case ZUR_PAGE_BLOCK: zur_log_debug("[data_writer] First data block is ZURP."); break;
    case ZUR_CNTX_BLOCK: zur_log_debug("[data_writer] First data block is CNTX."); break;
    default:
        zur_log_warning("[data_writer] Unrecognized type of data page. Cannot save to file.");
        zur_log_warning("[data_writer] type: %d ", static_cast<int>(kind));
        zur_dump_hex(page, static_cast<size_t>(std::min<uint64_t>(kHexDumpBytes, page->page_size)), stdout);
        return;
    }

    const uint64_t block_size = page->block_size ? page->block_size : data_area;
    const uint64_t chunks = (page->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE + block_size - 1) / block_size;
    const uint64_t length = block_size * chunks;
    if (block_size > UINT32_MAX || length > data_area) {
        zur_log_warning("[data_writer] Data page blocks (%lu x %lu bytes) exceed its size %lu. Skipping.",
                        (unsigned long)chunks, (unsigned long)block_size, (unsigned long)page->page_size);
        return;
    }
    file.setBlockSize(static_cast<uint32_t>(block_size));

    bool started = false;
    const size_t written = file.AppendData(zur_data_page_first_timestamp(page), page->last_timestamp, data,
                                           static_cast<size_t>(length), &started);
    if (data_size_limit_ != 0) {
        if (started) {
            if (!file.currentPath().empty())
                written_files_.emplace_back(file.currentPath(), 0);
            else
                zur_log_error("[data_writer] Failed to get file path after rotation");
        }
        if (!written_files_.empty()) {
            written_files_.back().second += written;
            total_written_ += written;
            enforceDataSizeLimit();
        }
    }
    if (node_info_enabled_ && !file.currentPath().empty()) {
        const std::string directory = fs::path(file.currentPath()).parent_path().string();
        node_info_files_[directory].updateHostDataIfNeeded(directory, page);
    }
}

uint64_t DataWriter::getFileTimestamp(const zur_data_page_t* page) const
{
    if (!page) return 0;
    const SourceView source{FieldText(page->source_id, ZUR_SOURCE_ID_SIZE),
                            FieldText(page->source_tag, ZUR_SOURCE_TAG_SIZE)};
    const auto found = data_files_.find(source);
    if (found == data_files_.end()) {
        zur_log_error("could not find the source of the page!\n");
        return 0;
    }
    const DataFile& file = found->second;
    if (file.currentPath().empty()) {
        zur_log_error("[data_writer] Failed to get file path for timestamp query");
        return 0;
    }
    if (!DataFile::FileExists(file.currentPath())) {
        zur_log_debug("[data_writer] File path does not exist: %s, returning 0", file.currentPath().c_str());
        return 0;
    }
    return file.getTimeStamp();
}

size_t DataWriter::closeExpiredFiles(uint64_t now_usec)
{
    size_t closed = 0;
    for (auto it = data_files_.begin(); it != data_files_.end();) {
        const uint64_t started = it->second.getTimeStamp();
        // A file stamped later than now is left to the rotation of its pages.
        if (started != 0 && now_usec >= started && now_usec - started >= file_time_limit_) {
            zur_log_debug("[data_writer] Closing expired data file of source %s:%s", it->first.id.c_str(),
                          it->first.tag.c_str());
            it = data_files_.erase(it); // the data file rewrites its header
            ++closed;
        } else {
            ++it;
        }
    }
    return closed;
}

bool DataWriter::closeSourceFile(const std::string& id, const std::string& tag)
{
    const auto found = data_files_.find(SourceView{id, tag});
    if (found == data_files_.end()) return false;
    zur_log_debug("[data_writer] Closing data file of source %s:%s", id.c_str(), tag.c_str());
    data_files_.erase(found);
    return true;
}

DataFile& DataWriter::CreateSourceDataFile(const DataSource& source, zur_data_block_type_t block_type)
{
    auto [it, inserted] = data_files_.try_emplace(source, client_id_, source.id, source.tag, block_type);
    (void)inserted;
    UpdateDataFileConfiguration(it->second);
    return it->second;
}

void DataWriter::UpdateDataFileConfiguration(DataFile& file)
{
    file.setDataPathTemplate(file.blockType() != ZUR_COUNTERS_BLOCK ? event_path_template_
                                                                    : data_path_template_);
    file.setTimeLimit(file_time_limit_);
    file.setSizeLimit(file_size_limit_);
    file.setDataRoot(data_root_);
    file.setKeepOpen(keep_open_);
    file.setDataTemplateWithTagFolder(tag_folder_);
}

void DataWriter::UpdateDataFilesConfiguration()
{
    for (auto& [source, file] : data_files_)
        UpdateDataFileConfiguration(file);
}

void DataWriter::enforceDataSizeLimit()
{
    if (data_size_limit_ == 0) {
        zur_log_error("[data_writer] Cannot enforce data size limit, limit unset.");
        return;
    }
    if (total_written_ <= data_size_limit_) return;
    while (!written_files_.empty() && total_written_ + file_size_limit_ > data_size_limit_) {
        const auto& [path, bytes] = written_files_.front();
        std::error_code error;
        if (fs::exists(path, error)) {
            fs::remove(path); // a failure throws and ends this page's handling
        } else {
            zur_log_error("[data_writer] File doesn't exist: %s", path.c_str());
        }
        total_written_ -= std::min(total_written_, bytes);
        written_files_.pop_front();
    }
}

} // namespace zur
