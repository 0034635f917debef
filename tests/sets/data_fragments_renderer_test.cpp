/*
 * Checks how a group of data fragments is turned into one output row. The renderer lays the
 * fragments' blocks end to end in rowData, joins their tags, takes the largest timestamp, applies
 * the filters and passes the row to a serializer; its result tells whether a row was written. A
 * recording serializer stands in for real output and copies each row, because the next group
 * reuses the same buffer. The renderer remembers the fragment sizes of the first group for a
 * joined set, so the order of calls on one renderer matters.
 */
#include "serializers/zur_data_fragments_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "filters/zur_instantiator.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/fragment_test_support.h"
#include "sets/zur_counter_set_template.h"

namespace {

using zur::data::CounterSet;
using zur::data::DataFragment;
using zur::data::DataFragmentsRenderer;
using zur::test::Block;
using zur::test::CapturedLog;
using zur::test::MakeFragment;
using zur::test::MakeSet;
using zur::test::TestBlock;
using zur::test::U64;

// The stream exists before the serializer that writes to it.
struct StreamHolder {
    // Lives in a base class because a class's own members are built after all of its bases, and
    // the PrometheusSerializer constructor already needs the stream.
    std::ostringstream out_;
};

// Keeps every row it is given.
class RecordingSerializer : private StreamHolder, public PrometheusSerializer {
public:
    struct Row {
        std::string sourceId;
        std::string tag;
        // Only the address is kept, to check which set object was passed on; the set must outlive
        // the row if it is to be read through this pointer.
        const CounterSet* set;
        std::vector<uint8_t> bytes;
        uint64_t timestamp;
        bool textIsNull;
    };
    explicit RecordingSerializer(const DataFragmentsRenderer& renderer)
        : PrometheusSerializer(false, false, false, false, nullptr, out_, false), renderer_(renderer)
    {
    }
    void serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                             const CounterSet& set, const zur_counters_data_t* block, uint64_t timestamp,
                             const char* text) override
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(block);
        // The block must be the renderer's own buffer. The call passes no length, so the size is
        // taken from rowData, which is why the serializer holds a reference to the renderer.
        EXPECT_EQ(bytes, renderer_.rowData.data());
        rows.push_back({sourceId, std::string(tag.text()), &set,
                        std::vector<uint8_t>(bytes, bytes + renderer_.rowData.size()), timestamp,
                        text == nullptr});
    }
    std::vector<Row> rows;

private:
    const DataFragmentsRenderer& renderer_;
};

// One repeated byte per block shows which fragment a byte of the row came from.
std::shared_ptr<TestBlock> Filled(size_t size, uint8_t byte, const std::string& tag = "")
{
    return std::make_shared<TestBlock>(tag, std::vector<uint8_t>(size, byte));
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    // Made with an empty name, yet it satisfies the mandatory type "counters" in the tests below.
    std::shared_ptr<CounterSet> counters_ = MakeSet("", {U64("a", 8)});
    std::shared_ptr<CounterSet> portInfo_ = MakeSet("port_info", {U64("b", 0)});
    // Has no counters of its own, which is enough where only the assembly of the row is tested.
    CounterSet joined_;
    zur::data::filter::Instantiator noFilters_{{}};
};

TEST_F(RendererTest, AGroupWithoutEveryMandatoryTypeWritesNothing)
{
    DataFragmentsRenderer renderer({"counters", "port_info"});
    RecordingSerializer serializer(renderer);
    const DataFragment a = MakeFragment(counters_, Filled(16, 1)), b = MakeFragment(counters_, Filled(16, 2));
    // Two fragments of one type do not make up for the missing port_info, so the group is refused
    // before the serializer is called.
    EXPECT_FALSE(renderer.serializeCounterSet({&a, &b}, joined_, noFilters_, &serializer));
    EXPECT_TRUE(serializer.rows.empty());
    // With no fragments at all, the group is complete only if the renderer has no mandatory types.
    EXPECT_FALSE(renderer.calculateMetadata({}).complete);
    EXPECT_TRUE(DataFragmentsRenderer().calculateMetadata({}).complete);
}

