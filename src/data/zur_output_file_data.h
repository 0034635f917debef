#pragma once

// One output data file of the offline file tools (rewriter, splitter,
// accumulator): its whole bytes with the figures its header carries.

#include <cstdint>
#include <vector>

namespace zur::data {

struct OutputFileData {
    std::vector<uint8_t> data;    // the whole file: header and blocks
    uint64_t first_timestamp = 0; // also written into its header
    uint64_t last_timestamp = 0;  // also written into its header
    uint64_t counter_blocks = 0;
};

} // namespace zur::data
