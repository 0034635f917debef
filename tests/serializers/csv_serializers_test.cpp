// The three counter-set CSV writers and the metrics-store renderer over the
// same data, every output read back by Python's csv module.
#include <gtest/gtest.h>

#include <sstream>

#include "csv_fixture.h"
#include "http/http_error.h"
#include "serializers/zur_csv_serializer.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_fixed_csv_serializer.h"
#include "text_readers.h"

namespace {

using zur::test::CsvOptions;
using zur::test::CsvSets;
using zur::test::kCommaSource;
using zur::test::kCsvTime;
using zur::test::kNastyText;
using zur::test::PythonCsvRows;
using Rows = std::vector<std::vector<std::string>>;

// The flags-form writer takes its value format from the environment.
const bool kEnvironment = [] {
    setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1", 1);
    setenv("ZUR_PROMETHEUS_QUOTE_NA", "1", 1);
    unsetenv("PROMETHEUS_CSV_HEADER_RENAME");
    unsetenv("ZUR_PROMETHEUS_EMPTY_DATA_FIELD");
    unsetenv("PROMETHEUS_EMPTY_DATA_FIELD");
    unsetenv("PROMETHEUS_USE_TYPENAME_AS_LABEL");
    return true;
}();

const zur::prometheus::Tag kTag("nic");

template <typename Writer> std::string Render(Writer& writer, const CsvSets& sets)
{
    writer.serializeCounterSet(kCommaSource, kTag, sets.first, sets.block.data(), kCsvTime);
    writer.serializeCounterSet(kCommaSource, kTag, sets.second, sets.block.data(), kCsvTime);
    writer.serializeCounterSet(kCommaSource, kTag, sets.filtered, sets.block.data(), kCsvTime);
    writer.generateOutput();
    return "";
}

const std::vector<std::string> kUnionHeader = {"timestamp", "source_id", "a",  "b", "text",
                                               "state",     "mode",      "na", "c"};
const std::vector<std::string> kFirstRow = {"1700000000123", kCommaSource, "5", "7", kNastyText, "1",
                                            "up,ok",         "N/A",        ""};
const std::vector<std::string> kSecondRow = {"1700000000123", kCommaSource, "", "7", "", "", "", "", "9"};

TEST(CsvWriters, EveryOutputReadsBackCellByCell)
{
    ASSERT_TRUE(kEnvironment);
    CsvSets sets;
    struct Case {
        const char* writer;
        std::string text;
        Rows expected;
    };
    std::vector<Case> cases;
    {
        std::ostringstream out;
        CsvSerializer writer(false, true, false, false, nullptr, out, false);
        writer.setRawValueOptions({"state"});
        Render(writer, sets);
        cases.push_back({"csv", out.str(), {kUnionHeader, kFirstRow, kSecondRow}});
    }
    {
        std::ostringstream out;
        zur::data::FastCSVSerializer writer(CsvOptions(), nullptr, out);
        Render(writer, sets);
        cases.push_back({"fast csv", out.str(), {kUnionHeader, kFirstRow, kSecondRow}});
    }
    {
        // One header from the first set, every row in its own set's shape,
        // the filtered set's row included.
        std::ostringstream out;
        FixedCSVSerializer writer(CsvOptions(), nullptr, out);
        Render(writer, sets);
        const std::vector<std::string> header(kUnionHeader.begin(), kUnionHeader.end() - 1);
        const std::vector<std::string> first(kFirstRow.begin(), kFirstRow.end() - 1);
        const std::vector<std::string> second = {"1700000000123", kCommaSource, "7", "9"};
        cases.push_back({"fixed csv", out.str(), {header, first, second, second}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const Rows rows = PythonCsvRows(c.text);
        ASSERT_EQ(rows.size(), c.expected.size()) << c.text;
        for (size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rows[r], c.expected[r]) << "row " << r << "\n" << c.text;
    }
    // A text cell is quoted once, with its quotes doubled; the quoted
    // not-available text stays five characters.
    EXPECT_NE(cases[0].text.find(",\"x,\"\"y\"\"\nz\",1,\"up,ok\",\"N/A\","), std::string::npos)
        << cases[0].text;
    EXPECT_EQ(cases[0].text, cases[1].text);
}

TEST(CsvWriters, MetricsStoreCellsReadBack)
{
    using Store = zur::metrics::SingleValueMetricsData;
    Store store;
    const uint64_t site = store.symbol_table.get_or_add_symbol("site"),
                   siteValue = store.symbol_table.get_or_add_symbol("a,b\"c");
    store.label_sets[7] = {{site, siteValue}};
    const uint64_t desc = store.symbol_table.get_or_add_symbol("desc"),
                   rx = store.symbol_table.get_or_add_symbol("rx");
    store.metric_value_types[desc] = zur::data::metrics::ValueType::String;
    store.metric_value_types[rx] = zur::data::metrics::ValueType::UInt64;
    store.get_timeseries_impl<std::string, 4>(desc, 7).append(2000, kNastyText);
    store.get_timeseries_impl<zur::data::metrics::UInt64Tag, 0>(rx, 7).append(
        2000, std::numeric_limits<uint64_t>::max());
    std::ostringstream out;
    auto options = CsvOptions();
    options.useSourceIdAsLabel = false;
    zur::data::FastCSVSerializer writer(options, nullptr, out);
    writer.serializeMetricsData(store, zur::metrics::MetricsFilter(), "src");
    const Rows rows = PythonCsvRows(out.str());
    ASSERT_EQ(rows.size(), 3u) << out.str();
    EXPECT_EQ(rows[0], (std::vector<std::string>{"timestamp", "site", "rx", "desc"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "a,b\"c", "N/A", ""}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"2", "a,b\"c", "", kNastyText}));
}

// The comparison of the three writers, one line of it per block.
TEST(CsvWriters, ComparisonOfTheThreeWriters)
{
    CsvSets sets;
    // When written: all at generateOutput, line by line, at generateOutput.
    {
        std::ostringstream csv, fast, fixed;
        CsvSerializer a(false, true, false, false, nullptr, csv, false);
        zur::data::FastCSVSerializer b(CsvOptions(), nullptr, fast);
        FixedCSVSerializer c(CsvOptions(), nullptr, fixed);
        a.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
        b.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
        c.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
        EXPECT_EQ(csv.tellp(), 0);
        EXPECT_EQ(fast.tellp(), 0);
        EXPECT_EQ(fixed.str(), "timestamp,source_id,b,c\n1700000000123,h,7,9\n");
    }
    // Columns: union by name, those of the first counter set, union by name
    // (shown above). Leading columns: CsvSerializer always has source_id;
    // the others only by their switches.
    {
        zur::data::RenderOptions bare;
        std::ostringstream csv, fast, fixed;
        CsvSerializer a(false, false, false, false, nullptr, csv, false);
        zur::data::FastCSVSerializer b(bare, nullptr, fast);
        FixedCSVSerializer c(bare, nullptr, fixed);
        for (PrometheusSerializer* w : std::initializer_list<PrometheusSerializer*>{&a, &b, &c}) {
            w->serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
            w->generateOutput();
        }
        EXPECT_EQ(csv.str(), "source_id,b,c\nh,7,9\n");
        EXPECT_EQ(fast.str(), "b,c\n7,9\n");
        EXPECT_EQ(fixed.str(), "b,c\n7,9\n");
    }
    // Column name of a counter: caption, or name when the aliases are off
    // (fast: use-name-aliases; the fixed writer always the caption).
    {
        auto set = zur::test::MakeSet("t", {zur::test::MakeCounter("raw_name", 16, ZUR_BUILTIN_UINT64)});
        set.counters_[0].caption_ = "Caption";
        zur::data::RenderOptions noAliases;
        noAliases.useNameAliases = false;
        std::ostringstream fast, fixed;
        zur::data::FastCSVSerializer b(noAliases, nullptr, fast);
        FixedCSVSerializer c(noAliases, nullptr, fixed);
        b.serializeCounterSet("h", kTag, set, sets.block.data(), kCsvTime);
        b.generateOutput();
        c.serializeCounterSet("h", kTag, set, sets.block.data(), kCsvTime);
        EXPECT_EQ(fast.str(), "raw_name\n5\n");
        EXPECT_EQ(fixed.str(), "Caption\n5\n");
    }
    // Value filter of the set: applied, not applied, applied.
    {
        std::ostringstream csv, fast, fixed;
        CsvSerializer a(false, true, false, false, nullptr, csv, false);
        zur::data::FastCSVSerializer b(CsvOptions(), nullptr, fast);
        FixedCSVSerializer c(CsvOptions(), nullptr, fixed);
        for (PrometheusSerializer* w : std::initializer_list<PrometheusSerializer*>{&a, &b, &c}) {
            w->serializeCounterSet("h", kTag, sets.filtered, sets.block.data(), kCsvTime);
            w->generateOutput();
        }
        EXPECT_EQ(csv.str(), "");
        EXPECT_EQ(fast.str(), "");
        EXPECT_EQ(fixed.str(), "timestamp,source_id,b,c\n1700000000123,h,7,9\n");
    }
    // Payload limit: none, bytes written to the stream, bytes of stored rows.
    {
        setenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT", "1", 1);
        std::ostringstream csv, fast, fixed;
        CsvSerializer a(false, true, false, false, nullptr, csv, false);
        zur::data::FastCSVSerializer b(CsvOptions(), nullptr, fast);
        FixedCSVSerializer c(CsvOptions(), nullptr, fixed);
        unsetenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT");
        const std::string big(1 << 20, 'x');
        fixed << big;
        EXPECT_THROW(c.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime),
                     yrn::http::ErrorPayloadSizeLimitExceeded);
        EXPECT_EQ(fixed.str().size(), big.size());
        b.bufferedBytes = 1 << 20;
        EXPECT_THROW(b.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime),
                     yrn::http::ErrorPayloadSizeLimitExceeded);
        csv << big;
        EXPECT_NO_THROW(a.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime));
    }
}

