/*
 * Feeds INI texts to the parser and compares the return value, the sections and the diagnostics
 * with a table of expected results. Further tests reuse one object for several parses, to show
 * what stays and what is replaced, and check the written text, saving and loading through a
 * temporary directory, and the string helpers. The last test inspects the built shared library for
 * its dependencies.
 */
#include "inikit/inikit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Sections = Inikit::SectionMap;

struct ExpectedMessage {
    uint32_t level;
    uint64_t line;
    std::string text;
};

// Compares two different types, so the tests wrap it in EXPECT_TRUE and print the messages with
// describe() on failure.
bool operator==(const Inikit::Message& a, const ExpectedMessage& b)
{
    return a.level == b.level && a.line == b.line && a.text == b.text;
}

// Gives one line per message as level@line:text, for example "0@2:Empty key found".
std::string describe(const std::vector<Inikit::Message>& messages)
{
    std::string out;
    for (const auto& m : messages)
        out += std::to_string(m.level) + "@" + std::to_string(m.line) + ":" + m.text + "\n";
    return out;
}

struct ParseCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string text;
    // In the table false goes with at least one message and true with none, whatever the level.
    bool result;
    Sections sections;
    std::vector<ExpectedMessage> messages;
};

class InikitParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InikitParse, SectionsAndDiagnostics)
{
    const ParseCase& c = GetParam();
    Inikit ini;
    std::istringstream in(c.text);
    EXPECT_EQ(ini.parse(in), c.result);
    EXPECT_EQ(ini.sections(), c.sections);
    // Stops here on a different count, so the loop below cannot index past the end of the
    // messages.
    ASSERT_EQ(ini.messages().size(), c.messages.size()) << describe(ini.messages());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_TRUE(ini.messages()[i] == c.messages[i]) << describe(ini.messages());
    }
}

