// Re-cutting data files of a full counters schema into one data file per
// partition (the SchemaSplitter's file side).

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/zur_log.h"
#include "data/zur_counter_info.h"
#include "data/zur_data_file_header.h"
#include "data/zur_schema_splitter.h"

namespace fs = std::filesystem;

namespace zur::data {

namespace {

// Cuts at the last dot only, so "run.bin.gz" becomes "run.bin" and a second call gives "run". A
// name without a dot comes back unchanged.
std::string StripExtension(std::string name)
{
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// A counter name used as one folder name: "." and ".." and names holding
// '/' would leave the folder it belongs in.
bool IsPathComponent(const std::string& name)
{
    // An empty name is refused too, since it would name the parent folder itself.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool MakeFolder(const fs::path& folder, std::string& error)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists is no error for create_directories, so its return value is not
    // used. The second check catches a path that exists as something else; if that leaves ec
    // clear, the message falls back to not_a_directory.
    if (!ec && fs::is_directory(folder, ec)) return true;
    error = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return false;
}

} // namespace

// Cuts one file image in memory into one image per partition, with out[i] belonging to
// partitions[i], which SplitFile relies on. All slices are checked before anything is copied, so
// the copy loops below carry no bounds checks of their own. On failure out keeps its former
// content.
bool SchemaSplitter::SplitFileData(const std::vector<uint8_t>& file,
                                   const std::vector<SchemaPartition>& partitions,
                                   std::vector<OutputFileData>& out)
{
    if (file.size() < ZUR_DATA_FILE_HEADER_SIZE) {
        zur_log_error("[SchemaSplitter] Input data too small for header");
        return false;
    }
    zur_data_file_header_t header;
    memcpy(&header, file.data(), sizeof(header));
    if (!zur_data_file_header_is_valid(&header)) {
        zur_log_error("[SchemaSplitter] Invalid file header");
        return false;
    }
    const uint32_t block_size = header.block_size;
    // Besides refusing odd input, this keeps the subtraction below from wrapping and rules out a
    // block size of zero, which would break the division and the block loop further down.
    if (block_size < ZUR_COUNTERS_DATA_HEADER_SIZE) {
        zur_log_error("[SchemaSplitter] Unreasonable block_size=%u", block_size);
        return false;
    }
    const uint32_t data_size = block_size - ZUR_COUNTERS_DATA_HEADER_SIZE;
    for (size_t i = 0; i < partitions.size(); ++i) {
        const SchemaPartition& p = partitions[i];
        // Compares against the room left instead of adding offset and size, a sum that could wrap.
        // With data_size 100, offset 90 and size 20, only 10 bytes are left, so the partition is
        // refused.
        if (p.data_offset > data_size || p.data_size > data_size - p.data_offset) {
            zur_log_error(
                "[SchemaSplitter] Partition %zu data slice exceeds block bounds: offset=%zu size=%zu "
                "block_data_size=%u",
                i, static_cast<size_t>(p.data_offset), static_cast<size_t>(p.data_size), data_size);
            return false;
        }
        // Summed in 64 bits so that many slices cannot wrap the total and slip past the block size
        // check.
        uint64_t packed = 0;
        for (size_t s = 0; s < p.scatter_slices.size(); ++s) {
            const CounterSlice& slice = p.scatter_slices[s];
            if (slice.src_offset > data_size || slice.byte_size > data_size - slice.src_offset) {
                zur_log_error("[SchemaSplitter] Partition %zu scatter_slice[%zu] exceeds block bounds: "
                              "src_offset=%zu byte_size=%zu block_data_size=%u",
                              i, s, static_cast<size_t>(slice.src_offset),
                              static_cast<size_t>(slice.byte_size), data_size);
                return false;
            }
            packed += slice.byte_size;
        }
        // The partition's own block must hold what is copied into it.
        const uint64_t copied = p.scatter_slices.empty() ? p.data_size : packed;
        // The first test must come first, as it protects the subtraction in the second. A block
        // larger than its values is accepted; the surplus stays zero in the output.
        if (p.block_size < ZUR_COUNTERS_DATA_HEADER_SIZE ||
            copied > p.block_size - ZUR_COUNTERS_DATA_HEADER_SIZE) {
            zur_log_error("[SchemaSplitter] Partition %zu block_size %u does not hold its %zu value bytes", i,
                          p.block_size, static_cast<size_t>(copied));
            return false;
        }
    }

    // The counters blocks first; then each output is sized once and filled
    // partition by partition (the bytes are those of a single pass).
    std::vector<size_t> blocks;
    blocks.reserve((file.size() - ZUR_DATA_FILE_HEADER_SIZE) / block_size);
    // Takes whole blocks only, so a partial block at the end is dropped. With block_size 64 and
    // 150 bytes after the header, two blocks are visited and the last 22 bytes ignored. Since a
    // full block remained before each step, offset never passes file.size() and the subtraction
    // cannot wrap.
    for (size_t offset = ZUR_DATA_FILE_HEADER_SIZE; file.size() - offset >= std::max<size_t>(block_size, 4);
         offset += block_size) {
        const zur_data_block_type_t type = zur_data_block_get_type(file.data() + offset);
        if (type == ZUR_COUNTERS_BLOCK) {
            blocks.push_back(offset);
        } else {
            zur_log_debug("[SchemaSplitter] Skipping block type %d at offset %zu", static_cast<int>(type),
                          offset);
        }
    }
    // The range is the minimum and maximum over the counters blocks, so they need not be in time
    // order: stamps 30, 10, 20 give first 10 and last 30. The first block seeds both values,
    // because starting from 0 would pin the minimum at 0.
    uint64_t first = 0, last = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        uint64_t timestamp;
        memcpy(&timestamp, file.data() + blocks[k] + 8, sizeof(timestamp));
        first = k == 0 ? timestamp : std::min(first, timestamp);
        last = k == 0 ? timestamp : std::max(last, timestamp);
    }

