#include "serializers/zur_index_value_extractor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sets/fragment_test_support.h"

namespace {

using zur::data::CounterSet;
using zur::data::index::ValueExtractor;
using zur::test::MakeSet;
using zur::test::U64;
using Parts = std::vector<std::string>;

const std::vector<std::vector<std::string>> kJoinFields = {
    {"node_guid"}, {"port_guid"}, {"port_num", "port"}};

std::vector<uint8_t> Row(std::initializer_list<std::pair<size_t, uint64_t>> values)
{
    std::vector<uint8_t> row(64, 0);
    for (const auto& [offset, value] : values)
        std::memcpy(row.data() + offset, &value, sizeof value);
    return row;
}

TEST(IndexValues, PartsUseTheListsFirstName)
{
    unsetenv("PROMETHEUS_EMPTY_DATA_FIELD");
    auto set = MakeSet("port_info", {U64("xmit", 8), U64("pnum", 24, "Port")}, {U64("node_guid", 16)});
    ValueExtractor extractor(kJoinFields);
    const auto row = Row({{8, 5}, {16, 713}, {24, 1}});
    EXPECT_EQ(extractor.extractParts(set.get(), row.data()),
              (Parts{"node_guid=0x00000000000002c9", "port_num=1"}));

    const auto indexes = ValueExtractor::collectCounterSetIndexes(set.get(), kJoinFields);
    using Index = CounterSet::CounterIndex;
    EXPECT_EQ(indexes, (std::vector<Index>{{1, 0}, {0, 0}, {2, 1}}));

    auto constant = MakeSet("x", {U64("port_num", 8)});
    constant->counters_[0].constant_value_ = "7";
    EXPECT_EQ(extractor.extractParts(constant.get(), row.data()), Parts{"port_num=7"});

    auto none = MakeSet("x", {U64("xmit", 8)});
    EXPECT_TRUE(extractor.extractParts(none.get(), row.data()).empty());
    EXPECT_TRUE(extractor.extractParts(nullptr, row.data()).empty());
}

TEST(IndexValues, JoinCountersAreFoundOncePerCounterSet)
{
    unsetenv("PROMETHEUS_EMPTY_DATA_FIELD");
    auto set = MakeSet("port_info", {U64("port_num", 8)});
    ValueExtractor extractor(kJoinFields);
    EXPECT_EQ(extractor.extractParts(set.get(), Row({{8, 1}}).data()), Parts{"port_num=1"});
    // A counter renamed after the first block: the stored position serves.
    set->counters_[0].name_ = set->counters_[0].caption_ = "renamed";
    EXPECT_EQ(extractor.extractParts(set.get(), Row({{8, 2}}).data()), Parts{"port_num=2"});
    EXPECT_EQ(extractor.indexesBySet.size(), 1u);
    auto copy = MakeSet("port_info", {U64("renamed", 8)});
    EXPECT_TRUE(extractor.extractParts(copy.get(), Row({{8, 2}}).data()).empty());
    EXPECT_EQ(extractor.indexesBySet.size(), 2u);
}

} // namespace
