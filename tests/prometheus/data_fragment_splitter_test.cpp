// Labelled counters split into one fragment per label combination, the
// label values appended to a copy of the block as NUL-terminated texts.

#include <gtest/gtest.h>

#include <cstring>

#include "common/captured_log.h"
#include "prometheus/store/zur_data_fragment_splitter.h"
#include "sets/fragment_test_support.h"

namespace {

using zur::data::Counter;
using zur::data::DataFragmentSplitter;
using zur::test::Block;
using zur::test::MakeFragment;
using zur::test::MakeSet;
using zur::test::U64;

Counter Labelled(const std::string& name, const std::string& caption, uint64_t offset,
                 const std::string& port)
{
    Counter counter = U64(name, offset, caption);
    counter.labels_.append("port", port, true);
    return counter;
}

std::vector<std::string> Names(const std::vector<Counter>& counters)
{
    std::vector<std::string> names;
    for (const auto& counter : counters)
        names.push_back(counter.name());
    return names;
}

TEST(DataFragmentSplitterTest, OneFragmentPerLabelCombination)
{
    auto set = MakeSet("port_counters",
                       {U64("node", 0), Labelled("rx_1", "rx", 8, "1"), Labelled("tx_1", "tx", 16, "1"),
                        Labelled("rx_2", "rx", 24, "2"), Labelled("tx_2", "tx", 32, "2")});
    auto block = Block(40);
    block->put(8, uint64_t{11}).put(24, uint64_t{22});
    DataFragmentSplitter splitter;
    const auto parts = splitter(MakeFragment(set, block, 5));
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[0].block, parts[1].block);
    ASSERT_NE(parts[0].block, block);

    zur::prometheus::ByteVector bytes;
    parts[0].block->getData(bytes);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 40, 4), std::string("1\0"
                                                                                            "2\0",
                                                                                            4));

    std::set<std::string> ports;
    for (const auto& part : parts) {
        EXPECT_EQ(part.timestamp, 5u);
        EXPECT_EQ(part.counterSet->typeName(), "port_counters");
        EXPECT_NE(part.counterSet->id_, set->id_);
        EXPECT_EQ(Names(part.counterSet->counters()), (std::vector<std::string>{"node", "rx", "tx"}));
        ASSERT_EQ(part.counterSet->labelCounters().size(), 1u);
        const Counter& port = part.counterSet->labelCounters().front();
        EXPECT_EQ(port.name(), "port");
        EXPECT_EQ(port.type(), static_cast<uint32_t>(ZUR_BUILTIN_CHAR));
        EXPECT_EQ(port.size(), 2u);
        const std::string value(reinterpret_cast<const char*>(bytes.data()) + port.offset());
        ports.insert(value);
        // The counters of one label text read that text's bytes.
        uint64_t rx = 0;
        std::memcpy(&rx, bytes.data() + part.counterSet->counters()[1].offset(), sizeof rx);
        EXPECT_EQ(rx, value == "1" ? 11u : 22u);
    }
    EXPECT_EQ(ports, (std::set<std::string>{"1", "2"}));
}

TEST(DataFragmentSplitterTest, NothingToSplitKeepsTheFragment)
{
    Counter unnamed = U64("x", 8);
    unnamed.labels_.text_ = "{}"; // a label text without pairs
    for (const auto& set :
         {MakeSet("plain", {U64("a", 0), U64("b", 8)}), MakeSet("odd", {U64("a", 0), unnamed})}) {
        auto block = Block(16);
        DataFragmentSplitter splitter;
        const auto parts = splitter(MakeFragment(set, block));
        ASSERT_EQ(parts.size(), 1u) << set->typeName();
        EXPECT_EQ(parts[0].block, block);
        EXPECT_EQ(parts[0].counterSet, set);
    }
}

// The split is cached per set; a block of another size is left whole.
TEST(DataFragmentSplitterTest, ABlockOfAnotherSizeIsLeftWhole)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    auto set = MakeSet("t", {Labelled("a_1", "a", 0, "1"), Labelled("a_2", "a", 8, "2")});
    DataFragmentSplitter splitter;
    EXPECT_EQ(splitter(MakeFragment(set, Block(16))).size(), 2u);
    auto larger = Block(24);
    const auto parts = splitter(MakeFragment(set, larger));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].block, larger);
    ASSERT_FALSE(zur::test::CapturedLog::records().empty());
    EXPECT_EQ(zur::test::CapturedLog::records().back().second,
              "[xcset] data fragment split failed as the size of the source data mismatches the split");
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
}

} // namespace
