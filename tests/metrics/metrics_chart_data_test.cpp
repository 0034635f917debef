// Chart data of a store: the statements byte for byte, the point choice,
// value texts of every type, and the text run by node as the page runs it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/captured_log.h"
#include "metrics/zur_metrics_data.h"

namespace {

using zur::data::metrics::UInt64Tag;
using zur::metrics::HistogramBuckets;
using zur::metrics::MetricsData;
using zur::metrics::SingleValueMetricsData;
using zur::test::CapturedLog;

// Works for both stores, since they share the writing call. Each pair in ids is a metric key and a
// label set key. The last two arguments limit the points per series: 142 for metricsData and 426
// for originalMetricsData.
template <typename Store>
std::string Chart(const Store& store, const std::vector<std::pair<uint64_t, uint64_t>>& ids)
{
    std::ostringstream out;
    store.write_metrics_data_points(out, 1, ids, 142, 426);
    return out.str();
}

// Points of the statement that follows `marker`, counted by "{x: ".
size_t PointsAfter(const std::string& text, const std::string& marker)
{
    // The search goes from the marker to the next data array and stops at its first closing
    // bracket, which no point contains. A missing marker makes every later find fail too, so the
    // result is 0 rather than a count from another series.
    const size_t at = text.find("data: [", text.find(marker));
    const size_t end = text.find(']', at);
    size_t n = 0;
    for (size_t p = text.find("{x: ", at); p != std::string::npos && p < end; p = text.find("{x: ", p + 1))
        ++n;
    return n;
}

TEST(MetricsChartData, StatementsByteForByte)
{
    MetricsData store;
    store.set_default_capacity(10);
    const uint64_t m = store.get_symbol_key("m");
    const uint64_t set = store.add_labels(std::map<std::string, std::string>{{"host", "a'b"}});
    auto& s = store.get_timeseries_impl<double, 2>(m, set);
    // Times lose their last three digits on output: 1700000000123456 becomes 1700000000123, with
    // the remainder dropped and not rounded.
    s.append(1700000000123456, 0.5);
    s.append(1700000000223456, 1e6);
    EXPECT_EQ(Chart(store, {}), "\n// === Metrics Data ===\n");
    const std::string key = std::to_string(m);
    // Both statements carry this same text, because two points are below either limit. The quote
    // in the label value must come out escaped, or it would end the JavaScript string after a.
    const std::string entry = "  label: 'host=a\\'b',\n  originalDataPointsCount: 2,\n"
                              "  data: [{x: 1700000000123, y: 0.5}, {x: 1700000000223, y: 1e+06}]";
    // The guard before each push creates the array only when the metric has none, so several label
    // sets of one metric collect in the same array. Only the metricsData entry carries the drawing
    // options.
    EXPECT_EQ(Chart(store, {{m, set}}), "\n// === Metrics Data ===\n"
                                        "if (!originalMetricsData[" +
                                            key + "]) originalMetricsData[" + key +
                                            "] = [];\n"
                                            "originalMetricsData[" +
                                            key + "].push({\n" + entry +
                                            "\n});\n"
                                            "if (!metricsData[" +
                                            key + "]) metricsData[" + key +
                                            "] = [];\n"
                                            "metricsData[" +
                                            key + "].push({\n" + entry +
                                            ",\n"
                                            "  borderColor: getNextColor(),\n"
                                            "  backgroundColor: getNextColor().replace('1)', '0.1)'),\n"
                                            "  fill: false,\n"
                                            "  tension: 0.1,\n"
                                            "  pointRadius: 3,\n"
                                            "  pointHoverRadius: 6,\n"
                                            "  pointHitRadius: 10,\n"
                                            "  pointStyle: 'circle',\n"
                                            "  pointBackgroundColor: 'rgba(255,255,255,0.8)',\n"
                                            "  pointBorderWidth: 2,\n"
                                            "  pointHoverBorderWidth: 3\n"
                                            "});\n");
}

TEST(MetricsChartData, PointSelectionAndValueTexts)
{
    MetricsData store;
    store.set_default_capacity(1000);
    const uint64_t many = store.get_symbol_key("many"), few = store.get_symbol_key("few");
    // Times are 1000 to 1000000, so x runs from 1 to 1000 and y is one less than x. That makes the
    // first and last points easy to recognise in the text.
    for (uint64_t i = 0; i < 1000; ++i)
        store.get_timeseries_impl<UInt64Tag, 0>(many, 0).append(1000 * (i + 1), i);
    for (uint64_t i = 0; i < 100; ++i)
        store.get_timeseries_impl<UInt64Tag, 0>(few, 0).append(1000 * (i + 1), i);
    // An empty label map has the key 0, so this stores the set that the series above were already
    // created under.
    store.add_labels(std::map<std::string, std::string>{});
    const std::string text = Chart(store, {{many, 0}});
    EXPECT_EQ(PointsAfter(text, "originalMetricsData[" + std::to_string(many) + "].push"), 426u);
    // The search is case-sensitive, so this marker does not match inside originalMetricsData,
    // where the M is a capital.
    EXPECT_EQ(PointsAfter(text, "metricsData[" + std::to_string(many) + "].push"), 142u);
    EXPECT_NE(text.find("[{x: 1, y: 0}"), std::string::npos);
    // A comma after the bracket means drawing options follow, so this finds the metricsData entry;
    // the next check, without the comma, finds the original one. Together they show that thinning
    // keeps the newest point in both.
    EXPECT_NE(text.find("{x: 1000, y: 999}],\n"), std::string::npos);
    EXPECT_NE(text.find("{x: 1000, y: 999}]\n"), std::string::npos);
    const std::string hundred = Chart(store, {{few, 0}});
    EXPECT_EQ(PointsAfter(hundred, "originalMetricsData["), 100u);
    // The leading newline skips the guard, where the name stands behind "if (!", and lands on the
    // push statement. With 100 points under both limits nothing is thinned out.
    EXPECT_EQ(PointsAfter(hundred, "\nmetricsData["), 100u);

    // Value texts: signed, the largest unsigned, shortest exact doubles,
    // non-finite doubles as JavaScript names.
    struct Row {
        std::function<void(MetricsData&, uint64_t)> fill;
        // The closing brace belongs to the expected text so that the whole number must match and
        // not just its first digits.
        std::string y;
    };
    const Row rows[] = {
        {[](MetricsData& s, uint64_t m) { s.get_timeseries_impl<long, 1>(m, 0).append(1000, -5); }, "y: -5}"},
        {[](MetricsData& s, uint64_t m) {
             s.get_timeseries_impl<UInt64Tag, 0>(m, 0).append(1000, std::numeric_limits<uint64_t>::max());
         },
         "y: 18446744073709551615}"},
        {[](MetricsData& s, uint64_t m) {
             s.get_timeseries_impl<zur::data::metrics::Bit64Tag, 5>(m, 0).append(1000, 6);
         },
         "y: 6}"},
        {[](MetricsData& s, uint64_t m) { s.get_timeseries_impl<double, 2>(m, 0).append(1000, 123456789.5); },
         "y: 123456789.5}"},
        {[](MetricsData& s, uint64_t m) {
             s.get_timeseries_impl<double, 2>(m, 0).append(1000, std::nan(""));
         },
         "y: NaN}"},
        {[](MetricsData& s, uint64_t m) {
             s.get_timeseries_impl<double, 2>(m, 0).append(1000, -std::numeric_limits<double>::infinity());
         },
         "y: -Infinity}"},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Each row gets a metric of its own, because a metric that is registered with one value
        // type refuses series of another.
        const uint64_t m = store.get_symbol_key("v" + std::to_string(n++));
        row.fill(store, m);
        EXPECT_NE(Chart(store, {{m, 0}}).find(row.y), std::string::npos) << row.y;
    }
}

TEST(MetricsChartData, WhatIsNotWritten)
{
    CapturedLog::install();
    MetricsData store;
    const uint64_t set = store.add_labels(std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}});
    const uint64_t text = store.get_symbol_key("text"), hist = store.get_symbol_key("hist");
    const uint64_t ok = store.get_symbol_key("ok"), never = store.get_symbol_key("never");
    store.get_timeseries_impl<std::string, 4>(text, set).append(1000, "s");
    store.get_timeseries_impl<HistogramBuckets, 3>(hist, set).append(1000, HistogramBuckets{});
    store.get_timeseries_impl<UInt64Tag, 0>(ok, set).append(1000, 1);
    // The list holds a text series, a histogram, a known metric under an unknown label set, a
    // metric without series, and last a pair that can be drawn. The unusable entries must not stop
    // the writer before it reaches that one.
    const std::string out = Chart(store, {{text, set}, {hist, set}, {ok, 12345}, {never, set}, {ok, set}});
    EXPECT_EQ(out.find("[" + std::to_string(text) + "]"), std::string::npos);
    EXPECT_EQ(out.find("[" + std::to_string(hist) + "]"), std::string::npos);
    EXPECT_EQ(out.find("[" + std::to_string(never) + "]"), std::string::npos);
    // The order of the label pairs is left open, so either one is accepted.
    EXPECT_TRUE(out.find("label: 'a=x, b=y'") != std::string::npos ||
                out.find("label: 'b=y, a=x'") != std::string::npos);
    // Comparing the whole snapshot also proves that the other skipped entries leave no captured
    // message.
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{
                  "[zur typed metrics data] Skipping histogram visualization for metric: hist"});

    // A label whose value symbol is gone.
    const uint64_t lost = store.add_labels(std::map<std::string, std::string>{{"gone", "zzz"}});
    // Removes just the value text while the label set still refers to it. The name "gone" remains,
    // yet the whole pair falls back to the placeholder, not only the value.
    store.symbol_table.retain_if([&](uint64_t id) { return id != store.calculate_symbol_key("zzz"); });
    store.get_timeseries_impl<UInt64Tag, 0>(ok, lost).append(1000, 1);
    EXPECT_NE(Chart(store, {{ok, lost}}).find("label: 'unknown_label=unknown_value'"), std::string::npos);
}

