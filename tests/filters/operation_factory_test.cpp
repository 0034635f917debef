/*
 * Checks filters built from an operation name and a list of text operands, each of which is then
 * called with a pointer to a field value and answers true or false. Small helpers build a filter
 * and apply it in one step, or turn the exception of a failed build into text, so that a test
 * compares exception type and message together. The tests go from operand conversion through
 * operation names to matching on integers, bools, floating point values and fixed-length character
 * arrays. The expected hashes for floating point sharding come from a Python script run as a
 * separate process, which keeps them independent of the C++ code under test.
 */
#include "filters/zur_operation_factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zur::data::filter::OperationFactory;
using zur::data::filter::Shard;
using Operands = std::vector<std::string>;

// Callers name T explicitly, so the argument is converted to T first and the filter reads exactly
// sizeof(T) bytes of a local copy.
template <typename T> bool Matches(const std::string& operation, const Operands& operands, T value)
{
    const auto built = OperationFactory<T>::construct(operation, operands);
    return (*built)(&value);
}

// "invalid: <text>" or "runtime: <text>" for the failure of a call.
std::string Failure(const std::function<void()>& call)
{
    // The two caught types are unrelated, since invalid_argument derives from logic_error, so
    // neither handler hides the other. An exception of another type passes through and fails the
    // test.
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    }
    // A call that unexpectedly succeeds yields this text, which matches no expected message and so
    // shows up as a failed comparison.
    return "(none)";
}

template <typename T> std::string BuildFailure(const std::string& operation, const Operands& operands)
{
    return Failure([&] { OperationFactory<T>::construct(operation, operands); });
}

// Calls the conversion alone, without an operation name, so the message can come from nothing but
// the operand.
template <typename T> std::string ConversionFailure(const std::string& operand)
{
    return Failure([&] { OperationFactory<T>::singleOperand({operand}); });
}

// The suffix shows which conversion ran. Unsigned and bool operands give the first, and so do
// shard operands whatever the field type; signed, character and floating point operands give the
// second.
const std::string kUnsigned = " can not be converted to an unsigned value of the destination type";
const std::string kValue = " can not be converted to a value of the destination type";

