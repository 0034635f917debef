/*
 * Checks how zur::FieldSet reads a set file from disk and decides which types it covers.
 * LoadFromFile sorts the lines into maps keyed by section, for tokens, aliases and constants, and
 * keeps lines before the first header under default. isTypeOfInterest answers from these maps and
 * can also change them, since a matching wildcard section is copied to the type asked about. Tests
 * that read the entries of such a type must therefore ask about it first. The line parser helpers
 * are also tested directly.
 */
#include "sets/zur_field_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "sets/sets_test_support.h"
#include "sets/zur_set_file_parser.h"

namespace {

using zur::test::CapturedLog;
using Tokens = std::map<std::string, std::vector<std::string>>;
using Entries = std::map<std::string, std::map<std::string, std::string>>;

// Prefix of the messages from the meta line parser, used to build expected lines and to filter
// them out in DebugDumps.
const std::string kRule = "[zur_set_file_parser_check_custom_meta_field] ";

class FieldSetFileTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_WARNING); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    // Writes to the same cfg.fset on each call, which is why name_ is cfg. The check is EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    zur::FieldSet Load(const std::string& text)
    {
        zur::FieldSet set;
        EXPECT_TRUE(set.LoadFromFile(dir_.write("cfg.fset", text)));
        return set;
    }

    zur::test::SetFileDir dir_;
};

struct ReaderCase {
    const char* what;
    std::string text;
    Tokens tokens;
    // Keyed by the token without its anchors, with the new name as value, the reverse of the
    // name=token order in the file.
    Entries aliases;
    Entries constants;
    std::vector<std::string> log; // warnings and errors, in order
};

