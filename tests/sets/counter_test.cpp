/*
 * Tests how a counter derives its caption, labels and metric name from a raw name such as
 * "brx5_0:1:port_rcv_data", and how the adapter label can be renamed through options. One table of
 * naming cases drives both the direct checks and a run of the rendered samples through promtool.
 * The naming switches are static members read while a counter is constructed, so tests set them
 * through a scope object first and construct afterwards.
 */
#include "sets/zur_counter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "prometheus/zur_pt_exporter.h"
#include "sets/sets_test_support.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_field_set.h"

namespace {

using zur::data::Counter;
using zur::test::CapturedLog;

// The initial values are the defaults the table assumes: adapter and port joined in one label,
// port values quoted, and no separate interface label.
struct Switches {
    bool short_hca = true;
    bool port_quoted = true;
    bool eth = false;
};

// Sets the naming switches for one scope and puts the old ones back.
class SwitchScope {
public:
    // Saves the old values in the initializer list, before the body overwrites them. The braces
    // fill saved_ by position, so their order must follow the members of Switches.
    explicit SwitchScope(const Switches& s)
        : saved_{Counter::short_hca_label_, Counter::port_as_string_, Counter::enable_sysfs_eth_if_labels_},
          name_(Counter::hca_label_name_)
    {
        Counter::short_hca_label_ = s.short_hca;
        Counter::port_as_string_ = s.port_quoted;
        Counter::enable_sysfs_eth_if_labels_ = s.eth;
    }
    // Also restores the adapter label name, which the constructor leaves alone, because a test may
    // rename the label while the scope is alive.
    ~SwitchScope()
    {
        Counter::short_hca_label_ = saved_.short_hca;
        Counter::port_as_string_ = saved_.port_quoted;
        Counter::enable_sysfs_eth_if_labels_ = saved_.eth;
        Counter::hca_label_name_ = name_;
    }

private:
    Switches saved_;
    std::string name_;
};

// One raw name with the switches it is parsed under and the results expected from it. An empty
// metric means that the metric name equals the caption.
struct NamingCase {
    Switches switches;
    std::string name;
    std::string caption; // given; usually empty
    std::string expected_caption;
    std::string labels;  // rendered label text
    std::string warning; // a fragment, or empty for none
    std::string metric;  // when it differs from the caption
};

const Switches kDefault;
// The values stand in member order: short adapter label, quoted port, interface label. kLong thus
// splits adapter and port into two labels, and kLongBare does the same with an unquoted port.
const Switches kLong{false, true, false};
const Switches kLongBare{false, false, false};
const Switches kEth{true, true, true};

// The short form drops port 1 for brx5_0 but keeps any other port, so brx5_0:2 gives brx5_0_2,
// while ib0:1 keeps its port as ib0_1. Prefixes of the form key=value become extra labels placed
// after the adapter label. Names with empty parts, such as "::", must be handled without a
// warning.
std::vector<NamingCase> NamingCases()
{
    // Shared by the rows whose prefix is refused: the reserved key hca, a key starting with two
    // underscores, and a value containing a quote. The prefix is dropped and the rest of the name
    // is still used.
    const std::string unsupported = "ignoring unsupported label prefix";
    return {
        {kDefault, "port_rcv_data", "", "port_rcv_data", "", "", ""},
        {kDefault, "brx5_0:1:port_rcv_data", "", "port_rcv_data", "hca=\"brx5_0\"", "", ""},
        {kDefault, "brx5_0:2:port_rcv_data", "", "port_rcv_data", "hca=\"brx5_0_2\"", "", ""},
        {kDefault, "ib0:1:port_rcv_data", "", "port_rcv_data", "hca=\"ib0_1\"", "", ""},
        {kLong, "brx5_0:1:port_rcv_data", "", "port_rcv_data", "hca=\"brx5_0\",port=\"1\"", "", ""},
        {kDefault, "brx5_0:eth0:eth_rx_bytes", "", "eth0_eth_rx_bytes", "hca=\"brx5_0\"", "", ""},
        {kEth, "brx5_0:eth0:eth_rx_bytes", "", "eth_rx_bytes", "hca=\"brx5_0\",if=\"eth0\"", "", ""},
        {kDefault, "08:00.0:fw_pages_total", "", "fw_pages_total", "bdf=\"08:00.0\"", "", ""},
        {kDefault, "pmc0:core:cycles", "", "cycles", "orvperf=\"pmc0:core\"", "", ""},
        {kDefault, "switch=sw1:brx5_0:1:port_rcv_data", "", "port_rcv_data", "hca=\"brx5_0\",switch=\"sw1\"",
         "", ""},
        {kDefault, "a=1:_b=2:brx5_0:1:x", "", "x", "hca=\"brx5_0\",a=\"1\",_b=\"2\"", "", ""},
        {kDefault, "hca=x:foo", "", "foo", "", unsupported, ""},
        {kDefault, "__x=1:foo", "", "foo", "", unsupported, ""},
        {kDefault, "k=v\"w:foo", "", "foo", "", unsupported, ""},
        {kDefault, "k=1:k=2:foo", "", "foo", "k=\"1\"", "label prefix 'k' conflicts with another label", ""},
        {kDefault, "k=v:", "", "", "k=\"v\"", "", ""},
        {kDefault, "=v:foo", "", "foo", "hca=\"=v\"", "", ""},
        {kDefault, "korvex_smi_log.gpu.fb_memory_usage.used", "", "fb_memory_usage_used", "", "", ""},
        {kDefault, "a.b-c", "", "ab_c", "", "", ""},
        {kDefault, "9lives", "", "9lives", "", "", "_9lives"},
        {kDefault, "rx bytes/s", "", "rx bytes/s", "", "", "rx_bytes_s"},
        {kDefault, "x", "a:b", "a:b", "", "", "a:b"},
        {kDefault, "brx5_0:1:port_rcv_data", "rcv", "rcv", "hca=\"brx5_0\"", "", ""},
        {kDefault, "abc:", "", "abc", "", "", ""},
        {kDefault, ":abc", "", "abc", "", "", ""},
        {kDefault, "::", "", "", "", "", ""},
        // Values from counter names are escaped for the text format.
        {kDefault, "br\"x:1:foo", "", "foo", "hca=\"br\\\"x_1\"", "", ""},
        {kDefault, "a\\b\nc:p:foo", "", "p_foo", "hca=\"a\\\\b\\nc\"", "", ""},
        {kDefault, "br\xff:2:foo", "", "foo", "hca=\"br\xEF\xBF\xBD_2\"", "", ""},
    };
}

class CounterTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_WARNING); }
    // Detaches the capturing function so that later tests do not log into it.
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
};

