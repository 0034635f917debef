/*
 * Checks the two templates that turn the counters of an extended counter set into sets laid out
 * for a group of data fragments. A template starts with counters that have names but no field.
 * Given a group, joinedCounterSet matches those names against the set of each fragment, shifts the
 * offsets by the sizes of the fragments before it, and returns a joined set that is kept for the
 * same sequence of sets. Options and index fields decide which counters are dropped and which
 * become labels. The last test covers the label counters made from metadata, which the extended
 * template can take in as well.
 */
#include "sets/zur_counter_set_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/zur_metadata_label_counters.h"
#include "metadata/zur_metadata_labels.h"
#include "sets/fragment_test_support.h"

namespace {

using zur::data::Counter;
using zur::data::CounterSet;
using zur::data::CounterSetTemplate;
using zur::data::CounterSetTemplateOptions;
using zur::data::DataFragment;
using zur::data::ExtendedCounterSetTemplate;
using zur::data::JoinedCounterSetId;
using zur::test::Block;
using zur::test::MakeFragment;
using zur::test::MakeSet;
using zur::test::U64;

// "name@offset" per counter of a list, "name@-" when unbound.
std::vector<std::string> Layout(const std::vector<Counter>& counters)
{
    std::vector<std::string> texts;
    // Type 0 marks a counter without a field; its offset has no meaning, so a dash is printed.
    for (const Counter& c : counters)
        texts.push_back(c.name_ + "@" + (c.type_ == 0 ? std::string("-") : std::to_string(c.offset_)));
    return texts;
}

using Names = std::vector<std::string>;
const std::vector<std::vector<std::string>> kNoIndexFields;

// A counter of an extended counter-set file: no field yet.
Counter Named(const std::string& name)
{
    // The zeros give it type 0, so it counts as unbound until a template finds a field for it.
    return Counter(name, "", "", 0, 0, 0u, 0u);
}

class TemplateTest : public ::testing::Test {
protected:
    // The variable is cleared so that a value from the shell cannot affect the sets built here.
    void SetUp() override { unsetenv("PROMETHEUS_EMPTY_DATA_FIELD"); }

