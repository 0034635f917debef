#include "sets/zur_counter_set_constant_labels.h"

#include "sets/zur_counter_set.h"

namespace zur::data {

// The table is filled while counter sets are set up, before any output is
// written, and only read afterwards.
const std::map<std::string, std::string>& processConstantLabels()
{
    return CounterSet::constant_labels_;
}

} // namespace zur::data