// The metadata of a block: columns from the block's labels (csv), counters
// of origin 1 (fixed), the file's label names (fast, below).
using Labels = zur::test::RowStorage;

// Adapters that share captions: each colliding counter is a column of its
// full name, so a reader by header name finds all 101 values of the row;
// the unique caption keeps its column.
TEST(CsvWriters, CountersSharingACaptionKeepTheirOwnColumns)
{
    zur::test::ManyAdapters source;
    ASSERT_EQ(source.set.counters_[0].caption_, "port_rcv_data");
    ASSERT_EQ(source.set.counters_[5].caption_, "port_rcv_data");
    std::vector<std::pair<const char*, std::string>> outputs;
    {
        std::ostringstream out;
        CsvSerializer writer(false, true, false, false, nullptr, out, false);
        writer.serializeCounterSet("host1", kTag, source.set, source.block.data(), kCsvTime);
        writer.serializeCounterSet("host1", kTag, source.set, source.block.data(), kCsvTime);
        writer.generateOutput();
        outputs.emplace_back("csv", out.str());
    }
    {
        std::ostringstream out;
        zur::data::FastCSVSerializer writer(CsvOptions(), nullptr, out);
        writer.serializeCounterSet("host1", kTag, source.set, source.block.data(), kCsvTime);
        writer.serializeCounterSet("host1", kTag, source.set, source.block.data(), kCsvTime);
        writer.generateOutput();
        outputs.emplace_back("fast csv", out.str());
    }
    for (const auto& [writer, text] : outputs) {
        SCOPED_TRACE(writer);
        const std::string dict = zur::test::RunPython("import csv, json, sys\n"
                                                      "with open(sys.argv[1], newline='') as f:\n"
                                                      "    rows = list(csv.DictReader(f, strict=True))\n"
                                                      "sys.stdout.write(json.dumps(rows))\n",
                                                      text);
        const auto rows = zur::json::TryParse(dict);
        ASSERT_TRUE(rows.has_value()) << dict;
        ASSERT_EQ(rows->size(), 2u) << text;
        for (const auto& row : *rows) {
            EXPECT_EQ(row.size(), 2 + source.shown.size());
            for (const auto& [name, value] : source.shown)
                EXPECT_EQ(row.value(name, std::string("(none)")), value) << name;
            EXPECT_EQ(row.value("source_id", ""), "host1");
        }
    }
    EXPECT_EQ(outputs[0].second, outputs[1].second);
}

