#pragma once

// The metrics HTML page: one self-contained document with the store's
// metric list, the chart scripts and the store's series as chart data.
// Reads the store directly: the caller keeps its writers away meanwhile.

#include <cstdint>
#include <ostream>

#include "common/zur_export.h"
#include "metrics/zur_metrics_data.h"

namespace zur::metrics {

// T: either store configuration or MetricsData. The caller id is handed to
// the chart data and changes nothing: every caller gets the same page.
template <typename T>
ZUR_EXPORT void dump_metrics_to_html(std::ostream& out, uint64_t caller, const T& store);

} // namespace zur::metrics
