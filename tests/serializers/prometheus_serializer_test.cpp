/*
 * Builds small counter sets over hand-filled memory blocks, renders them through
 * PrometheusSerializer into string streams and compares the exposition text, mostly byte for byte.
 * Many results also go to PromtoolAccepts, and two are read back through PythonSamples. Tests that
 * change a setting put it in the environment before constructing the serializer, and remove it
 * afterwards where later tests would otherwise inherit it. The environment, the TYPE-line cache,
 * the log callback and the clock offset belong to the whole process, while the record of TYPE
 * names already written belongs to one serializer.
 */
#include "serializers/zur_prometheus_serializer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "prometheus_fixture.h"
#include "sets/zur_lookup.h"

namespace {

using zur::data::Counter;
using zur::data::CounterSet;
using zur::prometheus::Tag;
using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;
using zur::test::PromtoolAccepts;
using zur::test::PythonSamples;

// The label settings are read once per process: this program runs with
// the type name label on.
const bool kEnvironment = [] {
    // This runs during static initialization, before main and so before a test can construct a
    // serializer. Setting the variable inside a test could come after the one read and have no
    // effect. The data_type label in the expected texts depends on it.
    setenv("PROMETHEUS_USE_TYPENAME_AS_LABEL", "1", 1);
    return true;
}();

// Microseconds since the epoch. Output timestamps are whole milliseconds, cut and not rounded:
// 1700000000123456 is printed as 1700000000123.
constexpr uint64_t kTime = 1700000000123456ULL;

// Returns the same row for every tag, counter set and data block, so the labels in the output
// depend only on how the serializer filters the row.
class FixedMetadata : public zur::data::MetadataStorage {
public:
    explicit FixedMetadata(std::map<std::string, std::string> row) : row_(std::move(row)) {}
    std::map<std::string, std::string> getMetadata(const std::string&, const CounterSet&,
                                                   const zur_counters_data_t*) const override
    {
        return row_;
    }

private:
    std::map<std::string, std::string> row_;
};

// Keeps a counter set together with a block that matches it. The offsets given to MakeCounter and
// to put must agree: rx_bytes occupies bytes 16 to 23, temp 24 to 31 and the label counter port 32
// to 35. A running sum is typed as counter and an absolute value as gauge.
struct PortSet {
    CounterSet set;
    Block block;

    PortSet()
        : set(MakeSet("port_counters",
                      {MakeCounter("rx_bytes", 16, ZUR_BUILTIN_UINT64, ZUR_COUNTING_RUNNING_SUM),
                       MakeCounter("temp", 24, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE)},
                      {MakeCounter("port", 32, ZUR_BUILTIN_UINT32)}))
    {
        block.put<uint64_t>(16, 1234).put<uint64_t>(24, 45).put<uint32_t>(32, 1);
    }
};

TEST(PrometheusSerializer, WorkedExampleByteForByte)
{
    ASSERT_TRUE(kEnvironment);
    PortSet p;
    std::ostringstream out;
    PrometheusSerializer s(false, true, true, false, nullptr, out, false);
    // Both calls go to one serializer, so the TYPE lines come out with the first call only. The
    // second call is one million microseconds later, which moves the printed time from
    // 1700000000123 to 1700000001123.
    s.serializeCounterSet("node7", Tag("t1"), p.set, p.block.data(), kTime);
    p.block.put<uint64_t>(16, 1300);
    s.serializeCounterSet("node7", Tag("t1"), p.set, p.block.data(), kTime + 1000000);
    const std::string expected =
        R"(# TYPE rx_bytes counter
# TYPE temp gauge
rx_bytes{data_type="port_counters",source="node7",tag="t1",port="1"}  1234 1700000000123
temp{data_type="port_counters",source="node7",tag="t1",port="1"}  45 1700000000123
rx_bytes{data_type="port_counters",source="node7",tag="t1",port="1"}  1300 1700000001123
temp{data_type="port_counters",source="node7",tag="t1",port="1"}  45 1700000001123
)";
    EXPECT_EQ(out.str(), expected);
    EXPECT_TRUE(PromtoolAccepts(out.str()));
    // Parsing the text back checks the label values and numbers independently of spacing. The
    // timestamps do not appear in this form.
    EXPECT_EQ(PythonSamples(out.str()),
              "rx_bytes{data_type=port_counters,source=node7,tag=t1,port=1} 1234.0\n"
              "temp{data_type=port_counters,source=node7,tag=t1,port=1} 45.0\n"
              "rx_bytes{data_type=port_counters,source=node7,tag=t1,port=1} 1300.0\n"
              "temp{data_type=port_counters,source=node7,tag=t1,port=1} 45.0\n");
}

