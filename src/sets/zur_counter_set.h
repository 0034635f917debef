#pragma once

// An ordered selection of counters describing one kind of record: value
// columns and label columns, in output order. Built once, then shared
// read-only between threads.
//
// This is the part the data model reads; the counter-set subsystem adds
// lookups, filters and the builders.

#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter.h"

namespace zur::data {

class ZUR_EXPORT CounterSet {
public:
    CounterSet() = default;
    CounterSet(std::string name, std::string typeName, std::vector<Counter> counters)
        : counters_(std::move(counters)), name_(std::move(name)), type_name_(std::move(typeName))
    {
    }

    const std::vector<Counter>& counters() const { return counters_; }
    const std::vector<Counter>& labelCounters() const { return label_counters_; }
    const std::string& name() const { return name_; }
    const std::string& typeName() const { return type_name_; }

    std::vector<Counter> counters_;
    std::vector<Counter> label_counters_;
    std::string name_;
    std::string type_name_;
};

} // namespace zur::data
