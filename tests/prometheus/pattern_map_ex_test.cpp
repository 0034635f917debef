// The eviction map's patterns: what each form matches (case folded
// throughout), the most specific pattern first, and collision warnings.

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "prometheus/exporter/zur_pattern_map_ex.h"

namespace {

using Map = zur::data::PatternMapEx<unsigned long>;
using zur::test::CapturedLog;

// With "^" and "$" the body must be the whole text, with one of them its start or its end, and
// without them it may stand anywhere.
TEST(PatternMapEx, PatternForms)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"anything", "", true},
        {"", "", true},
        {"Port", "p", true}, // one character: contained, folded
        {"abc", "x", false},
        {"abc", "^ABC$", true},
        {"abcd", "^abc$", false},
        {"Port_Rcv", "^port", true},
        {"xport", "^port", false},
        {"counters", "xmit_counters$", false}, // shorter than the body
        {"port_xmit_counters", "xmit_counters$", true},
        {"Port_Xmit", "XMIT", true}, // contains, folded (the set map's rule does not fold)
        {"Port_Xmit", "rcv", false},
        {"ab", "^ab", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map::match_pattern(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
}

TEST(PatternMapEx, MostSpecificPatternWinsAndDefault)
{
    Map map;
    map.validateKeys = true;
    map.patterns["counters"] = 300;
    map.patterns["^port"] = 60;
    // "counters" has 8 characters and "^port" has 5, so it comes first although both were added in
    // that order anyway; length decides the place.
    EXPECT_EQ(map.patterns.begin()->first, "counters"); // longer first
    EXPECT_EQ(map.find("counters"), 300u);
    EXPECT_EQ(map.find("Port_Xmit"), 60u);
    // No pattern fits "link" and no default key exists yet, so the value type's zero comes back.
    EXPECT_EQ(map.find("link"), 0u); // the default value
    map.patterns[""] = 7;
    // The empty key matches any text, so in front of the others it would hide them.
    EXPECT_EQ(std::prev(map.patterns.end())->first, ""); // the default key last
    EXPECT_EQ(map.find("link"), 7u);

    // With validation on, a key whose body has fewer than two characters folds to the default key:
    // "^a" becomes "", while "^ab" stays as it is.
    for (const char* folded : {"^", "$", "^$", "^a", "a$", ""})
        EXPECT_EQ(map.normalizeKey(folded), "") << folded;
    EXPECT_EQ(map.normalizeKey("^ab"), "^ab");
    EXPECT_EQ(map.normalizeKey("ab$"), "ab$");
    map.validateKeys = false;
    // With validation off, even the short key is left alone.
    EXPECT_EQ(map.normalizeKey("^a"), "^a");
}

TEST(PatternMapEx, CollisionsAndListing)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    Map map;
    map.patterns["port"] = 10;
    map.patterns["port_xmit"] = 20;
    map.patterns[""] = 1;
    map.patternKeysValidator(nullptr); // validateKeys off: nothing
    EXPECT_TRUE(CapturedLog::snapshot().empty());

    map.validateKeys = true;
    // "port" is contained in "port_xmit", so one text can match both. The pair is reported once
    // per call, and the default key is left out although it matches everything.
    map.patternKeysValidator(nullptr);
    // The argument is quoted at the end of the warning, to show which input the keys came from.
    map.patternKeysValidator("[port]10[port_xmit]20");
    map.log("data cache eviction sec");
    // The whole log is compared, so the order counts too: the listing follows the map, with the
    // longer key first and the default key last, not the order of insertion.
    EXPECT_EQ(
        CapturedLog::snapshot(),
        (std::vector<std::string>{
            "[pattern map] Collision for apply keys. Keys 'port_xmit' and 'port' may be apply to same data",
            "[pattern map] Collision for apply keys. Keys 'port_xmit' and 'port' may be apply to same data. "
            "Input is '[port]10[port_xmit]20'",
            "[pattern map] data cache eviction sec",
            "[pattern map] key: port_xmit",
            "[pattern map] patterns:\n 20\n",
            "[pattern map] key: port",
            "[pattern map] patterns:\n 10\n",
            "[pattern map] key: ",
            "[pattern map] patterns:\n 1\n",
        }));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

} // namespace
