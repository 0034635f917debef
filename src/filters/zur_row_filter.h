#pragma once

// The leaves of a row filter. A FieldFilter applies its operation to one
// counter of the row (the row's address plus the counter's offset); a
// ConstFilter answers the same for every row. Both are immutable once
// built; any thread may call match.

#include <memory>

#include "filters/zur_operation.h"
#include "sets/zur_counter.h"
#include "sets/zur_data_filter.h"

namespace zur::data::filter {

class FieldFilter final : public DataFilter {
public:
    FieldFilter(const Counter& counter, std::unique_ptr<Operation> operation)
        : counter_(counter), offset_(counter.offset_), operation_(std::move(operation))
    {
    }
    bool match(unsigned long, const void* data) const override
    {
        return (*operation_)(static_cast<const char*>(data) + offset_);
    }
    const Counter& counter() const { return counter_; }
    const Operation& operation() const { return *operation_; }

private:
    const Counter counter_;
    const uint64_t offset_; // counter_.offset_, kept beside the operation for the row loop
    const std::unique_ptr<Operation> operation_;
};

class ConstFilter final : public DataFilter {
public:
    explicit ConstFilter(bool value) : value_(value) {}
    bool match(unsigned long, const void*) const override { return value_; }
    bool value() const { return value_; }

private:
    const bool value_;
};

} // namespace zur::data::filter
