#pragma once

// Splits a sequence of data files by schema partitions and gathers each
// partition's blocks in memory, writing one larger file per partition when
// a size or time-span limit is reached and at the end; and the merge of the
// data files of one partition folder into fewer files by time window.
//
// One thread, no locks. The accumulator refers to the partition map, which
// must outlive it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_bin_file_io.h"
#include "data/zur_schema_splitter.h"

namespace zur::data {

class ZUR_EXPORT SplitAccumulator {
public:
    struct PartitionBuffer {
        std::vector<uint8_t> data; // a data file under construction; empty when the buffer is
        uint64_t first_timestamp = 0;
        uint64_t last_timestamp = 0;
        uint64_t counter_blocks = 0;
        // The partition whose layout the blocks held have; the flushed file
        // is named after it.
        SchemaPartition partition;
    };

    SplitAccumulator(const PartitionMap& partition_map, std::string output_dir, bool gzip, uint64_t max_bytes,
                     bool schema_subdirs, SubdirMode subdir_mode, uint64_t max_time_span);

    bool InitFromFile(const std::vector<uint8_t>& file);
    bool Append(const BinFileEntry& entry);
    bool ShouldFlush(size_t index) const;
    bool FlushPartition(size_t index);
    bool Finalize();

    uint64_t files_written() const { return files_written_; }
    const std::vector<PartitionBuffer>& buffers() const { return buffers_; }

private:
    const PartitionMap& partition_map_;
    std::vector<SchemaPartition> partitions_;
    bool initialized_ = false;
    std::string output_dir_;
    bool gzip_;
    bool schema_subdirs_;
    SubdirMode subdir_mode_;
    uint64_t max_bytes_;
    uint64_t max_time_span_;
    std::vector<PartitionBuffer> buffers_;
    uint64_t files_written_ = 0;
};

// Merges the data files of one folder (not recursive) into files of at most
// `window` microseconds each; (data files found, or 0 when fewer than two;
// merged files written). Sources are removed only after their merged file
// has reached its final name.
ZUR_EXPORT std::pair<size_t, size_t> MergePartitionDirectory(const std::string& directory, uint64_t window,
                                                             bool gzip);

} // namespace zur::data
