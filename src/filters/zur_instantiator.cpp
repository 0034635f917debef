/*
 * Answers from the cache by counter-set id, or builds through FilterFactory, stores the result and
 * lends out a pointer.
 */
#include "filters/zur_instantiator.h"

#include "filters/zur_conjunction_filter.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_filter_factory.h"

namespace zur::data::filter {

const DataFilter* Instantiator::operator()(const CounterSet& counterSet)
{
    const std::list<FilterSpec>& own = counterSet.filter_specs_;
    if (filter_specs_.empty() && own.empty()) return nullptr;
    // An entry is not rebuilt if the set's own conditions change afterwards.
    const auto cached = cache_.find(counterSet.id_);
    if (cached != cache_.end()) return cached->second.get();

    std::unique_ptr<DataFilter> filter;
    // When both lists have conditions, the set's own are asked first.
    if (filter_specs_.empty())
        filter = FilterFactory::constructFilter(counterSet, own);
    else if (own.empty())
        filter = FilterFactory::constructFilter(counterSet, filter_specs_);
    else
        filter =
            std::make_unique<ConjunctionFilter>(FilterFactory::constructFilter(counterSet, own),
                                                FilterFactory::constructFilter(counterSet, filter_specs_));
    // Taken before the move below empties filter.
    const DataFilter* result = filter.get();
    cache_.emplace(counterSet.id_, std::move(filter));
    return result;
}

} // namespace zur::data::filter
