#pragma once

// The row filters of one request: the request's FilterSpecs, joined per
// counter set with the set's own (the filter lines of its extended
// counter-set file), built once per counter-set object (keyed by its random
// id) and kept until the instantiator is destroyed. One request on one
// thread at a time; it takes no lock. The filters it hands out are
// immutable and may be matched from any thread while it lives.

#include <boost/uuid/uuid.hpp>
#include <list>
#include <map>
#include <memory>

#include "common/zur_export.h"
#include "sets/zur_data_filter.h"
#include "sets/zur_filter_spec.h"

namespace zur::data {
class CounterSet;
}

namespace zur::data::filter {

class ZUR_EXPORT Instantiator {
public:
    explicit Instantiator(std::list<FilterSpec> filterSpecs) : filter_specs_(std::move(filterSpecs)) {}

    // The set's row filter, owned by the instantiator, or null when there
    // is nothing to test. A failure (std::invalid_argument or
    // std::runtime_error from FilterFactory) caches nothing.
    const DataFilter* operator()(const CounterSet& counterSet);

    const std::list<FilterSpec>& filterSpecs() const { return filter_specs_; }

private:
    const std::list<FilterSpec> filter_specs_;
    std::map<boost::uuids::uuid, std::shared_ptr<DataFilter>> cache_;
};

} // namespace zur::data::filter
