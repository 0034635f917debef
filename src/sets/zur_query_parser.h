#pragma once

// Turns query parameters (or query text) into an ordered list of
// FilterSpecs. "name=value" means equality ("gt" for "timestamp"); any other
// operation is written in a valueless name: field__op__operand__operand.
// "shard", "num_shards" and "sharding_field" fold into one "shard"
// FilterSpec at the front. Stateless; any thread. Every failure is a
// std::invalid_argument, which the HTTP layer answers with 400.
//
// Declared with the counter sets, whose "filter:" lines it reads; the
// filters (src/filters) define it.

#include <list>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "http/http_parameter.h"
#include "sets/zur_filter_spec.h"

namespace zur::data::filter {

class ZUR_EXPORT QueryParser {
public:
    static FilterSpec filterSpec(const yrn::http::Parameter& parameter);
    static std::list<FilterSpec> parse(const std::vector<yrn::http::Parameter>& parameters);
    // Cut at '&' (empty pieces dropped), each piece at its first '='; no
    // decoding or trimming.
    static std::list<FilterSpec> parse(const std::string& query);
};

} // namespace zur::data::filter
