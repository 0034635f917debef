/*
 * Streams one self-contained HTML page for a metrics store: a selector of metric names, the
 * embedded scripts, then the chart settings and data. The series list is collected once and used
 * twice, reduced to distinct metrics for the selector and passed whole to the store's chart
 * writer. The store is read several times during the call and no lock is taken here, so the caller
 * must keep it unchanged until the page is complete.
 */
#include "metrics/zur_metrics_page.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_log.h"
#include "metrics/zur_metrics_javascript.h"

namespace zur::metrics {

namespace {

constexpr uint64_t kTypicalWidthPx = 2000;
constexpr uint64_t kPointHoverRadiusPx = 6;
constexpr uint64_t kMinPointSpacingPx = 2;
// Equals the width divided by one point's hover diameter plus spacing: 2000 / (2 * 6 + 2) = 142,
// rounded down. It is a literal, so changing a value above does not update it.
constexpr uint64_t kMaxVisualDataPoints = 142;
// Three times the visual limit: 3 * 142 = 426.
constexpr uint64_t kMaxOriginalDataPoints = 426;

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again.
// Single quotes stay as they are, which suits element text and double-quoted attributes only.
std::string EscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

template <typename Store> void WritePage(std::ostream& out, uint64_t caller, const Store& store)
{
    using Id = typename Store::TimeSeriesId;
    std::vector<Id> series;
    store.get_all_metrics(series);

    std::vector<std::pair<uint64_t, std::string>> metrics;
    // Ids differ by label set, so a metric can recur: (7, 1), (7, 2), (9, 1) yield 7 and 9. An id
    // is marked before its name is looked up, so a failing lookup is logged once per metric.
    std::vector<uint64_t> seen;
    for (const Id& id : series) {
        if (std::find(seen.begin(), seen.end(), id.first) != seen.end()) continue;
        seen.push_back(id.first);
        // A metric whose name lookup throws is missing from the selector, but its series stay in
        // `series` and the page is still written.
        try {
            metrics.emplace_back(id.first, store.symbol_table.get_symbol(id.first));
        } catch (const std::exception& e) {
            zur_log_error("[zur metrics data] Failed to get metric name: %s", e.what());
        }
    }
    // Sorts by name in byte order, so upper case precedes lower case; equal names keep the order
    // in which they were found.
    std::stable_sort(metrics.begin(), metrics.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });

    out << "<!DOCTYPE html>\n"
           "<html>\n"
           "<head>\n"
           "<meta charset=\"UTF-8\">\n"
           "<meta http-equiv=\"Cache-Control\" content=\"no-cache, no-store, must-revalidate\">\n"
           "<meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
           "<meta http-equiv=\"Expires\" content=\"0\">\n"
           "<title>Metrics Cache Contents</title>\n"
           "<!-- Chart.js and dependencies embedded inline -->\n"
           "</head>\n"
           "<body>\n"
           "<div class=\"container\">\n"
           "<h1 class=\"chart-title\">Metrics Cache Contents</h1>\n"
           "<div class=\"controls\">\n"
           "<div class=\"controls-row\">\n"
           "<div class=\"control-group\">\n"
           "<label for=\"metricSelect\">Select Metrics (hold Ctrl/Cmd for multiple):</label>\n"
           "<select id=\"metricSelect\" multiple size=\"5\" onchange=\"updateChart()\">\n";
    for (const auto& [id, name] : metrics)
        out << "<option value=\"" << id << "\">" << EscapeHtml(name) << "</option>\n";
    out << "</select>\n"
           "</div>\n"
           "<div class=\"control-group\">\n"
           "<label for=\"labelSelect\">Filter by Labels (hold Ctrl/Cmd for multiple, empty = all):</label>\n"
           "<select id=\"labelSelect\" multiple size=\"8\" onchange=\"updateChart()\">\n"
           "</select>\n"
           "</div>\n"
           "</div>\n"
           "<div id=\"controlButtonsContainer\"></div>\n"
           "</div>\n"
           "<div class=\"chart-container\">\n"
           "<canvas id=\"metricsChart\"></canvas>\n"
           "</div>\n"
           "<div id=\"metricInfo\" class=\"metric-info\"></div>\n"
           "</div>\n"
           "<script>\n";
    const char* const* modules = MetricsJavaScript::getAllModules();
    // The semicolon after each library ends its last statement, so the text that follows cannot be
    // parsed as its continuation.
    out << "// === Embedded Vendor JavaScript Libraries ===\n"
        << "// Chart.js\n"
        << modules[0] << ";\n\n"
        << "// Chart.js Date-fns Adapter\n"
        << modules[1] << ";\n\n"
        << "// Chart.js Zoom Plugin\n"
        << modules[2] << ";\n\n";
    out << "// === Metrics JavaScript Components ===\n";
    const size_t count = MetricsJavaScript::getModuleCount();
    // Counts from one for the caption, hence the i - 1 index.
    for (size_t i = 1; i <= count; ++i)
        out << "\n// Module " << i << " of " << count << "\n" << modules[i - 1] << "\n";
    // Must follow the modules: these lines assign to properties of CHART_CONFIG, which has to
    // exist by then.
    out << "\n// === Chart configuration ===\n"
        << "CHART_CONFIG.TYPICAL_WIDTH_PX = " << kTypicalWidthPx << ";\n"
        << "CHART_CONFIG.POINT_HOVER_RADIUS_PX = " << kPointHoverRadiusPx << ";\n"
        << "CHART_CONFIG.MIN_POINT_SPACING_PX = " << kMinPointSpacingPx << ";\n"
        << "CHART_CONFIG.MAX_VISUAL_DATA_POINTS = " << kMaxVisualDataPoints << ";\n"
        << "CHART_CONFIG.MAX_ORIGINAL_DATA_POINTS = " << kMaxOriginalDataPoints << ";\n"
        << "metricsDataFootprint = " << store.footprint() << ";\n\n";
    // Gets the same two limits that were just written into the page settings, so keep both uses on
    // the same constants.
    store.write_metrics_data_points(out, caller, series, kMaxVisualDataPoints, kMaxOriginalDataPoints);
    out << "</script>\n"
           "</body>\n"
           "</html>\n";
}

} // namespace

template <typename T> void dump_metrics_to_html(std::ostream& out, uint64_t caller, const T& store)
{
    WritePage(out, caller, store);
}

// The template body is visible only here, so each store type needs its own instantiation.
// MetricsData is listed besides its base because deduction takes the argument's exact type.
template ZUR_EXPORT void dump_metrics_to_html<CircularMetricsData>(std::ostream&, uint64_t,
                                                                   const CircularMetricsData&);
template ZUR_EXPORT void dump_metrics_to_html<SingleValueMetricsData>(std::ostream&, uint64_t,
                                                                      const SingleValueMetricsData&);
template ZUR_EXPORT void dump_metrics_to_html<MetricsData>(std::ostream&, uint64_t, const MetricsData&);

} // namespace zur::metrics
