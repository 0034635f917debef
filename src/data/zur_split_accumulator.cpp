/*
 * Gathers split data files into one growing buffer per partition and writes a buffer out when a
 * limit is reached; a separate routine merges the small files of a folder into larger ones. Append
 * reads and splits a file, adds the pieces to buffers_ and asks ShouldFlush whether FlushPartition
 * must run. Finalize has to follow the last Append, since blocks below the limits exist in memory
 * alone until then. In both halves a buffer keeps the header of its first piece, later pieces lose
 * theirs, and StampHeader corrects size and time range just before writing.
 */
#include "data/zur_split_accumulator.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/zur_log.h"
#include "data/zur_data_file_header.h"

namespace fs = std::filesystem;

namespace zur::data {

namespace {

// FlushPartition uses a counter name as a folder name. Joining an absolute path such as "/tmp"
// with the path operator would replace the output folder, and ".." would climb out of it, so names
// with a slash and the two dot names are refused.
bool IsPathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// An existing folder is no error for create_directories, so every flush can call this again. If
// the call reports nothing but the path is still no folder, ec is clear and the not_a_directory
// text fills `error` instead.
bool MakeFolder(const fs::path& folder, std::string& error)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return true;
    error = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return false;
}

// Needs a full header in `data`; both callers check the size first. file_size is the length before
// compression, because gzip is applied later, in WriteData.
void StampHeader(std::vector<uint8_t>& data, uint64_t first, uint64_t last)
{
    auto* h = reinterpret_cast<zur_data_file_header_t*>(data.data());
    h->first_timestamp = first;
    h->file_size = data.size();
    h->last_timestamp = last;
}

bool WriteData(const std::string& path, const std::vector<uint8_t>& data, bool gzip)
{
    return gzip ? BinFileIO::WriteFileGz(path, data.data(), data.size())
                : BinFileIO::WriteFile(path, data.data(), data.size());
}

// Plain decimal without padding, so names don't sort by time as text: "999" comes after "1000".
// MergePartitionDirectory has to cope with that.
std::string Stem(uint64_t timestamp)
{
    char text[32];
    snprintf(text, sizeof(text), "%zu", static_cast<size_t>(timestamp));
    return text;
}

// The name must be longer than the suffix, so a file called just ".bin" doesn't match. "7.bin.gz"
// doesn't end with ".bin" either, which is why the merge tests both suffixes.
bool EndsWithNamed(const std::string& name, const char* suffix)
{
    const size_t n = strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

} // namespace

SplitAccumulator::SplitAccumulator(const PartitionMap& partition_map, std::string output_dir, bool gzip,
                                   uint64_t max_bytes, bool schema_subdirs, SubdirMode subdir_mode,
                                   uint64_t max_time_span)
    : partition_map_(partition_map), output_dir_(std::move(output_dir)), gzip_(gzip),
      schema_subdirs_(schema_subdirs), subdir_mode_(subdir_mode), max_bytes_(max_bytes),
      max_time_span_(max_time_span)
{
}

// Takes the partitions of the file's schema and creates one empty buffer for each. This must
// succeed before Append may index buffers_. On failure initialized_ stays false, so the next
// Append tries again with its own file.
bool SplitAccumulator::InitFromFile(const std::vector<uint8_t>& file)
{
    if (file.size() < ZUR_DATA_FILE_HEADER_SIZE) {
        zur_log_error("[SplitAccumulator] Insufficient data for header: got %zu bytes, need %zu", file.size(),
                      static_cast<size_t>(ZUR_DATA_FILE_HEADER_SIZE));
        return false;
    }
    const auto* header = reinterpret_cast<const zur_data_file_header_t*>(file.data());
    const std::string key = SchemaId(header->counters_schema_id).str();
    const auto it = partition_map_.find(key);
    if (it == partition_map_.end()) {
        zur_log_error("[SplitAccumulator] Schema %s not found in partition map", key.c_str());
        return false;
    }
    partitions_ = it->second;
    initialized_ = true;
    buffers_.resize(partitions_.size());
    return true;
}

bool SplitAccumulator::Append(const BinFileEntry& entry)
{
    std::vector<uint8_t> data;
    if (!BinFileIO::ReadFull(entry.path, data)) {
        zur_log_error("[SplitAccumulator] Failed to read %s", entry.path.c_str());
        return false;
    }
    if (!initialized_ && !InitFromFile(data)) return false;
    // InitFromFile checks the first file only; later files need this test before their header is
    // read.
    if (data.size() < ZUR_DATA_FILE_HEADER_SIZE) {
        zur_log_error("[SplitAccumulator] Insufficient data for header: got %zu bytes, need %zu", data.size(),
                      static_cast<size_t>(ZUR_DATA_FILE_HEADER_SIZE));
        return false;
    }
    const auto* header = reinterpret_cast<const zur_data_file_header_t*>(data.data());
    const std::string key = SchemaId(header->counters_schema_id).str();
    const auto it = partition_map_.find(key);
    if (it == partition_map_.end()) {
        zur_log_warning("[SplitAccumulator] Schema %s not in partition map (%zu schemas registered)",
                        key.c_str(), partition_map_.size());
        return false;
    }
    const std::vector<SchemaPartition>& file_partitions = it->second;
    // Buffers are matched to partitions by position, so a file of another schema is accepted as
    // long as its partition count is the same. With three buffers, a file of four partitions is
    // refused before anything is split.
    if (file_partitions.size() != partitions_.size()) {
        zur_log_error(
            "[SplitAccumulator] Partition count mismatch: file schema %s has %zu partitions, expected "
            "%zu from initial schema",
            key.c_str(), file_partitions.size(), partitions_.size());
        return false;
    }
    std::vector<OutputFileData> outputs;
    if (!SchemaSplitter::SplitFileData(data, file_partitions, outputs)) {
        zur_log_error("[SplitAccumulator] SplitFileData failed: schema=%s partitions=%zu data_size=%zu",
                      key.c_str(), file_partitions.size(), data.size());
        return false;
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        PartitionBuffer& buffer = buffers_[i];
        OutputFileData& output = outputs[i];
        const SchemaPartition& layout = file_partitions[i];
        // Blocks of another subset schema or size never share a header:
        // the buffer is written out first and the output starts anew.
        if (!buffer.data.empty() && (!(buffer.partition.schema_id == layout.schema_id) ||
                                     buffer.partition.block_size != layout.block_size)) {
            if (!FlushPartition(i)) return false;
        }
        // The first piece moves in whole, and its header becomes that of the file being built. The
        // layout is kept with it, for the comparison with later pieces and for the output name.
        if (buffer.data.empty()) {
            buffer.data = std::move(output.data);
            buffer.first_timestamp = output.first_timestamp;
            buffer.last_timestamp = output.last_timestamp;
            buffer.counter_blocks = output.counter_blocks;
            buffer.partition = layout;
        } else if (output.data.size() < ZUR_DATA_FILE_HEADER_SIZE) {
            zur_log_error("[SplitAccumulator] Partition %zu output too small for header: %zu bytes", i,
                          output.data.size());
            continue;
        } else {
            // Only the blocks are added, since a second header in the middle would be read as
            // block data. Pieces with 100 and 60 bytes after their headers give one header
            // followed by 160 bytes.
            buffer.data.insert(buffer.data.end(), output.data.begin() + ZUR_DATA_FILE_HEADER_SIZE,
                               output.data.end());
            // Files may arrive out of time order, so the range is widened at both ends: 500-600
            // followed by 300-550 becomes 300-600.
            buffer.first_timestamp = std::min(buffer.first_timestamp, output.first_timestamp);
            buffer.last_timestamp = std::max(buffer.last_timestamp, output.last_timestamp);
            buffer.counter_blocks += output.counter_blocks;
        }
        // The limits are tested after the piece was added, so a written file can exceed max_bytes_
        // by part of one piece.
        if (ShouldFlush(i) && !FlushPartition(i)) return false;
    }
    return true;
}

// A limit of 0 is switched off. The size counted is uncompressed and includes the header. With a
// span limit of 300, a buffer covering 100 to 400 is due, as 400 - 100 reaches it. The test that
// last is above first keeps the unsigned subtraction from wrapping.
bool SplitAccumulator::ShouldFlush(size_t index) const
{
    if (index >= buffers_.size()) return false;
    const PartitionBuffer& b = buffers_[index];
    if (b.data.empty()) return false;
    if (max_bytes_ != 0 && b.data.size() >= max_bytes_) return true;
    if (max_time_span_ != 0 && b.last_timestamp > b.first_timestamp &&
        b.last_timestamp - b.first_timestamp >= max_time_span_)
        return true;
    return false;
}

// Stamps the header, picks the path and writes the file. For first timestamp 1700 and partition
// "a", the path below the output folder is <first counter>/1700.bin per metric, a/1700.bin with
// schema folders and 1700_sa.bin otherwise. A per-metric partition without counter names falls
// back to the other two forms. True is also the answer when there are no blocks to write.
bool SplitAccumulator::FlushPartition(size_t index)
{
    if (index >= buffers_.size()) return true;
    PartitionBuffer& b = buffers_[index];
    if (b.data.size() <= ZUR_DATA_FILE_HEADER_SIZE) return true;
    StampHeader(b.data, b.first_timestamp, b.last_timestamp);
    std::string error;
    if (!MakeFolder(output_dir_, error)) {
        zur_log_error("[SplitAccumulator] Failed to create directory '%s': %s", output_dir_.c_str(),
                      error.c_str());
        return false;
    }
    const std::string stem = Stem(b.first_timestamp);
    const std::string extension = gzip_ ? ".bin.gz" : ".bin";
    const SchemaPartition& p = b.partition;
    std::string path;
    if (subdir_mode_ == SubdirMode::PerMetric && !p.counter_names.empty()) {
        const fs::path folder = fs::path(output_dir_) / p.counter_names.front();
        if (!IsPathComponent(p.counter_names.front())) {
            zur_log_error("[SplitAccumulator] Failed to create metric directory '%s': %s", folder.c_str(),
                          "not a single path component");
            return false;
        }
        if (!MakeFolder(folder, error)) {
            zur_log_error("[SplitAccumulator] Failed to create metric directory '%s': %s", folder.c_str(),
                          error.c_str());
            return false;
        }
        path = (folder / (stem + extension)).string();
    } else if (!schema_subdirs_) {
        // Here the partitions share one folder and may start at the same timestamp, so the
        // partition name is needed to keep their files apart.
        path = (fs::path(output_dir_) / (stem + "_s" + p.name + extension)).string();
    } else {
        const fs::path folder = fs::path(output_dir_) / p.name;
        if (!MakeFolder(folder, error)) {
            zur_log_error("[SplitAccumulator] Failed to create schema directory '%s' (schema %s): %s",
                          folder.c_str(), p.name.c_str(), error.c_str());
            return false;
        }
        path = (folder / (stem + extension)).string();
    }
    const bool ok = WriteData(path, b.data, gzip_);
    if (ok)
        ++files_written_;
    else
        zur_log_error("[SplitAccumulator] Failed to write %s", path.c_str());
    // An empty buffer makes the next Append take its piece whole, with a fresh header, time range
    // and layout.
    b = PartitionBuffer();
    return ok;
}

// Goes on after a failed partition so that the others still reach the disk; the result is false if
// one of them failed.
bool SplitAccumulator::Finalize()
{
    bool ok = true;
    for (size_t i = 0; i < buffers_.size(); ++i) {
        if (buffers_[i].data.empty()) continue;
        if (!FlushPartition(i)) {
            zur_log_error("[SplitAccumulator] Finalize: FlushPartition failed for partition %zu", i);
            ok = false;
        }
    }
    return ok;
}

namespace {

// One merge group being built: `sources` names the files whose blocks are already in `buffer`,
// which are the ones to delete once the merged file is in place.
struct MergeState {
    std::vector<uint8_t> buffer;
    uint64_t first = 0;
    uint64_t last = 0;
    std::vector<std::string> sources;
};

// Writes the group under a temporary name, renames it, then deletes the sources. The order
// matters: until the rename succeeds the sources hold the only complete copy. A group without
// blocks counts as success and its sources stay.
bool FlushMerge(const std::string& directory, bool gzip, MergeState& state, size_t& merged)
{
    if (state.buffer.size() <= ZUR_DATA_FILE_HEADER_SIZE || state.sources.empty()) return true;
    StampHeader(state.buffer, state.first, state.last);
    const std::string name = Stem(state.first) + (gzip ? ".bin.gz" : ".bin");
    const std::string final_path = (fs::path(directory) / name).string();
    // The suffix keeps the name from ending in .bin or .bin.gz, so a leftover temporary is not
    // picked up as a source by a later merge.
    const std::string temporary = final_path + ".merging";
    std::error_code ec;
    if (!WriteData(temporary, state.buffer, gzip)) {
        zur_log_error("[SplitAccumulator] MergePartitionDirectory: failed to write %s", temporary.c_str());
        // Only a file we made is removed, never a folder planted there.
        if (fs::is_regular_file(fs::symlink_status(temporary, ec))) fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, final_path, ec);
    if (ec) {
        zur_log_error("[SplitAccumulator] MergePartitionDirectory: rename failed '%s' -> '%s': %s",
                      temporary.c_str(), final_path.c_str(), ec.message().c_str());
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    ++merged;
    for (const std::string& source : state.sources) {
        // The merged file is named after the lowest first timestamp and so often takes the name of
        // a source. 1000.bin and 1050.bin become a new 1000.bin, and only 1050.bin is deleted;
        // without this test the result itself would go.
        if (fs::path(source).filename() == name) continue; // just replaced
        fs::remove(source, ec);
    }
    state = MergeState();
    return true;
}

} // namespace

// Walks the files in name order and closes a group when the next file starts `window` or more
// after the group's start. With a window of 100, files starting at 1000, 1050 and 1100 give two
// groups, since 1100 - 1000 reaches the limit, and the result is {3, 2}. A window of 0 puts
// everything into one group.
std::pair<size_t, size_t> MergePartitionDirectory(const std::string& directory, uint64_t window, bool gzip)
{
    std::vector<std::string> paths;
    try {
        // The listing is completed before the first merge, because merging adds and removes
        // entries in this same folder.
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (EndsWithNamed(name, ".bin") || EndsWithNamed(name, ".bin.gz"))
                paths.push_back(entry.path().string());
        }
    } catch (const fs::filesystem_error& e) {
        zur_log_error("[SplitAccumulator] MergePartitionDirectory: failed to list '%s': %s",
                      directory.c_str(), e.what());
        return {0, 0};
    } catch (const std::exception& e) {
        zur_log_error("[SplitAccumulator] MergePartitionDirectory: error listing '%s': %s", directory.c_str(),
                      e.what());
        return {0, 0};
    }
    if (paths.size() < 2) return {0, 0};
    std::sort(paths.begin(), paths.end());