// A metric name may have only one TYPE line in an output, even when two counter sets disagree
// about its type. The set rendered first decides: shared is a delta in a, giving counter, and
// absolute in b, giving gauge.
TEST(PrometheusSerializer, TypeLinesOncePerNameAndOutputAcrossCounterSets)
{
    CounterSet a = MakeSet("a", {MakeCounter("shared", 16, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA),
                                 MakeCounter("only_a", 24, ZUR_BUILTIN_UINT64)});
    CounterSet b = MakeSet("b", {MakeCounter("shared", 16, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE)});
    Block block;
    block.put<uint64_t>(16, 7).put<uint64_t>(24, 8);
    // Both orders are needed, because a fixed preference for one of the types would pass in a
    // single order.
    for (bool aFirst : {true, false}) {
        std::ostringstream out;
        PrometheusSerializer s(false, false, false, false, nullptr, out, false);
        const CounterSet& first = aFirst ? a : b;
        const CounterSet& second = aFirst ? b : a;
        s.serializeCounterSet("", Tag(), first, block.data(), kTime);
        s.serializeCounterSet("", Tag(), second, block.data(), kTime);
        s.serializeCounterSet("", Tag(), first, block.data(), kTime);
        const std::string text = out.str();
        // Position 0 shows that the text opens with the TYPE line, and the next search, starting
        // at 1, shows that it is the only one.
        EXPECT_EQ(text.find("# TYPE shared"), 0u) << text;
        EXPECT_EQ(text.find("# TYPE shared", 1), std::string::npos) << text;
        EXPECT_NE(text.find(aFirst ? "# TYPE shared counter\n" : "# TYPE shared gauge\n"), std::string::npos);
        // When b goes first, only_a appears only in the second call, so its TYPE line has to be
        // written in the middle of the output, still ahead of its first sample. The brace in the
        // second pattern keeps it from matching the TYPE line itself.
        EXPECT_LT(text.find("# TYPE only_a gauge\n"), text.find("only_a{"));
        EXPECT_TRUE(PromtoolAccepts(text));
    }
}

// Covers the layout around labels: a sample with labels has two spaces after the closing brace,
// and one without labels has no braces and a single space. The empty type name, source and tag add
// no labels of their own.
TEST(PrometheusSerializer, BracesBlanksAndOwnLabels)
{
    // With this setting at 0 the eight-byte string counter label_text appears neither as a label
    // nor as a sample. The one-byte char counter code is still printed as a number, -3.
    setenv("PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS", "0", 1);
    Counter own = MakeCounter("errors", 16, ZUR_BUILTIN_UINT32);
    own.labels_ = {};
    own.labels_.append("lane", "2", true);
    Counter clash = MakeCounter("drops", 20, ZUR_BUILTIN_UINT32);
    clash.labels_ = {};
    // This label clashes with the serializer's own source label. It survives in the first
    // rendering, where the source is empty, and gives way to n1 in the second.
    clash.labels_.append("source", "other", true);
    clash.labels_.append("lane", "3", true);
    Counter plain = MakeCounter("up", 24, ZUR_BUILTIN_BOOL);
    Counter one = MakeCounter("code", 25, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 1);
    Counter text = MakeCounter("label_text", 26, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 8);
    CounterSet set = MakeSet("", {own, clash, plain, one, text});
    Block block;
    block.put<uint32_t>(16, 5).put<uint32_t>(20, 6).put<uint8_t>(24, 1).put<int8_t>(25, -3).text(26, "abc",
                                                                                                 4);

    std::ostringstream bare;
    PrometheusSerializer s(false, false, false, false, nullptr, bare, false);
    s.serializeCounterSet("", Tag(), set, block.data(), 999);
    EXPECT_EQ(bare.str(), R"(# TYPE errors gauge
# TYPE drops gauge
# TYPE up gauge
# TYPE code gauge
errors{lane="2"}  5
drops{source="other",lane="3"}  6
up 1
code -3
)");
    EXPECT_TRUE(PromtoolAccepts(bare.str()));

    std::ostringstream labelled;
    PrometheusSerializer t(false, true, false, false, nullptr, labelled, false);
    // 999 microseconds is less than one millisecond, so the timestamp is printed as 0 and not left
    // out.
    t.serializeCounterSet("n1", Tag(), set, block.data(), 999);
    const std::string text2 = labelled.str();
    EXPECT_NE(text2.find("drops{source=\"n1\",lane=\"3\"}  6 0\n"), std::string::npos) << text2;
    EXPECT_NE(text2.find("up{source=\"n1\"}  1 0\n"), std::string::npos) << text2;
    EXPECT_TRUE(PromtoolAccepts(text2));
}

