/*
 * Tests how a counter set sorts the fields of its source into counters_ and label_counters_, and
 * how label and value settings then change the result. Sets are built from plain counter sets,
 * field sets over a schema type, parsed counters with lookups, and ready lists of counters. The
 * settings are static members of CounterSet, assigned directly or loaded from environment
 * variables, and must be in place before a set is built because its constructors read them. The
 * checks compare captions, label texts, filter objects and the captured log.
 */
#include "sets/zur_counter_set.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "sets/sets_test_support.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_disjunction_filter.h"
#include "sets/zur_field_set.h"

namespace zur::test {
// Grows by one string for each request made to the filter factory, such as "s: field = hca,
// operation = eq, operand = brx5_1". SetUp empties it, so a test sees its own requests alone.
extern std::vector<std::string> g_filter_requests;
}

namespace {

using zur::data::Counter;
using zur::data::CounterSet;
using zur::test::CapturedLog;
using zur::test::CountersSchemaBuilder;
using zur::test::SchemaBuilder;

// Keeps the order of the counters, so comparing the result checks their order as well as which
// ones were chosen.
std::vector<std::string> Captions(const std::vector<Counter>& counters)
{
    std::vector<std::string> captions;
    for (const Counter& c : counters)
        captions.push_back(c.caption_);
    return captions;
}

// A counter without labels gives an empty string, so the position in the result still tells which
// counter a text belongs to.
std::vector<std::string> LabelTexts(const std::vector<Counter>& counters)
{
    std::vector<std::string> texts;
    for (const Counter& c : counters)
        texts.push_back(c.labels_.text_);
    return texts;
}

// A plain counter set over the schema with the elements of `selected` selected.
zur_counter_set_t* Plain(const zur_counters_schema_t* schema, const std::set<std::string>& selected)
{
    // The caller owns the returned set and must release it with zur_free_counter_set.
    zur_counter_set_t* set = zur_schema_to_counter_set(schema, nullptr);
    zur_counter_set_set_name(set, "plain");
    // The mask is inverted: 0 keeps an element and 1 skips it. A name in `selected` that matches
    // no element has no effect.
    for (uint64_t i = 0; i < set->num_elements; ++i)
        set->skip[i] = selected.count(set->elements[i].name) ? 0 : 1;
    return set;
}

// SetUp and TearDown both reset, so a test starts from empty settings even if code outside this
// fixture changed them, and it leaves none behind.
class CounterSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        // Tests that count debug or info lines must install the log again at that level before the
        // code that writes them runs.
        CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
        zur::test::g_filter_requests.clear();
    }
    void TearDown() override
    {
        Reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        // Single tests set these with setenv. Left in place, they would reach the init calls of
        // later tests in the same process.
        for (const char* name : {"PROMETHEUS_CONSTANT_LABELS", "PROMETHEUS_SKIP_COUNTER_IF_VALUE",
                                 "ZUR_COUNTERS_LABELS_PER_PORT", "ZUR_QUENDA_EVENTS_ENABLE_UUID_LABEL"})
            unsetenv(name);
    }
    // Static members are shared by the whole process, so a label or filter left here would change
    // the sets built by the next test.
    static void Reset()
    {
        CounterSet::constant_labels_.clear();
        CounterSet::counter_values_to_filter_.clear();
        CounterSet::hca_counters_labels_per_port_.clear();
        CounterSet::quenda_events_enable_uuid_label_ = false;
    }

    // Here key is the index field: it comes out as a label counter without being selected. The
    // other fields cover a string that gets selected (name), one that does not (s2), a 128-bit
    // value (guid) and a name to ignore (ig).
    CountersSchemaBuilder schema_{{{"a"},
                                   {"b"},
                                   {"key", ZUR_DATA_TYPE_UINT64, 8, 1},
                                   {"name", ZUR_DATA_TYPE_STRING, 16},
                                   {"guid", ZUR_DATA_TYPE_UINT128, 2},
                                   {"s2", ZUR_DATA_TYPE_STRING, 16},
                                   {"ig"},
                                   {"c"}}};
};

