/*
 * Builds counter sets that all describe the same block of 64-bit words, so a benchmark can render
 * many sets without many blocks. The constructor fills the block first, then gives each set the
 * same names and byte offsets into it and a random id of its own. Values start at byte 16, after
 * two header words, with the counters before the labels.
 */
#pragma once

// Counter sets over one counters block for the serializer benchmarks:
// `sets` sets of one shape (own ids), `counters` uint64 counters
// (alternately gauges and running sums) and `labels` uint32 label counters.

#include <boost/uuid/random_generator.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sets/zur_counter_set.h"

struct CounterSetsInput {
    std::vector<zur::data::CounterSet> sets;
    std::vector<uint64_t> block;

    CounterSetsInput(int setCount, int counters, int labels)
    {
        boost::uuids::random_generator generator;
        block.assign(2 + counters + labels, 0);
        std::memcpy(block.data(), "ZURD", 4);
        // Word 2 + i holds 1000003 * (i + 1), so the third value, at byte 32, is 3000009.
        for (int i = 0; i < counters + labels; ++i)
            block[2 + i] = 1000003ULL * (i + 1);
        for (int s = 0; s < setCount; ++s) {
            zur::data::CounterSet set;
            set.type_name_ = "bench_counters";
            set.id_ = generator();
            for (int c = 0; c < counters; ++c) {
                const std::string name = "metric_" + std::to_string(c);
                set.counters_.emplace_back(name, name, "", 16 + 8 * c, 1, ZUR_BUILTIN_UINT64,
                                           c % 2 ? ZUR_COUNTING_RUNNING_SUM : ZUR_COUNTING_ABSOLUTE);
                set.counters_.back().is_hex_ = false;
            }
            for (int l = 0; l < labels; ++l) {
                const std::string name = "label_" + std::to_string(l);
                // Labels follow the counters in 8-byte steps although they are read as 32-bit
                // values: with 48 counters, label 0 lies at byte 16 + 384 = 400, which is word 50.
                set.label_counters_.emplace_back(name, name, "", 16 + 8 * (counters + l), 1,
                                                 ZUR_BUILTIN_UINT32, ZUR_COUNTING_ABSOLUTE);
                set.label_counters_.back().is_hex_ = false;
            }
            sets.push_back(std::move(set));
        }
    }
    const zur_counters_data_t* data() const
    {
        // The pointer leads into the vector, so it is valid only while this object lives and its
        // block is not resized.
        return reinterpret_cast<const zur_counters_data_t*>(block.data());
    }
};
