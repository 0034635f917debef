#pragma once

// Histogram values of the metrics store and the HIST records of a metrics
// batch. No locks: the owner of a table (its MetricsBlock, or whoever made
// it) serialises all calls.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"

namespace zur::metrics {

// The value of one histogram sample; the store copies it whole.
struct ZUR_EXPORT HistogramBuckets {
    struct ZUR_EXPORT Bucket {
        double upper_bound = 0;
        uint64_t count = 0; // cumulative
        bool operator==(const Bucket&) const = default;
    };
    std::vector<Bucket> buckets;
    double sum = 0;
    uint64_t count = 0;
    bool operator==(const HistogramBuckets&) const = default;
};

// One histogram sample as the batch parser hands it to the store.
struct ZUR_EXPORT NativeHistogram {
    std::vector<HistogramBuckets::Bucket> buckets;
    double sum = 0;
    uint64_t count = 0;
    std::string name;
    uint64_t timestamp = 0;
    uint64_t label_set_id = 0;

    // Names ending in "_bucket", "_sum" or "_count" after at least one character.
    static bool is_derivative_metric(const std::string& name);
    // The name less the first of those endings that matches.
    static std::string extract_base_name(const std::string& name);
};

// One HIST record: buckets, sum and count first, then its bookkeeping.
struct ZUR_EXPORT Histogram : HistogramBuckets {
    std::string name;
    uint64_t timestamp = 0;
    uint64_t label_set_id = 0;
    uint64_t interval_start = 0;
    uint64_t flush_interval_target = 0;
    std::vector<std::string> label_values;

    // Reads the record at p (its "HIST" tag), nothing at or past end; returns
    // the position after its closing bytes. Throws std::runtime_error.
    const uint8_t* parse(const uint8_t* p, const uint8_t* end, const std::vector<std::string>& values);
};

class ZUR_EXPORT Histograms {
public:
    // Reads every HIST record of [begin, end) under running numbers from 0 up;
    // returns the end of the last record, end when none, begin when empty.
    // Records read before a failing one stay.
    const uint8_t* parse(const uint8_t* begin, const uint8_t* end, const std::vector<std::string>& values);
    bool empty() const { return histograms.empty(); }
    // One more than the largest id present, 0 for an empty table.
    uint64_t next_id() const;

    std::unordered_map<uint64_t, Histogram> histograms;
};

} // namespace zur::metrics
