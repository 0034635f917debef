#pragma once

// The default CSV writer: the same union table as CsvSerializer, but each
// counter set's placement (which cell of a row comes from where) is worked
// out once per output, and each row is stored as one finished text.
// Counter-set rows reach the stream at generateOutput; metrics stores are
// written at once (MetricsDataCSVSerializer), as are the inherited
// statistics and string lists. One output, one thread.

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "serializers/zur_prometheus_serializer.h"

namespace zur::data {

class FastCSVSerializer : public PrometheusSerializer {
public:
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

    struct ValueSource {
        enum Kind : uint32_t {
            EmptyCell = 0,
            ValueCounter = 1,
            LabelCounter = 2,
            MetadataLabel = 3,
            BlockTimestamp = 4,
            SourceIdText = 5,
            TagText = 6,
            TypeName = 7,
        };
        uint32_t position = 0;
        uint32_t kind = EmptyCell;
    };
    // One ValueSource per column that existed when it was built; the
    // metadata cells name their label (position into metadataNames).
    struct Placement {
        std::vector<ValueSource> cells;
        std::vector<std::string> metadataNames;
    };
    struct Row {
        uint64_t fieldCount = 0;
        std::string rowText; // finished cells, each followed by ","
    };

    FastCSVSerializer(const RenderOptions& options, MetadataStorage* metadataStorage, std::ostream& stream);
    ~FastCSVSerializer() override = default;

    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const CounterSet& counterSet, const zur_counters_data_t* block,
                             uint64_t timestamp, const char* text = nullptr) override;
    void serializePythonEvent(const std::string& typeName, const CacheContext::CachedEvent& event) override;
    void serializeGetCollection(uint64_t blockNumber, const char* path, const char* data, size_t length,
                                bool containsHeader) override;
    void serializeMetricsData(const zur::metrics::SingleValueMetricsData& store,
                              const zur::metrics::MetricsFilter& filter,
                              const std::string& sourceId) override;
    void generateOutput() override;
    std::string contentType() const override { return "text/csv"; }
    const char* formatName() const override { return "csv"; }

    // Registers the store's columns here, writes the header and the rows.
    template <typename Store>
    void serializeMetrics(const Store& store, const zur::metrics::MetricsFilter& filter);

    const Placement& getCountersPlacement(const CounterSet& counterSet);
    Placement constructCountersPlacement(const CounterSet& counterSet);
    std::map<std::string, std::string> getMetadata(const std::string& sourceId, const CounterSet& counterSet,
                                                   const zur_counters_data_t* block) const;
    void serializeCounterValue(const Counter& counter, const zur_counters_data_t* block,
                               std::string& out) const;
    static std::map<std::string, std::string> getHeaderDisplayMap();
    void writeHeader();

    // The column's index, registered at the next index when new.
    uint64_t addColumn(const std::string& name);
    size_t columnCount() const { return columns.size(); }
    // The empty-data text as a finished cell.
    const std::string& emptyCell() const { return emptyCell_; }

    RenderOptions options;
    std::unordered_map<std::string, uint64_t> columns;
    std::unordered_map<boost::uuids::uuid, Placement, boost::hash<boost::uuids::uuid>> placements;
    std::vector<Row> rows;
    uint64_t timestampColumn = kNone;
    uint64_t sourceIdColumn = kNone;
    uint64_t tagColumn = kNone;
    uint64_t dataTypeColumn = kNone;
    bool headerWritten = false;
    uint64_t bufferedBytes = 0;

private:
    std::string emptyCell_;
    std::string scratch_;
};

} // namespace zur::data
