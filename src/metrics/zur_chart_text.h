#pragma once

// Texts of the metrics page's chart scripts. Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/zur_export.h"

namespace zur::metrics {

// The contents of a single-quoted JavaScript string inside an HTML script
// element: backslash, single quote, control characters and '<' become
// escapes, everything else stays as it is. Label values come from
// producers, so none of them may end the string or the script.
ZUR_EXPORT std::string escape_js_string(std::string_view text);

// Indexes shown of n points under a limit (below 2 taken as 2): all of them
// when they fit, else the first, limit - 2 evenly spaced and the last.
ZUR_EXPORT std::vector<uint64_t> select_chart_points(uint64_t n, uint64_t limit);

// A double as a JavaScript number: NaN, Infinity and -Infinity for the
// non-finite (the stream's "nan" would end the statement), else the
// shared float text (six digits where they read back as the same value).
ZUR_EXPORT void append_js_double(std::string& out, double value);
// Decimal text of an integer.
ZUR_EXPORT void append_js_integer(std::string& out, uint64_t value);
ZUR_EXPORT void append_js_integer(std::string& out, int64_t value);

// The originalMetricsData and metricsData statements of one series of n
// samples; `value` appends the value text of sample i. Each statement is
// built in memory and written with one stream write.
ZUR_EXPORT void write_chart_statements(std::ostream& out, uint64_t chart_key, const std::string& label,
                                       uint64_t n, const std::vector<uint64_t>& timestamps,
                                       uint64_t visual_limit, uint64_t reference_limit,
                                       const std::function<void(std::string&, uint64_t)>& value);

// The originalMetricsData and metricsData statements of one unsigned series.
ZUR_EXPORT void write_unsigned_chart_statements(std::ostream& out, uint64_t chart_key,
                                                const std::string& label, const std::vector<uint64_t>& values,
                                                const std::vector<uint64_t>& timestamps,
                                                uint64_t visual_limit, uint64_t reference_limit);

} // namespace zur::metrics
