#pragma once

// Chief header of the direct CSV serializer: the column binding shared by
// every view, the options of one request and the identity of a row.
//
// Everything here is a value type made per request on the exporter's HTTP
// thread; the pointers it holds (sections, counter rows, the metadata
// storage, the tracker) are not owned and outlive the request.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "fabprobe/export_api/fabprobe_export_api.h"

namespace zur::data {
class MetadataStorage;
}

namespace zur::direct_csv {

class DirectCsvScrapeTracker;

// The family of a row the tracker remembers.
enum class DirectCsvRowKind : int32_t {
    Port = 0,
    Cable = 1,
    Pci = 2,
    Switch = 3,
};

// The address of the cached record a row is rendered from; 0: no identity.
using RowIdentity = uint64_t;
using RowIdentitySet = std::unordered_set<RowIdentity>;

// One output column and where its cells come from.
struct CounterAccessor {
    std::string name;
    std::string displayName;
    std::string lookupName;
    std::string lookupKey;
    const meta_entry_t* meta = nullptr;
    const counter_data* counter = nullptr;
    bool isCableField = false;
    bool isSwitchGeneralField = false;
    bool asHex = false;
    bool isSectionDisabled = false;
    bool hasLookup = false;
    bool isIndex = false;
    bool isLabel = false;
    bool isLookupGrouped = false;
    bool isKeyColumn = false;
    bool isStandardField = false;
    int valueKind = 0; // 0 integer, 1 floating point, 2 text
};

// The options of one request, converted from the exporter's two records.
struct SerializerOptions {
    bool useTagAsLabel = false;
    bool addStringCountersAsLabels = true;
    bool timestampMicroseconds = false;
    std::string lookupFilePath;
    std::string queryString;
    bool withMetadata = false;
    zur::data::MetadataStorage* metadataStorage = nullptr;
    bool incrementalUpdates = false;
    std::string scraperId;
    DirectCsvScrapeTracker* scrapeTracker = nullptr;
    bool isMetricsTarget = false;
    std::vector<std::string> metadataKeyFields;
    bool rawValues = false;
    std::unordered_set<std::string> rawValueFields;
    std::unordered_set<std::string> joinFieldSet;
    std::vector<std::string> joinFields;
    std::vector<std::string> indexPatterns;
    std::string emptyDataField;
};

} // namespace zur::direct_csv