// Sends one awkward string through five routes: type name, source, tag and label counter in the
// first rendering, and metadata in the second. Each route must apply the same escaping, or a quote
// or newline would break the line format.
TEST(PrometheusSerializer, HostileLabelValuesFromEverySourceAreEscaped)
{
    setenv("PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS", "1", 1);
    // Holds a quote, a backslash followed by the letter n, a real newline, a tab and the byte
    // 0xff, which is not valid UTF-8. The backslash pair and the newline must stay distinct: the
    // first becomes two backslashes and n, the second one backslash and n. The tab passes
    // unchanged and 0xff becomes the three-byte replacement character.
    const std::string hostile = "q\"b\\n\nt\tx\xff";
    const std::string escaped = "q\\\"b\\\\n\\nt\tx\xEF\xBF\xBD";
    Counter labelText = MakeCounter("ifname", 40, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 16);
    Counter text = MakeCounter("desc", 56, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 16);
    CounterSet set = MakeSet(hostile, {MakeCounter("v", 16, ZUR_BUILTIN_UINT64), text}, {labelText});
    Block block;
    // The length given to text counts the terminating zero. The desc value already carries quotes,
    // and these serve as the label's quotes instead of being escaped inside a second pair.
    block.put<uint64_t>(16, 3).text(40, hostile.c_str(), hostile.size() + 1).text(56, "\"N/A\"", 6);
    std::ostringstream out;
    PrometheusSerializer s(false, false, true, false, nullptr, out, false);
    s.serializeCounterSet(hostile, Tag(hostile), set, block.data(), kTime);
    unsetenv("PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS");
    EXPECT_EQ(out.str(), "# TYPE v gauge\nv{data_type=\"" + escaped + "\",source=\"" + escaped + "\",tag=\"" +
                             escaped + "\",ifname=\"" + escaped + "\",desc=\"N/A\"}  3\n");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
    // Unescaping restores the original string except for the invalid byte, which stays the
    // replacement character.
    const std::string read = "q\"b\\n\nt\tx\xEF\xBF\xBD";
    EXPECT_EQ(PythonSamples(out.str()), "v{data_type=" + read + ",source=" + read + ",tag=" + read +
                                            ",ifname=" + read + ",desc=N/A} 3.0\n");

    // Only rack should get through. The names a.b and x-y contain characters not allowed in a
    // label name, data_type is already taken by the type name, and a label with an empty value is
    // dropped.
    FixedMetadata metadata(
        {{"rack", hostile}, {"a.b", "x"}, {"x-y", "y"}, {"data_type", "dup"}, {"empty", ""}});
    std::ostringstream meta;
    PrometheusSerializer m(true, false, true, false, &metadata, meta, false);
    m.serializeCounterSet("src", Tag("t"), set, block.data(), kTime);
    // Metadata labels only (the default): no source, tag or counter labels;
    // bad names left out, a repeated name written once.
    EXPECT_EQ(meta.str(), "# TYPE v gauge\nv{data_type=\"" + escaped + "\",rack=\"" + escaped + "\"}  3\n");
    EXPECT_TRUE(PromtoolAccepts(meta.str()));
}

