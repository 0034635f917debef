#pragma once

// CSV of counter sets as one table: every serializeCounterSet registers the
// columns its set needs and stores one row; generateOutput writes the
// header (the union of all columns, in order of first registration) and
// the rows padded to it. Nothing of the table reaches the stream before
// generateOutput; the inherited statistics and string-list operations
// write at once, in front of it. One output, one thread.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "serializers/zur_counter_names.h"
#include "serializers/zur_prometheus_serializer.h"

class CsvSerializer : public PrometheusSerializer {
public:
    static constexpr const char* CSV_DELIMITER = ",";

    CsvSerializer(bool useLabels, bool printTimestamps, bool useTagAsLabel, bool usecTimestamps,
                  zur::data::MetadataStorage* metadataStorage, std::ostream& stream, bool rawValues);
    ~CsvSerializer() override = default;

    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const zur::data::CounterSet& counterSet, const zur_counters_data_t* block,
                             uint64_t timestamp, const char* text = nullptr) override;
    void serializePythonEvent(const std::string& typeName, const CacheContext::CachedEvent& event) override;
    void serializeGetCollection(uint64_t blockNumber, const char* path, const char* data, size_t length,
                                bool containsHeader) override;
    void generateOutput() override;
    std::string contentType() const override { return "text/csv"; }
    const char* formatName() const override { return "csv"; }

    // Prints one counter's value (quoted as a CSV field) into its column's
    // cell: the caption's column with useAliases, else the name's.
    void appendLineItem(const zur::data::Counter& counter, const zur_counters_data_t* block, bool useAliases,
                        std::vector<std::string>& row) const;
    static std::map<std::string, std::string> getHeaderDisplayMap();

    // Cells hold finished CSV fields.
    using Row = std::vector<std::string>;

    std::unordered_map<std::string, uint64_t> columns;
    uint64_t nextColumnIndex = 0;
    std::vector<Row> rows;
    bool useTypenameAsLabel = false;
    std::string emptyDataField;

private:
    uint64_t registerColumn(const std::string& name);
    std::vector<std::string> columnNames() const;
    std::string emptyCell_;
    zur::data::CounterNames counterNames_;
};
