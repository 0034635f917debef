// Query filters: one evaluator table over every kind and operation, the
// fixed-field readers and the counter-set view's known-field test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "fabprobe/direct_csv/query_filter.h"

namespace {

using zur::direct_csv::CounterAccessor;
using zur::direct_csv::CsetQueryFilterContext;
using zur::direct_csv::CsetQueryFilterSupport;
using zur::direct_csv::QueryFilterEvaluator;
using zur::direct_csv::QueryOp;
using zur::direct_csv::QueryValue;
using zur::direct_csv::QueryValueKind;
using zur::direct_csv::QueryValueResolver;

QueryValue Unsigned(uint64_t v)
{
    QueryValue q;
    q.setUnsigned(v);
    return q;
}
QueryValue Double(double v)
{
    QueryValue q;
    q.setDouble(v);
    return q;
}
QueryValue Text(const char* v)
{
    QueryValue q;
    q.setString(v);
    return q;
}

TEST(DirectCsvQueryFilterTest, EvaluatorTable)
{
    struct Case {
        QueryValue value;
        const char* op;
        std::vector<std::string> operands;
        bool expected;
    };
    const QueryValue none;
    const double nan = std::nan("");
    const Case cases[] = {
        {Unsigned(16), "eq", {"0x10"}, true},
        {Unsigned(16), "eq", {"16"}, true},
        {Unsigned(16), "eq", {"020"}, true},
        {Unsigned(16), "eq", {"16 "}, false},
        {Unsigned(16), "eq", {"16abc"}, false},
        {Unsigned(16), "eq", {""}, false},
        {Unsigned(16), "eq", {}, false},
        {Unsigned(16), "EQ", {"16"}, true},
        {Unsigned(16), "equals", {"16"}, true},
        {Unsigned(UINT64_MAX), "eq", {"-1"}, true},
        {Unsigned(0), "eq", {"99999999999999999999"}, false},
        {none, "ne", {"1"}, false},
        {Unsigned(2), "ne", {"1"}, true},
        {Unsigned(2), "gt", {"1"}, true},
        {Unsigned(2), "lt", {"1"}, false},
        {Unsigned(2), "ge", {"2"}, true},
        {Unsigned(2), "le", {"1"}, false},
        {none, "is", {"NULL"}, true},
        {Unsigned(0), "is", {"null"}, false},
        {Unsigned(0), "is", {"not", "null"}, true},
        {none, "is", {"Not", "NULL"}, false},
        {none, "is", {"not"}, false},
        {Unsigned(0), "is", {"not"}, false},
        {Unsigned(0), "eq", {"0"}, true},
        {Unsigned(7), "bitand", {"0"}, false},
        {Unsigned(7), "bitand", {"6"}, true},
        {Unsigned(6), "bitand", {"6"}, true},
        {Unsigned(4), "bitand", {"6"}, false},
        {Unsigned(4), "bitor", {"6"}, true},
        {Unsigned(1), "bitor", {"6"}, false},
        {Unsigned(0x0102), "shard", {"1", "2"}, true},
        {Unsigned(0x0102), "shard", {"0", "2"}, false},
        {Unsigned(0x0102), "shard", {"1", "0"}, false},
        {Unsigned(0x0102), "shard", {"1"}, false},
        {Unsigned(5), "in", {"", "5"}, true},
        {Unsigned(6), "in", {"", "5", "x"}, false},
        {Text(""), "in", {"", "5"}, true},
        {Text("a"), "in", {"b", "a"}, true},
        {Text("anything"), "contains", {""}, true},
        {Text("port1"), "contains", {"rt"}, true},
        {Unsigned(5), "contains", {""}, false},
        {Text("up"), "eq", {"Up"}, false},
        {Text("up"), "eq", {"up"}, true},
        {Text("up"), "ne", {}, false},
        {Text("up"), "gt", {"a"}, false},
        {Text("up"), "bitand", {"1"}, false},
        {Double(nan), "ne", {"1.5"}, true},
        {Double(nan), "eq", {"nan"}, false},
        {Double(1.5), "eq", {"1.5"}, true},
        {Double(1.5), "gt", {"1"}, true},
        {Double(1.5), "le", {"1e400"}, false},
        {Double(1.5), "in", {"1.5"}, false},
        {Double(1.5), "bitand", {"1"}, false},
    };
    for (const Case& c : cases) {
        const QueryFilterEvaluator::CompiledFilter filter{"f", QueryFilterEvaluator::parseOp(c.op),
                                                          c.operands};
        std::string operands;
        for (const auto& o : c.operands)
            operands += "'" + o + "' ";
        EXPECT_EQ(QueryFilterEvaluator::evaluateFilter(filter, c.value), c.expected)
            << "kind " << static_cast<int>(c.value.kind) << " " << c.op << " " << operands;
    }
}

TEST(DirectCsvQueryFilterTest, PassesStopsAtTheFirstFailureAndMissingValuesAreNone)
{
    const QueryFilterEvaluator empty(std::list<zur::data::filter::FilterSpec>{});
    int calls = 0;
    EXPECT_TRUE(empty.passes([&](const std::string&, QueryValue&) { return ++calls, true; }));
    EXPECT_EQ(calls, 0);

    const QueryFilterEvaluator two(
        std::list<zur::data::filter::FilterSpec>{{"a", "eq", {"1"}}, {"b", "is", {"null"}}});
    std::vector<std::string> asked;
    // A resolver that fails but leaves a value behind: the value is reset.
    EXPECT_TRUE(two.passes([&](const std::string& field, QueryValue& v) {
        asked.push_back(field);
        v.setUnsigned(1);
        return field == "a";
    }));
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
    asked.clear();
    EXPECT_FALSE(two.passes([&](const std::string& field, QueryValue& v) {
        asked.push_back(field);
        v.setUnsigned(2);
        return true;
    }));
    EXPECT_EQ(asked, (std::vector<std::string>{"a"}));
}

TEST(DirectCsvQueryFilterTest, FixedFields)
{
    counters_src_t src{};
    src.node_guid = 0x2a;
    src.port_num = 3;
    src.node_type = 2;
    std::strcpy(src.node_description, "sw-01");
    QueryValue v;
    EXPECT_TRUE(QueryValueResolver::resolvePortSourceFixedField("NODE_GUID", &src, 0, v));
    EXPECT_EQ(v.unsignedValue, 0x2au);
    EXPECT_TRUE(QueryValueResolver::resolvePortSourceFixedField("port_number", &src, 9, v));
    EXPECT_EQ(v.unsignedValue, 3u);
    EXPECT_TRUE(QueryValueResolver::resolvePortSourceFixedField("node_description", &src, 0, v));
    EXPECT_EQ(v.kind, QueryValueKind::String);
    EXPECT_EQ(v.text, "sw-01");
    EXPECT_FALSE(QueryValueResolver::resolvePortSourceFixedField("host_name", &src, 0, v));
    EXPECT_FALSE(QueryValueResolver::resolvePortSourceFixedField("node_guid", nullptr, 0, v));

    collected_cable_data_t cable{};
    cable.Port = 5;
    cable.is_cage_manager = 1;
    EXPECT_TRUE(QueryValueResolver::resolveCableFixedField("port", &cable, v));
    EXPECT_EQ(v.unsignedValue, 5u);
    EXPECT_TRUE(QueryValueResolver::resolveCableFixedField("is_cage_manager", &cable, v));
    EXPECT_EQ(v.unsignedValue, 1u);

    collected_pci_data_t pci{};
    pci.depth = 3;
    EXPECT_TRUE(QueryValueResolver::resolvePciFixedField("Depth", &pci, v));
    EXPECT_EQ(v.unsignedValue, 3u);
    EXPECT_FALSE(QueryValueResolver::resolvePciFixedField("depth", nullptr, v));

    EXPECT_TRUE(QueryValueResolver::resolveSwitchFixedField("sensor_index", 1, -1, 0, v));
    EXPECT_EQ(v.unsignedValue, 18446744073709551615ull);
    EXPECT_TRUE(QueryValueResolver::resolveSwitchFixedField("psu_idx", 1, 0, 7, v));
    EXPECT_EQ(v.unsignedValue, 7u);
    EXPECT_FALSE(QueryValueResolver::resolveSwitchFixedField("fan", 1, 0, 7, v));
}

TEST(DirectCsvQueryFilterTest, KnownFieldsOfTheCounterSetView)
{
    std::vector<CounterAccessor> columns(3);
    columns[0].name = "port_xmit_data";
    columns[0].displayName = "Tx";
    columns[1].name = "Port_Rcv_Data";
    columns[2].name = "port_xmit_data"; // the first accessor of a name is kept
    columns[2].displayName = "Other";
    struct Case {
        const char* query;
        bool known;
    };
    const Case cases[] = {
        {"", true},       {"Port_GUID=0x1", true},   {"port=1", true},
        {"tx=5", true},   {"port_rcv_data=5", true}, {"other=1", true},
        {"lid=1", false}, {"tx=5&lid=1", false},
    };
    for (const Case& c : cases) {
        const CsetQueryFilterContext context = CsetQueryFilterContext::build(c.query, columns);
        EXPECT_EQ(CsetQueryFilterSupport::filtersTargetKnownFields(context.accessorsByName, context.filters),
                  c.known)
            << c.query;
        EXPECT_EQ(context.accessorsByName.at("port_xmit_data"), &columns[0]);
    }
    EXPECT_THROW(CsetQueryFilterContext::build("lid__", columns), std::invalid_argument);
}

} // namespace
