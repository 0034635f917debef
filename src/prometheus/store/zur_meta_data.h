#pragma once

// The label metadata kept for all types as fragments of the synthetic
// "__metadata__" counter set, so that extended counter sets join them like
// any cached record: one fixed-width text slot per index field and per
// label name. Built and used within one snapshot, on one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/zur_export.h"
#include "metadata/zur_metadata_file.h"
#include "sets/zur_data_fragment.h"

namespace zur::data {
class MetadataStorage;
}

namespace zur::prometheus {

class ZUR_EXPORT MetaData {
public:
    static inline const std::string kCounterSetName = "__metadata__";

    // storage is not owned and may be null; indexFieldNames name the
    // pieces of a row key, in order.
    MetaData(zur::data::MetadataStorage* storage, std::vector<std::string> indexFieldNames);

    // Takes the storage's lock, then the all-types table's, never both.
    std::vector<zur::data::DataFragment> dataFragments();
    void reconstructDataFragments(uint64_t timestamp, const zur::data::MetadataRows& rows);
    void reconstructCounterSet(const zur::data::MetadataRows& rows);

    std::shared_ptr<zur::data::CounterSet> counterSet;
    zur::data::MetadataStorage* storage;
    unsigned slotWidth = 64;
    std::vector<std::string> indexFieldNames;
    std::unordered_set<std::string> labelNames;
    std::map<std::string, uint64_t> fieldOffsets;
    std::vector<zur::data::DataFragment> fragments;
};

} // namespace zur::prometheus