TEST_F(CounterTest, NamesGiveCaptionsAndLabels)
{
    for (const NamingCase& c : NamingCases()) {
        SCOPED_TRACE(c.name);
        // Must stand before the counter is constructed, because the constructor reads the
        // switches. It ends with each round, so one row cannot influence the next.
        SwitchScope scope(c.switches);
        CapturedLog::clear();
        const Counter counter(c.name, c.caption, "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA);
        EXPECT_EQ(counter.caption_, c.expected_caption);
        EXPECT_EQ(counter.labels_.text_, c.labels);
        // For example, "rx bytes/s" keeps its caption but gets the metric name rx_bytes_s, while
        // port_rcv_data is the same in both.
        EXPECT_EQ(counter.metric_name_, c.metric.empty() ? counter.caption_ : c.metric);
        const std::vector<std::string> log = CapturedLog::snapshot();
        if (c.warning.empty()) {
            // The message after the check is evaluated on failure alone, when the log has at least
            // one line, so front() is never called on an empty vector.
            EXPECT_TRUE(log.empty()) << log.front();
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find(c.warning), std::string::npos) << log[0];
            // The warning has to quote the complete raw name, not just the refused prefix, so that
            // the counter can be found.
            EXPECT_NE(log[0].find("'" + c.name + "'"), std::string::npos) << log[0];
        }
    }
}

