#include "sets/zur_histogram.h"

#include <cstring>

#include "common/zur_log.h"

namespace zur::data {

namespace {

constexpr size_t kSuffixLength = 10; // "_histogram"

// Element 0 of an array counter: ".0" right after the array's name.
void LocateStart(const std::string& name, size_t prefix_length, uint64_t offset, uint64_t* start)
{
    if (*start == 0 && name.compare(prefix_length, 2, ".0") == 0) *start = offset;
}

bool Fits(uint64_t offset, uint64_t bytes, size_t record_size)
{
    return offset <= record_size && bytes <= record_size - offset;
}

} // namespace

bool has_event_histogram_suffix(const std::string& type_name)
{
    return type_name.size() >= kSuffixLength &&
           type_name.compare(type_name.size() - kSuffixLength, kSuffixLength, "_histogram") == 0;
}

std::string get_event_histogram_name(const std::string& type_name)
{
    if (type_name.size() < kSuffixLength) return type_name;
    return type_name.substr(0, type_name.size() - kSuffixLength);
}

Histogram parse_histogram_event(const CounterSet& counter_set, const uint8_t* record, size_t record_size)
{
    Histogram histogram;
    if (!record) return histogram;
    uint16_t num_buckets = 0;
    uint64_t counts = 0, thresholds = 0, sums = 0;
    for (const Counter& counter : counter_set.counters()) {
        const std::string& name = counter.name();
        const uint64_t offset = counter.offset();
        if (name == "num_buckets") {
            if (!Fits(offset, sizeof(num_buckets), record_size)) return histogram;
            memcpy(&num_buckets, record + offset, sizeof(num_buckets));
        } else if (name.find("bucket_counts") != std::string::npos) {
            LocateStart(name, 13, offset, &counts);
        } else if (name.find("bucket_max_thresholds") != std::string::npos) {
            LocateStart(name, 21, offset, &thresholds);
        } else if (name.find("bucket_sums") != std::string::npos) {
            LocateStart(name, 11, offset, &sums);
        } else {
            zur_log_warning("Unknown histogram counter %s", name.c_str());
        }
    }
    if (num_buckets == 0 || counts == 0 || thresholds == 0 || sums == 0) return histogram;
    const uint64_t bytes = uint64_t(num_buckets) * 8;
    if (!Fits(counts, bytes, record_size) || !Fits(thresholds, bytes, record_size) ||
        !Fits(sums, bytes, record_size))
        return histogram;
    histogram.bucket_counts_.resize(num_buckets);
    histogram.bucket_max_thresholds_.resize(num_buckets);
    histogram.bucket_sums_.resize(num_buckets);
    memcpy(histogram.bucket_counts_.data(), record + counts, bytes);
    memcpy(histogram.bucket_max_thresholds_.data(), record + thresholds, bytes);
    memcpy(histogram.bucket_sums_.data(), record + sums, bytes);
    return histogram;
}

} // namespace zur::data
