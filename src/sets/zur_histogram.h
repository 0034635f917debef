#pragma once

// Histogram events: an event type whose name ends in "_histogram" and
// whose record holds "num_buckets" (16 bits) and three arrays of 8-byte
// elements, "bucket_counts", "bucket_max_thresholds" and "bucket_sums",
// whose element 0 the counter set locates.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter_set.h"

namespace zur::data {

// All three have num_buckets entries, or all three are empty.
struct Histogram {
    std::vector<uint64_t> bucket_counts_;
    std::vector<double> bucket_max_thresholds_;
    std::vector<uint64_t> bucket_sums_;

    bool empty() const { return bucket_counts_.empty(); }
};

ZUR_EXPORT bool has_event_histogram_suffix(const std::string& type_name);
// The name without its last 10 characters (the suffix is not compared).
ZUR_EXPORT std::string get_event_histogram_name(const std::string& type_name);

// Decodes one event record. With `record_size` every read stays within
// the record: a histogram that would pass its end decodes as empty.
ZUR_EXPORT Histogram parse_histogram_event(const CounterSet& counter_set, const uint8_t* record,
                                           size_t record_size = SIZE_MAX);

} // namespace zur::data