TEST_F(CounterTest, SanitizedNamesAndRawLabelValues)
{
    // Metric names may contain a colon and label names may not, so the caption a:b stays as it is
    // for one and becomes a_b for the other.
    const Counter colon("x", "a:b", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    EXPECT_EQ(colon.metric_name_, "a:b");
    EXPECT_EQ(colon.label_name_, "a_b");
    // A run of underscores or invalid characters shrinks to a single underscore: the leading "__",
    // the ".." and the "--" each leave one.
    const Counter runs("x", "__a..b--9", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    EXPECT_EQ(runs.metric_name_, "_a_b_9");
    // A name must not begin with a digit, so an underscore is put in front and 9:x ends up as
    // _9_x.
    const Counter digit("x", "9:x", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    EXPECT_EQ(digit.label_name_, "_9_x");

    const Counter hostile("a\"b\\c:1:foo", "", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    // Escaping affects text_ alone. get returns the value as it was in the name, with the port
    // joined to it by an underscore.
    EXPECT_EQ(hostile.labels_.get("hca"), "a\"b\\c_1"); // the raw value
    // The short form has no separate port label, and asking for a missing label gives an empty
    // string.
    EXPECT_EQ(hostile.labels_.get("port"), "");
    Counter::Labels labels;
    // The last argument decides whether the value is quoted in the text. A repeated key is written
    // out again, but get returns the first value.
    labels.append("k", "v", false);
    labels.append("k", "w", true);
    EXPECT_EQ(labels.text_, "k=v,k=\"w\"");
    EXPECT_EQ(labels.get("k"), "v");
}

TEST_F(CounterTest, FieldsOfTheMainConstructor)
{
    // The constructor reads this variable, so it can be unset again right after the counter is
    // built.
    ASSERT_EQ(setenv("PROMETHEUS_EMPTY_DATA_FIELD", "n/a", 1), 0);
    const Counter counter("Node_GUID", "", "d", 24, 1, ZUR_BUILTIN_UINT64, ZUR_COUNTING_RUNNING_SUM);
    unsetenv("PROMETHEUS_EMPTY_DATA_FIELD");
    EXPECT_TRUE(counter.is_hex_);
    EXPECT_EQ(counter.size_, 8u);
    EXPECT_EQ(counter.empty_value_, "n/a");
    EXPECT_EQ(counter.lookup_name_, "Node_GUID");
    EXPECT_EQ(counter.lookup_, nullptr);
    EXPECT_EQ(counter.template_kind_, 0u);
    // The whole name is compared, without regard to case, so a name that still has its adapter
    // prefix does not match.
    EXPECT_FALSE(Counter::isHexCounter("brx5_0:1:node_guid"));
    EXPECT_TRUE(Counter::isHexCounter("LINK_PARTNER_PORT_GUID"));
    EXPECT_EQ(Counter::calculateSize(ZUR_BUILTIN_CHAR, 16), 16u);
    EXPECT_EQ(Counter::calculateSize(ZUR_BUILTIN_CHAR, 1), 1u);
    // Only character arrays take their size from the length argument. Numbers have the size of
    // their type, 16 bytes here despite the 4, and an unknown type gives 0.
    EXPECT_EQ(Counter::calculateSize(ZUR_BUILTIN_UINT128, 4), 16u);
    EXPECT_EQ(Counter::calculateSize(static_cast<zur_builtin_type_t>(99), 4), 0u);
    EXPECT_TRUE(zur::string::isReservedCounterLabelName("numa_node"));
    EXPECT_FALSE(zur::string::isReservedCounterLabelName("lane"));
    // This lookup is case sensitive, unlike the one for hexadecimal names.
    EXPECT_FALSE(zur::string::isReservedCounterLabelName("HCA"));

    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    counter.log();
    // The gap after "label:" is the empty label text of a name without prefixes.
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{
                  "caption: Node_GUID label:  name:Node_GUID offset: 24 data_type: 21 str_len: 1 "
                  "type: 1 hex: true"});
}

TEST_F(CounterTest, FromCounterSetElementsAndFields)
{
    // Each pair holds the field type of a counter set element and the builtin type number expected
    // for it. The values at both ends, 0 and 8, map to 0.
    const std::pair<uint32_t, uint32_t> types[] = {{0, 0}, {1, 21}, {2, 13}, {3, 21}, {4, 17},
                                                   {5, 2}, {6, 23}, {7, 24}, {8, 0}};
    for (const auto& [data_type, builtin] : types) {
        zur_counter_set_element_t element = {};
        element.name = const_cast<char*>("brx5_0:1:port_rcv_data");
        // One type also gets a caption of its own, which replaces the derived one. The labels
        // still come from the name, so they are the same in each round.
        element.caption = data_type == 5 ? const_cast<char*>("cap") : nullptr;
        element.offset = 40;
        element.length = 16;
        element.field_type = data_type;
        element.counting_type = ZUR_COUNTING_DELTA;
        element.string_format = ZUR_STRING_FORMAT_HEXADECIMAL;
        element.index = true;
        const Counter counter(&element);
        EXPECT_EQ(static_cast<uint32_t>(counter.type_), builtin) << data_type;
        EXPECT_EQ(counter.caption_, data_type == 5 ? "cap" : "port_rcv_data");
        EXPECT_EQ(counter.labels_.text_, "hca=\"brx5_0\"");
        EXPECT_EQ(counter.string_format_, static_cast<uint32_t>(ZUR_STRING_FORMAT_HEXADECIMAL));
        EXPECT_TRUE(counter.is_index_);
        EXPECT_EQ(counter.offset_, 40u);
    }
    field_t field;
    field.name = "a.0";
    field.description = "d";
    field.offset = 8;
    field.array_length = 3;
    field.field_type = ZUR_BUILTIN_UINT64;
    // Not a known counting mode: the counter falls back to absolute and logs one warning.
    field.counting_mode = 7;
    const Counter from_field(&field, "alias");
    EXPECT_EQ(from_field.caption_, "alias");
    EXPECT_EQ(from_field.name_, "a.0");
    EXPECT_EQ(from_field.length_, 3u);
    EXPECT_EQ(from_field.counting_type_, ZUR_COUNTING_ABSOLUTE);
    // The snapshot also covers the loop above, so the element types 0 and 8 were accepted without
    // a warning.
    EXPECT_EQ(CapturedLog::snapshot(), std::vector<std::string>{"Unknown zur_value_type_t 7"});
    const Counter no_alias(&field, "");
    // Without an alias the caption is derived from the name, and a dot is removed, not replaced.
    EXPECT_EQ(no_alias.caption_, "a0");
}

TEST_F(CounterTest, AdapterLabelRename)
{
    // Restores the label name at the end, since the options below change it for the whole process.
    SwitchScope scope(kDefault);
    // Spaces around the new name are trimmed. A reserved list in the options replaces the built-in
    // one, which frees lane, unless merging is switched on; then both lists apply and lane is
    // refused again. An invalid name such as rack-id is still used, with a warning.
    struct Case {
        std::vector<std::pair<const char*, const char*>> options;
        std::string name;
        std::string warning;
    } cases[] = {
        {{{"hca-label-rename", " device "}}, "device", ""},
        {{{"hca-label-rename", "port"}},
         "hca",
         "[prometheus counter] label name 'port' is reserved/indexed; using 'hca'"},
        {{{"hca-label-rename", "lane"}},
         "hca",
         "[prometheus counter] label name 'lane' is reserved/indexed; using 'hca'"},
        {{{"hca-label-rename", "lane"}, {"hca-label-reserved-list", "[ foo, port ]"}}, "lane", ""},
        {{{"hca-label-rename", "port"}, {"hca-label-reserved-list", "[ foo, port ]"}},
         "hca",
         "[prometheus counter] label name 'port' is reserved/indexed; using 'hca'"},
        {{{"hca-label-rename", "lane"},
          {"hca-label-reserved-list", "foo"},
          {"hca-labels-merge-reserved", "TRUE"}},
         "hca",
         "[prometheus counter] label name 'lane' is reserved/indexed; using 'hca'"},
        {{{"hca-label-rename", ""}}, "hca", ""},
        {{{"hca-label-rename", "rack-id"}},
         "rack-id",
         "[prometheus counter] label name 'rack-id' is not a valid Prometheus label name; scrapes of labels "
         "under "
         "it will fail"},
    };
    for (const Case& c : cases) {
        // A new dictionary for each case keeps the options of one case out of the next.
        zur_custom_options* options = zur_dict_create();
        for (const auto& [key, value] : c.options)
            zur_dict_add(options, key, value);
        CapturedLog::clear();
        zur_apply_rename_hca_label_option(options);
        // A refused name falls back to "hca" and not to the name set before: "port" comes after
        // "device" here and still gives hca.
        EXPECT_EQ(Counter::hcaLabelName(), c.name) << c.options[0].second;
        EXPECT_EQ(CapturedLog::snapshot(),
                  c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        zur_dict_delete(options);
    }
    zur_custom_options* options = zur_dict_create();
    zur_dict_add(options, "hca-label-rename", "device");
    zur_apply_rename_hca_label_option(options);
    zur_dict_delete(options);
    // Built after the rename, since the name is taken over when the labels are rendered in the
    // constructor.
    const Counter counter("brx5_0:1:x", "", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    EXPECT_EQ(counter.labels_.text_, "device=\"brx5_0\"");
    // Null options count as no rename and bring back the default name.
    zur_apply_rename_hca_label_option(nullptr);
    EXPECT_EQ(Counter::hcaLabelName(), "hca");
}

// promtool's exit code for the text on its standard input: 0 clean, 3
// lint findings only, 1 a parse error. -1 when it cannot be run.
int Promtool(const std::string& text, std::string* output)
{
    // The directory object must live until promtool has finished, because the command reads the
    // file inside it.
    zur::test::SetFileDir dir;
    const std::string path = dir.write("metrics.txt", text);
    // popen captures standard output alone, so the error stream, where the tests look for
    // messages, is joined to it.
    const std::string command = "promtool check metrics < " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, so the output is complete and the child cannot get stuck on
    // a full pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself. A process ended by a signal has no
    // exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Several naming cases produce the same metric and labels, so the row label keeps the samples
// apart. Row 0 of brx5_0:1:port_rcv_data becomes port_rcv_data{row="0",hca="brx5_0"} 1.
std::string SampleLine(const Counter& counter, size_t row)
{
    std::string labels = "row=\"" + std::to_string(row) + "\"";
    if (!counter.labels_.text_.empty()) labels += "," + counter.labels_.text_;
    return counter.metric_name_ + "{" + labels + "} 1\n";
}

TEST_F(CounterTest, SampleLinesPassPromtool)
{
    if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
    std::string text;
    size_t row = 0;
    for (const NamingCase& c : NamingCases()) {
        // One unquoted port value would make the parser reject the complete text, so such cases
        // stay out of it.
        if (c.switches.port_quoted == false) continue;
        SwitchScope scope(c.switches);
        const Counter counter(c.name, c.caption, "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA);
        // Names such as "k=v:" leave an empty metric name, which cannot form a sample line.
        if (counter.metric_name_.empty()) continue;
        text += SampleLine(counter, row++);
    }
    std::string output;
    const int code = Promtool(text, &output);
    // Lint findings are accepted, because the samples carry no help or type lines; a parse error
    // is not.
    EXPECT_TRUE(code == 0 || code == 3) << code << "\n" << output << "\n" << text;
    EXPECT_EQ(output.find("error while linting"), std::string::npos) << output;
}

// The documented limit: with PROMETHEUS_PORT_LABEL_AS_STRING false the port
// value stands bare, which strict parsers refuse.
TEST_F(CounterTest, BarePortValuesAreRefusedByStrictParsers)
{
    if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
    SwitchScope scope(kLongBare);
    const Counter counter("brx5_0:1:port_rcv_data", "", "", 0, 8, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA);
    // The quotes are missing around the port alone; the adapter value keeps them.
    EXPECT_EQ(counter.labels_.text_, "hca=\"brx5_0\",port=1");
    std::string output;
    // Exit code 1 is a parse error. The message is checked as well, so that a failure for some
    // other reason does not pass.
    EXPECT_EQ(Promtool(SampleLine(counter, 0), &output), 1);
    EXPECT_NE(output.find("expected '\"' at start of label value"), std::string::npos) << output;
}

} // namespace
