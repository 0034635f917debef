/*
 * Matches a row through two child filters, dereferenced unchecked, so supply both at construction.
 */
#include "sets/zur_disjunction_filter.h"

namespace zur::data {

bool DisjunctionFilter::match(unsigned long row, const void* data) const
{
    return left_->match(row, data) || right_->match(row, data);
}

DisjunctionFilter::~DisjunctionFilter()
{
    right_.reset();
    left_.reset();
}

} // namespace zur::data
