#pragma once

// CSV with the columns of the output's first counter set, streamed: the
// header goes out with the first counter set, then every counter set
// writes its row and flushes, cell by cell after its own set (no matching
// by name). Holds no rows. One output, one thread.

#include <string>
#include <vector>

#include "serializers/zur_prometheus_serializer.h"

class FixedCSVSerializer : public PrometheusSerializer {
public:
    FixedCSVSerializer(const zur::data::RenderOptions& options, zur::data::MetadataStorage* metadataStorage,
                       std::ostream& stream);
    ~FixedCSVSerializer() override = default;

    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const zur::data::CounterSet& counterSet, const zur_counters_data_t* block,
                             uint64_t timestamp, const char* text = nullptr) override;
    void serializePythonEvent(const std::string& typeName, const CacheContext::CachedEvent& event) override;
    void serializeGetCollection(uint64_t blockNumber, const char* path, const char* data, size_t length,
                                bool containsHeader) override;
    void generateOutput() override {}
    std::string contentType() const override { return "text/csv"; }
    const char* formatName() const override { return "csv"; }

    void serializeHeader(const zur::prometheus::Tag& tag, const zur::data::CounterSet& counterSet) const;
    // Writes one cell per counter, each after `separator`, which is ","
    // once a cell was written.
    void serializeCounters(const std::vector<zur::data::Counter>& counters, std::string& separator,
                           const std::string& sourceId, const zur::prometheus::Tag& tag,
                           const zur_counters_data_t* block, const zur::data::CounterSet& counterSet,
                           zur::data::Format cellFormat);

    zur::data::RenderOptions options;
    bool headerWritten = false;
    std::string timestampColumnName = "timestamp";
    std::string sourceIdColumnName = "source_id";
    std::string tagColumnName = "tag";
    std::string dataTypeColumnName = "data_type";
};
