/*
 * Compares the text printed for counter values with tables of expected strings. For counters, a
 * value is copied to offset 16 of a small block, a Counter pointing at that offset is built, and
 * Print sends both through counterValueToStream under a format word. Later tests call
 * printValueAs, notAvailableText and generalFloatText directly, without a block. Several rules
 * differ between the counter path and the bare-value path, so an expectation from one should not
 * be carried over to the other.
 */
#include "sets/zur_counter_value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_float_text.h"
#include "sets/zur_lookup.h"

namespace zur::data {
namespace {

// These two bits only shape hexadecimal output and do not turn it on: 255 still prints as "255"
// unless the counter or another bit asks for hex.
constexpr Format kDefaults = kFormatHexLeading0x | kFormatGuidLeadingZeros;

// A counters block holding one value at offset 16.
struct Block {
    // Aligned because the bytes are viewed as a counters header and hold 8-byte values. Bytes not
    // listed start as zero, which also ends any short text placed at offset 16.
    alignas(8) unsigned char bytes[64] = {'Z', 'U', 'R', 'D'};

    // Copies without a bounds check; 48 bytes are left after offset 16.
    template <typename T> Block& put(const T& value)
    {
        std::memcpy(bytes + 16, &value, sizeof(T));
        return *this;
    }
    const zur_counters_data_t* data() const { return reinterpret_cast<const zur_counters_data_t*>(bytes); }
};

// type is a plain number so that tests can pass values outside the known types, such as 25. length
// is the array length, which matters for texts.
Counter MakeCounter(uint32_t type, uint64_t length = 1)
{
    Counter c;
    c.name_ = "c";
    c.caption_ = "c";
    c.type_ = static_cast<zur_builtin_type_t>(type);
    c.offset_ = 16;
    c.length_ = length;
    return c;
}

// Each call uses a new stream, so no formatting state passes from one check to the next.
std::string Print(const Counter& c, const Block& b, Format format)
{
    std::ostringstream out;
    counterValueToStream(c, b.data(), format, out);
    return out.str();
}

// The last two fields have defaults, so a row names them only when the counter itself asks for hex
// or a string format.
struct Row {
    const char* what;
    uint32_t type;
    Block block;
    Format format;
    const char* expected;
    bool hex = false;
    uint32_t stringFormat = 0;
};

// The template argument fixes the stored width and must fit the row's type: With<uint16_t>(10)
// writes just two bytes.
template <typename T> Block With(T value)
{
    Block b;
    b.put(value);
    return b;
}

// Under kFormatMaxAsNa the not-available mark is the type's highest value for integers but -1 for
// float and double, so DBL_MAX prints as a number. UINT8 has no mark, while UNSIGNED_CHAR with the
// same byte 255 does.
TEST(CounterValueToStream, BuiltinTypesUnderFormatWords)
{
    // Hex is padded to two digits per byte, so a 16-bit 10 gives 0x000a, and negative values show
    // their two's complement bits. A decimal request, by format bit or string format, beats hex.
    // The hexadecimal string format writes 0x even without the prefix bit. Timestamps are stored
    // in microseconds and cut, not rounded, to milliseconds: 1700000000123456 becomes
    // 1700000000123.
    const std::vector<Row> rows = {
        {"uint32 max plain", ZUR_BUILTIN_UINT32, With<uint32_t>(4294967295u), 0, "4294967295"},
        {"uint32 max as N/A", ZUR_BUILTIN_UINT32, With<uint32_t>(4294967295u), kFormatMaxAsNa, "N/A"},
        {"uint32 max quoted N/A", ZUR_BUILTIN_UINT32, With<uint32_t>(4294967295u),
         kFormatMaxAsNa | kFormatQuotedNa, "\"N/A\""},
        {"uint32 max NaN", ZUR_BUILTIN_UINT32, With<uint32_t>(4294967295u),
         kFormatMaxAsNa | kFormatQuotedNa | kFormatNaAsNan, "NaN"},
        {"hex uint16 defaults", ZUR_BUILTIN_UINT16, With<uint16_t>(10), kDefaults, "0x000a", true},
        {"hex uint16 bare", ZUR_BUILTIN_UINT16, With<uint16_t>(10), 0, "a", true},
        {"hex uint16 forced decimal", ZUR_BUILTIN_UINT16, With<uint16_t>(10), kDefaults | kFormatDecimal,
         "10", true},
        {"hex int16 -1", ZUR_BUILTIN_INT16, With<int16_t>(-1), kDefaults, "0xffff", true},
        {"short max as N/A", ZUR_BUILTIN_SHORT, With<int16_t>(32767), kFormatMaxAsNa, "N/A"},
        {"string format hexadecimal keeps 0x", ZUR_BUILTIN_UINT32, With<uint32_t>(255),
         kFormatGuidLeadingZeros, "0x000000ff", false, ZUR_STRING_FORMAT_HEXADECIMAL},
        {"string format decimal beats hex flag", ZUR_BUILTIN_UINT32, With<uint32_t>(255), kDefaults, "255",
         true, ZUR_STRING_FORMAT_DECIMAL},
        {"uint64 hex", ZUR_BUILTIN_UINT64, With<uint64_t>(0xabcULL), kDefaults, "0x0000000000000abc", true},
        {"int64 negative hex", ZUR_BUILTIN_INT64, With<int64_t>(-2), kDefaults, "0xfffffffffffffffe", true},
        {"long long max N/A", ZUR_BUILTIN_LONG_LONG, With<int64_t>(INT64_MAX), kFormatMaxAsNa, "N/A"},
        {"int min", ZUR_BUILTIN_INT, With<int32_t>(INT32_MIN), 0, "-2147483648"},
        {"uint8 200", ZUR_BUILTIN_UINT8, With<uint8_t>(200), 0, "200"},
        {"uint8 has no mark", ZUR_BUILTIN_UINT8, With<uint8_t>(255), kFormatMaxAsNa, "255"},
        {"unsigned char 200", ZUR_BUILTIN_UNSIGNED_CHAR, With<uint8_t>(200), 0, "200"},
        {"unsigned char mark", ZUR_BUILTIN_UNSIGNED_CHAR, With<uint8_t>(255), kFormatMaxAsNa, "N/A"},
        {"int8 -56", ZUR_BUILTIN_INT8, With<int8_t>(-56), 0, "-56"},
        {"int8 -56 hex", ZUR_BUILTIN_INT8, With<int8_t>(-56), kDefaults, "0xc8", true},
        {"int8 -56 hex no prefix", ZUR_BUILTIN_INT8, With<int8_t>(-56), kFormatGuidLeadingZeros, "c8", true},
        {"single char is a number", ZUR_BUILTIN_CHAR, With<int8_t>(65), 0, "65"},
        {"bool text", ZUR_BUILTIN_BOOL, With<uint8_t>(1), 0, "true"},
        {"bool false", ZUR_BUILTIN_BOOL, With<uint8_t>(0), kDefaults, "false"},
        {"bool decimal", ZUR_BUILTIN_BOOL, With<uint8_t>(1), kFormatDecimal, "1"},
        {"double -1 N/A", ZUR_BUILTIN_DOUBLE, With<double>(-1.0), kFormatMaxAsNa, "N/A"},
        {"double -1 NaN", ZUR_BUILTIN_DOUBLE, With<double>(-1.0), kFormatMaxAsNa | kFormatNaAsNan, "NaN"},
        {"double -1 plain", ZUR_BUILTIN_DOUBLE, With<double>(-1.0), 0, "-1"},
        {"largest double is a number", ZUR_BUILTIN_DOUBLE, With<double>(DBL_MAX), kFormatMaxAsNa,
         "1.7976931348623157e+308"},
        {"double fixed", ZUR_BUILTIN_DOUBLE, With<double>(1234.5), kFormatFixedPoint, "1234.500"},
        {"double general", ZUR_BUILTIN_DOUBLE, With<double>(1234.5), 0, "1234.5"},
        {"double hex bits ignored", ZUR_BUILTIN_DOUBLE, With<double>(2.5), kDefaults | kFormatHexadecimal,
         "2.5"},
        {"double needing more digits", ZUR_BUILTIN_DOUBLE, With<double>(123456789.0), 0, "123456789"},
        {"double 0.1", ZUR_BUILTIN_DOUBLE, With<double>(0.1), 0, "0.1"},
        {"double small exponent", ZUR_BUILTIN_DOUBLE, With<double>(0.00001), 0, "1e-05"},
        {"double large exponent", ZUR_BUILTIN_DOUBLE, With<double>(1e20), 0, "1e+20"},
        {"double growing by 100", ZUR_BUILTIN_DOUBLE, With<double>(1234567800.0), 0, "1.2345678e+09"},
        {"double third", ZUR_BUILTIN_DOUBLE, With<double>(1.0 / 3), 0, "0.3333333333333333"},
        {"float -1 N/A", ZUR_BUILTIN_FLOAT, With<float>(-1.0f), kFormatMaxAsNa, "N/A"},
        {"float 0.1 as float", ZUR_BUILTIN_FLOAT, With<float>(0.1f), 0, "0.1"},
        {"float needing more digits", ZUR_BUILTIN_FLOAT, With<float>(16777216.0f), 0, "16777216"},
        {"float fixed", ZUR_BUILTIN_FLOAT, With<float>(2.5f), kFormatFixedPoint, "2.500"},
        {"timestamp ms", ZUR_BUILTIN_TIMESTAMP, With<uint64_t>(1700000000123456ULL), 0, "1700000000123"},
        {"timestamp us", ZUR_BUILTIN_TIMESTAMP, With<uint64_t>(1700000000123456ULL), kFormatUsecTimestamps,
         "1700000000123456"},
    };
    // A fresh counter per row keeps one row's flags out of the next.
    for (const Row& row : rows) {
        Counter c = MakeCounter(row.type);
        c.is_hex_ = row.hex;
        c.string_format_ = row.stringFormat;
        EXPECT_EQ(Print(c, row.block, row.format), row.expected) << row.what;
    }
}

// A char counter longer than one element is a text that ends at the first zero byte or at the
// array length, whichever comes first. With length 8, "abcdefghXYZ" prints as "abcdefgh". With
// length 1 it prints as a number, as the table above shows.
TEST(CounterValueToStream, TextsReadUpToZeroAndArrayLength)
{
    struct TextRow {
        const char* what;
        const char* bytes;
        // Given apart from the bytes because they contain zeros, where strlen would stop.
        size_t size;
        uint64_t length;
        Format format;
        const char* expected;
    };
    // CSV quoting adds quotes only where the text needs them and wins when JSON escaping is set
    // too. In JSON, each byte that is not valid UTF-8 becomes one replacement character, so
    // \xff\xc3 gives two, while valid sequences and the slash stay as they are.
    const std::vector<TextRow> rows = {
        {"zero padded", "ab\0\0\0\0\0\0", 8, 8, 0, "ab"},
        {"no zero: array length bounds", "abcdefghXYZ", 11, 8, 0, "abcdefgh"},
        {"csv comma quoted", "a,b\0", 4, 8, kFormatCsvQuoting, "\"a,b\""},
        {"csv quote doubled", "a\"b\0", 4, 8, kFormatCsvQuoting, "\"a\"\"b\""},
        {"csv plain", "ab\0", 3, 8, kFormatCsvQuoting, "ab"},
        {"csv wins over json", "a\"b\0", 4, 8, kFormatCsvQuoting | kFormatJsonEscaping, "\"a\"\"b\""},
        {"json quote", "a\"b\0", 4, 8, kFormatJsonEscaping, "a\\\"b"},
        {"json backslash and line feed", "a\\\n\0", 4, 8, kFormatJsonEscaping, "a\\\\\\n"},
        {"json control bytes", "\t\r\x01\x1f\0", 5, 8, kFormatJsonEscaping, "\\t\\r\\u0001\\u001f"},
        {"json invalid utf-8", "a\xff\xc3\0", 4, 8, kFormatJsonEscaping, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"json valid utf-8 kept", "\xc3\xa9/\0", 4, 8, kFormatJsonEscaping, "\xc3\xa9/"},
        {"plain keeps bytes", "a\"\n\0", 4, 8, 0, "a\"\n"},
    };
    for (const TextRow& row : rows) {
        Block b;
        std::memcpy(b.bytes + 16, row.bytes, row.size);
        Counter c = MakeCounter(ZUR_BUILTIN_CHAR, row.length);
        EXPECT_EQ(Print(c, b, row.format), row.expected) << row.what;
    }
}

// A lookup replaces the number when it has an entry and otherwise lets the number through;
// kFormatRaw bypasses it.
TEST(CounterValueToStream, LookupsFixedTextsAndEmptyData)
{
    auto lookup = std::make_shared<Lookup>();
    lookup->insert(3, "up");
    Counter c = MakeCounter(ZUR_BUILTIN_UINT32);
    c.lookup_ = lookup;
    EXPECT_EQ(Print(c, With<uint32_t>(3), 0), "up");
    EXPECT_EQ(Print(c, With<uint32_t>(4), 0), "4");
    EXPECT_EQ(Print(c, With<uint32_t>(3), kFormatRaw), "3");

    Counter fixed = MakeCounter(ZUR_BUILTIN_DOUBLE);
    fixed.constant_value_ = "const";
    EXPECT_EQ(Print(fixed, With<double>(7.0), kFormatMaxAsNa), "const");
    // The constant is used before the type is examined, so even an unknown type prints it.
    fixed.type_ = static_cast<zur_builtin_type_t>(99);
    EXPECT_EQ(Print(fixed, With<double>(7.0), 0), "const");

    // Type 0 never prints the stored 5; it prints the counter's empty_value_ instead.
    Counter none = MakeCounter(0);
    EXPECT_EQ(Print(none, With<uint64_t>(5), 0), "");
    none.empty_value_ = "-";
    EXPECT_EQ(Print(none, With<uint64_t>(5), 0), "-");

    // An unknown type without a constant writes nothing.
    Counter unknown = MakeCounter(25);
    EXPECT_EQ(Print(unknown, With<uint64_t>(5), 0), "");
}

TEST(CounterValueToStream, Values128BitByStringFormat)
{
    Block b;
    // Multiplying by 17 gives bytes 00, 11, 22 up to ff, so the output shows that bytes are
    // printed in memory order.
    for (int i = 0; i < 16; ++i)
        b.bytes[16 + i] = static_cast<unsigned char>(i * 17);
    Counter c = MakeCounter(ZUR_BUILTIN_UINT128);
    EXPECT_EQ(Print(c, b, kDefaults), "0x00112233445566778899aabbccddeeff");
    c.string_format_ = ZUR_STRING_FORMAT_UUID;
    EXPECT_EQ(Print(c, b, 0), "00112233-4455-6677-8899-aabbccddeeff");
    c.string_format_ = ZUR_STRING_FORMAT_BINARY;
    EXPECT_EQ(Print(c, b, 0).substr(0, 18), "0b0000000000010001");
    // Two characters of prefix and 128 binary digits; the first 16 digits checked above are bytes
    // 00 and 11.
    EXPECT_EQ(Print(c, b, 0).size(), 130u);
    c.type_ = ZUR_BUILTIN_INT128;
    // With this string format the output falls back to bare hex digits, without 0x because the
    // format word is 0.
    c.string_format_ = 9;
    EXPECT_EQ(Print(c, b, 0), "00112233445566778899aabbccddeeff");
}

// The printer may change base, fill and precision for its own output but must put them back, since
// callers go on using the same stream.
TEST(CounterValueToStream, LeavesStreamStateAsFound)
{
    std::ostringstream out;
    // Unusual settings make a leak visible: padding must use zeros although the fill is a star,
    // and three decimals must appear although the precision is 2.
    out << std::setprecision(2) << std::setfill('*');
    const std::ios::fmtflags flags = out.flags();
    Counter hex = MakeCounter(ZUR_BUILTIN_UINT32);
    hex.is_hex_ = true;
    Counter dec = MakeCounter(ZUR_BUILTIN_UINT32);
    Counter dbl = MakeCounter(ZUR_BUILTIN_DOUBLE);
    counterValueToStream(hex, With<uint32_t>(255).data(), kDefaults, out);
    out << ' ';
    counterValueToStream(dec, With<uint32_t>(255).data(), kDefaults, out);
    out << ' ';
    counterValueToStream(dbl, With<double>(2.5).data(), kFormatFixedPoint, out);
    // If hex had leaked, 255 would come out as ff; 3.14159 gives 3.1 only if the precision is 2
    // again.
    out << ' ' << 255 << ' ' << 3.14159;
    EXPECT_EQ(out.str(), "0x000000ff 255 2.500 255 3.1");
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.precision(), 2);
    EXPECT_EQ(out.fill(), '*');
}

// The stream's hex mode must not reach a decimal counter, or 42 would print as 2a. The width set
// by the caller still applies, giving three spaces before 42, and the hex flag is there again
// afterwards.
TEST(CounterValueToStream, DecimalHonoursCallerWidth)
{
    std::ostringstream out;
    out << std::hex;
    out.width(5);
    counterValueToStream(MakeCounter(ZUR_BUILTIN_UINT32), With<uint32_t>(42).data(), 0, out);
    EXPECT_EQ(out.str(), "   42");
    EXPECT_TRUE(out.flags() & std::ios::hex);
}

TEST(PrintValueAs, BareValuesUnderFormatWords)
{
    auto print = [](const auto& value, Format format) {
        std::ostringstream out;
        printValueAs(value, format, out);
        return out.str();
    };
    // Here DBL_MAX is the mark for a double, unlike in a counter, where it is -1.
    EXPECT_EQ(print(DBL_MAX, kFormatMaxAsNa), "N/A");
    EXPECT_EQ(print(DBL_MAX, kFormatMaxAsNa | kFormatNaAsNan), "NaN");
    EXPECT_EQ(print(2.5, kFormatFixedPoint), "2.5");
    EXPECT_EQ(print(123456789.0, 0), "123456789");
    // Hex bits do not convert a double; its text is padded with zeros to 16 characters, the point
    // included, and then gets the prefix.
    EXPECT_EQ(print(2.5, kDefaults | kFormatHexadecimal), "0x00000000000002.5");
    EXPECT_EQ(print(uint64_t{UINT64_MAX}, kFormatMaxAsNa), "N/A");
    EXPECT_EQ(print(uint64_t{UINT64_MAX}, 0), "18446744073709551615");
    EXPECT_EQ(print(uint64_t{255}, kDefaults | kFormatHexadecimal), "0x00000000000000ff");
    EXPECT_EQ(print(uint64_t{255}, kFormatHexadecimal), "ff");
    EXPECT_EQ(print(uint64_t{255}, kDefaults | kFormatHexadecimal | kFormatDecimal), "255");
    EXPECT_EQ(print(int64_t{INT64_MAX}, kFormatMaxAsNa | kFormatQuotedNa), "\"N/A\"");
    EXPECT_EQ(print(int64_t{-1}, kDefaults | kFormatHexadecimal), "0xffffffffffffffff");
    EXPECT_EQ(print(int64_t{-7}, 0), "-7");
    // An empty string acts as the mark for texts.
    EXPECT_EQ(print(std::string(), kFormatMaxAsNa), "N/A");
    EXPECT_EQ(print(std::string(), 0), "");
    // Strings are padded to 64 characters, 62 zeros before "ab", and the decimal bit switches this
    // off.
    EXPECT_EQ(print(std::string("ab"), kFormatGuidLeadingZeros | kFormatHexadecimal),
              std::string(62, '0') + "ab");
    EXPECT_EQ(print(std::string("ab"), kFormatDecimal | kFormatHexadecimal), "ab");
}

// NaN is chosen before quoting. The first two results also need the minus-one environment setting
// to be off; it is read once per process, which is why a separate program tests it.
TEST(NotAvailableText, FirstRuleThatHolds)
{
    EXPECT_EQ(notAvailableText(0), "N/A");
    EXPECT_EQ(notAvailableText(kFormatQuotedNa), "\"N/A\"");
    EXPECT_EQ(notAvailableText(kFormatQuotedNa | kFormatNaAsNan), "NaN");
}

// Digits grow from six until the text reads back as the same value. 1234567 needs seven and stays
// plain, while 1000000 already fits six and takes the exponent form 1e+06.
TEST(GeneralFloatText, ShortestOfSixOrMoreDigitsThatReadsBack)
{
    struct FloatRow {
        double value;
        // Chooses the width for reading back: 0.3f needs only "0.3" as a float, but 17 digits to
        // match as a double.
        bool asFloat;
        const char* expected;
    };
    const std::vector<FloatRow> rows = {
        {2.5, false, "2.5"},
        {0.0, false, "0"},
        {-0.5, false, "-0.5"},
        {1e-7, false, "1e-07"},
        {123456.0, false, "123456"},
        {1234567.0, false, "1234567"},
        {1000000.0, false, "1e+06"},
        {123456789.0, false, "123456789"},
        {0.1 + 0.2, false, "0.30000000000000004"},
        {static_cast<double>(0.3f), true, "0.3"},
        {static_cast<double>(0.3f), false, "0.30000001192092896"},
        {static_cast<double>(123456789.0f), true, "1.2345679e+08"},
        {static_cast<double>(FLT_MAX), true, "3.4028235e+38"},
        {std::numeric_limits<double>::infinity(), false, "inf"},
        {-std::numeric_limits<double>::infinity(), false, "-inf"},
    };
    for (const FloatRow& row : rows)
        EXPECT_EQ(zur::common::generalFloatText(row.value, row.asFloat), row.expected) << row.expected;
}

} // namespace
} // namespace zur::data
