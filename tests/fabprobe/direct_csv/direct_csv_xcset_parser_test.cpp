// Extended counter-set files: the line grammar as tables, include chains in
// temporary folders (cycles, repeats, the open bound, refused includes).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_log.h"
#include "fabprobe/direct_csv/xcset_parser.h"

namespace {

using zur::direct_csv::XcsetParser;
using zur::direct_csv::XcsetParseResult;
using Counter = XcsetParseResult::CounterSpec;
using Filter = XcsetParseResult::FilterSpec;

// Gives each test a folder of its own. Tests compare source paths as exact texts, so the way paths
// are joined here is part of what they expect.
class XcsetFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must be a writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/xcset_parser_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Creates missing folders, so a name may hold a path such as sub/x.xcset. The returned path is
    // the spelling that parse() later reports in sourceFiles.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
        return path;
    }
    // Keeps the order of the counters, which shows where the lines of an included file were put.
    static std::vector<std::string> names(const XcsetParseResult& r)
    {
        std::vector<std::string> out;
        for (const Counter& c : r.counters)
            out.push_back(c.counterName);
        return out;
    }
    std::string dir_;
};

// parseCounterLine judges a line on its own, so "@include" without a path and "filter: =x" are
// accepted as counters here.
TEST(DirectCsvXcsetParserTest, CounterLines)
{
    struct Case {
        const char* line;
        bool accepted;
        // The fields are title, counter, the part before the dot, lookup name, label flag and hex
        // flag.
        Counter expected;
    };
    // A dot at the start or the end does not split the name, and without a title the whole name is
    // used, prefix included. Attribute names are read in any case, the last lookup wins and an
    // unknown attribute is skipped. An empty counter name is refused.
    const Case cases[] = {
        {"port_xmit_data", true, {"port_xmit_data", "port_xmit_data", "", "", false, false}},
        {"counters.PortXmitData",
         true,
         {"counters.PortXmitData", "PortXmitData", "counters", "", false, false}},
        {"CableInfo.temperature = Temp ; hex ; LOOKUP = units",
         true,
         {"Temp", "temperature", "CableInfo", "units", false, true}},
        {"x ; label ; lookup = a ; lookup = B ; other", true, {"x", "x", "", "B", true, false}},
        {".hidden", true, {".hidden", ".hidden", "", "", false, false}},
        {"name.", true, {"name.", "name.", "", "", false, false}},
        {"x=", true, {"x", "x", "", "", false, false}},
        {"@include", true, {"@include", "@include", "", "", false, false}},
        {"filter: =x", true, {"x", "filter:", "", "", false, false}},
        {"=x", false, {}},
        {"; label", false, {}},
    };
    for (const Case& c : cases) {
        Counter got;
        EXPECT_EQ(XcsetParser::parseCounterLine(c.line, got), c.accepted) << c.line;
        // What a refused line leaves in the result is not part of the contract checked here.
        if (c.accepted) {
            EXPECT_EQ(got, c.expected) << c.line;
        }
    }
}

