#pragma once

// Histogram values of the metrics store and the HIST records of a metrics
// batch. No locks: the owner of a table (its MetricsBlock, or whoever made
// it) serialises all calls.

#include <boost/container_hash/hash.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/zur_export.h"
#include "common/zur_preallocated_vector.h"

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

    enum DerivativeType : uint32_t { BUCKET = 0, SUM = 1, COUNT = 2 };

    // Names ending in "_bucket", "_sum" or "_count" after at least one character.
    static bool is_derivative_metric(const std::string& name);
    // The name less the first of those endings that matches.
    static std::string extract_base_name(const std::string& name);
    // The kind of the name's ending; logs and throws std::logic_error for none.
    static DerivativeType get_derivative_type(const std::string& name);
    // Logs and throws std::logic_error for a kind out of range.
    static std::string get_derivative_name(const std::string& base, DerivativeType type);
    // "+Inf", "-Inf", else six digits after the point.
    static std::string upper_bound_to_string(double bound);
    // All three kinds for an empty query or a base name, else its own.
    static std::vector<DerivativeType> get_derivative_types_for_query(const std::string& query);
    bool matches_derivative_request(const std::string& requested) const;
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

    // Appends this histogram as a HIST record with the labels block and
    // returns the buffer's new length; a full buffer throws the failing
    // append's std::out_of_range, bytes already appended staying. A name
    // over 255 bytes or more than 255 buckets is refused (std::length_error)
    // before anything is appended.
    uint64_t get_histogram(uint64_t id, const std::vector<uint8_t>& labels_block,
                           PreallocatedVector& out) const;
    uint64_t get_binary_size(uint64_t labels_block_size) const;
    // Zeroes the counts, the sum and the interval start.
    void reset();
    // Due when a target is set, labels are present and the target (ms) has
    // passed since the interval start, on the system timestamp.
    bool time_to_flush() const;
    // 0: now; all ones: unchanged; else that time.
    void optional_timestamp_update(uint64_t timestamp_us);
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

    using TimeSeriesId = std::pair<uint64_t, uint64_t>;
    // The id of the series' histogram, added with zero counts when new;
    // bounds that decrease are logged and thrown (std::runtime_error).
    uint64_t add_histogram(uint64_t timestamp, const std::string& name, const TimeSeriesId& series,
                           const std::vector<double>& upper_bounds, uint64_t label_set_id,
                           const std::vector<std::string>& label_values);
    // Throws std::runtime_error for an unknown id.
    void histogram_observe(uint64_t id, double value);
    void histogram_reset(uint64_t id);
    bool histogram_remove(uint64_t id);
    bool get_histogram(uint64_t id, const std::vector<uint8_t>& labels_block, PreallocatedVector& out) const;
    bool time_to_flush(uint64_t id) const;
    // Targets in ms; the interval restarts now.
    bool set_flush_interval_target(uint64_t target_ms);
    bool set_histogram_flush_interval_target(uint64_t id, uint64_t target_ms);

    std::unordered_map<uint64_t, Histogram> histograms;
    std::unordered_map<TimeSeriesId, uint64_t, boost::hash<TimeSeriesId>> ids_by_timeseries;
};

} // namespace zur::metrics
