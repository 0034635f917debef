/*
 * Exercises the text side of the stores: labels are added as name and value texts, kept as symbol
 * keys, and read back as maps, signatures, group names or parallel vectors. The chart tests write
 * JavaScript statements from one series and check the text, the number of points kept and, through
 * node, how the label reads back. Captured log messages serve as evidence where a lookup fails
 * without throwing.
 */
#include "metrics/zur_metrics_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/captured_log.h"
#include "metrics/zur_chart_text.h"

namespace {

using zur::data::metrics::UInt64Tag;
using zur::metrics::HistogramBuckets;
using zur::metrics::MetricsData;
using zur::metrics::SingleValueMetricsData;
using zur::test::CapturedLog;
using Labels = std::map<std::string, std::string>;

TEST(LabelQueries, HistogramBucketsGroupByHistogram)
{
    MetricsData store;
    const uint64_t bucket = store.get_symbol_key("lat_bucket");
    const uint64_t a = store.add_labels(Labels{{"job", "a"}, {"le", "0.5"}});
    const uint64_t b = store.add_labels(Labels{{"le", "1"}, {"job", "a"}});
    const uint64_t c = store.add_labels(Labels{{"job", "b"}, {"le", "1"}, {"dc", ""}});
    const uint64_t none = store.add_labels(Labels{});
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    // The stale group shows that the call drops what the map held before.
    std::unordered_map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> groups{{"stale", {}}};
    // The group name is the metric without _bucket, then the labels without le, so the bounds 0.5
    // and 1 of job a both fall into lat|job=a. The entry with no labels joins no group but still
    // counts among the 4.
    store.group_histogram_buckets({{bucket, a}, {bucket, b}, {bucket, c}, {bucket, none}}, groups);
    using Ids = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(groups, (std::unordered_map<std::string, Ids>{{"lat|job=a", {{bucket, a}, {bucket, b}}},
                                                            {"lat|job=b", {{bucket, c}}}}));
    EXPECT_EQ(CapturedLog::count("[zur typed metrics data] Failed to get labels for metric: lat_bucket"), 1u);
    EXPECT_EQ(CapturedLog::count("[zur typed metrics data] Grouped 4 histogram bucket metrics into 2 groups"),
              1u);
    zur_set_log_func(nullptr, 0);
    // An empty value is left out of the text labels.
    EXPECT_EQ(store.get_labels(c), (std::unordered_map<std::string, std::string>{{"job", "b"}, {"le", "1"}}));
    EXPECT_EQ(store.get_labels(std::make_pair(bucket, c)).size(), 2u);
    EXPECT_TRUE(store.get_labels(uint64_t{12345}).empty());
    EXPECT_EQ(store.get_labels_signature(c), "job=b|le=1");
    EXPECT_EQ(store.get_labels_signature(none), "");
}

TEST(LabelQueries, LabelsInUseAndTheirTexts)
{
    SingleValueMetricsData store;
    const uint64_t host = store.get_symbol_key("host"), port = store.get_symbol_key("port");
    const uint64_t x = store.get_symbol_key("x"), y = store.get_symbol_key("y"),
                   one = store.get_symbol_key("1");
    store.add_labels(Labels{{"host", "x"}});
    const uint64_t second = store.add_labels(Labels{{"host", "y"}, {"port", "1"}});
    std::vector<uint64_t> names{7}, values{8};
    store.get_all_labels(names, values);
    // The entry already there plus one pair for each distinct name, host and port, makes 3. Host
    // has the values x and y, and either may be reported.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], 7u); // appended after what was there
    std::map<uint64_t, uint64_t> all;
    for (size_t i = 1; i < names.size(); ++i)
        all[names[i]] = values[i];
    EXPECT_EQ(all.at(port), one);
    EXPECT_TRUE(all.at(host) == x || all.at(host) == y);

    zur::metrics::SingleValueMetricsData::LabelSet ids;
    EXPECT_TRUE(store.get_labels(second, ids));
    // The failed lookup leaves ids as it was, so the port label is still there for the texts
    // below.
    EXPECT_FALSE(store.get_labels(uint64_t{99}, ids));
    ids[host] = 4242; // a value without a symbol
    std::vector<std::string> texts, valueTexts;
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    store.get_label_names_and_values(ids, texts, valueTexts);
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_EQ(valueTexts.size(), 2u);
    const size_t h = texts[0] == "host" ? 0 : 1;
    // A missing symbol gives an empty text rather than no entry, which keeps names and values at
    // equal positions.
    EXPECT_EQ(valueTexts[h], "");
    EXPECT_EQ(valueTexts[1 - h], "1");
    EXPECT_EQ(CapturedLog::count(
                  "[zur typed metrics data] Failed to get label value: Symbol not found for key: 4242"),
              1u);
    zur_set_log_func(nullptr, 0);

    // Translation interns the texts in the other store; release drops them.
    SingleValueMetricsData other;
    const auto translated = store.translate_labels_to_derivative_table(second, other);
    EXPECT_EQ(other.get_symbol_name(translated.at(other.calculate_symbol_key("port"))), "1");
    // The translation took references in the other store and nothing else holds them there, so
    // releasing them must leave its symbol table empty.
    other.decrement_label_ref_counts(translated);
    EXPECT_TRUE(other.symbol_table.symbols.empty());
}

// A derivative suffix is enough without data, while a plain name counts once a histogram of
// exactly that name is stored; the prefix la does not match lat.
TEST(LabelQueries, IsHistogram)
{
    SingleValueMetricsData store;
    EXPECT_TRUE(store.is_histogram("x_count"));
    EXPECT_FALSE(store.is_histogram("lat"));
    zur::metrics::NativeHistogram h;
    h.name = "lat";
    h.timestamp = 1;
    store.add_histogram_data_point(h);
    EXPECT_TRUE(store.is_histogram("lat"));
    EXPECT_FALSE(store.is_histogram("la"));
}

std::vector<uint64_t> Iota(uint64_t n, uint64_t scale)
{
    std::vector<uint64_t> v(n);
    for (uint64_t i = 0; i < n; ++i)
        v[i] = i * scale;
    return v;
}

// Counts the points of the first data array found after from. The loop begins at the opening of
// the array, which is not a point itself, and ends at its closing bracket, so points of a later
// array are left out.
size_t Points(const std::string& text, size_t from)
{
    const size_t open = text.find("  data: [", from), close = text.find(']', open);
    size_t n = 0;
    for (size_t p = open; p < close; p = text.find("{x: ", p + 1))
        if (text.compare(p, 4, "{x: ") == 0) ++n;
    return n;
}

TEST(ChartSeries, StatementsAndPointSelection)
{
    MetricsData store;
    std::ostringstream out;
    // Three points lie under both limits, so both arrays hold them all. Microseconds become
    // milliseconds by dropping the rest: 1700000002999999 gives 1700000002999.
    store.write_chart_series(out, 7, "a=x, b=y", {5, 6, 7},
                             {1700000000123456, 1700000001123456, 1700000002999999}, 142, 426);
    EXPECT_EQ(out.str(), R"(if (!originalMetricsData[7]) originalMetricsData[7] = [];
originalMetricsData[7].push({
  label: 'a=x, b=y',
  originalDataPointsCount: 3,
  data: [{x: 1700000000123, y: 5}, {x: 1700000001123, y: 6}, {x: 1700000002999, y: 7}]
});
if (!metricsData[7]) metricsData[7] = [];
metricsData[7].push({
  label: 'a=x, b=y',
  originalDataPointsCount: 3,
  data: [{x: 1700000000123, y: 5}, {x: 1700000001123, y: 6}, {x: 1700000002999, y: 7}],
  borderColor: getNextColor(),
  backgroundColor: getNextColor().replace('1)', '0.1)'),
  fill: false,
  tension: 0.1,
  pointRadius: 3,
  pointHoverRadius: 6,
  pointHitRadius: 10,
  pointStyle: 'circle',
  pointBackgroundColor: 'rgba(255,255,255,0.8)',
  pointBorderWidth: 2,
  pointHoverBorderWidth: 3
});
)");
    struct Row {
        uint64_t n, visual, reference, points_reference, points_visual;
    };
    // Above the limits the arrays hold exactly 426 and 142 points; 100 points lie under both and
    // are kept whole. Limits of 0 and 1 still give two points, the first and last, and an empty
    // series gives none.
    for (const Row& row : {Row{1000, 142, 426, 426, 142}, Row{100, 142, 426, 100, 100}, Row{5, 0, 1, 2, 2},
                           Row{0, 142, 426, 0, 0}}) {
        std::ostringstream text;
        store.write_chart_series(text, 1, "", Iota(row.n, 3), Iota(row.n, 1000), row.visual, row.reference);
        const std::string s = text.str();
        EXPECT_EQ(Points(s, 0), row.points_reference) << row.n;
        EXPECT_EQ(Points(s, s.find("metricsData[1].push", s.find("});"))), row.points_visual) << row.n;
        if (row.n > 0) {
            const std::string last =
                "{x: " + std::to_string(row.n - 1) + ", y: " + std::to_string(3 * (row.n - 1)) + "}";
            EXPECT_NE(s.find("[{x: 0, y: 0}"), std::string::npos) << row.n;
            // In the first push the data is the last property, so no comma follows it; in the
            // second more properties come after. Both must end on the last sample, x 999 and y
            // 2997 for 1000 points.
            EXPECT_NE(s.find(last + "]\n"), std::string::npos) << row.n;
            EXPECT_NE(s.find(last + "],\n"), std::string::npos) << row.n;
        }
    }
    // Places are spread evenly and rounded down, with both ends kept: for 11 points 3.33 and 6.67
    // become 3 and 6, and the last is 10.
    EXPECT_EQ(zur::metrics::select_chart_points(10, 4), (std::vector<uint64_t>{0, 3, 6, 9}));
    EXPECT_EQ(zur::metrics::select_chart_points(11, 4), (std::vector<uint64_t>{0, 3, 6, 10}));
}

// The statements run in node with stub arrays: the label reads back as it
// was written by the producer, and the page text holds no '<'.
TEST(ChartSeries, HostileLabelsStayOneString)
{
    if (system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // The space after \x7f ends the hex escape, which would otherwise take in the e of end.
    const std::string label = "q='x' \\ \"d\"\nline\r\t</script><script>alert(1)</script>\x01\x7f end";
    MetricsData store;
    std::ostringstream out;
    store.write_chart_series(out, 3, label, {1, 2}, {1000, 2000}, 142, 426);
    const std::string statements = out.str();
    // An HTML parser ends a script element at its closing tag even inside a string, so the label
    // must not bring one in unescaped.
    EXPECT_EQ(statements.find('<'), std::string::npos);
    const std::string path = testing::TempDir() + "/chart_labels.js";
    {
        // The inner scope closes the file, so its text is complete before node reads it.
        std::ofstream js(path);
        js << "var originalMetricsData = {}, metricsData = {};\n"
              "function getNextColor() { return 'rgba(1,2,3,1)'; }\n"
           << statements
           << "process.stdout.write(JSON.stringify([originalMetricsData[3][0].label, metricsData[3][0].label,"
              " metricsData[3][0].data.length]));\n";
    }
    FILE* pipe = popen(("node " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << result;
    const nlohmann::json parsed = nlohmann::json::parse(result);
    EXPECT_EQ(parsed[0].get<std::string>(), label);
    EXPECT_EQ(parsed[1].get<std::string>(), label);
    EXPECT_EQ(parsed[2].get<int>(), 2);
}

} // namespace
