/*
 * Checks how DataPageFilter turns six comma lists and two scope files into rules, and which data
 * pages those rules let through. Outcomes are read from the return values, the parsed sets and the
 * captured log, so the message texts are part of what is checked. The base fixture captures the
 * log, one derived fixture adds a directory for scope files, and another adds a type system with a
 * counting lookup. Pages are built, damaged where needed, copied to an exact-size buffer and
 * handed to ShouldExport. The captured log is shared by the steps of a test, so it is cleared
 * before a message is counted afresh.
 */
#include "data/zur_data_page_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/captured_log.h"
#include "../data/data_file_test_support.h"
#include "../data/page_builder.h"
#include "data/zur_type_system.h"

namespace {

using namespace std::string_literals;
using zur::exporter::DataPageFilter;
using zur::test::CapturedLog;
using zur::test::PageBuilder;
using zur::test::TempDir;
using ContentType = DataPageFilter::ContentType;
using TextSet = DataPageFilter::TextSet;

// Logged puts this in front of its argument, so expected texts in the tests begin after it.
const std::string kTag = "[data page filter] ";

// Restores ZUR_HOST_NAME when the test ends.
class HostNameOverride {
public:
    // Must be created before the test changes the variable, since it saves the value found at this
    // moment.
    HostNameOverride()
    {
        const char* saved = getenv("ZUR_HOST_NAME");
        had_ = saved != nullptr;
        // Copied at once, because a later setenv or unsetenv may change the text that getenv
        // points to.
        if (saved) saved_ = saved;
    }
    ~HostNameOverride()
    {
        if (had_)
            setenv("ZUR_HOST_NAME", saved_.c_str(), 1);
        else
            unsetenv("ZUR_HOST_NAME");
    }
    void set(const char* value) { setenv("ZUR_HOST_NAME", value, 1); }
    void unset() { unsetenv("ZUR_HOST_NAME"); }

private:
    // Tells an unset variable from one set to empty text; the destructor unsets the first and sets
    // the second.
    bool had_ = false;
    std::string saved_;
};

// Takes the lists in the order of the filter's constructor, so short brace lists in the tests are
// read by position: first allowed tags, second excluded tags, third and fourth scope, then the two
// files, seventh allowed types and eighth excluded types.
struct Lists {
    Lists(std::string at = "", std::string et = "", std::string as = "", std::string es = "",
          std::string af = "", std::string ef = "", std::string aty = "", std::string ety = "")
        : allowed_tags(std::move(at)), excluded_tags(std::move(et)), allowed_scope(std::move(as)),
          excluded_scope(std::move(es)), allowed_file(std::move(af)), excluded_file(std::move(ef)),
          allowed_types(std::move(aty)), excluded_types(std::move(ety))
    {
    }
    std::string allowed_tags, excluded_tags, allowed_scope, excluded_scope, allowed_file, excluded_file,
        allowed_types, excluded_types;
};

// Gives the filter the label "[test] ", which its messages carry after the common tag. Expected
// texts for filters made here need that label; filters built directly have their own or none.
DataPageFilter Make(const Lists& l, bool cache = false)
{
    return DataPageFilter(l.allowed_tags, l.excluded_tags, l.allowed_scope, l.excluded_scope, l.allowed_file,
                          l.excluded_file, l.allowed_types, l.excluded_types, "[test] ", cache);
}

class DataPageFilterTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    // Takes the capturing function out again, so that logging after the test does not reach it.
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }

    static size_t Logged(const std::string& text) { return CapturedLog::count(kTag + text); }
    // Counts filter messages of whatever text, which lets a test show that a decision was made
    // silently.
    static size_t FilterMessages() { return CapturedLog::matching(kTag).size(); }
};

// ---------------------------------------------------------------- lists

TEST_F(DataPageFilterTest, CommaListsTrimBlanksDropEmptyPiecesAndCollapseRepeats)
{
    EXPECT_TRUE(DataPageFilter::ParseCommaSeparatedList("").empty());
    EXPECT_EQ(DataPageFilter::ParseCommaSeparatedList(" nic ,, \tdisk\t,nic,,"), (TextSet{"nic", "disk"}));
    // Only the ends of a piece are trimmed and case is kept, so a blank inside a name survives.
    EXPECT_EQ(DataPageFilter::ParseCommaSeparatedList("a b, Nic"), (TextSet{"a b", "Nic"}));
}

