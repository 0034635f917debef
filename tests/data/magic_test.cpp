/*
 * Checks that four-byte marks are written, copied and compared exactly, with upper and lower case
 * treated as different.
 */
#include "data/zur_magic.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Magic, FillWritesZurAndTheLetter)
{
    unsigned char block[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    zur_magic_value_fill(block, 'D');
    // The x bytes left at the end show that four bytes are written and no terminator is added.
    EXPECT_EQ(memcmp(block, "ZURDxx", 6), 0);
    zur_magic_value_fill_lower(block, 'S');
    EXPECT_EQ(memcmp(block, "zursxx", 6), 0);
    // Only ASCII letters change case.
    zur_magic_value_fill_lower(block, '7');
    EXPECT_EQ(memcmp(block, "zur7", 4), 0);
    zur_magic_value_fill_lower(block, static_cast<char>(0xC4));
    EXPECT_EQ(block[3], 0xC4);
}

TEST(Magic, CopyAndMatch)
{
    char a[4], b[4] = {};
    zur_magic_value_fill(a, 'E');
    zur_magic_value_copy(b, a);
    EXPECT_TRUE(zur_magic_value_match(a, b));
    b[3] = 'D';
    EXPECT_FALSE(zur_magic_value_match(a, b));
    b[3] = 'E';
    b[0] = 'z';
    EXPECT_FALSE(zur_magic_value_match(a, b));

    const struct {
        const char* magic;
        char letter;
        // In the last row both sides hold 0xC4 and still must not match, so an equal fourth byte
        // is not enough on its own.
        bool match;
    } cases[] = {{"ZURE", 'E', true},
                 {"ZURE", 'D', false},
                 {"zurE", 'E', false},
                 {"XURE", 'E', false},
                 {"ZUR\xC4", static_cast<char>(0xC4), false}};
    for (const auto& c : cases)
        EXPECT_EQ(zur_magic_value_match_type(c.magic, c.letter), c.match) << c.magic;
}

} // namespace
