// The counter-set table over a small fabric in the real caches: golden
// bodies per option set (one child process each, settings being read once
// per process), read back by Python's csv; the column choice; the row
// test; incremental scrapes; query filters; the entry's checks; the
// columns as a metadata counter set.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fabric.h"
#include "fabprobe/direct_csv/serializer.h"
#include "common/captured_log.h"
#include "common/fresh_process.h"
#include "sets/zur_counter_set.h"

namespace {

using direct_csv_test::Env;
using direct_csv_test::RenderInChild;
using direct_csv_test::WriteFile;

// The key columns that open the header when no tag column is asked for and no line retitles a key.
// Rows A, B, F and G hold the cells that follow the timestamp; the timestamp is left out of them
// because its unit changes between cases.
const char* const kHeader = "timestamp,source_id,node_guid,port_guid,port_num";
const char* const kRowA = "0x000000000000002a,0x000000000000002a,0x0000000000002a01,1";
const char* const kRowB = "0x000000000000002a,0x000000000000002a,0x0000000000002a02,2";
const char* const kRowF = "0x0000000000000052,0x0000000000000052,0x0000000000005200,0";
const char* const kRowG = "0x000000000000005a,0x000000000000002c,0x0000000000002c09,9";

// Ends every line with a line feed, the last one included, as the serializer's bodies do.
std::string Rows(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// Every row of the body has the header's cell count by Python's csv; the
// rows are printed back one per line, cells joined by '|'.
std::string ReadByPython(const std::string& body)
{
    const std::string path = WriteFile("direct_csv_body.csv", body);
    // The script's statements are separated by real line feeds inside the shell's double quotes,
    // while the doubled backslashes leave a \n for Python to interpret. Opening with newline=''
    // hands embedded line feeds to the csv reader unchanged, which the quoted description case
    // needs.
    const std::string command = "/usr/bin/python3 -c \"import csv,sys\n"
                                "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                                "assert all(len(r)==len(rows[0]) for r in rows), rows\n"
                                "print('\\n'.join('|'.join(r) for r in rows))\" " +
                                path;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    // The pipe is drained to its end before pclose, so the script can't block on a full pipe while
    // the parent waits for it.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // A failed assert in the script makes Python exit with a non-zero status, so rows of unequal
    // width are reported here along with the body.
    EXPECT_EQ(pclose(pipe), 0) << body;
    return out;
}

TEST(DirectCsvSerializerTest, GoldenBodies)
{
    const std::string tx = WriteFile("tx.cset", "Tx = ^port_xmit_data$\n");
    // S16 is listed before S8, yet the expected header has S8 first: the column order doesn't
    // follow the file. The trailing '# a float' must not become part of the pattern.
    const std::string na = WriteFile("na.cset", "S16 = ^symbol_error_counter$\nS8=^link_down_counter$\n"
                                                "BER = ^min_value_raw_ber$ # a float\n");
    const std::string rcv = WriteFile("rcv.cset", "^port_rcv_data$\n");
    const std::string desc = WriteFile("desc.cset", "Tx = ^port_xmit_data$\n^node_description$\n");
    // Zero initialization leaves every option not named below switched off. That differs from
    // passing null options, where the text label case still gets its node_description column.
    export_api_direct_csv_options_t tag{};
    tag.use_tag_as_label = 1;
    tag.add_string_counters_as_labels = 1;
    tag.incremental_updates = 1;
    // Copied from tag so that the two differ in the tag column and the time unit alone. Row A
    // shows the unit best: 2999 microseconds are printed as 2 in the default unit, because 2999 /
    // 1000 is cut, not rounded.
    export_api_direct_csv_options_t micro = tag;
    micro.use_tag_as_label = 0;
    micro.timestamp_microseconds = 1;

    const std::string h = kHeader;
    struct Case {
        const char* what;
        std::vector<Env> env;
        std::string path;
        const export_api_direct_csv_options_t* options;
        std::string expected;
    };
    // The cases come in related pairs. The two over na.cset differ by their environment: row A
    // gives 255 and 65535 without it and -1 for both with it, while BER is -1 either way. In the
    // rename case the first entry for port_rcv_data wins, and 'bad', having no colon, has no
    // effect. Cached data and port zero each add one row to the default body. The description case
    // is read again below as cases[6], so a case inserted before it shifts that index.
    const Case cases[] = {
        {"defaults",
         {},
         tx,
         nullptr,
         Rows({h + ",Tx", std::string("2,") + kRowA + ",101", std::string("5000,") + kRowB + ",102",
               std::string("7000,") + kRowF + ",106", std::string("8000,") + kRowG + ",107"})},
        {"tag",
         {},
         tx,
         &tag,
         Rows({"timestamp,source_id,tag,node_guid,port_guid,port_num,Tx",
               "2,0x000000000000002a,,0x000000000000002a,0x0000000000002a01,1,101",
               "5000,0x000000000000002a,,0x000000000000002a,0x0000000000002a02,2,102",
               "7000,0x0000000000000052,,0x0000000000000052,0x0000000000005200,0,106",
               "8000,0x000000000000005a,,0x000000000000002c,0x0000000000002c09,9,107"})},
        {"microseconds",
         {},
         tx,
         &micro,
         Rows({h + ",Tx", std::string("2999,") + kRowA + ",101", std::string("5000000,") + kRowB + ",102",
               std::string("7000000,") + kRowF + ",106", std::string("8000000,") + kRowG + ",107"})},
        {"not available as -1",
         {{"ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1"}, {"ZUR_PROMETHEUS_REPR_NA_MINUS1", "yes"}},
         na,
         nullptr,
         Rows({h + ",S8,S16,BER", std::string("2,") + kRowA + ",-1,-1,-1",
               std::string("5000,") + kRowB + ",3,7,0.5", std::string("7000,") + kRowF + ",3,7,0.5",
               std::string("8000,") + kRowG + ",3,7,0.5"})},
        {"no switch",
         {},
         na,
         nullptr,
         Rows({h + ",S8,S16,BER", std::string("2,") + kRowA + ",255,65535,-1",
               std::string("5000,") + kRowB + ",3,7,0.5", std::string("7000,") + kRowF + ",3,7,0.5",
               std::string("8000,") + kRowG + ",3,7,0.5"})},
        {"rename",
         {{"PROMETHEUS_CSV_HEADER_RENAME", "port_rcv_data:Rx,port_rcv_data:Other,bad"}},
         rcv,
         nullptr,
         Rows({h + ",Rx", std::string("2,") + kRowA + ",1101", std::string("5000,") + kRowB + ",1102",
               std::string("7000,") + kRowF + ",1106", std::string("8000,") + kRowG + ",1107"})},
        {"text label with a comma, a quote and a line feed",
         {},
         desc,
         nullptr,
         Rows({h + ",node_description,Tx", std::string("2,") + kRowA + ",\"n,a \"\"q\"\"\nx\",101",
               std::string("5000,") + kRowB + ",node a,102", std::string("7000,") + kRowF + ",switch two,106",
               std::string("8000,") + kRowG + ",aggregated,107"})},
        {"cached data shown, never another instance's",
         {{"ZUR_EXPORT_API_DISPLAY_CACHED_DATA", "1"}},
         tx,
         nullptr,
         Rows({h + ",Tx", std::string("2,") + kRowA + ",101", std::string("5000,") + kRowB + ",102",
               "6000,0x000000000000002b,0x000000000000002b,0x0000000000002b01,1,103",
               std::string("7000,") + kRowF + ",106", std::string("8000,") + kRowG + ",107"})},
        {"port zero allowed",
         {{"ZUR_EXPORT_API_ALLOW_PORT_ZERO", "1"}},
         tx,
         nullptr,
         Rows({h + ",Tx", std::string("2,") + kRowA + ",101", std::string("5000,") + kRowB + ",102",
               "6800,0x0000000000000051,0x0000000000000051,0x0000000000005100,0,105",
               std::string("7000,") + kRowF + ",106", std::string("8000,") + kRowG + ",107"})},
    };
    for (const Case& c : cases) {
        // Settings are read once per process, so a case run in this process would fix them for the
        // cases after it.
        const std::string got = RenderInChild(c.env, c.path, c.options, nullptr);
        // The child's text starts with the return code on a line of its own, hence the "0\n"
        // before the expected body.
        EXPECT_EQ(got, "0\n" + c.expected) << c.what;
        // A result of just "0\n" has no body to parse. For longer ones substr(2) drops the code
        // line before the text goes to Python.
        if (got.size() > 2) {
            EXPECT_EQ(ReadByPython(got.substr(2)), ReadByPython(c.expected)) << c.what;
        }
    }
    // The description reads back as written.
    EXPECT_NE(ReadByPython(cases[6].expected).find("|n,a \"q\"\nx|101"), std::string::npos);
}

TEST(DirectCsvSerializerTest, ColumnChoice)
{
    // A null file and a null indexPatterns both carry meaning: the first leaves the counter-set
    // file absent, the second passes no patterns at all, unlike the empty string of c.cset.
    struct Case {
        const char* file; // null: a missing file of that name
        const char* name;
        std::vector<Env> env;
        const char* indexPatterns;
        std::string expected; // "<code>" or "<code>\n<header>"
    };
    const std::string h = kHeader;
    // What each group pins down: empty entries in the index patterns are skipped (a); a line for a
    // key column retitles it in place, so GUID replaces node_guid (b); with an empty pattern
    // string PROMETHEUS_INDEXES applies (c); patterns that match nothing give -22 (d). A file
    // without patterns, or an absent default.cset, selects everything, while an absent file of
    // another name gives -2. In g the first title for a counter wins, an empty title falls back to
    // the counter's name, and 'X =' adds no column.
    const Case cases[] = {
        {"Tx = ^port_xmit_data$\n", "a.cset", {}, ",,^lid$,", "0\n" + h + ",lid,Tx"},
        {"GUID = ^node_guid$\nTx = ^port_xmit_data$\n",
         "b.cset",
         {},
         nullptr,
         "0\ntimestamp,source_id,GUID,port_guid,port_num,Tx"},
        {"Tx = ^port_xmit_data$\n", "c.cset", {{"PROMETHEUS_INDEXES", "^lid$"}}, "", "0\n" + h + ",lid,Tx"},
        {"^no_such_counter$\n", "d.cset", {}, nullptr, "-22\n"},
        {"# only comments\nmeta_field_add: x\n\n", "e.cset", {}, "^lid$", "all"},
        {nullptr, "default.cset", {}, "^lid$", "all"},
        {nullptr, "missing.cset", {}, nullptr, "-2\n"},
        {"^port_xmit_data$\n", "f.cset", {{"ZUR_EXPORT_API_SKIP_PORT_COUNTERS", "1"}}, nullptr, "0\n" + h},
        {"Tx = ^port_xmit_data$\nOther = ^port_xmit_data$\n=^port_rcv_data$\nX =\n",
         "g.cset",
         {},
         nullptr,
         "0\n" + h + ",Tx,port_rcv_data"},
        {"^port_xmit_data$ # the data\nmeta_field_add: port_rcv_data\n",
         "h.cset",
         {},
         nullptr,
         "0\n" + h + ",port_xmit_data"},
        {"^port_rcv_data$\n^port_xmit_data$\n",
         "i.cset",
         {},
         nullptr,
         "0\n" + h + ",port_xmit_data,port_rcv_data"},
    };
    for (const Case& c : cases) {
        // The absent files are placed under a subdirectory that this test doesn't create, so a
        // file written to the temporary directory by another case can't stand in for them.
        const std::string path = c.file ? WriteFile(c.name, c.file) : testing::TempDir() + "absent/" + c.name;
        export_api_direct_csv_options_t options{};
        options.add_string_counters_as_labels = 1;
        options.index_patterns = c.indexPatterns;
        const std::string got = RenderInChild(c.env, path, &options, nullptr);
        // The inner find gives the end of the code line and the outer one the end of the header,
        // so this holds both lines without the last line feed. For a result of one line, such as
        // "-22\n", the outer find gives npos and the whole text is kept.
        const std::string header = got.substr(0, got.find('\n', got.find('\n') + 1));
        // "all" is a marker, not an expected text. The full column list is too long to write out,
        // so its start, one known counter and a lower bound on the commas are checked instead.
        if (c.expected == "all") {
            // Every counter of every enabled section: hundreds of columns, lid among the labels.
            EXPECT_EQ(got.rfind("0\n" + h + ",lid,", 0), 0u) << c.name;
            EXPECT_NE(header.find(",port_xmit_data,"), std::string::npos) << c.name;
            EXPECT_GT(std::count(header.begin(), header.end(), ','), 300) << c.name;
        } else {
            // Compares the start of the result, since the expected text has no data rows. A result
            // shorter than expected is compared whole, so a failure prints what really came back.
            EXPECT_EQ(got.size() < c.expected.size() ? got : got.substr(0, c.expected.size()), c.expected)
                << c.name;
            // True when something follows the code line. For "-22\n" the first line feed, at index
            // 3, is also the last character, so there is no header to compare.
            if (c.expected.find('\n') != c.expected.size() - 1) {
                // The comparison of the start alone would accept extra columns after the expected
                // ones, such as ",Tx,port_rcv_data" where ",Tx" is due. Equality of the whole
                // header rules that out.
                EXPECT_EQ(header, c.expected) << c.name;
            }
        }
    }
}

TEST(DirectCsvSerializerTest, QueryFiltersAndIncrementalScrapes)
{
    const std::string tx = WriteFile("filters.cset", "Tx = ^port_xmit_data$\n");
    // The calls are made one after another in the same child and their outputs joined, so expected
    // holds one code line per call.
    struct Case {
        const char* query;
        const char* scraper;
        int calls;
        std::string expected;
    };
    const std::string h = std::string(kHeader) + ",Tx\n";
    const std::string rowA = std::string("2,") + kRowA + ",101\n";
    const std::string rowB = std::string("5000,") + kRowB + ",102\n";
    // Filters match names without regard to case and take numbers in hex or decimal: node_guid=42
    // is 0x2a, shared by rows A and B, and tx__gt__101 then drops A, whose value is exactly 101.
    // When no row is left the header is missing too, and the output is just the code. That is also
    // what a second scrape by "s" gets when nothing has changed, with or without a filter.
    const Case cases[] = {
        {"Port_GUID=0x2a01", nullptr, 1, "0\n" + h + rowA},
        {"tx__gt__101&node_guid=42", nullptr, 1, "0\n" + h + rowB},
        {"lid=11", nullptr, 1, "0\n"},
        {"tx=1", nullptr, 1, "0\n"},
        {nullptr, "s", 2,
         "0\n" + h + rowA + rowB + std::string("7000,") + kRowF + ",106\n" + "8000," + kRowG + ",107\n0\n"},
        {"tx=102", "s", 2, "0\n" + h + rowB + "0\n"},
    };
    for (const Case& c : cases) {
        export_api_direct_csv_query_t query{};
        query.query_string = c.query;
        query.scraper_id = c.scraper;
        // Null options leave row tracking on, as the cases with two calls rely on. Both of them
        // use the scraper "s", which works because the second case starts in a child that
        // remembers nothing of the first.
        EXPECT_EQ(RenderInChild({}, tx, nullptr, &query, c.calls), c.expected) << (c.query ? c.query : "-");
    }
    // Tracking off: a repeated scrape gets every row again.
    export_api_direct_csv_options_t off{};
    // incremental_updates stays 0 from the initialization above; that is what turns tracking off
    // although a scraper id is given.
    off.add_string_counters_as_labels = 1;
    export_api_direct_csv_query_t query{};
    query.scraper_id = "s";
    const std::string twice = RenderInChild({}, tx, &off, &query, 2);
    // Two equal outputs have the same length, so cutting the text in the middle separates the
    // calls. A second scrape that lost rows would move the cut and make the halves differ.
    EXPECT_EQ(twice.substr(0, twice.size() / 2), twice.substr(twice.size() / 2));
    // A query the parser refuses leaves the entry as an exception, the lock released.
    const std::string refused = direct_csv_test::InChild([&] {
        // The entry is called directly here, not through RenderInChild, so the child has to fill
        // the caches itself first.
        direct_csv_test::BuildFabric();
        export_api_direct_csv_query_t bad{};
        // The name is followed by the double underscore that introduces an operator, but no
        // operator or value comes after it.
        bad.query_string = "lid__";
        std::ostringstream out;
        // The outcome travels back as text, because the parent sees nothing of an exception caught
        // in the child.
        std::string result = "no exception";
        try {
            export_api_direct_csv_serialize_file(&out, tx.c_str(), nullptr, &bad);
        } catch (const std::invalid_argument&) {
            result = "invalid_argument";
        }
        // try_lock returns at once, so a lock left behind shows up as ", locked" in the result
        // where a plain lock() would wait.
        const bool free = zur_api_data_write_lock.try_lock();
        if (free) zur_api_data_write_lock.unlock();
        return result + (free ? ", unlocked" : ", locked");
    });
    EXPECT_EQ(refused, "invalid_argument, unlocked");
}

TEST(DirectCsvSerializerTest, EmptyCachesAndArguments)
{
    const std::string tx = WriteFile("empty.cset", "Tx = ^port_xmit_data$\n");
    // Without a context: -22 for null arguments, nothing logged; else -19.
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    std::ostringstream out;
    // The arguments are checked before the context: no context exists yet, but the result is -22
    // and not -19, and the log must still be empty after both calls.
    EXPECT_EQ(export_api_direct_csv_serialize_file(nullptr, tx.c_str(), nullptr, nullptr), -22);
    EXPECT_EQ(export_api_direct_csv_serialize_file(&out, nullptr, nullptr, nullptr), -22);
    EXPECT_TRUE(zur::test::CapturedLog::snapshot().empty());
    EXPECT_EQ(export_api_direct_csv_serialize_file(&out, tx.c_str(), nullptr, nullptr), -19);
    EXPECT_EQ(zur::test::CapturedLog::snapshot(),
              (std::vector<std::string>{"[FabProbe Export DirectCSV] "
                                        "export_api_direct_csv_serialize_file: "
                                        "global_context_api_export is NULL"}));
    EXPECT_TRUE(out.str().empty());

    // Port maps absent: -61; present but empty: 0, nothing written, tracking pruned.
    const std::string got = direct_csv_test::InChild([&] {
        // mkdtemp writes the generated name into its argument, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/direct_csv_empty_XXXXXX";
        // Set in the child, before export_api_init runs, so the parent's environment and its other
        // tests are not affected.
        setenv("ZUR_DATA_ROOT", (std::string(mkdtemp(pattern)) + "/data").c_str(), 1);
        export_api_init();
        std::ostringstream body;
        // The pointer is kept so that it can be put back after the first call; the second call
        // must find the maps present but without entries.
        TypeToDataMap* maps = global_context_api_export->type_to_data_map;
        global_context_api_export->type_to_data_map = nullptr;
        std::string text =
            std::to_string(export_api_direct_csv_serialize_file(&body, tx.c_str(), nullptr, nullptr));
        global_context_api_export->type_to_data_map = maps;
        text +=
            "," + std::to_string(export_api_direct_csv_serialize_file(&body, tx.c_str(), nullptr, nullptr));
        return text + "," + body.str();
    });
    // The text is the two return codes and then the body. Nothing after the last comma means that
    // neither call wrote anything.
    EXPECT_EQ(got, "-61,0,");
}

// The columns as a counter set: one counter per distinct name (the first
// column of a name wins), then the port keys not among them; key columns
// and the keys are labels. Nothing is written.
TEST(DirectCsvSerializerTest, MetadataCounterSet)
{
    // The counter registry reads its settings once per process: here, not
    // in the process whose children the other tests give settings of their
    // own.
    if (!zur::test::InFreshProcess()) return;
    using zur::direct_csv::CounterAccessor;
    using zur::direct_csv::CounterRegistry;
    // Both lookups are asserted, not just expected, because the columns built below take their
    // meta and counter pointers from these results.
    CounterRegistry::CounterInfo tx;
    ASSERT_TRUE(CounterRegistry::find("port_xmit_data", &tx, false));
    CounterRegistry::CounterInfo ber;
    ASSERT_TRUE(CounterRegistry::find("min_value_raw_ber", &ber, false));
    // Makes a key column. It has no meta or counter, and isKeyColumn is what sends it to the
    // labels of the set.
    auto standard = [](const char* name, const char* title) {
        CounterAccessor c;
        c.name = name;
        c.displayName = title;
        c.isStandardField = c.isKeyColumn = true;
        return c;
    };
    // Makes a value column from a registry entry. The key flags are left at their defaults, so it
    // is placed among the counters and not the labels.
    auto counter = [](const char* name, const char* title, const CounterRegistry::CounterInfo& info) {
        CounterAccessor c;
        c.name = name;
        c.displayName = title;
        c.meta = info.meta;
        c.counter = info.counter;
        return c;
    };
    // Names are compared without regard to case: Port_Xmit_Data repeats port_xmit_data and LID
    // repeats lid, so the titles "Other" and "again" must not appear in the set.
    const std::vector<CounterAccessor> columns = {
        standard("node_guid", "GUID"),
        standard("lid", "lid"),
        counter("port_xmit_data", "Tx", tx),
        counter("Port_Xmit_Data", "Other", tx),
        counter("min_value_raw_ber", "BER", ber),
        standard("LID", "again"),
    };
    std::ostringstream out;
    const zur::direct_csv::Serializer serializer(out);
    // Of the two keys passed, port_num is added as a label because no column has that name, while
    // rack leads to no label in the result.
    const zur::data::CounterSet set = serializer.buildCsetMetadataCounterSet(columns, {"rack", "port_num"});
    EXPECT_EQ(set.name(), "direct_csv_cset");
    EXPECT_EQ(set.typeName(), "counters");
    // Renders a counter as name:caption@offset/size type code, so that one string comparison
    // covers its whole layout. The vector named out is local to the lambda and unrelated to the
    // stream outside.
    auto describe = [](const std::vector<zur::data::Counter>& counters) {
        std::vector<std::string> out;
        for (const zur::data::Counter& c : counters)
            out.push_back(c.name() + ":" + c.caption() + "@" + std::to_string(c.offset()) + "/" +
                          std::to_string(c.size()) + " type " + std::to_string(c.type()));
        return out;
    };
    // The labels keep the order in which they were added, not the order of their offsets: lid at
    // 28 stands before port_guid at 8. The columns' titles become captions, and the added keys use
    // their own name as caption.
    EXPECT_EQ(
        describe(set.labelCounters()),
        (std::vector<std::string>{"node_guid:GUID@0/8 type 21", "lid:lid@28/2 type 19",
                                  "port_guid:port_guid@8/8 type 21", "port_num:port_num@24/2 type 19"}));
    // Offsets and types of the section records (a 32-bit and a double field).
    EXPECT_EQ(describe(set.counters()), (std::vector<std::string>{"port_xmit_data:Tx@40/4 type 20",
                                                                  "min_value_raw_ber:BER@80/8 type 13"}));
    EXPECT_TRUE(out.str().empty());
}

} // namespace
