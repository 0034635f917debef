/*
 * Converts operand texts to a field's type once, at build time, and returns the predicate object
 * that will test the rows. Each construct function compares the operation name with the names it
 * knows, and the helpers above them parse the operands or throw. Scalars and character arrays are
 * kept apart: arrays support eq, ne, in and contains, while scalars have no contains but add
 * ordering, bit masks and shards. Unusable text and unknown operations raise
 * std::invalid_argument, a missing operand std::runtime_error.
 */
#include "filters/zur_operation_factory.h"

#include <boost/lexical_cast.hpp>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "filters/zur_filter_text.h"

namespace zur::data::filter {

namespace {

const char* const kUnsignedError = " can not be converted to an unsigned value of the destination type";
const char* const kValueError = " can not be converted to a value of the destination type";

[[noreturn]] void InvalidNumberOfOperands()
{
    throw std::runtime_error("invalid number of operands");
}

// "0x" and "0b" (either case) select base 16 and 2 for the rest; the rest
// converts as strtoull does (blanks and one sign, minus wraps, saturates)
// and must use every character and at least one digit.
uint64_t ParseUnsigned(const std::string& text, uint64_t max)
{
    const char* const begin = text.c_str();
    const char* digits = begin;
    // Decimal is fixed rather than detected, so a leading zero does not mean octal: "010" is 10.
    int base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        if (text[1] == 'x' || text[1] == 'X') {
            base = 16;
            // The prefix is skipped by hand, so "0x" alone leaves no digits and is refused below.
            // A sign before the prefix is refused too: "-0x1" is read as decimal and stops at the
            // x.
            digits += 2;
        } else if (text[1] == 'b' || text[1] == 'B') {
            base = 2;
            digits += 2;
        }
    }
    char* end = nullptr;
    // "-1" wraps to 18446744073709551615, so the max test refuses it for narrower types but lets
    // it through for 64-bit ones. For unsigned char, "300" exceeds 255 and is refused.
    const unsigned long long value = std::strtoull(digits, &end, base);
    // An inner NUL ends strtoull early, so the end test refuses it too.
    if (end == digits || end != begin + text.size() || value > max)
        throw std::invalid_argument(text + kUnsignedError);
    return value;
}

// The order of the branches matters: bool counts as unsigned, and so does plain char on some
// platforms, so both must be picked out before the general unsigned case.
template <typename T> RawValue<T> ConvertOperand(const std::string& text)
{
    if constexpr (std::is_same_v<T, bool>) {
        // Only the numbers 0 and 1 pass; the word "true" is refused.
        return static_cast<unsigned char>(ParseUnsigned(text, 1));
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>) {
        // The operand is a character, not a number: "7" gives the ASCII code 55, and "10" is
        // refused for its length.
        if (text.size() != 1) throw std::invalid_argument(text + kValueError);
        return static_cast<T>(text[0]);
    } else if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(ParseUnsigned(text, std::numeric_limits<T>::max()));
    } else if constexpr (std::is_floating_point_v<T>) {
        // Unfinished exponents such as "1e" or "2e-" are turned away here rather than left to
        // lexical_cast.
        if (text.empty() || text.back() == 'e' || text.back() == 'E' || text.back() == '+' ||
            text.back() == '-')
            throw std::invalid_argument(text + kValueError);
        try {
            return boost::lexical_cast<T>(text);
        } catch (const boost::bad_lexical_cast&) {
            throw std::invalid_argument(text + kValueError);
        }
    } else {
        // Signed integers are decimal only, so "0x10" fails, as does "40000" for a short.
        // bad_lexical_cast is not a std::invalid_argument and must be translated, or callers
        // catching the latter would miss it.
        try {
            return boost::lexical_cast<T>(text);
        } catch (const boost::bad_lexical_cast&) {
            throw std::invalid_argument(text + kValueError);
        }
    }
}

// Serves both the shard number and the shard count, each limited to 0 to 255. A count of 0 passes
// here and is refused by Shard's constructor.
uint64_t ShardOperand(const std::string& text)
{
    return ParseUnsigned(text, 255);
}

// The operand text up to its first NUL.
std::string ArrayOperand(const std::vector<std::string>& operands)
{
    if (operands.empty()) InvalidNumberOfOperands();
    // Contains searches for the whole std::string, and field text ends at its first NUL, so an
    // operand with an inner NUL could otherwise never be found.
    return std::string(operands[0].c_str());
}

} // namespace

