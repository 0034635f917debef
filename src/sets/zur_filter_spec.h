#pragma once

// One filter condition: a counter's field name (or "$type_name"), an
// operation name and its operand texts. A plain value owned by whatever
// list holds it. Whether the field exists and whether the operation suits
// its type is decided only when a filter is built for a counter set.

#include <string>
#include <vector>

namespace zur::data::filter {

struct FilterSpec {
    std::string field;
    std::string operation;
    std::vector<std::string> operands;

    // "field = f, operation = op" and ", operand = x" per operand.
    std::string str() const
    {
        std::string text = "field = " + field + ", operation = " + operation;
        for (const std::string& operand : operands)
            text += ", operand = " + operand;
        return text;
    }
};

// The pseudo-field that tests the type name of the counter set.
inline constexpr const char* kTypeNameField = "$type_name";

// field "$type_name", operation "eq", the one operand typeName.
inline FilterSpec typeNameMatchFilterSpec(const std::string& typeName)
{
    return FilterSpec{kTypeNameField, "eq", {typeName}};
}

} // namespace zur::data::filter
