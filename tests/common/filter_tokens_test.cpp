/*
 * Checks how a filter string is split into inclusive and exclusive tokens, how one token is
 * matched against a text, and how both lists together decide a match. The Tokens helper runs the
 * splitter in its constructor and keeps the filled slots and counts, which the tests then list or
 * pass to the match function. The captured log shows which check refused and in what order the
 * checks ran.
 */
#include "common/zur_filter_tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/captured_log.h"

namespace {

using zur::test::CapturedLog;

// The counts start at 99 so that a splitter leaving them unset shows up: a null or empty filter
// has to bring both down to 0.
struct Tokens {
    char incl[ZUR_FILTER_MAX_TOKENS][ZUR_FILTER_TOKEN_SIZE];
    char excl[ZUR_FILTER_MAX_TOKENS][ZUR_FILTER_TOKEN_SIZE];
    uint64_t incl_count = 99;
    uint64_t excl_count = 99;

    explicit Tokens(const char* filter)
    {
        // With no zero byte left in the slots, a token the splitter failed to terminate would come
        // back as "fooxxx..." and not as "foo".
        std::memset(incl, 'x', sizeof(incl));
        std::memset(excl, 'x', sizeof(excl));
        zur_filter_get_incl_excl_tokens(filter, incl, &incl_count, excl, &excl_count);
    }
    std::vector<std::string> inclusive() const { return list(incl, incl_count); }
    std::vector<std::string> exclusive() const { return list(excl, excl_count); }
    bool match(const char* text) const
    {
        return zur_filter_have_match(incl, incl_count, excl, excl_count, text);
    }

private:
    static std::vector<std::string> list(const char (*slots)[ZUR_FILTER_TOKEN_SIZE], uint64_t count)
    {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < count; ++i)
            out.emplace_back(slots[i]);
        return out;
    }
};

using Words = std::vector<std::string>;

TEST(FilterTokens, Splitting)
{
    struct Case {
        const char* filter;
        Words inclusive;
        Words exclusive;
    };
    // A sign governs the text up to the next sign, and text before the first sign is inclusive.
    // Empty pieces are dropped, so "a+-b" gives just "a" and "b", while blanks and the anchors '^'
    // and '$' stay in the token.
    const std::vector<Case> cases = {
        {"-foo", {}, {"foo"}},
        {"foo+bar-baz", {"foo", "bar"}, {"baz"}},
        {"+foo", {"foo"}, {}},
        {"+", {}, {}},
        {"-", {}, {}},
        {"a++b", {"a", "b"}, {}},
        {"a+-b", {"a"}, {"b"}},
        {"-a-b+c", {"c"}, {"a", "b"}},
        {" a + b", {" a ", " b"}, {}},
        {"^port$-rcv", {"^port$"}, {"rcv"}},
        {"a-", {"a"}, {}},
        {"", {}, {}},
        {nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        const Tokens tokens(c.filter);
        EXPECT_EQ(tokens.inclusive(), c.inclusive) << (c.filter ? c.filter : "(null)");
        EXPECT_EQ(tokens.exclusive(), c.exclusive) << (c.filter ? c.filter : "(null)");
    }
}

TEST(FilterTokens, RefusedTokensEndTheSplitting)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    std::string filter;
    // Tokens t0 to t31 fill the 32 slots and t32 is refused. The exclusive token behind it is then
    // not taken either, although its own list is empty.
    for (int i = 0; i < 33; ++i)
        filter += "+t" + std::to_string(i);
    filter += "-late";
    const Tokens many(filter.c_str());
    EXPECT_EQ(many.incl_count, 32u);
    EXPECT_EQ(many.inclusive().back(), "t31");
    EXPECT_EQ(many.excl_count, 0u); // the refusal ended the splitting
    EXPECT_EQ(CapturedLog::count("Cannot handle more than 32 tokens"), 1u);

    const std::string longest(127, 'a');
    const Tokens fits(("-x+" + longest).c_str());
    EXPECT_EQ(fits.inclusive(), Words{longest});
    EXPECT_EQ(fits.exclusive(), Words{"x"});

    const Tokens too_long(("-x+" + std::string(128, 'a') + "+after").c_str());
    EXPECT_EQ(too_long.incl_count, 0u);
    EXPECT_EQ(too_long.exclusive(), Words{"x"});
    EXPECT_EQ(CapturedLog::count("Token of size 128 is too long to keep in the tokens array"), 1u);
}