    MergeState state;
    size_t merged = 0;
    for (const std::string& path : paths) {
        std::vector<uint8_t> data;
        // A skipped file doesn't enter `sources` and therefore is not deleted, though it still
        // counts as found.
        if (!BinFileIO::ReadFull(path, data) || data.size() < ZUR_DATA_FILE_HEADER_SIZE) continue;
        const auto* header = reinterpret_cast<const zur_data_file_header_t*>(data.data());
        const uint64_t first = header->first_timestamp;
        const uint64_t last = header->last_timestamp;
        // The window is measured between first timestamps. Name order can bring 999 after 1000;
        // the comparison before the subtraction then keeps the unsigned difference from wrapping,
        // and the file joins the open group.
        if (window != 0 && !state.buffer.empty() && state.first < first && first - state.first >= window) {
            if (!FlushMerge(directory, gzip, state, merged)) return {paths.size(), merged};
        }
        if (state.buffer.empty()) {
            state.buffer = std::move(data);
            state.first = first;
            state.last = last;
        } else {
            state.buffer.insert(state.buffer.end(), data.begin() + ZUR_DATA_FILE_HEADER_SIZE, data.end());
            state.first = std::min(state.first, first);
            state.last = std::max(state.last, last);
        }
        // Recorded only after the blocks are in the buffer, as FlushMerge deletes what is listed
        // here.
        state.sources.push_back(path);
    }
    if (!FlushMerge(directory, gzip, state, merged)) {
        zur_log_error("[SplitAccumulator] MergePartitionDirectory: final flush failed for '%s'",
                      directory.c_str());
        return {paths.size(), 0};
    }
    return {paths.size(), merged};
}

} // namespace zur::data