TEST(OperationFactoryTest, OperandConversion)
{
    using U16 = unsigned short;
    // Unsigned operands may be decimal, hexadecimal or binary, with the prefix letter in either
    // case; all five spell 31.
    for (const char* text : {"31", "0x1F", "0X1f", "0b11111", "0B11111"})
        EXPECT_EQ(OperationFactory<U16>::singleOperand({text}), 31) << text;
    EXPECT_EQ(OperationFactory<U16>::singleOperand({" 7"}), 7);
    EXPECT_EQ(OperationFactory<U16>::singleOperand({"+7"}), 7);
    EXPECT_EQ(OperationFactory<U16>::singleOperand({"65535"}), 65535);
    // Covers one past the maximum, prefixes without digits, a digit 2 in a binary number and
    // trailing text. The space in "7 " is refused although the leading one in " 7" was accepted
    // above.
    for (const char* text : {"65536", "0x", "0b", "12abc", "", "7 ", "0b12", "-"})
        EXPECT_EQ(ConversionFailure<U16>(text), "invalid: " + std::string(text) + kUnsigned) << text;
    // The length 3 keeps the embedded NUL in the string, and splitting the literal stops "\01"
    // from being read as one octal escape. A conversion that stopped at the NUL would return 7
    // instead of throwing. The message is not compared, because what() would end at that NUL.
    EXPECT_THROW(OperationFactory<U16>::singleOperand({std::string("7\0"
                                                                   "1",
                                                                   3)}),
                 std::invalid_argument);

    // -1 wraps: too large for the 8- to 32-bit types, the largest 64-bit value.
    EXPECT_EQ(ConversionFailure<unsigned char>("-1"), "invalid: -1" + kUnsigned);
    EXPECT_EQ(ConversionFailure<unsigned short>("-1"), "invalid: -1" + kUnsigned);
    EXPECT_EQ(ConversionFailure<unsigned int>("-1"), "invalid: -1" + kUnsigned);
    EXPECT_EQ(OperationFactory<unsigned long>::singleOperand({"-1"}), 18446744073709551615UL);
    EXPECT_EQ(OperationFactory<unsigned long long>::singleOperand({"-1"}), 18446744073709551615ULL);
    // A number beyond 64 bits is clamped to the maximum rather than refused, unlike 4294967296 for
    // the 32-bit type below.
    EXPECT_EQ(OperationFactory<unsigned long>::singleOperand({"99999999999999999999999"}),
              std::numeric_limits<unsigned long>::max());
    EXPECT_EQ(OperationFactory<unsigned int>::singleOperand({"4294967295"}), 4294967295U);
    EXPECT_EQ(ConversionFailure<unsigned int>("4294967296"), "invalid: 4294967296" + kUnsigned);

    // Acceptance alone is checked here; how the converted bool operands compare is covered by the
    // raw byte test.
    for (const char* text : {"0", "1", "0x1", "0b1"})
        EXPECT_NO_THROW(OperationFactory<bool>::singleOperand({text})) << text;
    EXPECT_EQ(ConversionFailure<bool>("2"), "invalid: 2" + kUnsigned);
    EXPECT_EQ(ConversionFailure<bool>("true"), "invalid: true" + kUnsigned);

    EXPECT_EQ(OperationFactory<int>::singleOperand({"-5"}), -5);
    EXPECT_EQ(OperationFactory<int>::singleOperand({"+5"}), 5);
    // Signed types take plain decimal with an optional sign: no prefix, no space on either side,
    // no fraction. 2147483648 is one more than the largest int.
    for (const char* text : {"0x10", " 5", "5 ", "", "2147483648", "5.0"})
        EXPECT_EQ(ConversionFailure<int>(text), "invalid: " + std::string(text) + kValue) << text;
    EXPECT_EQ(ConversionFailure<short>("32768"), "invalid: 32768" + kValue);
    EXPECT_EQ(OperationFactory<long>::singleOperand({"-9223372036854775808"}),
              std::numeric_limits<long>::min());

    // Character types take the single character itself, not a number: "5" gives 53, the code of
    // the digit. Text of two characters, or none, is therefore refused.
    EXPECT_EQ(OperationFactory<char>::singleOperand({"A"}), 65);
    EXPECT_EQ(OperationFactory<signed char>::singleOperand({"5"}), 53);
    EXPECT_EQ(ConversionFailure<char>("65"), "invalid: 65" + kValue);
    EXPECT_EQ(ConversionFailure<signed char>(""), "invalid: " + kValue);

    EXPECT_EQ(OperationFactory<double>::singleOperand({"-1.5e3"}), -1500.0);
    EXPECT_EQ(OperationFactory<float>::singleOperand({"0.25"}), 0.25f);
    EXPECT_TRUE(std::isnan(OperationFactory<double>::singleOperand({"NaN"})));
    EXPECT_EQ(OperationFactory<double>::singleOperand({"-Infinity"}), -HUGE_VAL);
    EXPECT_EQ(OperationFactory<float>::singleOperand({"inf"}), HUGE_VALF);
    // An exponent needs digits, and the whole text must be used up, so "1.5-" and "1,5" fail
    // instead of being read as 1.5 and 1.
    for (const char* text : {"1e", "1E", "1e+", "1.5-", "", "0x10", " 1", "1,5"})
        EXPECT_EQ(ConversionFailure<double>(text), "invalid: " + std::string(text) + kValue) << text;

    EXPECT_EQ(Failure([] { OperationFactory<int>::singleOperand({}); }),
              "runtime: invalid number of operands");
}