TEST(FilterTokens, SingleTokenMatching)
{
    struct Case {
        const char* token;
        const char* text;
        bool matches;
    };
    // The end anchor is tested at the first occurrence: "rcv$" is found at 0 in "rcv_rcv" and ends
    // at 3, not at 7, so it fails. A bare "^" or "$" matches any text, but "^$" needs an empty
    // one.
    const std::vector<Case> cases = {
        {"^port", "Port_rcv", true},
        {"^port", "xport", false},
        {"rcv$", "port_rcv", true},
        {"rcv$", "rcv_port", false},
        {"rcv$", "rcv_rcv", false}, // only the first occurrence counts
        {"ab$", "ab_ab", false},
        {"^rcv$", "RCV", true},
        {"^rcv$", "rcv_", false},
        {"^^rcv$$", "rcv", true},
        {"RcV", "xx_rcv_xx", true},
        {"rcvx", "rcv", false},
        {"ab^c", "ab^c", false},
        {"ab$c", "ab", false},
        {"", "anything", true},
        {"", "", true},
        {"$", "anything", true},
        {"^", "anything", true},
        {"^$", "", true},
        {"^$", "x", false},
        {"^", "", true},
    };
    for (const auto& c : cases) {
        // The call takes the text first, the reverse of the table's order.
        EXPECT_EQ(zur_filter_match_single_token(c.text, c.token), c.matches) << c.token << " in " << c.text;
    }
    EXPECT_FALSE(zur_filter_match_single_token(nullptr, "a"));
    EXPECT_FALSE(zur_filter_match_single_token("a", nullptr));

    // A token is never read beyond its slot.
    char slot[ZUR_FILTER_TOKEN_SIZE];
    // The slot has no terminator, so the token's length is the slot size: 128 letters are found in
    // a text of 128 but not in one of 127.
    std::memset(slot, 'a', sizeof(slot));
    EXPECT_TRUE(zur_filter_match_single_token(std::string(128, 'a').c_str(), slot));
    EXPECT_FALSE(zur_filter_match_single_token(std::string(127, 'a').c_str(), slot));
}

TEST(FilterTokens, DecidingAMatch)
{
    struct Case {
        const char* filter;
        const char* text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"port+rcv", "port_rcv_data", true},       {"port+rcv", "port_xmit_data", false},
        {"port+rcv-data", "port_rcv_data", false}, // an exclusive token wins
        {"-xmit", "port_rcv_data", true},          {"-xmit", "port_XMIT_data", false},
        {"^port+data$", "port_rcv_data", true},    {"", "anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.filter).match(c.text), c.matches) << c.filter << " / " << c.text;

    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    // Exclusive tokens are checked first and a hit ends the decision: "rcv" is missing here too,
    // yet no line says so.
    EXPECT_FALSE(Tokens("rcv-xmit").match("port_xmit"));
    EXPECT_EQ(
        CapturedLog::snapshot(),
        std::vector<std::string>{"[zur_filter_have_match] exclusive token 'xmit' was found in 'port_xmit'"});
    CapturedLog::clear();
    EXPECT_FALSE(Tokens("rcv-data").match("port_xmit"));
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{
                  "[zur_filter_have_match] exclusive token 'data' was not found in 'port_xmit'",
                  "[zur_filter_have_match] inclusive token 'rcv' was not found in 'port_xmit'"}));

    const Tokens tokens("a");
    EXPECT_FALSE(tokens.match(nullptr));
    // A null list is accepted with a count of 0, but with a higher count it refuses the match.
    EXPECT_TRUE(zur_filter_have_match(nullptr, 0, nullptr, 0, "text"));
    EXPECT_FALSE(zur_filter_have_match(nullptr, 1, tokens.excl, 0, "text"));
    EXPECT_FALSE(zur_filter_have_match(tokens.incl, 1, nullptr, 2, "a"));
}

TEST(FilterTokens, ToLower)
{
    char text[] = "Port_RCV_Data-1";
    zur_filter_to_lower(text);
    EXPECT_STREQ(text, "port_rcv_data-1");
    zur_filter_to_lower(nullptr);
}

} // namespace
