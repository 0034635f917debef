/*
 * Checks how the text of a counter set file becomes a zur_counter_set_t: which schema counters it
 * selects, which captions they get, what is logged and which meta fields result. Most tests build
 * a schema, hand it over with a file path or a token array, and read the outcome from the skip
 * flags, filtered_size and the captured log. The log capture is shared global state, so the
 * fixture installs it before a test and removes it afterwards. Sets and token arrays are released
 * separately by the test that made them.
 */
#include "sets/zur_cset_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_log.h"
#include "sets/sets_test_support.h"

namespace {

using zur::test::CapturedLog;
using zur::test::CountersSchemaBuilder;

// "name" or "name:caption" of every selected element, in order.
std::vector<std::string> Selection(const zur_counter_set_t* set)
{
    std::vector<std::string> selected;
    uint64_t count = 0;
    for (uint64_t i = 0; i < set->num_elements; ++i) {
        if (set->skip[i]) continue;
        ++count;
        std::string text = set->elements[i].name;
        // The caption is null for an element without one, so the colon appears only when a token
        // supplied a caption.
        if (set->elements[i].caption) text += std::string(":") + set->elements[i].caption;
        selected.push_back(text);
    }
    // Counting again from the skip flags makes each caller of Selection also check that the stored
    // total agrees with them.
    EXPECT_EQ(count, set->filtered_size);
    return selected;
}

class CsetFileTest : public ::testing::Test {
protected:
    // Tests that look for lower-severity messages install the capture again with a more detailed
    // level.
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_WARNING); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    // The names put x nowhere (abc, yz), first (xab), last (abx) and first in upper case (Xyz), so
    // plain, anchored and case-blind matches give different selections.
    CountersSchemaBuilder counters_{{{"abc"}, {"xab"}, {"abx"}, {"yz"}, {"Xyz"}}};
    zur::test::SetFileDir dir_;
};

TEST_F(CsetFileTest, TokensSelectAndCaption)
{
    // A plain array, so that the first case below can build its expected vector from the pointer
    // pair {all, all + 5}.
    const std::string all[] = {"abc", "xab", "abx", "yz", "Xyz"};
    // Two rows need care. With "c1=^x" before "c2==x", xab and Xyz match the first token and keep
    // c1, while abx matches only the second and gets c2. With "x" and "-y", Xyz contains x but is
    // still left out because the other token excludes y, and abc comes in because it has no y.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> selected;
        // Counts log lines, not bad tokens: two malformed tokens checked against five counters
        // give 10.
        size_t parse_errors;
    } cases[] = {
        {"comments, blanks and sections select all", "# c\n\n  [sec]\n \t\n", {all, all + 5}, 0},
        {"anywhere, any case", "x\n", {"xab", "abx", "Xyz"}, 0},
        {"anchored at the start", "^x # first\n", {"xab", "Xyz"}, 0},
        {"anchored at the end", "  x$\n", {"abx"}, 0},
        {"a caption", "c=x\n", {"xab:c", "abx:c", "Xyz:c"}, 0},
        {"'=' at the ends is ignored", "=x\nx=\n", {"xab", "abx", "Xyz"}, 0},
        {"the first selecting token sets the caption", "c1=^x\nc2==x\n", {"xab:c1", "abx:c2", "Xyz:c1"}, 0},
        {"an exclusive-only token selects what it does not exclude", "x\n-y\n", {"abc", "xab", "abx"}, 0},
        {"inclusive and exclusive parts", "a+b-x\n", {"abc"}, 0},
        {"more than two pieces are reported per element", "a=b=c\n===\n", {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Warnings left from an earlier case would otherwise be added to this case's count.
        CapturedLog::clear();
        const std::string path = dir_.write("t.cset", c.text);
        zur_counter_set_t* set = zur_schema_to_counter_set(counters_.schema(), path.c_str());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(Selection(set), c.selected);
        EXPECT_STREQ(set->name, path.c_str());
        EXPECT_EQ(CapturedLog::count_prefix("Unable to parse counterset token "), c.parse_errors);
        zur_free_counter_set(set);
    }
}

// A null path stands for "no file": the set is called "default" and all counters are selected.
// With a file, the path itself becomes the name.
TEST_F(CsetFileTest, ElementsFollowTheSchema)
{
    // Three shapes of counter: one with the builder's defaults, a 16-byte string, and one that
    // must come out as an index.
    CountersSchemaBuilder schema(
        {{"a"}, {"name", ZUR_DATA_TYPE_STRING, 16}, {"key", ZUR_DATA_TYPE_UINT64, 8, 1}});
    zur_counter_set_t* set = zur_schema_to_counter_set(schema.schema(), nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->name, "default");
    ASSERT_EQ(set->num_elements, 3u);
    const zur_counter_group_t* group = schema.schema()->groups[0];
    for (uint64_t i = 0; i < 3; ++i) {
        const zur_counter_set_element_t& e = set->elements[i];
        // Offsets in the set are the schema's offsets shifted by 16. A counter at schema offset 0
        // is therefore found at 16, and the next 8-byte one at 24, as the printed set in the last
        // test shows.
        EXPECT_EQ(e.offset, group->counters[i]->offset + 16u);
        EXPECT_EQ(e.name_len, strlen(e.name));
        EXPECT_STREQ(e.description, "about");
        EXPECT_EQ(e.counting_type, static_cast<uint32_t>(ZUR_COUNTING_DELTA));
        EXPECT_EQ(e.string_format, static_cast<uint32_t>(ZUR_STRING_FORMAT_DECIMAL));
    }
    EXPECT_EQ(set->elements[1].field_type, static_cast<uint32_t>(ZUR_DATA_TYPE_STRING));
    EXPECT_EQ(set->elements[1].length, 16u);
    EXPECT_TRUE(set->elements[2].index);
    EXPECT_EQ(set->filtered_size, 3u);
    EXPECT_STREQ(zur_counter_set_set_name(set, "renamed"), "renamed");
    EXPECT_STREQ(set->name, "renamed");
    zur_free_counter_set(set);
    // Freeing null has to be harmless, so callers may free the result of a failed build without
    // checking it.
    zur_free_counter_set(nullptr);
}

TEST_F(CsetFileTest, AnUnreadableFileExportsEverything)
{
    // The fixture's level admits warnings and worse; informational messages have to be captured
    // here too.
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const std::string path = dir_.path() + "/missing.cset";
    zur_counter_set_t* set = zur_schema_to_counter_set(counters_.schema(), path.c_str());
    ASSERT_NE(set, nullptr);
    // A file that cannot be opened does not fail the build. It acts like a file without tokens, so
    // all five counters are selected.
    EXPECT_EQ(set->filtered_size, 5u);
    // Comparing the whole snapshot also proves that nothing else was logged.
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"Cannot open counterset file '" + path + "'",
                                        "Cannot open '" + path + "', will export whole counter set."}));
    zur_free_counter_set(set);
}

