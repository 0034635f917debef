/*
 * Checks the path from query text to filtered rows: the parser turns text into a list of specs,
 * the factory turns the list into one filter tree over a counter set, and the tree is asked about
 * records laid out in plain memory. Answers are compared as strings of ones and zeros, refusals by
 * their exact exception text. Further tests look at the tree's shape, the operand rules of each
 * built-in type, and the per-set cache in front of the factory. The last test feeds skip rules
 * through an environment variable and process-wide state, so it has to undo both.
 */
#include "sets/zur_filter_factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "filters/zur_conjunction_filter.h"
#include "filters/zur_instantiator.h"
#include "filters/zur_row_filter.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_query_parser.h"

namespace {

using zur::data::ConjunctionFilter;
using zur::data::Counter;
using zur::data::CounterSet;
using zur::data::DataFilter;
using zur::data::filter::ConstFilter;
using zur::data::filter::FieldFilter;
using zur::data::filter::FilterFactory;
using zur::data::filter::FilterSpec;
using zur::data::filter::Instantiator;
using zur::data::filter::QueryParser;
using zur::test::CapturedLog;

#pragma pack(push, 1)
// Packed, so each field starts where the previous one ends: guid128 sits at offset 43 and untyped
// at 59. The counters take their offsets from offsetof, so fields can be moved without editing
// numbers elsewhere.
struct Row {
    uint64_t timestamp;
    uint64_t port_guid;
    uint32_t port_state;
    int32_t temperature;
    char node_name[8];
    double load;
    uint16_t flags;
    int8_t level;
    uint8_t guid128[16];
    uint64_t untyped;
    uint64_t dup_label;
    uint64_t dup_value;
};
#pragma pack(pop)

// The length counts elements of the type, not bytes: node_name passes 8 chars, while guid128
// passes 1 for its 16 bytes. The index mark is set after construction.
Counter Make(const char* name, const char* caption, size_t offset, unsigned long length, uint32_t type,
             bool index = false)
{
    Counter counter(name, caption, "", offset, length, type, 0u);
    counter.is_index_ = index;
    return counter;
}

// Each call builds a new list, so separate sets can be made with equal counters. Of the two
// counters captioned dup, the one marked as index is listed last, so finding it first cannot be a
// result of list order.
std::vector<Counter> RowCounters()
{
    return {
        Make("timestamp", "timestamp", offsetof(Row, timestamp), 1, ZUR_BUILTIN_TIMESTAMP),
        Make("port_guid", "port_guid", offsetof(Row, port_guid), 1, ZUR_BUILTIN_UINT64, true),
        Make("port_state", "port_state", offsetof(Row, port_state), 1, ZUR_BUILTIN_UINT32),
        // Looked up by caption, not by name.
        Make("raw_temp", "temperature", offsetof(Row, temperature), 1, ZUR_BUILTIN_INT32),
        Make("node_name", "node_name", offsetof(Row, node_name), 8, ZUR_BUILTIN_CHAR),
        Make("load", "load", offsetof(Row, load), 1, ZUR_BUILTIN_DOUBLE),
        Make("flags", "flags", offsetof(Row, flags), 1, ZUR_BUILTIN_UINT16),
        Make("level", "level", offsetof(Row, level), 1, ZUR_BUILTIN_INT8),
        Make("guid128", "guid128", offsetof(Row, guid128), 1, ZUR_BUILTIN_UINT128),
        Make("untyped", "untyped", offsetof(Row, untyped), 1, 0),
        // The same caption twice: the label counter is found first.
        Make("dup_value", "dup", offsetof(Row, dup_value), 1, ZUR_BUILTIN_UINT64),
        Make("dup_label", "dup", offsetof(Row, dup_label), 1, ZUR_BUILTIN_UINT64, true),
    };
}

// The values are picked to separate similar rules: a NaN load, a name that fills its array, an
// empty name, a negative temperature, and 1 and 2 swapped between dup_label and dup_value in the
// first two rows.
std::vector<Row> Rows()
{
    std::vector<Row> rows(4);
    // Bytes not assigned below stay zero: the tails of short names, guid128 and untyped.
    memset(rows.data(), 0, rows.size() * sizeof(Row));
    const struct {
        uint64_t guid;
        uint32_t state;
        int32_t temperature;
        const char* name;
        double load;
        uint16_t flags;
        int8_t level;
        uint64_t dup_label, dup_value;
    } values[] = {
        {1, 4, 80, "leaf01", 0.25, 7, '5', 1, 2},
        {2, 1, 60, "spine01", 0.75, 4, 0, 2, 1},
        {256, 4, 75, "leaf0123", std::nan(""), 14, '5', 0, 0},
        {5, 3, -5, "", -1.0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].timestamp = 100 * (i + 1);
        rows[i].port_guid = values[i].guid;
        rows[i].port_state = values[i].state;
        rows[i].temperature = values[i].temperature;
        // Copies no terminator: leaf01 is followed by two zero bytes, but leaf0123 uses all eight,
        // so text filters must stop at the counter's length.
        memcpy(rows[i].node_name, values[i].name, std::min<size_t>(8, strlen(values[i].name)));
        rows[i].load = values[i].load;
        rows[i].flags = values[i].flags;
        rows[i].level = values[i].level;
        rows[i].dup_label = values[i].dup_label;
        rows[i].dup_value = values[i].dup_value;
    }
    return rows;
}

// "1" for every row the filter shows, "0" for the others.
std::string Shown(const DataFilter& filter, const std::vector<Row>& rows)
{
    // A string instead of a count, so a failed comparison shows which rows differ.
    std::string shown;
    for (size_t i = 0; i < rows.size(); ++i)
        shown += filter.match(i, &rows[i]) ? '1' : '0';
    return shown;
}

// Turns the outcome of a call into text, with a prefix for the exception type so that a test pins
// both type and message. Exceptions of other types pass through and fail the test; a call that
// returns gives "(none)".
std::string Failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    }
    return "(none)";
}

