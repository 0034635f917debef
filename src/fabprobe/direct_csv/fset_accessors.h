#pragma once

// The value columns of one field-set plan: every counter of the plan's kind
// of record that the section selects, titled and typed, with the
// row-identifying and label columns first. Stateless; runs under
// zur_api_data_write_lock (the port registry reads section statuses).

#include <vector>

#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/direct_csv/fset_plan.h"

namespace zur::direct_csv {

class FsetAccessorBuilder {
public:
    std::vector<CounterAccessor> buildAccessors(const FsetPlan& plan, bool addStringCountersAsLabels) const;
};

} // namespace zur::direct_csv
