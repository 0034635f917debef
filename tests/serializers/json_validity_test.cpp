// Whatever the data holds, every JSON writer and operation gives text that
// strict UTF-8 decoding and Python's strict json module accept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "csv_fixture.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_json_serializer.h"
#include "text_readers.h"

namespace {

using zur::data::FastJsonSerializer;
using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;
using zur::test::PythonJsonAccepts;

// Characters that JSON must escape (quote, backslash, tab, newline, 0x01), followed by three kinds
// of bad UTF-8: 0xff, which is never valid, 0xc3 without its continuation byte, and a three-byte
// sequence cut off after two bytes. It is 17 bytes long.
const std::string kNasty = std::string("q\"b\\s/t\tl\nc\x01") + "\xff\xc3(" + "\xe2\x82";

// Gives every row a label whose name and value are both broken text. The other two collide:
// dotted.name asks for an object called dotted, while dotted itself is a plain string.
class Labels : public zur::data::MetadataStorage {
public:
    std::map<std::string, std::string> getMetadata(const std::string&, const zur::data::CounterSet&,
                                                   const zur_counters_data_t*) const override
    {
        return {{kNasty, kNasty}, {"dotted.name", kNasty}, {"dotted", "clash"}};
    }
};

// One row of difficult values: the block holds the bytes, and the set built in the constructor
// describes them by offset.
struct Nasty {
    Block block;
    zur::data::CounterSet set;