TEST_F(FieldSetFileTest, ReadsLinesIntoSections)
{
    // Each case states the whole state after loading. A comment is cut at '#' but blanks before it
    // stay, so "  abc  # note" gives "abc  ", and a header followed by a comment is no longer
    // taken as a header. A meta line that is used or dropped still creates its section with an
    // empty token list, while one with a misplaced or absent '=' is read again as a field line.
    const std::vector<ReaderCase> cases = {
        {"blanks before a comment stay",
         "  abc  # note\n\n   \n# only a comment\n",
         {{"default", {"abc  "}}},
         {},
         {},
         {}},
        {"a header with a comment is a field line", "[power] # x\n", {{"default", {"[power] "}}}, {}, {}, {}},
        {"empty pieces are dropped", "[a,,b]\nx\n", {{"a", {"x"}}, {"b", {"x"}}}, {}, {}, {}},
        {"pieces are not stripped", "[a, b]\n", {{"a", {}}, {" b", {}}}, {}, {}, {}},
        {"an empty header list has no effect", "[]\nx\n", {}, {}, {}, {}},
        {"alias with anchors", "b=^a$\n", {{"default", {"^a$"}}}, {{"default", {{"a", "b"}}}}, {}, {}},
        {"first '=' cuts", "a=b=c\n", {{"default", {"b=c"}}}, {{"default", {{"b=c", "a"}}}}, {}, {}},
        {"meta constant", "meta_field_add:k=v\n", {{"default", {}}}, {}, {{"default", {{"k", "v"}}}}, {}},
        {"meta alias of a built-in",
         "[t]\nmeta_field_alias:timestamp=ts\n",
         {{"t", {}}},
         {{"t", {{"timestamp", "ts"}}}},
         {},
         {}},
        {"empty value is dropped",
         "meta_field_add:k=\n",
         {{"default", {}}},
         {},
         {},
         {kRule + "error parsing line 'meta_field_add:k='"}},
        {"no '=' is a field line",
         "meta_field_add:k\n",
         {{"default", {"meta_field_add:k"}}},
         {},
         {},
         {kRule + "meta field line should include '=' character"}},
        {"'=' inside the prefix is a field line",
         "meta_field_add:=v\n",
         {{"default", {"v"}}},
         {{"default", {{"v", "meta_field_add:"}}}},
         {},
         {kRule + "invalid format: '=' before key end"}},
        {"later keys replace, tokens accumulate",
         "x\nmeta_field_add:k=1\ny\nmeta_field_add:k=2\n",
         {{"default", {"x", "y"}}},
         {},
         {{"default", {{"k", "2"}}}},
         {}},
        {"CRLF lines", "[t]\r\nx\r\n", {{"t", {"x"}}}, {}, {}, {}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, warnings of earlier cases would fail the exact log comparison below.
        CapturedLog::clear();
        zur::FieldSet set = Load(c.text);
        EXPECT_EQ(set.tokens_by_type_, c.tokens);
        EXPECT_EQ(set.meta_fields_aliases_by_type_, c.aliases);
        EXPECT_EQ(set.meta_fields_constants_by_type_, c.constants);
        EXPECT_EQ(CapturedLog::snapshot(), c.log);
        EXPECT_EQ(set.name_, "cfg");
    }
}

TEST(SetFileParser, MetaLineRule)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    set_file_parser_key_val_pair_t pair;
    bool ok = true;
    // These three calls are refused without a log line, as the exact snapshot below shows even at
    // debug level.
    EXPECT_FALSE(zur_set_file_parser_check_custom_meta_field(nullptr, "p:", pair, &ok));
    EXPECT_FALSE(zur_set_file_parser_check_custom_meta_field("x=y", "p:", pair, &ok));
    EXPECT_FALSE(zur_set_file_parser_check_custom_meta_field("p:k=v", "p:", pair, nullptr));
    EXPECT_TRUE(zur_set_file_parser_check_custom_meta_field("p:k=v=w", "p:", pair, &ok));
    EXPECT_TRUE(ok);
    EXPECT_STREQ(pair.key, "k");
    EXPECT_STREQ(pair.val, "v=w");
    // In p:k=v=w the prefix takes 2 characters and the first '=' after it is at position 3. The
    // key is what lies between, k, and the value is all that follows, v=w.
    const std::vector<std::string> debug = {
        kRule + "---------------------", kRule + "original line = 'p:k=v=w'", kRule + "prefix        = 'p:'",
        kRule + "prefix size   = 2",     kRule + "pos_equal     = 3",         kRule + "key           = 'k'",
        kRule + "val           = 'v=w'", kRule + "---------------------"};
    EXPECT_EQ(CapturedLog::snapshot(), debug);
    // Keys and values are cut to 255 characters.
    const std::string line = "p:" + std::string(300, 'k') + "=" + std::string(300, 'v');
    EXPECT_TRUE(zur_set_file_parser_check_custom_meta_field(line.c_str(), "p:", pair, &ok));
    EXPECT_EQ(std::string(pair.key), std::string(255, 'k'));
    EXPECT_EQ(std::string(pair.val), std::string(255, 'v'));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);

    // Only the ends are trimmed; the blank between a and b stays.
    EXPECT_EQ(trim_white_space_cpp_string(" \t\r\n\v\fa b\f "), "a b");
    EXPECT_EQ(get_cur_types(",a,,b, c,"), (std::vector<std::string>{"a", "b", " c"}));
}

TEST_F(FieldSetFileTest, CoverageOfTypes)
{
    // Empty or comment-only: every type.
    zur::FieldSet empty = Load("# nothing\n");
    EXPECT_TRUE(empty.types_of_interest_.empty());
    EXPECT_TRUE(empty.isTypeOfInterest("anything", {}));

    zur::FieldSet power = Load("[power]\n");
    EXPECT_TRUE(power.isTypeOfInterest("power", {}));
    // The second argument names the types nested in the first; holding a covered type is enough to
    // be covered.
    EXPECT_TRUE(power.isTypeOfInterest("board", {"power"}));
    EXPECT_FALSE(power.isTypeOfInterest("board", {"fan"}));

    // Lines before the first header cover every other type too.
    zur::FieldSet mixed = Load("x\n[power]\ny\n");
    EXPECT_TRUE(mixed.isTypeOfInterest("fan", {}));
    EXPECT_EQ(mixed.tokens_by_type_["default"], std::vector<std::string>{"x"});

    // A header naming "default" makes the entry too.
    zur::FieldSet named = Load("[power,default]\n");
    EXPECT_TRUE(named.isTypeOfInterest("fan", {}));
    // The default entry is left out of this list, though it covers fan above.
    EXPECT_EQ(named.types_of_interest_, std::vector<std::string>{"power"});
}

