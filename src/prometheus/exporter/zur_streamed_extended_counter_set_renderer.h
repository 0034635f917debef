#pragma once

// The streamed renderer of extended counter sets; only the type-name
// collection that the exporter's own routes share with it is here.

#include <set>
#include <string>
#include <vector>

#include "sets/zur_counter_set.h"

namespace zur::data {

class StreamedExtendedCounterSetRenderer {
public:
    // The part of every counter name (value counters, then label counters,
    // then every join field name) before its first '.', or "counters".
    static std::set<std::string>
    extendedCounterSetTypeNames(const CounterSet& extendedSet,
                                const std::vector<std::vector<std::string>>& joinFields)
    {
        std::set<std::string> names;
        auto add = [&](const std::string& name) {
            const size_t dot = name.find('.');
            names.insert(dot == std::string::npos ? std::string("counters") : name.substr(0, dot));
        };
        for (const auto& counter : extendedSet.counters())
            add(counter.name());
        for (const auto& counter : extendedSet.labelCounters())
            add(counter.name());
        for (const auto& group : joinFields)
            for (const auto& field : group)
                add(field);
        return names;
    }
};

} // namespace zur::data