TEST_F(DataPageFilterTest, PatternSetsSortValuesIntoExactPrefixSuffixAndAll)
{
    // Only a star at either end makes a pattern, and the one at the end of the value is looked at
    // first: "*x*" becomes the prefix "*x" and "**" the prefix "*". A star in the middle is an
    // ordinary character, EMPTY stands for the empty name, and lower-case "all" is a plain name.
    const DataPageFilter::PatternSets sets(
        TextSet{"pre*", "*suf", "plain", "EMPTY", "a*b", "**", "*x*", "all"}, false);
    EXPECT_EQ(sets.exactNames, (TextSet{"plain", "", "a*b", "all"}));
    EXPECT_EQ(sets.prefixes, (TextSet{"pre", "*", "*x"}));
    EXPECT_EQ(sets.suffixes, (TextSet{"suf"}));
    EXPECT_FALSE(sets.matchAll);
    EXPECT_FALSE(sets.isEmpty);

    // "*z" matches through the prefix "*" that came from "**", and the empty value through EMPTY.
    // "sufx" fails because a suffix has to stand at the end.
    const struct {
        const char* value;
        bool match;
    } cases[] = {
        {"pre", true},    {"prefix", true}, {"Pre", false},  {"suf", true},
        {"my_suf", true}, {"sufx", false},  {"plain", true}, {"plain2", false},
        {"", true},       {"a*b", true},    {"ab", false},   {"*z", true},
        {"*xyz", true},   {"all", true},    {"ALL", false},  {"other", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sets.IsMatch(c.value), c.match) << c.value;

    // Either spelling alone switches to matching everything. Such a set is not empty, which keeps
    // it distinct from a list that was not configured.
    for (const char* all : {"*", "ALL"}) {
        const DataPageFilter::PatternSets every(TextSet{all}, false);
        EXPECT_TRUE(every.matchAll);
        EXPECT_FALSE(every.isEmpty);
        EXPECT_TRUE(every.IsMatch("anything"));
        EXPECT_EQ(every.ToString(), "ALL");
    }
    EXPECT_TRUE(DataPageFilter::PatternSets(TextSet{}, false).isEmpty);
    // The text gives exact names first, then prefixes and suffixes with their stars put back. The
    // empty name is written as EMPTY again, so it stays visible.
    EXPECT_EQ(DataPageFilter::PatternSets(TextSet{"b", "EMPTY", "p*", "*s"}, false).ToString(),
              "EMPTY, b, p*, *s");
}

TEST_F(DataPageFilterTest, ContentTypeKeywordsInAnyCase)
{
    // One keyword can stand for several types: opaque_events also brings in the OTLP logs, since
    // those travel in opaque events. That is why three types come from two words.
    auto spec = DataPageFilter::ParseContentTypes(" METRICS , opaque_events ");
    EXPECT_EQ(spec.types, (DataPageFilter::ContentTypeSet{ContentType::CntxMetrics, ContentType::OpaqueEvents,
                                                          ContentType::OtlpLogs}));
    EXPECT_TRUE(spec.eventTypes.empty());
    EXPECT_FALSE(spec.all);

    spec = DataPageFilter::ParseContentTypes("Otlp_Logs,Cntx");
    EXPECT_EQ(spec.types, (DataPageFilter::ContentTypeSet{ContentType::OtlpLogs, ContentType::CntxMetrics}));

    // EVENTS turns into the event type pattern ALL. Words that are no keyword are kept as event
    // type names exactly as written, so EMPTY and Empty stay two entries at this stage.
    spec = DataPageFilter::ParseContentTypes("EVENTS,port_*,EMPTY,Empty");
    EXPECT_TRUE(spec.types.empty());
    EXPECT_EQ(spec.eventTypes, (TextSet{"ALL", "port_*", "EMPTY", "Empty"}));

    // The words for everything are matched by case, unlike the content type keywords: lower-case
    // "all" does not set the flag.
    EXPECT_TRUE(DataPageFilter::ParseContentTypes("*").all);
    EXPECT_TRUE(DataPageFilter::ParseContentTypes("ALL").all);
    EXPECT_FALSE(DataPageFilter::ParseContentTypes("all").all);

    // Naming all events next to a content type keeps both, and the text shows the content types
    // first and the event patterns after them.
    const DataPageFilter filter("", "", "", "", "", "", "opaque_events,events", "", nullptr, false);
    EXPECT_TRUE(filter.AllowedEventTypes().matchAll);
    EXPECT_EQ(
        DataPageFilter::ContentTypesToString(filter.AllowedContentTypes(), filter.AllowedEventTypes(), false),
        "OTLP_LOGS, OPAQUE_EVENTS, EVENTS: ALL");
    // EMPTY gets its meaning only here, when the parsed event types become a pattern set and it
    // turns into the empty name.
    const DataPageFilter prefixed("", "", "", "", "", "", "port_*,EMPTY", "", nullptr, false);
    EXPECT_EQ(prefixed.AllowedEventTypes().prefixes, (TextSet{"port_"}));
    EXPECT_EQ(prefixed.AllowedEventTypes().exactNames, (TextSet{""}));
}

TEST_F(DataPageFilterTest, SelfStandsForTheHostNameInScopeListsOnly)
{
    // Restores the variable even when the ASSERT further down ends the test early.
    HostNameOverride host;
    host.set("node7");
    DataPageFilter filter("SELF", "", "SELF,other", "", "", "", "SELF", "", nullptr, false);
    EXPECT_EQ(filter.AllowedScope().exactNames, (TextSet{"node7", "other"}));
    EXPECT_TRUE(filter.AllowedTags().isEmpty);
    EXPECT_TRUE(filter.AllowedEventTypes().isEmpty);
    // Two messages: one from the tag list and one from the event type list, which reports the
    // skipped word with the same text.
    EXPECT_EQ(Logged("Skipped value 'SELF' - not supported for tag filtering"), 2u);

    CapturedLog::clear();
    host.set(""); // the lookup yields nothing
    filter = DataPageFilter("", "", "SELF", "", "", "", "", "", nullptr, false);
    EXPECT_TRUE(filter.AllowedScope().isEmpty);
    EXPECT_EQ(Logged("Skipped value 'SELF' - failed to get hostname"), 1u);

    // With the variable gone the system's own name is used, cut at its first dot: "node7.lab"
    // would give "node7".
    host.unset();
    char system_name[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // is cut.
    ASSERT_EQ(gethostname(system_name, sizeof system_name - 1), 0);
    std::string expected(system_name);
    expected = expected.substr(0, expected.find('.'));
    filter = DataPageFilter("", "", "SELF", "Self", "", "", "", "", nullptr, false);
    EXPECT_EQ(filter.AllowedScope().exactNames, (TextSet{expected}));
    // The keyword is matched by case, so "Self" remains an ordinary source name.
    EXPECT_EQ(filter.ExcludedScope().exactNames, (TextSet{"Self"}));
}

TEST_F(DataPageFilterTest, PassAllAndSkipAllFlags)
{
    // The two flags are worked out separately and can both be true, as the row with "*" in both
    // tag lists shows. One excluded list that covers everything is enough for skip-all, while a
    // single narrower allowed list, such as "nic" or "cntx", prevents pass-all.
    const struct {
        Lists lists;
        bool pass_all;
        bool skip_all;
    } cases[] = {
        {{}, true, false},
        {{"*"}, true, false},
        {{"ALL", "", "*"}, true, false},
        {{"nic"}, false, false},
        {{"", "*"}, false, true},
        {{"*", "*"}, true, true},
        {{"", "", "", "*"}, false, true},
        {{"", "", "", "", "", "", "*"}, true, false},
        {{"", "", "", "", "", "", "", "*"}, false, true},
        {{"", "", "", "", "", "", "cntx"}, false, false},
    };
    for (const auto& c : cases) {
        const DataPageFilter filter = Make(c.lists);
        EXPECT_EQ(filter.PassAll(), c.pass_all) << c.lists.allowed_tags << "|" << c.lists.excluded_tags;
        EXPECT_EQ(filter.SkipAll(), c.skip_all) << c.lists.allowed_tags << "|" << c.lists.excluded_tags;
    }
}

TEST_F(DataPageFilterTest, ExcludeOnlyContentTypeFilter)
{
    // The property needs excluded types, no allowed types, and an exclusion that does not cover
    // everything. It matters for pages that cannot be classified: such a filter exports them, as
    // the decision tests below show.
    EXPECT_TRUE(Make({"", "", "", "", "", "", "", "cntx"}).IsExcludeOnlyContentTypeFilter());
    EXPECT_TRUE(Make({"", "", "", "", "", "", "", "port_*"}).IsExcludeOnlyContentTypeFilter());
    EXPECT_FALSE(Make({"", "", "", "", "", "", "", "*"}).IsExcludeOnlyContentTypeFilter());
    EXPECT_FALSE(Make({"", "", "", "", "", "", "cntx", "otlp_logs"}).IsExcludeOnlyContentTypeFilter());
    EXPECT_FALSE(Make({}).IsExcludeOnlyContentTypeFilter());
}

TEST_F(DataPageFilterTest, ConflictsAreLoggedAndTheFilterStillWorks)
{
    // Sets both sides of the tags, the scope and the types, so each of the three conflicts is
    // logged once, followed by one summary and no message that the configuration is valid.
    const DataPageFilter filter = Make({"nic", "disk", "a", "b", "", "", "cntx", "events"});
    EXPECT_EQ(
        Logged("[test] Configuration conflict: allowed tags and excluded tags are both configured. Cannot "
               "configure both allowed and excluded tags at the same time. Undefined behavior."),
        1u);
    EXPECT_EQ(
        Logged("[test] Configuration conflict: allowed scope and excluded scope are both configured. Cannot "
               "configure both allowed and excluded scope at the same time. Undefined behavior."),
        1u);
    EXPECT_EQ(
        Logged("[test] Configuration conflict: allowed content types and excluded content types are both "
               "configured. Cannot configure both at the same time. Undefined behavior."),
        1u);
    EXPECT_EQ(
        Logged("[test] Conflicts found in allowed and excluded tags, scope, or content types; behavior is "
               "undefined"),
        1u);
    EXPECT_EQ(Logged("[test] Configuration is valid"), 0u);
    PageBuilder page;
    page.source("a", "nic");
    EXPECT_FALSE(filter.ShouldExport(page.page(), nullptr)); // no content: skipped under a type list

    CapturedLog::clear();
    // The object is dropped at once, because the constructor itself checks the configuration and
    // logs the result.
    Make({"*"});
    EXPECT_EQ(Logged("[test] Configuration is valid"), 1u);
}

TEST_F(DataPageFilterTest, ConfigurationLog)
{
    Make({}).LogConfiguration();
    EXPECT_EQ(CapturedLog::matching(kTag + "[test] ").size(), 4u);
    EXPECT_EQ(Logged("[test] tag filtering disabled - all tags will be exported"), 1u);
    EXPECT_EQ(Logged("[test] scope filtering disabled - all sources will be exported"), 1u);
    EXPECT_EQ(Logged("[test] content type filtering disabled - all types will be exported"), 1u);

    CapturedLog::clear();
    // Leaves the allowed tags and allowed types out but fills their excluded lists, to show that
    // the "disabled" line is still written and the excluded line follows it.
    Make({"", "disk", "node1", "", "", "", "", "cntx,port_*"}, true).LogConfiguration();
    const std::vector<std::string> expected = {
        "[test] tag filtering disabled - all tags will be exported",
        "[test] excluded tag filtering enabled - excluded tags: disk",
        "[test] scope filtering enabled - allowed sources: node1",
        "[test] content type filtering disabled - all types will be exported",
        "[test] excluded content type filtering enabled - excluded types: CNTX/METRICS, EVENTS: port_*",
        "[test] type filter cache enabled",
    };
    // Collects the INFO messages in order and compares them as a whole, so an additional or
    // misplaced line fails the test as well as a missing one.
    std::vector<std::string> info;
    for (const auto& [level, text] : CapturedLog::records())
        if (level == ZUR_LOG_LEVEL_INFO && text.starts_with(kTag)) info.push_back(text.substr(kTag.size()));
    EXPECT_EQ(info, expected);
}

// ---------------------------------------------------------------- scope files

class ScopeFileTest : public DataPageFilterTest {
protected:
    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = dir_.path() + "/" + name;
        // Binary mode lets carriage returns and zero bytes reach the file unchanged. The temporary
        // stream closes at the end of this statement, so the file is complete before its path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The error text of a refused file, empty when it was accepted.
    static std::string Refusal(const std::string& path)
    {
        // The parsed entries are thrown away; a test that needs them calls ParseFileList itself.
        try {
            DataPageFilter::ParseFileList(path);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    TempDir dir_;
};

TEST_F(ScopeFileTest, EntriesCommentsBlanksAndRepeats)
{
    // The s suffix keeps the zero byte in the text, which a plain literal would end at. A comma
    // does not split an entry here, unlike in the list text, and the trailing carriage return is
    // trimmed away.
    const std::string path =
        Write("scope.txt", "alpha\n  beta \t# the second\n# a comment\n\nalpha\ngamma,delta\r\nnul\0x\n"s);
    EXPECT_EQ(DataPageFilter::ParseFileList(path), (TextSet{"alpha", "beta", "gamma,delta"}));
    EXPECT_EQ(Logged("Loaded 3 scope entries from file: " + path), 1u);
    EXPECT_EQ(Logged("Skipping entry with null character at line 7 in file: " + path), 1u);
    EXPECT_TRUE(DataPageFilter::ParseFileList("").empty());

    // File entries join the list text.
    const DataPageFilter filter("", "", "text", "", path, "", "", "", nullptr, false);
    EXPECT_EQ(filter.AllowedScope().exactNames, (TextSet{"text", "alpha", "beta", "gamma,delta"}));
}

TEST_F(ScopeFileTest, LimitsAcceptTheLastAllowedAndRefuseOneMore)
{
    // 10485760 is 10 * 1024 * 1024, and a file of exactly this size is still accepted.
    const uint64_t max_size = 10485760;
    // Past line 10001 nothing is read, so a file can reach the size limit.
    std::string big = "alpha\n";
    for (int i = 0; i < 9999; ++i)
        big += "#\n";
    // Adds 10485760 - 6 - 19998 = 10465756 bytes as one line. It is far beyond the line length
    // limit, yet the file is accepted because that limit is not applied to this line.
    big += std::string(max_size - big.size(), 'x');
    const std::string at_size = Write("at_size", big);
    EXPECT_EQ(Refusal(at_size), "");
    EXPECT_EQ(DataPageFilter::ParseFileList(at_size), (TextSet{"alpha"}));
    const std::string over_size = Write("over_size", big + "x");
    EXPECT_EQ(Refusal(over_size),
              "File size 10485761 bytes exceeds maximum allowed size 10485760 bytes: " + over_size);

    EXPECT_EQ(Refusal(Write("line_1024", std::string(1024, 'a') + "\n")), "");
    // The long line comes second, so the message also proves that the right line number is
    // reported.
    const std::string line_1025 = Write("line_1025", "ok\n" + std::string(1025, 'a') + "\n");
    EXPECT_EQ(Refusal(line_1025), "Line 2 exceeds maximum length 1024 characters in file: " + line_1025);
    // The carriage return counts towards the length: 1024 characters plus this one make 1025,
    // although trimming would remove it later.
    const std::string line_cr = Write("line_cr", std::string(1024, 'a') + "\r\n");
    EXPECT_EQ(Refusal(line_cr), "Line 1 exceeds maximum length 1024 characters in file: " + line_cr);

    std::string lines;
    for (int i = 1; i <= 10001; ++i)
        lines += "e" + std::to_string(i % 4000) + "\n";
    const std::string many_lines = Write("many_lines", lines);
    CapturedLog::clear();
    const TextSet kept = DataPageFilter::ParseFileList(many_lines);
    EXPECT_EQ(kept.size(), 4000u);
    EXPECT_EQ(Logged("File has more than 10000 lines, only first 10000 lines were processed: " + many_lines),
              1u);
    // Line 10001 (e1) is read but not used; it is also present from line 1.
    std::string exact_lines;
    for (int i = 1; i <= 10000; ++i)
        exact_lines += "#\n";
    exact_lines += "last"; // line 10001 without a line feed: read to the end
    CapturedLog::clear();
    EXPECT_TRUE(DataPageFilter::ParseFileList(Write("exact_lines", exact_lines)).empty());
    EXPECT_EQ(CapturedLog::matching("File has more than").size(), 0u);

    std::string entries;
    for (int i = 0; i < 5000; ++i)
        entries += "n" + std::to_string(i) + "\n";
    EXPECT_EQ(DataPageFilter::ParseFileList(Write("entries_5000", entries)).size(), 5000u);
    // The added line repeats a name and is refused all the same: once 5000 names are held, one
    // more entry is too many. Repeats below that number do no harm, as the 10000 lines with 4000
    // names showed.
    const std::string entries_over = Write("entries_over", entries + "n0\n");
    EXPECT_EQ(Refusal(entries_over), "Too many entries in file (max 5000): " + entries_over);

    // A refused file leaves the list text in force.
    CapturedLog::clear();
    const DataPageFilter filter("", "", "", "kept", "", entries_over, "", "", "[w] ", false);
    // The constructor catches the parse error and logs it under its own label, so a bad file does
    // not stop the filter from being built.
    EXPECT_EQ(filter.ExcludedScope().exactNames, (TextSet{"kept"}));
    EXPECT_EQ(Logged("[w] Failed to parse excluded scope file: Too many entries in file (max 5000): " +
                     entries_over + ". Excluded scope from file will be ignored."),
              1u);
}

TEST_F(ScopeFileTest, PathsRefusedWithTheirTexts)
{
    // One slash and 4096 letters make 4097 characters, one more than allowed.
    const std::string long_path = "/" + std::string(4096, 'p');
    // Two dots are refused anywhere, even inside a name such as "a..b". The literal with the
    // control character is split in two because a hex escape would otherwise take in the following
    // "b" as a digit. The length 8 keeps the zero byte and the letter after it in the path.
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {dir_.path() + "/a..b", "File path contains path traversal sequences: " + dir_.path() + "/a..b"},
        {"../scope", "File path contains path traversal sequences: ../scope"},
        {long_path, "File path too long (4097 characters, max 4096): " + long_path},
        {dir_.path() + "/a\x01"
                       "b",
         "File path contains invalid control characters: " + dir_.path() +
             "/a\x01"
             "b"},
        {std::string("/tmp/a\0b", 8),
         "File path contains invalid control characters: " + std::string("/tmp/a\0b", 8)},
        {dir_.path() + "/missing", "File does not exist: " + dir_.path() + "/missing"},
        {dir_.path(), "Path is not a regular file: " + dir_.path()},
    };
    for (const auto& c : cases) {
        CapturedLog::clear();
        // Texts are C strings past the exception: a zero byte ends them.
        EXPECT_EQ(Refusal(c.path), c.text.substr(0, c.text.find('\0')));
        // Texts with a zero byte and very long ones are compared through the exception alone, not
        // through the log.
        if (c.text.find('\0') == std::string::npos && c.text.size() < 4000) {
            EXPECT_EQ(Logged(c.text), 1u) << c.text;
        }
    }
    // Refusal catches every standard exception, so the types are checked here: a directory is an
    // invalid argument, a missing file a runtime error.
    EXPECT_THROW(DataPageFilter::ParseFileList(dir_.path()), std::invalid_argument);
    EXPECT_THROW(DataPageFilter::ParseFileList(dir_.path() + "/missing"), std::runtime_error);
    // Tabs and bytes above 0x7e are ordinary path bytes.
    EXPECT_EQ(Refusal(Write("t\tab\xe9", "x\n")), "");
}

// ---------------------------------------------------------------- decisions

// A type system with one schema holding a typed record and an opaque type.
class PageDecisionTest : public DataPageFilterTest {
protected:
    static constexpr uint16_t kRecordSize = 24;
    static constexpr uint16_t kOpaqueSize = 64;

    void SetUp() override
    {
        DataPageFilterTest::SetUp();
        types_ = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types_, "prov", 0x00000501, &index);
        // Each type is one array of bytes, so the count in the last member is also the record size
        // that the bounds checks work with.
        const zur_type_field_info_t record = {"bytes", "", "uint8_t", 0, kRecordSize};
        const zur_type_field_info_t opaque = {"bytes", "", "uint8_t", 0, kOpaqueSize};
        ASSERT_EQ(zur_schema_add_type(schema, "port_record", &record, 1, nullptr), 0);
        ASSERT_EQ(zur_schema_add_type(schema, "opaque_event_64", &opaque, 1, nullptr), 0);
        // Counted back from the end in the order the types were added, so the indexes hold
        // whatever types the schema had before.
        record_type_ = schema->num_types - 2;
        opaque_type_ = schema->num_types - 1;
        // Runs after both types are in place and before a page copies its schema block, so the
        // hashes cover both types.
        zur_type_system_update_md5_hashes(types_);
        handle_.get_type_definition = &CountingLookup;
        handle_.user_data = types_;
        // The counter outlives a single test within the process and has to start from zero here.
        lookups() = 0;
    }
    void TearDown() override
    {
        zur_destroy_type_system(types_);
        DataPageFilterTest::TearDown();
    }

    static int& lookups()
    {
        // Static because the lookup is a plain function pointer without access to the fixture; its
        // user pointer already carries the type system.
        static int n = 0;
        return n;
    }
    static const zur_type_definition_t* CountingLookup(const void* user, const zur_schema_block_t* block,
                                                       const zur_event_header_t* header)
    {
        // Counts and then passes the question on, so decisions rest on real type definitions while
        // the tests see how often one was asked for.
        ++lookups();
        return zur_type_system_exporter_get_type_definition(static_cast<const zur_type_system_t*>(user),
                                                            block, header);
    }

    // An event page of `count` records of the typed record (or fewer bytes).
    std::unique_ptr<PageBuilder> RecordPage(uint8_t count = 2, size_t records = 2)
    {
        auto page = std::make_unique<PageBuilder>();
        page->source("host1", "nic");
        page->schemas(types_);
        std::vector<uint8_t> bytes(records * kRecordSize, 0x11);
        // The header takes count while the bytes follow records, so the two can disagree: count 3
        // with 2 records claims 72 bytes where 48 are present.
        page->events(0, record_type_, count, bytes.data(), bytes.size());
        return page;
    }
    // An opaque event page; OTLP logs when `otlp`, data_size as given.
    std::unique_ptr<PageBuilder> OpaquePage(bool otlp, uint32_t data_size)
    {
        auto page = std::make_unique<PageBuilder>();
        page->source("host1", "logs");
        page->schemas(types_);
        std::vector<uint8_t> record(kOpaqueSize, 0);
        if (otlp) {
            const uint8_t app[16] = {'O', 'T', 'L', 'P', 'L', 'O', 'G', 'S', 0, 1, 0, 0, 0, 0, 0, 1};
            std::memcpy(record.data() + 17, app, sizeof app);
        }
        // The 32-bit size sits at offset 49 and ends at 53, where the payload begins. A 64-byte
        // record therefore has room for 64 - 53 = 11 payload bytes.
        std::memcpy(record.data() + 49, &data_size, sizeof data_size);
        page->events(0, opaque_type_, 1, record.data(), record.size());
        return page;
    }
    // The page's filled bytes alone in a buffer of exactly that size, so a
    // read past filled_bytes is caught by AddressSanitizer.
    static std::unique_ptr<uint8_t[]> Exact(PageBuilder& page)
    {
        const uint64_t filled = page.page()->filled_bytes;
        std::unique_ptr<uint8_t[]> copy(new uint8_t[filled]);
        std::memcpy(copy.get(), page.page(), filled);
        // The copy is no larger than its filled part, so the page size is lowered to agree with
        // the buffer.
        reinterpret_cast<zur_data_page_t*>(copy.get())->page_size = filled;
        return copy;
    }
    bool Decide(const DataPageFilter& filter, PageBuilder& page, bool with_handle = true)
    {
        // Every decision gets its own copy, so the same page can be put to several filters, and a
        // change a test makes to the builder shows in the next call.
        auto exact = Exact(page);
        return filter.ShouldExport(reinterpret_cast<zur_data_page_t*>(exact.get()),
                                   with_handle ? &handle_ : nullptr);
    }

    zur_type_system_t* types_ = nullptr;
    uint16_t record_type_ = 0;
    uint16_t opaque_type_ = 0;
    zur_exporter_schema_manager_t handle_ = {};
};

TEST_F(PageDecisionTest, BrokenHeadersAreSkippedBeforeAnyRule)
{
    // A filter built without arguments has no label, so its messages lack the "[test] " that Make
    // adds.
    const DataPageFilter open;
    EXPECT_FALSE(open.ShouldExport(nullptr, nullptr));
    EXPECT_EQ(Logged("Received null data page. Skipping."), 1u);
    PageBuilder page;
    // The page header takes 720 bytes: 719 is refused, and exactly 720, a page without content,
    // passes at the end of this test.
    page.page()->filled_bytes = 719;
    EXPECT_FALSE(open.ShouldExport(page.page(), nullptr));
    page.page()->filled_bytes = page.page()->page_size + 1;
    // Even a filter that passes everything refuses a page whose filled size exceeds its page size,
    // so the header check comes before the shortcut.
    EXPECT_FALSE(Make({"*"}).ShouldExport(page.page(), nullptr));
    EXPECT_EQ(Logged("[test] Skipping data page - header extents are invalid."), 1u);
    EXPECT_EQ(Logged("Skipping data page - header extents are invalid."), 1u);
    page.page()->filled_bytes = 720;
    EXPECT_TRUE(open.ShouldExport(page.page(), nullptr));
}

TEST_F(PageDecisionTest, TagAndScopeLists)
{
    PageBuilder page;
    page.block('X', 64);
    // Rows settled by the pass-all or skip-all flag expect no message. Where both flags are set,
    // passing wins, as the third row shows.
    const struct {
        Lists lists;
        std::string id, tag;
        bool pass;
        std::string message; // the one filter message, or none
    } cases[] = {
        {{}, "h", "nic", true, ""},
        {{"", "*"}, "h", "nic", false, ""},
        {{"*", "*"}, "h", "nic", true, ""},
        {{"EMPTY"},
         "h",
         "",
         true,
         "[test] Exporting data page - no content type or event type filter is configured"},
        {{"EMPTY"}, "h", "nic", false, "[test] Skipping data page with tag 'nic' - not in allowed tags list"},
        {{"", "ni*"}, "h", "nic", false, "[test] Skipping data page with tag 'nic' - in excluded tags list"},
        {{"", "", "", "*A"},
         "hostA",
         "t",
         false,
         "[test] Skipping data page with source 'hostA' - in excluded scope list"},
        {{"", "", "hostB"},
         "hostA",
         "t",
         false,
         "[test] Skipping data page with source 'hostA' - not in allowed scope list"},
        // Both lists configured: must match the allowed one and not the excluded one.
        {{"n*", "nic"},
         "h",
         "nic",
         false,
         "[test] Skipping data page with tag 'nic' - in excluded tags list"},
    };
    for (const auto& c : cases) {
        // Built before the log is cleared, so messages from the constructor are not counted with
        // the one from the decision.
        const DataPageFilter filter = Make(c.lists);
        page.source(c.id, c.tag);
        CapturedLog::clear();
        EXPECT_EQ(Decide(filter, page), c.pass) << c.message;
        const auto messages = CapturedLog::matching(kTag);
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty()) << c.lists.allowed_tags;
        } else {
            // An ASSERT, since the next statement reads the first element and must not run on an
            // empty list.
            ASSERT_EQ(messages.size(), 1u) << c.message;
            EXPECT_EQ(messages[0].second, kTag + c.message);
        }
    }
    // The tag field is read to its end when it holds no zero byte.
    std::memset(page.page()->source_tag, 'q', sizeof page.page()->source_tag);
    EXPECT_TRUE(Decide(Make({"qqqqqqqqqqqqqqqq"}), page));
}

