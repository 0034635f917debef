#pragma once

// The JSON document type of the whole system. Members keep the order in
// which they were first added. Numbers are treated as doubles by the
// writer and the parser.

#include <nlohmann/json.hpp>

namespace zur::json {

using Document = nlohmann::ordered_json;

// The member map of an object document, in member order.
using Object = Document::object_t;

} // namespace zur::json