    Nasty()
    {
        // NaN and infinity have no JSON form. The 16 at offset 32 and the 0x1f at offset 40 are
        // read through the two different ways of asking for hexadecimal set up below.
        block.put<float>(16, std::nanf(""))
            .put<double>(24, INFINITY)
            .put<uint64_t>(32, 16)
            .put<uint64_t>(40, 0x1f);
        // Fills offsets 48 to 63 with 0xf0 to 0xff. Both u128 and uuid read these same sixteen
        // bytes, once as a number and once as a UUID.
        for (int i = 0; i < 16; ++i)
            block.bytes[48 + i] = static_cast<unsigned char>(0xf0 + i);
        // The terminator is copied as well, so 18 bytes are used from offset 64 on, within the 32
        // declared for the counter and clear of the value at 96.
        block.text(64, kNasty.data(), kNasty.size() + 1);
        block.put<uint64_t>(96, std::numeric_limits<uint64_t>::max()).put<uint32_t>(104, 3);
        // The counter looked reads 3 at offset 104, and this table turns that into the broken
        // text, so the result of a lookup is tested as well as raw data.
        auto lookup = std::make_shared<zur::data::Lookup>();
        lookup->insert(3, kNasty);
        zur::data::Counter hexFormat = MakeCounter("hexfmt", 32, ZUR_BUILTIN_UINT64);
        hexFormat.string_format_ = ZUR_STRING_FORMAT_HEXADECIMAL;
        zur::data::Counter hex = MakeCounter("hex", 40, ZUR_BUILTIN_UINT64);
        hex.is_hex_ = true;
        zur::data::Counter uuid = MakeCounter("uuid", 48, ZUR_BUILTIN_INT128);
        uuid.string_format_ = ZUR_STRING_FORMAT_UUID;
        zur::data::Counter looked = MakeCounter("looked", 104, ZUR_BUILTIN_UINT32);
        looked.lookup_ = lookup;
        // Uses the same name as the text counter at offset 64 and one of the labels, so three
        // sources compete for one member name in a row.
        zur::data::Counter constant = MakeCounter(kNasty, 0, 0);
        constant.constant_value_ = kNasty;
        zur::data::Counter empty = MakeCounter("empty", 0, 0);
        empty.empty_value_ = kNasty;
        set = MakeSet(kNasty,
                      {MakeCounter("f", 16, ZUR_BUILTIN_FLOAT), MakeCounter("d", 24, ZUR_BUILTIN_DOUBLE),
                       hexFormat, hex, MakeCounter("u128", 48, ZUR_BUILTIN_UINT128), uuid,
                       MakeCounter(kNasty, 64, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 32),
                       MakeCounter("na", 96, ZUR_BUILTIN_UINT64), looked, empty, MakeCounter("odd", 0, 31)},
                      {constant});
    }
};

TEST(JsonValidity, CounterSetRowsOfBothWriters)
{
    Nasty nasty;
    Labels labels;
    const zur::prometheus::Tag tag(kNasty);
    // The largest uint64, read by the counter na, is converted to a not-available mark in both
    // rounds, once unquoted and once quoted; either form must leave valid JSON.
    for (const char* quoteNa : {"0", "1"}) {
        // The variables are set only around the two constructors, so the writers have to pick them
        // up there; they are gone before the first row is serialized. Setting them later would
        // leave the conversion untested.
        setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1", 1);
        setenv("ZUR_PROMETHEUS_QUOTE_NA", quoteNa, 1);
        std::ostringstream json, fast;
        JsonSerializer a(true, true, true, false, &labels, json);
        FastJsonSerializer b(true, true, true, false, &labels, fast);
        unsetenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA");
        unsetenv("ZUR_PROMETHEUS_QUOTE_NA");
        for (PrometheusSerializer* w : std::initializer_list<PrometheusSerializer*>{&a, &b}) {
            // One row with a schema id and one without, which also puts a separator between two
            // rows to the test.
            w->serializeCounterSet(kNasty, tag, nasty.set, nasty.block.data(), 1700000000123456ULL,
                                   kNasty.c_str());
            w->serializeCounterSet(kNasty, tag, nasty.set, nasty.block.data(), 1700000000123456ULL);
            w->generateOutput();
        }
        EXPECT_TRUE(PythonJsonAccepts(json.str()));
        EXPECT_TRUE(PythonJsonAccepts(fast.str()));
    }
}

// Adapters that share captions: each colliding counter is a member of its
// full name, so an object holds no member twice and a reader finds all 101
// values; the unique caption keeps its member.
TEST(JsonValidity, CountersSharingACaptionKeepTheirOwnMembers)
{
    zur::test::ManyAdapters source;
    const zur::prometheus::Tag tag("nic");
    std::ostringstream json, fast;
    JsonSerializer a(false, true, false, false, nullptr, json);
    FastJsonSerializer b(false, true, false, false, nullptr, fast);
    for (PrometheusSerializer* w : std::initializer_list<PrometheusSerializer*>{&a, &b}) {
        w->serializeCounterSet("host1", tag, source.set, source.block.data(), 1700000000123456ULL);
        w->serializeCounterSet("host1", tag, source.set, source.block.data(), 1700000000123456ULL);
        w->generateOutput();
    }
    for (const std::string& text : {json.str(), fast.str()}) {
        // Python's json module silently keeps the last of two equal names, so a plain load would
        // hide a duplicate. The hook sees the pairs before they become a dict and raises. The
        // script prints only after a successful load, so a failure leaves nothing to parse and the
        // assertion below stops the test.
        const std::string out =
            zur::test::RunPython("import json, sys\n"
                                 "def unique(pairs):\n"
                                 "    names = [name for name, _ in pairs]\n"
                                 "    if len(set(names)) != len(names):\n"
                                 "        raise ValueError('a member stands twice')\n"
                                 "    return dict(pairs)\n"
                                 "rows = json.load(open(sys.argv[1]), object_pairs_hook=unique)\n"
                                 "sys.stdout.write(json.dumps(rows))\n",
                                 text);
        const auto rows = zur::json::TryParse(out);
        ASSERT_TRUE(rows.has_value()) << out;
        ASSERT_EQ(rows->size(), 2u) << text;
        for (const auto& row : *rows) {
            // The adapters' values, load, source_id, data_type, timestamp.
            EXPECT_EQ(row.size(), source.shown.size() + 3) << text;
            // A missing member reads as -1.0, so it shows up as a mismatch under its name instead
            // of an exception that would end the test.
            for (const auto& [name, value] : source.shown)
                EXPECT_EQ(row.value(name, -1.0), std::stod(value)) << name;
        }
    }
}

TEST(JsonValidity, EventsCollectionsAndManagementAnswers)
{
    const double nan = std::nan("");
    const double pi = 3.5;
    CacheContext::CachedEvent event;
    event.index = kNasty;
    const std::string good = "q\"\\/\t";
    // Neither the dictionary nor the list is closed, and the list ends in broken UTF-8 and a NaN.
    // Whatever part of the event the writer keeps, its brackets must balance.
    event.items = {
        zur::test::EventItem(PYTHON_DICT_START, "", nullptr, 0),
        zur::test::EventItem(PYTHON_STRING, good, good.data(), static_cast<uint32_t>(good.size())),
        zur::test::EventItem(PYTHON_DOUBLE, "pi", &pi, 0),
        zur::test::EventItem(PYTHON_LIST_START, "l", nullptr, 0),
        zur::test::EventItem(PYTHON_STRING, "", kNasty.data(), static_cast<uint32_t>(kNasty.size())),
        zur::test::EventItem(PYTHON_DOUBLE, "", &nan, 0)};
    std::vector<std::string> outputs;
    {
        std::ostringstream out;
        JsonSerializer writer(false, false, false, false, nullptr, out);
        writer.serializePythonEvent(kNasty, event);
        writer.generateOutput();
        outputs.push_back(out.str());
    }
    {
        std::ostringstream out;
        FastJsonSerializer writer(false, false, false, false, nullptr, out);
        writer.serializeGetCollection(1, kNasty.c_str(), kNasty.data(), kNasty.size(), true);
        writer.generateOutput();
        outputs.push_back(out.str());
    }
    StatisticStorage storage;
    using Rep = StatisticStorage::CounterRepresentation;
    // Values in this storage are text, so they may not be numbers at all: abc, inf, and 1e400,
    // which lies beyond the largest double of about 1.8e308. Copying them unquoted into the output
    // would not give strict JSON numbers.
    storage.counters.insert(Rep{zur::prometheus::Counter, kNasty, "abc", {{kNasty, kNasty}}, 1700000000123});
    storage.counters.insert(Rep{zur::prometheus::Gauge, "inf", "inf", {}, 0});
    storage.counters.insert(Rep{zur::prometheus::Gauge, "big", "1e400", {}, 0});
    setenv("ZUR_X_NASTY", kNasty.c_str(), 1);
    // Creates a new writer and stream for each call, so each entry in outputs is the complete
    // answer to one operation and is judged alone.
    auto fast = [&outputs](const std::function<void(FastJsonSerializer&)>& call) {
        std::ostringstream out;
        FastJsonSerializer writer(false, false, false, false, nullptr, out);
        call(writer);
        writer.generateOutput();
        outputs.push_back(out.str());
    };
    fast([&](FastJsonSerializer& w) { w.serializeStatisticStorage(&storage); });
    fast([&](FastJsonSerializer& w) { w.serializeStringList({kNasty, "", good}); });
    // The variable set above returns broken text as its value; the next call asks for a variable
    // that was never set and whose name is itself broken.
    fast([&](FastJsonSerializer& w) { w.serializeEnvironmentVariable("ZUR_X_NASTY"); });
    fast([&](FastJsonSerializer& w) { w.serializeEnvironmentVariable(kNasty.c_str()); });
    fast([&](FastJsonSerializer& w) { w.serializeIndexFieldValues({{kNasty, {{kNasty, {kNasty, good}}}}}); });
    fast([&](FastJsonSerializer& w) { w.serializeStringMapAsJson({{kNasty, {kNasty}}, {good, {}}}); });
    // The environment belongs to the whole process, so the variable is removed once the calls that
    // read it are done, before the checks.
    unsetenv("ZUR_X_NASTY");
    for (const std::string& text : outputs)
        EXPECT_TRUE(PythonJsonAccepts(text));
}

TEST(JsonValidity, MetricsStores)
{
    using Store = zur::metrics::SingleValueMetricsData;
    Store store;
    const uint64_t name = store.symbol_table.get_or_add_symbol(kNasty),
                   value = store.symbol_table.get_or_add_symbol(kNasty);
    // Series refer to label sets by these numbers: 1 is used by all but the last series, and its
    // label has broken text as both name and value.
    store.label_sets[1] = {{name, value}};
    store.label_sets[2] = {{name, 424242}}; // a label value without a symbol
    // Registers a metric name with its value type and returns the symbol id that keys the series.
    // The type given here has to match the slot that the caller then appends to.
    auto add = [&store](const std::string& metric, zur::data::metrics::ValueType type) {
        const uint64_t id = store.symbol_table.get_or_add_symbol(metric);
        store.metric_value_types[id] = type;
        return id;
    };
    using zur::data::metrics::Bit64Tag;
    using zur::data::metrics::UInt64Tag;
    store
        .get_timeseries_impl<double, Store::slot_of<double>()>(
            add(kNasty + "d", zur::data::metrics::ValueType::Double), 1)
        .append(1000, std::nan(""));
    store
        .get_timeseries_impl<double, Store::slot_of<double>()>(
            add("inf", zur::data::metrics::ValueType::Double), 1)
        .append(1000, -INFINITY);
    store
        .get_timeseries_impl<std::string, Store::slot_of<std::string>()>(
            add("s", zur::data::metrics::ValueType::String), 1)
        .append(1000, kNasty);
    // ~0ULL is 18446744073709551615, the largest uint64, which is the value that the conversion
    // switched on and off in the loop below applies to.
    store
        .get_timeseries_impl<UInt64Tag, Store::slot_of<UInt64Tag>()>(
            add("u", zur::data::metrics::ValueType::UInt64), 1)
        .append(1000, ~0ULL);
    store
        .get_timeseries_impl<Bit64Tag, Store::slot_of<Bit64Tag>()>(
            add("b", zur::data::metrics::ValueType::Bit64), 1)
        .append(1000, 5);
    store.get_timeseries_impl<long, Store::slot_of<long>()>(add("i", zur::data::metrics::ValueType::Int64), 1)
        .append(1000, -3);
    // An infinity and two NaNs within one histogram, so the non-finite numbers sit inside nested
    // values and not only at the top of a sample.
    store
        .get_timeseries_impl<zur::metrics::HistogramBuckets, 3>(
            add("h", zur::data::metrics::ValueType::Histogram), 1)
        .append(1000, {{{INFINITY, 1}, {NAN, 2}}, NAN, 3});
    // Its numbers are ordinary; what sets it apart is label set 2, whose value id 424242 has no
    // symbol.
    store
        .get_timeseries_impl<zur::metrics::HistogramBuckets, 3>(
            add("h2", zur::data::metrics::ValueType::Histogram), 2)
        .append(1000, {{{1, 1}}, 1, 1});
    // Runs the same store with the conversion off and on. As in the row test, the variables exist
    // only while the writer is constructed.
    for (const char* na : {"0", "1"}) {
        setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", na, 1);
        setenv("ZUR_PROMETHEUS_QUOTE_NA", "1", 1);
        std::ostringstream out;
        FastJsonSerializer writer(false, true, false, false, nullptr, out);
        unsetenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA");
        unsetenv("ZUR_PROMETHEUS_QUOTE_NA");
        writer.serializeMetricsData(store, zur::metrics::MetricsFilter(), "src");
        writer.generateOutput();
        EXPECT_TRUE(PythonJsonAccepts(out.str()));
        // The series with the unresolvable label must be left out completely. No other metric name
        // contains h2, so finding that text anywhere would mean that it was written.
        EXPECT_EQ(out.str().find("h2"), std::string::npos) << out.str();
    }
}

} // namespace