TEST_F(PageDecisionTest, ContentOfTheFirstBlock)
{
    const Lists allow_cntx{"", "", "", "", "", "", "cntx"};
    const Lists allow_metrics{"", "", "", "", "", "", "METRICS"};
    const Lists exclude_cntx{"", "", "", "", "", "", "", "cntx"};
    const Lists exclude_other{"", "", "", "", "", "", "", "other_type"};

    // A page without any block passes when nothing is configured, but a list of allowed types
    // skips it, and does so without a message.
    PageBuilder empty;
    EXPECT_TRUE(Decide(Make({}), empty));
    const DataPageFilter cntx = Make(allow_cntx);
    CapturedLog::clear();
    EXPECT_FALSE(Decide(cntx, empty));
    EXPECT_EQ(FilterMessages(), 0u);

    // The same block answers to both keywords, cntx and METRICS, and the message names it METRICS.
    PageBuilder metrics;
    metrics.block('X', 100);
    EXPECT_TRUE(Decide(Make(allow_cntx), metrics));
    EXPECT_TRUE(Decide(Make(allow_metrics), metrics));
    CapturedLog::clear();
    EXPECT_FALSE(Decide(Make(exclude_cntx), metrics));
    EXPECT_EQ(Logged("[test] Skipping data page - detected content type: 'METRICS'"), 1u);

    // A counters block belongs to none of the named types. An allowed list skips it silently,
    // while a filter with only exclusions exports it and says why.
    PageBuilder counters;
    const uint64_t values[2] = {1, 2};
    counters.counters(1, values, sizeof values);
    CapturedLog::clear();
    EXPECT_FALSE(Decide(cntx, counters));
    EXPECT_EQ(FilterMessages(), 0u);
    EXPECT_TRUE(Decide(Make(exclude_other), counters));
    EXPECT_EQ(Logged("[test] Exporting data page - content type not classifiable (exclude-only filter)"), 1u);

    PageBuilder tail;
    // Three bytes are too few to tell the kind of block. The page counts as unclassifiable:
    // skipped under an allowed list, exported under one with only exclusions.
    tail.append(3);
    EXPECT_FALSE(Decide(Make(allow_cntx), tail));
    EXPECT_EQ(Logged("[test] Skipping data page - tail is too short for a block discriminator"), 1u);
    EXPECT_TRUE(Decide(Make(exclude_cntx), tail));

    // The tag list EMPTY matches this untagged page and keeps the filter from being pass-all, so
    // the decision gets as far as the content step. There "*" admits even a tail that cannot be
    // classified.
    EXPECT_TRUE(Decide(Make({"EMPTY", "", "", "", "", "", "*"}), tail));
    EXPECT_EQ(Logged("[test] Exporting data page - all content types are allowed"), 1u);
    EXPECT_FALSE(Decide(Make({"", "", "", "", "", "", "", "*"}), metrics));
}

