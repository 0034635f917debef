#pragma once

// Prometheus text that keeps long label sets off the sample lines: labels
// not named in ZUR_PROMETHEUS_HASH_EXCLUDE are written once per output as
// an info series (<metric>{hash="<crc32>",...}  1) and every sample line
// carries <metric>_hash="<crc32>" instead. One object per output, one
// thread; the CRC table is a compile-time constant.

#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "serializers/zur_prometheus_serializer.h"

namespace zur::data {

// The CRC-32 of IEEE 802.3 as zlib computes it.
uint32_t crc32(std::string_view text);

class SuperMetricsPrometheusSerializer : public PrometheusSerializer {
public:
    struct Hash {
        uint32_t value = 0;
        char text[9] = {};
    };
    struct LabelHash {
        bool printed = false;
        Hash hash;
        std::string hashLabel;
    };
    struct Labels {
        std::string kept;
        std::string hashed;
        bool printed = false;
        Hash hash;
        std::string hashLabel;
        std::vector<std::string> names; // every label name of the set's labels
    };
    struct LabelSeries {
        std::string kept;
        std::string hashLabel;
    };

    SuperMetricsPrometheusSerializer(bool useLabels, bool printTimestamps, bool useTagAsLabel,
                                     bool usecTimestamps, MetadataStorage* metadataStorage,
                                     std::ostream& stream);
    ~SuperMetricsPrometheusSerializer() override = default;

    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const CounterSet& counterSet, const zur_counters_data_t* block,
                             uint64_t timestamp, const char* text = nullptr) override;
    const char* formatName() const override { return "super_metrics"; }

    Labels labelSeries(const std::string& sourceId, const zur::prometheus::Tag& tag,
                       const CounterSet& counterSet, const zur_counters_data_t* block) const;
    LabelSeries makeCounterLabels(const Counter& counter, const Labels& labels);
    void printCounterSetMetadataToStream(const CounterSet& counterSet, const Labels& labels);
    void printCounterToStream(const Counter& counter, const Labels& labels, const LabelSeries* series,
                              const zur_counters_data_t* block, uint64_t timestamp);

    static Hash hashOf(std::string_view text);

    // Keyed by the hashed label text itself, so two texts of one CRC each
    // get their info series.
    boost::container::flat_map<std::string, LabelHash> labelHashes;
    // Counter set id -> (the set's hashed text, counter index) -> labels.
    boost::container::flat_map<boost::uuids::uuid, std::map<std::pair<std::string, uint64_t>, LabelSeries>>
        seriesLabels;
    std::set<std::string> hashExcludedLabels;
    std::string hashMetricName;

private:
    std::string hashLabelOf(const Hash& hash) const;
    // Writes <metric>{hash="...",<hashed>}  1 once per hashed text.
    void writeInfoSeries(const Hash& hash, const std::string& hashed);
};

} // namespace zur::data
