#pragma once

// Builds the row filter of one FilterSpec for one counter set. Stateless;
// any thread. The returned filter is owned by the caller.

#include <memory>

#include "common/zur_export.h"
#include "filters/zur_data_filter.h"
#include "filters/zur_filter_spec.h"

namespace zur::data {
class CounterSet;
}

namespace zur::data::filter {

class ZUR_EXPORT FilterFactory {
public:
    // Throws std::invalid_argument for a FilterSpec it cannot build.
    static std::unique_ptr<DataFilter> constructFilter(const CounterSet& counterSet, const FilterSpec& spec);
};

} // namespace zur::data::filter
