#pragma once

// The event type names and counter group names of the cached data, for
// type_names.

#include <set>
#include <string>

struct AggregateTypeGroupInfo {
    std::set<std::string> typeNames;
    std::set<std::string> counterGroups;

    // Four lines: "{", the "type_names" list, the "counter_groups" list, "}".
    std::string toString() const;
};
