#include "data/zur_zurp_builder.h"

#include <errno.h>
#include <snappy-c.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "common/zur_log.h"
#include "data/zur_data_file_header.h"
#include "data/zur_packed_page.h"

namespace fs = std::filesystem;

namespace zur::data {

namespace {

constexpr uint64_t kMaxPayload = std::numeric_limits<uint32_t>::max();
constexpr size_t kFixedPageHeader = 28; // magic, H, encoding, P, two timestamps, two lengths
constexpr size_t kHeaderOverhead = 24;  // H less the source id and tag

uint64_t readU64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

void putU32(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, sizeof(v));
}

void putU64(uint8_t* p, uint64_t v)
{
    memcpy(p, &v, sizeof(v));
}

// The timestamp of a counters block at `offset`, 0 when the block is too
// short to hold one.
uint64_t blockTimestamp(const std::vector<uint8_t>& data, size_t offset)
{
    if (offset > data.size() || data.size() - offset < 16) return 0;
    return readU64(data.data() + offset + 8);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Cuts the references into pages appended to `output`; the number of pages,
// or -1 when a page could not be built.
long cutIntoPages(const std::vector<uint8_t>& source, const std::vector<CounterBlockRef>& refs,
                  uint64_t max_blocks, uint64_t window, uint32_t block_size, const char* id, const char* tag,
                  zur_data_page_encoding_type_t encoding, std::vector<uint8_t>& output)
{
    long pages = 0;
    size_t i = 0;
    while (i < refs.size()) {
        size_t count = 0;
        if (window == 0) {
            count = static_cast<size_t>(std::min<uint64_t>(max_blocks, refs.size() - i));
        } else {
            const uint64_t limit = saturatingAdd(refs[i].timestamp, window);
            count = 1;
            while (i + count < refs.size() && refs[i + count].timestamp < limit)
                ++count;
        }
        if (!BuildZurpPage(source, refs, i, count, block_size, id, tag, encoding, output)) return -1;
        ++pages;
        i += count;
    }
    return pages;
}

std::vector<uint8_t> packedFile(const zur_data_file_header_t& source_header,
                                const std::vector<uint8_t>& pages, uint64_t first, uint64_t last)
{
    zur_data_file_header_t header = source_header;
    header.file_size = ZUR_DATA_FILE_HEADER_SIZE + pages.size();
    header.first_timestamp = first;
    header.last_timestamp = last;
    // The packed section's length, cut to the field's 32 bits.
    header.block_size = static_cast<uint32_t>(pages.size());
    std::vector<uint8_t> file(ZUR_DATA_FILE_HEADER_SIZE + pages.size());
    memcpy(file.data(), &header, sizeof(header));
    if (!pages.empty()) memcpy(file.data() + ZUR_DATA_FILE_HEADER_SIZE, pages.data(), pages.size());
    return file;
}

// Calls `copy` once per run of blocks that lie back to back in `source`
// (in a data file most counters blocks do), in reference order.
template <typename Copy>
void ForEachRun(const std::vector<uint8_t>& source, const std::vector<CounterBlockRef>& refs, size_t first,
                size_t count, uint32_t block_size, Copy&& copy)
{
    size_t k = first;
    const size_t end = first + count;
    while (k < end) {
        size_t run = 1;
        while (k + run < end && refs[k + run].offset == refs[k + run - 1].offset + block_size)
            ++run;
        copy(source.data() + refs[k].offset, run * static_cast<size_t>(block_size));
        k += run;
    }
}

std::string boundedText(const char* text, size_t max)
{
    return std::string(text, strnlen(text, max));
}

} // namespace

bool BuildZurpPage(const std::vector<uint8_t>& source, const std::vector<CounterBlockRef>& refs, size_t first,
                   size_t count, uint32_t block_size, const char* source_id, const char* source_tag,
                   zur_data_page_encoding_type_t encoding, std::vector<uint8_t>& output,
                   ZurpPageResult* result)
{
    if (count == 0 || block_size == 0 || !source_id || !source_tag) return false;
    if (first > refs.size() || count > refs.size() - first) {
        zur_log_error("[zurp_builder] page range [%zu, %zu) exceeds blocks count %zu", first, first + count,
                      refs.size());
        return false;
    }
    if (count > std::numeric_limits<uint64_t>::max() / block_size) {
        zur_log_error("[zurp_builder] overflow: page_count=%zu * block_size=%u", count, block_size);
        return false;
    }
    for (size_t k = first; k < first + count; ++k) {
        const uint64_t offset = refs[k].offset;
        if (offset > source.size() || source.size() - offset < block_size) {
            zur_log_error("[zurp_builder] block %zu offset %zu + block_size %u exceeds file_data size %zu", k,
                          static_cast<size_t>(offset), block_size, source.size());
            return false;
        }
    }
    const size_t raw_size = count * block_size;
    if (encoding == ZUR_DATA_PAGE_ENCODING_UNCOMPRESSED && raw_size > kMaxPayload) {
        zur_log_error("[zurp_builder] uncompressed payload too large for its 32-bit length: raw_size=%zu",
                      raw_size);
        return false;
    }
    if (encoding != ZUR_DATA_PAGE_ENCODING_UNCOMPRESSED && encoding != ZUR_DATA_PAGE_ENCODING_GZIP &&
        encoding != ZUR_DATA_PAGE_ENCODING_SNAPPY) {
        zur_log_error("[zurp_builder] Unsupported encoding type: %c", encoding);
        return false;
    }

    const std::string id = boundedText(source_id, ZUR_ZURP_MAX_ID_LEN);
    const std::string tag = boundedText(source_tag, ZUR_ZURP_MAX_TAG_LEN);
    const size_t head = kFixedPageHeader + id.size() + tag.size();
    const size_t start = output.size();

    // The payload is encoded straight behind the page header in `output`;
    // every failure below cuts `output` back to its old length.
    std::vector<uint8_t> raw;
    size_t payload_size = 0;
    if (encoding == ZUR_DATA_PAGE_ENCODING_UNCOMPRESSED) {
        // Appended range by range: no zero fill of the payload first.
        output.reserve(start + head + raw_size + 4);
        output.resize(start + head);
        ForEachRun(source, refs, first, count, block_size, [&output](const uint8_t* run, size_t length) {
            output.insert(output.end(), run, run + length);
        });
        output.resize(start + head + raw_size + 4);
        payload_size = raw_size;
    } else {
        raw.reserve(raw_size);
        ForEachRun(source, refs, first, count, block_size,
                   [&raw](const uint8_t* run, size_t length) { raw.insert(raw.end(), run, run + length); });
        if (encoding == ZUR_DATA_PAGE_ENCODING_SNAPPY) {
            size_t bound = snappy_max_compressed_length(raw_size);
            output.resize(start + head + bound + 4);
            const snappy_status status =
                snappy_compress(reinterpret_cast<const char*>(raw.data()), raw_size,
                                reinterpret_cast<char*>(output.data() + start + head), &bound);
            if (status != SNAPPY_OK) {
                output.resize(start);
                zur_log_error("[zurp_builder] snappy_compress failed (status=%d)", static_cast<int>(status));
                return false;
            }
            if (bound > kMaxPayload) {
                output.resize(start);
                zur_log_error("[zurp_builder] snappy payload too large for its 32-bit length: "
                              "compressed_size=%zu",
                              bound);
                return false;
            }
            payload_size = bound;
        } else {
            const uint64_t bound = static_cast<uint64_t>(compressBound(raw_size)) + 32;
            if (raw_size > kMaxPayload || bound > kMaxPayload) {
                zur_log_error(
                    "[zurp_builder] gzip payload too large for zlib: raw_size=%zu max_compressed=%zu",
                    raw_size, static_cast<size_t>(bound));
                return false;
            }
            z_stream stream{};
            if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                zur_log_error("[zurp_builder] deflateInit2 failed");
                return false;
            }
            output.resize(start + head + bound + 4);
            stream.next_in = raw.data();
            stream.avail_in = static_cast<uInt>(raw_size);
            stream.next_out = output.data() + start + head;
            stream.avail_out = static_cast<uInt>(bound);
            const int ret = deflate(&stream, Z_FINISH);
            payload_size = stream.total_out;
            deflateEnd(&stream);
            if (ret != Z_STREAM_END) {
                output.resize(start);
                zur_log_error("[zurp_builder] gzip compress failed (ret=%d)", ret);
                return false;
            }
        }
        output.resize(start + head + payload_size + 4);
    }

