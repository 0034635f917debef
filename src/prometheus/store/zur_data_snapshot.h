#pragma once

// The join engine behind an extended counter set: fragments (one cached
// record each) indexed by the text of their join-field values, rendered as
// one row per combination of types that share a key. Built and used by one
// request on one thread, then discarded.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "prometheus/store/zur_data_block_index.h"
#include "prometheus/store/zur_data_fragment_splitter.h"
#include "serializers/zur_index_value_extractor.h"
#include "sets/zur_data_fragment.h"

class PrometheusSerializer;

namespace zur::data {

class CounterSet;
namespace filter {
class Instantiator;
}

class ZUR_EXPORT DataSnapshot {
public:
    struct Environment {
        static constexpr const char* kSplitQualifiedCounters = "PROMETHEUS_SPLIT_QUALIFIED_COUNTERS";
        static constexpr const char* kPartialIndexJoin = "ZUR_XCSET_PARTIAL_INDEX_JOIN";
        static constexpr const char* kJoinOnlyNewData = "ZUR_XCSET_JOIN_ONLY_NEW_DATA";
    };

    explicit DataSnapshot(std::vector<std::vector<std::string>> joinGroups);

    // Split first (when enabled); a fragment without any join part is dropped.
    void append(const DataFragment& fragment);
    // Rows written through the serializer.
    unsigned serialize(const CounterSet& extendedSet, const std::set<std::string>& mandatoryTypes,
                       filter::Instantiator& instantiator, PrometheusSerializer* serializer) const;
    // One index per type name (cartesian product over the types).
    std::vector<std::vector<size_t>> typeCombinations(const std::set<size_t>& indexes) const;

    // The type a fragment's set stands for: its type name, else its name,
    // else "counters".
    static std::string typeNameOf(const CounterSet& set);

    size_t fragmentCount() const { return fragments.size(); }

    std::vector<std::vector<std::string>> joinGroups;
    mutable index::ValueExtractor valueExtractor;
    DataFragmentSplitter splitter;
    bool splitQualifiedCounters = true;
    std::vector<DataFragment> fragments;
    std::unordered_map<index::Value, std::vector<index::Value>, index::ValueHash> keyParts;
    std::unordered_map<index::Value, std::set<size_t>, index::ValueHash> keyFragments;
    bool stringCountersAsLabels = false;
    bool nonCsvOutput = false;
    bool partialIndexJoin = true;
    bool joinOnlyNewData = false;

private:
    void appendOne(const DataFragment& fragment);
};

} // namespace zur::data
