#pragma once

// Pieces of the extended counter-set table: the switch general records of
// one request, the row resolver of its query filters and the column order.
// Made per request on the exporter's HTTP thread under
// zur_api_data_write_lock and dropped with it.

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/query_filter.h"
#include "fabprobe/direct_csv/xcset_parser.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace zur::direct_csv {

// Copies of the switch general records. The switch plug-in changes and
// frees its records under its own mutex, so they are copied while that
// mutex is held and it is released again before any other cache lock is
// taken: at most one cache mutex at a time.
class SwitchGeneralAccess {
public:
    explicit SwitchGeneralAccess(bool wanted);
    const sw_general_info_t* find(uint64_t nodeGuid) const;
    bool enabled() const { return enabled_; }

private:
    std::unordered_map<uint64_t, sw_general_info_t> generalByNodeGuid_;
    bool enabled_ = false;
};

// One row's values for the request's query filters.
class XcsetQueryValueResolver {
public:
    XcsetQueryValueResolver(const counters_src_t* src, const collected_data_t* record, int portNum,
                            const collected_data_ext_t* ext, const AccessorsByName& accessors,
                            const CableDataAccess& cables, const SwitchGeneralAccess& switches);

    bool resolve(const std::string& field, QueryValue& value);
    bool operator()(const std::string& field, QueryValue& value) { return resolve(field, value); }

    static bool filtersTargetKnownCounters(const XcsetParseResult& parsed,
                                           const std::vector<CounterAccessor>& columns,
                                           const std::list<zur::data::filter::FilterSpec>& filters);

private:
    const counters_src_t* src_;
    const collected_data_t* record_;
    int portNum_;
    const collected_data_ext_t* ext_;
    const AccessorsByName& accessors_;
    const CableDataAccess& cables_;
    const SwitchGeneralAccess& switches_;
    bool cableLookedUp_ = false;
    const collected_cable_data_t* cable_ = nullptr;
};

class XcsetOutputOrder {
public:
    static constexpr uint64_t kMetadataSentinel = UINT64_MAX;
    // Places entries unique by lower-cased title, the first placement winning.
    class Builder {
    public:
        Builder(const std::vector<CounterAccessor>& columns, const std::vector<std::string>& metadataNames)
            : columns_(columns), metadataNames_(metadataNames), tried_(columns.size(), false)
        {
        }
        void placeColumn(size_t index);
        void placeMetadata();
        std::vector<uint64_t> order;
        std::vector<std::string> placedMetadata;

    private:
        const std::vector<CounterAccessor>& columns_;
        const std::vector<std::string>& metadataNames_;
        std::unordered_set<std::string> titles_;
        // A second try of a column or of the metadata finds its titles taken:
        // the row walk asks again for every row, so skip the lower-casing.
        std::vector<bool> tried_;
        bool metadataTried_ = false;
    };

    static bool isFirstGroup(const CounterAccessor& column, bool stringsAsLabels);
    static Builder build(const std::vector<CounterAccessor>& columns,
                         const std::vector<std::string>& metadataNames, bool stringsAsLabels);
};

// The driver of export_api_direct_csv_serialize_xcset (caller holds
// zur_api_data_write_lock).
int serialize_xcset_file(std::ostream& out, const export_api_context_t* context, const char* path,
                         const SerializerOptions& options);

// The text of a cell with no value (the NA switch, then the empty-data
// settings); read once per process.
const std::string& missingValueText();

} // namespace zur::direct_csv
