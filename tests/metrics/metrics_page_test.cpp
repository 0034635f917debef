// The metrics page without a browser: skeleton, metric list, the twelve
// embedded texts and the chart data section.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/captured_log.h"
#include "metrics/zur_metrics_javascript.h"
#include "metrics/zur_metrics_page.h"

namespace {

using zur::data::metrics::UInt64Tag;
using zur::metrics::MetricsData;
using zur::metrics::MetricsJavaScript;
using zur::metrics::SingleValueMetricsData;

// Renders the page into a string. The caller number has a default because the page is expected to
// be the same for every caller, which MetricListAndData checks with other numbers.
template <typename Store> std::string Page(const Store& store, uint64_t caller = 1)
{
    std::ostringstream out;
    zur::metrics::dump_metrics_to_html(out, caller, store);
    return out.str();
}

// Counts overlapping matches too, because the search goes on one character after each hit: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Compared byte for byte, so any change of the markup has to be made here as well. The text stops
// inside the open select element, where the option lines of a filled store go; with an empty store
// kControlsEnd follows directly.
const char* const kHead =
    "<!DOCTYPE html>\n"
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

const char* const kControlsEnd =
    "</select>\n"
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
    "<script>\n"
    "// === Embedded Vendor JavaScript Libraries ===\n"
    "// Chart.js\n";

// Only the footprint varies, so it is passed in and the rest is fixed text. The limits 142 and 426
// are the same pair that the reads test hands to write_metrics_data_points.
std::string Tail(uint64_t footprint)
{
    return "\n// === Chart configuration ===\n"
           "CHART_CONFIG.TYPICAL_WIDTH_PX = 2000;\n"
           "CHART_CONFIG.POINT_HOVER_RADIUS_PX = 6;\n"
           "CHART_CONFIG.MIN_POINT_SPACING_PX = 2;\n"
           "CHART_CONFIG.MAX_VISUAL_DATA_POINTS = 142;\n"
           "CHART_CONFIG.MAX_ORIGINAL_DATA_POINTS = 426;\n"
           "metricsDataFootprint = " +
           std::to_string(footprint) + ";\n\n\n// === Metrics Data ===\n";
}

TEST(MetricsPage, EmptyStoreGolden)
{
    MetricsData store;
    const std::string page = Page(store);
    const char* const* m = MetricsJavaScript::getAllModules();
    ASSERT_EQ(MetricsJavaScript::getModuleCount(), 12u);
    // The first three modules are the libraries. They are expected here under their own headings
    // and again in the numbered list below, which is why the later count for the first one is 2.
    std::string expected = std::string(kHead) + kControlsEnd + m[0] + ";\n\n// Chart.js Date-fns Adapter\n" +
                           m[1] + ";\n\n// Chart.js Zoom Plugin\n" + m[2] +
                           ";\n\n// === Metrics JavaScript Components ===\n";
    for (int i = 1; i <= 12; ++i)
        expected += "\n// Module " + std::to_string(i) + " of 12\n" + m[i - 1] + "\n";
    // The footprint is read after the page was written, so the comparison also needs rendering to
    // leave the footprint as it was.
    expected += Tail(store.footprint()) + "</script>\n</body>\n</html>\n";
    EXPECT_EQ(page, expected);
    // The first 200 characters are enough to recognise the library, and the position check then
    // makes sure that one copy comes before the component section.
    EXPECT_EQ(Count(page, std::string(m[0], 200)), 2u);
    EXPECT_LT(page.find(m[0]), page.find("// === Metrics JavaScript Components ==="));
    // A browser ends a script element at the first closing tag it meets, even inside a string or a
    // comment. One match means that no embedded text holds such a tag and cuts the script short.
    EXPECT_EQ(Count(page, "</script"), 1u);
}

TEST(MetricsPage, MetricListAndData)
{
    zur::test::CapturedLog::install();
    MetricsData store;
    store.set_default_capacity(10);
    const uint64_t set = store.add_labels(std::map<std::string, std::string>{{"host", "a"}});
    const uint64_t other = store.add_labels(std::map<std::string, std::string>{{"host", "b"}});
    // The names go in unsorted so that the order of the list is really tested, and the last one
    // holds characters that must be escaped in HTML. Each name gets one series in each of the two
    // label sets.
    for (const char* name : {"b", "a", "ab", "x<i>\"&"}) {
        const uint64_t m = store.get_symbol_key(name);
        store.get_timeseries_impl<UInt64Tag, 0>(m, set).append(1000, 1);
        store.get_timeseries_impl<UInt64Tag, 0>(m, other).append(2000, 2);
    }
    const uint64_t gone = store.get_symbol_key("gone");
    store.get_timeseries_impl<UInt64Tag, 0>(gone, set).append(1000, 1);
    // Takes the name away while its series stays, so the page meets a metric id that can no longer
    // be turned into text.
    store.symbol_table.retain_if([&](uint64_t id) { return id != gone; });

    const std::string page = Page(store, 1);
    // The option value is the numeric key of the raw name, while the visible text is given
    // separately because it may be escaped.
    auto option = [&](const char* name, const char* text) {
        return "<option value=\"" + std::to_string(store.calculate_symbol_key(name)) + "\">" + text +
               "</option>\n";
    };
    // Joining the lines into one search string checks the sorted order a, ab, b, x and also that
    // nothing stands between the options or before the closing tag.
    EXPECT_NE(page.find(option("a", "a") + option("ab", "ab") + option("b", "b") +
                        option("x<i>\"&", "x&lt;i&gt;&quot;&amp;") + "</select>"),
              std::string::npos);
    // Five metrics have series but only four options appear: the one without a name is left out
    // and leaves a single log message.
    EXPECT_EQ(Count(page, "<option "), 4u);
    EXPECT_EQ(zur::test::CapturedLog::matching(
                  "[zur metrics data] Failed to get metric name: Symbol not found for key: ")
                  .size(),
              1u);
    // One push for each of the two label sets of the metric.
    EXPECT_EQ(
        Count(page, "originalMetricsData[" + std::to_string(store.calculate_symbol_key("a")) + "].push"), 2u);
    // Rendering again for another caller gives the same text, so writing a page uses up no
    // samples. The two checks after it hold the circular store type and the member function to the
    // same output.
    EXPECT_EQ(Page(store, 2), page);
    EXPECT_EQ(Page(static_cast<const zur::metrics::CircularMetricsData&>(store)), page);
    std::ostringstream member;
    store.dump_to_html(member, 9);
    EXPECT_EQ(member.str(), page);
}

TEST(MetricsPage, SingleValueStoreOnePointEach)
{
    SingleValueMetricsData store;
    const uint64_t m = store.get_symbol_key("m");
    store.add_labels(std::map<std::string, std::string>{});
    // Each append replaces the one before, so only timestamp 3000 with value 3 is left. The page
    // shows it as x 3, the timestamp divided by 1000.
    for (uint64_t i = 1; i <= 3; ++i)
        store.get_timeseries_impl<UInt64Tag, 0>(m, 0).append(1000 * i, i);
    const std::string page = Page(store);
    EXPECT_EQ(Count(page, "data: [{x: 3, y: 3}]"), 2u);
}

// The embedded library texts are the pinned files the digests name.
TEST(MetricsPage, LibraryTextsMatchTheirDigests)
{
    const char* const* m = MetricsJavaScript::getAllModules();
    const char* files[] = {"chart.umd.js", "chartjs-adapter-date-fns.bundle.min.js",
                           "chartjs-plugin-zoom.min.js"};
    std::ifstream digests(ZUR_TEST_SOURCE_DIR "/src/web/vendor.sha256");
    std::map<std::string, std::string> expected;
    std::string digest, name;
    // Each line of the digest file is a digest, white space and a file name. Reading word by word
    // needs names without spaces, and a repeated name would keep its last digest.
    while (digests >> digest >> name)
        expected[name] = digest;
    for (int i = 0; i < 3; ++i) {
        const std::string path = testing::TempDir() + "/" + files[i];
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before sha256sum opens it.
        std::ofstream(path, std::ios::binary) << m[i];
        FILE* pipe = popen(("sha256sum " + path).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        // sha256sum prints 64 hexadecimal digits and then the path, so only the first 64
        // characters are compared. A file without an entry in the digest list makes at() throw,
        // which also fails the test.
        EXPECT_EQ(std::string(line).substr(0, 64), expected.at(files[i])) << files[i];
    }
    EXPECT_NE(std::string(m[0]).find("4.4.1"), std::string::npos);
    // Index 3 is the first module after the three libraries, so this notices a change in the order
    // of the modules.
    EXPECT_NE(std::string(m[3]).find("function getNextColor()"), std::string::npos);
}

} // namespace
