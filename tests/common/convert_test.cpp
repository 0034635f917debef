/*
 * Checks the conversions between text and numbers, GUIDs and versions, together with the small
 * string helpers around them. Most tests walk a table of inputs and expected results, and preset
 * the output with a marker value to prove that a failed conversion leaves it alone. Texts returned
 * in allocated memory pass through one helper that frees them. Fallbacks and refusals are checked
 * by counting the captured log messages.
 */
#include "common/zur_convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/captured_log.h"

namespace {

using zur::test::CapturedLog;

// Installs the log capture before each test, as several of them count the messages a call leaves.
class Convert : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
};

// Frees a malloc text after comparing it.
std::string take(char* text)
{
    // Turns a null result into a visible text, so tables can expect it and a failure prints it.
    if (!text) return "<null>";
    std::string s(text);
    std::free(text);
    return s;
}

// Runs each text through all unsigned widths. The number base follows the prefix: "0x10" is 16,
// "010" is octal 8. White space and a plus sign may lead, but any character left over after the
// number fails the conversion.
TEST_F(Convert, CheckedUnsignedConversions)
{
    // One success flag per width, since a value may fit one type and not a smaller one: 256 fails
    // for 8 bits and passes for 16. A value field counts only where its flag is true.
    struct Case {
        const char* text;
        bool ok8;
        uint8_t v8;
        bool ok16;
        bool ok32;
        bool ok64;
        uint64_t v64;
    };
    const Case cases[] = {
        {"255", true, 255, true, true, true, 255},
        {"256", false, 0, true, true, true, 256},
        {"0x10", true, 16, true, true, true, 16},
        {"0X1f", true, 31, true, true, true, 31},
        {"010", true, 8, true, true, true, 8},
        {"  7", true, 7, true, true, true, 7},
        {"+7", true, 7, true, true, true, 7},
        {"12 ", false, 0, false, false, false, 0},
        {"", false, 0, false, false, false, 0},
        {"abc", false, 0, false, false, false, 0},
        {"0x", false, 0, false, false, false, 0},
        {"65536", false, 0, false, true, true, 65536},
        {"4294967295", false, 0, false, true, true, 4294967295u},
        {"4294967296", false, 0, false, false, true, 4294967296u},
        {"18446744073709551615", false, 0, false, false, true, UINT64_MAX},
        {"18446744073709551616", false, 0, false, false, false, 0},
        {"-1", false, 0, false, false, true, UINT64_MAX}, // negated modulo 2^64
        {"08", false, 0, false, false, false, 0},         // not octal
    };
    for (const Case& c : cases) {
        // The marker 99 is not the value of any row, so finding it afterwards means that nothing
        // was written.
        uint8_t v8 = 99;
        uint16_t v16 = 99;
        uint32_t v32 = 99;
        uint64_t v64 = 99;
        EXPECT_EQ(string_to_u8(c.text, &v8), c.ok8) << c.text;
        EXPECT_EQ(v8, c.ok8 ? c.v8 : 99) << c.text;
        EXPECT_EQ(string_to_u16(c.text, &v16), c.ok16) << c.text;
        if (!c.ok16) {
            EXPECT_EQ(v16, 99) << c.text;
        }
        EXPECT_EQ(string_to_u32(c.text, &v32), c.ok32) << c.text;
        if (!c.ok32) {
            EXPECT_EQ(v32, 99u) << c.text;
        }
        EXPECT_EQ(string_to_u64(c.text, &v64), c.ok64) << c.text;
        EXPECT_EQ(v64, c.ok64 ? c.v64 : 99u) << c.text;
        // These three types share the flag of the 64-bit column, which holds where long and size_t
        // are 64 bits wide.
        unsigned long ul = 1;
        unsigned long long ull = 1;
        size_t sz = 1;
        EXPECT_EQ(string_to_unsigned_long(c.text, &ul), c.ok64) << c.text;
        EXPECT_EQ(string_to_unsigned_long_long(c.text, &ull), c.ok64) << c.text;
        EXPECT_EQ(string_to_sizet(c.text, &sz), c.ok64) << c.text;
    }
    uint8_t v = 0;
    // A null text and a null output are both refused.
    EXPECT_FALSE(string_to_u8(nullptr, &v));
    EXPECT_FALSE(string_to_u8("1", nullptr));
}

