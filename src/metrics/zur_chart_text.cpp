/*
 * Turns sampled series into JavaScript statements for a chart page. write_chart_statements()
 * assembles two statements in one string, a reference copy and a display copy, each thinned by
 * select_chart_points() to its own limit and filled in by WritePoints(). The value text comes from
 * a callback, so series of different number types can share that path. No state is kept between
 * calls: the append helpers add to the caller's string, and the stream gets the finished text at
 * the end.
 */
#include "metrics/zur_chart_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/zur_float_text.h"

namespace zur::metrics {

std::string escape_js_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a UTF-8 byte of 0x80 or more may be negative as a plain char and would
        // then pass the < 0x20 test; this way it is copied unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7f || c == '<') {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", u);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::vector<uint64_t> select_chart_points(uint64_t n, uint64_t limit)
{
    // With a limit of 0 or 1 the divisor limit - 1 below would wrap or be zero.
    limit = std::max<uint64_t>(limit, 2);
    std::vector<uint64_t> picked;
    if (n <= limit) {
        picked.reserve(n);
        for (uint64_t i = 0; i < n; ++i)
            picked.push_back(i);
        return picked;
    }
    picked.reserve(limit);
    picked.push_back(0);
    // Here n exceeds limit, so step is above 1 and truncating the products gives rising, distinct
    // indexes. For n = 10 and limit = 5 step is 2.25 and the result is 0, 2, 4, 6, 9.
    const double step = static_cast<double>(n - 1) / static_cast<double>(limit - 1);
    for (uint64_t i = 1; i + 1 < limit; ++i)
        picked.push_back(static_cast<uint64_t>(static_cast<double>(i) * step));
    // Added directly, so that truncation cannot lose the end of the series.
    picked.push_back(n - 1);
    return picked;
}

void append_js_double(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        char text[zur::common::kFloatTextSize];
        out.append(text, zur::common::formatGeneralFloat(text, value, false));
    }
}

void append_js_integer(std::string& out, uint64_t value)
{
    // Room for the 20 digits of the largest value; to_chars writes no terminator, so its end
    // pointer bounds the append.
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void append_js_integer(std::string& out, int64_t value)
{
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

namespace {

void WritePoints(std::string& out, const std::vector<uint64_t>& picked,
                 const std::vector<uint64_t>& timestamps,
                 const std::function<void(std::string&, uint64_t)>& value)
{
    bool first = true;
    for (uint64_t i : picked) {
        if (!first) out += ", ";
        first = false;
        out += "{x: ";
        // Integer division drops the remainder: 1999 becomes 1.
        append_js_integer(out, timestamps[i] / 1000);
        out += ", y: ";
        value(out, i);
        out += '}';
    }
}

} // namespace

void write_chart_statements(std::ostream& out, uint64_t key, const std::string& label, uint64_t n,
                            const std::vector<uint64_t>& timestamps, uint64_t visual_limit,
                            uint64_t reference_limit,
                            const std::function<void(std::string&, uint64_t)>& value)
{
    // WritePoints() reads timestamps[i] unchecked, so the indexes are capped at the timestamps
    // present; the count in head still reports the full n.
    const uint64_t points = std::min<uint64_t>(n, timestamps.size());
    std::string k, count;
    append_js_integer(k, key);
    append_js_integer(count, n);
    const std::string head =
        "  label: '" + escape_js_string(label) + "',\n  originalDataPointsCount: " + count + ",\n  data: [";
    std::string text;
    // A capacity estimate, not a bound: the string grows past it when needed.
    text.reserve(256 + 64 * std::min<uint64_t>(points, reference_limit + visual_limit));
    // Creating the array just when it is absent lets several series collect under one key.
    text += "if (!originalMetricsData[" + k + "]) originalMetricsData[" + k + "] = [];\n";
    text += "originalMetricsData[" + k + "].push({\n" + head;
    WritePoints(text, select_chart_points(points, reference_limit), timestamps, value);
    text += "]\n});\n";
    text += "if (!metricsData[" + k + "]) metricsData[" + k + "] = [];\n";
    text += "metricsData[" + k + "].push({\n" + head;
    WritePoints(text, select_chart_points(points, visual_limit), timestamps, value);
    text += "],\n"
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
            "});\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void write_unsigned_chart_statements(std::ostream& out, uint64_t key, const std::string& label,
                                     const std::vector<uint64_t>& values,
                                     const std::vector<uint64_t>& timestamps, uint64_t visual_limit,
                                     uint64_t reference_limit)
{
    // n is values.size(), so an index handed back to the callback stays within values.
    write_chart_statements(out, key, label, values.size(), timestamps, visual_limit, reference_limit,
                           [&](std::string& o, uint64_t i) { append_js_integer(o, values[i]); });
}

} // namespace zur::metrics