TEST_F(CsetFileTest, ReaderKeepsTokensAndMetaLines)
{
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    // One token and seven meta lines. The alias for source has an empty value and is dropped with
    // a warning, which leaves six meta fields. Of these, missing, type and xab are hidden, so
    // three are shown: ts, alias_abc and site.
    const std::string path = dir_.write("m.cset", "x # t\n"
                                                  "meta_field_alias:timestamp=ts\n"
                                                  "meta_field_alias:abc=alias_abc\n"
                                                  "meta_field_alias:missing=gone\n"
                                                  "meta_field_alias:source=\n"
                                                  "meta_field_add:type=v\n"
                                                  "meta_field_add:site=s1\n"
                                                  "meta_field_add:xab=1\n");
    zur_counter_set_t* set = zur_schema_to_counter_set(counters_.schema(), path.c_str());
    ASSERT_NE(set, nullptr);
    // Grouped by topic and not by time of logging; the checks below map each logged line to its
    // entry here.
    const std::vector<std::string> expected_log = {
        "Tokens from file '" + path + "':", path + "[0] = x",
        "[zur_set_file_parser_check_custom_meta_field] error parsing line 'meta_field_alias:source='",
        "[counter_set] meta_field 'type' will not be shown during export. A counter with the same name "
        "already "
        "exists!",
        "[counter_set] meta_field 'xab' will not be shown during export. A counter with the same name "
        "already "
        "exists!"};
    std::vector<std::string> log = CapturedLog::snapshot();
    // The parse warning comes while reading, before the token list.
    ASSERT_EQ(log.size(), expected_log.size());
    EXPECT_EQ(log[0], expected_log[2]);
    EXPECT_EQ(log[1], expected_log[0]);
    EXPECT_EQ(log[2], expected_log[1]);
    EXPECT_EQ(log[3], expected_log[3]);
    EXPECT_EQ(log[4], expected_log[4]);

    ASSERT_EQ(set->num_meta_fields, 6u);
    const zur_counter_set_meta_field_t* m = set->meta_fields;
    // The type number tells the kinds apart: 1 for an alias of a built-in field such as the
    // timestamp, 0 for an alias of a counter, 2 for an added constant.
    EXPECT_EQ(m[0].type, 1u);
    EXPECT_EQ(m[0].meta_field, ZUR_CSET_META_TIMESTAMP);
    EXPECT_STREQ(m[0].name, "ts");
    EXPECT_FALSE(m[0].hidden);
    EXPECT_EQ(m[1].type, 0u);
    EXPECT_STREQ(m[1].counter_name, "abc");
    EXPECT_STREQ(m[1].element.name, "alias_abc");
    // The alias has an element of its own with the counter's offset, so both names lead to the
    // same value in the data.
    EXPECT_EQ(m[1].element.offset, set->elements[0].offset);
    EXPECT_FALSE(m[1].hidden); // found, although abc itself is not selected
    EXPECT_STREQ(m[2].counter_name, "missing");
    // An alias for an unknown counter stays in the list and is marked hidden, so code that walks
    // meta_fields must look at the flag.
    EXPECT_TRUE(m[2].hidden);
    EXPECT_EQ(m[3].type, 2u);
    EXPECT_STREQ(m[3].name, "type");
    // Hidden although none of the five counters is called type; the name is treated as taken, just
    // like xab below.
    EXPECT_TRUE(m[3].hidden);
    EXPECT_STREQ(m[4].name, "site");
    EXPECT_STREQ(m[4].value, "s1");
    EXPECT_EQ(m[4].value_len, 2u);
    EXPECT_FALSE(m[4].hidden);
    EXPECT_TRUE(m[5].hidden);
    EXPECT_EQ(set->num_shown_meta_fields, 3u);
    zur_free_counter_set(set);
}

