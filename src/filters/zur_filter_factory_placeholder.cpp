// Placeholder until row filters are built: no FilterSpec can be turned
// into a filter yet, so callers take their documented failure path. Weak,
// so tests can link a recording factory in its place.

#include <stdexcept>

#include "filters/zur_filter_factory.h"

namespace zur::data::filter {

__attribute__((weak)) std::unique_ptr<DataFilter> FilterFactory::constructFilter(const CounterSet&,
                                                                                 const FilterSpec& spec)
{
    throw std::invalid_argument("row filters are not available in this build: " + spec.str());
}

} // namespace zur::data::filter