class FilterFactoryTest : public ::testing::Test {
protected:
    // The $type_name queries compare with the second argument, port_counters, and not with the
    // first.
    const CounterSet set_{"ports", "port_counters", RowCounters()};
    const std::vector<Row> rows_ = Rows();
};

// A query joins its conditions with &. Each is either field=operand, meaning eq, or
// field__operation__operands with double underscores between the parts. Captions match in any
// letter case, as PORT_STATE shows, but $TYPE_NAME is not taken for $type_name.
TEST_F(FilterFactoryTest, QueryTextThroughTheFactoryToRows)
{
    // Character i of the expected string belongs to row i. Some results are easy to misread:
    // timestamp=200 keeps only the later rows, 300 and 400. bitand needs all bits of the operand,
    // so flags 4 fails against 6, while bitor needs one of them and accepts it. The NaN load fails
    // lt but passes ne.
    struct Case {
        const char* query;
        const char* shown;
    } cases[] = {
        {"", "1111"},
        {"port_state=4", "1010"},
        {"PORT_STATE=4", "1010"},
        {"temperature__gt__70&port_state__in__1__4", "1010"},
        {"temperature__lt__0", "0001"},
        {"raw_temp=80", "0000"}, // names are not captions
        {"timestamp=200", "0011"},
        {"node_name=leaf01", "1000"},
        {"node_name__contains__leaf", "1010"},
        {"node_name__in__spine01__x", "0100"},
        {"node_name__ne__leaf0123", "1101"},
        {"load__lt__0.5", "1001"},
        {"load__ne__0.25", "0111"},
        {"flags__bitand__6", "1010"},
        {"flags__bitor__6", "1110"},
        {"level=5", "1010"}, // the character code 53
        {"dup=1", "1000"},
        {"shard=1&num_shards=4", "1011"},
        {"shard=1&num_shards=4&sharding_field=port_state", "0100"},
        {"port_state=4&shard=0&num_shards=2&sharding_field=flags", "0010"},
        // Names that are no counter of the set hide every row.
        {"missing=1", "0000"},
        {"missing__is__null", "0000"},
        {"$TYPE_NAME=port_counters", "0000"},
        {"untyped__is__NULL", "1111"},
        {"untyped__is__not__null", "0000"},
        {"port_state__is__Not__Null", "1111"},
        {"port_state__is__null", "0000"},
        {"untyped=1", "0000"},
        // The whole type name takes part.
        {"$type_name=port_counters", "1111"},
        {"$type_name=port_counters_ext", "0000"},
        {"$type_name=port", "0000"},
        {"$type_name__ne__port_counters_ext", "1111"},
        {"$type_name__ne__port_counters", "0000"},
        {"$type_name__in__port_counters_ext__port_counters", "1111"},
        {"$type_name__in__port_counters_ext", "0000"},
        {"$type_name__contains__counters", "1111"},
        {"$type_name=port_counters&port_state=1", "0100"},
    };
    // Without sharding_field the shard is taken from port_guid. It is not the plain remainder of
    // the value: guid 256 lands in shard 1 of 4, although 256 modulo 4 is 0.
    for (const Case& c : cases) {
        const auto filter = FilterFactory::constructFilter(set_, QueryParser::parse(c.query));
        EXPECT_EQ(Shown(*filter, rows_), c.shown) << c.query;
    }
}

