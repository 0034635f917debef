#pragma once

// One filter condition: a counter's field name (or "$type_name"), an
// operation name and its operand texts. A plain value owned by whatever
// list holds it.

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

} // namespace zur::data::filter
