#pragma once

// One cached block of one source taken into a join: its timestamp, the
// block and the counter set that reads it. Made by the block store for one
// rendering pass; the fragment shares the block and the set.

#include <cstdint>
#include <memory>

#include "sets/zur_data_block_interface.h"

namespace zur::data {

class CounterSet;

struct DataFragment {
    uint64_t timestamp = 0; // microseconds
    std::shared_ptr<zur::prometheus::IDataBlock> block;
    std::shared_ptr<const CounterSet> counterSet;
};

} // namespace zur::data
