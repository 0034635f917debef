// Field-set files: statuses, sections, titles and constant columns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "fabprobe/direct_csv/fset_parser.h"

namespace {

using zur::direct_csv::FsetParser;
using zur::direct_csv::FsetParseResult;

// Writes small field-set texts to a file, parses them and compares the status, the sections and
// their contents. Parse does the round trip, and Summary flattens a result so that a table of
// cases can be matched against strings. Sections read before an error stay in the result, so those
// strings show how far parsing got.
FsetParseResult Parse(const std::string& text)
{
    // One file per test and process: ctest runs the tests side by side.
    const std::string path = testing::TempDir() + "fset_parser_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(getpid()) + ".fset";
    // The stream closes at the end of this statement, before the parser opens the file. Truncation
    // matters because one test reuses the path for many texts.
    std::ofstream(path, std::ios::trunc) << text;
    return FsetParser::parse(path);
}

// "status|name:field,field|..." for a compact comparison.
std::string Summary(const FsetParseResult& r)
{
    std::string out = std::to_string(r.status);
    for (const auto& s : r.sections) {
        out += "|" + s.name + ":";
        for (size_t i = 0; i < s.fields.size(); ++i)
            out += (i ? "," : "") + s.fields[i];
    }
    return out;
}

TEST(DirectCsvFsetParserTest, StatusesAndSections)
{
    struct Case {
        const char* text;
        const char* summary;
    };
    // Lines ahead of the first section are skipped even when malformed, and repeated sections stay
    // separate. Directives are matched by case, so META_FIELD_ADD becomes an ordinary title for
    // field 1.
    const Case cases[] = {
        {"", "3"},
        {"# only\n\n  \n", "3"},
        {"ignored\nmeta_field_add: no equals\n[counters] # ports\nport_xmit_data\n",
         "0|counters:port_xmit_data"},
        {"[ switch_fan ]\nfan_speed\n", "0|switch_fan:fan_speed"},
        {"[a,b]\nx\n[a,b]\ny\r\n", "0|a,b:x|a,b:y"},
        {"[counters]\nx\n[counters] x\n[fan]\ny\n", "2|counters:x"},
        {"[]\n", "2"},
        {"[ ]\n[counters]\n", "2"},
        {"[counters\n", "2"},
        {"[c]\nmeta_field_add: site\n[d]\n", "2|c:"},
        {"[c]\nmeta_field_add:\n", "2|c:"},
        {"[c]\nmeta_field_alias: Speed =\n", "2|c:"},
        {"[c]\nRx = ^port_rcv_data$\n= abc\nabc =\nMETA_FIELD_ADD: x = 1\na#b\n",
         "0|c:^port_rcv_data$,= abc,abc =,1,a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Summary(Parse(c.text)), c.summary) << c.text;
    // A missing file is status 1, apart from 2 for a malformed line and 3 for no section.
    EXPECT_EQ(FsetParser::parse(testing::TempDir() + "no_such.fset").status, 1);
}

TEST(DirectCsvFsetParserTest, TitlesAndConstantColumns)
{
    // A plain title strips one anchor from each end, turning ^^x$$ into ^x$, while
    // meta_field_alias keeps its pattern whole and adds no field.
    const FsetParseResult r = Parse("[CableInfo]\n"
                                    "Rx = ^port_rcv_data$\n"
                                    "Tx = ^$\n"
                                    "Up = ^^x$$\n"
                                    "meta_field_alias: Speed = ^link_speed$\n"
                                    "meta_field_alias: Rx = other\n"
                                    "meta_field_add: site =\n"
                                    "meta_field_add: row = 1 = 2\n"
                                    "meta_field_add: row = 3\n");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.sections.size(), 1u);
    const auto& s = r.sections[0];
    EXPECT_EQ(s.name, "CableInfo");
    EXPECT_EQ(s.aliases.at("Rx"), "other");
    EXPECT_EQ(s.aliases.at("Tx"), "");
    EXPECT_EQ(s.aliases.at("Up"), "^x$");
    EXPECT_EQ(s.aliases.at("Speed"), "^link_speed$");
    EXPECT_EQ(s.metaFieldAdds.at("site"), "");
    EXPECT_EQ(s.metaFieldAdds.at("row"), "3");
    EXPECT_EQ(s.fields, (std::vector<std::string>{"^port_rcv_data$", "^$", "^^x$$"}));
}

} // namespace
