#pragma once

// JSON written straight into the stream: counter-set rows (one write per
// row while they are serialized; "]" at generateOutput), the exporter's
// statistics, string lists, one environment variable, index field values,
// string maps and metrics stores. Dictionary events and collection block
// ranges go to the JsonSerializer document (documentMode). Every text is
// a JSON string with invalid UTF-8 repaired, '/' plain. One output, one
// thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "serializers/zur_json_serializer.h"

namespace zur::data {

class FastJsonSerializer : public JsonSerializer {
public:
    struct Key {
        bool enabled = true;
        bool isText = true;
        std::string textValue;
        uint64_t numberValue = 0;
        bool written = false; // a counter of this row wrote a member of this name
    };

    FastJsonSerializer(bool useLabels, bool printTimestamps, bool useTagAsLabel, bool usecTimestamps,
                       MetadataStorage* metadataStorage, std::ostream& stream);
    ~FastJsonSerializer() override = default;

    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const CounterSet& counterSet, const zur_counters_data_t* block,
                             uint64_t timestamp, const char* schemaId = nullptr) override;
    void serializeStatisticStorage(StatisticStorage* storage) override;
    void serializeStringList(const std::vector<std::string>& texts) override;
    void serializePythonEvent(const std::string& sourceId, const CacheContext::CachedEvent& event) override;
    void serializeGetCollection(uint64_t blockNumber, const char* path, const char* data, size_t length,
                                bool containsHeader) override;
    // A missing symbol in the typed series leaves as SymbolNotFoundError;
    // a histogram series that fails is dropped whole and ends its section.
    void serializeMetricsData(const zur::metrics::SingleValueMetricsData& store,
                              const zur::metrics::MetricsFilter& filter,
                              const std::string& sourceId) override;
    void generateOutput() override;
    std::string contentType() const override { return "application/json"; }
    const char* formatName() const override { return "json"; }

    // Secret variables (zur_setting_is_secret) show "****".
    void serializeEnvironmentVariable(const char* name);
    void serializeIndexFieldValues(
        const std::map<std::string, std::map<std::string, std::set<std::string>>>& values);
    void serializeStringMapAsJson(const std::map<std::string, std::vector<std::string>>& map);

    void setKey(const std::string& name, std::string_view text, uint64_t number, bool enabled);
    void buildKeys(const std::string& sourceId, const zur::prometheus::Tag& tag, const CounterSet& counterSet,
                   uint64_t timestamp, const char* schemaId);
    void writePair(const std::string& first, const std::string& second);
    // Appends the counter's member to `out`; false when it wrote nothing.
    bool appendCounter(const Counter& counter, const zur_counters_data_t* block, bool useAliases,
                       std::string& out) const;

    template <typename V>
    void serializeTypedMetricData(const zur::metrics::SingleValueMetricsData& store, uint64_t metricId,
                                  uint64_t labelSetId, const std::string& metricName,
                                  const zur::metrics::SingleValueMetricsData::LabelSet& labelSet,
                                  Format valueFormat);

    bool arrayOpen = false;
    bool documentMode = false;
    std::map<std::string, Key> keys;
    char separator = ',';

private:
    void writeText(const std::string& text);
    // Writes one series object after the separator its predecessors need.
    void writeSeriesObject(const std::string& object);
    bool seriesWritten_ = false;
};

} // namespace zur::data