// Operands after the first are ignored.
template <typename T> T OperationFactory<T>::singleOperand(const std::vector<std::string>& operands)
{
    if (operands.empty()) InvalidNumberOfOperands();
    return static_cast<T>(ConvertOperand<T>(operands[0]));
}

template <typename T>
std::unique_ptr<Operation> OperationFactory<T>::construct(const std::string& operation,
                                                          const std::vector<std::string>& operands)
{
    auto is = [&operation](const char* name) { return EqualsIgnoringAsciiCase(operation, name); };
    // Conversion waits until a name has matched, so an unknown operation is reported ahead of a
    // bad operand. Passing through T loses nothing for bool, whose operand is already 0 or 1.
    auto first = [&operands] { return static_cast<RawValue<T>>(singleOperand(operands)); };
    if (is("eq")) return std::make_unique<Equal<T>>(first());
    if (is("ne")) return std::make_unique<NotEqual<T>>(first());
    if (is("gt")) return std::make_unique<GreaterThan<T>>(first());
    if (is("lt")) return std::make_unique<LessThan<T>>(first());
    if (is("ge")) return std::make_unique<GreaterOrEqual<T>>(first());
    if (is("le")) return std::make_unique<LessOrEqual<T>>(first());
    if (is("bitand") || is("bitor")) {
        // Converted before the type is checked, so a malformed operand on a floating-point field
        // gives the conversion error.
        const RawValue<T> mask = first();
        // Must be decided at compile time: the bitwise classes assert an integral type and would
        // not compile for float or double.
        if constexpr (std::is_floating_point_v<T>) {
            (void)mask;
            throw std::invalid_argument("bitwise operations are not suitable for floating point types");
        } else {
            if (is("bitand")) return std::make_unique<BitwiseAnd<T>>(mask);
            return std::make_unique<BitwiseOr<T>>(mask);
        }
    }
    if (is("in")) {
        // No operands is accepted and gives a list that matches nothing.
        std::vector<RawValue<T>> values;
        values.reserve(operands.size());
        for (const std::string& operand : operands)
            values.push_back(ConvertOperand<T>(operand));
        return std::make_unique<InTheList<T>>(std::move(values));
    }
    if (is("shard")) {
        // The first operand's conversion error comes before the count.
        if (operands.empty()) InvalidNumberOfOperands();
        const uint64_t shard = ShardOperand(operands[0]);
        if (operands.size() < 2) InvalidNumberOfOperands();
        // An integer field holding 258 has the bytes 1 and 2, sum 3, so with 4 shards it falls in
        // shard 3. A shard number not below the count matches no row.
        return std::make_unique<Shard<T>>(shard, ShardOperand(operands[1]));
    }
    throw std::invalid_argument("unsupported operation " + operation);
}

std::unique_ptr<Operation> OperationFactory<const char*>::construct(uint64_t length,
                                                                    const std::string& operation,
                                                                    const std::vector<std::string>& operands)
{
    auto is = [&operation](const char* name) { return EqualsIgnoringAsciiCase(operation, name); };
    if (is("eq")) return std::make_unique<Equal<const char*>>(length, ArrayOperand(operands));
    if (is("ne")) return std::make_unique<NotEqual<const char*>>(length, ArrayOperand(operands));
    if (is("in")) {
        // Each text is cut at its first NUL, as ArrayOperand does for the single-operand forms.
        std::vector<std::string> texts;
        texts.reserve(operands.size());
        for (const std::string& operand : operands)
            texts.emplace_back(operand.c_str());
        return std::make_unique<InTheList<const char*>>(length, std::move(texts));
    }
    if (is("contains")) return std::make_unique<Contains<const char*>>(length, ArrayOperand(operands));
    throw std::invalid_argument("unsupported array operation " + operation);
}

// The template's member bodies live in this source file, so a scalar type newly used by
// FilterFactory needs a line here or linking fails. The const char* form is a full specialization
// and needs none.
template class OperationFactory<bool>;
template class OperationFactory<char>;
template class OperationFactory<signed char>;
template class OperationFactory<unsigned char>;
template class OperationFactory<short>;
template class OperationFactory<unsigned short>;
template class OperationFactory<int>;
template class OperationFactory<unsigned int>;
template class OperationFactory<long>;
template class OperationFactory<unsigned long>;
template class OperationFactory<long long>;
template class OperationFactory<unsigned long long>;
template class OperationFactory<float>;
template class OperationFactory<double>;

} // namespace zur::data::filter
