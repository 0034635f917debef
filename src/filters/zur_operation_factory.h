#pragma once

// Builds the typed operation of one value type from an operation name
// (ASCII case ignored) and its operand texts, converting the operands once.
// T is one of the fourteen scalar types (bool, char, signed char, unsigned
// char, short, unsigned short, int, unsigned int, long, unsigned long, long
// long, unsigned long long, float, double) or `char const*` for a character
// array. Stateless; any thread. The new operation is owned by the caller.
//
// Failures: std::invalid_argument for an unknown operation, an operand that
// does not convert, a bitwise operation on a floating-point type or a
// number of shards of 0; std::runtime_error "invalid number of operands"
// when an operation lacks its operands.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/zur_operation.h"

namespace zur::data::filter {

template <typename T> class OperationFactory {
public:
    static std::unique_ptr<Operation> construct(const std::string& operation,
                                                const std::vector<std::string>& operands);
    // The first operand converted to T; further operands are ignored.
    static T singleOperand(const std::vector<std::string>& operands);
};

template <> class OperationFactory<const char*> {
public:
    // For a character array of `length` bytes.
    static std::unique_ptr<Operation> construct(uint64_t length, const std::string& operation,
                                                const std::vector<std::string>& operands);
};

extern template class OperationFactory<bool>;
extern template class OperationFactory<char>;
extern template class OperationFactory<signed char>;
extern template class OperationFactory<unsigned char>;
extern template class OperationFactory<short>;
extern template class OperationFactory<unsigned short>;
extern template class OperationFactory<int>;
extern template class OperationFactory<unsigned int>;
extern template class OperationFactory<long>;
extern template class OperationFactory<unsigned long>;
extern template class OperationFactory<long long>;
extern template class OperationFactory<unsigned long long>;
extern template class OperationFactory<float>;
extern template class OperationFactory<double>;

} // namespace zur::data::filter
