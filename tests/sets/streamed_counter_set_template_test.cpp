/*
 * Checks how a StreamedCounterSetTemplate merges several counter sets into one common layout and
 * then fits each set to it. The fixture builds two sets and a null one under separate keys, with
 * metadata for one type name. Each test builds a template from such a map, reads its merged label
 * and value lists, or asks for the adjusted set of a key. Layout turns counters into short texts,
 * so one comparison covers their order, names, offsets and kinds.
 */
#include "prometheus/exporter/zur_streamed_counter_set_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/zur_metadata_labels.h"
#include "sets/fragment_test_support.h"

namespace {

using zur::data::Counter;
using zur::data::CounterSet;
using zur::data::StreamedCounterSetTemplate;
using zur::prometheus::SchemaTypeKey;
using zur::test::MakeSet;
using zur::test::U64;
using Names = std::vector<std::string>;

SchemaTypeKey Key(uint8_t id, uint8_t type)
{
    // The id fills the first of the 16 bytes and the rest are zero, so Key(1, 0) and Key(2, 0)
    // differ in one byte.
    uint8_t bytes[16] = {id};
    return SchemaTypeKey(bytes, type);
}

// "name@offset" per counter, "name@-" for a placeholder (type 0),
// "name#kind" for counters the renderer fills from elsewhere.
Names Layout(const std::vector<Counter>& counters)
{
    Names texts;
    for (const Counter& c : counters) {
        // The kind is tested first: a counter with a non-zero kind prints no offset, whatever its
        // type is.
        if (c.template_kind_ != 0)
            texts.push_back(c.name_ + "#" + std::to_string(c.template_kind_));
        else
            texts.push_back(c.name_ + "@" + (c.type_ == 0 ? std::string("-") : std::to_string(c.offset_)));
    }
    return texts;
}

class StreamedTemplateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps a value set in the caller's environment from reaching the tests.
        unsetenv("PROMETHEUS_EMPTY_DATA_FIELD");
        auto file = std::make_shared<zur::data::MetadataFile>();
        file->rows_["k"] = {{"Rack", "r1"}};
        // The anchored pattern matches the type name port_info and not cable, so only one of the
        // two sets has the Rack label, which appears in the results as rack.
        metadata_.files_.insert("^port_info$", file, false);
        // Both sets have port_state but at different offsets, 8 and 32, while Port and port differ
        // only in case. Together they show what is merged and what stays apart.
        sets_[Key(1, 0)] =
            MakeSet("port_info", {U64("port_state", 8), U64("Port", 16)}, {U64("Source_ID", 24)});
        sets_[Key(2, 0)] =
            MakeSet("cable", {U64("port_state", 32), U64("port", 40), U64("temp", 48)}, {U64("tag", 56)});
        sets_[Key(3, 0)] = nullptr;
    }
    zur::data::MetadataStorage metadata_;
    std::map<SchemaTypeKey, std::shared_ptr<CounterSet>> sets_;
};

TEST_F(StreamedTemplateTest, UnionAndAdjustedSetsInFullMode)
{
    StreamedCounterSetTemplate t(sets_, {}, &metadata_);
    EXPECT_EQ(Layout(t.labelCounters), (Names{"Source_ID#2", "tag#3", "rack#1"}));
    // port_state appears once with offset 8, from the first set that has it. Port and port stay
    // two counters, as names are compared with their case.
    EXPECT_EQ(Layout(t.valueCounters), (Names{"port_state@8", "Port@16", "port@40", "temp@48"}));

    auto first = t.adjustedCounterSet(Key(1, 0), *sets_[Key(1, 0)]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type_name_, "port_info");
    EXPECT_EQ(Layout(first->label_counters_), (Names{"Source_ID#2", "tag#3", "rack#1"}));
    // The counters follow the merged order. This set lacks port and temp, so they keep their
    // places without an offset.
    EXPECT_EQ(Layout(first->counters_), (Names{"port_state@8", "Port@16", "port@-", "temp@-"}));
    EXPECT_TRUE(first->filter_specs_.empty());

    auto second = t.adjustedCounterSet(Key(2, 0), *sets_[Key(2, 0)]);
    EXPECT_EQ(Layout(second->label_counters_), (Names{"Source_ID#2", "tag#3", "rack#1"}));
    EXPECT_EQ(Layout(second->counters_), (Names{"port_state@32", "Port@-", "port@40", "temp@48"}));

    // Made once per key.
    EXPECT_EQ(t.adjustedCounterSet(Key(1, 0), *sets_[Key(2, 0)]), first);
    // The map holds a null set for this key, so the result is null even though a real set is
    // passed in. The null result still counts among the three entries checked next.
    EXPECT_EQ(t.adjustedCounterSet(Key(3, 0), *sets_[Key(1, 0)]), nullptr);
    EXPECT_EQ(t.adjustedSets.size(), 3u);
}

TEST_F(StreamedTemplateTest, AdjustedSetsWithSkipEmptyCounters)
{
    // With the first option on, a set keeps just its own counters: tag#3 is gone from the first
    // set, and Source_ID#2 and rack#1 from the second.
    StreamedCounterSetTemplate t(sets_, {true, false, false}, &metadata_);
    auto first = t.adjustedCounterSet(Key(1, 0), *sets_[Key(1, 0)]);
    EXPECT_EQ(Layout(first->label_counters_), (Names{"Source_ID#2", "rack#1"}));
    EXPECT_EQ(Layout(first->counters_), (Names{"port_state@8", "Port@16"}));
    auto second = t.adjustedCounterSet(Key(2, 0), *sets_[Key(2, 0)]);
    EXPECT_EQ(Layout(second->label_counters_), Names{"tag#3"});
    EXPECT_EQ(Layout(second->counters_), (Names{"port_state@32", "port@40", "temp@48"}));
}

TEST_F(StreamedTemplateTest, TemplateKindsFromNamesAndNoMetadataWithoutAStorage)
{
    std::map<SchemaTypeKey, std::shared_ptr<CounterSet>> sets;
    // Kinds follow the name without regard to case, as Tag gives 3 just like tag. source_idx is no
    // special name and stays an ordinary counter at offset 16.
    sets[Key(1, 0)] = MakeSet("", {U64("TYPE_NAME", 8), U64("source_idx", 16)}, {U64("Tag", 24)});
    StreamedCounterSetTemplate t(sets, {}, nullptr);
    EXPECT_EQ(Layout(t.labelCounters), Names{"Tag#3"});
    EXPECT_EQ(Layout(t.valueCounters), (Names{"TYPE_NAME#4", "source_idx@16"}));
    EXPECT_EQ(Layout(StreamedCounterSetTemplate::getMetadataCounters(metadata_, "port_info")),
              Names{"rack#1"});
}

} // namespace