TEST(OperationFactoryTest, OperationNamesAndTheirErrors)
{
    for (const char* name : {"eq", "EQ", "Eq"})
        EXPECT_TRUE(Matches<int>(name, {"7"}, 7)) << name;
    // The failure strings are produced while this array is initialised, so all builds run before
    // the first comparison. They also pin the order of checks: shard with the lone operand "x"
    // reports the conversion, not the missing second operand. Shard operands of 256 and 300 are
    // refused even for long and double fields, so their range does not follow the field type.
    struct Case {
        std::string failure, expected;
    } cases[] = {
        {BuildFailure<int>("equal", {"7"}), "invalid: unsupported operation equal"},
        {BuildFailure<int>("Contains", {"7"}), "invalid: unsupported operation Contains"},
        {BuildFailure<int>("gt", {}), "runtime: invalid number of operands"},
        {BuildFailure<int>("in", {"1", "x"}), "invalid: x" + kValue},
        {BuildFailure<double>("bitand", {"6"}),
         "invalid: bitwise operations are not suitable for floating point types"},
        {BuildFailure<float>("BitOr", {"6"}),
         "invalid: bitwise operations are not suitable for floating point types"},
        // The operand is converted first.
        {BuildFailure<double>("bitand", {"x"}), "invalid: x" + kValue},
        {BuildFailure<double>("bitor", {}), "runtime: invalid number of operands"},
        {BuildFailure<long>("shard", {"1"}), "runtime: invalid number of operands"},
        {BuildFailure<long>("shard", {}), "runtime: invalid number of operands"},
        {BuildFailure<long>("shard", {"x"}), "invalid: x" + kUnsigned},
        {BuildFailure<long>("shard", {"1", "300"}), "invalid: 300" + kUnsigned},
        {BuildFailure<double>("shard", {"256", "4"}), "invalid: 256" + kUnsigned},
        // No divisor: refused when built.
        {BuildFailure<long>("shard", {"0", "0"}), "invalid: number of shards may not be 0"},
        {BuildFailure<float>("shard", {"0", "0x0"}), "invalid: number of shards may not be 0"},
        {Failure([] { OperationFactory<const char*>::construct(4, "gt", {"a"}); }),
         "invalid: unsupported array operation gt"},
        {Failure([] {
             // The leading 4 is the array length. Both operands would be valid for a number, so
             // the refusal is due to the array type alone.
             OperationFactory<const char*>::construct(4, "shard", {"1", "2"});
         }),
         "invalid: unsupported array operation shard"},
        {Failure([] { OperationFactory<const char*>::construct(4, "contains", {}); }),
         "runtime: invalid number of operands"},
        {Failure([] { OperationFactory<const char*>::construct(4, "eq", {}); }),
         "runtime: invalid number of operands"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.failure, c.expected);
}

TEST(OperationFactoryTest, ComparisonsBitTestsAndLists)
{
    // Signed and unsigned order.
    EXPECT_TRUE(Matches<int>("gt", {"-5"}, -4));
    // The field value stands on the left of the operator: this asks whether -6 > -5.
    EXPECT_FALSE(Matches<int>("gt", {"-5"}, -6));
    // Read as signed, 0xFFFFFFFF would be -1 and not greater than 5.
    EXPECT_TRUE(Matches<unsigned int>("gt", {"5"}, 0xFFFFFFFFu));
    EXPECT_TRUE(Matches<char>("lt", {"A"}, static_cast<char>(0x80))); // char is signed
    EXPECT_TRUE(Matches<unsigned char>("ge", {"255"}, 255));
    EXPECT_TRUE(Matches<short>("le", {"-1"}, -1));
    EXPECT_TRUE(Matches<unsigned long>("ne", {"-1"}, 0));
    EXPECT_TRUE(Matches<unsigned long>("eq", {"-1"}, 18446744073709551615UL));
    EXPECT_TRUE(Matches<signed char>("eq", {"5"}, 53));

    // bitand needs all bits of the mask, bitor at least one. For value 4 and mask 6, 4 & 6 is 4:
    // not the whole mask, but not zero, so only bitor matches. 9 (binary 1001) shares no bit with
    // 6 (binary 0110). Testing (v & mask) == mask alone would accept every value for mask 0, which
    // the loop further down rules out.
    const int masks[][3] = {// value, bitand 6, bitor 6
                            {7, 1, 1}, {14, 1, 1}, {4, 0, 1}, {2, 0, 1}, {9, 0, 0}, {6, 1, 1}, {0, 0, 0}};
    for (const auto& m : masks) {
        EXPECT_EQ(Matches<unsigned int>("bitand", {"6"}, m[0]), m[1] != 0) << m[0];
        EXPECT_EQ(Matches<unsigned int>("bitor", {"6"}, m[0]), m[2] != 0) << m[0];
        EXPECT_EQ(Matches<short>("bitand", {"6"}, static_cast<short>(m[0])), m[1] != 0) << m[0];
    }
    // A mask of 0 never matches.
    for (unsigned int v : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_FALSE(Matches<unsigned int>("bitand", {"0"}, v)) << v;
    // The mask -1 has all 64 bits set; the largest long lacks just the sign bit and must fail.
    EXPECT_TRUE(Matches<long>("bitand", {"-1"}, -1));
    EXPECT_FALSE(Matches<long>("bitand", {"-1"}, 0x7FFFFFFFFFFFFFFF));

    // An empty list is legal for "in" and matches nothing, whereas "gt" without an operand throws
    // when built.
    EXPECT_TRUE(Matches<int>("in", {"1", "3", "5"}, 5));
    EXPECT_FALSE(Matches<int>("in", {"1", "3", "5"}, 4));
    for (int v : {0, 1, -1})
        EXPECT_FALSE(Matches<int>("in", {}, v)) << v;
}

TEST(OperationFactoryTest, BoolFieldsCompareTheirRawByte)
{
    // 2 is not a valid bool, yet a stored byte can hold it. Matches<bool> would turn it into true
    // before the filter saw it, so the lambda passes the address of the byte itself.
    const unsigned char bytes[] = {0, 1, 2};
    auto test = [](const std::string& operation, const Operands& operands, unsigned char byte) {
        const auto built = OperationFactory<bool>::construct(operation, operands);
        return (*built)(&byte);
    };
    // Byte 2 tells the operations apart. Comparisons and "in" use the number, so 2 is neither
    // equal to 1 nor in {0, 1}. The bit tests treat it as set, although 2 & 1 is 0. Sharding uses
    // the number again: 2 % 2 is 0, so it is not in shard 1.
    struct Case {
        std::string operation;
        Operands operands;
        bool expected[3]; // for the bytes 0, 1, 2
    } cases[] = {
        {"eq", {"1"}, {false, true, false}},    {"ne", {"0"}, {false, true, true}},
        {"gt", {"0b1"}, {false, false, true}},  {"le", {"0x1"}, {true, true, false}},
        {"in", {"0"}, {true, false, false}},    {"in", {"0", "1"}, {true, true, false}},
        {"bitand", {"1"}, {false, true, true}}, {"bitand", {"0"}, {false, false, false}},
        {"bitor", {"1"}, {false, true, true}},  {"shard", {"1", "2"}, {false, true, false}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(test(c.operation, c.operands, bytes[i]), c.expected[i]) << c.operation << " " << i;
}

TEST(OperationFactoryTest, NanMatchesOnlyNotEqual)
{
    // Ordered comparisons and equality with NaN are false under IEEE rules, and inequality is
    // true. A filter that computed "le" as the negation of "gt" would fail here.
    const double nan = std::nan("");
    for (const char* operation : {"eq", "gt", "lt", "ge", "le"}) {
        EXPECT_FALSE(Matches<double>(operation, {"1"}, nan)) << operation;
        EXPECT_FALSE(Matches<float>(operation, {"1"}, std::nanf(""))) << operation;
    }
    EXPECT_TRUE(Matches<double>("ne", {"1"}, nan));
    // The list does contain "nan", but membership goes by equality, so the value is still not
    // found.
    EXPECT_FALSE(Matches<double>("in", {"1", "nan"}, nan));
    // "nan" is an operand; nothing equals it.
    EXPECT_FALSE(Matches<double>("eq", {"nan"}, nan));
    EXPECT_FALSE(Matches<double>("eq", {"nan"}, 1.0));
    EXPECT_TRUE(Matches<double>("ne", {"nan"}, 1.0));
    EXPECT_TRUE(Matches<double>("gt", {"-inf"}, -1e308));
    EXPECT_TRUE(Matches<float>("in", {"0.5", "1.5"}, 1.5f));
}

TEST(OperationFactoryTest, ShardsOfIntegersByTheirByteSum)
{
    // 258 has the bytes 2 and 1; -1 sign-extends to eight 0xff bytes (2040).
    EXPECT_TRUE(Matches<int>("shard", {"3", "4"}, 258));
    // 2040 % 4 is 0, hence shard 0 of 4.
    EXPECT_TRUE(Matches<int>("shard", {"0", "4"}, -1));
    EXPECT_FALSE(Matches<int>("shard", {"3", "4"}, -1));
    // Zero-extended when unsigned: 0xffffffff sums to 1020.
    EXPECT_TRUE(Matches<unsigned int>("shard", {"0", "4"}, 0xFFFFFFFFu));
    // Modulo 4 cannot tell zero from sign extension, as 1020 and 2040 both give 0. Modulo 7 can:
    // 1020 % 7 is 5, while 2040 % 7 is 3.
    EXPECT_TRUE(Matches<unsigned int>("shard", {"5", "7"}, 0xFFFFFFFFu));
    // The byte sums are 1, 5 and 1, each leaving 1 modulo 4. Taking the value itself modulo 4
    // would put 256 in shard 0.
    for (long v : {1L, 5L, 256L})
        EXPECT_TRUE(Matches<long>("shard", {"1", "4"}, v)) << v;
    EXPECT_FALSE(Matches<long>("shard", {"1", "4"}, 2));
    // A shard index of the number of shards or more never matches.
    for (long v : {0L, 1L, 2L, 3L, 4L, 255L})
        EXPECT_FALSE(Matches<long>("shard", {"4", "4"}, v)) << v;
    // Operands beyond the second are ignored.
    EXPECT_TRUE(Matches<long>("shard", {"1", "4", "x"}, 1));
}

// MurmurHash64A of the value's bytes, seed 0xc70f6907, as Python computes
// it from the algorithm's definition.
const char* const kPythonMurmur = R"PY(
import struct, sys
M, MASK = 0xc6a4a7935bd1e995, (1 << 64) - 1
def murmur(data, seed=0xc70f6907):
    h = (seed ^ (len(data) * M)) & MASK
    n = len(data) // 8
    for i in range(n):
        k = struct.unpack_from('<Q', data, 8 * i)[0]
        k = (k * M) & MASK; k ^= k >> 47; k = (k * M) & MASK
        h ^= k; h = (h * M) & MASK
    tail = data[8 * n:]
    if tail:
        h ^= int.from_bytes(tail, 'little'); h = (h * M) & MASK
    h ^= h >> 47; h = (h * M) & MASK; h ^= h >> 47
    return h
for line in sys.stdin:
    kind, hexbytes = line.split()
    data = bytes.fromhex(hexbytes)
    value = struct.unpack('<d' if kind == 'd' else '<f', data)[0]
    print(0 if value == 0 else murmur(data))
)PY";

// Writes the bytes in memory order, two digits each, so a double 1.0 becomes 000000000000f03f. The
// script unpacks them as little-endian, which requires a little-endian host. The buffer holds two
// digits and the terminating NUL.
template <typename T> std::string HexBytes(T value)
{
    std::string text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    char two[3];
    for (size_t i = 0; i < sizeof value; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

TEST(OperationFactoryTest, FloatingPointShardsHashAsMurmurHash64A)
{
    // Includes both zeros, a subnormal, infinity and NaN. 0.0 and -0.0 compare equal but differ in
    // their bytes, so they need a common hash; the script prints 0 for both.
    const std::vector<double> doubles = {1.0, -2.5, 0.1, 1e300, -0.0, 0.0, 3.0e-310, HUGE_VAL, std::nan("")};
    const std::vector<float> floats = {1.0f, -2.5f, 0.1f, 3.4e38f, -0.0f, HUGE_VALF, std::nanf("")};
    std::string input;
    for (double d : doubles)
        input += "d " + HexBytes(d) + "\n";
    for (float f : floats)
        input += "f " + HexBytes(f) + "\n";

    // mkstemp writes the generated name over the X characters, so this must be a writable array;
    // the name is used again for the command and for unlink.
    char script[] = "/tmp/zur_murmur_XXXXXX";
    const int fd = mkstemp(script);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    fputs(kPythonMurmur, file);
    // Closing flushes the buffered text to disk; without it Python could read an empty or partial
    // script.
    fclose(file);
    // A pipe opened with "r" carries only the output of the command, so the input goes through a
    // second file.
    char data[] = "/tmp/zur_murmur_in_XXXXXX";
    const int dfd = mkstemp(data);
    ASSERT_GE(dfd, 0);
    FILE* dfile = fdopen(dfd, "w");
    fputs(input.c_str(), dfile);
    fclose(dfile);
    FILE* python = popen(("/usr/bin/python3 " + std::string(script) + " < " + data).c_str(), "r");
    ASSERT_NE(python, nullptr);
    std::vector<uint64_t> expected;
    unsigned long long h = 0;
    // Reading stops at the end of the output or at anything that is not a number; the size check
    // below then reports missing hashes.
    while (fscanf(python, "%llu", &h) == 1)
        expected.push_back(h);
    // pclose waits for Python to end, so the files are removed only when it no longer needs them.
    // A failed EXPECT continues, so the removal still takes place.
    EXPECT_EQ(pclose(python), 0);
    unlink(script);
    unlink(data);
    // Has to be fatal: the loops below index expected without a bounds check.
    ASSERT_EQ(expected.size(), doubles.size() + floats.size());

    // Floating point values are sharded by the byte sum of their hash, not of their own bytes. A
    // hash of 0x0102 would sum to 3.
    auto byteSum = [](uint64_t h) {
        uint64_t sum = 0;
        for (int i = 0; i < 8; ++i, h >>= 8)
            sum += h & 0xff;
        return sum;
    };
    // One index runs through both loops, so they must keep the order in which the input was
    // written: doubles, then floats.
    size_t i = 0;
    for (double d : doubles) {
        const uint64_t hash = expected[i++];
        EXPECT_EQ(Shard<double>::Hash(d), hash) << d;
        EXPECT_EQ(Shard<double>::Hash(d), std::hash<double>{}(d)) << d;
        // 255 is the largest number of shards the operand conversion accepts, as 256 is refused.
        for (unsigned n : {3u, 7u, 255u}) {
            const std::string shard = std::to_string(byteSum(hash) % n);
            EXPECT_TRUE(Matches<double>("shard", {shard, std::to_string(n)}, d)) << d << " of " << n;
        }
    }
    for (float f : floats) {
        const uint64_t hash = expected[i++];
        EXPECT_EQ(Shard<float>::Hash(f), hash) << f;
        const std::string shard = std::to_string(byteSum(hash) % 5);
        EXPECT_TRUE(Matches<float>("shard", {shard, "5"}, f)) << f;
    }
}

TEST(OperationFactoryTest, CharacterArrays)
{
    const char field[4] = {'a', 'b', 'c', 'd'}; // no NUL
    // The 'x' behind the NUL must stay invisible to matching.
    const char shortField[4] = {'a', 'b', 0, 'x'};
    // Array filters need the length when built and take the pointer to the text directly, so
    // Matches does not fit. The 4 must equal the size of both fields above.
    auto test = [](const char* value, const std::string& operation, const Operands& operands) {
        const auto built = OperationFactory<const char*>::construct(4, operation, operands);
        return (*built)(value);
    };
    // A shorter operand is not a prefix match: "abc" differs from the field "abcd". The longer
    // "abcdef" is equal because comparison ends after four characters. "eq" uses its first operand
    // and ignores the "x" after it, while "in" tries each operand as a whole value.
    struct Case {
        const char* value;
        std::string operation;
        Operands operands;
        bool expected;
    } cases[] = {
        {field, "eq", {"abcd"}, true},
        {field, "eq", {"abcdef"}, true}, // only the first L characters take part
        {field, "eq", {"abc"}, false},
        {field, "EQ", {"abcd", "x"}, true},
        {field, "ne", {"abc"}, true},
        {field, "ne", {"abcd"}, false},
        {field, "contains", {"bc"}, true},
        {field, "contains", {"cd"}, true},
        {field, "contains", {"de"}, false},
        {field, "contains", {"BC"}, false},
        {field, "contains", {""}, true},
        {field, "contains", {std::string("b\0z", 3)}, true}, // operand up to its NUL
        {shortField, "contains", {"x"}, false},              // text ends at the NUL
        {shortField, "contains", {""}, true},
        {shortField, "eq", {"ab"}, true},
        {shortField, "eq", {std::string("ab\0x", 4)}, true},
        {field, "in", {"x", "abcd"}, true},
        {field, "in", {"x", "abc"}, false},
        {field, "in", {}, false},
    };
    // The "in" case without operands has no first element to print, hence the check for empty.
    for (const Case& c : cases)
        EXPECT_EQ(test(c.value, c.operation, c.operands), c.expected)
            << c.operation << " " << (c.operands.empty() ? "" : c.operands[0]);
}

} // namespace
