#include "sets/zur_counter_set_constant_labels.h"

namespace zur::data {

// Replaced by the counter sets' own table wherever they are linked.
__attribute__((weak)) const std::map<std::string, std::string>& processConstantLabels()
{
    static const std::map<std::string, std::string> none;
    return none;
}

} // namespace zur::data
