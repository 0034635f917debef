/*
 * Checks a Prometheus writer that moves labels into an entity sample keyed by their CRC-32 and
 * lets the metric samples carry that hash instead. The tests build a counter set and a block with
 * values at the counters' offsets, serialize them and compare the whole text. Expected hashes come
 * from Python's zlib, so they do not depend on the code under test, and promtool also judges most
 * of the outputs. Settings come from environment variables, which have to be in place before the
 * serializer is constructed.
 */
#include "serializers/zur_super_metrics_serializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "prometheus_fixture.h"
#include "sets/zur_lookup.h"

namespace {

using zur::data::Counter;
using zur::data::CounterSet;
using zur::data::SuperMetricsPrometheusSerializer;
using zur::prometheus::Tag;
using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;
using zur::test::PromtoolAccepts;

// Samples with timestamps show this divided by 1000 and cut to a whole number: 1700000000123.
constexpr uint64_t kTime = 1700000000123456ULL;

// zlib's CRC-32 of the text, from Python.
std::string PythonCrc(const std::string& text)
{
    const std::string path = zur::test::TempPath("crc_text");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Python opens it. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
    // The format pads to eight lowercase hex digits and prints no newline, so the output can be
    // compared with a hash directly.
    const auto r = zur::test::Run("/usr/bin/python3 -c \"import sys, zlib; "
                                  "print('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()), end='')\" '" +
                                  path + "'");
    std::remove(path.c_str());
    return r.output;
}

// Makes a 64-bit counter that has its own labels in the given order, after clearing those
// MakeCounter left.
Counter Labelled(const std::string& name, uint64_t offset,
                 const std::vector<std::pair<std::string, std::string>>& pairs)
{
    Counter c = MakeCounter(name, offset, ZUR_BUILTIN_UINT64);
    c.labels_ = {};
    for (const auto& [k, v] : pairs)
        c.labels_.append(k, v, true);
    return c;
}

// Sets or clears the exclude list for one scope and clears the metric name, so values inherited
// from the shell cannot change a result. The destructor unsets the list and does not restore an
// earlier value. Declare it before the serializer.
struct Env {
    explicit Env(const char* exclude)
    {
        if (exclude)
            setenv("ZUR_PROMETHEUS_HASH_EXCLUDE", exclude, 1);
        else
            unsetenv("ZUR_PROMETHEUS_HASH_EXCLUDE");
        unsetenv("ZUR_PROMETHEUS_HASH_METRIC");
    }
    ~Env() { unsetenv("ZUR_PROMETHEUS_HASH_EXCLUDE"); }
};

TEST(SuperMetricsSerializer, SettingsAndNames)
{
    {
        Env env(nullptr);
        std::ostringstream out;
        SuperMetricsPrometheusSerializer s(false, false, false, false, nullptr, out);
        EXPECT_EQ(s.hashMetricName, "entity");
        EXPECT_TRUE(s.hashExcludedLabels.empty());
        EXPECT_STREQ(s.formatName(), "super_metrics");
        EXPECT_EQ(s.contentType(), "text/plain;version=0.0.4");
    }
    // Split at commas and trimmed, this leaves source and tag; the pieces that hold just white
    // space or nothing are dropped.
    Env env(" source ,\t, tag\n,");
    // Set after Env, whose constructor clears this variable. An empty name falls back to entity,
    // as an unset one does.
    setenv("ZUR_PROMETHEUS_HASH_METRIC", "", 1);
    std::ostringstream out;
    SuperMetricsPrometheusSerializer s(false, false, false, false, nullptr, out);
    EXPECT_EQ(s.hashExcludedLabels, (std::set<std::string>{"source", "tag"}));
    EXPECT_EQ(s.hashMetricName, "entity");
    unsetenv("ZUR_PROMETHEUS_HASH_METRIC");
}

TEST(SuperMetricsSerializer, CrcMatchesZlib)
{
    // The last text gives its length explicitly because it holds a zero byte, which would
    // otherwise end it early.
    for (const std::string& text :
         {std::string(), std::string("a"), std::string("source=\"node7\",port=\"1\""),
          std::string("\xff\x00\x7f", 3)})
        EXPECT_EQ(SuperMetricsPrometheusSerializer::hashOf(text).text, PythonCrc(text)) << text;
}

TEST(SuperMetricsSerializer, SetLabelsHashedOnceAndCarriedByEverySample)
{
    Env env(nullptr);
    // The label counter's value is read from the block at offset 32, so port="1" below comes from
    // the data and not from the set's definition.
    Counter port = MakeCounter("port", 32, ZUR_BUILTIN_UINT32);
    CounterSet set = MakeSet("t",
                             {MakeCounter("rx", 16, ZUR_BUILTIN_UINT64, ZUR_COUNTING_RUNNING_SUM),
                              MakeCounter("tx", 24, ZUR_BUILTIN_UINT64, ZUR_COUNTING_RUNNING_SUM)},
                             {port});
    Block block;
    block.put<uint64_t>(16, 1).put<uint64_t>(24, 2).put<uint32_t>(32, 1);
    std::ostringstream out;
    SuperMetricsPrometheusSerializer s(false, false, true, false, nullptr, out);
    s.serializeCounterSet("no\"de", Tag("t1"), set, block.data(), kTime);
    s.serializeCounterSet("no\"de", Tag("t1"), set, block.data(), kTime);
    // The hash is taken over the escaped label text, backslash included, in the order source, tag,
    // then label counters.
    const std::string hashed = R"(source="no\"de",tag="t1",port="1")";
    const std::string h = PythonCrc(hashed);
    // This covers both calls: the TYPE lines and the entity sample appear once, while rx and tx
    // repeat with the same hash.
    EXPECT_EQ(out.str(), "# TYPE rx counter\n# TYPE tx counter\n# TYPE entity counter\n"
                         "entity{hash=\"" +
                             h + "\"," + hashed +
                             "}  1\n"
                             "rx{entity_hash=\"" +
                             h +
                             "\"}  1\n"
                             "tx{entity_hash=\"" +
                             h +
                             "\"}  2\n"
                             "rx{entity_hash=\"" +
                             h +
                             "\"}  1\n"
                             "tx{entity_hash=\"" +
                             h + "\"}  2\n");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

TEST(SuperMetricsSerializer, CounterOwnLabelsHashWithTheSetLabels)
{
    // Excluded labels stay out of the hash and are written on the sample itself, here port from
    // the set and lane from the counter.
    Env env("port,lane");
    Counter port = MakeCounter("port", 32, ZUR_BUILTIN_UINT32);
    // The set already supplies source, so the counter's source="dup" is dropped and n1 stays. With
    // lane excluded, just hca joins the hashed text.
    Counter own = Labelled("err", 16, {{"lane", "2"}, {"hca", "brx5_0"}, {"source", "dup"}});
    CounterSet set = MakeSet("t", {own, MakeCounter("plain", 24, ZUR_BUILTIN_UINT64)}, {port});
    Block block;
    block.put<uint64_t>(16, 3).put<uint64_t>(24, 4).put<uint32_t>(32, 1);
    std::ostringstream out;
    SuperMetricsPrometheusSerializer s(false, true, false, false, nullptr, out);
    s.serializeCounterSet("n1", Tag(), set, block.data(), kTime);
    const std::string setHashed = R"(source="n1")";
    const std::string ownHashed = setHashed + R"(,hca="brx5_0")";
    const std::string hs = PythonCrc(setHashed);
    const std::string ho = PythonCrc(ownHashed);
    // An entity sample comes right before the first metric that uses its hash. The err counter has
    // labels of its own and so gets a different entity from plain, which uses the set's.
    EXPECT_EQ(out.str(), "# TYPE err gauge\n# TYPE plain gauge\n# TYPE entity counter\n"
                         "entity{hash=\"" +
                             ho + "\"," + ownHashed +
                             "}  1\n"
                             "err{entity_hash=\"" +
                             ho +
                             "\",port=\"1\",lane=\"2\"}  3 1700000000123\n"
                             "entity{hash=\"" +
                             hs + "\"," + setHashed +
                             "}  1\n"
                             "plain{entity_hash=\"" +
                             hs + "\",port=\"1\"}  4 1700000000123\n");
    EXPECT_TRUE(PromtoolAccepts(out.str()));

    // A later block: the set's hash is known, the counter keeps its own.
    std::ostringstream again;
    // Redirects the same serializer to a new buffer, so its record of written hashes is kept and
    // the text of the second call can be checked alone.
    s.stream.rdbuf(again.rdbuf());
    s.serializeCounterSet("n1", Tag(), set, block.data(), kTime);
    EXPECT_EQ(again.str(), "err{entity_hash=\"" + ho +
                               "\",port=\"1\",lane=\"2\"}  3 1700000000123\n"
                               "plain{entity_hash=\"" +
                               hs + "\",port=\"1\"}  4 1700000000123\n");
}

TEST(SuperMetricsSerializer, AllExcludedOrNoLabels)
{
    Env env("source,lane");
    CounterSet set =
        MakeSet("t", {Labelled("err", 16, {{"lane", "2"}}), MakeCounter("plain", 24, ZUR_BUILTIN_UINT64)});
    Block block;
    block.put<uint64_t>(16, 3).put<uint64_t>(24, 4);
    std::ostringstream out;
    SuperMetricsPrometheusSerializer s(false, false, false, false, nullptr, out);
    s.serializeCounterSet("n1", Tag(), set, block.data(), kTime);
    // With both labels excluded nothing is left to hash, so the samples carry plain labels and no
    // entity sample is written, though its TYPE line still is.
    EXPECT_EQ(out.str(), R"(# TYPE err gauge
# TYPE plain gauge
# TYPE entity counter
err{source="n1",lane="2"}  3
plain{source="n1"}  4
)");
    EXPECT_TRUE(PromtoolAccepts(out.str()));

    // An empty source and tag leave no labels at all, which also removes the entity TYPE line. The
    // 128-bit counter w is left out, with neither a TYPE line nor a sample.
    CounterSet bare =
        MakeSet("t", {MakeCounter("v", 16, ZUR_BUILTIN_UINT64), MakeCounter("w", 24, ZUR_BUILTIN_UINT128)});
    std::ostringstream none;
    SuperMetricsPrometheusSerializer n(false, false, false, false, nullptr, none);
    n.serializeCounterSet("", Tag(), bare, block.data(), kTime);
    EXPECT_EQ(none.str(), "# TYPE v gauge\nv 3\n");
}

TEST(SuperMetricsSerializer, LookupWordsNeverReachValues)
{
    Env env(nullptr);
    // Unset again before the block is serialized, so the NaN for max below shows that the setting
    // was read no later than construction.
    setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1", 1);
    auto lookup = std::make_shared<zur::data::Lookup>();
    lookup->insert(1, "Down");
    Counter state = MakeCounter("state", 16, ZUR_BUILTIN_UINT32);
    state.lookup_ = lookup;
    CounterSet set = MakeSet("t", {state, MakeCounter("max", 24, ZUR_BUILTIN_UINT64)});
    Block block;
    block.put<uint32_t>(16, 1).put<uint64_t>(24, UINT64_MAX);
    std::ostringstream out;
    SuperMetricsPrometheusSerializer s(false, false, false, false, nullptr, out);
    unsetenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA");
    s.serializeCounterSet("", Tag(), set, block.data(), kTime);
    // The lookup maps 1 to Down, but a sample value must be a number, so state stays 1. The
    // largest 64-bit value becomes NaN.
    EXPECT_EQ(out.str(), "# TYPE state gauge\n# TYPE max gauge\nstate 1\nmax NaN\n");
    EXPECT_TRUE(PromtoolAccepts(out.str()));
}

} // namespace
