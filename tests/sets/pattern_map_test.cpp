#include "sets/zur_pattern_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_log.h"
#include "sets/zur_counter_set_storage.h"

namespace {

using zur::data::PatternMap;
using zur::test::CapturedLog;
using Value = zur::data::CounterSetStorage::PatternMapValue;
using Map = PatternMap<Value>;

std::vector<std::string> Keys(const Map& map)
{
    std::vector<std::string> keys;
    for (const auto& entry : map.valuesByKey)
        keys.push_back(entry.first);
    return keys;
}

class PatternMapTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
};

TEST_F(PatternMapTest, LongestKeysFirstThenByteOrderAndTheEmptyKeyLast)
{
    Map map;
    for (const char* key : {"", "port", "^port", "ab", "Ab", "^port_xmit"})
        map.addNew(key, Value{{key}});
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"^port_xmit", "^port", "port", "Ab", "ab", ""}));
}

TEST_F(PatternMapTest, TheValueOfTheFirstKeyThatApplies)
{
    struct Case {
        std::vector<std::string> keys;
        bool exact;
        std::string text;
        std::string found; // key whose value is found, "-" for the default
    } cases[] = {
        {{"^port", "port", ""}, false, "PortXmitData", "^port"},
        {{"^port", "port", ""}, false, "xmit_port", "port"},
        {{"^port", "port", ""}, false, "XmitPort", ""},
        {{"^ab$"}, false, "ab", "^ab$"},
        {{"^ab$"}, false, "AB", "^ab$"},
        {{"^ab$"}, false, "abc", "-"},
        {{"ab$"}, false, "b", "-"},
        {{"ab$"}, false, "xAB", "ab$"},
        {{"$"}, false, "a$b", "$"},
        {{"^"}, false, "x", "-"},
        {{"counters", ""}, true, "Counters", ""},
        {{"counters"}, true, "Counters", "-"},
        {{"counters"}, true, "counters", "counters"},
        {{"^counters$"}, true, "counters", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.exact ? " (exact)" : " (pattern)"));
        Map map;
        map.setExactMatch(c.exact);
        for (const std::string& key : c.keys)
            map.addNew(key, Value{{key}});
        const std::vector<std::string>& found = map.find(c.text).patterns;
        if (c.found == "-")
            EXPECT_TRUE(found.empty());
        else
            EXPECT_EQ(found, std::vector<std::string>{c.found});
    }
}

TEST_F(PatternMapTest, InsertNormalisesKeysInPatternModeOnly)
{
    struct Case {
        const char* key;
        bool exact;
        const char* stored;
    } cases[] = {
        {"^", false, ""},      {"$", false, ""},   {"^$", false, ""},
        {"^a", false, ""},     {"a$", false, ""},  {"^ab", false, "^ab"},
        {"ab$", false, "ab$"}, {"^a", true, "^a"}, {"$", true, "$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Map map;
        map.setExactMatch(c.exact);
        map.insert(c.key, Value{{"x"}}, true);
        EXPECT_EQ(Keys(map), std::vector<std::string>{c.stored});
    }
    Map raw;
    raw.addNew("^a", Value{});
    EXPECT_EQ(Keys(raw), std::vector<std::string>{"^a"});
}

TEST_F(PatternMapTest, ReplacingAKey)
{
    Map map;
    EXPECT_TRUE(map.addNew("k", Value{{"a"}}));
    EXPECT_FALSE(map.addNew("k", Value{{"b"}}));
    EXPECT_EQ(map.find("k").patterns, std::vector<std::string>{"b"});

    map.insert("^$", Value{{"x", "y"}}, false);
    map.insert("$", Value{{"z"}}, true);
    EXPECT_EQ(map.find("anything").patterns, std::vector<std::string>{"z"});
    EXPECT_EQ(CapturedLog::leveled(),
              std::vector<std::string>{"4 [pattern map] Key '$' equals ''. Will use patterns 'z,'"});
}

TEST_F(PatternMapTest, ParseSpecifications)
{
    const std::string input = "[^a$]x,,y[b]z[a]b]c";
    Map map;
    map.parse(input.c_str());
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"^a$", "b"}));
    EXPECT_EQ(map.find("a").patterns, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(map.find("b").patterns, std::vector<std::string>{"z"});
    EXPECT_EQ(CapturedLog::leveled(), std::vector<std::string>{"3 [pattern map] Incorrect key data 'a]b]c'. "
                                                               "Expected pair []. Input is '" +
                                                               input + "'"});

    struct Case {
        const char* input;
        std::vector<std::string> keys;
        std::vector<std::string> fallback; // names under the empty key
    } cases[] = {
        {"port_guid,node_guid", {""}, {"port_guid", "node_guid"}},
        {"", {""}, {}},
        {"[[[", {""}, {}},
        {"[k]", {""}, {"k"}},
        {"[^$]a", {""}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Map m;
        m.parse(c.input);
        EXPECT_EQ(Keys(m), c.keys);
        EXPECT_EQ(m.find("zzz").patterns, c.fallback);
    }
    Map none;
    none.parse(nullptr);
    EXPECT_TRUE(none.valuesByKey.empty());
}

TEST_F(PatternMapTest, ParsingAKeyTwiceKeepsTheSecondListAndWarns)
{
    Map map;
    map.parse("[^gpu$]a");
    EXPECT_EQ(map.find("GPU").patterns, std::vector<std::string>{"a"});
    map.parse("[^gpu$]c");
    EXPECT_EQ(map.find("gpu").patterns, std::vector<std::string>{"c"});
    EXPECT_EQ(CapturedLog::count("[pattern map] Key '^gpu$' equals '^gpu$'. Will use patterns 'c'. Input is "
                                 "'[^gpu$]c'"),
              1u);
}

TEST_F(PatternMapTest, CollisionWarnings)
{
    Map map;
    map.parse("[^port_xmit]a[port]b[]c");
    EXPECT_EQ(CapturedLog::leveled(),
              std::vector<std::string>{
                  "4 [pattern map] Collision for apply keys. Keys 'port_xmit' and 'port' may be "
                  "apply to same data. Input is '[^port_xmit]a[port]b[]c'"});
    CapturedLog::clear();
    map.insert("xmit", Value{}, false);
    EXPECT_EQ(
        CapturedLog::count("[pattern map] Collision for apply keys. Keys 'port_xmit' and 'xmit' may be apply "
                           "to same data"),
        1u);

    CapturedLog::clear();
    Map exact;
    exact.setExactMatch(true);
    exact.parse("[^port_xmit]a[port]b");
    EXPECT_TRUE(CapturedLog::matching("Collision").empty());
}

TEST_F(PatternMapTest, LogListsEveryEntry)
{
    Map map;
    map.log("nothing");
    map.parse("[^a$]x,y");
    CapturedLog::clear();
    map.log("Title:");
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"[pattern map] Title:", "[pattern map] key: ^a$",
                                        "[pattern map] patterns:\n x,y,\n"}));
}

} // namespace