// Which counters leave their caption: only those whose shown name another
// counter of the set would also show.
TEST(CsvWriters, CollidingCaptionsCaseTable)
{
    auto counter = [](const std::string& name, const std::string& caption) {
        return zur::data::Counter(name, caption, "", 16, 1, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    };
    struct Case {
        const char* what;
        std::vector<zur::data::Counter> labels, values;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"unique captions stay", {}, {counter("d0:1:rx", "rx"), counter("d0:1:tx", "tx")}, "source_id,rx,tx"},
        {"the same counter in both lists is one column",
         {counter("d0:1:rx", "rx")},
         {counter("d0:1:rx", "rx"), counter("d0:1:tx", "tx")},
         "source_id,rx,tx"},
        {"a label counter and a counter of other names",
         {counter("d0:node", "node")},
         {counter("d1:node", "node"), counter("d0:1:tx", "tx")},
         "source_id,d0:node,d1:node,tx"},
        {"a full name that is another counter's caption",
         {},
         {counter("d0:1:rx", "rx"), counter("d1:1:rx", "rx"), counter("x", "d0:1:rx")},
         "source_id,d0:1:rx,d1:1:rx,x"},
    };
    zur::test::Block block;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto set = zur::test::MakeSet("t", c.values, c.labels);
        std::ostringstream csv, fast;
        CsvSerializer a(false, false, false, false, nullptr, csv, false);
        auto options = CsvOptions();
        options.printTimestamps = false;
        zur::data::FastCSVSerializer b(options, nullptr, fast);
        a.serializeCounterSet("h", kTag, set, block.data(), kCsvTime);
        b.serializeCounterSet("h", kTag, set, block.data(), kCsvTime);
        a.generateOutput();
        b.generateOutput();
        EXPECT_EQ(csv.str().substr(0, csv.str().find('\n')), c.header);
        EXPECT_EQ(fast.str(), csv.str());
    }
}

