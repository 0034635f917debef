/*
 * Checks how a query string, or a list of already separated parameters, becomes an ordered list of
 * filter descriptions, and which malformed input is refused. Results are compared through their
 * text form, which shows field, operation and operands in one string. A parameter with a value
 * becomes a comparison, one without a value has its name split at double underscores, and the
 * sharding parameters are merged into a single entry at the front.
 */
#include "sets/zur_query_parser.h"

#include <gtest/gtest.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zur::data::filter::FilterSpec;
using zur::data::filter::QueryParser;

// Each FilterSpec as its text form, in order.
std::vector<std::string> Texts(const std::list<FilterSpec>& filterSpecs)
{
    std::vector<std::string> texts;
    for (const FilterSpec& filterSpec : filterSpecs)
        texts.push_back(filterSpec.str());
    return texts;
}

// Catches invalid_argument alone; another exception type escapes and fails the test. The fallback
// text makes a query that was wrongly accepted visible.
std::string ErrorOf(const std::string& query)
{
    try {
        QueryParser::parse(query);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(QueryParserTest, QueryTextToFilterSpecs)
{
    // In "port_state__in__1__3__5" the first piece is the field, the second the operation and the
    // rest are operands. With a value the operation is eq, or gt for timestamp. "shard__in__2="
    // has an empty value, so it is split like a name without one. The shard filter uses port_guid
    // unless sharding_field names another field, and sharding_field on its own yields no filter.
    struct Case {
        std::string query;
        std::vector<std::string> filterSpecs;
    } cases[] = {
        {"port_state=4", {"field = port_state, operation = eq, operand = 4"}},
        {"temperature__gt__70", {"field = temperature, operation = gt, operand = 70"}},
        {"port_state__in__1__3__5",
         {"field = port_state, operation = in, operand = 1, operand = 3, operand = 5"}},
        {"node_name__contains__leaf&timestamp=1700000000000000",
         {"field = node_name, operation = contains, operand = leaf",
          "field = timestamp, operation = gt, operand = 1700000000000000"}},
        {"link_state__is__not__null", {"field = link_state, operation = is, operand = not, operand = null"}},
        {"temperature__gt__70&shard=1&num_shards=4",
         {"field = port_guid, operation = shard, operand = 1, operand = 4",
          "field = temperature, operation = gt, operand = 70"}},
        {"shard=0&num_shards=8&sharding_field=node_guid",
         {"field = node_guid, operation = shard, operand = 0, operand = 8"}},
        // Valued names are never split; a value keeps its further '='.
        {"temperature__gt=70", {"field = temperature__gt, operation = eq, operand = 70"}},
        {"a=b=c", {"field = a, operation = eq, operand = b=c"}},
        // Empty pieces of the text and of a name are dropped.
        {"", {}},
        {"&&&", {}},
        {"&a=1&&b=2&", {"field = a, operation = eq, operand = 1", "field = b, operation = eq, operand = 2"}},
        {"x__eq____5", {"field = x, operation = eq, operand = 5"}},
        // The empty field is refused only when a filter is built.
        {"=5", {"field = , operation = eq, operand = 5"}},
        // The time rule is for valued parameters, in any letter case.
        {"TimeStamp=5", {"field = TimeStamp, operation = gt, operand = 5"}},
        {"timestamp__eq__5", {"field = timestamp, operation = eq, operand = 5"}},
        // The sharding names are exact; the fold ignores the operation and
        // keeps the later of two.
        {"Shard=1", {"field = Shard, operation = eq, operand = 1"}},
        {"shard__in__2=&num_shards=4", {"field = port_guid, operation = shard, operand = 2, operand = 4"}},
        {"shard=1&shard=3&num_shards=4&a=1",
         {"field = port_guid, operation = shard, operand = 3, operand = 4",
          "field = a, operation = eq, operand = 1"}},
        {"sharding_field=node_guid&b=2", {"field = b, operation = eq, operand = 2"}},
        // No decoding or trimming.
        {"a%20b= x ", {"field = a%20b, operation = eq, operand =  x "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts(QueryParser::parse(c.query)), c.filterSpecs) << c.query;
}

TEST(QueryParserTest, MalformedQueriesAreRefusedWithTheirText)
{
    // An empty piece in the operation's place is an error, so "x____5" lacks an operation, while
    // empty pieces after the operation are dropped, so "x__eq____" lacks operands. "a___b" splits
    // into just two pieces and has no operand left. Each sharding parameter must carry exactly one
    // operand: "shard__eq__1__2" has two and gets the same "may not be empty" message as none
    // would.
    struct Case {
        std::string query, error;
    } cases[] = {
        {"x=", "x filter is missing operation"},
        {"x", "x filter is missing operation"},
        {"x____5", "x____5 filter is missing operation"},
        {"x__eq", "x__eq filter is missing operands"},
        {"x__eq____", "x__eq____ filter is missing operands"},
        {"a___b", "a___b filter is missing operands"},
        {"shard=1", "sharding requires both shard and num_shards parameters to be given"},
        {"num_shards=4&sharding_field=node_guid",
         "sharding requires both shard and num_shards parameters to be given"},
        {"shard__eq__1__2&num_shards=4", "shard value may not be empty"},
        {"shard=1&num_shards__eq__4__5", "number of shards may not be empty"},
        {"sharding_field__eq__a__b&shard=1&num_shards=2", "sharding field may not be empty"},
        // A malformed parameter wins over any sharding check.
        {"shard=1&x", "x filter is missing operation"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.query), c.error) << c.query;
}

TEST(QueryParserTest, ParametersAndTheTypeNameFilterSpec)
{
    // An empty value marks a name to be split. num_shards comes before shard here, yet the
    // operands keep the order shard, then count, and the merged filter moves to the front.
    const std::vector<yrn::http::Parameter> parameters = {
        {"port_state", "4"}, {"temp__ge__70", ""}, {"num_shards", "2"}, {"shard", "1"}};
    EXPECT_EQ(Texts(QueryParser::parse(parameters)),
              (std::vector<std::string>{"field = port_guid, operation = shard, operand = 1, operand = 2",
                                        "field = port_state, operation = eq, operand = 4",
                                        "field = temp, operation = ge, operand = 70"}));
    // The type is spelled out because a bare {} could also mean an empty query string. No
    // parameters give no filters, and no sharding error.
    EXPECT_TRUE(QueryParser::parse(std::vector<yrn::http::Parameter>{}).empty());
    // Converts a single parameter by itself, without the merging that parse applies to a whole
    // list.
    EXPECT_EQ(QueryParser::filterSpec({"a", "1"}).str(), "field = a, operation = eq, operand = 1");
    EXPECT_EQ(zur::data::filter::typeNameMatchFilterSpec("port_counters").str(),
              "field = $type_name, operation = eq, operand = port_counters");
}

} // namespace
