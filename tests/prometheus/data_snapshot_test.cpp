// The join index of a data snapshot: full records under their full key,
// partial records under the subsets of their parts (or only under their
// own parts without partial joins), and the type combinations of a row.

#include <gtest/gtest.h>

#include "prometheus/store/zur_data_snapshot.h"
#include "sets/fragment_test_support.h"

namespace {

using zur::data::DataSnapshot;
using zur::data::index::Value;
using zur::test::Block;
using zur::test::MakeFragment;
using zur::test::MakeSet;
using zur::test::U64;

class DataSnapshotTest : public ::testing::Test {
protected:
    std::shared_ptr<zur::data::CounterSet> full =
        MakeSet("port", {U64("node", 0), U64("port", 8), U64("lane", 16)});
    std::shared_ptr<zur::data::CounterSet> partial = MakeSet("node_info", {U64("node", 0), U64("port", 8)});

    zur::data::DataFragment Record(const std::shared_ptr<zur::data::CounterSet>& set,
                                   std::vector<uint64_t> values, uint64_t timestamp = 1)
    {
        auto block = Block(values.size() * 8);
        for (size_t i = 0; i < values.size(); ++i)
            block->put(i * 8, values[i]);
        return MakeFragment(set, block, timestamp);
    }
    void Fill(DataSnapshot& snapshot)
    {
        snapshot.append(Record(full, {1, 1, 1}));
        snapshot.append(Record(full, {1, 1, 2}));
        snapshot.append(Record(partial, {1, 1}));
    }
};

TEST_F(DataSnapshotTest, PartialRecordsJoinThroughEverySubsetOfTheirParts)
{
    DataSnapshot snapshot({{"node"}, {"port"}, {"lane"}});
    snapshot.partialIndexJoin = true;
    Fill(snapshot);
    ASSERT_EQ(snapshot.fragmentCount(), 3u);
    for (const char* key : {"node=1", "port=1", "node=1;port=1"})
        EXPECT_EQ(snapshot.keyFragments.at(Value(key)), (std::set<size_t>{2})) << key;
    const auto& parts = snapshot.keyParts.at(Value("node=1;port=1;lane=1"));
    EXPECT_EQ(parts.size(), 6u); // every subset shorter than the three groups
    EXPECT_NE(std::find(parts.begin(), parts.end(), Value("node=1;port=1")), parts.end());
    EXPECT_EQ(snapshot.keyFragments.at(Value("node=1;port=1;lane=2")), (std::set<size_t>{1}));
}

TEST_F(DataSnapshotTest, WithoutPartialJoinsAPartialRecordJoinsNoRow)
{
    DataSnapshot snapshot({{"node"}, {"port"}, {"lane"}});
    snapshot.partialIndexJoin = false;
    Fill(snapshot);
    EXPECT_EQ(snapshot.keyFragments.at(Value("node=1;port=1")), (std::set<size_t>{2}));
    EXPECT_EQ(snapshot.keyFragments.count(Value("node=1")), 0u);
    EXPECT_TRUE(snapshot.keyParts.at(Value("node=1;port=1;lane=1")).empty());
}

TEST_F(DataSnapshotTest, TypeCombinationsTakeOneFragmentOfEachType)
{
    DataSnapshot snapshot({{"node"}});
    snapshot.append(Record(full, {1, 1, 1}));
    snapshot.append(Record(full, {1, 2, 1}));
    snapshot.append(Record(partial, {1, 1}));
    auto unnamed = MakeSet("", {U64("node", 0)});
    snapshot.append(Record(unnamed, {1}));
    EXPECT_EQ(snapshot.typeCombinations({0, 1, 2, 3}),
              (std::vector<std::vector<size_t>>{{3, 2, 0}, {3, 2, 1}})); // "counters", "node_info", "port"
    EXPECT_TRUE(snapshot.typeCombinations({}).empty());

    // A record without any join field is dropped.
    DataSnapshot other({{"absent"}});
    other.append(Record(full, {1, 1, 1}));
    EXPECT_EQ(other.fragmentCount(), 0u);
}

} // namespace