TEST(CsvSerializer, LastSourceOfACellWins)
{
    CsvSets sets;
    Labels labels;
    labels.row = {{"b", "meta,b"}, {"rack", "r1"}};
    // A label counter named tag replaces the tag text, a counter b the
    // label counter b, and the metadata label b all of them.
    auto set = zur::test::MakeSet("t", {zur::test::MakeCounter("b", 24, ZUR_BUILTIN_UINT64)},
                                  {zur::test::MakeCounter("tag", 32, ZUR_BUILTIN_UINT64)});
    auto plain = zur::test::MakeSet("t", {zur::test::MakeCounter("b", 24, ZUR_BUILTIN_UINT64)},
                                    {zur::test::MakeCounter("b", 16, ZUR_BUILTIN_UINT64)});
    std::ostringstream out;
    CsvSerializer writer(true, false, true, false, &labels, out, false);
    writer.serializeCounterSet("h", kTag, set, sets.block.data(), kCsvTime);
    labels.row.clear();
    writer.serializeCounterSet("", kTag, plain, sets.block.data(), kCsvTime);
    writer.generateOutput();
    EXPECT_EQ(out.str(), "source_id,tag,b,rack\n"
                         "h,9,\"meta,b\",r1\n"
                         ",nic,7,\n");
}

TEST(CsvSerializer, EmptyDataFieldFillsUnsetCellsAndNothingIsWrittenWithoutRows)
{
    CsvSets sets;
    setenv("ZUR_PROMETHEUS_EMPTY_DATA_FIELD", "N/A", 1);
    std::ostringstream out, none;
    CsvSerializer writer(false, false, false, true, nullptr, out, false);
    CsvSerializer empty(false, true, false, false, nullptr, none, false);
    unsetenv("ZUR_PROMETHEUS_EMPTY_DATA_FIELD");
    writer.serializeCounterSet("", kTag, sets.second, sets.block.data(), kCsvTime);
    writer.serializeCounterSet("h", kTag, zur::test::MakeSet("t", {zur::test::MakeCounter("a", 16, 21)}),
                               sets.block.data(), kCsvTime);
    writer.generateOutput();
    EXPECT_EQ(out.str(), "source_id,b,c,a\nN/A,7,9,N/A\nh,N/A,N/A,5\n");
    empty.serializeCounterSet("h", kTag, sets.filtered, sets.block.data(), kCsvTime);
    empty.generateOutput();
    EXPECT_EQ(none.str(), "");
}

