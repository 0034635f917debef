#pragma once

#include <string>
#include <vector>

namespace yrn::http {

// One name and value pair: a query parameter, a request header, or a
// directive a request function hands back with its response. Lists keep
// insertion order and may repeat a name.
struct Parameter {
    std::string name;
    std::string value;
};

using Parameters = std::vector<Parameter>;

} // namespace yrn::http
