#pragma once

#include <map>
#include <string>

namespace zur::data {

// The process-wide constant labels ("PROMETHEUS_CONSTANT_LABELS" and those
// added at run time). The counter sets own them; a build without the set
// classes has none.
const std::map<std::string, std::string>& processConstantLabels();

} // namespace zur::data