// Most failures while building an operation are rethrown with the field, operation and operands in
// front of the cause. Errors from the is operation, from $type_name and from a missing operand
// arrive without that prefix, so the whole text is compared.
TEST_F(FilterFactoryTest, RefusedFilterSpecsAndTheirTexts)
{
    struct Case {
        const char* query;
        std::string failure;
    } cases[] = {
        {"=5", "invalid: empty field name"},
        {"shard=0&num_shards=0", "invalid: failed to construct filter field = port_guid, operation = shard, "
                                 "operand = 0, operand = 0: number of shards may not be 0"},
        {"guid128=1", "invalid: failed to construct filter field = guid128, operation = eq, operand = 1: "
                      "unsupported filtering on type uint128"},
        {"port_state__is__nul", "invalid: invalid operand of IS filter: nul"},
        {"port_state__is__x__null", "invalid: invalid operand of IS filter: x"},
        {"port_state__is__not__nil", "invalid: invalid operand of IS NOT filter: nil"},
        {"port_state__is__not__null__x", "invalid: invalid number of operands for IS filter"},
        {"untyped__is__nul", "invalid: invalid operand of IS filter: nul"},
        {"temperature=0x10", "invalid: failed to construct filter field = temperature, operation = eq, "
                             "operand = 0x10: 0x10 can not be converted to a value of the destination type"},
        // Operand texts never act as a format.
        {"temperature=5%s%", "invalid: failed to construct filter field = temperature, operation = eq, "
                             "operand = 5%s%: 5%s% can not be converted to a value of the destination type"},
        {"level=55",
         "invalid: failed to construct filter field = level, operation = eq, operand = 55: 55 can "
         "not be converted to a value of the destination type"},
        {"port_state__like__1",
         "invalid: failed to construct filter field = port_state, operation = like, operand = 1: "
         "unsupported operation like"},
        {"load__bitand__1",
         "invalid: failed to construct filter field = load, operation = bitand, operand = 1: "
         "bitwise operations are not suitable for floating point types"},
        {"node_name__gt__a", "invalid: failed to construct filter field = node_name, operation = gt, "
                             "operand = a: unsupported array operation gt"},
        // Errors on the type name pass without the FilterSpec's text.
        {"$type_name__gt__a", "invalid: unsupported array operation gt"},
        // A missing operand passes unchanged.
        {"port_guid__shard__1", "runtime: invalid number of operands"},
        // The first failure ends the list.
        {"port_state=4&flags=x&guid128=1",
         "invalid: failed to construct filter field = flags, operation = eq, operand = x: x can not be "
         "converted to an unsigned value of the destination type"},
    };
    // Parsing runs inside the lambda too, so a refusal by either the parser or the factory is
    // caught.
    for (const Case& c : cases)
        EXPECT_EQ(Failure([&] { FilterFactory::constructFilter(set_, QueryParser::parse(c.query)); }),
                  c.failure)
            << c.query;
    // Passes a spec directly to the overload for a single one, with no operands at all.
    EXPECT_EQ(Failure([&] {
                  FilterFactory::constructFilter(set_, FilterSpec{"level", "eq", {}});
              }),
              "runtime: invalid number of operands");
}

