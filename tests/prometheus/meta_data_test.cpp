// Metadata rows for all types as fragments of "__metadata__": index values
// from the row key (guid fields with "0x"), fixed-width text slots that a
// long value widens, and nothing without a storage or an all-types table.

#include <gtest/gtest.h>

#include "metadata/zur_metadata_labels.h"
#include "prometheus/store/zur_meta_data.h"
#include "sets/zur_counter_set.h"

namespace {

using zur::prometheus::MetaData;

// Offsets come from the counter set and bytes from the block, so a disagreement between the two
// shows up as a wrong slot value.
std::map<std::string, std::string> Slots(const MetaData& metadata, const zur::data::DataFragment& fragment)
{
    zur::prometheus::ByteVector bytes;
    fragment.block->getData(bytes);
    std::map<std::string, std::string> slots;
    for (const auto& counter : fragment.counterSet->labelCounters()) {
        EXPECT_EQ(counter.size(), metadata.slotWidth);
        const char* begin = reinterpret_cast<const char*>(bytes.data()) + counter.offset();
        // A value as long as its slot has no NUL behind it, so the length is bounded by the slot
        // size; an unbounded search would run on into the next slot.
        slots[counter.name()] = std::string(begin, strnlen(begin, counter.size()));
    }
    return slots;
}

TEST(MetaDataTest, RowKeysGiveTheIndexValues)
{
    // The storage is null because the rows are handed straight to reconstructDataFragments.
    MetaData metadata(nullptr, {"node_guid", "port_num"});
    // The key "abc_1" gains the "0x" prefix, "0XAbc_2_9" keeps its own prefix and case, and its
    // third part "9" is dropped because there are just two index names.
    metadata.reconstructDataFragments(
        7, {{"0xabc_1", {{"desc", "a"}}}, {"abc_1", {{"desc", "b"}}}, {"0XAbc_2_9", {{"desc", "c"}}}});
    ASSERT_EQ(metadata.fragments.size(), 3u);
    std::set<std::vector<std::string>> rows;
    for (const auto& fragment : metadata.fragments) {
        EXPECT_EQ(fragment.timestamp, 7u);
        EXPECT_EQ(fragment.counterSet->name(), "__metadata__");
        EXPECT_TRUE(fragment.block->tag().text().empty());
        auto slots = Slots(metadata, fragment);
        rows.insert({slots["node_guid"], slots["port_num"], slots["desc"]});
    }
    // The rows are compared as a set, so the order of the fragments does not matter here.
    EXPECT_EQ(rows, (std::set<std::vector<std::string>>{
                        {"0xabc", "1", "a"}, {"0xabc", "1", "b"}, {"0XAbc", "2", "c"}}));
    // Blocks must differ in id even though two of the rows carry the same index values.
    EXPECT_NE(metadata.fragments[0].block->Id(), metadata.fragments[1].block->Id());
}

TEST(MetaDataTest, ALongValueWidensEverySlot)
{
    MetaData metadata(nullptr, {"node_guid"});
    metadata.reconstructDataFragments(1, {{"1", {{"desc", "short"}}}});
    EXPECT_EQ(metadata.slotWidth, 64u);
    const auto first = metadata.counterSet;
    metadata.reconstructDataFragments(1, {{"1", {{"desc", "other"}}}});
    EXPECT_EQ(metadata.counterSet, first); // same names, values fit: kept

    const std::string hundred(100, 'v');
    // The 100 characters exceed the 64 of a slot, so both slots grow to 100: node_guid at offset
    // 0, desc at offset 100, 200 bytes in the block.
    metadata.reconstructDataFragments(1, {{"1", {{"desc", hundred}}}});
    EXPECT_EQ(metadata.slotWidth, 100u);
    ASSERT_EQ(metadata.fragments.size(), 1u);
    EXPECT_EQ(metadata.fragments[0].block->getDataSize(), 200u);
    EXPECT_EQ(Slots(metadata, metadata.fragments[0])["desc"], hundred); // fills the slot, no NUL
    EXPECT_EQ(metadata.fieldOffsets, (std::map<std::string, uint64_t>{{"node_guid", 0}, {"desc", 100}}));
}

TEST(MetaDataTest, OnlyTheAllTypesTableGivesFragments)
{
    // No storage at all and a storage without the all-types table both give an empty result, not
    // an error.
    EXPECT_TRUE(MetaData(nullptr, {"node_guid"}).dataFragments().empty());
    zur::data::MetadataStorage storage;
    EXPECT_TRUE(MetaData(&storage, {"node_guid"}).dataFragments().empty());

    auto table = std::make_shared<zur::data::MetadataFile>();
    table->rows_ = {{"abc", {{"desc", "x"}}}};
    table->last_update_usec_ = 42;
    ASSERT_TRUE(storage.insert(zur::data::MetadataStorage::kNameForAllType, table));
    MetaData metadata(&storage, {"node_guid"});
    const auto fragments = metadata.dataFragments();
    ASSERT_EQ(fragments.size(), 1u);
    // The table's last update time becomes the fragment's timestamp.
    EXPECT_EQ(fragments[0].timestamp, 42u);
    EXPECT_EQ(Slots(metadata, fragments[0]),
              (std::map<std::string, std::string>{{"node_guid", "0xabc"}, {"desc", "x"}}));
}

} // namespace
