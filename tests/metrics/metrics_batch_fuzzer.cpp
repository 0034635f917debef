// Fuzz entry of the metrics batch readers: whatever the bytes, every reader
// ends in a refusal or a store and never reads outside them. Built into the
// mutation tests, and as a libFuzzer target where clang builds the tree.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/zur_log.h"
#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_parser.h"

namespace {

// Formats every record, as a real sink would, and drops it.
void Discard(int, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Discard(int, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (zur_set_log_func(&Discard, ZUR_LOG_LEVEL_DEBUG), true);
    (void)quiet;
    // An exact-size copy, so a read one past the end is an overread.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const uint8_t* begin = copy.get();
    const uint8_t* end = begin + size;
    using zur::metrics::ZurMetricsParser;
    zur::metrics::MetricsData ring;
    ring.set_default_capacity(3);
    zur::metrics::SingleValueMetricsData single;
    try {
        ZurMetricsParser::parse_metrics_to_cache(begin, end, nullptr, ring);
    } catch (const std::exception&) {
    }
    try {
        ZurMetricsParser::parse_metrics_to_cache(begin, end, nullptr, single);
    } catch (const std::exception&) {
    }
    ZurMetricsParser::parse_metrics_blocks_to_cache(begin, end, nullptr, single);
    std::unordered_map<std::string, uint64_t> counts;
    ZurMetricsParser::count_metrics_from_cntx_blocks(begin, end, counts);
    try {
        std::map<uint64_t, std::vector<std::string>> names;
        std::vector<std::string> values, metrics;
        std::vector<ZurMetricsParser::MetricRecord> records;
        ZurMetricsParser::parse_full_block(begin, end, names, values, metrics, records);
    } catch (const std::exception&) {
    }
    ring.evict_older_than(UINT64_MAX);
    single.evict_older_than(UINT64_MAX);
    // Every label set keeps its index, in both directions.
    if (ring.label_sets.size() != ring.label_set_index.forward.size() ||
        ring.label_set_index.forward.size() != ring.label_set_index.reverse.size())
        __builtin_trap();
    return 0;
}