// The expected tree is port_state AND (missing AND flags). A field unknown to the set becomes a
// constant filter that keeps its place in the tree instead of cutting the list short.
TEST_F(FilterFactoryTest, ListsAreJoinedToTheRightInListOrder)
{
    const auto filter = FilterFactory::constructFilter(
        set_,
        std::list<FilterSpec>{{"port_state", "eq", {"4"}}, {"missing", "eq", {"1"}}, {"flags", "gt", {"1"}}});
    const auto* outer = dynamic_cast<const ConjunctionFilter*>(filter.get());
    // ASSERT leaves the test on failure, so the null pointer is not dereferenced below.
    ASSERT_NE(outer, nullptr);
    const auto* first = dynamic_cast<const FieldFilter*>(outer->left());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->counter().caption_, "port_state");
    const auto* rest = dynamic_cast<const ConjunctionFilter*>(outer->right());
    ASSERT_NE(rest, nullptr);
    EXPECT_NE(dynamic_cast<const ConstFilter*>(rest->left()), nullptr);
    EXPECT_NE(dynamic_cast<const FieldFilter*>(rest->right()), nullptr);

    // A single spec gives its filter directly, with no conjunction around it.
    const auto single =
        FilterFactory::constructFilter(set_, std::list<FilterSpec>{{"port_state", "eq", {"4"}}});
    EXPECT_NE(dynamic_cast<const FieldFilter*>(single.get()), nullptr);
    const auto none = FilterFactory::constructFilter(set_, std::list<FilterSpec>{});
    ASSERT_NE(dynamic_cast<const ConstFilter*>(none.get()), nullptr);
    // The null row shows that the constant filter for an empty list answers without reading the
    // record.
    EXPECT_TRUE(none->match(0, nullptr));
}

TEST_F(FilterFactoryTest, TypedOperationsByBuiltInType)
{
    // The type table, by the operand each type accepts or refuses.
    struct Case {
        // Signed types refuse hexadecimal text and unsigned ones accept it. The narrower unsigned
        // types refuse -1, but the 64-bit ones take it. CHAR and INT8 read the operand as one
        // character, so 65 and 55 are refused for having two.
        zur_builtin_type_t type;
        const char* accepted;
        const char* refused; // refused by this type, or null
    } cases[] = {
        {ZUR_BUILTIN_BOOL, "1", "2"},
        {ZUR_BUILTIN_CHAR, "A", "65"},
        {ZUR_BUILTIN_SHORT, "-32768", "32768"},
        {ZUR_BUILTIN_INT16, "-1", "0x1"},
        {ZUR_BUILTIN_INT, "-5", "0x10"},
        {ZUR_BUILTIN_INT32, "-5", "2147483648"},
        {ZUR_BUILTIN_LONG, "-5", "0x10"},
        {ZUR_BUILTIN_INT64, "-5", "0x10"},
        {ZUR_BUILTIN_LONG_LONG, "-5", "0x10"},
        {ZUR_BUILTIN_UNSIGNED_CHAR, "0xff", "256"},
        {ZUR_BUILTIN_UINT8, "255", "-1"},
        {ZUR_BUILTIN_UNSIGNED_SHORT, "0x1F", "65536"},
        {ZUR_BUILTIN_UINT16, "0b11111", "-1"},
        {ZUR_BUILTIN_UNSIGNED_INT, "4294967295", "-1"},
        {ZUR_BUILTIN_UINT32, "0x10", "4294967296"},
        {ZUR_BUILTIN_UNSIGNED_LONG, "-1", "x"},
        {ZUR_BUILTIN_UINT64, "-1", "1.5"},
        {ZUR_BUILTIN_TIMESTAMP, "0x10", "-"},
        {ZUR_BUILTIN_UNSIGNED_LONG_LONG, "-1", "x"},
        {ZUR_BUILTIN_FLOAT, "nan", "1e"},
        {ZUR_BUILTIN_DOUBLE, "-inf", "0x10"},
        {ZUR_BUILTIN_INT8, "5", "55"},
    };
    for (const Case& c : cases) {
        EXPECT_NO_THROW(FilterFactory::constructTypedOperation(c.type, "eq", {c.accepted})) << c.type;
        EXPECT_THROW(FilterFactory::constructTypedOperation(c.type, "eq", {c.refused}), std::invalid_argument)
            << c.type;
    }
    // Type numbers that cannot be filtered on. The name lookup may return null, which must not
    // reach the string concatenation; the message is then expected to say unknown.
    for (uint32_t type : {0u, 23u, 24u, 25u, 1000u}) {
        const char* name = zur_builtin_type_name(type);
        EXPECT_EQ(Failure([&] {
                      FilterFactory::constructTypedOperation(static_cast<zur_builtin_type_t>(type), "eq",
                                                             {"1"});
                  }),
                  std::string("invalid: unsupported filtering on type ") + (name ? name : "unknown"))
            << type;
    }
    // An int16_t array tests its first element; a char array is a text.
    const int16_t pair[2] = {-3, 9};
    // This overload takes a counter, so the length takes part in choosing the operation. The
    // result is called with the address of the value itself, not of a record.
    const auto first =
        FilterFactory::constructTypedOperation(Make("p", "p", 0, 2, ZUR_BUILTIN_INT16), "eq", {"-3"});
    EXPECT_TRUE((*first)(pair));
    const char text[2] = {'A', 'B'};
    // The two characters have no terminator, so the comparison has to be bounded by the length of
    // 2.
    const auto array =
        FilterFactory::constructTypedOperation(Make("t", "t", 0, 2, ZUR_BUILTIN_CHAR), "eq", {"AB"});
    EXPECT_TRUE((*array)(text));
    // With length 1 the same type is a single character again, and a two-character operand is
    // refused.
    EXPECT_THROW(FilterFactory::constructTypedOperation(Make("t", "t", 0, 1, ZUR_BUILTIN_CHAR), "eq", {"AB"}),
                 std::invalid_argument);
}