TEST(SingleValueChartData, OnePoint)
{
    SingleValueMetricsData store;
    const uint64_t m = store.get_symbol_key("m");
    store.add_labels(std::map<std::string, std::string>{});
    for (uint64_t i = 1; i <= 5; ++i)
        store.get_timeseries_impl<UInt64Tag, 0>(m, 0).append(1000 * i, i);
    const std::string out = Chart(store, {{m, 0}});
    EXPECT_EQ(PointsAfter(out, "originalMetricsData[" + std::to_string(m) + "].push"), 1u);
    // Five samples were appended and only the newest, 5000 with value 5, is left to draw.
    EXPECT_NE(out.find("data: [{x: 5, y: 5}],"), std::string::npos);
}

// The statements run by node beside stubs of the page's globals.
TEST(MetricsChartData, RunsAsJavaScript)
{
    MetricsData store;
    store.set_default_capacity(4);
    const uint64_t d = store.get_symbol_key("d"), s = store.get_symbol_key("s"),
                   u = store.get_symbol_key("u");
    // The value combines a quote, a closing script tag, an HTML comment opener, a backslash and a
    // newline, each of which can break a string literal or an inline script.
    const uint64_t evil =
        store.add_labels(std::map<std::string, std::string>{{"q", "it's </script><!--\\\n"}});
    store.get_timeseries_impl<double, 2>(d, evil).append(1000, std::nan(""));
    store.get_timeseries_impl<double, 2>(d, evil).append(2000, 2.5);
    store.get_timeseries_impl<long, 1>(s, evil).append(3000, -5);
    store.get_timeseries_impl<UInt64Tag, 0>(u, evil).append(4000, std::numeric_limits<uint64_t>::max());
    const std::string data = Chart(store, {{d, evil}, {s, evil}, {u, evil}});
    // An HTML parser ends an inline script at this text even inside a JavaScript string, so it
    // must not appear in the output at all.
    EXPECT_EQ(data.find("</script"), std::string::npos);
    const std::string path = testing::TempDir() + "/chart_data.js";
    // The unnamed stream closes at the end of this statement, so the file is complete before node
    // opens it. The script turns each y into text because JSON.stringify would write NaN as null.
    std::ofstream(path)
        << "var metricsData = {}, originalMetricsData = {}, colors = 0;\n"
           "function getNextColor() { colors++; return 'rgba(1, 2, 3, 1)'; }\n"
        << data
        << "\nconst show = (o) => Object.keys(o).sort().map((k) => o[k].map((e) => "
           "[e.label, e.originalDataPointsCount, e.data.map((p) => String(p.y))]));\n"
           "console.log(JSON.stringify([show(originalMetricsData), show(metricsData), colors]));\n";
    // Error output is merged into the pipe, so a syntax error reported by node shows up in the
    // failure message below.
    FILE* pipe = popen(("node " + path + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string result;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        result.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << result;
    // Keys sort as text: d, s, u by their ids.
    std::vector<std::pair<uint64_t, std::string>> byKey{
        {d, R"([["q=it's </script><!--\\\n",2,["NaN","2.5"]]])"},
        {s, R"([["q=it's </script><!--\\\n",1,["-5"]]])"},
        {u, R"([["q=it's </script><!--\\\n",1,["18446744073709552000"]]])"}};
    // The script sorts its keys as strings, where "10" comes before "9", so the expected rows need
    // the same order and not the numeric one.
    std::sort(byKey.begin(), byKey.end(),
              [](const auto& a, const auto& b) { return std::to_string(a.first) < std::to_string(b.first); });
    std::string one = "[";
    for (size_t i = 0; i < byKey.size(); ++i)
        one += (i ? "," : "") + byKey[i].second;
    one += "]";
    // The two lists are equal because no series is long enough to be thinned. The 6 comes from
    // three series that each ask for a colour twice, for the border and the background. The
    // largest unsigned value reads ...552000 since JavaScript rounds it to a double.
    EXPECT_EQ(result, "[" + one + "," + one + ",6]\n");
}

} // namespace
