#pragma once

// AND of two owned row filters: the right one is asked only when the left
// one matches. Lists of FilterSpecs nest to the right, so rows are tested in
// list order and the test stops at the first that fails. Immutable; any
// thread may call match.

#include <memory>

#include "common/zur_export.h"
#include "sets/zur_data_filter.h"

namespace zur::data {

class ZUR_EXPORT ConjunctionFilter final : public DataFilter {
public:
    ConjunctionFilter(std::unique_ptr<DataFilter> left, std::unique_ptr<DataFilter> right)
        : left_(std::move(left)), right_(std::move(right))
    {
    }
    bool match(unsigned long row, const void* data) const override
    {
        return left_->match(row, data) && right_->match(row, data);
    }
    // The right member goes first.
    ~ConjunctionFilter() override;

    const DataFilter* left() const { return left_.get(); }
    const DataFilter* right() const { return right_.get(); }

private:
    std::unique_ptr<DataFilter> left_;
    std::unique_ptr<DataFilter> right_;
};

} // namespace zur::data
