#pragma once

// One direct CSV rendering: built per request from the stream and the
// options, dropped at the end of the call. Runs on an exporter HTTP thread
// while the entry holds zur_api_data_write_lock; writes whole rows only.

#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/direct_csv/lookup_table.h"
#include "fabprobe/direct_csv/query_filter.h"
#include "prometheus/exporter/zur_direct_csv_records.h"

struct sw_general_info;
typedef struct sw_general_info sw_general_info_t;

namespace zur::data {
class CounterSet;
class MetadataFile;
} // namespace zur::data

namespace zur::direct_csv {

struct XcsetParseResult;
class FilterEvaluator;
class SwitchGeneralAccess;
struct CellWriter;
struct FsetParseResult;
struct FsetPlan;
struct FsetPlans;
struct FsetSchema;

class Serializer {
public:
    struct CsetHeaderInfo {
        std::vector<std::string> metadataColumns;
        std::unordered_set<std::string> metadataColumnSet;
        std::unordered_set<std::string> labelColumns;
        // Positions in the column list of the label and the value part,
        // decided with the header so rows need no name lookups.
        std::vector<size_t> labelIndexes;
        std::vector<size_t> valueIndexes;
    };

    explicit Serializer(std::ostream& out);
    Serializer(std::ostream& out, const SerializerOptions& options);

    void loadLookupFile(const std::string& path);
    int serializeFromFile(const export_api_context_t* context, const char* path);
    int serializeWithAccessorsCset(const export_api_context_t* context,
                                   const std::vector<CounterAccessor>& columns);

    CsetHeaderInfo writeCsetHeader(std::string& out, const std::vector<CounterAccessor>& columns,
                                   const std::vector<std::string>& metadataNames) const;
    void writeCsetFixedFields(std::string& out, const counters_src_t* src, const collected_data_t* record,
                              int portKey, const CsetHeaderInfo& info) const;
    void writeCsetStringValues(std::string& out, const std::vector<CounterAccessor>& columns,
                               const counters_src_t* src, const collected_data_ext_t* ext,
                               const collected_cable_data_t* cable, const CsetHeaderInfo& info,
                               int portKey) const;
    void writeCsetNumericValues(std::string& out, const std::vector<CounterAccessor>& columns,
                                const counters_src_t* src, const collected_data_ext_t* ext,
                                const collected_cable_data_t* cable, const CsetHeaderInfo& info,
                                int portKey) const;
    void writeCsetAccessorValue(std::string& out, const CounterAccessor& column, const counters_src_t* src,
                                const collected_data_ext_t* ext, const collected_cable_data_t* cable,
                                int portKey) const;
    void appendCsetMetadata(std::string& out, const collected_data_ext_t* ext, const counters_src_t* src,
                            int portKey, const std::vector<std::string>& metadataColumns,
                            const std::string& emptyValue) const;
    static std::string buildMetadataSourceId(uint64_t guid, int portKey);
    bool needsCsetCableLock(const std::vector<CounterAccessor>& columns) const;
    // The columns as a counter set ("direct_csv_cset", type "counters"): one
    // counter per distinct name, plus node_guid, port_guid and port_num, the
    // keys of a port's metadata. The table path does not use it; the
    // metadata names do not become counters.
    zur::data::CounterSet buildCsetMetadataCounterSet(const std::vector<CounterAccessor>& columns,
                                                      const std::vector<std::string>& metadataNames) const;
    bool passesCsetQueryFilters(const QueryFilterEvaluator& evaluator, const AccessorsByName& accessors,
                                const CableDataAccess& cables, const collected_data_ext_t* ext,
                                const counters_src_t* src, const collected_data_t* record, int portKey) const;
    bool resolveCsetFilterField(const std::string& field, const AccessorsByName& accessors,
                                const CableDataAccess& cables, const collected_data_ext_t* ext,
                                const counters_src_t* src, const collected_data_t* record, int portKey,
                                bool& cableLookedUp, const collected_cable_data_t*& cable,
                                QueryValue& value) const;
    bool resolveCsetStandardField(const std::string& field, const counters_src_t* src,
                                  const collected_data_t* record, int portKey, QueryValue& value) const;

