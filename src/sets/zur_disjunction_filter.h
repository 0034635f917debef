#pragma once

// OR of two owned row filters: the right one is asked only when the left
// one does not match. A counter set chains its skip-by-value predicates
// left to right in these.

#include <memory>

#include "common/zur_export.h"
#include "sets/zur_data_filter.h"

namespace zur::data {

class ZUR_EXPORT DisjunctionFilter : public DataFilter {
public:
    DisjunctionFilter(std::unique_ptr<DataFilter> left, std::unique_ptr<DataFilter> right)
        : left_(std::move(left)), right_(std::move(right))
    {
    }
    bool match(unsigned long row, const void* data) const override;
    ~DisjunctionFilter() override;

    const DataFilter* left() const { return left_.get(); }
    const DataFilter* right() const { return right_.get(); }

private:
    std::unique_ptr<DataFilter> left_;
    std::unique_ptr<DataFilter> right_;
};

} // namespace zur::data
