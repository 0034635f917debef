// File filters of extended counter sets against port identities, and a
// runaway pattern that must fail its request instead of hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fabprobe/direct_csv/xcset_filter.h"

namespace {

using zur::direct_csv::FilterEvaluator;
using zur::direct_csv::XcsetParser;
using zur::direct_csv::XcsetParseResult;

// Builds a record with fixed values that the table relies on: guid 42 gives the system image guid
// 43, which is 0x2b, and the all-ones port type reads as -1 in text. port_num stays 0, because
// filters take the port from the argument of passes().
counters_src_t Port(uint64_t guid, uint64_t portGuid, uint16_t lid, const char* description)
{
    counters_src_t src{};
    src.node_guid = guid;
    src.port_guid = portGuid;
    src.sys_image_guid = guid + 1;
    src.lid = lid;
    src.aport = 3;
    src.node_type = 2;
    src.port_type = 0xFFFFFFFFu;
    // One byte less than the field is copied, so a longer description is cut and the zero from the
    // initialization still ends it.
    std::strncpy(src.node_description, description, sizeof(src.node_description) - 1);
    return src;
}

// EXPECT is used because ASSERT needs a function that returns void. A refused line is reported by
// its text, and its spec is still added.
FilterEvaluator Compile(std::initializer_list<const char*> lines)
{
    std::vector<XcsetParseResult::FilterSpec> specs;
    for (const char* line : lines) {
        XcsetParseResult::FilterSpec spec;
        EXPECT_TRUE(XcsetParser::parseFilterLine(line, spec)) << line;
        specs.push_back(spec);
    }
    return FilterEvaluator(specs);
}

// Each row runs its lines through the parser and then the evaluator. Several lines must all hold,
// and an empty list lets every port pass.
TEST(DirectCsvXcsetFilterTest, FilterTable)
{
    // 42 is 0x2a in hex and 052 in octal, so those three spellings must all match this guid.
    const counters_src_t guid42 = Port(42, 0x0002c903000a0b0cULL, 7, "sw-01");
    const counters_src_t zeroLid = Port(43, 0x10, 0, "HCA-1 [x]");
    // "[" is not a valid pattern and is compared as plain text instead. It matches this
    // description, but not "HCA-1 [x]", which merely contains the bracket.
    const counters_src_t bracket = Port(44, 0x11, 1, "[");
    struct Case {
        std::vector<const char*> lines;
        const counters_src_t* src;
        int port;
        bool passes;
    };
    // Numeric fields compare as numbers, and a value that is no number, such as 7abc or x, fails
    // both = and !=. Patterns see the printed text instead, so ^0x2a$ misses the guid padded to 16
    // digits. An unknown field or a null record fails = and passes !=.
    const Case cases[] = {
        {{"filter: node_guid = 0x2a"}, &guid42, 1, true},
        {{"filter: node_guid = 0X2A"}, &guid42, 1, true},
        {{"filter: node_guid = 42"}, &guid42, 1, true},
        {{"filter: node_guid = 052"}, &guid42, 1, true},
        {{"filter: NODE_GUID = 43"}, &guid42, 1, false},
        {{"filter: node_guid ~ ^0x000000000000002a$"}, &guid42, 1, true},
        {{"filter: node_guid ~ ^0x2a$"}, &guid42, 1, false},
        {{"filter: port = 1"}, &guid42, 1, true},
        {{"filter: port_num = 1"}, &guid42, 1, true},
        {{"filter: port_num = 1"}, &guid42, 2, false},
        {{"filter: port_number = 1"}, &guid42, 1, false},
        {{"filter: port = -1"}, &guid42, -1, true}, // strtoull wraps, as the port sign-extends
        {{"filter: lid = 99999999999999999999"}, &guid42, 1, false},
        {{"filter: lid = 7abc"}, &guid42, 1, false},
        {{"filter: lid != 0"}, &guid42, 1, true},
        {{"filter: lid != 0"}, &zeroLid, 1, false},
        {{"filter: lid != x"}, &guid42, 1, false},
        {{"filter: lid != x"}, &zeroLid, 1, false},
        {{"filter: lid ="}, &guid42, 1, false},
        {{"filter: node_description = SW-01"}, &guid42, 1, true},
        {{"filter: node_description != SW-01"}, &guid42, 1, false},
        {{"filter: node_description ~ ^sw"}, &guid42, 1, true},
        {{"filter: node_description ~ ^SW"}, &guid42, 1, true},
        {{"filter: node_description ~ ^sw"}, &zeroLid, 1, false},
        {{"filter: node_description ~ 1$"}, &zeroLid, 1, false},
        {{"filter: port_guid ~ c903"}, &guid42, 1, true},
        {{"filter: port_guid ~ c903"}, &zeroLid, 1, false},
        {{"filter: node_description ~ ["}, &bracket, 1, true},
        {{"filter: node_description ~ ["}, &zeroLid, 1, false},
        {{"filter: node_description ="}, &guid42, 1, false},
        {{"filter: foo != bar"}, &guid42, 1, true},
        {{"filter: foo = bar"}, &guid42, 1, false},
        {{"filter: port_type = 4294967295"}, &guid42, 1, true},
        {{"filter: port_type ~ ^-1$"}, &guid42, 1, true},
        {{"filter: aport = 3"}, &guid42, 1, true},
        {{"filter: sys_image_guid = 0x2b"}, &guid42, 1, true},
        {{"filter: node_type != 2"}, &guid42, 1, false},
        {{"filter: node_guid != 1"}, nullptr, 1, true},
        {{"filter: node_guid = 1"}, nullptr, 1, false},
        {{"filter: port = 1", "filter: port = 2"}, &guid42, 1, false},
        {{"filter: port = 1", "filter: lid = 7"}, &guid42, 1, true},
        {{}, &guid42, 1, true},
    };
    for (const Case& c : cases) {
        std::vector<XcsetParseResult::FilterSpec> specs;
        std::string text;
        for (const char* line : c.lines) {
            XcsetParseResult::FilterSpec spec;
            // A refused line ends the test here, since a row without one of its filters would
            // check something else.
            ASSERT_TRUE(XcsetParser::parseFilterLine(line, spec)) << line;
            specs.push_back(spec);
            text += std::string(line) + "; ";
        }
        // The message prints the lines, the description and the port, and must not read the
        // description of the rows with a null record.
        EXPECT_EQ(FilterEvaluator(specs).passes(nullptr, c.src, c.port), c.passes)
            << text << (c.src ? c.src->node_description : "(null)") << " port " << c.port;
    }
}

// These are the texts that patterns are matched against. Field names are found in any case, and an
// unknown name gives an empty text.
TEST(DirectCsvXcsetFilterTest, TextsOfFieldsAndHexEquality)
{
    const counters_src_t src = Port(42, 0x10, 65535, "abc");
    EXPECT_EQ(FilterEvaluator::getFieldValue(nullptr, &src, 1, "node_guid"), "0x000000000000002a");
    EXPECT_EQ(FilterEvaluator::getFieldValue(nullptr, &src, -3, "PORT"), "-3");
    EXPECT_EQ(FilterEvaluator::getFieldValue(nullptr, &src, 1, "lid"), "65535");
    EXPECT_EQ(FilterEvaluator::getFieldValue(nullptr, &src, 1, "port_type"), "-1");
    EXPECT_EQ(FilterEvaluator::getFieldValue(nullptr, &src, 1, "nope"), "");
    // The port comes in as an argument, yet without a record even this field is empty.
    EXPECT_EQ(FilterEvaluator::getFieldValue(nullptr, nullptr, 1, "port"), "");
    EXPECT_EQ(FilterEvaluator::parseFieldId("Node_Description"), 3);
    EXPECT_EQ(FilterEvaluator::parseFieldId("port_number"), 9);

    // Two hex texts are compared by value, so leading zeros and case do not count: both are 255.
    EXPECT_TRUE(FilterEvaluator::equalTexts("0x00FF", "0xff"));
    // Eighteen F digits do not fit in 64 bits and count as the largest 64-bit value, which the
    // sixteen digits on the right spell exactly.
    EXPECT_TRUE(FilterEvaluator::equalTexts("0xFFFFFFFFFFFFFFFFFF", "0xffffffffffffffff"));
    EXPECT_TRUE(FilterEvaluator::equalTexts("0x", "0X")); // too short for numbers: letters
    // g is no hex digit, so the texts are compared letter by letter without case, and the extra 0
    // makes them differ.
    EXPECT_FALSE(FilterEvaluator::equalTexts("0xfg", "0xFG0"));
    EXPECT_TRUE(FilterEvaluator::equalTexts("0xfg", "0XFG"));
}

TEST(DirectCsvXcsetFilterTest, RunawayPatternFailsItsRequest)
{
    // Each a can be taken by either branch, so 60 of them without a b leave about 2^60 ways to
    // try.
    const FilterEvaluator filter = Compile({"filter: node_description ~ ^(a|a)*b$"});
    // The temporary string lives until the end of this statement, long enough for Port to copy its
    // text.
    const counters_src_t src = Port(1, 2, 3, std::string(60, 'a').c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(filter.passes(nullptr, &src, 1), std::runtime_error);
    // The bound is wide on purpose: it tells giving up from hanging and does not measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // The same evaluator still answers ordinary texts.
    const counters_src_t hit = Port(1, 2, 3, "aab");
    EXPECT_TRUE(filter.passes(nullptr, &hit, 1));
    // '^' and '$' hold for the whole text only, '.' stops at a line feed.
    const counters_src_t lines = Port(1, 2, 3, "x\nab");
    EXPECT_FALSE(Compile({"filter: node_description ~ ^ab"}).passes(nullptr, &lines, 1));
    EXPECT_FALSE(Compile({"filter: node_description ~ x.ab"}).passes(nullptr, &lines, 1));
}

} // namespace