TEST(DirectCsvXcsetParserTest, FilterIncludeAndLookupLines)
{
    struct Case {
        const char* line;
        bool accepted;
        Filter expected;
    };
    // "!=" is looked for first, so a=b!=c splits into a=b and c. Otherwise the leftmost of = and ~
    // splits the line, and the rest belongs to the value: a~b=c gives a and b=c. An empty value is
    // accepted with an empty value list, an empty field is not.
    const Case filters[] = {
        {"filter: state = ~up", true, {"state", "=", "~up", {"~up"}}},
        {"filter: a~b=c", true, {"a", "~", "b=c", {"b=c"}}},
        {"filter: a=b!=c", true, {"a=b", "!=", "c", {"c"}}},
        {"filter: speed =", true, {"speed", "=", "", {}}},
        {"filter:lid!=0", true, {"lid", "!=", "0", {"0"}}},
        {"filter: =x", false, {}},
        {"filter: novalue", false, {}},
        {"filter:", false, {}},
        {"Filter: a = b", false, {}},
    };
    for (const Case& c : filters) {
        Filter got;
        EXPECT_EQ(XcsetParser::parseFilterLine(c.line, got), c.accepted) << c.line;
        if (c.accepted) {
            EXPECT_EQ(got, c.expected) << c.line;
        }
    }

    // A null path marks a line that is no include. A line counts by the keyword or by its ending,
    // so "@INCLUDE x.xcset" is taken whole as a path. The ending after the keyword is not judged
    // at this step, which is why "a b.txt" comes through.
    const std::pair<const char*, const char*> includes[] = {
        {"@include sub/x.xcset", "sub/x.xcset"},
        {"@include   a b.txt", "a b.txt"},
        {"other.cset", "other.cset"},
        {"filter:a.xcset", "filter:a.xcset"},
        {"@include", nullptr},
        {"a.xcset.bak", nullptr},
        {"@INCLUDE x.xcset", "@INCLUDE x.xcset"},
        {".cset", ".cset"},
    };
    for (const auto& [line, path] : includes) {
        std::string got;
        EXPECT_EQ(XcsetParser::parseIncludeLine(line, got), path != nullptr) << line;
        if (path) {
            EXPECT_EQ(got, path) << line;
        }
    }
    EXPECT_TRUE(XcsetParser::parseLookupLine("lookup:state:1:Down"));
    EXPECT_FALSE(XcsetParser::parseLookupLine("LOOKUP:state:1:Down"));
    EXPECT_EQ(XcsetParser::parentDir("a.xcset"), ".");
    // Both slash and backslash separate folders, and the last one of either kind decides.
    EXPECT_EQ(XcsetParser::parentDir("d/e\\f.xcset"), "d/e");
    EXPECT_EQ(XcsetParser::fileName("d\\e/f.xcset"), "f.xcset");
    EXPECT_EQ(XcsetParser::fileName("f.xcset"), "f.xcset");
}

// The sample also covers a carriage return before the line feed and a last line without one. The
// comment cut applies inside a filter value too: "^sw#x" becomes "^sw".
TEST_F(XcsetFolder, OneFileSortsItsLinesAndCutsComments)
{
    const std::string top = write("a.xcset", "# only a comment\n\n   \n"
                                             "lookup:state:1:Down # cut here\n"
                                             "filter: node_description ~ ^sw#x\n"
                                             "port_xmit_data = Tx\r\n"
                                             "lid");
    const XcsetParseResult r = XcsetParser::parse(top);
    EXPECT_EQ(names(r), (std::vector<std::string>{"port_xmit_data", "lid"}));
    EXPECT_EQ(r.counters[0].columnName, "Tx");
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].value, "^sw");
    EXPECT_EQ(r.lookupLines, (std::vector<std::string>{"lookup:state:1:Down"}));
    EXPECT_EQ(r.sourceFiles, (std::vector<std::string>{top}));

    // A file that was opened is listed even when it gives nothing, while a missing file leaves the
    // list empty. This is how the two can be told apart.
    const std::string comments = write("c.xcset", "# a\n\n#b\n");
    const XcsetParseResult empty = XcsetParser::parse(comments);
    EXPECT_TRUE(empty.counters.empty() && empty.filters.empty() && empty.lookupLines.empty());
    EXPECT_EQ(empty.sourceFiles, (std::vector<std::string>{comments}));
    EXPECT_TRUE(XcsetParser::parse(dir_ + "/missing.xcset").sourceFiles.empty());
}

TEST_F(XcsetFolder, IncludesCyclesAndRepeats)
{
    // a -> b -> a: each read once, b's lines in the include line's place.
    write("b.xcset", "b1\na.xcset\nb2\n");
    const std::string a = write("a.xcset", "a1\n@include   b.xcset   # note\na2\n");
    XcsetParseResult r = XcsetParser::parse(a);
    // The a.xcset line in b is resolved against b's folder and gives the path that is still open,
    // so it is skipped and reading goes on with b2.
    EXPECT_EQ(names(r), (std::vector<std::string>{"a1", "b1", "b2", "a2"}));
    EXPECT_EQ(r.sourceFiles, (std::vector<std::string>{a, dir_ + "/b.xcset"}));

    // Two files including the same file: its counters twice.
    write("common.xcset", "shared\n");
    // Include paths start from the folder of the file that names them, so "../" leads from sub
    // back to the top folder. That first reading of common.xcset has ended when y.cset asks for
    // it, so this is no cycle.
    write("sub/x.xcset", "@include ../common.xcset\nx\n");
    write("y.cset", "common.xcset\n");
    const std::string top = write("top.xcset", "@include sub/x.xcset\ny.cset\n");
    r = XcsetParser::parse(top);
    EXPECT_EQ(names(r), (std::vector<std::string>{"shared", "x", "shared"}));
    EXPECT_FALSE(r.openLimitReached);
}

