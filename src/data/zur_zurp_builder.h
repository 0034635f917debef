#pragma once

// Packed pages: runs of whole counters blocks encoded as one "ZURP" block
// (gzip, snappy or as they are), and packed files (a data file header, then
// packed pages back to back) made from one data file, from several merged
// in input order, or from a folder grouped by the time in the file names.
//
// Stateless free functions; any thread, on different files. Nothing is
// thrown; failures are logged and reported by the result.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_bin_file_io.h"
#include "data/zur_data_page.h"

namespace zur::data {

struct CounterBlockRef {
    uint64_t offset = 0;    // of the block in the buffer packed from
    uint64_t timestamp = 0; // the block's own timestamp, microseconds
};

struct ZurpPageResult {
    uint64_t compressed_size = 0;   // payload length in the page
    uint64_t uncompressed_size = 0; // block count times block size
    uint64_t first_timestamp = 0;
    uint64_t last_timestamp = 0;
};

struct ZurpMergeSummary {
    uint64_t files_written = 0;
    uint64_t pages_written = 0;
    uint64_t files_failed = 0;
};

// Appends one page of blocks [first, first + count) of `refs` to `output`;
// on failure `output` and `result` are unchanged.
ZUR_EXPORT bool BuildZurpPage(const std::vector<uint8_t>& source, const std::vector<CounterBlockRef>& refs,
                              size_t first, size_t count, uint32_t block_size, const char* source_id,
                              const char* source_tag, zur_data_page_encoding_type_t encoding,
                              std::vector<uint8_t>& output, ZurpPageResult* result = nullptr);

// Number of pages written; 0 on any failure. A time window of 0 cuts pages
// by `max_blocks_per_page`; otherwise by time alone.
ZUR_EXPORT size_t ConvertFileToZurp(const std::string& input_path, const std::string& output_path,
                                    uint64_t max_blocks_per_page, uint64_t time_window,
                                    zur_data_page_encoding_type_t encoding);
ZUR_EXPORT size_t MergeFilesToZurp(const std::vector<std::string>& input_paths,
                                   const std::string& output_path, uint64_t max_blocks_per_page,
                                   uint64_t time_window, zur_data_page_encoding_type_t encoding);
// Groups entries (in the order given) by the number their file name starts
// with; one packed file per group, named after its first entry.
ZUR_EXPORT ZurpMergeSummary MergeDirectoryToZurp(const std::vector<BinFileEntry>& entries,
                                                 const std::string& output_dir, uint64_t max_blocks_per_page,
                                                 uint64_t time_window, uint64_t group_window,
                                                 zur_data_page_encoding_type_t encoding);

} // namespace zur::data