TEST_F(RendererTest, TheRowIsTheFragmentsEndToEndWithTheJoinedTagAndTheLargestTimestamp)
{
    DataFragmentsRenderer renderer({"counters", "port_info"});
    RecordingSerializer serializer(renderer);
    const DataFragment a = MakeFragment(counters_, Filled(100, 0xaa, "A"), 5);
    // An empty block adds no bytes and its empty tag adds no "+", so the row has 100 + 0 + 40 =
    // 140 bytes and the tag "A+B". Its timestamp 3 loses to 9.
    const DataFragment empty = MakeFragment(portInfo_, Filled(0, 0, ""), 3);
    const DataFragment b = MakeFragment(portInfo_, Filled(40, 0xbb, "B"), 9);
    ASSERT_TRUE(renderer.serializeCounterSet({&a, &empty, &b}, joined_, noFilters_, &serializer));
    ASSERT_EQ(serializer.rows.size(), 1u);
    const auto& row = serializer.rows[0];
    EXPECT_EQ(row.sourceId, "");
    EXPECT_EQ(row.tag, "A+B");
    EXPECT_EQ(row.set, &joined_);
    EXPECT_EQ(row.timestamp, 9u);
    EXPECT_TRUE(row.textIsNull);
    std::vector<uint8_t> expected(100, 0xaa);
    expected.insert(expected.end(), 40, 0xbb);
    EXPECT_EQ(row.bytes, expected);

    // The metadata can be worked out without writing a row and must agree with the row above.
    const auto metadata = renderer.calculateMetadata({&a, &empty, &b});
    EXPECT_EQ(metadata.tags, "A+B");
    EXPECT_EQ(metadata.totalSize, 140u);
    EXPECT_TRUE(metadata.complete);
}

TEST_F(RendererTest, ALongJoinedTagIsCutTo15Characters)
{
    DataFragmentsRenderer renderer;
    RecordingSerializer serializer(renderer);
    const DataFragment a = MakeFragment(counters_, Filled(8, 1, "switch_one")),
                       b = MakeFragment(portInfo_, Filled(8, 2, "switch_two"));
    ASSERT_TRUE(renderer.serializeCounterSet({&a, &b}, joined_, noFilters_, &serializer));
    // The full tag "switch_one+switch_two" has 21 characters. The cut keeps 10 for the first name,
    // 1 for the plus sign and 4 of the second name.
    EXPECT_EQ(serializer.rows.at(0).tag, "switch_one+swit");
}

TEST_F(RendererTest, AFilterRejectsAfterAssemblyAndTheNextGroupReusesTheBuffer)
{
    auto set = MakeSet("counters", {U64("value", 8)});
    // The filter belongs to the set handed to the renderer and compares the counter at offset 8
    // with 7, so a block holding 6 is rejected.
    set->filter_specs_.push_back({"value", "eq", {"7"}});
    zur::data::filter::Instantiator instantiator({});
    DataFragmentsRenderer renderer;
    RecordingSerializer serializer(renderer);
    auto rejected = Filled(16, 0);
    rejected->put<uint64_t>(8, 6);
    auto accepted = Filled(16, 0);
    accepted->put<uint64_t>(8, 7);
    const DataFragment r = MakeFragment(set, rejected), ok = MakeFragment(set, accepted);
    EXPECT_FALSE(renderer.serializeCounterSet({&r}, *set, instantiator, &serializer));
    // The filter reads the assembled row, so a rejected group leaves its bytes behind in rowData.
    // Contents of the buffer are therefore no sign that a row was written; the return value is.
    EXPECT_EQ(renderer.rowData.size(), 16u);
    // The low byte of the 64-bit value comes first on a little-endian machine, so byte 8 alone
    // shows the 6.
    EXPECT_EQ(renderer.rowData[8], 6);
    const uint8_t* buffer = renderer.rowData.data();
    EXPECT_TRUE(renderer.serializeCounterSet({&ok}, *set, instantiator, &serializer));
    // The next group has the same size and must be written into the same memory without a new
    // allocation.
    EXPECT_EQ(renderer.rowData.data(), buffer);
    ASSERT_EQ(serializer.rows.size(), 1u);
    EXPECT_EQ(serializer.rows[0].bytes[8], 7);
}