TEST(FixedCsvSerializer, CellsByValueOrigin)
{
    CsvSets sets;
    Labels labels;
    labels.row = {{"rack", "r,1"}, {"slot", ""}};
    auto origin = [](const char* name, uint32_t kind) {
        zur::data::Counter c = zur::test::MakeCounter(name, 16, ZUR_BUILTIN_UINT64);
        c.template_kind_ = kind;
        return c;
    };
    // Origins 2 to 4 show the source id, tag and type name whatever the
    // switches; a missing or empty label shows the empty-data text.
    auto set = zur::test::MakeSet("t,1", {origin("a", 0), origin("rack", 1), origin("slot", 1),
                                          origin("zone", 1), origin("source_id", 2), origin("tag", 3),
                                          origin("type_name", 4), origin("odd", 9)});
    zur::data::RenderOptions options;
    options.useLabels = true;
    options.emptyDataField = "-";
    std::ostringstream out;
    FixedCSVSerializer writer(options, &labels, out);
    writer.serializeCounterSet(kCommaSource, kTag, set, sets.block.data(), kCsvTime);
    // A later set of another shape writes a longer row, no second header.
    auto longer = zur::test::MakeSet("u", {origin("a", 0), origin("b", 0), origin("c", 0), origin("d", 0),
                                           origin("e", 0), origin("f", 0), origin("g", 0), origin("h", 0),
                                           origin("i", 0)});
    writer.serializeCounterSet("h", kTag, longer, sets.block.data(), kCsvTime);
    writer.generateOutput();
    EXPECT_EQ(out.str(), "a,rack,slot,zone,source_id,tag,type_name,odd\n"
                         "5,\"r,1\",-,-,\"host,1\",nic,\"t,1\",\n"
                         "5,5,5,5,5,5,5,5,5\n");
    const Rows rows = PythonCsvRows(out.str());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"5", "r,1", "-", "-", kCommaSource, "nic", "t,1", ""}));
    EXPECT_EQ(rows[2].size(), 9u);
}

// Counts the flushes that reach the buffer.
class FlushCounter : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override
    {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(FixedCsvSerializer, EveryLineIsFlushed)
{
    CsvSets sets;
    FlushCounter buffer;
    std::ostream out(&buffer);
    FixedCSVSerializer writer(CsvOptions(), nullptr, out);
    writer.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
    EXPECT_EQ(buffer.flushes, 2); // the header, then the row
    writer.serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
    EXPECT_EQ(buffer.flushes, 3);
}

TEST(CsvWriters, TimestampsInMillisecondsOrMicroseconds)
{
    CsvSets sets;
    auto usec = CsvOptions();
    usec.usecTimestamp = true;
    std::ostringstream csv, fast, fixed;
    CsvSerializer a(false, true, false, true, nullptr, csv, false);
    zur::data::FastCSVSerializer b(usec, nullptr, fast);
    FixedCSVSerializer c(usec, nullptr, fixed);
    for (PrometheusSerializer* w : std::initializer_list<PrometheusSerializer*>{&a, &b, &c}) {
        w->serializeCounterSet("h", kTag, sets.second, sets.block.data(), kCsvTime);
        w->generateOutput();
    }
    for (const std::string& text : {csv.str(), fast.str(), fixed.str()})
        EXPECT_EQ(text.substr(text.find('\n') + 1, 17), "1700000000123456,") << text;
}

TEST(CsvWriters, UnimplementedOperationsAnswer501)
{
    std::ostringstream out;
    CsvSerializer csv(false, false, false, false, nullptr, out, false);
    zur::data::FastCSVSerializer fast(zur::data::RenderOptions(), nullptr, out);
    FixedCSVSerializer fixed(zur::data::RenderOptions(), nullptr, out);
    const struct {
        PrometheusSerializer* writer;
        const char* events;
        const char* collections;
    } cases[] = {
        {&csv, "CSV serialization not yet implemented for the Python events",
         "CSV serialization not yet implemented for the collection requests"},
        {&fast, "CSV serialization not yet implemented for the Python events",
         "CSV serialization not yet implemented for the collection requests"},
        {&fixed, "Fixed CSV serialization not yet implemented for the Python events",
         "Fixed CSV serialization not yet implemented for the collection requests"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.writer->contentType(), "text/csv");
        EXPECT_STREQ(c.writer->formatName(), "csv");
        try {
            c.writer->serializePythonEvent("t", CacheContext::CachedEvent());
            ADD_FAILURE() << "no error";
        } catch (const yrn::http::ErrorNotImplemented& e) {
            EXPECT_STREQ(e.what(), c.events);
        }
        try {
            c.writer->serializeGetCollection(0, "p", nullptr, 0, false);
            ADD_FAILURE() << "no error";
        } catch (const yrn::http::ErrorNotImplemented& e) {
            EXPECT_STREQ(e.what(), c.collections);
        }
    }
    EXPECT_EQ(out.str(), "");
}

} // namespace