TEST_F(CounterSetTest, FromAPlainCounterSet)
{
    // Neither b nor key is selected, yet both are expected as label counters: b because `labels`
    // names it, key because it is the index. ig is selected but ignored, and s2 is simply not
    // selected.
    zur_counter_set_t* plain = Plain(schema_.schema(), {"a", "name", "guid", "ig"});
    const std::set<std::string> ignore = {"ig", "c"}, labels = {"b"};
    struct Case {
        bool strings_as_labels;
        std::vector<std::string> counters, label_counters;
    } cases[] = {
        {false, {"a", "name", "guid"}, {"b", "key"}},
        {true, {"a"}, {"b", "key", "name", "guid"}},
    };
    // Both cases use the same source and differ in the strings flag. With it set, the string name
    // and the 128-bit guid move from the counters to the end of the labels, which leaves a as the
    // one counter.
    for (const Case& c : cases) {
        const CounterSet set(plain, ignore, labels, c.strings_as_labels, {});
        EXPECT_EQ(Captions(set.counters_), c.counters);
        EXPECT_EQ(Captions(set.label_counters_), c.label_counters);
        EXPECT_EQ(set.name_, "plain");
        EXPECT_EQ(set.type_name_, "counters");
        EXPECT_FALSE(set.is_histogram_);
        EXPECT_EQ(set.value_filter_, nullptr);
    }
    // Nothing selected: still the named and the index label counters.
    for (uint64_t i = 0; i < plain->num_elements; ++i)
        plain->skip[i] = 1;
    // The strings flag is on, but name and guid are no longer selected and so do not turn into
    // labels.
    const CounterSet none(plain, ignore, labels, true, {});
    EXPECT_TRUE(none.counters_.empty());
    EXPECT_EQ(Captions(none.label_counters_), (std::vector<std::string>{"b", "key"}));
    // Without a mask everything is selected and the ignore names do not apply.
    uint8_t* mask = plain->skip;
    // Even s2 and c, which the mask used to skip, now count as selected. b and key are missing
    // from the expected counters because they are still labels.
    plain->skip = nullptr;
    const CounterSet unmasked(plain, ignore, labels, false, {});
    EXPECT_EQ(Captions(unmasked.counters_), (std::vector<std::string>{"a", "name", "guid", "s2", "ig", "c"}));
    // Put back so that the set is whole again when it is freed; until then the local variable is
    // the one place here that still holds the pointer.
    plain->skip = mask;
    zur_free_counter_set(plain);
}

TEST_F(CounterSetTest, IgnoredCountersAreLoggedAtDebugLevel)
{
    // Installed before the set is built, because the expected lines are written by the
    // constructor.
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    zur_counter_set_t* plain = Plain(schema_.schema(), {"a", "ig"});
    const CounterSet set(plain, {"ig"}, {}, false, {});
    EXPECT_EQ(CapturedLog::count("cset plain ignores counter ig"), 1u);
    // The summary line is written even when there is nothing to add, here with a count of 0.
    EXPECT_EQ(CapturedLog::count("0 constant labels added to the counter set \"plain\""), 1u);
    zur_free_counter_set(plain);
}

