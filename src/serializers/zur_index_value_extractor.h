#pragma once

// The join-field values of a data block as text parts "name=value", from
// which the block store builds its join keys. The counters that carry the
// join fields are found once per counter set (by its id).
//
// No lock: one extractor serves one thread at a time.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter_set.h"

namespace zur::data::index {

class ZUR_EXPORT ValueExtractor {
public:
    explicit ValueExtractor(std::vector<std::vector<std::string>> fields) : joinFields(std::move(fields)) {}

    std::vector<std::string> extractParts(const CounterSet* set, const std::uint8_t* data);

    static std::vector<CounterSet::CounterIndex>
    collectCounterSetIndexes(const CounterSet* set, const std::vector<std::vector<std::string>>& joinFields);
    static std::vector<std::string>
    getDataBlockIndexValueParts(const CounterSet* set, const std::uint8_t* data,
                                const std::vector<std::vector<std::string>>& joinFields,
                                const std::vector<CounterSet::CounterIndex>& indexes);

    std::vector<std::vector<std::string>> joinFields;
    std::map<boost::uuids::uuid, std::vector<CounterSet::CounterIndex>> indexesBySet;
};

} // namespace zur::data::index