// Shows the precedence when a label name occurs more than once: the serializer's own labels come
// first, then the set's label counters, then the labels of the single counter. Here source stays
// node and not x, hca stays brx5_0 and not brx5_1, and port, which has no rival, is kept.
TEST(PrometheusSerializer, RepeatedLabelNamesKeepTheFirst)
{
    Counter constant = MakeCounter("source", 0, 0);
    constant.label_name_ = "source";
    // A constant value replaces reading from the block, so the offset and type of 0 given above do
    // not matter.
    constant.constant_value_ = "x";
    Counter hca = MakeCounter("hca", 0, 0);
    hca.label_name_ = "hca";
    hca.constant_value_ = "brx5_0";
    Counter value = MakeCounter("rcv", 16, ZUR_BUILTIN_UINT64);
    value.labels_ = {};
    value.labels_.append("hca", "brx5_1", true);
    value.labels_.append("port", "1", true);
    CounterSet set = MakeSet("t", {value}, {constant, hca});
    Block block;
    block.put<uint64_t>(16, 9);
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    s.serializeCounterSet("node", Tag(), set, block.data(), kTime);
    EXPECT_EQ(out.str(),
              "# TYPE rcv gauge\nrcv{data_type=\"t\",source=\"node\",hca=\"brx5_0\",port=\"1\"}  9\n");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

// Separates two ways of being left out. A counter whose type cannot be printed as a sample, such
// as wide or bad, gets neither a TYPE line nor a sample. A counter with a usable type but a value
// that is not a number, such as word, keeps its TYPE line and loses only the sample.
TEST(PrometheusSerializer, UnprintableTypesAndValuesAreLeftOut)
{
    Counter wide = MakeCounter("wide", 16, ZUR_BUILTIN_UINT128);
    Counter bad = MakeCounter("bad", 32, 30);
    Counter word = MakeCounter("word", 40, ZUR_BUILTIN_UINT64);
    word.constant_value_ = "Down";
    Counter number = MakeCounter("number", 40, ZUR_BUILTIN_UINT64);
    // Infinity is a valid sample value in the text format, so this constant is printed where Down
    // is not.
    number.constant_value_ = "-Inf";
    // The same 128-bit type that is refused as a sample value is accepted as a label, where it is
    // printed as hex digits. The label of unknown type 31 is dropped without affecting the
    // samples.
    Counter guid = MakeCounter("guid_label", 16, ZUR_BUILTIN_UINT128);
    guid.label_name_ = "guid";
    Counter badLabel = MakeCounter("bad_label", 32, 31);
    badLabel.label_name_ = "bad_label";
    CounterSet set =
        MakeSet("t", {wide, bad, word, number, MakeCounter("ok", 48, ZUR_BUILTIN_UINT64)}, {guid, badLabel});
    Block block;
    // Ascending bytes make the order visible: the guid label must read 00 01 02 up to 0f, in
    // memory order.
    for (int i = 0; i < 16; ++i)
        block.bytes[16 + i] = static_cast<unsigned char>(i);
    block.put<uint64_t>(48, 1);
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    s.serializeCounterSet("", Tag(), set, block.data(), kTime);
    EXPECT_EQ(out.str(), R"(# TYPE word gauge
# TYPE number gauge
# TYPE ok gauge
number{data_type="t",guid="0x000102030405060708090a0b0c0d0e0f"}  -Inf
ok{data_type="t",guid="0x000102030405060708090a0b0c0d0e0f"}  1
)");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

// The largest value of an unsigned type, and -1 for a double, stand for no data under this
// setting. As a sample they become NaN, and as a label N/A, with a single pair of quotes although
// quoting of N/A is switched on as well.
TEST(PrometheusSerializer, ConvertMaxToNaGivesNaNValuesAndNaLabels)
{
    setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1", 1);
    setenv("ZUR_PROMETHEUS_QUOTE_NA", "1", 1);
    Counter state = MakeCounter("state", 24, ZUR_BUILTIN_UINT32);
    state.label_name_ = "state";
    CounterSet set = MakeSet(
        "t", {MakeCounter("v", 16, ZUR_BUILTIN_UINT64), MakeCounter("d", 28, ZUR_BUILTIN_DOUBLE)}, {state});
    Block block;
    block.put<uint64_t>(16, UINT64_MAX).put<uint32_t>(24, UINT32_MAX).put<double>(28, -1.0);
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    // The variables are removed before anything is rendered and the conversion still happens, so
    // the settings in force are those found at construction.
    unsetenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA");
    unsetenv("ZUR_PROMETHEUS_QUOTE_NA");
    s.serializeCounterSet("", Tag(), set, block.data(), kTime);
    EXPECT_EQ(out.str(), R"(# TYPE v gauge
# TYPE d gauge
v{data_type="t",state="N/A"}  NaN
d{data_type="t",state="N/A"}  NaN
)");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

// Accepts whatever data it is given. A match means that the counter set is suppressed.
class AlwaysMatch : public zur::data::DataFilter {
public:
    bool match(unsigned long, const void*) const override { return true; }
};

TEST(PrometheusSerializer, ValueFilterAndSkipValues)
{
    PortSet p;
    // The filter applies to the set as a whole: when it matches, even the TYPE lines are not
    // written.
    p.set.value_filter_ = std::make_shared<AlwaysMatch>();
    std::ostringstream filtered;
    PrometheusSerializer f(false, false, false, false, nullptr, filtered, false);
    f.serializeCounterSet("", Tag(), p.set, p.block.data(), kTime);
    EXPECT_EQ(filtered.str(), "");

    // The list is split at commas, and empty items are dropped but spaces are kept. The item with
    // a leading space therefore does not equal the printed value 1234, and rx_bytes stays in the
    // output.
    setenv("PROMETHEUS_SKIP_COUNTER_VALUES", ",45,,N/A, 1234,", 1);
    PortSet q;
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    unsetenv("PROMETHEUS_SKIP_COUNTER_VALUES");
    EXPECT_EQ(s.skipCounterValues, (std::set<std::string>{"45", "N/A", " 1234"}));
    s.serializeCounterSet("", Tag(), q.set, q.block.data(), kTime);
    // The value 45 is in the skip list, so temp loses its sample, but its TYPE line remains.
    EXPECT_EQ(out.str(), R"(# TYPE rx_bytes counter
# TYPE temp gauge
rx_bytes{data_type="port_counters",port="1"}  1234
)");
}

TEST(PrometheusSerializer, SettingsOfBothConstructors)
{
    struct LimitRow {
        const char* text;
        uint64_t bytes;
    };
    // The limit is given in units of 1048576 bytes. Leading blanks and trailing text are
    // tolerated, so 2MB counts as 2 and gives 2097152. Unset or non-numeric text gives 0, which
    // means no limit.
    for (const LimitRow& row : std::vector<LimitRow>{
             {nullptr, 0}, {"0", 0}, {"abc", 0}, {"1", 1048576}, {"2MB", 2097152}, {" 3", 3145728}}) {
        if (row.text)
            setenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT", row.text, 1);
        else
            unsetenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT");
        std::ostringstream out;
        PrometheusSerializer s(false, false, false, false, nullptr, out, false);
        EXPECT_EQ(s.payloadSizeLimit, row.bytes) << (row.text ? row.text : "unset");
    }
    unsetenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT");

    std::ostringstream out;
    PrometheusSerializer flags(false, false, false, true, nullptr, out, true);
    EXPECT_EQ(flags.format, zur::data::kFormatGuidLeadingZeros | zur::data::kFormatHexLeading0x |
                                zur::data::kFormatUsecTimestamps | zur::data::kFormatRaw);
    EXPECT_EQ(flags.contentType(), "text/plain;version=0.0.4");
    EXPECT_STREQ(flags.formatName(), "prometheus");

    // The second constructor takes its settings from the options: the format is exactly
    // valueFormat, without the flags that the first constructor combines, and the skip list is
    // split by the same rule as the environment variable.
    zur::data::RenderOptions options;
    options.useLabels = true;
    options.printTimestamps = true;
    options.valueFormat = zur::data::kFormatFixedPoint;
    options.rawValueFields = {"rx"};
    options.skipCounterValues = "0,,1";
    PrometheusSerializer rendered(options, nullptr, out);
    EXPECT_TRUE(rendered.useLabels);
    EXPECT_TRUE(rendered.printTimestamps);
    EXPECT_EQ(rendered.format, zur::data::kFormatFixedPoint);
    EXPECT_EQ(rendered.skipCounterValues, (std::set<std::string>{"0", "1"}));
    Counter rx = MakeCounter("rx", 16, ZUR_BUILTIN_UINT64);
    Counter tx = MakeCounter("tx", 16, ZUR_BUILTIN_UINT64);
    // For a field listed in rawValueFields the bit 0x0800 is added to the given format, so 0x0001
    // becomes 0x0801. Other fields keep their format, and a bit already set stays as it is.
    EXPECT_EQ(rendered.getCounterFormat(rx, 0x0001), 0x0801);
    EXPECT_EQ(rendered.getCounterFormat(tx, 0x0001), 0x0001);
    EXPECT_EQ(rendered.getCounterFormat(rx, 0x0800), 0x0800);
}

// Unsupported operations must throw before writing anything, so the stream still holds just the
// two list lines at the end. An empty string list writes nothing, not even a newline.
TEST(PrometheusSerializer, NotImplementedOperationsAndStringLists)
{
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    s.serializeStringList({});
    s.serializeStringList({"a", "b"});
    EXPECT_EQ(out.str(), "a\nb\n");
    try {
        s.serializePythonEvent("t", CacheContext::CachedEvent());
        // Reached only if the call returns normally, which makes a silent no-op fail the test.
        FAIL() << "no error";
    } catch (const yrn::http::ErrorNotImplemented& e) {
        EXPECT_EQ(static_cast<int>(e.status()), 501);
        EXPECT_STREQ(e.what(), "Prometheus serialization not yet implemented for the Python events");
    }
    try {
        s.serializeGetCollection(0, "p", nullptr, 0, false);
        FAIL() << "no error";
    } catch (const yrn::http::ErrorNotImplemented& e) {
        EXPECT_STREQ(e.what(), "Prometheus serialization not yet implemented for the collection requests");
    }
    EXPECT_EQ(out.str(), "a\nb\n");
}

// The limit is checked when a counter set begins, against the bytes written so far. At 1048575
// bytes the set is still accepted and written in full, although this carries the output past the
// limit; at 1048576 the call throws.
TEST(PrometheusSerializer, PayloadLimitCountsBytesSinceConstruction)
{
    struct Row {
        size_t before;
        bool throws;
    };
    for (const Row& row : std::vector<Row>{{0, false}, {1048575, false}, {1048576, true}, {1048577, true}}) {
        setenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT", "1", 1);
        std::ostringstream out;
        // If these 5000 bytes were counted, the row with 1048575 would throw and the sizes in the
        // error messages would be too large by 5000.
        out << std::string(5000, 'p'); // earlier content of the stream
        PrometheusSerializer s(false, false, false, false, nullptr, out, false);
        unsetenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT");
        // The serializer adds a newline after each string, so a string one byte shorter gives
        // exactly the wanted count. The row with 0 skips this, as 0 - 1 would wrap around.
        if (row.before) s.serializeStringList({std::string(row.before - 1, 'x')});
        PortSet p;
        const size_t size = out.str().size();
        if (row.throws) {
            try {
                s.serializeCounterSet("", Tag(), p.set, p.block.data(), kTime);
                FAIL() << row.before;
            } catch (const yrn::http::ErrorPayloadSizeLimitExceeded& e) {
                EXPECT_EQ(static_cast<int>(e.status()), 413);
                EXPECT_EQ(std::string(e.what()),
                          "Payload size " + std::to_string(row.before) + " exceeded limit 1048576");
            }
            // The rejected call leaves no partial output behind.
            EXPECT_EQ(out.str().size(), size);
        } else {
            s.serializeCounterSet("", Tag(), p.set, p.block.data(), kTime);
            EXPECT_GT(out.str().size(), size + 100) << row.before;
        }
    }
}

// A value enclosed in a pair of quotes loses that pair before escaping, so two quotes alone give
// an empty label. A single quote is not a pair and is escaped. In the last row only the broken
// lead byte is replaced and the parenthesis after it survives. Each item ends with a comma.
TEST(PrometheusSerializer, QuotedLabelItems)
{
    struct Row {
        const char* value;
        const char* expected;
    };
    for (const Row& row : std::vector<Row>{{"\"N/A\"", "n=\"N/A\","},
                                           {"\"", "n=\"\\\"\","},
                                           {"\"\"", "n=\"\","},
                                           {"a\\b\nc", "n=\"a\\\\b\\nc\","},
                                           {"\xc3\x28", "n=\"\xEF\xBF\xBD(\","}}) {
        std::ostringstream out;
        PrometheusSerializer::writeQuotedLabel(out, "n", row.value);
        EXPECT_EQ(out.str(), row.expected);
    }
}

// The string is split at underscores and the pieces are assigned to the counters in order.
// Counters beyond the last piece get no entry, as c for 5_a, while an empty piece between two
// underscores still uses up a counter, as b for 5__a_. The event form first requires the event
// name at the very start, so xev_3 gives an empty map.
TEST(PrometheusSerializer, BlockIndexMaps)
{
    CounterSet set =
        MakeSet("t", {MakeCounter("a", 16, ZUR_BUILTIN_UINT64), MakeCounter("b", 24, ZUR_BUILTIN_UINT64),
                      MakeCounter("c", 32, ZUR_BUILTIN_UINT64)});
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(PrometheusSerializer::getCounterBlockIndexesMapFromString(set, "5_a"),
              (Map{{"a", "5"}, {"b", "a"}}));
    EXPECT_EQ(PrometheusSerializer::getCounterBlockIndexesMapFromString(set, "5__a_"),
              (Map{{"a", "5"}, {"b", ""}, {"c", "a"}}));
    EXPECT_EQ(PrometheusSerializer::getCounterBlockIndexesMapFromString(set, ""), Map{});
    EXPECT_EQ(PrometheusSerializer::getEventBlockIndexesMapFromString(set, "ev_3_4", "ev"),
              (Map{{"a", "3"}, {"b", "4"}}));
    EXPECT_EQ(PrometheusSerializer::getEventBlockIndexesMapFromString(set, "ev_", "ev"), Map{});
    EXPECT_EQ(PrometheusSerializer::getEventBlockIndexesMapFromString(set, "xev_3", "ev"), Map{});
}

// Lays out a histogram record with room for three buckets: the bucket count at offset 0, the
// counts from 8, the upper bounds from 32 and the sums from 56, each array with a step of 8 bytes.
// Tests that fill a record must use the same offsets.
CounterSet HistogramSet(const std::string& typeName)
{
    std::vector<Counter> counters = {MakeCounter("num_buckets", 0, ZUR_BUILTIN_UINT16)};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        counters.push_back(MakeCounter("bucket_counts." + n, 8 + 8 * i, ZUR_BUILTIN_UINT64));
        counters.push_back(MakeCounter("bucket_max_thresholds." + n, 32 + 8 * i, ZUR_BUILTIN_DOUBLE));
        counters.push_back(MakeCounter("bucket_sums." + n, 56 + 8 * i, ZUR_BUILTIN_UINT64));
    }
    CounterSet set = MakeSet(typeName, counters);
    set.is_histogram_ = true;
    return set;
}

// The record holds a separate count for each bucket, while the output must be cumulative: 2, 3 and
// 5 become 2, 5 and 10. The total count is the last of these, and the bucket sums 1, 2 and 4 add
// up to 7. The metric name is the type name without its _histogram ending.
TEST(PrometheusSerializer, HistogramEvents)
{
    CounterSet set = HistogramSet("lat_histogram");
    set.label_counters_ = {MakeCounter("dev", 0, 0)};
    set.label_counters_[0].constant_value_ = "d0";
    set.label_counters_[0].label_name_ = "dev";
    Block record;
    record.put<uint16_t>(0, 3);
    const uint64_t counts[] = {2, 3, 5};
    // The last bound is infinite and supplies the required +Inf bucket itself, so no further one
    // is added.
    const double thresholds[] = {0.5, 1, std::numeric_limits<double>::infinity()};
    const uint64_t sums[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i)
        record.put(8 + 8 * i, counts[i]).put(32 + 8 * i, thresholds[i]).put(56 + 8 * i, sums[i]);
    std::ostringstream out;
    PrometheusSerializer s(false, true, false, false, nullptr, out, false);
    s.serializeCounterSet("", Tag(), set, reinterpret_cast<const zur_counters_data_t*>(record.bytes), kTime);
    s.serializeCounterSet("", Tag(), set, reinterpret_cast<const zur_counters_data_t*>(record.bytes), kTime);
    const std::string once = R"(lat_bucket{le="0.5",data_type="lat_histogram",dev="d0"} 2 1700000000123
lat_bucket{le="1",data_type="lat_histogram",dev="d0"} 5 1700000000123
lat_bucket{le="+Inf",data_type="lat_histogram",dev="d0"} 10 1700000000123
lat_sum{data_type="lat_histogram",dev="d0"} 7 1700000000123
lat_count{data_type="lat_histogram",dev="d0"} 10 1700000000123
)";
    EXPECT_EQ(out.str(), "# TYPE lat histogram\n" + once + once);
    EXPECT_TRUE(PromtoolAccepts("# TYPE lat histogram\n" + once));

    Block empty;
    std::ostringstream none;
    PrometheusSerializer e(false, false, false, false, nullptr, none, false);
    // With no buckets there are no _sum and _count lines either, only the TYPE line.
    e.serializeCounterSet("", Tag(), HistogramSet("zero_histogram"),
                          reinterpret_cast<const zur_counters_data_t*>(empty.bytes), kTime);
    EXPECT_EQ(none.str(), "# TYPE zero histogram\n");
    EXPECT_TRUE(PromtoolAccepts(none.str()));

    // A bucket count that would read past the record gives no buckets.
    Block huge;
    huge.put<uint16_t>(0, 1000);
    std::ostringstream past;
    PrometheusSerializer h(false, false, false, false, nullptr, past, false);
    h.serializeCounterSet("", Tag(), HistogramSet("big_histogram"),
                          reinterpret_cast<const zur_counters_data_t*>(huge.bytes), kTime);
    EXPECT_EQ(past.str(), "# TYPE big histogram\n");
}

// The cache outlives the single serializer, so a process that keeps creating counter sets would
// grow it without end if it had no capacity. Eviction may cost a rebuild but must not change the
// output.
TEST(PrometheusSerializer, TypeLinesCacheStaysBoundedAndLinesUnchanged)
{
    PortSet first;
    // A new serializer for each call makes the TYPE lines appear each time, so the comparison
    // covers the cached text.
    auto render = [](const CounterSet& set, const Block& block) {
        std::ostringstream out;
        PrometheusSerializer s(false, false, false, false, nullptr, out, false);
        s.serializeCounterSet("n", Tag(), set, block.data(), kTime);
        return out.str();
    };
    const std::string expected = render(first.set, first.block);
    for (int i = 0; i < 100000; ++i) {
        PortSet fresh;
        // Compares 11 of the 100000 renderings, at 0, 9973 and so on up to 99730; the others only
        // fill the cache.
        if (i % 9973 == 0)
            EXPECT_EQ(render(fresh.set, fresh.block), expected);
        else
            render(fresh.set, fresh.block);
    }
    EXPECT_LE(PrometheusSerializer::typeLinesCacheSize(), PrometheusSerializer::kTypeLinesCacheCapacity);
    // The first set's entry was evicted long ago: rebuilt, same lines.
    EXPECT_EQ(render(first.set, first.block), expected);
}

} // namespace