// A pair before any header opens "default", so a later [default] is reported as a duplicate but
// still takes pairs. A header with a blank in its name leaves no current section, and x and y are
// dropped until [c]; a header without its bracket leaves the old section in force, so b joins s.
// An escaped quote does not end a quoted value and keeps its backslash. An opening quote without a
// partner is removed, and the text after ';' then stays in the value.
const ParseCase kParseCases[] = {
    {"PairBeforeHeaderThenDefaultHeader",
     "a = 1\n[default]\nb = 2\n",
     false,
     {{"default", {{"a", "1"}, {"b", "2"}}}},
     {{0, 2, "Section 'default' already exists"}}},
    {"NamesAndKeysLowerCasedValuesKeepCase",
     "[Main]\nName = Value\n",
     true,
     {{"main", {{"name", "Value"}}}},
     {}},
    {"HeaderWithBlankDropsPairsUntilValidHeader",
     "[a b]\nx = 1\ny = 2\n[c]\nz = 3\n",
     false,
     {{"c", {{"z", "3"}}}},
     {{1, 1, "Section name cannot contain whitespace characters: 'a b'"},
      {0, 2, "Key 'x' found outside of any section"},
      {0, 3, "Key 'y' found outside of any section"}}},
    {"HeaderWithoutBracketKeepsCurrentSection",
     "[s]\na = 1\n[broken\nb = 2\n",
     false,
     {{"s", {{"a", "1"}, {"b", "2"}}}},
     {{1, 3, "Section header missing closing bracket ']'"}}},
    {"TextAfterBracketIgnored", "  [Sec] trailing words\nk=v\n", true, {{"sec", {{"k", "v"}}}}, {}},
    {"EmptySectionName", "[]\nk = v\n", true, {{"", {{"k", "v"}}}}, {}},
    {"HeaderWithoutPairsMakesEmptySection", "[empty]\n", true, {{"empty", {}}}, {}},
    {"InlineCommentsCut",
     "a = one ; comment\nb = two# hash\nc = \"x;y#z\" after\n",
     true,
     {{"default", {{"a", "one"}, {"b", "two"}, {"c", "x;y#z"}}}},
     {}},
    {"SingleQuoteWithEscapedQuote",
     "a = 'it\\'s here' tail\nb = \"open only ; kept\nc = 'mixed\"quote'\n",
     true,
     {{"default", {{"a", "it\\'s here"}, {"b", "open only ; kept"}, {"c", "mixed\"quote"}}}},
     {}},
    {"QuotedValueKeepsInnerBlanks", "a = \"  padded  \"\n", true, {{"default", {{"a", "  padded  "}}}}, {}},
    {"MalformedPairs",
     "a =\n= v\nnoequals\nMy Key = 1\n",
     false,
     {{"default", {{"a", ""}}}},
     {{0, 2, "Empty key found"},
      {0, 3, "Missing '=' character"},
      {0, 4, "Key cannot contain whitespace characters: 'my key'"}}},
    {"DuplicateKeySecondWins",
     "[s]\nk = 1\nK = 2\n",
     false,
     {{"s", {{"k", "2"}}}},
     {{0, 3, "Key 'k' already exists in section 's'"}}},
    {"CrLfLikeLf", "[s]\r\nk = v\r\n\r\n# c\r\n", true, {{"s", {{"k", "v"}}}}, {}},
    {"CommentsAndBlankLinesCountLines",
     "# one\n; two\n\n   \n[s]\nbad\n",
     false,
     {{"s", {}}},
     {{0, 6, "Missing '=' character"}}},
    {"LastLineWithoutNewline", "k = v", true, {{"default", {{"k", "v"}}}}, {}},
    {"ValueWithInnerEquals", "url = a=b=c\n", true, {{"default", {{"url", "a=b=c"}}}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, InikitParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(Inikit, SecondParseAddsToSectionsAndReplacesMessages)
{
    Inikit ini;
    std::istringstream first("[s]\nk = 1\nbad\n");
    EXPECT_FALSE(ini.parse(first));
    ASSERT_EQ(ini.messages().size(), 1u);

    // Line numbers start again at 1, and the repeated header and key are judged against the
    // sections left by the first parse. The value of k goes from 1 to 2.
    std::istringstream second("[s]\nk = 2\n[t]\nj = 3\n");
    EXPECT_FALSE(ini.parse(second));
    const Sections expected = {{"s", {{"k", "2"}}}, {"t", {{"j", "3"}}}};
    EXPECT_EQ(ini.sections(), expected);
    ASSERT_EQ(ini.messages().size(), 2u) << describe(ini.messages());
    EXPECT_TRUE(ini.messages()[0] == (ExpectedMessage{0, 1, "Section 's' already exists"}));
    EXPECT_TRUE(ini.messages()[1] == (ExpectedMessage{0, 2, "Key 'k' already exists in section 's'"}));

    // A text without problems empties the message list, even though the object still holds the
    // earlier sections.
    std::istringstream clean("[u]\nx = y\n");
    EXPECT_TRUE(ini.parse(clean));
    EXPECT_TRUE(ini.messages().empty());
}

TEST(Inikit, WriteGoldenDefaultFirstThenByName)
{
    Inikit ini;
    // The input order is deliberately wrong: "default" comes last and z before y. Output puts
    // "default" first and sorts the other sections and the keys by name; the empty section x keeps
    // its header and blank line.
    std::istringstream in("[zeta]\nb = 2\n[alpha]\nz = last\ny = first\n[x]\n[default]\na = 1\n");
    ASSERT_TRUE(ini.parse(in)) << describe(ini.messages());
    std::ostringstream out;
    EXPECT_TRUE(ini.write(out));
    EXPECT_EQ(out.str(), R"([default]
a = 1

[alpha]
y = first
z = last

[x]

[zeta]
b = 2

)");
}

TEST(Inikit, WriteOfTheSimplestFile)
{
    Inikit ini;
    std::istringstream in("a = 1\n[x]\nb = 2\n");
    ASSERT_TRUE(ini.parse(in));
    std::ostringstream out;
    ini.write(out);
    EXPECT_EQ(out.str(), "[default]\na = 1\n\n[x]\nb = 2\n\n");
}

class InikitFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/inikit_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(InikitFile, SaveThenLoadRoundTrips)
{
    Inikit ini;
    // Comments, quotes and upper-case key names are lost in parsing, so the round trip is judged
    // by the sections and not against this text.
    std::istringstream in("top = level\n[Net]\nHost = example ; note\nport=\"80\"\n[empty]\n");
    ASSERT_TRUE(ini.parse(in)) << describe(ini.messages());
    const std::string path = dir_ + "/conf.ini";
    ASSERT_TRUE(ini.save(path));

    Inikit again;
    EXPECT_TRUE(again.load(path)) << describe(again.messages());
    EXPECT_EQ(again.sections(), ini.sections());

    // The written text is a fixed point.
    std::ostringstream a, b;
    ini.write(a);
    again.write(b);
    EXPECT_EQ(a.str(), b.str());
}

TEST_F(InikitFile, LoadMissingFileGivesOneMessage)
{
    Inikit ini;
    std::istringstream in("[keep]\nk = v\n");
    ASSERT_TRUE(ini.parse(in));
    const std::string path = dir_ + "/missing.ini";
    EXPECT_FALSE(ini.load(path));
    ASSERT_EQ(ini.messages().size(), 1u);
    EXPECT_TRUE(ini.messages()[0] == (ExpectedMessage{1, 0, "Failed to open file: " + path}));
    // A failed load leaves the sections from the earlier parse alone.
    EXPECT_EQ(ini.sections().count("keep"), 1u);
}

TEST_F(InikitFile, SaveFailuresAreReported)
{
    Inikit ini;
    std::istringstream in("k = v\n");
    ASSERT_TRUE(ini.parse(in));
    // save() does not create missing directories. Failure shows in the return value, with no
    // message added.
    EXPECT_FALSE(ini.save(dir_ + "/no/such/dir/x.ini"));
    EXPECT_TRUE(ini.messages().empty());
    // Opening /dev/full succeeds but writing to it fails for lack of space, so this covers an
    // error that comes after the open. It is skipped where the device is not writable.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(ini.save("/dev/full"));
    }
}

TEST(Inikit, StaticHelpers)
{
    // The six kinds of blank are stripped from both ends, while the one inside stays.
    EXPECT_EQ(Inikit::trim(" \t\r\n\v\fx y\f\v\n\r\t "), "x y");
    EXPECT_EQ(Inikit::trim(" \t \n"), "");
    EXPECT_EQ(Inikit::trim(""), "");
    EXPECT_EQ(Inikit::to_lower("MiXeD-09_Z"), "mixed-09_z");
    EXPECT_FALSE(Inikit::has_whitespace("abc"));
    for (const char* s : {"a b", "a\tb", "a\nb", "a\vb", "a\fb", "a\rb"})
        EXPECT_TRUE(Inikit::has_whitespace(s)) << s;
    EXPECT_EQ(Inikit::DEFAULT_SECTION_NAME, "default");
}

// The library stands alone: it needs nothing of the engine.
TEST(Inikit, LibraryDependsOnNothingOfTheEngine)
{
    const std::string lib = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libinikit.so";
    ASSERT_TRUE(std::filesystem::exists(lib)) << lib;
    // The error output is merged in, so a readelf that fails explains itself in the assertion
    // text.
    FILE* pipe = popen(("readelf -d " + lib + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    // Without this check an empty or failed listing would pass the next one, which looks for the
    // absence of a name.
    EXPECT_NE(text.find("NEEDED"), std::string::npos) << text;
    EXPECT_EQ(text.find("zur"), std::string::npos) << text;
}

} // namespace
