/*
 * Checks how extended counter set files are read: counter lines with captions and hints, filter
 * and lookup lines, comments, and includes of other files. The fixture writes files to a directory
 * of its own and points the manager there; read() stores its text as main.xcset and parses it, and
 * Describe() turns counters into short strings for comparison. Later tests build whole sets
 * through the factory and run the hint parser alone.
 */
#include "sets/zur_counter_set_file_content.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/http_error.h"
#include "sets/sets_test_support.h"
#include "sets/zur_counter_set.h"

namespace {

using zur::data::Counter;
using zur::data::CounterSetFactory;
using zur::data::CounterSetFileContent;
using zur::data::DataSetFileManager;
using zur::data::HintsParser;
using zur::data::LookupStorage;
using zur::prometheus::DataSetName;

// "name:caption[:hex][:label][:default=..][:const=..][:lookup=..]".
std::string Describe(const Counter& c)
{
    // The parts come in this fixed order, whatever the order in the file. A lookup is shown just
    // when it differs from the counter's name, so a plain counter reads "name:caption".
    std::string text = c.name_ + ":" + c.caption_;
    if (c.is_hex_) text += ":hex";
    if (c.is_index_) text += ":label";
    if (!c.empty_value_.empty()) text += ":default=" + c.empty_value_;
    if (!c.constant_value_.empty()) text += ":const=" + c.constant_value_;
    if (c.lookup_name_ != c.name_) text += ":lookup=" + c.lookup_name_;
    return text;
}

std::vector<std::string> Describe(const std::vector<Counter>& counters)
{
    std::vector<std::string> texts;
    for (const Counter& c : counters)
        texts.push_back(Describe(c));
    return texts;
}

class XcsetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears a value inherited from the shell, so the tests do not start with it.
        unsetenv("PROMETHEUS_EMPTY_DATA_FIELD");
        manager_.xcsetDir = dir_.path();
    }
    // Overwrites main.xcset on each call, so a loop of cases can share one fixture. Other files
    // written earlier in the test stay and can be included.
    CounterSetFileContent read(const std::string& text, const LookupStorage& lookups = LookupStorage())
    {
        dir_.write("main.xcset", text);
        return CounterSetFileContent(manager_, DataSetName("main"), lookups);
    }
    // Gives the exception's message, or an empty string when reading succeeds, so a missing error
    // shows up as a mismatch with the expected text.
    std::string errorOf(const std::string& text)
    {
        try {
            read(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    zur::test::SetFileDir dir_;
    DataSetFileManager manager_;
};

TEST_F(XcsetFileTest, CounterLinesWithCaptionsAndHints)
{
    // Rules behind the less obvious rows: an empty caption falls back to the name, empty and
    // unknown hints are skipped, the last of two const hints wins, and quotes around a value are
    // removed. So default="" leaves an empty value, which Describe() omits. The name node_guid
    // turns hex on without a hint.
    struct Case {
        const char* line;
        std::string counter;
    } cases[] = {
        {"port_rcv_errors", "port_rcv_errors:port_rcv_errors"},
        {"a # b", "a:a"},
        {"name=", "name:name"},
        {"  x = Caption  ", "x:Caption"},
        {"port_state=State;lookup=port_state_names,label", "port_state:State:label:lookup=port_state_names"},
        {"link_speed;hex,default=N/A", "link_speed:link_speed:hex:default=N/A"},
        {"x;hex,,label,", "x:x:hex:label"},
        {"x;color=red", "x:x"},
        {"x;const=\"a b\",const=c", "x:x:const=c"},
        {"x;default=\"\"", "x:x"},
        {"x;default=\"q\"", "x:x:default=q"},
        {"node_guid", "node_guid:node_guid:hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CounterSetFileContent content = read(std::string(c.line) + "\n");
        EXPECT_EQ(Describe(content.counters), std::vector<std::string>{c.counter});
    }
}

TEST_F(XcsetFileTest, Errors)
{
    // The token counts come from splitting at '=', so a=b=c gives 3, and lookup=a=b in a hint is
    // refused in the same way.
    struct Case {
        const char* text;
        std::string error;
    } cases[] = {
        {"=Caption\n", "counter name may not be empty: line '=Caption'"},
        {"a=b=c\n", "Unexpected number of tokens 3: line a=b=c"},
        {"x;lookup=a=b\n", "Unexpected number of tokens 3: line lookup=a=b"},
        {"sub/common.xcset\n", "Extended counter set supports inclusion of files local to the root file, "
                               "'sub/common.xcset' is given"},
        {"main.xcset\n", "recursive inclusion of the extended counter set 'main'"},
        {"missing.xcset\n", "Unable to load .xcset named 'missing': file not found"},
        {"b@d.xcset\n", "Invalid file name 'b@d'. File names must contain only alphanumeric characters, "
                        "underscores, hyphens, and dots."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.error);
    }
    // A malformed lookup line is checked by exception type, since callers over HTTP can tell a bad
    // request from other failures by it.
    EXPECT_THROW(read("lookup:broken\n"), yrn::http::ErrorBadRequest);
}

TEST_F(XcsetFileTest, CommentsOnlyGiveAnEmptySet)
{
    // No x.xcset exists here, so an attempt to follow the commented include would throw.
    const CounterSetFileContent content = read("# only\n\n   \n# x.xcset\n\t# y\n");
    EXPECT_TRUE(content.counters.empty());
    EXPECT_TRUE(content.filters.empty());
    EXPECT_TRUE(content.lookups.lookups.empty());
}

TEST_F(XcsetFileTest, IncludesAreReadInPlaceAndADiamondTwice)
{
    // The file left.xcset includes shared.xcset before its own filter, which is why s=2 comes
    // ahead of l=1 in the expected filters.
    dir_.write("left.xcset", "l\nshared.xcset\nfilter: l=1\n");
    dir_.write("right.xcset", "shared.xcset\nr\n");
    dir_.write("shared.xcset", "s\nfilter: s=2\n");
    const CounterSetFileContent content =
        read("first\nfilter: a=0\nleft.xcset\n  right.xcset  \nlast\nfilter: z=9\n");
    std::vector<std::string> names;
    for (const Counter& c : content.counters)
        names.push_back(c.name_);
    // The file shared.xcset is reached through left and right, so s appears twice. Reading a file
    // again is allowed when it does not include itself, directly or through others.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "l", "s", "s", "r", "last"}));
    std::vector<std::string> filters;
    for (const auto& spec : content.filters)
        filters.push_back(spec.field + "=" + spec.operands.at(0));
    EXPECT_EQ(filters, (std::vector<std::string>{"a=0", "s=2", "l=1", "s=2", "z=9"}));
}

TEST_F(XcsetFileTest, ADoublingIncludeChainFailsQuicklyWithTheBound)
{
    // Each file but the last includes the next one twice, so reading from f0 would take 2^20 - 1 =
    // 1048575 reads without a limit. No file includes itself, so the recursion check cannot stop
    // this.
    for (int i = 0; i < 20; ++i)
        dir_.write("f" + std::to_string(i) + ".xcset",
                   i == 19 ? std::string("leaf\n")
                           : "f" + std::to_string(i + 1) + ".xcset\nf" + std::to_string(i + 1) + ".xcset\n");
    const auto start = std::chrono::steady_clock::now();
    try {
        CounterSetFileContent(manager_, DataSetName("f0"), LookupStorage());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "extended counter set 'f0' reads more than 1000 files through its includes");
    }
    // The time limit shows that reading stops at the bound and that the count is not found by
    // walking the whole chain first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Up to the bound a chain still reads: f10 needs 2^10 - 1 = 1023 reads,
    // f11 511.
    const CounterSetFileContent content(manager_, DataSetName("f11"), LookupStorage());
    // From f11 to f19 there are eight doublings, so the leaf line is read 2^8 = 256 times, and
    // repeated counters are all kept.
    EXPECT_EQ(content.counters.size(), 256u);
}

TEST_F(XcsetFileTest, LookupLinesCopyOnWriteOverTheDefaults)
{
    LookupStorage defaults;
    ASSERT_NE(defaults.insert("lookup:port_state:1:Down"), nullptr);
    defaults.setDefault();
    const CounterSetFileContent content =
        read("lookup:port_state:4:Active\nport_state;lookup=port_state\n", defaults);
    // The set sees its own entry for 4 together with the inherited one for 1, while the defaults
    // still have nothing for 4. Writing into shared defaults would let one file change the lookups
    // of others.
    EXPECT_EQ(content.lookups.get("port_state")->get(4), "Active");
    EXPECT_EQ(content.lookups.get("port_state")->get(1), "Down");
    EXPECT_EQ(defaults.get("port_state")->get(4), "");
}

TEST_F(XcsetFileTest, TheFactoryBuildsATemplateTypedSet)
{
    dir_.write("ports.xcset", "a;label\nb=B\nfilter: a=1\n");
    auto set = CounterSetFactory::constructExtendedCounterSet(manager_, DataSetName("ports"), {}, false,
                                                              LookupStorage());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->type_name_, "__xcset_template__");
    EXPECT_EQ(set->name_, "ports");
    EXPECT_EQ(set->filter_specs_.size(), 1u);
    // The label hint can place a counter in either list, so the sum is checked: one for a and one
    // for b.
    EXPECT_EQ(set->counters_.size() + set->label_counters_.size(), 2u);

    auto byPath = CounterSetFactory::constructExtendedCounterSet(
        std::filesystem::path(dir_.path() + "/ports.xcset"), {}, false, LookupStorage());
    // When the set is built from a path, its name is the file name without the directory and the
    // extension.
    EXPECT_EQ(byPath->name_, "ports");
    EXPECT_EQ(byPath->counters_.size() + byPath->label_counters_.size(), 2u);
}

TEST(HintsParser, PairsInWrittenOrder)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // White space around keys and values is trimmed and quotes are removed. A key without a value
    // is kept with an empty one, while an empty piece and "=x", which has no key, are dropped.
    EXPECT_EQ(HintsParser()(" hex , default = \"N/A\" ,,=x, lookup=l"),
              (Pairs{{"hex", ""}, {"default", "N/A"}, {"lookup", "l"}}));
    EXPECT_EQ(HintsParser()(""), Pairs{});
}

} // namespace