    // Extended counter sets: one column per distinct counter line, in group
    // order (label, index, join, lookup, plain), and their index by name.
    std::vector<CounterAccessor> buildXcsetAccessors(const XcsetParseResult& parsed) const;
    AccessorsByName buildXcsetAccessorByName(const std::vector<CounterAccessor>& columns) const;
    // The extended counter-set table: status -22, -2, -61 or 0.
    int serializeFromXcsetFile(const export_api_context_t* context, const std::string& path);
    void loadXcsetLookups(const XcsetParseResult& parsed);
    int serializeWithAccessors(const export_api_context_t* context,
                               const std::vector<CounterAccessor>& columns,
                               const std::vector<std::string>& metadataNames);
    int serializeWithAccessorsAndFilters(const export_api_context_t* context,
                                         const std::vector<CounterAccessor>& columns,
                                         const FilterEvaluator* fileFilters,
                                         const QueryFilterEvaluator* queryFilters,
                                         const std::vector<std::string>& metadataNames);
    bool shouldSkipXcsetRow(const export_api_context_t* context, const collected_data_t* record,
                            int portNum) const;
    void writeXcsetTimestamp(std::string& out, uint64_t timestamp) const;
    void writeXcsetAccessorValue(std::string& out, const CounterAccessor& column,
                                 const collected_data_ext_t* ext, const collected_cable_data_t* cable,
                                 const sw_general_info_t* general) const;
    void writeCounterWithLookup(std::string& out, const uint8_t* record, const CounterAccessor& column) const;
    void writeCableCounterWithLookup(std::string& out, const collected_cable_data_t* cable,
                                     const CounterAccessor& column) const;
    bool shouldSkipLookup(const CounterAccessor& column) const;
    bool needsXcsetCableLock(const std::vector<CounterAccessor>& columns) const;
    bool needsXcsetSwitchGeneral(const std::vector<CounterAccessor>& columns) const;
    int serializeXcsetRows(const export_api_context_t* context, const std::vector<CounterAccessor>& columns,
                           const FilterEvaluator* fileFilters, const QueryFilterEvaluator* queryFilters,
                           const std::vector<std::string>& metadataNames, bool renameTitles);

    // Field sets: status 0, -22, -61, -2, -95, or the cable-only status.
    struct FsetQueryContext {
        std::list<zur::data::filter::FilterSpec> filters;
        std::unique_ptr<QueryFilterEvaluator> ownedEvaluator;
        const QueryFilterEvaluator* evaluator = nullptr;
    };
    int serializeFromFsetFile(const export_api_context_t* context, const std::string& path);
    bool isCableInfoOnlyFset(const FsetParseResult& parsed) const;
    FsetQueryContext buildFsetQueryContext() const;
    FsetPlans buildFsetPlans(const FsetParseResult& parsed) const;
    // Nothing to go on with: the final status.
    std::optional<int> validateFsetPlans(const FsetPlans& plans) const;
    void buildFsetAccessors(std::vector<FsetPlan>& plans) const;
    bool pruneFsetPlansByQueryFilters(std::vector<FsetPlan>& plans,
                                      const std::list<zur::data::filter::FilterSpec>& filters) const;
    void sortFsetPlansByType(std::vector<FsetPlan>& plans) const;
    FsetSchema buildFsetSchema(const std::vector<FsetPlan>& plans) const;
    void emitFsetHeader(const FsetSchema& schema) const;
    int emitFsetPlans(const export_api_context_t* context, const std::vector<FsetPlan>& plans,
                      const FsetSchema& schema, const QueryFilterEvaluator* evaluator);
    bool probePlanHasRows(const export_api_context_t* context, const FsetPlan& plan,
                          const std::vector<CellWriter>& writers,
                          const QueryFilterEvaluator* evaluator) const;
    // Cable-only field sets: 0, -2 (no cable field) or -61 (no cable data).
    int serializeCableInfoFset(const export_api_context_t* context, const FsetParseResult& parsed);
    static bool resolveCableFsetField(const std::string& field, const AccessorsByName& byName,
                                      const collected_cable_data_t* cable, QueryValue& value);

    const SerializerOptions& options() const { return options_; }
    const LookupTable& lookupTable() const { return lookup_; }

private:
    std::ostream& out_;
    SerializerOptions options_;
    LookupTable lookup_;
    // The metadata file of the rendering, found once per call.
    std::shared_ptr<zur::data::MetadataFile> metadataFile_;
};

// The port record's timestamp (microseconds, 0 when never stamped). The
// sweep stamps the record's own identity block, not the extended record's
// copy, so every view reads it here.
uint64_t recordTimestamp(const collected_data_t* record);

// Whether a port row is shown (port zero, freshness, another instance).
bool shouldSkipPortRow(const export_api_context_t* context, const collected_data_t* record, int portKey,
                       const counters_src_t* src);

int serialize_fset_file(std::ostream& out, const export_api_context_t* context, const char* path,
                        const SerializerOptions& options);
int serialize_cset_file(std::ostream& out, const export_api_context_t* context, const char* path,
                        const SerializerOptions& options);

// The entry kinds and their option rules.
enum class DirectCsvEntry { Cset, Fset, Xcset };
SerializerOptions buildSerializerOptions(DirectCsvEntry entry, const export_api_direct_csv_options_t* options,
                                         const export_api_direct_csv_query_t* query);

// One entry call: argument checks, options, then the driver under
// zur_api_data_write_lock.
using DirectCsvDriver = int (*)(std::ostream&, const export_api_context_t*, const char*,
                                const SerializerOptions&);
int runDirectCsvEntry(DirectCsvEntry entry, std::ostream* out, const char* path,
                      const export_api_direct_csv_options_t* options,
                      const export_api_direct_csv_query_t* query, DirectCsvDriver driver);

} // namespace zur::direct_csv