namespace {

// Points to a vector owned by the running test, or is null when nobody collects. The test must set
// it back to null before its vector goes out of scope.
std::vector<std::string>* gRecords = nullptr;

void Record(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[512];
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The callback stays installed after its test ends, so later messages arrive with a null
    // pointer and are dropped here. Messages longer than the buffer have already been cut to 511
    // characters.
    if (gRecords) gRecords->push_back(buffer);
}

// Each rendering uses a new serializer, so the limit on repeated messages has to be kept outside
// it. The first rendering logs, the second and the one at 5 seconds are silent, and the one at 25
// seconds logs again.
TEST(PrometheusSerializer, LeftOutValueIsLoggedAtMostOncePerTenSeconds)
{
    std::vector<std::string> records;
    gRecords = &records;
    zur_set_log_func(&Record, ZUR_LOG_LEVEL_DEBUG);
    Counter word = MakeCounter("word", 16, ZUR_BUILTIN_UINT64);
    word.constant_value_ = "Down";
    CounterSet set = MakeSet("t", {word});
    Block block;
    auto render = [&] {
        std::ostringstream out;
        PrometheusSerializer s(false, false, false, false, nullptr, out, false);
        s.serializeCounterSet("", Tag(), set, block.data(), kTime);
    };
    auto count = [&] {
        size_t n = 0;
        // Counts only records that quote the refused value, as the debug level may let other
        // messages through.
        for (const std::string& r : records)
            n += r.find("'Down'") != std::string::npos;
        return n;
    };
    render();
    render();
    EXPECT_EQ(count(), 1u);
    zur_timestamp_set_offset(5000000);
    render();
    EXPECT_EQ(count(), 1u);
    zur_timestamp_set_offset(25000000);
    render();
    EXPECT_EQ(count(), 2u);
    // The offset is shared by the whole process and would shift the clock for later tests.
    zur_timestamp_set_offset(0);
    gRecords = nullptr;
}

} // namespace

