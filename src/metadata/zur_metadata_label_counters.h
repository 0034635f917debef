#pragma once

// The metadata labels of a join as label counters of its counter set.

#include <set>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter.h"

namespace zur::data {

class MetadataStorage;

// One label counter (template kind 1) per metadata label name, lower-case
// names produced once: the all-types entry first when asked, then every
// type name in order.
ZUR_EXPORT std::vector<Counter> makeMetadataLabelCounters(const MetadataStorage& storage,
                                                          const std::set<std::string>& typeNames,
                                                          bool includeAllTypes);

} // namespace zur::data