    std::vector<OutputFileData> outputs(partitions.size());
    for (size_t i = 0; i < partitions.size(); ++i) {
        const SchemaPartition& p = partitions[i];
        OutputFileData& o = outputs[i];
        // resize fills with zeros, which the padding and any unused tail of a block depend on, as
        // the loop below writes neither.
        o.data.resize(ZUR_DATA_FILE_HEADER_SIZE + blocks.size() * p.block_size);
        // Starts from the source header, so fields not set here or in the last pass carry over
        // unchanged.
        zur_data_file_header_t h = header;
        memcpy(h.counters_schema_id, p.schema_id.data(), ZUR_SCHEMA_ID_SIZE);
        h.block_size = p.block_size;
        memcpy(o.data.data(), &h, sizeof(h));
        uint8_t* dst = o.data.data() + ZUR_DATA_FILE_HEADER_SIZE;
        for (const size_t offset : blocks) {
            const uint8_t* block = file.data() + offset;
            const uint8_t* values = block + ZUR_COUNTERS_DATA_HEADER_SIZE;
            memcpy(dst, block, 4);         // magic; padding stays 0
            memcpy(dst + 8, block + 8, 8); // timestamp
            uint8_t* to = dst + ZUR_COUNTERS_DATA_HEADER_SIZE;
            // Without slices the partition is one contiguous run. Otherwise the slices are packed
            // back to back in list order: 8 bytes from offset 16, then 8 from offset 0, land at
            // value offsets 0 and 8. The partition's schema must describe that packed order.
            if (p.scatter_slices.empty()) {
                memcpy(to, values + p.data_offset, p.data_size);
            } else {
                for (const CounterSlice& slice : p.scatter_slices) {
                    memcpy(to, values + slice.src_offset, slice.byte_size);
                    to += slice.byte_size;
                }
            }
            dst += p.block_size;
        }
        o.counter_blocks = blocks.size();
        o.first_timestamp = first;
        o.last_timestamp = last;
    }