TEST_F(RendererTest, LaterGroupsKeepTheirOwnTagsAndOnlyTheFirstGroupsSizes)
{
    DataFragmentsRenderer renderer;
    RecordingSerializer serializer(renderer);
    const DataFragment a1 = MakeFragment(counters_, Filled(100, 1, "A")),
                       b1 = MakeFragment(portInfo_, Filled(40, 2, "B"));
    const DataFragment a2 = MakeFragment(counters_, Filled(100, 3, "C")),
                       b2 = MakeFragment(portInfo_, Filled(40, 4, ""));
    // 120 + 20 is again 140 bytes in total, so this group can be refused only if sizes are
    // compared fragment by fragment.
    const DataFragment a3 = MakeFragment(counters_, Filled(120, 5, "D")),
                       b3 = MakeFragment(portInfo_, Filled(20, 6, "E"));
    const DataFragment a4 = MakeFragment(counters_, Filled(100, 7, "F"));
    const DataFragment b5 = MakeFragment(portInfo_, Filled(400, 8, "G"));
    EXPECT_TRUE(renderer.serializeCounterSet({&a1, &b1}, joined_, noFilters_, &serializer));
    EXPECT_TRUE(renderer.serializeCounterSet({&a2, &b2}, joined_, noFilters_, &serializer));
    // Drops what the accepted groups logged, leaving the three refusals to be counted.
    CapturedLog::clear();
    EXPECT_FALSE(renderer.serializeCounterSet({&a3, &b3}, joined_, noFilters_, &serializer)); // 120 + 20
    EXPECT_FALSE(renderer.serializeCounterSet({&a4}, joined_, noFilters_, &serializer));
    EXPECT_FALSE(renderer.serializeCounterSet({&a1, &b5}, joined_, noFilters_, &serializer)); // larger block
    EXPECT_EQ(CapturedLog::count_prefix("fragment group left out: its fragment sizes differ"), 3u);
    ASSERT_EQ(serializer.rows.size(), 2u);
    EXPECT_EQ(serializer.rows[0].tag, "A+B");
    // Tags are joined anew for each group: the empty tag of b2 gives "C", with nothing left over
    // from "A+B".
    EXPECT_EQ(serializer.rows[1].tag, "C");
    EXPECT_EQ(serializer.rows[1].bytes[0], 3);
    // Byte 139 is the last of 100 + 40 and must come from the second fragment.
    EXPECT_EQ(serializer.rows[1].bytes[139], 4);
    // Sizes are stored per joined set, and refused groups add no entry.
    EXPECT_EQ(renderer.metadataBySet.size(), 1u);

    // Another joined set has its own sizes.
    CounterSet other;
    EXPECT_TRUE(renderer.serializeCounterSet({&a3, &b3}, other, noFilters_, &serializer));
    EXPECT_EQ(serializer.rows.back().tag, "D+E");
}

TEST_F(RendererTest, JoinedThroughATemplate)
{
    // The template names its counters as "type.counter", which ties each one to the fragment that
    // supplies it.
    auto source = MakeSet("__xcset_template__", {zur::data::Counter("counters.a", "", "", 0, 0, 0u, 0u),
                                                 zur::data::Counter("port_info.b", "", "", 0, 0, 0u, 0u)});
    zur::data::CounterSetTemplate joinTemplate(*source, {}, {});
    DataFragmentsRenderer renderer({"port_info"});
    RecordingSerializer serializer(renderer);
    auto first = Filled(16, 0, "n1");
    first->put<uint64_t>(8, 11);
    auto second = Filled(8, 0, "n2");
    second->put<uint64_t>(0, 22);
    const DataFragment a = MakeFragment(counters_, first), b = MakeFragment(portInfo_, second);
    // Offsets in the joined set are positions in the assembled row, so it is built from the same
    // fragments in the same order as they are rendered. Counter b lies at 0 in its own block and
    // moves to 16, behind the 16 bytes of the first.
    auto joined = joinTemplate.joinedCounterSet({&a, &b});
    ASSERT_TRUE(renderer.serializeCounterSet({&a, &b}, *joined, noFilters_, &serializer));
    ASSERT_EQ(joined->counters_.size(), 2u);
    uint64_t value = 0;
    // Copied out because a byte buffer gives no promise of alignment for a 64-bit read.
    std::memcpy(&value, serializer.rows[0].bytes.data() + joined->counters_[1].offset_, sizeof value);
    EXPECT_EQ(value, 22u);
    EXPECT_EQ(joined->counters_[1].offset_, 16u);
}

} // namespace
