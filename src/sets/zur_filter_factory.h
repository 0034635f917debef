#pragma once

// Turns FilterSpecs into the row filter of one counter set: each field is
// resolved against the set's counters by caption (label counters first), the
// typed operation is built for the counter's built-in type, and the filters
// of a list are joined with AND in list order. "$type_name" tests the set's
// type name (the whole text) once, at build time. A field that names no
// counter hides every row. Stateless; any thread. Returned filters and
// operations are owned by the caller.
//
// Failures: std::invalid_argument (answered 400 on the HTTP path), with the
// FilterSpec's text for errors of a counter's operation; std::runtime_error
// "invalid number of operands" passes unchanged.
//
// Declared with the counter sets, whose value filters it builds; the row
// filters (src/filters) define it.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_type_system.h"
#include "sets/zur_data_filter.h"
#include "sets/zur_filter_spec.h"

namespace zur::data {
class Counter;
class CounterSet;
} // namespace zur::data

namespace zur::data::filter {

class Operation;

class ZUR_EXPORT FilterFactory {
public:
    // Weak in the library, so tests of the counter sets can link a
    // recording factory in its place.
    static std::unique_ptr<DataFilter> constructFilter(const CounterSet& counterSet,
                                                       const FilterSpec& filterSpec);
    // AND of the list; an empty list matches every row. The first failure
    // ends the construction.
    static std::unique_ptr<DataFilter> constructFilter(const CounterSet& counterSet,
                                                       const std::list<FilterSpec>& filterSpecs);
    // A char counter of more than one element is a character array; any
    // other counter is tested as one scalar of its type (the first element).
    static std::unique_ptr<Operation> constructTypedOperation(const Counter& counter,
                                                              const std::string& operation,
                                                              const std::vector<std::string>& operands);
    static std::unique_ptr<Operation> constructTypedOperation(zur_builtin_type_t type,
                                                              const std::string& operation,
                                                              const std::vector<std::string>& operands);
};

} // namespace zur::data::filter