    for (OutputFileData& o : outputs) {
        // With no counters block the output is a bare header, and first and last are still 0, so
        // the source header's time range is kept.
        if (o.counter_blocks == 0) {
            o.first_timestamp = header.first_timestamp;
            o.last_timestamp = header.last_timestamp;
        }
        auto* h = reinterpret_cast<zur_data_file_header_t*>(o.data.data());
        // The size covers the whole image, header included.
        h->file_size = o.data.size();
        h->first_timestamp = o.first_timestamp;
        h->last_timestamp = o.last_timestamp;
    }
    out = std::move(outputs);
    return true;
}

// Picks the partitions by the counters schema id in the file's header and returns the number of
// files written. Zero covers an unreadable or short file, a schema missing from the map and a
// failed split; the short file and the unmapped schema are not logged here. A partition that fails
// later only lowers the count.
size_t SchemaSplitter::SplitFile(const BinFileEntry& entry, const std::string& output_dir,
                                 const PartitionMap& map, bool gzip, bool schema_dirs, SubdirMode mode)
{
    std::vector<uint8_t> data;
    if (!BinFileIO::ReadFull(entry.path, data)) {
        zur_log_error("[SchemaSplitter] Failed to read %s", entry.path.c_str());
        return 0;
    }
    if (data.size() < ZUR_DATA_FILE_HEADER_SIZE) return 0;
    zur_data_file_header_t header;
    memcpy(&header, data.data(), sizeof(header));
    const auto it = map.find(SchemaId(header.counters_schema_id).str());
    if (it == map.end()) return 0;
    std::vector<OutputFileData> outputs;
    if (!SplitFileData(data, it->second, outputs)) {
        zur_log_error("[SchemaSplitter] SplitFileData failed for %s", entry.path.c_str());
        return 0;
    }
    // Releases the input before the writes to lower peak memory. The outputs hold their own copies
    // and `it` points into map, so nothing below refers to it.
    data.clear();
    data.shrink_to_fit();

    // Keeps the input's subfolders: a relative path of "a/b/run.bin" goes to a/b under output_dir.
    // Unlike MakeFolder, this create_directories overload throws on failure, which ends the call
    // before any partition is written.
    const fs::path target = (fs::path(output_dir) / entry.relative_path).parent_path();
    fs::create_directories(target);
    // Stripped twice to remove both parts of ".bin.gz"; for "run.bin" the second call finds no dot
    // and changes nothing.
    const std::string base = StripExtension(StripExtension(entry.filename));
    // Input marked as gzip gives gzip output even when gzip is false.
    const bool compressed = gzip || entry.is_gz;
    const std::string extension = compressed ? ".bin.gz" : ".bin";

    size_t written = 0;
    for (size_t i = 0; i < it->second.size(); ++i) {
        const SchemaPartition& p = it->second[i];
        std::string path;
        std::string error;
        // PerMetric takes precedence over schema_dirs and names the folder after the partition's
        // first counter. A partition without counter names falls through to the schema naming
        // below.
        if (mode == SubdirMode::PerMetric && !p.counter_names.empty()) {
            const fs::path folder = target / p.counter_names.front();
            // Tested before MakeFolder so that a counter name such as ".." creates nothing outside
            // target.
            if (!IsPathComponent(p.counter_names.front())) {
                zur_log_error("[SchemaSplitter] Failed to create metric directory %s: %s", folder.c_str(),
                              "not a single path component");
                continue;
            }
            if (!MakeFolder(folder, error)) {
                zur_log_error("[SchemaSplitter] Failed to create metric directory %s: %s", folder.c_str(),
                              error.c_str());
                continue;
            }
            path = (folder / (base + extension)).string();
        } else if (!schema_dirs) {
            // For base "run" and partition name "x" this gives "run_sx.bin" beside the others;
            // with schema_dirs it is "x/run.bin". The partition name keeps outputs of one input
            // apart.
            path = (target / (base + "_s" + p.name + extension)).string();
        } else {
            const fs::path folder = target / p.name;
            if (!MakeFolder(folder, error)) {
                zur_log_error("[SchemaSplitter] Failed to create schema directory %s (schema %s): %s",
                              folder.c_str(), p.name.c_str(), error.c_str());
                continue;
            }
            path = (folder / (base + extension)).string();
        }
        const std::vector<uint8_t>& bytes = outputs[i].data;
        const bool ok = compressed ? BinFileIO::WriteFileGz(path, bytes.data(), bytes.size())
                                   : BinFileIO::WriteFile(path, bytes.data(), bytes.size());
        // A failed write is logged and the loop goes on, so a result below the partition count
        // means some outputs are missing.
        if (ok)
            ++written;
        else
            zur_log_error("[SchemaSplitter] Failed to write %s", path.c_str());
    }
    return written;
}

} // namespace zur::data
