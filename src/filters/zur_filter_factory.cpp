/*
 * Turns filter conditions into row filters bound to one counter set. A condition's field name is
 * resolved to a counter, and that counter's type picks the OperationFactory instantiation that
 * parses the operands; FieldFilter then joins counter and operation. Conditions whose answer
 * cannot differ between rows, such as a test of the type name or of nullness, are decided while
 * building and become a ConstFilter. A list is built one condition at a time and nested into
 * ConjunctionFilters, so one bad condition abandons the whole list by exception.
 */
#include "sets/zur_filter_factory.h"

#include <boost/format.hpp>
#include <stdexcept>

#include "filters/zur_conjunction_filter.h"
#include "filters/zur_filter_text.h"
#include "filters/zur_operation_factory.h"
#include "filters/zur_row_filter.h"
#include "sets/zur_counter_set.h"

namespace zur::data::filter {

namespace {

// Nullness is a property of the counter, not of a row: type_ 0 counts as null. With a typed
// counter, the operand "null" gives ConstFilter(false) and "not", "null" gives ConstFilter(true);
// with type_ 0 the two results swap.
std::unique_ptr<DataFilter> IsFilter(const Counter& counter, const std::vector<std::string>& operands)
{
    const bool typed = counter.type_ != 0;
    if (operands.size() == 1) {
        if (!EqualsIgnoringAsciiCase(operands[0], "null"))
            throw std::invalid_argument("invalid operand of IS filter: " + operands[0]);
        return std::make_unique<ConstFilter>(!typed);
    }
    if (operands.size() == 2) {
        if (!EqualsIgnoringAsciiCase(operands[0], "not"))
            throw std::invalid_argument("invalid operand of IS filter: " + operands[0]);
        if (!EqualsIgnoringAsciiCase(operands[1], "null"))
            throw std::invalid_argument("invalid operand of IS NOT filter: " + operands[1]);
        return std::make_unique<ConstFilter>(typed);
    }
    throw std::invalid_argument("invalid number of operands for IS filter");
}

} // namespace

// Being weak, this definition gives way to an ordinary one linked beside it, and the list overload
// below then builds through that one.
__attribute__((weak)) std::unique_ptr<DataFilter> FilterFactory::constructFilter(const CounterSet& counterSet,
                                                                                 const FilterSpec& filterSpec)
{
    if (filterSpec.field.empty()) throw std::invalid_argument("empty field name");
    // Handled before the counter lookup, so this name is not searched for among the counters.
    if (filterSpec.field == kTypeNameField) {
        // The terminating NUL takes part, so only the whole type name is
        // equal to it: port_counters_ext does not select port_counters.
        const std::string& typeName = counterSet.type_name_;
        // For port_counters the length is 13 + 1 = 14. This runs outside the try block below, so
        // an error here lacks the condition's text.
        const std::unique_ptr<Operation> operation = OperationFactory<const char*>::construct(
            typeName.size() + 1, filterSpec.operation, filterSpec.operands);
        // The operation is applied once, now, and then dropped; only its answer is kept.
        return std::make_unique<ConstFilter>((*operation)(typeName.c_str()));
    }
    const CounterSet::CounterIndex where = counterSet.getCounterIndex(filterSpec.field, true);
    // Must come before position is used. Even IS NULL matches no row here, and the operation and
    // operands go unchecked.
    if (where.kind == 0) return std::make_unique<ConstFilter>(false);
    const Counter& counter =
        where.kind == 1 ? counterSet.label_counters_[where.position] : counterSet.counters_[where.position];
    // Has to precede the type_ 0 test, which would turn IS NULL on an untyped counter from true
    // into false. OperationFactory does not know "is" either.
    if (EqualsIgnoringAsciiCase(filterSpec.operation, "is")) return IsFilter(counter, filterSpec.operands);
    // Without a type there is nothing to compare, so even "ne" matches no row.
    if (counter.type_ == 0) return std::make_unique<ConstFilter>(false);
    // Only std::invalid_argument gains the condition's text. The std::runtime_error for a missing
    // operand passes through unchanged.
    try {
        return std::make_unique<FieldFilter>(
            counter, constructTypedOperation(counter, filterSpec.operation, filterSpec.operands));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(
            (boost::format("failed to construct filter %s: %s") % filterSpec.str() % e.what()).str());
    }
}

std::unique_ptr<DataFilter> FilterFactory::constructFilter(const CounterSet& counterSet,
                                                           const std::list<FilterSpec>& filterSpecs)
{
    if (filterSpecs.empty()) return std::make_unique<ConstFilter>(true);
    // Built in list order; joined from the right so the first is asked first.
    std::vector<std::unique_ptr<DataFilter>> built;
    built.reserve(filterSpecs.size());
    // The first condition that fails decides which exception the caller sees; filters already
    // built are freed with the vector.
    for (const FilterSpec& filterSpec : filterSpecs)
        built.push_back(constructFilter(counterSet, filterSpec));
    // Conditions A, B, C start from C, become (B, C) and end as (A, (B, C)). A single condition
    // skips the loop and is returned without a wrapper. The early return for an empty list keeps
    // back() valid.
    std::unique_ptr<DataFilter> chain = std::move(built.back());
    for (size_t i = built.size() - 1; i-- > 0;)
        chain = std::make_unique<ConjunctionFilter>(std::move(built[i]), std::move(chain));
    return chain;
}

std::unique_ptr<Operation> FilterFactory::constructTypedOperation(const Counter& counter,
                                                                  const std::string& operation,
                                                                  const std::vector<std::string>& operands)
{
    // A char counter longer than one byte is tested as text. One of length 1 goes to the scalar
    // char operations, which add ordering, masks and shards but have no "contains".
    if (counter.type_ == ZUR_BUILTIN_CHAR && counter.length_ > 1)
        return OperationFactory<const char*>::construct(counter.length_, operation, operands);
    return constructTypedOperation(counter.type_, operation, operands);
}

std::unique_ptr<Operation> FilterFactory::constructTypedOperation(zur_builtin_type_t type,
                                                                  const std::string& operation,
                                                                  const std::vector<std::string>& operands)
{
    // Fixed-width names share the instantiation of a C type of the same size, so the 64-bit ones
    // rely on long being 8 bytes.
    switch (type) {
    case ZUR_BUILTIN_BOOL: return OperationFactory<bool>::construct(operation, operands);
    case ZUR_BUILTIN_CHAR: return OperationFactory<char>::construct(operation, operands);
    case ZUR_BUILTIN_SHORT:
    case ZUR_BUILTIN_INT16: return OperationFactory<short>::construct(operation, operands);
    case ZUR_BUILTIN_INT:
    case ZUR_BUILTIN_INT32: return OperationFactory<int>::construct(operation, operands);
    case ZUR_BUILTIN_LONG:
    case ZUR_BUILTIN_INT64: return OperationFactory<long>::construct(operation, operands);
    case ZUR_BUILTIN_LONG_LONG: return OperationFactory<long long>::construct(operation, operands);
    case ZUR_BUILTIN_UNSIGNED_CHAR:
    case ZUR_BUILTIN_UINT8: return OperationFactory<unsigned char>::construct(operation, operands);
    case ZUR_BUILTIN_UNSIGNED_SHORT:
    case ZUR_BUILTIN_UINT16: return OperationFactory<unsigned short>::construct(operation, operands);
    case ZUR_BUILTIN_UNSIGNED_INT:
    case ZUR_BUILTIN_UINT32: return OperationFactory<unsigned int>::construct(operation, operands);
    case ZUR_BUILTIN_UNSIGNED_LONG:
    case ZUR_BUILTIN_UINT64:
    case ZUR_BUILTIN_TIMESTAMP: return OperationFactory<unsigned long>::construct(operation, operands);
    case ZUR_BUILTIN_UNSIGNED_LONG_LONG:
        return OperationFactory<unsigned long long>::construct(operation, operands);
    case ZUR_BUILTIN_FLOAT: return OperationFactory<float>::construct(operation, operands);
    case ZUR_BUILTIN_DOUBLE: return OperationFactory<double>::construct(operation, operands);
    case ZUR_BUILTIN_INT8: return OperationFactory<signed char>::construct(operation, operands);
    default: break;
    }
    // The name may come back null, and appending a null pointer to a std::string is undefined,
    // hence the fallback text.
    const char* name = zur_builtin_type_name(static_cast<uint32_t>(type));
    throw std::invalid_argument(std::string("unsupported filtering on type ") + (name ? name : "unknown"));
}

} // namespace zur::data::filter
