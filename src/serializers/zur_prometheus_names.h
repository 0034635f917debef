#pragma once

// What the Prometheus text format accepts where names and values come from
// outside (metadata files, peers' batches, statistics, constants): callers
// leave out what fails rather than rename it, since renaming can merge two
// names into one. Pure functions; any thread.

#include <string_view>

namespace zur::data {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool isValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*
bool isValidLabelName(std::string_view name);
// A decimal or floating-point number, or NaN / Inf / Infinity in any case,
// optionally signed: what a sample value may be.
bool isPrometheusNumber(std::string_view text);

} // namespace zur::data
