#pragma once

// JSON through one in-memory document written at generateOutput: an array
// of counter-set rows or dictionary events, or the object of a collection
// block range. Compact text, numbers by "%1.17g", '/' plain. A number that
// is not finite or a text that is not UTF-8 is refused (logged) and left
// out. One output, one thread; nothing reaches the stream before
// generateOutput, and building one changes nothing process-wide.

#include <memory>
#include <string>

#include "common/zur_json_document.h"
#include "serializers/zur_counter_names.h"
#include "serializers/zur_prometheus_serializer.h"

class JsonSerializer : public PrometheusSerializer {
public:
    JsonSerializer(bool useLabels, bool printTimestamps, bool useTagAsLabel, bool usecTimestamps,
                   zur::data::MetadataStorage* metadataStorage, std::ostream& stream);
    ~JsonSerializer() override = default;

    // schemaId: may be null (no "schema_id" member).
    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const zur::data::CounterSet& counterSet, const zur_counters_data_t* block,
                             uint64_t timestamp, const char* schemaId = nullptr) override;
    void serializePythonEvent(const std::string& sourceId, const CacheContext::CachedEvent& event) override;
    // path and data may be null (null members); data holds `length` bytes.
    void serializeGetCollection(uint64_t blockNumber, const char* path, const char* data, size_t length,
                                bool containsHeader) override;
    void generateOutput() override;
    std::string contentType() const override { return "application/json"; }
    const char* formatName() const override { return "json"; }

    // Sets the member of one counter; true when set or when the counter has
    // nothing to set, false when its value was refused.
    bool appendCounter(const zur::data::Counter& counter, const zur_counters_data_t* block, bool useAliases,
                       zur::json::Document& row) const;

    // Null until the first operation.
    std::unique_ptr<zur::json::Document> document;

protected:
    // Which counters of each set are shown by name (colliding aliases).
    zur::data::CounterNames counterNames_;
};
