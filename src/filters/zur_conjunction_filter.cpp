/*
 * Tears down a filter chain, recursing once for each nested right-hand filter.
 */
#include "filters/zur_conjunction_filter.h"

namespace zur::data {

ConjunctionFilter::~ConjunctionFilter()
{
    right_.reset();
    left_.reset();
}

} // namespace zur::data
