#pragma once

// Rewrites one data file written under an original counters schema into
// data files under its expanded schema (a schema map entry): the header
// names the new schema and block size, schemas blocks stay as they are,
// every other block grows to the new block size (counters blocks by
// repeating their own values), and the counters blocks are spread over as
// many files as the new block size holds old ones.
//
// Stateless; rewrites of different inputs may run in parallel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_output_file_data.h"
#include "data/zur_schema_map.h"

namespace zur::data {

struct ScannedBlock {
    uint64_t offset = 0;    // in the input
    uint64_t size = 0;      // bytes the block occupies
    uint64_t timestamp = 0; // counters blocks only
};

class ZUR_EXPORT BinFileRewriter {
public:
    // Takes each file (moved), its index and the number of files; false
    // stops the rewrite.
    using Writer = std::function<bool(OutputFileData&& file, size_t index, size_t count)>;

    // One output file is held at a time. Nothing reaches the writer when
    // the input does not scan whole.
    static bool RewriteAndSplitStreaming(const std::vector<uint8_t>& input, const SchemaMapping& mapping,
                                         const Writer& writer);
    static bool RewriteAndSplit(const std::vector<uint8_t>& input, const SchemaMapping& mapping,
                                std::vector<OutputFileData>& out);
};

} // namespace zur::data
