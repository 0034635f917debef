#pragma once

// The twelve script texts of the metrics page: the three chart libraries,
// then the nine page scripts of src/web. The texts are embedded by the build
// (a generated source of byte arrays) and live as long as the library.

#include <cstddef>

#include "common/zur_export.h"

namespace zur::metrics {

struct ZUR_EXPORT MetricsJavaScript {
    static const char* const js_vendor_chart_min;
    static const char* const js_vendor_chartjs_adapter_date_fns_min;
    static const char* const js_vendor_chartjs_plugin_zoom_min;
    static const char* const js_metrics_config;
    static const char* const js_metrics_utils;
    static const char* const js_metrics_data;
    static const char* const js_metrics_chart;
    static const char* const js_metrics_zoom;
    static const char* const js_metrics_persistence;
    static const char* const js_metrics_main;
    static const char* const js_metrics_cache;
    static const char* const js_metrics_ui;

    // The twelve pointers above, in that order.
    static const char* const* getAllModules();
    static size_t getModuleCount() { return 12; }
};

} // namespace zur::metrics
