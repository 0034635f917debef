// Block index keys and the exporter's index tracker: key bytes, their text
// forms, join values (full and partial), and the tracker under one writer
// and several readers.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/paced_threads.h"
#include "prometheus/store/zur_data_block_index.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "prometheus/store/zur_source.h"
#include "prometheus/shell_output.h"
#include "sets/fragment_test_support.h"
#include "sets/zur_counter_set_storage.h"

namespace {

using namespace zur::prometheus;
using zur::data::index::Value;
using zur::test::MakeSet;
using zur::test::U64;

// Sources only as registry entries: their caches stay empty.
std::shared_ptr<Source> MakeSource(const std::string& name)
{
    // One storage and one statistics object are shared by all sources made here and live until the
    // program ends, so tests need not keep them alive.
    static zur::data::CounterSetStorage storage;
    static PrometheusStatistics statistics;
    return std::make_shared<Source>(name, storage, statistics, 0, false);
}

// Bytes 1 to 16, which the packing test writes as bytes(range(1,17)) and the text form shows as
// 0102...0f10.
constexpr uint8_t kSchemaId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The struct starts zeroed, so a short tag is padded with zeros. The tag is copied without a
// terminator, so one as long as the field fills it completely.
zur_source_t Source16(const char* tag)
{
    zur_source_t source{};
    std::strncpy(source.id, "source", sizeof source.id - 1);
    std::memcpy(source.tag, tag, std::min<size_t>(std::strlen(tag), sizeof source.tag));
    return source;
}

// Has Python evaluate the expression and strips the newline that print adds. The expression sits
// inside double quotes on the shell line, so it may use single quotes only.
std::string Python(const std::string& expression)
{
    std::string out =
        zur::test::ShellOutput("/usr/bin/python3 -c \"import struct; print(" + expression + ")\"");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A record: 16-byte header, then two 64-bit values at offsets 16 and 24.
std::vector<uint8_t> Record(uint64_t first, uint64_t second)
{
    std::vector<uint8_t> bytes(32, 0);
    std::memcpy(bytes.data() + 16, &first, 8);
    std::memcpy(bytes.data() + 24, &second, 8);
    return bytes;
}

// Compares create with Python's struct module, so the expected bytes do not come from the code
// under test.
TEST(BlockIndexKey, BytesMatchAnIndependentPacking)
{
    const auto set = MakeSet("port", {U64("node_guid", 16), U64("port_num", 24)});
    const auto record = Record(0x1122334455667788ull, 7);
    struct Case {
        const char* tag;
        const zur::data::CounterSet* set;
        uint8_t typeIndex;
        const char* packing;
    };
    // The '<' in the packing means little-endian without padding. The first case has a short tag
    // padded to 16 bytes and two counters; the second has a tag of exactly 16 characters and no
    // counter set, so its key ends after the type byte.
    const Case cases[] = {
        {"ib", set.get(), 255,
         "struct.pack('<16s16sBQQ', b'ib', bytes(range(1,17)), 255, 0x1122334455667788, 7)"},
        {"abcdefghijklmnop", nullptr, 3,
         "struct.pack('<16s16sB', b'abcdefghijklmnop', bytes(range(1,17)), 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const zur_source_t source = Source16(c.tag);
        const BlockIndex index = BlockIndex::create(&source, kSchemaId, c.typeIndex, c.set, record.data());
        EXPECT_EQ(index.str(), Python(std::string(c.packing) + ".hex()"));
        EXPECT_EQ(index.typeIndex(), c.typeIndex);
        // The counters follow 16 tag bytes, 16 schema bytes and one type byte: 16 + 16 + 1 = 33.
        // Without counters this is the end of the key.
        EXPECT_EQ(index.countersData(), index.bytes.data() + 33);
        EXPECT_EQ(index.sourceTag(), index.bytes.data());
        EXPECT_EQ(std::memcmp(index.schemaId(), kSchemaId, 16), 0);
    }
    const zur_source_t source = Source16("ib");
    // 33 fixed bytes and two 8-byte counters make 49.
    EXPECT_EQ(BlockIndex::create(&source, kSchemaId, 255, set.get(), record.data()).bytes.size(), 49u);
}

TEST(BlockIndexKey, EdgesOfTheAccessorsAndTextForms)
{
    const BlockIndex empty;
    // A default key has no bytes at all, so the accessors have to answer without reading position
    // 32.
    EXPECT_EQ(empty.typeIndex(), 0);
    EXPECT_EQ(empty.countersData(), nullptr);
    EXPECT_EQ(empty.str(), "");
    EXPECT_EQ(BlockIndex({0x00, 0xab}).str(), "00ab");

    // Ordered as byte strings: a prefix first, bytes unsigned.
    EXPECT_LT(BlockIndex({0x01}), BlockIndex({0x01, 0x00}));
    // As signed bytes 0x80 would be -128 and sort first; this pins down the unsigned order.
    EXPECT_LT(BlockIndex({0x7f}), BlockIndex({0x80}));

    const auto set = MakeSet("port", {U64("node_guid", 16), U64("port_num", 24)});
    const auto record = Record(0xabcull, 7);
    const zur_source_t source = Source16("ib");
    const auto text = DataBlockIndex<std::string>::create(&source, kSchemaId, 255, set.get(), record.data());
    // The text form prints the GUID as 16 hex digits but port_num in decimal, and ends every
    // counter with an underscore.
    EXPECT_EQ(text.str(), "ib_0102030405060708090a0b0c0d0e0f10_255_0x0000000000000abc_7_");
}

std::shared_ptr<zur::data::CounterSet> PortSet(std::vector<zur::data::Counter> counters)
{
    return MakeSet("port", std::move(counters));
}

// Builds the key with the same schema id and type 255 for all tracker tests. The record must be
// long enough for the last counter in the set: one at offset 32 needs 40 bytes.
BlockIndex PortIndex(const zur::data::CounterSet& set, const std::vector<uint8_t>& record,
                     const char* tag = "ib")
{
    const zur_source_t source = Source16(tag);
    return BlockIndex::create(&source, kSchemaId, 255, &set, record.data());
}

TEST(BlockIndexTracker, JoinValuesFullAndPartial)
{
    // node_guid, port_guid, port_num at 16, 24, 32.
    auto set = PortSet({U64("node_guid", 16), U64("port_guid", 24), U64("port_num", 32)});
    std::vector<uint8_t> record(40, 0);
    const uint64_t values[] = {0xa, 0xb, 1};
    std::memcpy(record.data() + 16, values, sizeof values);
    // Both modes get the same key, so any difference in the results comes from the partial flag
    // alone.
    const BlockIndex index = PortIndex(*set, record);

    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        DataBlockIndexTracker tracker(
            partial, DataBlockIndexTracker::parseJoinFields("node_guid,port_guid,port_num=port"),
            {"counters"});
        tracker.insert(index, MakeSource("s"), set, nullptr);
        const auto primaries = tracker.getAllJoinIndexValues();
        ASSERT_EQ(primaries.size(), 1u);
        const Value primary = *primaries.begin();
        EXPECT_EQ(primary.text, "node_guid=0x000000000000000a;port_guid=0x000000000000000b;port_num=1");
        EXPECT_EQ(tracker.getDataBlockIndexesForJoinIndex(primary), std::set<BlockIndex>{index});
        const auto secondary = tracker.getSecondaryIndexesForPrimaryIndex(primary);
        // Partial mode gives one value for each non-empty choice of the three parts, 2^3 - 1 = 7,
        // and the full value is one of them. Otherwise the full value stands alone.
        EXPECT_EQ(secondary.size(), partial ? 7u : 1u);
        EXPECT_TRUE(secondary.count(primary));
        if (partial) {
            // One of the seven choices: the value with node_guid left out.
            EXPECT_TRUE(secondary.count(Value("port_guid=0x000000000000000b;port_num=1")));
        }
        EXPECT_EQ(tracker.getTypeName(index), "port");
    }
}

TEST(BlockIndexTracker, PartialRecordAndAlternativeNames)
{
    // port_guid and port, no node_guid: two parts, the second named port_num.
    auto set = PortSet({U64("port_guid", 16), U64("port", 24)});
    const auto record = Record(0xb, 3);
    const BlockIndex index = PortIndex(*set, record);
    // The spaces, the tab and the empty items after the last commas must all disappear, leaving
    // three fields.
    DataBlockIndexTracker tracker(
        true, DataBlockIndexTracker::parseJoinFields(" node_guid ,port_guid,\tport_num = port,,"), {});
    ASSERT_EQ(tracker.joinFields.size(), 3u);
    // Without a type name the tracker falls back to "counters", which the last check expects.
    set->type_name_ = "";
    tracker.insert(index, MakeSource("s"), set, nullptr);
    // The counter is called port, but its value is recorded under the field's first name, so it
    // can join with records that say port_num.
    EXPECT_EQ(tracker.getDataBlockIndexesForJoinIndex(Value("port_guid=0x000000000000000b;port_num=3")),
              std::set<BlockIndex>{index});
    // With node_guid missing the record has no complete value, so it is reachable through partial
    // values but is not listed as a primary.
    EXPECT_TRUE(tracker.getAllJoinIndexValues().empty());
    EXPECT_EQ(tracker.getTypeName(index), "counters");
}

TEST(BlockIndexTracker, SourcesComeAndGoAndReturningIndexIsExtractedAgain)
{
    auto set = PortSet({U64("node_guid", 16), U64("port_guid", 24), U64("port_num", 32)});
    // All three counters are zero here; the test follows sources and type names, so the values do
    // not matter.
    std::vector<uint8_t> record(40, 0);
    const BlockIndex index = PortIndex(*set, record);
    DataBlockIndexTracker tracker(false,
                                  DataBlockIndexTracker::parseJoinFields("node_guid,port_guid,port_num"), {});
    auto a = MakeSource("a");
    auto b = MakeSource("b");

    tracker.insert(index, a, set, nullptr);
    // The new name acts as a marker: it turns up in the tracker only if the set is read again.
    set->type_name_ = "renamed"; // a second source does not extract again
    tracker.insert(index, b, set, nullptr);
    tracker.insert(index, b, set, nullptr);
    // Inserting b twice still leaves two sources, a and b.
    EXPECT_EQ(tracker.getSourcesForDataBlockIndex(index).size(), 2u);
    EXPECT_EQ(tracker.getTypeName(index), "port");

    tracker.remove(index, a);
    tracker.remove(index, a); // absent: nothing changes
    tracker.remove(index, b);
    EXPECT_TRUE(tracker.getSourcesForDataBlockIndex(index).empty());
    EXPECT_EQ(tracker.getTypeName(index), "port"); // join and type data only grow

    // The index has no sources left at this point, so it counts as new and its type is read from
    // the set again.
    tracker.insert(index, a, set, nullptr);
    EXPECT_EQ(tracker.getTypeName(index), "renamed");

    // A null source is not added, so a remains the only one.
    tracker.insert(index, nullptr, set, nullptr);
    EXPECT_EQ(tracker.getSourcesForDataBlockIndex(index).size(), 1u);

    tracker.insertSource("b", b);
    tracker.insertSource("a", a);
    // Registering an existing name replaces its source: both "a" and "b" now lead to b, hence the
    // pair {b, b} below.
    tracker.insertSource("a", b);
    EXPECT_EQ(tracker.getSource("a"), b);
    EXPECT_EQ(tracker.getSource("none"), nullptr);
    EXPECT_EQ(tracker.getAllSources(), (std::vector<std::shared_ptr<Source>>{b, b}));
    tracker.removeSource("a");
    EXPECT_EQ(tracker.getAllSources().size(), 1u);
    EXPECT_GT(tracker.totalSize(), sizeof(tracker));
}

TEST(BlockIndexTracker, SettingsDefaults)
{
    DataBlockIndexTracker tracker;
    EXPECT_FALSE(tracker.partialIndexJoin);
    // Each inner list holds the names tried for one part of the join value; port is the
    // alternative to port_num.
    EXPECT_EQ(tracker.joinFields,
              (std::vector<std::vector<std::string>>{{"node_guid"}, {"port_guid"}, {"port_num", "port"}}));
    EXPECT_EQ(tracker.mandatoryTypes, std::set<std::string>{"counters"});
}

TEST(BlockIndexTracker, OneWriterThreeReaders)
{
    auto set = PortSet({U64("node_guid", 16), U64("port_guid", 24), U64("port_num", 32)});
    DataBlockIndexTracker tracker(true,
                                  DataBlockIndexTracker::parseJoinFields("node_guid,port_guid,port_num"), {});
    constexpr int kIndexes = 300;
    std::vector<BlockIndex> indexes;
    for (int i = 0; i < kIndexes; ++i) {
        std::vector<uint8_t> record(40, 0);
        // Different GUIDs for every i give every index a full join value of its own, which the
        // final count of 300 relies on.
        const uint64_t values[] = {uint64_t(i), uint64_t(i) + 1000, 1};
        std::memcpy(record.data() + 16, values, sizeof values);
        indexes.push_back(PortIndex(*set, record));
    }
    auto source = MakeSource("s");
    // The readers drop their results, since what they see depends on how far the writer is. They
    // take the paths a lookup takes, from primaries to secondary values to block indexes, while
    // the tracker changes.
    zur::test::PacedThreads readers(3, [&](uint64_t) {
        for (const Value& primary : tracker.getAllJoinIndexValues()) {
            for (const Value& value : tracker.getSecondaryIndexesForPrimaryIndex(primary))
                tracker.getDataBlockIndexesForJoinIndex(value);
        }
        tracker.getSourcesForDataBlockIndex(indexes[kIndexes / 2]);
        tracker.getTypeName(indexes[0]);
        tracker.getAllSources();
    });
    std::thread writer([&] {
        int changes = 0;
        // Three rounds over 300 indexes make 900 steps, and the readers are handed work at every
        // twentieth, 45 times. The first two rounds remove what they insert; the last one leaves
        // each index with its source.
        for (int round = 0; round < 3; ++round)
            for (const BlockIndex& index : indexes) {
                // Every reader walks once per few changes.
                if (changes++ % 20 == 0) readers.Hand(1);
                tracker.insert(index, source, set, nullptr);
                if (round < 2) tracker.remove(index, source);
            }
        tracker.insertSource("s", source);
    });
    // The writer is joined before the readers are stopped, so they are available during all of its
    // changes.
    writer.join();
    readers.Stop();
    // Removing a source does not remove join values, so the repeated rounds still end with one
    // primary per index.
    EXPECT_EQ(tracker.getAllJoinIndexValues().size(), size_t(kIndexes));
    for (const BlockIndex& index : indexes)
        EXPECT_EQ(tracker.getSourcesForDataBlockIndex(index).size(), 1u);
}

} // namespace