TEST_F(FilterFactoryTest, TheInstantiatorBuildsOncePerCounterSetObject)
{
    // With no specs from the request or the set, the answer is a null pointer, not a filter that
    // shows everything, so callers have to check for it.
    Instantiator none({});
    EXPECT_EQ(none(set_), nullptr);

    Instantiator request(QueryParser::parse("port_state=4"));
    const DataFilter* first = request(set_);
    ASSERT_NE(first, nullptr);
    // The same address again means the filter was kept from the first call and not rebuilt.
    EXPECT_EQ(request(set_), first);
    EXPECT_EQ(Shown(*first, rows_), "1010");
    // The same counters in another object get their own filter.
    const CounterSet twin("ports", "port_counters", RowCounters());
    // Both sets are alive here, so their addresses differ although their contents are equal.
    const DataFilter* second = request(twin);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(Shown(*second, rows_), "1010");

    // The set's own FilterSpecs come first, then the request's.
    const CounterSet own("ports", "port_counters", RowCounters(), {}, false, {},
                         QueryParser::parse("flags__bitor__6"));
    // flags__bitor__6 alone gives 1110 and port_state=4 alone gives 1010, so together they give
    // 1010. That mask would be the same in either order, which is why the two sides are inspected
    // below.
    const DataFilter* both = request(own);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(Shown(*both, rows_), "1010");
    const auto* joined = dynamic_cast<const ConjunctionFilter*>(both);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(dynamic_cast<const FieldFilter*>(joined->left())->counter().caption_, "flags");
    EXPECT_EQ(dynamic_cast<const FieldFilter*>(joined->right())->counter().caption_, "port_state");
    // An empty request still yields a filter when the set brings its own specs.
    Instantiator ownOnly({});
    ASSERT_NE(ownOnly(own), nullptr);
    EXPECT_EQ(Shown(*ownOnly(own), rows_), "1110");

    // A failure caches nothing: the next call fails again.
    Instantiator failing(QueryParser::parse("port_state=4&flags=x"));
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(failing(set_), std::invalid_argument);
}

// The order matters: the log capture and the variable come before the map is read, and the set is
// built while the map is still filled. Pairs that fail are logged and skipped, without stopping
// the others or the construction.
TEST(CounterValueFilterTest, SkipPairsBuildRealFilters)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    setenv("PROMETHEUS_SKIP_COUNTER_IF_VALUE", "port_state=4,node_name=spine01,temperature=hot", 1);
    CounterSet::initIgnoreCountersMap();
    unsetenv("PROMETHEUS_SKIP_COUNTER_IF_VALUE");
    const CounterSet set("ports", "port_counters", RowCounters());
    // The map is static, so leaving it filled would give value filters to sets built by later
    // tests. The filter of this set is already built and stays usable.
    CounterSet::counter_values_to_filter_.clear();
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);

    EXPECT_EQ(
        CapturedLog::snapshot(),
        std::vector<std::string>{"Could not construct filter by counter value: failed to construct filter "
                                 "field = temperature, operation = eq, operand = hot: hot can not be "
                                 "converted to a value of the destination type"});
    // A true answer drops the row: port_state 4 or node_name spine01.
    ASSERT_NE(set.value_filter_, nullptr);
    // The pairs are alternatives, unlike the conditions of a query: rows 0 and 2 match by state 4,
    // row 1 by its name. Row 3 has state 3 and an empty name, so it alone would be kept.
    EXPECT_EQ(Shown(*set.value_filter_, Rows()), "1110");
}

} // namespace
