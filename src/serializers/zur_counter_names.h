#pragma once

// The names under which one CSV row or one JSON object shows the counters
// of a counter set when aliases are on. A counter is shown by its caption,
// unless a different counter of the same set (label counter or value
// counter) would be shown under the same name: then each of those is shown
// by its full name (with the adapter), so no value hides another. Sets
// whose captions are unique are shown as before.
//
// The choice is made once per counter set and output, not per row. One
// cache per serializer, used by its one thread.

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "sets/zur_counter_set.h"

namespace zur::data {

class CounterNames {
public:
    // The counters of a set shown by name although aliases are on; both
    // lists are empty when there are none.
    struct Choice {
        std::vector<bool> labels; // by label counter position
        std::vector<bool> values; // by value counter position

        bool labelByName(size_t i) const { return i < labels.size() && labels[i]; }
        bool valueByName(size_t i) const { return i < values.size() && values[i]; }
    };

    static Choice compute(const CounterSet& set);
    // The set's choice, computed at its first row in this output.
    const Choice& of(const CounterSet& set);

private:
    std::unordered_map<boost::uuids::uuid, Choice, boost::hash<boost::uuids::uuid>> cache_;
    // Rows come in runs of one set: the last answer saves the look-up.
    boost::uuids::uuid lastId_{};
    const Choice* last_ = nullptr;
};

} // namespace zur::data