TEST_F(Convert, CheckedSignedConversions)
{
    struct Case {
        const char* text;
        bool ok;
        long value;
    };
    // The first four rows sit on both sides of the limits of a 64-bit long: the extreme value
    // passes, and one step further fails instead of being clamped. A lone sign is no number.
    const Case cases[] = {
        {"9223372036854775807", true, LONG_MAX},
        {"9223372036854775808", false, 0}, // 2^63
        {"-9223372036854775808", true, LONG_MIN},
        {"-9223372036854775809", false, 0},
        {"-0x10", true, -16},
        {" -12", true, -12},
        {"12ms", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0", true, 0},
    };
    for (const Case& c : cases) {
        // As above, the marker must survive each failed row.
        long l = 42;
        long long ll = 42;
        EXPECT_EQ(string_to_long(c.text, &l), c.ok) << c.text;
        EXPECT_EQ(l, c.ok ? c.value : 42) << c.text;
        EXPECT_EQ(string_to_long_long(c.text, &ll), c.ok) << c.text;
        EXPECT_EQ(ll, c.ok ? c.value : 42) << c.text;
    }
    long l = 0;
    EXPECT_FALSE(string_to_long(nullptr, &l));
}

// The length limits how much of the text is read, so a number can be taken from the front of a
// longer text.
TEST_F(Convert, BoundedStringToInt)
{
    struct Case {
        const char* text;
        size_t length;
        bool ok;
        int value;
    };
    // "123456" with length 3 gives 123. "12a" fails with length 3 but gives 12 with length 2,
    // where the letter lies outside. A length beyond the text, as with "7" and 50, stops at its
    // NUL.
    const Case cases[] = {
        {"123456", 3, true, 123},
        {"2147483647", 10, true, INT_MAX},
        {"2147483648", 10, false, 0},
        {"-2147483648", 11, true, INT_MIN},
        {"12a", 3, false, 0},
        {"12a", 2, true, 12},
        {"", 0, false, 0},
        {"7", 50, true, 7},
    };
    for (const Case& c : cases) {
        int v = -5;
        EXPECT_EQ(bounded_string_to_int(c.text, c.length, &v), c.ok) << c.text << "/" << c.length;
        EXPECT_EQ(v, c.ok ? c.value : -5) << c.text;
    }
}

TEST_F(Convert, BooleansAndHexDigits)
{
    // A missing text counts as true, unlike an empty one, which is false below.
    EXPECT_TRUE(zur_string_to_boolean(nullptr));
    // Just these spellings count as true; other cases of the letters, and a leading space, do not.
    for (const char* t : {"1", "True", "true"})
        EXPECT_TRUE(zur_string_to_boolean(t)) << t;
    for (const char* t : {"TRUE", "yes", "t", "0", "", "false", " true"})
        EXPECT_FALSE(zur_string_to_boolean(t)) << t;
    EXPECT_STREQ(boolean_to_string(true), "true");
    EXPECT_STREQ(boolean_to_string(false), "false");
    const std::string digits = "0123456789abcdefABCDEF";
    // The first 16 characters have their index as value. The capitals start at index 16, so 'A'
    // gives 16 - 6 = 10 and 'F' gives 21 - 6 = 15.
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hex_char_to_int(digits[i]), i < 16 ? int(i) : int(i) - 6);
    for (char c : {'g', 'G', '-', ' ', '\0', 'x'})
        EXPECT_EQ(hex_char_to_int(c), -1);
}

