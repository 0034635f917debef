#pragma once

// The class side of the label metadata storage as the serializers use it:
// one row of label names and values for a block of a counter set. The
// storage locks itself, so any thread may ask; callers keep it alive for as
// long as a serializer refers to it.

#include <map>
#include <string>

#include "counters/zur_counter_info.h"

namespace zur::data {

class CounterSet;

class MetadataStorage {
public:
    virtual ~MetadataStorage() = default;

    // The row that serves the counter set's type (else the source id's
    // file) for this block; empty when there is none.
    virtual std::map<std::string, std::string> getMetadata(const std::string& sourceId,
                                                           const CounterSet& counterSet,
                                                           const zur_counters_data_t* block) const;
};

} // namespace zur::data
