#pragma once

// Reads binary metrics batches ("CNTX" containers) into a typed metrics
// store. Stateless static operations; the caller serialises all use of the
// store (the exporter holds the data source's mutex). Every read stays
// inside the given [begin, end): producers and peers write these bytes.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/any.hpp>

#include "common/zur_export.h"
#include "metrics/zur_labels_block.h"
#include "metrics/zur_metrics_data.h"

namespace zur::metrics {

class MetricsFilter;

struct MetricsBatch {
    struct __attribute__((packed)) Metric {
        uint16_t id;
        uint64_t value; // bit pattern, read as the batch's value type says
    };
    static_assert(sizeof(Metric) == 10);
    std::vector<Metric> metrics;
};

class ZUR_EXPORT ZurMetricsParser {
public:
    struct MetricRecord {
        uint64_t timestamp = 0;
        std::vector<MetricsBatch::Metric> metrics;
        std::vector<LabelsBlock::EncodedLabel> labels;
        uint64_t label_set_id = 0;
    };

    // One container into the store; exceptions reach the caller after they
    // are logged, and what was stored before them stays.
    static void parse_metrics_to_cache(const uint8_t* begin, const uint8_t* end, const MetricsFilter* filter,
                                       SingleValueMetricsData& store);
    static void parse_metrics_to_cache(const uint8_t* begin, const uint8_t* end, const MetricsFilter* filter,
                                       MetricsData& store);
    // Every container of the buffer; a failing one is logged and skipped.
    static const uint8_t* parse_metrics_blocks_to_cache(const uint8_t* begin, const uint8_t* end,
                                                        const MetricsFilter* filter,
                                                        SingleValueMetricsData& store);
    static const uint8_t* parse_metrics_blocks_to_cache(const uint8_t* begin, const uint8_t* end,
                                                        const MetricsFilter* filter, MetricsData& store);

    static bool count_metrics_from_cntx_blocks(const uint8_t* begin, const uint8_t* end,
                                               std::unordered_map<std::string, uint64_t>& counts);
    static void parse_full_block(const uint8_t* begin, const uint8_t* end,
                                 std::map<uint64_t, std::vector<std::string>>& label_names,
                                 std::vector<std::string>& label_values,
                                 std::vector<std::string>& metric_names, std::vector<MetricRecord>& records);
    static std::vector<MetricRecord> parse_metrics(const uint8_t* begin, const uint8_t* end);
    static std::map<std::string, boost::any> parse_samples_batch(const uint8_t* begin, const uint8_t* end);
    static uint64_t parse_full_block_size(const uint8_t* begin, const uint8_t* end);
    static std::unordered_map<std::string, std::string> parse_constant_labels(const uint8_t* begin,
                                                                              const uint8_t* end);
    static const uint8_t* extract_and_parse_label_names(const uint8_t* begin, const uint8_t* end,
                                                        std::map<uint64_t, std::vector<std::string>>& out);
    static const uint8_t* extract_and_parse_pascal_strings_array(const uint8_t* begin, const uint8_t* end,
                                                                 const char* prefix, const char* suffix,
                                                                 std::vector<std::string>& out);
    static const uint8_t* extract_and_parse_label_values(const uint8_t* begin, const uint8_t* end,
                                                         std::vector<std::string>& out);
    static const uint8_t* extract_and_parse_metric_names(const uint8_t* begin, const uint8_t* end,
                                                         std::vector<std::string>& out);
    static const uint8_t* extract_and_parse_histograms(const uint8_t* begin, const uint8_t* end,
                                                       const std::vector<std::string>& label_values,
                                                       Histograms& out);

    static void log_values(const std::vector<std::string>& values);
    static void log_label_names(const std::map<uint64_t, std::vector<std::string>>& label_names);
    static void log_metrics(const std::vector<MetricRecord>& records,
                            const std::vector<std::string>& label_values);

    // Where the dictionaries of a container stop: its first "CNTD", else end.
    // Values of the data section are the writer's to choose, so no tag is
    // looked for among them.
    static const uint8_t* dictionary_end(const uint8_t* begin, const uint8_t* end);

private:
    template <typename Store>
    static void parseInto(const uint8_t* begin, const uint8_t* end, const MetricsFilter* filter,
                          Store& store);
    template <typename Store>
    static const uint8_t* walkInto(const uint8_t* begin, const uint8_t* end, const MetricsFilter* filter,
                                   Store& store);
};

} // namespace zur::metrics