TEST_F(Convert, GuidTexts)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // Dashes may stand between any two bytes or be left out, and both letter cases are read. The
    // "0x" row has 32 characters like a valid GUID, yet fails because 'x' is no hex digit.
    const Case cases[] = {
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", true},
        {"000102030405060708090A0B0C0D0E0F", true},
        {"-0001-0203040506070809-0a0b0c0d0e0f-", true},
        {"000102030405060708090a0b0c0d0e0", false},    // 31 digits
        {"000102030405060708090a0b0c0d0e0f1", true},   // a trailing single digit is ignored
        {"000102030405060708090a0b0c0d0e0f11", false}, // 34 digits: no 17th byte
        {"000102030405060708090a0b0c0d0e0g", false},
        {"", false},
        {"0x000102030405060708090a0b0c0d0e", false},
    };
    for (const Case& c : cases) {
        // Guard bytes around the output catch any write past 16 bytes.
        uint8_t buffer[20];
        std::memset(buffer, 0xEE, sizeof buffer);
        // The output starts two bytes in, so the 16 bytes fill positions 2 to 17 and the guards
        // lie directly on both sides.
        EXPECT_EQ(string_to_guid(c.text, buffer + 2), c.ok) << c.text;
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(buffer[1], 0xEE);
        EXPECT_EQ(buffer[18], 0xEE) << c.text;
        EXPECT_EQ(buffer[19], 0xEE);
        if (c.ok) {
            // The accepted texts all spell the bytes 00 to 0f, so each output byte equals its
            // index.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(buffer[2 + i], i) << c.text;
        } else {
            // Even a text that goes wrong late, such as the one with 31 digits and 15 complete
            // bytes, must leave no partial result.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(buffer[2 + i], 0xEE) << c.text; // untouched
        }
    }
    uint8_t out[16];
    EXPECT_FALSE(string_to_guid(nullptr, out));
}

