#pragma once

// The abstract row filter: whether one row (a row number and the address of
// the row's first byte, from which every counter offset counts) matches.
// Filters hold no mutable state once built; any thread may call match.

namespace zur::data {

class DataFilter {
public:
    virtual bool match(unsigned long row, const void* data) const = 0;
    virtual ~DataFilter() = default;
};

} // namespace zur::data
