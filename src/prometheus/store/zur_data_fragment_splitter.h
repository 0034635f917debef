#pragma once

// Splits a fragment whose counter set holds labelled counters into one
// fragment per distinct label combination, each label value becoming a text
// counter read from bytes appended to a copy of the block. The cache lives
// as long as the splitter: one snapshot, one thread.

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_data_fragment.h"

namespace zur::data {

class ZUR_EXPORT DataFragmentSplitter {
public:
    struct Split {
        std::vector<std::shared_ptr<CounterSet>> counterSets;
        // Every label value followed by one NUL, in the order added.
        zur::prometheus::ByteVector extraBytes;
        // The label-value counters point at offsets at and above this.
        size_t sourceDataSize = 0;
    };

    // The fragment itself when there is nothing to split.
    std::vector<DataFragment> operator()(const DataFragment& fragment);
    Split splitDataFragment(const DataFragment& fragment) const;

    std::unordered_map<boost::uuids::uuid, Split, boost::hash<boost::uuids::uuid>> cache;
};

} // namespace zur::data