    const uint64_t first_ts = refs[first].timestamp;
    const uint64_t last_ts = refs[first + count - 1].timestamp;
    uint8_t* page = output.data() + start;
    memcpy(page, "ZURP", 4);
    page[4] = static_cast<uint8_t>(kHeaderOverhead + id.size() + tag.size());
    page[5] = static_cast<uint8_t>(encoding);
    putU32(page + 6, static_cast<uint32_t>(payload_size));
    putU64(page + 10, first_ts);
    putU64(page + 18, last_ts);
    page[26] = static_cast<uint8_t>(id.size());
    memcpy(page + 27, id.data(), id.size());
    page[27 + id.size()] = static_cast<uint8_t>(tag.size());
    memcpy(page + 28 + id.size(), tag.data(), tag.size());
    memcpy(page + head + payload_size, "zurp", 4);

    if (result) {
        result->compressed_size = payload_size;
        result->uncompressed_size = raw_size;
        result->first_timestamp = first_ts;
        result->last_timestamp = last_ts;
    }
    return true;
}

size_t ConvertFileToZurp(const std::string& input_path, const std::string& output_path,
                         uint64_t max_blocks_per_page, uint64_t time_window,
                         zur_data_page_encoding_type_t encoding)
{
    std::vector<uint8_t> data;
    if (!BinFileIO::ReadFull(input_path, data)) {
        zur_log_error("[zurp_builder] Failed to read %s", input_path.c_str());
        return 0;
    }
    zur_data_file_header_t header;
    memcpy(&header, data.data(), sizeof(header));
    if (!zur_data_file_header_is_valid(&header)) {
        zur_log_error("[zurp_builder] Invalid file header: %s", input_path.c_str());
        return 0;
    }
    const uint32_t block_size = header.block_size;
    if (block_size == 0) {
        zur_log_error("[zurp_builder] block_size is 0: %s", input_path.c_str());
        return 0;
    }
    std::vector<CounterBlockRef> refs;
    for (size_t p = ZUR_DATA_FILE_HEADER_SIZE; data.size() >= 4 && p <= data.size() - 4;) {
        if (zur_data_block_get_type(data.data() + p) == ZUR_COUNTERS_BLOCK)
            refs.push_back({p, blockTimestamp(data, p)});
        if (data.size() - p < static_cast<size_t>(block_size)) break;
        p += block_size;
    }
    if (refs.empty()) {
        zur_log_warning("[zurp_builder] No counter blocks in %s", input_path.c_str());
        return 0;
    }
    header.source_id[sizeof(header.source_id) - 1] = '\0';
    header.source_tag[sizeof(header.source_tag) - 1] = '\0';
    std::vector<uint8_t> pages;
    pages.reserve(data.size());
    const long count = cutIntoPages(data, refs, max_blocks_per_page, time_window, block_size,
                                    header.source_id, header.source_tag, encoding, pages);
    if (count <= 0) {
        zur_log_error("[zurp_builder] Failed to build ZURP page for %s", input_path.c_str());
        return 0;
    }
    const std::vector<uint8_t> file =
        packedFile(header, pages, refs.front().timestamp, refs.back().timestamp);
    if (!BinFileIO::WriteFile(output_path, file.data(), file.size())) {
        zur_log_error("[zurp_builder] Failed to write %s", output_path.c_str());
        return 0;
    }
    return static_cast<size_t>(count);
}