namespace {

// Supplies one entry for each rule: a repeated name with a different type, a label name that is
// not allowed, a metric name that is not allowed, a value that is not a number and a type outside
// the known ones.
class TwoStatistics : public StatisticStorage::Renderable {
public:
    void fillCounterRepList(std::list<StatisticStorage::CounterRepresentation>& list) override
    {
        list.push_back({zur::prometheus::Counter, "requests", "12", {{"route", "/metrics"}}, 0});
        list.push_back(
            {zur::prometheus::Gauge, "requests", "13", {{"route", "a\"b\nc"}, {"x-y", "dropped"}}, 0});
        list.push_back({zur::prometheus::Gauge, "bad.name", "1", {}, 0});
        list.push_back({zur::prometheus::Gauge, "text_value", "Down", {}, 0});
        list.push_back({static_cast<zur::prometheus::MetricType>(7), "odd", "1", {}, 0});
    }
};

// Entries from the renderables are handled before the stored counters, and all TYPE lines come
// before the samples. The first entry makes requests a counter, and the later gauge is written
// under that type. Unlike word in a counter set, text_value gets no TYPE line, and odd, with its
// unknown type, gets only a sample.
TEST(PrometheusSerializer, StatisticsOneTypePerNameFirstDeciding)
{
    StatisticStorage storage;
    TwoStatistics renderable;
    storage.renderables.push_back(&renderable);
    // The timestamp is already in milliseconds and is printed as given, even though the serializer
    // was constructed without timestamps. An entry with timestamp 0 gets none.
    storage.counters.insert({zur::prometheus::Gauge, "uptime", "1.5", {}, 1700000000123});
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    s.serializeStatisticStorage(&storage);
    EXPECT_EQ(out.str(), R"(# TYPE requests counter
# TYPE uptime gauge
requests{route="/metrics"} 12
requests{route="a\"b\nc"} 13
odd 1
uptime 1.5 1700000000123
)");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

} // namespace

namespace {

// The name le belongs to the bucket bound, so a label counter of that name is dropped from the
// bucket lines and also from _sum and _count, where no bound is written.
TEST(PrometheusSerializer, HistogramLinesCarryLeOnce)
{
    CounterSet set = HistogramSet("io_histogram");
    Counter le = MakeCounter("le", 0, 0);
    le.label_name_ = "le";
    le.constant_value_ = "x";
    set.label_counters_ = {le};
    Block record;
    // One bucket with the finite bound 2 is filled. As it is not infinite, a +Inf bucket is added
    // that repeats the total of 4.
    record.put<uint16_t>(0, 1).put<uint64_t>(8, 4).put<double>(32, 2.0).put<uint64_t>(56, 6);
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    s.serializeCounterSet("", Tag(), set, reinterpret_cast<const zur_counters_data_t*>(record.bytes), kTime);
    EXPECT_EQ(out.str(), R"(# TYPE io histogram
io_bucket{le="2",data_type="io_histogram"} 4
io_bucket{le="+Inf",data_type="io_histogram"} 4
io_sum{data_type="io_histogram"} 6
io_count{data_type="io_histogram"} 4
)");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

} // namespace