TEST_F(PageDecisionTest, EventPagesByTypeAndOpaqueKind)
{
    auto typed = RecordPage();
    // 64 - 53 = 11 bytes is the largest payload that fits the record; the page named overrun
    // claims 12, one too many.
    auto otlp = OpaquePage(true, kOpaqueSize - 53);
    auto opaque = OpaquePage(false, 0);
    auto overrun = OpaquePage(true, kOpaqueSize - 52);
    // A valid OTLP page also counts as an opaque event, so opaque_events admits both kinds. The
    // overrunning page loses its opaque kind and is judged by its type name, which is why only
    // that page matches opaque_event_64. The word events covers all four.
    const struct {
        std::string allowed, excluded;
        bool typed, otlp, opaque, overrun;
    } cases[] = {
        {"events", "", true, true, true, true},       {"cntx", "", false, false, false, false},
        {"otlp_logs", "", false, true, false, false}, {"opaque_events", "", false, true, true, false},
        {"port_*", "", true, false, false, false},    {"opaque_event_64", "", false, false, false, true},
        {"", "otlp_logs", true, false, true, true},   {"", "port_record", false, true, true, true},
        {"", "events", false, false, false, false},
    };
    for (const auto& c : cases) {
        const DataPageFilter filter = Make({"", "", "", "", "", "", c.allowed, c.excluded});
        SCOPED_TRACE(c.allowed + "|" + c.excluded);
        EXPECT_EQ(Decide(filter, *typed), c.typed);
        EXPECT_EQ(Decide(filter, *otlp), c.otlp);
        EXPECT_EQ(Decide(filter, *opaque), c.opaque);
        EXPECT_EQ(Decide(filter, *overrun), c.overrun);
    }
    CapturedLog::clear();
    EXPECT_FALSE(Decide(Make({"", "", "", "", "", "", "otlp_logs"}), *overrun));
    // An overrun gives two messages: the reason the opaque kind was rejected, then the skip under
    // the plain type name.
    EXPECT_EQ(Logged("[test] Skipping data page - opaque event data size overruns its record"), 1u);
    EXPECT_EQ(Logged("[test] Skipping data page - detected event type: 'opaque_event_64'"), 1u);
    EXPECT_TRUE(Decide(Make({"", "", "", "", "", "", "otlp_logs"}), *otlp));
    EXPECT_EQ(Logged("[test] Exporting data page - detected event type: 'OTLP_LOGS'"), 1u);
    EXPECT_TRUE(Decide(Make({"", "", "", "", "", "", "events"}), *typed));
    EXPECT_EQ(Logged("[test] Exporting data page - all event types are allowed"), 1u);
}

