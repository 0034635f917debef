// Lookup lines, exact and mask lookups, and what a reload keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "fabprobe/direct_csv/lookup_table.h"
#include "common/captured_log.h"

namespace {

using zur::direct_csv::LookupTable;

TEST(DirectCsvLookupTableTest, LinesAndLookups)
{
    struct Case {
        std::vector<std::string> lines;
        const char* name;
        uint64_t value;
        const char* expected;
    };
    const Case cases[] = {
        {{"lookup:state:1:Down", "lookup:state:4:Active"}, "STATE", 4, "Active"},
        {{"lookup:state:1:Down", "lookup:state:4:Active"}, "state", 2, ""},
        {{"lookup:state:0x4 : Active "}, "state", 4, "Active"},
        {{"lookup:state:010:eight"}, "state", 8, "eight"},
        {{"lookup:state:1:a:b"}, "state", 1, "a:b"},
        {{"lookup:state:1:", "lookup:mask:state:1:m"}, "state", 1, ""},
        {{"lookup:state:1:Down\r"}, "state", 1, "Down"},
        {{"lookup:state::x", "lookup::1:x", "lookup:state:1"}, "state", 1, ""},
        {{" lookup:state:1:x", "LOOKUP:state:1:x", "# lookup:state:1:x", ""}, "state", 1, ""},
        {{"lookup:mask:caps:0x1:rx", "lookup:mask:caps:0x2:tx", "lookup:mask:caps:0x4:err"},
         "caps",
         3,
         "rx;tx"},
        {{"lookup:mask:caps:0x1:rx", "lookup:mask:caps:0x2:tx", "lookup:mask:caps:0x4:err"},
         "caps",
         6,
         "tx;err"},
        {{"lookup:mask:caps:0x1:rx", "lookup:mask:caps:0x2:tx", "lookup:mask:caps:0x4:err"}, "caps", 8, ""},
        {{"lookup:mask:caps:0x1:", "lookup:mask:caps:0x2:tx"}, "caps", 3, "tx"},
        {{"lookup:mask:caps:0:zero"}, "caps", 0xffff, ""},
        {{"lookup:speed:1:one", "lookup:mask:speed:0x3:low"}, "speed", 1, "one"},
        {{"lookup:speed:1:one", "lookup:mask:speed:0x3:low"}, "speed", 2, "low"},
        {{"lookup:state:1:Down", "lookup:state:1:Off"}, "state", 1, "Off"},
        {{"lookup:big:99999999999999999999999:max"}, "big", UINT64_MAX, "max"},
    };
    for (const Case& c : cases) {
        LookupTable table;
        table.loadFromLines(c.lines);
        EXPECT_EQ(table.lookup(c.name, c.value), c.expected)
            << c.lines.front() << " / " << c.name << " " << c.value;
    }
}

TEST(DirectCsvLookupTableTest, InvalidKeysAreWarnedOfAndSkipped)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    LookupTable table;
    table.loadFromLines({"lookup:state:12abc:x", "lookup:state:abc:y"});
    EXPECT_FALSE(table.hasLookup("state"));
    EXPECT_EQ(zur::test::CapturedLog::snapshot(),
              (std::vector<std::string>{"Invalid lookup key '12abc' in <xcset>:1 (trailing characters 'abc')",
                                        "Invalid lookup key 'abc' in <xcset>:2"}));
}

TEST(DirectCsvLookupTableTest, LoadingAndAppending)
{
    LookupTable table;
    table.loadFromLines({"lookup:state:1:Down"});
    table.appendFromLines({"lookup:mask:caps:1:rx"});
    EXPECT_TRUE(table.hasLookup("STATE"));
    EXPECT_TRUE(table.hasLookup("caps"));
    table.loadFromLines({});
    EXPECT_FALSE(table.hasLookup("state"));

    const std::string path = testing::TempDir() + "direct_csv_lookup.txt";
    {
        std::ofstream out(path);
        out << "# states\nlookup:state:1:Down\nlookup:state:bad:x\n";
    }
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    table.loadFromFile(path);
    EXPECT_EQ(table.lookup("state", 1), "Down");
    EXPECT_EQ(zur::test::CapturedLog::snapshot(),
              (std::vector<std::string>{"Invalid lookup key 'bad' in " + path + ":3",
                                        "Loaded 1 lookup entries from " + path}));
    // An empty path keeps the tables; a missing file empties them.
    table.loadFromFile("");
    EXPECT_TRUE(table.hasLookup("state"));
    std::remove(path.c_str());
    EXPECT_TRUE(table.loadFromFile(path));
    EXPECT_FALSE(table.hasLookup("state"));
}

} // namespace