size_t MergeFilesToZurp(const std::vector<std::string>& input_paths, const std::string& output_path,
                        uint64_t max_blocks_per_page, uint64_t time_window,
                        zur_data_page_encoding_type_t encoding)
{
    if (input_paths.empty()) return 0;
    bool have_template = false;
    zur_data_file_header_t templ{};
    uint32_t block_size = 0;
    std::vector<uint8_t> merged;
    std::vector<CounterBlockRef> refs;
    for (const std::string& path : input_paths) {
        std::vector<uint8_t> data;
        if (!BinFileIO::ReadFull(path, data)) {
            zur_log_error("[zurp_builder] Failed to read %s", path.c_str());
            return 0;
        }
        zur_data_file_header_t header;
        memcpy(&header, data.data(), sizeof(header));
        if (!zur_data_file_header_is_valid(&header) || header.block_size == 0) continue;
        if (!have_template) {
            templ = header;
            block_size = header.block_size;
            have_template = true;
        } else if (header.block_size != block_size) {
            zur_log_error("[zurp_builder] Block size mismatch during merge: expected %u, got %u in %s",
                          block_size, header.block_size, path.c_str());
            return 0;
        }
        for (size_t p = ZUR_DATA_FILE_HEADER_SIZE; p <= data.size() && data.size() - p >= block_size;
             p += block_size) {
            if (zur_data_block_get_type(data.data() + p) != ZUR_COUNTERS_BLOCK) continue;
            refs.push_back({merged.size(), blockTimestamp(data, p)});
            merged.insert(merged.end(), data.begin() + p, data.begin() + p + block_size);
        }
    }
    if (!have_template || refs.empty()) {
        zur_log_warning("[zurp_builder] No counter blocks found in %zu input files", input_paths.size());
        return 0;
    }
    templ.source_id[sizeof(templ.source_id) - 1] = '\0';
    templ.source_tag[sizeof(templ.source_tag) - 1] = '\0';
    std::vector<uint8_t> pages;
    pages.reserve(merged.size());
    const long count = cutIntoPages(merged, refs, max_blocks_per_page, time_window, block_size,
                                    templ.source_id, templ.source_tag, encoding, pages);
    if (count <= 0) {
        zur_log_error("[zurp_builder] Failed to build ZURP page during merge");
        return 0;
    }
    const fs::path parent = fs::path(output_path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            zur_log_error("[zurp_builder] Failed to create directory '%s': %s", parent.c_str(),
                          ec.message().c_str());
            return 0;
        }
    }
    const std::vector<uint8_t> file = packedFile(templ, pages, refs.front().timestamp, refs.back().timestamp);
    if (!BinFileIO::WriteFile(output_path, file.data(), file.size())) {
        zur_log_error("[zurp_builder] Failed to write merged ZURP %s", output_path.c_str());
        return 0;
    }
    return static_cast<size_t>(count);
}