    // The extended counter set of a file: counters named type.field.
    std::shared_ptr<CounterSet> xcset(std::vector<Counter> values, std::vector<Counter> labels = {})
    {
        return MakeSet("__xcset_template__", std::move(values), std::move(labels));
    }
};

TEST_F(TemplateTest, QualifiedNamesFitOnlyTheirType)
{
    const auto source =
        xcset({Counter("port_info.State", "", "", 0, 0, 0u, 0u), Counter("Xmit", "", "", 0, 0, 0u, 0u)});
    CounterSetTemplate plain(*source, kNoIndexFields, {});
    // The type prefix is taken off and the name lower-cased, so port_info.State is listed as
    // state. The prefix still limits which sets it fits.
    EXPECT_EQ(Layout(plain.templateCounters), (Names{"state@-", "xmit@-"}));

    const auto portInfo = MakeSet("port_info", {U64("State", 24)});
    const auto counters = MakeSet("counters", {U64("State", 16), U64("xmit", 8)});
    const auto unnamed = MakeSet("", {U64("XMIT", 32)});
    using Fit = std::map<size_t, CounterSet::CounterIndex>;
    // The key is the position in the template. The value gives the list and position in the
    // fragment's set, where list 2 holds the values and list 1 the labels.
    EXPECT_EQ(plain.findCounterSetTemplateIndexes(portInfo.get()), (Fit{{0, {2, 0}}}));
    // This set has a State field too, but the template's one belongs to port_info. Only xmit fits,
    // template position 1 to set position 1.
    EXPECT_EQ(plain.findCounterSetTemplateIndexes(counters.get()), (Fit{{1, {2, 1}}}));
    EXPECT_EQ(plain.findCounterSetTemplateIndexes(unnamed.get()), (Fit{{1, {2, 0}}}));
    // The field name matches, but a counter without a type prefix does not fit a set of this type,
    // although it fits counters.
    EXPECT_TRUE(plain.findCounterSetTemplateIndexes(MakeSet("other", {U64("xmit", 0)}).get()).empty());

    ExtendedCounterSetTemplate extended(*source, kNoIndexFields, {});
    using ExtendedFit = ExtendedCounterSetTemplate::Binding;
    // The extended template gives both ends of each match as list and position. In these two cases
    // the ends happen to be equal.
    EXPECT_EQ(extended.findCounterSetTemplateIndexes(*portInfo), (ExtendedFit{{{2, 0}, {2, 0}}}));
    EXPECT_EQ(extended.findCounterSetTemplateIndexes(*counters), (ExtendedFit{{{2, 1}, {2, 1}}}));
}

TEST_F(TemplateTest, OffsetsCountAcrossTheFragments)
{
    const auto source =
        xcset({Counter("a.first", "", "", 0, 0, 0u, 0u), Counter("b.second", "", "", 0, 0, 0u, 0u)});
    const auto a = MakeSet("a", {U64("first", 16)});
    const auto b = MakeSet("b", {U64("second", 8)});
    // The block sizes are what shifts the offsets: 100 bytes for a, 40 for b.
    const DataFragment fa = MakeFragment(a, Block(100)), fb = MakeFragment(b, Block(40));
    const std::vector<const DataFragment*> group = {&fa, &fb};

    CounterSetTemplate plain(*source, kNoIndexFields, {});
    auto joined = plain.joinedCounterSet(group);
    // The field `first` keeps offset 16 because its fragment leads the group; `second` lies at 100
    // + 8 = 108.
    EXPECT_EQ(Layout(joined->counters_), (Names{"first@16", "second@108"}));

    ExtendedCounterSetTemplate extended(*source, kNoIndexFields, {});
    auto joinedExtended = extended.joinedCounterSet(group);
    EXPECT_EQ(Layout(joinedExtended->counters_), (Names{"first@16", "second@108"}));

    // Later binding rewrites the template, not the joined sets made before.
    const std::vector<const DataFragment*> reversed = {&fb, &fa};
    auto other = plain.joinedCounterSet(reversed);
    EXPECT_NE(other, joined);
    // With b in front, `first` moves to 40 + 16 = 56 and `second` stays at 8.
    EXPECT_EQ(Layout(other->counters_), (Names{"first@56", "second@8"}));
    EXPECT_EQ(Layout(joined->counters_), (Names{"first@16", "second@108"}));
}

TEST_F(TemplateTest, OneJoinedSetPerSequenceOfSetIds)
{
    const auto source = xcset({U64("x", 0)});
    const auto a = MakeSet("counters", {U64("x", 8)});
    const auto b = MakeSet("counters", {U64("y", 8)});
    // Two fragments, fa and fa2, share the set a, to show that the set identifies a joined set and
    // the fragment does not.
    const DataFragment fa = MakeFragment(a, Block(16)), fa2 = MakeFragment(a, Block(16)),
                       fb = MakeFragment(b, Block(16));
    CounterSetTemplate plain(*source, kNoIndexFields, {});
    auto first = plain.joinedCounterSet({&fa, &fb});
    EXPECT_EQ(plain.joinedCounterSet({&fa2, &fb}), first);
    // The order counts, because it changes the offsets.
    EXPECT_NE(plain.joinedCounterSet({&fb, &fa}), first);
    EXPECT_EQ(plain.joinedSets.size(), 2u);
    // Matching names is done once per set, so two sequences over the same two sets still need only
    // two bindings.
    EXPECT_EQ(plain.bindingsBySet.size(), 2u);

    JoinedCounterSetId ab, ba;
    ab.assign({&fa, &fb});
    ba.assign({&fb, &fa});
    EXPECT_FALSE(ab == ba);
    // The hash depends on the order as well, so the two sequences do not collide here.
    EXPECT_NE(ab.hash, ba.hash);
}

TEST_F(TemplateTest, IndexFieldsOfThePlainTemplateBecomeLabels)
{
    const auto source = xcset({Named("Port_GUID"), Named("xmit")});
    // Each inner list holds the alternative names of one index field, and the first one names the
    // counter. An empty list adds nothing.
    const std::vector<std::vector<std::string>> indexFields = {
        {"node_guid"}, {"port_guid"}, {"port_num", "port"}, {}};
    CounterSetTemplate plain(*source, indexFields, {});
    // The port_guid field already has a counter, matched without regard to case, so only node_guid
    // and port_num are appended.
    EXPECT_EQ(Layout(plain.templateCounters), (Names{"port_guid@-", "xmit@-", "node_guid@-", "port_num@-"}));
    EXPECT_EQ(plain.templateCounters[2].caption_, "node_guid");
    EXPECT_EQ(plain.indexFieldNames, (std::set<std::string>{"node_guid", "port_guid", "port_num"}));

    const auto set = MakeSet("counters", {U64("xmit", 8), U64("port_guid", 16)});
    const DataFragment f = MakeFragment(set, Block(24));
    auto joined = plain.joinedCounterSet({&f});
    std::vector<std::string> labels, values;
    for (const Counter& c : joined->label_counters_)
        labels.push_back(c.name_);
    for (const Counter& c : joined->counters_)
        values.push_back(c.name_);
    // A counter whose name is an index field moves to the labels, even port_guid, which the source
    // listed as a value. The other two have no field in this set and are kept all the same.
    EXPECT_EQ(labels, (Names{"port_guid", "node_guid", "port_num"}));
    EXPECT_EQ(values, Names{"xmit"});
}

TEST_F(TemplateTest, PlainTemplateRules)
{
    Counter text("name", "", "", 0, 0, 0u, 0u);
    Counter constant("site", "", "", 0, 0, 0u, 0u);
    // A constant needs no field, so this counter survives the skipping of empty counters.
    constant.constant_value_ = "lab";
    Counter empty("opt", "", "", 0, 0, 0u, 0u);
    // Text to use in place of a missing value; this too keeps an unbound counter from being
    // skipped.
    empty.empty_value_ = "N/A";
    const auto source = xcset({U64("xmit", 0), U64("gone", 0), text, constant, empty}, {U64("lid", 0)});
    // Sixteen characters from offset 24, which ends exactly at the block size of 40.
    Counter nameField("name", "", "", 24, 16, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE);
    const auto set = MakeSet("counters", {U64("xmit", 8), nameField}, {U64("lid", 16)});
    const DataFragment f = MakeFragment(set, Block(40));

    // With the first option on, `gone` is dropped, as it has neither a field nor a substitute
    // value. With the second on as well, the text counter `name` moves from the values to the
    // labels.
    struct Case {
        CounterSetTemplateOptions options;
        Names labels, values;
    } cases[] = {
        {{false, false, false}, {"lid"}, {"xmit@8", "gone@-", "name@24", "site@-", "opt@-"}},
        {{true, false, false}, {"lid"}, {"xmit@8", "name@24", "site@-", "opt@-"}},
        {{true, true, false}, {"lid", "name"}, {"xmit@8", "site@-", "opt@-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.skipEmptyCounters) +
                     std::to_string(c.options.textAndLookupAsLabels));
        // A fresh template for each row, as the options are given at construction.
        CounterSetTemplate plain(*source, kNoIndexFields, c.options);
        auto joined = plain.joinedCounterSet({&f});
        Names labels;
        for (const Counter& counter : joined->label_counters_)
            labels.push_back(counter.name_);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(Layout(joined->counters_), c.values);
    }
}

TEST_F(TemplateTest, ExtendedIndexAliasesAndRules)
{
    Counter meta("rack", "", "", 0, 0, 0u, 0u);
    meta.template_kind_ = zur::data::kTemplateKindMetadataLabel;
    const auto source = xcset({Named("Port"), Named("xmit"), Named("gone")}, {Named("lid")});
    const std::vector<std::vector<std::string>> indexFields = {{"node_guid"}, {"port_num", "port"}};
    ExtendedCounterSetTemplate extended(*source, indexFields, {});
    // The index field node_guid is new and is appended to the values. The group of port_num and
    // port finds the existing counter port through its second name, so nothing is added for it.
    EXPECT_EQ(Layout(extended.valueCounters), (Names{"port@-", "xmit@-", "gone@-", "node_guid@-"}));
    EXPECT_EQ(extended.valueCounters[3].caption_, "node_guid");
    using Index = CounterSet::CounterIndex;
    // Both names of that group lead to the same counter, list 2 position 0, while node_guid leads
    // to the appended one at position 3.
    EXPECT_EQ(extended.indexFieldAliases,
              (std::map<std::string, Index>{{"node_guid", {2, 3}}, {"port", {2, 0}}, {"port_num", {2, 0}}}));
    Index found;
    EXPECT_TRUE(extended.findTemplateCounterByNormalizedName("lid", &found));
    EXPECT_EQ(found, (Index{1, 0}));
    // The search expects a name that is already lower-cased and does not convert it.
    EXPECT_FALSE(extended.findTemplateCounterByNormalizedName("LID", &found));

    // LID is refused because lid is already a label, compared without case; rack is new and is
    // added.
    extended.appendMetadataLabelCounters({Counter("LID", "", "", 0, 0, 0u, 0u), meta});
    EXPECT_EQ(Layout(extended.labelCounters), (Names{"lid@-", "rack@-"}));

    const auto set = MakeSet("counters", {U64("xmit", 8), U64("port", 16)}, {U64("lid", 24)});
    const DataFragment f = MakeFragment(set, Block(32));
    // Skipping drops `gone` and node_guid, which have no field, but keeps rack, whose content
    // comes from metadata. With the legacy option the source's label lid becomes a value and the
    // index field port becomes a label.
    struct Case {
        CounterSetTemplateOptions options;
        Names labels, values;
    } cases[] = {
        {{false, false, false}, {"lid@24", "rack@-"}, {"port@16", "xmit@8", "gone@-", "node_guid@-"}},
        {{true, false, false}, {"lid@24", "rack@-"}, {"port@16", "xmit@8"}},
        {{true, false, true}, {"port@16", "rack@-"}, {"xmit@8", "lid@24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.skipEmptyCounters) +
                     std::to_string(c.options.legacyLabelSemantics));
        ExtendedCounterSetTemplate t(*source, indexFields, c.options);
        t.appendMetadataLabelCounters({meta});
        auto joined = t.joinedCounterSet({&f});
        EXPECT_EQ(Layout(joined->label_counters_), c.labels);
        EXPECT_EQ(Layout(joined->counters_), c.values);
    }
}

TEST_F(TemplateTest, JoinedSetsCarryTheFilters)
{
    auto source = xcset({U64("xmit", 0)});
    // The filters belong to the source set and not to its counters, so copying bound counters
    // would not bring them along.
    source->filter_specs_.push_back({"xmit", "eq", {"3"}});
    const auto set = MakeSet("counters", {U64("xmit", 8)});
    const DataFragment f = MakeFragment(set, Block(16));
    CounterSetTemplate plain(*source, kNoIndexFields, {});
    EXPECT_EQ(plain.joinedCounterSet({&f})->filter_specs_.size(), 1u);
    ExtendedCounterSetTemplate extended(*source, kNoIndexFields, {});
    EXPECT_EQ(extended.joinedCounterSet({&f})->filter_specs_.size(), 1u);
}

TEST(MetadataLabelCounters, OneCounterPerLowerCaseName)
{
    zur::data::MetadataStorage storage;
    auto typed = std::make_shared<zur::data::MetadataFile>();
    // Host here and host in the second file differ only in case and must end up as one counter.
    typed->rows_["k1"] = {{"Host", "a"}, {"rack", "r"}};
    auto other = std::make_shared<zur::data::MetadataFile>();
    other->rows_["k2"] = {{"host", "b"}, {"Zone", "z"}};
    auto all = std::make_shared<zur::data::MetadataFile>();
    all->rows_["k3"] = {{"site", "s"}};
    auto empty = std::make_shared<zur::data::MetadataFile>();
    storage.files_.insert("^a_type$", typed, false);
    storage.files_.insert("^b_type$", other, false);
    storage.files_.insert("^c_type$", empty, false);
    storage.files_.insert(zur::data::MetadataStorage::kNameForAllType, all, false);

    auto describe = [](const std::vector<Counter>& counters) {
        Names texts;
        for (const Counter& c : counters) {
            // Checked for each counter in every result, so that the templates can recognise them
            // as metadata labels.
            EXPECT_EQ(c.template_kind_, zur::data::kTemplateKindMetadataLabel);
            texts.push_back(c.name_ + "=" + c.caption_);
        }
        return texts;
    };
    // The files follow the order of the type names, and the first spelling wins: Host from a_type
    // gives the caption, and host from b_type adds nothing. The empty file of c_type contributes
    // no counter.
    EXPECT_EQ(describe(zur::data::makeMetadataLabelCounters(storage, {"a_type", "b_type", "c_type"}, false)),
              (Names{"host=Host", "rack=rack", "zone=Zone"}));
    // The flag adds the file for all types, and its columns come first. Zone precedes host, which
    // agrees with byte order, where capitals sort before small letters.
    EXPECT_EQ(describe(zur::data::makeMetadataLabelCounters(storage, {"b_type"}, true)),
              (Names{"site=site", "zone=Zone", "host=host"}));
    EXPECT_TRUE(zur::data::makeMetadataLabelCounters(storage, {}, false).empty());
}

} // namespace
