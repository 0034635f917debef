#pragma once

// Decoders of one metrics container (a "CNTX" batch): the labels block that
// follows every batch header and HIST record, and the container's
// dictionaries. A MetricsBlock owns copies of everything it read; nothing
// refers back into the input. Used by one thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "metrics/zur_histogram.h"

namespace zur::metrics {

class ZUR_EXPORT LabelsBlock {
public:
    struct ZUR_EXPORT EncodedLabel {
        enum Kind : int32_t { label_value_id = 0, label_value = 1 };
        int32_t kind = label_value_id;
        uint64_t id = 0;
        std::string value;

        // The text, resolved against the container's label values.
        std::string decode_value(const std::vector<std::string>& label_values) const;
    };

    // Reads the block at begin + start, nothing at or past end; returns the
    // offset from begin after it. Throws std::runtime_error.
    static uint64_t parse_labels_block(const uint8_t* begin, const uint8_t* end, uint64_t start,
                                       uint64_t& label_set_id, std::vector<EncodedLabel>& out,
                                       const char* caller);
    static std::vector<std::string> decode_label_values(const std::vector<EncodedLabel>& labels,
                                                        const std::vector<std::string>& label_values);
};

class ZUR_EXPORT MetricsBlock {
public:
    // Reads the dictionaries of [begin, end); their tags are searched only up
    // to the data section. Throws std::runtime_error.
    MetricsBlock(const uint8_t* begin, const uint8_t* end);

    const std::vector<std::string>& label_names(uint64_t label_set_id) const;
    // Constant labels, then the set's names with these values. Values beyond
    // the set's names are not read (see has_names_for).
    std::unordered_map<std::string, std::string> get_labels(uint64_t label_set_id,
                                                            const std::vector<std::string>& values) const;
    std::unordered_map<std::string, std::string> get_labels(const Histogram& histogram) const;
    // Whether the set names every one of `count` values.
    bool has_names_for(uint64_t label_set_id, size_t count) const;

    static void verify_metric_type(uint8_t type);
    static uint64_t unique_key(const std::vector<std::string>& names);
    uint64_t get_metric_name_label_set_unique_combination(uint64_t a, const std::string& name,
                                                          uint64_t b) const;

    std::map<uint64_t, std::vector<std::string>> label_name_sets;
    std::vector<std::string> empty_names;
    std::vector<std::string> label_values;
    std::vector<std::string> metric_names;
    Histograms histograms;
    std::unordered_map<std::string, std::string> constant_labels;
};

} // namespace zur::metrics