TEST_F(CsetFileTest, SetsFromTokens)
{
    // An empty or null token array selects nothing, whereas a file without tokens selects
    // everything.
    zur_string_array_t* tokens = zur_init_string_array();
    zur_counter_set_t* none = zur_schema_and_tokens_to_counter_set(counters_.schema(), "n", tokens);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->filtered_size, 0u);
    // A skipped element is filled in only partly: it has no description and length 0, though its
    // name and offset are set, as the printed set shows.
    EXPECT_EQ(none->elements[0].description, nullptr);
    EXPECT_EQ(none->elements[0].length, 0u);
    zur_free_counter_set(none);
    zur_counter_set_t* null_tokens = zur_schema_and_tokens_to_counter_set(counters_.schema(), "n", nullptr);
    EXPECT_EQ(null_tokens->filtered_size, 0u);
    EXPECT_TRUE(Selection(null_tokens).empty());
    zur_free_counter_set(null_tokens);
    EXPECT_EQ(zur_schema_and_tokens_to_counter_set(counters_.schema(), nullptr, tokens), nullptr);

    // Takes the address of the pointer, so the call can replace the array; go on using the
    // variable and not an older copy of it.
    ASSERT_TRUE(zur_append_string_array(&tokens, "k=^a"));
    zur_counter_set_t* set = zur_schema_and_tokens_to_counter_set(counters_.schema(), "n", tokens);
    EXPECT_EQ(Selection(set), (std::vector<std::string>{"abc:k", "abx:k"}));
    EXPECT_EQ(set->num_meta_fields, 0u);
    zur_free_counter_set(set);
    // The set does not take over the tokens: the same array was used again after the first set had
    // been freed.
    zur_free_string_array(tokens);
}

TEST_F(CsetFileTest, PrintsAtDebugLevel)
{
    CountersSchemaBuilder schema({{"a"}, {"b"}});
    zur_string_array_t* tokens = zur_init_string_array();
    zur_append_string_array(&tokens, "cap=b");
    zur_counter_set_t* set = zur_schema_and_tokens_to_counter_set(schema.schema(), "p", tokens);
    // Installed after the set is built, so that messages from building it stay out of the
    // comparison.
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    print_counter_set(set);
    // Skipped elements are printed too, so a appears with skip = 1 while filtered_size is 1. The
    // caption line is left out where there is no caption.
    const std::vector<std::string> expected = {"[PRINT COUNTER SET]",
                                               "name: p",
                                               "filtered_size = 1",
                                               "    elem: 0",
                                               "      name         = a",
                                               "      skip         = 1",
                                               "      name_len     = 1",
                                               "      offset       = 16",
                                               "      field_type   = UINT64",
                                               "    elem: 1",
                                               "      name         = b",
                                               "      caption      = cap",
                                               "      skip         = 0",
                                               "      name_len     = 1",
                                               "      offset       = 24",
                                               "      field_type   = UINT64",
                                               " "};
    EXPECT_EQ(CapturedLog::snapshot(), expected);
    zur_free_counter_set(set);
    zur_free_string_array(tokens);
}

} // namespace