TEST_F(FieldSetFileTest, WildcardSectionsSortFirstAndReplaceTheConcreteEntries)
{
    zur::FieldSet set = Load("[pow*]\nx\nal=^v$\nmeta_field_add:k=w\n[power]\ny\nmeta_field_add:k=p\n");
    EXPECT_EQ(set.types_of_interest_, (std::vector<std::string>{"pow*", "power"}));
    // This call does more than answer: it copies the entries of pow* over those of power. The
    // token y and the constant k=p are gone afterwards, so the checks below depend on it coming
    // first.
    EXPECT_TRUE(set.isTypeOfInterest("power", {}));
    EXPECT_EQ(set.tokens_by_type_["power"], (std::vector<std::string>{"x", "^v$"}));
    EXPECT_EQ(set.meta_fields_constants_by_type_["power"], (std::map<std::string, std::string>{{"k", "w"}}));
    std::map<std::string, std::string> aliases;
    EXPECT_TRUE(set.getAliasesByTypeName("power", aliases));
    // The alias key has lost its anchors, while the token above is still ^v$.
    EXPECT_EQ(aliases, (std::map<std::string, std::string>{{"v", "al"}}));
    // The list of sections is not refreshed by the copy.
    EXPECT_EQ(set.types_of_interest_.size(), 2u);
    // No section names powder, so its entry is created by this call from pow*.
    EXPECT_TRUE(set.isTypeOfInterest("powder", {}));
    EXPECT_EQ(set.tokens_by_type_["powder"], (std::vector<std::string>{"x", "^v$"}));
    EXPECT_FALSE(set.isTypeOfInterest("fan", {}));
    EXPECT_FALSE(set.getAliasesByTypeName("fan", aliases));
}

TEST_F(FieldSetFileTest, NamesAndFailures)
{
    zur::FieldSet set;
    EXPECT_FALSE(set.LoadFromFile(dir_.path() + "/missing.fset"));
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{"Cannot open field set file " + dir_.path() + "/missing.fset"});
    EXPECT_TRUE(set.tokens_by_type_.empty());

    zur::FieldSet dotted;
    EXPECT_TRUE(dotted.LoadFromFile(dir_.write("b.c.fset", "x\n")));
    // Only the last extension is removed from the file name.
    EXPECT_EQ(dotted.name_, "b.c");
    // Loading again adds to the state.
    EXPECT_TRUE(dotted.LoadFromFile(dir_.write("d.fset", "y\n")));
    EXPECT_EQ(dotted.tokens_by_type_["default"], (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(dotted.name_, "d");
}

TEST_F(FieldSetFileTest, LinesThatAreNotTextAreLeftOut)
{
    // The length 6 is needed because a string built from the pointer alone would end at the null
    // character. The third line is one character over the limit, and the last line has no newline
    // but is still read.
    const std::string text =
        std::string("a\nb\0c\n", 6) + std::string(zur::sets::kMaxLineLength + 1, 'z') + "\nd";
    zur::FieldSet set = Load(text);
    EXPECT_EQ(set.tokens_by_type_["default"], (std::vector<std::string>{"a", "d"}));
    const std::vector<std::string> log = CapturedLog::snapshot();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("line 2 is not text"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("line 3 is longer than"), std::string::npos) << log[1];
}

TEST_F(FieldSetFileTest, DebugDumps)
{
    // Replaces the warning level set by the fixture, since the dumps are debug messages.
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    const std::string path = dir_.write("dump.fset", "[t]\nb=^a$\nmeta_field_add:k=v\n");
    zur::FieldSet set;
    ASSERT_TRUE(set.LoadFromFile(path));
    std::vector<std::string> log;
    // Messages of the meta line parser come between the dump lines, so those that start with its
    // prefix are left out before comparing.
    for (const std::string& line : CapturedLog::snapshot())
        if (line.rfind(kRule, 0) != 0) log.push_back(line);
    const std::vector<std::string> expected = {"fset file " + path,
                                               "[t]",
                                               "b=^a$",
                                               "meta_field_add:k=v",
                                               "-----------------------",
                                               "tokens_by_type_:",
                                               "\ttype = t:",
                                               "\t\t^a$",
                                               "meta_fields_aliases_by_type_:",
                                               "\ttype = t:",
                                               "\t\t key : a -> val : b",
                                               "meta_fields_constants_by_type_:",
                                               "\ttype = t:",
                                               "\t\t key : k -> val : v"};
    EXPECT_EQ(log, expected);
}

} // namespace