TEST_F(XcsetFolder, BareTopPathIsReadASecondTime)
{
    write("a.xcset", "a\nb.xcset\n");
    write("b.xcset", "b\na.xcset\n");
    // The working folder belongs to the whole process, so it is put back before the checks.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // A path without a folder has "." as its parent, so each include found from here is spelled
    // with "./" in front.
    const XcsetParseResult r = XcsetParser::parse("a.xcset");
    std::filesystem::current_path(cwd);
    // "./a.xcset" is not the stack's "a.xcset"; "./b.xcset" then is.
    EXPECT_EQ(r.sourceFiles, (std::vector<std::string>{"a.xcset", "./b.xcset", "./a.xcset"}));
    EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b", "a"}));
}

// The first include is refused by its ending. The third has a set file's ending but does not
// exist, so it adds neither a counter nor a source file.
TEST_F(XcsetFolder, OnlySetFilesAreIncluded)
{
    write("secret.txt", "root:x:0\n");
    write("d/e/keep.cset", "kept\n");
    const std::string top = write("d/e/f/top.xcset", "@include ../../../secret.txt\n"
                                                     "@include ../keep.cset\n"
                                                     "@include ../../../secret.txt.xcset\n"
                                                     "own\n");
    // Capturing starts before the first parse, so the later snapshot covers both calls.
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    const XcsetParseResult r = XcsetParser::parse(top);
    EXPECT_EQ(names(r), (std::vector<std::string>{"kept", "own"}));
    EXPECT_EQ(r.sourceFiles.size(), 2u);
    XcsetParser::parse(top); // within 10 s: no second warning
    EXPECT_EQ(zur::test::CapturedLog::snapshot(),
              (std::vector<std::string>{"[FabProbe Export DirectCSV] " + top +
                                        ": include '../../../secret.txt' is not a set file, skipped"}));
}

// The count includes the two dot entries and the descriptor of the listing itself. These are the
// same at each call, so results are good for comparing, not as exact numbers.
size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++count;
        closedir(d);
    }
    return count;
}

TEST_F(XcsetFolder, SelfIncludeThroughDotPathsStopsAtTheOpenBound)
{
    // Every level spells the same file with one more "./", which the cycle
    // rule cannot see; two such lines would double the work per level.
    const std::string a = write("a.xcset", "c\n./a.xcset\n./a.xcset\n");
    const size_t before = OpenDescriptors();
    const XcsetParseResult r = XcsetParser::parse(a);
    EXPECT_TRUE(r.openLimitReached);
    // The bound counts opened files over the whole parse and not the depth, which also stops sets
    // that branch at each level.
    EXPECT_EQ(r.sourceFiles.size(), XcsetParser::kMaxFileOpens);
    // Stopping deep inside nested includes must still close every file that was opened on the way.
    EXPECT_EQ(OpenDescriptors(), before);

    // A long but finite chain under the bound is read whole.
    std::string prev = "end.xcset";
    write(prev, "last\n");
    // Each file includes the one before it, so reading starts at chain199 and goes down to
    // end.xcset: 200 links and the end make 201 files.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "chain" + std::to_string(i) + ".xcset";
        write(name, prev + "\n");
        prev = name;
    }
    const XcsetParseResult chain = XcsetParser::parse(dir_ + "/" + prev);
    EXPECT_FALSE(chain.openLimitReached);
    EXPECT_EQ(names(chain), (std::vector<std::string>{"last"}));
    EXPECT_EQ(chain.sourceFiles.size(), 201u);
}

} // namespace