ZurpMergeSummary MergeDirectoryToZurp(const std::vector<BinFileEntry>& entries, const std::string& output_dir,
                                      uint64_t max_blocks_per_page, uint64_t time_window,
                                      uint64_t group_window, zur_data_page_encoding_type_t encoding)
{
    struct Keyed {
        std::string key;
        uint64_t value;
        const BinFileEntry* entry;
    };
    std::vector<Keyed> accepted;
    for (const BinFileEntry& entry : entries) {
        std::string key = entry.filename;
        for (int i = 0; i < 2; ++i) {
            const size_t dot = key.rfind('.');
            if (dot != std::string::npos) key.erase(dot);
        }
        // Digits only: the standard conversion would also take blanks and a
        // sign ("-1" as the largest number).
        bool numeric = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
        uint64_t value = 0;
        if (numeric) {
            errno = 0;
            char* end = nullptr;
            value = strtoull(key.c_str(), &end, 10);
            numeric = errno == 0 && end && *end == '\0' && value != 0;
        }
        if (!numeric) {
            zur_log_warning("[zurp_builder] Skipping file with non-numeric timestamp: %s",
                            entry.filename.c_str());
            continue;
        }
        accepted.push_back({key, value, &entry});
    }

    ZurpMergeSummary summary;
    size_t i = 0;
    while (i < accepted.size()) {
        size_t end = i + 1;
        if (group_window == 0) {
            end = accepted.size();
        } else {
            const uint64_t limit = saturatingAdd(accepted[i].value, group_window);
            while (end < accepted.size() && accepted[end].value <= limit)
                ++end;
        }
        std::vector<std::string> paths;
        for (size_t k = i; k < end; ++k)
            paths.push_back(accepted[k].entry->path);
        const std::string output = (fs::path(output_dir) / (accepted[i].key + ".bin")).string();
        const size_t pages = MergeFilesToZurp(paths, output, max_blocks_per_page, time_window, encoding);
        if (pages > 0) {
            ++summary.files_written;
            summary.pages_written += pages;
        } else {
            ++summary.files_failed;
        }
        i = end;
    }
    return summary;
}

} // namespace zur::data