TEST_F(PageDecisionTest, MalformedEventBlocksAndTheirMessages)
{
    const Lists allow{"", "", "", "", "", "", "port_record"};
    const Lists exclude_only{"", "", "", "", "", "", "", "cntx"};
    // One way to damage a good page, with the message an allowed list must then give.
    struct Case {
        const char* name;
        std::function<void(PageBuilder&)> damage;
        std::string message;
    };
    // Positions follow from the layout: the schema block starts at 720 and takes 256 bytes, so the
    // event header stands at 976 and needs 16 more. Three events of 24 bytes need 72 where 48 are
    // present. The cut pages end one byte short of the header, at 15, and of the schema block, at
    // 255.
    const Case cases[] = {
        {"15 schema ids",
         [](PageBuilder& p) { reinterpret_cast<zur_schema_block_t*>(p.bytes() + 720)->num_schema_ids = 15; },
         "Skipping data page - schemas block is too small"},
        {"schemas block too short",
         [](PageBuilder& p) { reinterpret_cast<zur_schema_block_t*>(p.bytes() + 720)->block_size = 255; },
         "Skipping data page - schemas block is too small"},
        {"schemas block past end",
         [](PageBuilder& p) { reinterpret_cast<zur_schema_block_t*>(p.bytes() + 720)->block_size = 60000; },
         "Skipping data page - schemas block extends past page end"},
        {"schema index",
         [](PageBuilder& p) { reinterpret_cast<zur_event_header_t*>(p.bytes() + 976)->schema_index = 1; },
         "Skipping data page - event schema index is out of bounds"},
        {"no events",
         [](PageBuilder& p) { reinterpret_cast<zur_event_header_t*>(p.bytes() + 976)->num_events = 0; },
         "Skipping data page - no events in the block"},
        {"too many events",
         [](PageBuilder& p) { reinterpret_cast<zur_event_header_t*>(p.bytes() + 976)->num_events = 3; },
         "Skipping data page - events total is out of bounds"},
        {"unknown type",
         [](PageBuilder& p) { reinterpret_cast<zur_event_header_t*>(p.bytes() + 976)->type_index = 200; },
         "Skipping data page - type definition is not valid"},
        {"not an events block", [](PageBuilder& p) { zur_magic_value_fill(p.bytes() + 976, 'D'); },
         "Skipping data page - data block is not an events block"},
        {"cut header", [](PageBuilder& p) { p.page()->filled_bytes = 976 + 15; },
         "Skipping data page - events pointer is out of bounds"},
        {"small content", [](PageBuilder& p) { p.page()->filled_bytes = 720 + 255; },
         "Skipping data page - page content is too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one damage does not carry over into the next.
        auto page = RecordPage();
        c.damage(*page);
        CapturedLog::clear();
        EXPECT_FALSE(Decide(Make(allow), *page));
        EXPECT_EQ(Logged("[test] " + c.message), 1u);
        CapturedLog::clear();
        // The same damaged page passes when only exclusions are configured: a type that cannot be
        // determined cannot be shown to be excluded.
        EXPECT_TRUE(Decide(Make(exclude_only), *page));
        EXPECT_EQ(Logged("[test] Exporting data page - event block not classifiable (exclude-only filter)"),
                  1u);
    }
}

TEST_F(PageDecisionTest, TypeCacheResolvesOncePerSchemaAndType)
{
    const Lists allow{"", "", "", "", "", "", "port_record"};
    auto page = RecordPage();

    const DataPageFilter uncached = Make(allow, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Decide(uncached, *page));
    // Without the cache each page costs one lookup, and nothing is kept.
    EXPECT_EQ(lookups(), 3);
    EXPECT_EQ(uncached.TypeCacheSize(), 0u);

    lookups() = 0;
    const DataPageFilter cached = Make(allow, true);
    CapturedLog::clear();
    // The cache is still empty here, so the missing manager matters. This failure must not be
    // stored, or the later decisions could not succeed.
    EXPECT_FALSE(Decide(cached, *page, false));
    EXPECT_EQ(Logged("[test] Skipping data page - exporter schema manager is not set"), 1u);
    zur_exporter_schema_manager_t no_function = {};
    auto exact = Exact(*page);
    // Called directly because Decide can pass only the fixture's own handle or none.
    EXPECT_FALSE(cached.ShouldExport(reinterpret_cast<zur_data_page_t*>(exact.get()), &no_function));
    EXPECT_EQ(Logged("[test] Skipping data page - exporter schema manager get_type_definition is not set"),
              1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Decide(cached, *page));
    // One lookup serves all three pages, and the two failed attempts before did not reach the
    // lookup function.
    EXPECT_EQ(lookups(), 1);
    // After a hit the handle is not needed.
    EXPECT_TRUE(Decide(cached, *page, false));
    auto opaque = OpaquePage(true, 0);
    // Refused by the type list, yet its type is stored as well: the cache holds what a type is,
    // not whether it may pass.
    EXPECT_FALSE(Decide(cached, *opaque));
    EXPECT_EQ(lookups(), 2);
    EXPECT_EQ(cached.TypeCacheSize(), 2u);

    // The cached size still bounds the records.
    auto short_page = RecordPage(3, 2);
    CapturedLog::clear();
    // The header claims 3 * 24 = 72 bytes and the page holds 48. The unchanged lookup count shows
    // that the bound came from the stored record size.
    EXPECT_FALSE(Decide(cached, *short_page));
    EXPECT_EQ(Logged("[test] Skipping data page - events total is out of bounds (cached type)"), 1u);
    EXPECT_EQ(lookups(), 2);
}

} // namespace
