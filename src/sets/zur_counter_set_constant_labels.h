#pragma once

#include <map>
#include <string>

namespace zur::data {

// The process-wide constant labels ("PROMETHEUS_CONSTANT_LABELS" and those
// added at run time), owned by the counter sets, which every program that
// reads level labels links.
const std::map<std::string, std::string>& processConstantLabels();

} // namespace zur::data