TEST_F(Convert, ContainsGuid)
{
    struct Case {
        const char* name;
        bool contains;
    };
    // The word must start the name or follow an underscore, and must be followed by the end, an
    // underscore or a digit: "guid7" passes, "guids" and "gguid" do not. In "x_gguid_guid" the
    // first hit is rejected and the search has to go on to the second.
    const Case cases[] = {
        {"port_guid", true}, {"guid", true},      {"node_guid_2", true}, {"GUID", true},
        {"sys_Guid", true},  {"guid7", true},     {"NodeGuid", false},   {"guids", false},
        {"gguid", false},    {"gui", false},      {"", false},           {"x_gguid_guid", true},
        {"aguid", false},    {"guidguid", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zur_string_contains_guid(c.name), c.contains) << c.name;
    EXPECT_FALSE(zur_string_contains_guid(nullptr));
}

TEST_F(Convert, ValueFormats)
{
    // Padding for the binary form, which prints all 64 bits: 61 zeros followed by 101 for the
    // value 5.
    const std::string zeros61(61, '0');
    struct Case {
        uint64_t value;
        int format;
        std::string unsignedText;
        std::string signedText;
    };
    // Formats 0 and 1 print decimal, 2 hex and 4 binary; 3 and the unknown 9 fall back to decimal.
    // The signed and unsigned texts differ only in decimal, where the same 64 one bits read as -1
    // or as the largest value.
    const Case cases[] = {
        {5, 4, "0b" + zeros61 + "101", "0b" + zeros61 + "101"},
        {255, 2, "0x00000000000000ff", "0x00000000000000ff"},
        {UINT64_MAX, 0, "18446744073709551615", "-1"},
        {UINT64_MAX, 1, "18446744073709551615", "-1"},
        {UINT64_MAX, 2, "0xffffffffffffffff", "0xffffffffffffffff"},
        {42, 3, "42", "42"},
        {42, 9, "42", "42"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(zur_format_uint64_string(c.value, c.format)), c.unsignedText) << c.format;
        EXPECT_EQ(take(zur_format_int64_string(static_cast<int64_t>(c.value), c.format)), c.signedText)
            << c.format;
    }
    // Format 3 occurs in one row, so there is one warning for each of the two functions; the
    // unknown format 9 does not add to it.
    EXPECT_EQ(CapturedLog::count("UUID format is only supported for 128-bit types, using DECIMAL for uint64"),
              1u);
    EXPECT_EQ(CapturedLog::count("UUID format is only supported for 128-bit types, using DECIMAL for int64"),
              1u);
    EXPECT_EQ(take(zur_get_hex_string_from_uint64(0x1234)), "0x0000000000001234");

    // Each byte is its own index, so a swapped byte order would show in the texts below.
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(take(zur_format_uint128_string(bytes, 3)), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(take(zur_format_uint128_string(bytes, 2)), "0x000102030405060708090a0b0c0d0e0f");
    // The decimal request falls back to hex digits without the "0x" that the hex format puts in
    // front.
    EXPECT_EQ(take(zur_format_int128_string(bytes, 1)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(
        CapturedLog::count("Decimal format not fully supported for 128-bit types, using hex representation"),
        1u);
    // Builds the expected bits byte by byte, highest bit first: byte 5 adds 00000101.
    std::string bits = "0b";
    for (int i = 0; i < 16; ++i)
        for (int b = 7; b >= 0; --b)
            bits += (i >> b) & 1 ? '1' : '0';
    EXPECT_EQ(take(zur_format_uint128_string(bytes, 4)), bits);
    EXPECT_EQ(zur_format_uint128_string(nullptr, 3), nullptr);

    EXPECT_EQ(take(zur_format_f64_string(0, 1.5)), "1.500000");
    EXPECT_EQ(take(zur_format_f64_string(3, -2.25)), "-2.250000");
    EXPECT_EQ(CapturedLog::count("UUID format is not supported for FP64 types, using DECIMAL"), 1u);
    // The hex format shows the bits of the double as stored, not its value: 1.0 has the pattern
    // 3ff0000000000000.
    EXPECT_EQ(take(zur_format_f64_string(2, 1.0)), "0x3ff0000000000000");
    // 301 digits, the point and six decimals make 308 characters.
    EXPECT_EQ(take(zur_format_f64_string(0, 1e300)).size(), 308u); // no fixed buffer
}

TEST_F(Convert, SiPrefixedValues)
{
    struct Case {
        int width;
        int64_t value;
        const char* text;
    };
    // The number and its prefix are right-aligned in width + 1 characters, followed by " |". From
    // 1000 on, the value is divided and a prefix added, so 123456 becomes "123 k".
    const Case cases[] = {
        {8, 999, "      999 |"}, {8, 1000, "      1 k |"}, {8, 123456, "    123 k |"}, {3, 5, "   5 |"}};
    for (const Case& c : cases) {
        char* buffer = nullptr;
        size_t size = 0;
        // The stream writes into memory that it allocates itself. Buffer and size can be relied on
        // after fclose, and the buffer must then be freed here.
        FILE* stream = open_memstream(&buffer, &size);
        ASSERT_NE(stream, nullptr);
        const int n = print_si_prefixed_value(stream, c.width, c.value);
        std::fclose(stream);
        EXPECT_EQ(std::string(buffer), c.text);
        // The return value counts all characters written, as fprintf does.
        EXPECT_EQ(n, static_cast<int>(size));
        std::free(buffer);
    }
}

TEST_F(Convert, PairTables)
{
    // The entry with a null text ends the table. The number 1 appears twice to show which entry
    // wins.
    const zur_pair_t table[] = {{0, "exact"}, {1, "wildcard"}, {1, "duplicate"}, {-1, nullptr}};
    // The first match is taken, while "duplicate" can still be found by its text.
    EXPECT_STREQ(pair_get_string(table, 1), "wildcard");
    EXPECT_EQ(pair_get_string(table, -1), nullptr);
    EXPECT_EQ(pair_get_string(table, 7), nullptr);
    EXPECT_EQ(pair_get_number(table, "duplicate"), 1);
    // Letter case matters, and an unknown text gives -1, so -1 cannot serve as the number of a
    // real entry.
    EXPECT_EQ(pair_get_number(table, "Exact"), -1);
    EXPECT_EQ(pair_get_number(nullptr, "exact"), -1);
}

TEST_F(Convert, TextHelpers)
{
    struct Trim {
        const char* in;
        const char* out;
    };
    for (const Trim& t :
         {Trim{"  a b \t\r\n", "a b"}, Trim{"   ", ""}, Trim{"", ""}, Trim{"x", "x"}, Trim{"\v\fx\v", "x"}}) {
        // A writable copy, since the function takes a mutable pointer and a string literal must
        // not be changed.
        std::string buffer = t.in;
        EXPECT_STREQ(trim_white_space(buffer.data()), t.out) << t.in;
    }

    EXPECT_EQ(take(zur_expand_string_template("%s/%d.bin", "dir", 7)), "dir/7.bin");
    EXPECT_EQ(take(string_concat("ab", "cd")), "abcd");
    // A null or empty list takes the token without a comma in front, so a list can be built up in
    // a loop from nothing.
    EXPECT_EQ(take(string_concat_comma_separated_token(nullptr, "b")), "b");
    EXPECT_EQ(take(string_concat_comma_separated_token("", "b")), "b");
    EXPECT_EQ(take(string_concat_comma_separated_token("a", "b")), "a,b");

    struct Find {
        const char* text;
        const char* part;
        int i;
        bool ok;
        size_t position;
    };
    // Matches are counted from 0 and may overlap: "aa" occurs in "aaaa" at 0, 1 and 2, so match 2
    // exists and match 3 does not.
    for (const Find& f : {Find{"aaaa", "aa", 2, true, 2}, Find{"aaaa", "aa", 3, false, 0},
                          Find{"a.b.c", ".", 1, true, 3}, Find{"abc", "x", 0, false, 0}}) {
        size_t position = 99;
        EXPECT_EQ(find_ith_substr(f.text, f.part, f.i, &position), f.ok) << f.text << " " << f.i;
        if (f.ok) {
            EXPECT_EQ(position, f.position);
        }
    }
    size_t position = 0;
    EXPECT_FALSE(find_ith_substr(nullptr, "a", 0, &position));
    EXPECT_EQ(CapturedLog::count("[find_ith_substr] invalid input"), 1u);

    struct Base {
        const char* path;
        const char* name;
    };
    // A path that ends in a slash has an empty name, but an empty path gives null, as a null path
    // does.
    for (const Base& b : {Base{"/a/b/c.bin", "c.bin"}, Base{"c.bin", "c.bin"}, Base{"/c.bin", "c.bin"},
                          Base{"dir/", ""}, Base{"/", ""}, Base{"", "<null>"}}) {
        EXPECT_EQ(take(get_allocated_basename(b.path)), b.name) << b.path;
    }
    EXPECT_EQ(get_allocated_basename(nullptr), nullptr);

    EXPECT_TRUE(zur_string_ends_with("libx_provider.so", "_provider.so"));
    // An empty ending fits any text but null; an ending longer than the text, as in the next
    // check, does not.
    EXPECT_TRUE(zur_string_ends_with("abc", ""));
    EXPECT_FALSE(zur_string_ends_with("so", ".so"));
    EXPECT_FALSE(zur_string_ends_with(nullptr, ""));

    char target[4];
    // The result is the number of characters copied: three here, as the fourth byte holds the NUL,
    // and one below, where the given length is the limit.
    EXPECT_EQ(zur_strncpy(target, sizeof target, "abcdef", 6), 3u);
    EXPECT_STREQ(target, "abc");
    EXPECT_EQ(zur_strncpy(target, sizeof target, "abcdef", 1), 1u);
    EXPECT_STREQ(target, "a");
    // With no room at all, not even a NUL is written.
    EXPECT_EQ(zur_strncpy(target, 0, "abcdef", 6), 0u);

    // Empty fields are kept, so the number of parts is the number of separators plus one, and an
    // empty text gives one empty part.
    EXPECT_EQ(zur::string::split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(zur::string::split("a,", ','), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(zur::string::split("", ','), (std::vector<std::string>{""}));
    EXPECT_EQ(zur::string::split("abc", ','), (std::vector<std::string>{"abc"}));
}

TEST_F(Convert, VisibleAsciiCopy)
{
    struct Case {
        std::string from;
        size_t size;
        std::string expected; // the whole target, NULs included
    };
    // Copying stops at the first character that is not visible, and the rest is filled with NULs:
    // "ab\x01z" becomes "ab". If the very first character is not visible, "N/A" stands in, cut to
    // fit the size; an empty source stays empty.
    const Case cases[] = {
        {"abc", 6, std::string("abc\0\0\0", 6)},
        {"abcdef", 4, std::string("abc\0", 4)},
        {"ab\x01z", 6, std::string("ab\0\0\0\0", 6)},
        {"\x01z", 6, std::string("N/A\0\0\0", 6)},
        {"\x01z", 3, std::string("N/\0", 3)}, // stays terminated
        {"", 3, std::string("\0\0\0", 3)},
    };
    for (const Case& c : cases) {
        // Two bytes more than the largest size used, so the byte just past the given size can be
        // checked for a stray write.
        char target[8];
        std::memset(target, 'Q', sizeof target);
        EXPECT_EQ(strncpy_visible_ascii(target, c.from.c_str(), c.size), target);
        // Built with an explicit length, as a comparison that ends at the first NUL would miss the
        // padding.
        EXPECT_EQ(std::string(target, c.size), c.expected) << c.from;
        EXPECT_EQ(target[c.size], 'Q') << c.from;
    }
    char target[4];
    CapturedLog::clear();
    // Three rounds of each refusal, to show that repeats are held back separately for each
    // message.
    for (int i = 0; i < 3; ++i) {
        strncpy_visible_ascii(nullptr, "a", 4);
        strncpy_visible_ascii(target, nullptr, 4);
        strncpy_visible_ascii(target, "a", 0);
    }
    // Each refusal is logged at most once per 10 seconds.
    EXPECT_EQ(CapturedLog::count("strncpy_visible_ascii: Destination buffer is NULL"), 1u);
    EXPECT_EQ(CapturedLog::count("strncpy_visible_ascii: Source string is NULL"), 1u);
    EXPECT_EQ(CapturedLog::count("strncpy_visible_ascii: Length is 0"), 1u);
}

TEST_F(Convert, SafeBufWrite)
{
    char buffer[4];
    int position = 0;
    // Returns the full length of the text, 6, as snprintf does, while the position moves only over
    // the 3 characters stored. A result larger than the advance therefore tells that the text was
    // cut.
    EXPECT_EQ(safe_buf_write(buffer, sizeof buffer, &position, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(position, 3);
    // Nothing more fits, but the formatted length is still reported.
    EXPECT_EQ(safe_buf_write(buffer, sizeof buffer, &position, "%s", "x"), 1);
    EXPECT_EQ(position, 3);
    EXPECT_STREQ(buffer, "abc");

    char large[16];
    // A negative position is taken as 0, so "12," starts the buffer; the next call continues from
    // the updated position 3.
    position = -5;
    EXPECT_EQ(safe_buf_write(large, sizeof large, &position, "%d,", 12), 3);
    EXPECT_EQ(safe_buf_write(large, sizeof large, &position, "%s", "ab"), 2);
    EXPECT_STREQ(large, "12,ab");
    EXPECT_EQ(position, 5);
    // A position past the end writes no text and returns 0. It is pulled back to the last byte,
    // 15, which is set to NUL.
    position = 40;
    EXPECT_EQ(safe_buf_write(large, sizeof large, &position, "%s", "ab"), 0);
    EXPECT_EQ(position, 15);
    EXPECT_EQ(large[15], '\0');

    // Unusable arguments give -1, which cannot be mistaken for a length.
    EXPECT_EQ(safe_buf_write(nullptr, 4, &position, "x"), -1);
    EXPECT_EQ(safe_buf_write(large, 0, &position, "x"), -1);
    EXPECT_EQ(safe_buf_write(large, 4, nullptr, "x"), -1);
}

TEST_F(Convert, Versions)
{
    // A packed version holds the major number in the lowest byte, the minor in the next and the
    // patch in the upper 16 bits. The library must report major 1 and at least minor 7.
    EXPECT_EQ(zur_version() & 0xff, 1u);
    EXPECT_GE((zur_version() >> 8) & 0xff, 7u);
    EXPECT_STREQ(zur_version_string(), zur_version_to_string(zur_version()));
    EXPECT_NE(zur_branch_revision(), nullptr);

    // 66817 is 0x10501: major 1, minor 5, patch 1.
    EXPECT_STREQ(zur_version_to_string(66817), "1.5.1");
    EXPECT_STREQ(zur_version_to_string(0xFFFFFFFFu), "255.255.65535");

    struct Parse {
        const char* text;
        uint32_t packed;
    };
    // Major and minor are both needed, so "7" gives 0, while a missing patch counts as 0. A space
    // before the second dot is accepted. As 0 also stands for a failed parse, callers must treat
    // it as no version.
    for (const Parse& p : {Parse{"1.5", 0x0501}, Parse{"7", 0}, Parse{"1.5.1", 66817},
                           Parse{"1.5 .2", 0x20501}, Parse{"", 0}, Parse{"x.1", 0}, Parse{"2.0.0", 2}}) {
        EXPECT_EQ(zur_version_from_string(p.text), p.packed) << p.text;
    }
    EXPECT_EQ(zur_version_from_string(nullptr), 0u);

    const uint32_t reader = zur_version_from_string("1.5.0");
    struct Compat {
        const char* document;
        bool compatible;
    };
    // A document can be read if its major number equals the reader's and its minor is not higher.
    // With reader 1.5.0, 1.4.0 passes and 1.6.0 fails; the patch has no say, so 1.5.7 passes.
    for (const Compat& c : {Compat{"1.4.0", true}, Compat{"1.5.7", true}, Compat{"1.6.0", false},
                            Compat{"2.0.0", false}, Compat{"0.5.0", false}}) {
        EXPECT_EQ(zur_versions_are_compatible(zur_version_from_string(c.document), reader), c.compatible)
            << c.document;
        EXPECT_EQ(zur_version_strings_are_compatible(c.document, "1.5.0"), c.compatible) << c.document;
    }
    // A text that cannot be parsed, or a null one, is never compatible.
    EXPECT_FALSE(zur_version_strings_are_compatible("bad", "1.5.0"));
    EXPECT_FALSE(zur_version_strings_are_compatible("1.5.0", nullptr));

    EXPECT_LT(zur_version_compare(0x0401, 0x0501), 0);
    EXPECT_EQ(zur_version_compare(0x10501, 0x70501), 0); // patch ignored
    // 2.0 packs to 0x0002 and 1.9 to 0x0901, so comparing the packed numbers directly would give
    // the wrong order.
    EXPECT_GT(zur_version_compare(0x0002, 0x0901), 0);   // major first

    // The text buffer belongs to the calling thread.
    const char* mine = zur_version_to_string(0x0301);
    // Joined before the check, so the other thread has certainly formatted its version; with a
    // shared buffer, mine would now read "2.9.0".
    std::thread([] { zur_version_to_string(0x0902); }).join();
    EXPECT_STREQ(mine, "1.3.0");
}

} // namespace