TEST_F(CounterSetTest, KeyValueListsFromTheEnvironment)
{
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    // The entry "old" shows that the parser leaves the map alone when the variable is unset.
    std::map<std::string, std::string> map = {{"old", "1"}};
    CounterSet::envCommaSeparatedKeyValuePairsToMap("PROMETHEUS_CONSTANT_LABELS", "constant labels", map);
    EXPECT_EQ(map.size(), 1u); // unset: unchanged

    // Covers the edge cases of the list: a space inside a value is kept, the empty entry between
    // two commas is skipped, the first of two cluster entries wins, and "empty=" gives an empty
    // value.
    setenv("PROMETHEUS_CONSTANT_LABELS", "site=s 2,,cluster=c1,cluster=c2,empty=", 1);
    CounterSet::initConstantLabelsMap();
    EXPECT_EQ(CounterSet::constant_labels_,
              (std::map<std::string, std::string>{{"cluster", "c1"}, {"empty", ""}, {"site", "s 2"}}));
    // The pairs are logged in key order, as the map holds them, not in the order of the variable;
    // site comes first there but last here.
    EXPECT_EQ(CapturedLog::snapshot(), (std::vector<std::string>{"Prometheus constant labels: cluster = c1",
                                                                 "Prometheus constant labels: empty = ",
                                                                 "Prometheus constant labels: site = s 2"}));
    CapturedLog::clear();
    // Parsing stops at the first entry without an equals sign. a=1 comes before b and is kept,
    // while c=3 comes after it and is lost.
    setenv("PROMETHEUS_SKIP_COUNTER_IF_VALUE", "a=1,b,c=3", 1);
    // The stale pair must be gone afterwards, so the init call replaces the old content instead of
    // adding to it.
    CounterSet::counter_values_to_filter_ = {{"stale", "x"}};
    CounterSet::initIgnoreCountersMap();
    EXPECT_EQ(CounterSet::counter_values_to_filter_, (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{"PROMETHEUS_SKIP_COUNTER_IF_VALUE: unable to parse substring 'b'"});

    // Labels that are already there win over added ones: cluster stays c1, and zone is new and
    // goes in.
    CounterSet::addConstantLabels({{"cluster", "other"}, {"zone", "z"}});
    EXPECT_EQ(CounterSet::constant_labels_.at("cluster"), "c1");
    EXPECT_EQ(CounterSet::constant_labels_.at("zone"), "z");

    setenv("ZUR_QUENDA_EVENTS_ENABLE_UUID_LABEL", "1", 1);
    // With a null argument the switch is taken from the environment variable.
    CounterSet::initQuendaEventsEnableUuidLabel(nullptr);
    EXPECT_TRUE(CounterSet::quenda_events_enable_uuid_label_);
}

TEST_F(CounterSetTest, PerPortLabels)
{
    // Entries are separated by commas, and each one maps an adapter to names and values that
    // alternate between bars: rack|r1|row|2 gives rack=r1 and row=2. Spaces around an entry, the
    // adapter name and the labels are trimmed.
    setenv("ZUR_COUNTERS_LABELS_PER_PORT",
           " brx5_0=rack|r1|row|2, brx5_0_2 = rack|r1b ,brx5_1=rack,brx5_2,,"
           "brx5_3=rack-id|x",
           1);
    CounterSet::initCountersLabelsPerPort();
    // The three are brx5_0, brx5_0_2 and brx5_3. A malformed entry is logged and dropped without
    // stopping the parse, unlike in the key and value lists. The bad label name rack-id brings a
    // warning, but its entry is kept.
    EXPECT_EQ(CounterSet::hca_counters_labels_per_port_.size(), 3u);
    EXPECT_EQ(
        CapturedLog::snapshot(),
        (std::vector<std::string>{
            "[Counters labels per port string] Invalid label format in entry: 'brx5_1=rack'",
            "[Counters labels per port string] Invalid format in entry: 'brx5_2'",
            "[Counters labels per port string] label name 'rack-id' is not a valid Prometheus label name; "
            "scrapes of counters with it will fail"}));

    // One counter for each way to match: port 1 has the adapter label brx5_0, port 2 has brx5_0_2,
    // "plain" has no adapter at all, and the last one already brings a zone label in its name.
    const std::vector<Counter> counters = {
        Counter("brx5_0:1:x", "", "", 16, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA),
        Counter("brx5_0:2:x", "", "", 24, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA),
        Counter("plain", "", "", 32, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA),
        Counter("zone=given:brx5_9:1:x", "", "", 40, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA)};
    CounterSet set("s", "counters", counters);
    // The outer key is the label name and the inner key is the value of the adapter label, so port
    // 2 is looked up as brx5_0_2. Its empty pci value counts as not found.
    const zur::data::PerPortLabels per_port = {{"numa_node", {{"brx5_0", "1"}}},
                                               {"pci", {{"brx5_0", "0000:08:00.0"}, {"brx5_0_2", ""}}},
                                               {"zone", {{"brx5_9", "z9"}}}};
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    set.appendPerPortLabels(per_port);
    // The labels from the environment, rack and row, stand before the ones passed to
    // appendPerPortLabels, and those follow in key order. The zone from the counter name beats z9
    // from the map.
    EXPECT_EQ(
        LabelTexts(set.counters_),
        (std::vector<std::string>{"hca=\"brx5_0\",rack=\"r1\",row=\"2\",numa_node=\"1\",pci=\"0000:08:00.0\"",
                                  "hca=\"brx5_0_2\",rack=\"r1b\"", "", "hca=\"brx5_9\",zone=\"given\""}));
    EXPECT_EQ(CapturedLog::count("CounterSet s: no pci label found for HCA brx5_0_2"), 1u);
    EXPECT_EQ(
        CapturedLog::count("CounterSet s: there is already a zone label for counter zone=given:brx5_9:1:x, "
                           "don't override"),
        1u);
}

TEST_F(CounterSetTest, LabelFiltersAndTheValueFilter)
{
    // The same map feeds two mechanisms. The hca pair matches a label and removes whole counters
    // when the set is built, while the port_state pair matches a caption and filters rows by their
    // value later.
    CounterSet::counter_values_to_filter_ = {{"hca", "brx5_1"}, {"port_state", "1"}};
    const std::vector<Counter> counters = {
        Counter("brx5_0:1:port_state", "", "", 16, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE),
        Counter("brx5_1:1:port_state", "", "", 24, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE),
        Counter("brx5_1:1:rx", "", "", 32, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE)};
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    const CounterSet set("s", "counters", counters);
    // Both counters of brx5_1 go, whatever their caption, so the port_state counter of brx5_0 at
    // offset 16 is left.
    EXPECT_EQ(LabelTexts(set.counters_), std::vector<std::string>{"hca=\"brx5_0\""});
    EXPECT_EQ(
        CapturedLog::count("CounterSet s: removing counter name:brx5_1:1:rx caption:rx label:hca=\"brx5_1\" "
                           "by label filter:hca=brx5_1"),
        1u);
    // The factory is asked in key order; hca is no caption of the set.
    EXPECT_EQ(zur::test::g_filter_requests,
              (std::vector<std::string>{"s: field = hca, operation = eq, operand = brx5_1",
                                        "s: field = port_state, operation = eq, operand = 1"}));
    ASSERT_NE(set.value_filter_, nullptr);
    // Two pairs join into one disjunction, even though no counter in the set has the caption hca.
    const auto* chain = dynamic_cast<const zur::data::DisjunctionFilter*>(set.value_filter_.get());
    ASSERT_NE(chain, nullptr);
    // Rows whose port_state (offset 16) is 1 are dropped, others kept.
    uint8_t row[24] = {};
    uint64_t value = 1;
    // Written at offset 16, where the remaining counter reads its value; the row's 24 bytes end
    // right behind these 8.
    memcpy(row + 16, &value, 8);
    EXPECT_TRUE(set.value_filter_->match(0, row));
    value = 4;
    memcpy(row + 16, &value, 8);
    // A disjunction is false when both sides are, so the predicate for hca, which finds no such
    // caption, must not match the row either.
    EXPECT_FALSE(set.value_filter_->match(0, row));

    // No pairs: no value filter.
    CounterSet::counter_values_to_filter_.clear();
    EXPECT_EQ(CounterSet("t", "counters", counters).value_filter_, nullptr);
}

// With one pair the filter is a bare predicate. Each further pair wraps the chain so far as the
// left side of a new disjunction, so three pairs give two nested ones.
TEST_F(CounterSetTest, ThreeSkipPairsChainLeftToRight)
{
    CounterSet::counter_values_to_filter_ = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const std::vector<Counter> counters = {
        Counter("a", "", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE),
        Counter("b", "", "", 8, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE),
        Counter("c", "", "", 16, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE)};
    const CounterSet set("s", "counters", counters);
    const auto* outer = dynamic_cast<const zur::data::DisjunctionFilter*>(set.value_filter_.get());
    ASSERT_NE(outer, nullptr);
    EXPECT_NE(dynamic_cast<const zur::data::DisjunctionFilter*>(outer->left()), nullptr); // ((a or b) or c)
    EXPECT_EQ(dynamic_cast<const zur::data::DisjunctionFilter*>(outer->right()), nullptr);
    // The counters lie at offsets 0, 8 and 16, so a row of three 64-bit values fits them directly.
    // The first three rows each hit one pair, for example the 2 in the second row hits b=2, and
    // the last row hits none.
    const uint64_t rows[][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {0, 0, 0}};
    const bool dropped[] = {true, true, true, false};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(set.value_filter_->match(0, rows[i]), dropped[i]) << i;
}

TEST_F(CounterSetTest, AFailingPredicateIsSkippedWithARateLimitedWarning)
{
    // The operand "throw" makes the construction of that predicate fail. The failure must not
    // leave the constructor or cost the other pair its filter.
    CounterSet::counter_values_to_filter_ = {{"a", "throw"}, {"b", "2"}};
    const std::vector<Counter> counters = {
        Counter("b", "", "", 8, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE)};
    const CounterSet first("s", "counters", counters);
    // Built a second time with the same bad pair, to show that the warning is not repeated: the
    // log below must hold exactly one line after both sets.
    const CounterSet second("s", "counters", counters);
    EXPECT_EQ(
        CapturedLog::snapshot(),
        std::vector<std::string>{"Could not construct filter by counter value: failed to construct filter "
                                 "field = a, operation = eq, operand = throw: bad operand"});
    // The other pair still gives the value filter, a single predicate.
    ASSERT_NE(second.value_filter_, nullptr);
    // A failed pair leaves no empty node behind. What remains is the bare predicate for b, not a
    // disjunction with one side.
    EXPECT_EQ(dynamic_cast<const zur::data::DisjunctionFilter*>(second.value_filter_.get()), nullptr);
}

TEST_F(CounterSetTest, ConstantLabelsComeLast)
{
    // Written in reverse on purpose: the map sorts its keys, so cluster comes before site among
    // the label counters.
    CounterSet::constant_labels_ = {{"site", "s2"}, {"cluster", "c1"}};
    zur_counter_set_t* plain = Plain(schema_.schema(), {"a"});
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    const CounterSet set(plain, {}, {"b"}, false, {});
    EXPECT_EQ(Captions(set.label_counters_), (std::vector<std::string>{"b", "key", "cluster", "site"}));
    // Position 2 follows b and key, which come from the source set. A constant label reads nothing
    // from a row; its text is held in constant_value_.
    const Counter& cluster = set.label_counters_[2];
    EXPECT_EQ(cluster.constant_value_, "c1");
    EXPECT_TRUE(cluster.is_index_);
    EXPECT_EQ(cluster.type_, 0);
    EXPECT_EQ(CapturedLog::count("2 constant labels added to the counter set \"plain\""), 1u);
    zur_free_counter_set(plain);
}

TEST_F(CounterSetTest, FinishingStepsRunInOrder)
{
    // Per-port labels come before the label filters, constant labels after
    // them and after the value filter.
    CounterSet::hca_counters_labels_per_port_ = {{"brx5_0", {{"rack", "r1"}}}};
    // Each pair tests one ordering. rack exists only once the per-port labels are attached, and
    // cluster exists only once the constant labels are added.
    CounterSet::counter_values_to_filter_ = {{"cluster", "c1"}, {"rack", "r1"}};
    CounterSet::constant_labels_ = {{"cluster", "c1"}};
    zur_counter_set_t* plain = Plain(schema_.schema(), {"a"});
    zur_counter_set_set_name(plain, "plain");
    // The element owns its name as a heap string, so the old one is freed and the new one comes
    // from strdup, which lets zur_free_counter_set release it in the usual way.
    free(plain->elements[0].name);
    plain->elements[0].name = strdup("brx5_0:1:a");
    // The name gives the label hca=brx5_0, the per-port map adds rack=r1 to it, and the filter
    // rack=r1 then removes the counter. With the filters first, the counter would stay.
    const CounterSet set(plain, {}, {}, false, {});
    EXPECT_TRUE(set.counters_.empty()); // removed by its per-port label
    // The constant label cluster=c1 survives although a filter names that very pair, because it is
    // added after the filters have run.
    EXPECT_EQ(Captions(set.label_counters_), (std::vector<std::string>{"key", "cluster"}));
    // Kind 1 stands for a label counter, so a constant label can be found by its caption like the
    // ones from the source.
    EXPECT_EQ(set.getCounterIndex("cluster", true).kind, 1);
    // The predicate for "cluster" was built before the constant label existed.
    uint8_t row[64] = {};
    ASSERT_NE(set.value_filter_, nullptr);
    // The predicate for rack does not match either, so a zeroed row is kept.
    EXPECT_FALSE(set.value_filter_->match(0, row));
    zur_free_counter_set(plain);
}

TEST_F(CounterSetTest, FromExtendedFileCounters)
{
    zur::data::LookupStorage lookups;
    // An entry carries the counter name, the number and the text shown for it: here the value 1 of
    // state reads "Up".
    lookups.insert("lookup:state:1:Up");
    lookups.insert("lookup:name:1:never bound");
    Counter state("state", "", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    Counter name("name", "", "", 8, 16, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE);
    Counter index("idx", "", "", 24, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    // Marks the counter as an index by hand, so it becomes a label counter whatever the flag
    // passed to the constructor.
    index.is_index_ = true;
    Counter skipped("skipped", "", "", 32, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    std::list<zur::data::filter::FilterSpec> specs = {{"state", "eq", {"1"}}};
    // Here the flag turns every counter that is not ignored into a label, numbers included, and
    // their order stays as given. In the plain and field set constructors the similar flag moves
    // strings and leaves state-like numbers alone.
    const CounterSet labels("x", "__xcset_template__", {state, name, index, skipped}, {"skipped"}, true,
                            lookups, specs);
    EXPECT_TRUE(labels.counters_.empty());
    EXPECT_EQ(Captions(labels.label_counters_), (std::vector<std::string>{"state", "name", "idx"}));
    EXPECT_EQ(labels.label_counters_[0].lookup_, lookups.get("state"));
    EXPECT_EQ(labels.label_counters_[1].lookup_, nullptr); // character arrays get no lookup
    EXPECT_EQ(labels.filter_specs_.size(), 1u);
    EXPECT_EQ(labels.type_name_, "__xcset_template__");
    // With the flag off, state and name become counters and just the index goes to the labels.
    const CounterSet values("x", "t", {state, name, index}, {}, false, lookups, {});
    EXPECT_EQ(Captions(values.counters_), (std::vector<std::string>{"state", "name"}));
    EXPECT_EQ(Captions(values.label_counters_), (std::vector<std::string>{"idx"}));
}

TEST_F(CounterSetTest, FromAFieldSet)
{
    SchemaBuilder b;
    const int plain = b.add("port_histogram", {{"rx", "uint64_t"},
                                               {"name", "char", 8},
                                               {"tx", "uint64_t"},
                                               {"dev", "char", 4},
                                               {"ig", "uint64_t"},
                                               {"lbl", "uint64_t"},
                                               {"off", "uint64_t"}});
    zur::FieldSet fset;
    // The header line picks the type. "-off" takes a field out of the selection, and "RX=^rx$"
    // gives the field matched by the pattern the alias RX.
    fset.initializeFromLines(b.schema(), {"[port_histogram]", "-off", "RX=^rx$"});
    fset.name_ = "f";
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    // off is named as a label although the field set deselects it. A named label is taken even so,
    // just as b is in the plain counter set.
    const CounterSet set(&fset, b.schema(), static_cast<unsigned char>(plain), {"ig"}, {"lbl", "off"}, false,
                         false);
    EXPECT_EQ(set.type_name_, "port_histogram");
    EXPECT_TRUE(set.is_histogram_);
    EXPECT_EQ(set.name_, "f");
    // Character arrays first, then the other selected fields by selection number.
    EXPECT_EQ(Captions(set.counters_), (std::vector<std::string>{"name", "dev", "RX", "tx"}));
    EXPECT_EQ(Captions(set.label_counters_), (std::vector<std::string>{"lbl", "off"}));
    EXPECT_EQ(CapturedLog::count("fset f ignores field ig"), 1u);
    EXPECT_EQ(CapturedLog::count("fset:f data_type_name:port_histogram field name:rx alias:RX"), 1u);

    // Without label names, lbl falls back to being an ordinary counter and off disappears, since
    // it is deselected. The strings flag moves name and dev to the labels.
    const CounterSet strings(&fset, b.schema(), static_cast<unsigned char>(plain), {}, {}, true, false);
    EXPECT_EQ(Captions(strings.label_counters_), (std::vector<std::string>{"name", "dev"}));
    EXPECT_EQ(Captions(strings.counters_), (std::vector<std::string>{"RX", "tx", "ig", "lbl"}));

    // The last flag changes two things: strings are no longer put in front, so the fields keep
    // their selection order with the aliased one first, and the ignore list does not apply, so ig
    // is back.
    const CounterSet index_only(&fset, b.schema(), static_cast<unsigned char>(plain), {"ig"}, {}, false,
                                true);
    EXPECT_EQ(Captions(index_only.counters_),
              (std::vector<std::string>{"RX", "name", "tx", "dev", "ig", "lbl"}));

    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    // The schema has no type 77. The constructor reports that with one error line and gives an
    // empty set instead of throwing.
    const CounterSet bad(&fset, b.schema(), 77, {}, {}, false, false);
    EXPECT_TRUE(bad.counters_.empty());
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{"Error: unable to get type definition schema " +
                                       std::string(b.schema()->schema_id_str) + " type_index 77"});
}

TEST_F(CounterSetTest, GpuTypesTakeTheirIndexedNames)
{
    SchemaBuilder b;
    const int quenda = b.add("quenda_fi", {{"QUENDA_FI_DEV_NAME", "char", 8},
                                           {"QUENDA_FI_DEV_UUID", "char", 8},
                                           {"temp", "uint64_t"},
                                           {"slot", "uint64_t"},
                                           {"note", "char", 8}});
    const char* const index_names[] = {"slot"};
    // Makes slot an index of the type. It then appears among the labels and also stays an ordinary
    // counter, as the expected lists show.
    ASSERT_EQ(zur_schema_set_field_indexes(b.schema(), static_cast<uint32_t>(quenda), index_names, 1), 0);
    const int korvex = b.add("korvex_smi_gpu", {{"label", "char", 8}, {"v", "uint64_t"}});
    zur_type_system_update_md5_hashes(b.types());
    zur::FieldSet fset;
    // No lines at all means no restriction and no aliases, so each field is selected under its own
    // name.
    fset.initializeFromLines(b.schema(), {});
    const CounterSet q(&fset, b.schema(), static_cast<unsigned char>(quenda), {}, {}, true, false);
    // stringsAsLabels is cleared: only the indexed names become labels.
    EXPECT_EQ(Captions(q.label_counters_), (std::vector<std::string>{"QUENDA_FI_DEV_NAME", "slot"}));
    EXPECT_EQ(Captions(q.counters_),
              (std::vector<std::string>{"QUENDA_FI_DEV_UUID", "note", "temp", "slot"}));
    // Moves the UUID field from the counters to the labels. The switch is read when a set is
    // built, so q above is not affected.
    CounterSet::quenda_events_enable_uuid_label_ = true;
    const CounterSet with_uuid(&fset, b.schema(), static_cast<unsigned char>(quenda), {}, {}, true, false);
    EXPECT_EQ(Captions(with_uuid.label_counters_),
              (std::vector<std::string>{"QUENDA_FI_DEV_NAME", "QUENDA_FI_DEV_UUID", "slot"}));
    // This type has no indexed fields, so the set gets no labels even though the strings flag is
    // on and one field is called "label".
    const CounterSet k(&fset, b.schema(), static_cast<unsigned char>(korvex), {}, {}, true, false);
    EXPECT_TRUE(k.label_counters_.empty());
    EXPECT_EQ(Captions(k.counters_), (std::vector<std::string>{"label", "v"}));
}

TEST_F(CounterSetTest, FindsCountersByCaptionOrNameLabelCountersFirst)
{
    // The caption comes out as port_rcv_data once the adapter and port are stripped from the name,
    // the same caption that y is given below. Being an index, this counter goes to the labels even
    // though it is last in the list.
    Counter label("brx5_0:1:port_rcv_data", "", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    label.is_index_ = true;
    const std::vector<Counter> counters = {
        Counter("x", "other", "", 8, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE),
        Counter("y", "port_rcv_data", "", 16, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE), label};
    const CounterSet set("s", "t", counters);
    using Index = CounterSet::CounterIndex;
    // The second argument selects what is compared, true for the caption and false for the name,
    // and case is ignored. Both y and the label counter have this caption, and the label counter
    // wins.
    EXPECT_EQ(set.getCounterIndex("PORT_RCV_DATA", true), (Index{1, 0}));
    EXPECT_EQ(set.getCounterIndex("OTHER", true), (Index{2, 0}));
    // Kind 2 is an ordinary counter and the second number its position in counters_, so y, the
    // second one, is at 1.
    EXPECT_EQ(set.getCounterIndex("Y", false), (Index{2, 1}));
    // No counter bears this as its full name, since the label counter's name starts with the
    // adapter. Kind 0 means not found.
    EXPECT_EQ(set.getCounterIndex("port_rcv_data", false), (Index{0, 0}));
    // The kind is compared before the position, so {1, 5} comes before {2, 0}.
    EXPECT_TRUE((Index{1, 5}) < (Index{2, 0}));
}

TEST_F(CounterSetTest, EverySetGetsAFreshRandomId)
{
    const CounterSet a, b;
    const CounterSet c("s", "t", {});
    std::set<std::string> ids;
    // Goes through pointers so that the ids read are those of the sets themselves and not of
    // copies.
    for (const CounterSet* set : {&a, &b, &c}) {
        EXPECT_EQ(set->id_.version(), boost::uuids::uuid::version_random_number_based);
        EXPECT_EQ(set->id_.variant(), boost::uuids::uuid::variant_rfc_4122);
        ids.insert(boost::uuids::to_string(set->id_));
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_TRUE(a.name_.empty());
    EXPECT_TRUE(a.counters_.empty());
}

// Records what it is asked and how it is destroyed.
struct Probe : zur::data::DataFilter {
    // The log is borrowed, not owned, and the destructor writes to it too, so it must outlive the
    // probe.
    Probe(std::string n, bool r, std::vector<std::string>* l) : name(std::move(n)), result(r), log(l) {}
    bool match(unsigned long, const void*) const override
    {
        log->push_back("match " + name);
        return result;
    }
    ~Probe() override { log->push_back("destroy " + name); }
    std::string name;
    bool result;
    std::vector<std::string>* log;
};

TEST(DisjunctionFilter, AsksTheRightOnlyWhenTheLeftFailsAndDestroysRightFirst)
{
    // Declared outside the inner block because the probes still write to it while the filters are
    // destroyed at the end of that block.
    std::vector<std::string> log;
    {
        zur::data::DisjunctionFilter left_true(std::make_unique<Probe>("l", true, &log),
                                               std::make_unique<Probe>("r", false, &log));
        EXPECT_TRUE(left_true.match(0, nullptr));
        zur::data::DisjunctionFilter left_false(std::make_unique<Probe>("L", false, &log),
                                                std::make_unique<Probe>("R", false, &log));
        EXPECT_FALSE(left_false.match(0, nullptr));
    }
    // "match r" is missing because l had already answered true. The second filter is destroyed
    // first, being declared last, and within each filter the right side goes before the left.
    EXPECT_EQ(log, (std::vector<std::string>{"match l", "match L", "match R", "destroy R", "destroy L",
                                             "destroy r", "destroy l"}));
}

} // namespace
