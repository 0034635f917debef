// Pages through the exporter's plain intake and scrapes of what it cached:
// the dispatch's error table, the three formats over loopback checked by
// promtool, Python and jq, incremental serving per scraper id, the ignore
// list, and feeders racing scrapers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/dictionary_page.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/csv_fixture.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::test::ShellOutput;

using zur::test::FreeLoopbackPort;

// What one dispatcher call produced, whether it returned or threw. The status starts at 200 and
// changes only when Request catches an exception, so 200 means that handleRequest came back
// normally, even if it wrote nothing.
struct Answer {
    int status = 200;
    // The message of the caught exception. It stays empty on success, which is why the 200 rows of
    // the error table expect an empty text.
    std::string text;
    // Everything written to the output stream. It is filled in after the catch blocks too, so a
    // test can check that a refused request had written nothing.
    std::string body;
    std::string contentType;
};

// Gives every test an exporter of its own, seen two ways: handle goes to the C functions, exporter
// to the C++ members. Both name the same object, so code that replaces handle must set exporter
// again, or the tests would go on with a destroyed object.
class ExporterScrapeTest : public ::testing::Test, public zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }
    void TearDown() override
    {
        // The exporter goes first and the variables after it, so its settings stay in the
        // environment for as long as it lives. Clearing them here keeps one test's settings from
        // reaching the exporter that the next SetUp creates.
        zur_destroy_pt_exporter(handle);
        for (const std::string& name : setNames)
            unsetenv(name.c_str());
    }
    // A new exporter made with the variable set; it stays set until the
    // end of the test (sources read some settings when they are made).
    void RecreateWith(const char* name, const char* value)
    {
        // The old exporter takes its cached sources with it, so pages have to be fed after this
        // call, not before. The variable must be set between the destruction and the creation,
        // because the new exporter picks up its settings from the environment.
        zur_destroy_pt_exporter(handle);
        setenv(name, value, 1);
        setNames.push_back(name);
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }

    // Sends the fixture's page through the C entry point under the given source and tag. Feeding
    // the same pair again updates blocks that are already cached, which is how the tests produce a
    // change for a scraper; a new source name adds a source beside the others.
    bool Feed(const std::string& source = "host1", const std::string& tag = "nic")
    {
        auto page = Page();
        page->source(source, tag);
        return zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr);
    }

    // One request straight into the dispatcher.
    Answer Request(const std::string& target, yrn::http::Parameters params = {},
                   const std::string& method = "GET", const std::string& client = "127.0.0.1:5000")
    {
        // No socket is involved: the caller picks the client address, and with it the scraper
        // identity that incremental serving goes by. Query parameters are passed apart from the
        // target. An exception of a type not caught below leaves this helper and fails the test.
        Answer answer;
        std::ostringstream out;
        yrn::http::Parameters response;
        try {
            exporter->handleRequest(client, target, params, {}, method, "", out, response);
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        } catch (const std::invalid_argument& e) {
            // An invalid_argument has no status of its own, unlike GenericError, so 400 is
            // assigned here.
            answer.status = 400;
            answer.text = e.what();
        }
        answer.body = out.str();
        for (const auto& p : response)
            if (p.name == "Content-Type") answer.contentType = p.value;
        return answer;
    }

    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
    std::vector<std::string> setNames;
};

TEST_F(ExporterScrapeTest, AnswersNoContentUntilSomethingIsCached)
{
    // "No content" reaches this helper as an exception with status 204, so its message can be
    // compared. Two empty states are told apart: no source known at all, and a source that is
    // known but holds nothing to render.
    EXPECT_EQ(Request("/metrics").text, "No sources to render");
    EXPECT_EQ(Request("/metrics").status, 204);
    zur::test::PageBuilder empty;
    empty.source("host1", "nic");
    // A page without events is still accepted and registers its source. That moves the exporter
    // from the first empty state to the second, so the message changes while the status stays 204.
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, empty.page(), types, nullptr));
    EXPECT_EQ(exporter->allSources().size(), 1u);
    const Answer answer = Request("/metrics");
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.text, "No data to render");
    ASSERT_TRUE(Feed());
    const Answer filled = Request("/metrics");
    EXPECT_EQ(filled.status, 200);
    EXPECT_EQ(filled.contentType, "text/plain;version=0.0.4");
    EXPECT_NE(filled.body.find("port_rcv_data"), std::string::npos) << filled.body;
}

TEST_F(ExporterScrapeTest, DispatchErrorsCarryTheirStatusAndText)
{
    ASSERT_TRUE(Feed());
    struct Case {
        std::string target;
        yrn::http::Parameters params;
        std::string method;
        int status;
        std::string text;
    };
    // Texts are compared whole, so a reworded message in the dispatcher has to be changed here as
    // well. For raw_value_fields, an empty value is accepted while an empty piece between commas,
    // as in "a,,b", is refused. All rows run against the same exporter, fed once; a later /metrics
    // row may get an empty body and still count as 200.
    const std::vector<Case> cases = {
        {"/metrics", {}, "POST", 405, "Unsupported method 'POST' for the endpoint '/metrics'"},
        {"/metrics/a/b", {}, "GET", 404, "too many parameters to the metrics target"},
        {"/metrics_extended/x", {}, "GET", 404, "too many parameters to the metrics_extended target"},
        {"/a/b/c/d", {}, "GET", 404, "No handler found for the endpoint '/a/b/c/d'"},
        {"/x/badtype/name",
         {},
         "GET",
         400,
         "Unsupported data set set_type'badtype'. Should be one of: cset, fset, xcset."},
        {"/cset/my!set",
         {},
         "GET",
         400,
         "Data set file name 'my!set' is invalid. Use symbols a-z, '_', '-' and '.'"},
        {"/", {}, "GET", 400, "target is empty"},
        {"/json/nohost/fset/events", {}, "GET", 404, "Unknown source id 'nohost'"},
        {"/counters/", {}, "GET", 400, "No counter names provided in /counters/ request"},
        {"/counters/||", {}, "GET", 400, "No valid counter names provided"},
        {"/metrics",
         {{"raw_values", "yes"}},
         "GET",
         400,
         "a boolean value ('true' or 'false') for query parameter raw_values is expected, yes given"},
        {"/metrics",
         {{"raw_value_fields", "a,,b"}},
         "GET",
         400,
         "invalid value separated by commas for query parameter raw_value_fields, a,,b given"},
        {"/metrics", {{"raw_value_fields", ""}}, "GET", 200, ""},
        {"/metrics", {{"raw_values", "true"}, {"raw_value_fields", "a_1,B2"}}, "GET", 200, ""},
        {"/labels/csv/cset/default", {}, "GET", 200, ""},
    };
    for (const Case& c : cases) {
        // Several rows share the target /metrics, so the trace narrows a failure down without
        // being unique; the compared text tells the rest.
        SCOPED_TRACE(c.method + " " + c.target);
        const Answer answer = Request(c.target, c.params, c.method);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text, c.text);
    }
    // A pathological field list is refused without a regex engine's recursion.
    const Answer longList = Request("/metrics", {{"raw_value_fields", std::string(200000, 'a') + ",,"}});
    // The 200000 letters are a valid name by themselves; the two commas at the end add the empty
    // pieces that make the list invalid. Only the status is compared, since the message repeats
    // the given value.
    EXPECT_EQ(longList.status, 400);
}

TEST_F(ExporterScrapeTest, CountersRequestLeavesNoTemporaryFile)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory, which matters because the files in it are counted.
    const std::string dir = ::testing::TempDir() + "/scrape_csets_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    // The counter set directory starts out empty, so any file found in it after the request must
    // have been left there by the exporter.
    ASSERT_TRUE(exporter->setCsetDir(dir));
    ASSERT_TRUE(Feed());
    const Answer answer = Request("/counters/brx5_1:1:port_rcv_data|load!nothing");
    EXPECT_EQ(answer.status, 200) << answer.text;
    // ShellOutput returns the output with its final newline, hence "0\n" and not "0".
    EXPECT_EQ(ShellOutput("ls " + dir + " | wc -l"), "0\n");
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(ExporterScrapeTest, ServesEachScraperOnlyWhatChanged)
{
    ASSERT_TRUE(Feed());
    // Being served is what marks the blocks as seen by this scraper id. The id is made of client
    // address, path and query, so the same request again gets an empty body, while another query
    // or another client port counts as a new scraper and gets everything.
    EXPECT_FALSE(Request("/metrics").body.empty());
    EXPECT_TRUE(Request("/metrics").body.empty());                               // same id: nothing new
    EXPECT_FALSE(Request("/metrics", {{"raw_values", "false"}}).body.empty());   // another query
    EXPECT_FALSE(Request("/metrics", {}, "GET", "127.0.0.1:5001").body.empty()); // another port
    ASSERT_TRUE(Feed());
    // The second feed changed the cached blocks, so the id that had just received an empty body is
    // served again.
    EXPECT_FALSE(Request("/metrics").body.empty());
    // With the last argument true, path and query become part of the id, and a parameter without a
    // value still leaves its "b=". With false only the client address remains, so all requests of
    // one client share an id.
    EXPECT_EQ(PrometheusExporter::buildScraperId("1.2.3.4:5", "/metrics", {{"a", "1"}, {"b", ""}}, true),
              "1.2.3.4:5|/metrics?a=1&b=");
    EXPECT_EQ(PrometheusExporter::buildScraperId("1.2.3.4:5", "/metrics", {}, true), "1.2.3.4:5|/metrics");
    EXPECT_EQ(PrometheusExporter::buildScraperId("1.2.3.4:5", "/metrics", {{"a", "1"}}, false), "1.2.3.4:5");
}

// A scraper that was served everything and finds nothing changed skips the
// block walks; every change still reaches it, and one that could not be
// recorded keeps being served.
TEST_F(ExporterScrapeTest, ScrapesWithNothingNewStillSeeEveryChange)
{
    ASSERT_TRUE(Feed());
    EXPECT_FALSE(Request("/metrics").body.empty());
    EXPECT_TRUE(Request("/metrics").body.empty());
    ASSERT_TRUE(Feed()); // the same blocks again, changed in place
    EXPECT_FALSE(Request("/metrics").body.empty());
    EXPECT_TRUE(Request("/metrics").body.empty());
    ASSERT_TRUE(Feed("host2")); // a source of its own
    // This scraper has already seen host1 in its present state, so the answer must hold the new
    // source alone. Finding host1 here would mean that a new source makes the old blocks be sent
    // again.
    const Answer added = Request("/metrics");
    EXPECT_NE(added.body.find("host2"), std::string::npos) << added.body;
    EXPECT_EQ(added.body.find("host1"), std::string::npos) << added.body;

    // 64 other scrapers fill every block's record; the next one is served
    // every time.
    for (int port = 6000; port < 6064; ++port)
        EXPECT_FALSE(Request("/metrics", {}, "GET", "127.0.0.1:" + std::to_string(port)).body.empty());
    // Asking twice is the point: had port 7000 been recorded on the first pass, the second body
    // would be empty.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Request("/metrics", {}, "GET", "127.0.0.1:7000").body.empty()) << i;
    // Port 6000 got its place before the record was full, so it is still known. A full record
    // turns newcomers away and does not push out earlier scrapers.
    EXPECT_TRUE(Request("/metrics", {}, "GET", "127.0.0.1:6000").body.empty());
}

// With plain scraper ids one id spans targets: a walk of the counter sets
// alone leaves the event records to be served.
TEST_F(ExporterScrapeTest, ScrapeOfOneKindIsNotTakenForEverything)
{
    RecreateWith("PROMETHEUS_USE_EXTENDED_SCRAPER_ID", "false");
    ASSERT_TRUE(Feed());
    // This request marks the counter blocks as seen but does not touch the event records. If it
    // marked the whole source as served, the next scrape would miss them.
    EXPECT_EQ(Request("/cset/default").status, 200);
    EXPECT_NE(Request("/metrics").body.find("rates0{"), std::string::npos); // the event record
    EXPECT_TRUE(Request("/metrics").body.empty());
}

TEST_F(ExporterScrapeTest, NothingNewAfterAgeingAnswersNoData)
{
    // Both kinds of data in the page get an age limit of 60 seconds, so one sweep can empty the
    // source completely.
    RecreateWith("ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", "[counters]60[port_event]60");
    ASSERT_TRUE(Feed());
    EXPECT_EQ(Request("/metrics").status, 200);
    // A second scrape with nothing new is still 200, since data exists that the scraper has
    // already seen. The 204 further down stands for the other case, where no data is left.
    EXPECT_EQ(Request("/metrics").status, 200);
    zur_timestamp_set_offset(0);
    // Moves the clock forward by 3600 seconds, given in microseconds, far past the 60 second
    // limit. The sweep is then called by hand, so the test does not wait for real time to pass.
    // The offset goes back to zero before the last scrape, so later tests do not run an hour
    // ahead.
    zur_timestamp_set_offset(3600ll * 1000000);
    exporter->clearOutdatedSourceData();
    zur_timestamp_set_offset(0);
    const Answer answer = Request("/metrics");
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.text, "No data to render");
}

// Without incremental updates nothing is recorded, so nothing is skipped.
TEST_F(ExporterScrapeTest, WithoutIncrementalUpdatesEveryScrapeGetsEverything)
{
    RecreateWith("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", "false");
    ASSERT_TRUE(Feed());
    const std::string first = Request("/metrics").body;
    EXPECT_FALSE(first.empty());
    // Comparing with the whole first body shows that the second scrape is complete, where a check
    // for non-empty text would also accept a part of it.
    EXPECT_EQ(Request("/metrics").body, first);
}

TEST_F(ExporterScrapeTest, IgnoredTagsAreExactAndCaseSensitive)
{
    // The empty piece between the two commas is dropped, which leaves exactly "a" and "b".
    ASSERT_TRUE(zur_pt_exporter_set_ignore_tags(handle, "a,,b"));
    EXPECT_EQ(exporter->ignoredTags(), (std::set<std::string>{"a", "b"}));
    // An ignored page counts as handled: the call returns true, yet no source appears. A false
    // return therefore cannot be used to detect ignored tags.
    ASSERT_TRUE(Feed("s1", "b"));
    EXPECT_TRUE(exporter->allSources().empty());
    ASSERT_TRUE(Feed("s2", "B"));
    EXPECT_EQ(exporter->allSources().size(), 1u);
    // Each call replaces the list, so "b" is gone afterwards. Unlike the empty piece in the middle
    // above, the one before a leading comma is kept as an empty tag.
    ASSERT_TRUE(zur_pt_exporter_set_ignore_tags(handle, ",a"));
    EXPECT_EQ(exporter->ignoredTags(), (std::set<std::string>{"", "a"}));
    ASSERT_TRUE(zur_pt_exporter_set_ignore_tags(handle, ""));
    EXPECT_EQ(exporter->ignoredTags(), (std::set<std::string>{""}));
    EXPECT_FALSE(zur_pt_exporter_set_ignore_tags(handle, nullptr));
}

TEST_F(ExporterScrapeTest, FormatsOverLoopbackPassOutsideCheckers)
{
    const int port = FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The endpoint has to be set before the start, which begins listening on it.
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    // Nothing has been fed yet, so the dispatcher's 204 should arrive as a real HTTP status.
    EXPECT_EQ(ShellOutput("curl -s -o /dev/null -w '%{http_code}' " + base + "/metrics"), "204");
    ASSERT_TRUE(Feed());
    // Prints only the Content-Type header line of an answer. Carriage returns are removed because
    // HTTP ends header lines with them, and the comparisons below expect a plain newline.
    auto fetch = [&](const std::string& path) {
        return ShellOutput("curl -s -D - -o /dev/null " + base + path +
                           " | tr -d '\\r' | grep -i '^content-type'");
    };
    EXPECT_EQ(fetch("/metrics"), "Content-Type: text/plain;version=0.0.4\n");
    EXPECT_EQ(fetch("/csv/metrics"), "Content-Type: text/csv\n");
    EXPECT_EQ(fetch("/json/metrics"), "Content-Type: application/json\n");
    EXPECT_EQ(fetch("/promhash/metrics"), "Content-Type: text/plain;version=0.0.4\n");

    // promtool: exit 1 is a parse error; 3 is lint findings only.
    const int promtool =
        std::system(("curl -s " + base + "/metrics | promtool check metrics >/dev/null 2>&1").c_str());
    // std::system returns a wait status, not an exit code, so it has to be decoded first. In a
    // pipeline the shell reports the last command, here promtool; if that could not be run, the
    // shell's own code would fail the check as well.
    ASSERT_TRUE(WIFEXITED(promtool));
    EXPECT_TRUE(WEXITSTATUS(promtool) == 0 || WEXITSTATUS(promtool) == 3) << WEXITSTATUS(promtool);
    // The same target was fetched above for its header, so a non-empty list also needs this curl
    // run to count as a new scraper, which its new connection normally provides through another
    // client port.
    EXPECT_EQ(ShellOutput("curl -s " + base + "/json/metrics | jq -e 'length > 0' "), "true\n");
    // Asks for a header and at least one data row, all with the same number of columns, as read by
    // an independent CSV parser. A badly quoted comma would show up as a row of another width.
    const std::string rows =
        ShellOutput("curl -s " + base +
                    "/csv/metrics | /usr/bin/python3 -c 'import csv,sys; r=list(csv.reader("
                    "sys.stdin)); print(len(r) >= 2 and all(len(x) == len(r[0]) for x in r))'");
    EXPECT_EQ(rows, "True\n");
    EXPECT_EQ(ShellOutput("curl -s -o /dev/null -w '%{http_code}' -X POST " + base + "/metrics"), "405");
    EXPECT_TRUE(zur_pt_exporter_stop(handle));
}

TEST_F(ExporterScrapeTest, TwoFeedersAndFourScrapersRace)
{
    // Tells the scrapers to stop. It is atomic because four threads read it while the main thread
    // writes it.
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // The loop variable is captured by value, everything else by reference: it changes while the
    // thread is already running, and each feeder must keep its own source.
    for (int f = 0; f < 2; ++f)
        threads.emplace_back([&, f] {
            for (int i = 0; i < 200; ++i)
                Feed(f == 0 ? "host1" : "host2");
        });
    std::atomic<int> scrapes{0};
    // Each scraper uses a port of its own, 6000 to 6003, and so has its own identity in the
    // incremental records, which the threads then update side by side.
    for (int s = 0; s < 4; ++s)
        threads.emplace_back([&, s] {
            while (!done) {
                Request("/metrics", {}, "GET", "127.0.0.1:" + std::to_string(6000 + s));
                ++scrapes;
            }
        });
    // Threads 0 and 1 are the feeders, which end by themselves after 200 pages each. The scrapers
    // run until done is set, so joining one of them before that would wait forever.
    threads[0].join();
    threads[1].join();
    done = true;
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    // 400 pages went in under two names, so exactly two sources must exist; more would mean that
    // the race had created one twice.
    EXPECT_EQ(exporter->allSources().size(), 2u);
    EXPECT_GT(scrapes.load(), 0);
    exporter->clearOutdatedSourceData();
}

} // namespace

namespace {

// A context block of two batches from the independent encoder: one series
// stamped `oldStamp`, one stamped `newStamp` (microseconds).
std::vector<uint8_t> MetricsContainer(uint64_t oldStamp, uint64_t newStamp)
{
    // The Python text uses single quotes throughout, because it is put between double quotes on
    // the shell's command line below. In each batch the first number of the pair selects the name:
    // 0 is old_metric, 1 is new_metric.
    const std::string script = "import sys; sys.path.insert(0, '" ZUR_TEST_SOURCE_DIR "/tests/metrics'); "
                               "import metrics_batch_tool as t; "
                               "print(t.container(t.dicts(constants=['host', 'h1'], names=['old_metric', "
                               "'new_metric']), [t.batch(" +
                               std::to_string(oldStamp) + ", [(0, 5)], t.L0), t.batch(" +
                               std::to_string(newStamp) + ", [(1, 7)], t.L0)]).hex())";
    const std::string hex = ShellOutput("/usr/bin/python3 -c \"" + script + "\"");
    std::vector<uint8_t> bytes;
    // Two hex digits make one byte, and the loop ends at the newline that print adds. If the
    // script fails and prints nothing, the result is an empty vector, which the caller checks for.
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST_F(ExporterScrapeTest, ContextBlockSeriesAgeOutOfTheMetricsScrape)
{
    const uint64_t now = zur_take_timestamp();
    // Older than the default limit of 300000 ms, and now.
    const std::vector<uint8_t> container = MetricsContainer(now - 301ull * 1000000, now);
    ASSERT_FALSE(container.empty());
    zur::test::PageBuilder page;
    page.source("host1", "metrics");
    page.raw(container.data(), container.size());
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, page.page(), nullptr, nullptr));
    const Answer answer = Request("/metrics");
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_NE(answer.body.find("new_metric"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("old_metric"), std::string::npos) << answer.body;
    // Metrics stores are rendered at every scrape, also with nothing new.
    EXPECT_EQ(Request("/metrics").body, answer.body);
    const std::string file = ::testing::TempDir() + "/metrics_" + std::to_string(getpid()) + ".txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool reads it.
    std::ofstream(file) << answer.body;
    const int promtool = std::system(("promtool check metrics < " + file + " >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(promtool) && (WEXITSTATUS(promtool) == 0 || WEXITSTATUS(promtool) == 3));
    std::remove(file.c_str());

    // With the limit off both stay: the old series left by eviction above.
    setenv("ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC", "0", 1);
    // A second exporter, since the fixture's own was created with the default limit. The variable
    // is removed right after the creation, and the old series still survives the later scrape, so
    // the limit is held by the exporter and not read again.
    zur_pt_exporter_t* keeping = zur_create_pt_exporter(nullptr);
    unsetenv("ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC");
    ASSERT_NE(keeping, nullptr);
    ASSERT_TRUE(zur_pt_exporter_export_data_page(keeping, page.page(), nullptr, nullptr));
    std::ostringstream out;
    yrn::http::Parameters response;
    // Request always goes to the fixture's exporter, so this one is called directly.
    reinterpret_cast<PrometheusExporter*>(keeping)->handleRequest("127.0.0.1:1", "/metrics", {}, {}, "GET",
                                                                  "", out, response);
    EXPECT_NE(out.str().find("old_metric"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("new_metric"), std::string::npos);
    zur_destroy_pt_exporter(keeping);
}

} // namespace

namespace {

// Event records joined by a field of their own: one row per record key.
TEST_F(ExporterScrapeTest, ExtendedCounterSetRendersJoinedRows)
{
    // RecreateWith sets one variable for each creation, and this case needs two in place at once,
    // so the steps are written out. TearDown destroys the new exporter, because handle is assigned
    // again.
    zur_destroy_pt_exporter(handle);
    setenv("PROMETHEUS_XCSET_JOIN_FIELDS", "total", 1);
    setenv("PROMETHEUS_XCSET_MANDATORY_TYPES", "port_event", 1); // rows without a counters block
    handle = zur_create_pt_exporter(nullptr);
    unsetenv("PROMETHEUS_XCSET_JOIN_FIELDS");
    unsetenv("PROMETHEUS_XCSET_MANDATORY_TYPES");
    exporter = reinterpret_cast<PrometheusExporter*>(handle);
    const std::string dir = ::testing::TempDir() + "/scrape_xcsets_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // Each line names a column as type and field. Here total is also the join field set above.
    std::ofstream(dir + "/joined.xcset") << "port_event.total\nport_event.big\n";
    ASSERT_TRUE(exporter->setExtendedCounterSetDir(dir));
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);

    const Answer missing = Request("/xcset/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.text, "Unable to load .xcset named 'missing': file not found");
    // A set that cannot be loaded still leaves one log line, with zero rows.
    EXPECT_EQ(
        zur::test::CapturedLog::matching("extended counter set name = missing with total number of rows 0")
            .size(),
        1u);
    ASSERT_TRUE(Feed());
    const Answer answer = Request("/csv/xcset/joined");
    EXPECT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.contentType, "text/csv");
    // The blank after "rows 1 " matters: without it the fragment would also match 10 or 15 rows.
    EXPECT_EQ(zur::test::CapturedLog::matching(
                  "[csv][xcset] extended counter set name = joined with total number of "
                  "rows 1 ")
                  .size(),
              1u)
        << answer.body << [] {
               // Joins all captured lines for the failure message. The macro evaluates what is
               // streamed into it only when the check fails, so a passing run does not pay for it.
               std::string all;
               for (const auto& line : zur::test::CapturedLog::snapshot())
                   all += line + "\n";
               return all;
           }();
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// Dictionary targets reach every source; a bad "ts" answers 400 before
// anything is written.
TEST_F(ExporterScrapeTest, DictionaryTargetsCheckTheirTimeFilter)
{
    ASSERT_TRUE(Feed());
    // A comma is no decimal point here, so the value is refused as a whole and not cut to 1. The
    // same value with a point is accepted below.
    const Answer bad = Request("/json/dict_tag", {{"ts", "1,5"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.text, "Unable to convert string 1,5 to zur_timestamp_t");
    EXPECT_TRUE(bad.body.empty());
    EXPECT_EQ(Request("/json/dict_tag", {{"ts", "1.5"}}).status, 200);
}

// A dictionary page fed to the exporter: its records are served under
// the page's tag.
TEST_F(ExporterScrapeTest, FedDictionaryPagesAreServedUnderTheirTag)
{
    // Names field a as the index of the dictionary records. The two records fed below differ in
    // it, so both must be served side by side.
    ASSERT_TRUE(exporter->setFsetIndexPattern("[python_dictionary]a"));
    zur::test::DictionaryPage dict("dict_ifc");
    ASSERT_TRUE(dict.Collection(2000000, {{"eth0", true}, {"eth1", false}}));
    // The page comes with its own type table, so dict.types() is passed here and not the fixture's
    // types.
    ASSERT_TRUE(zur_pt_exporter_export_data_page(handle, dict.page(), dict.types(), nullptr));
    const Answer answer = Request("/json/dict_ifc");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "[{\"a\":\"eth0\",\"b\":true},{\"a\":\"eth1\",\"b\":false}]\n");
    // The same records must not show up under a tag they were not fed with.
    EXPECT_EQ(Request("/json/dict_other").body.find("eth0"), std::string::npos);
}

// "/json/python_dict/" walks every source and every tag, as JSON; a bad
// "ts" answers 400 with the error body.
TEST_F(ExporterScrapeTest, DictionaryRecordsOverLoopback)
{
    using zur::test::EventItem;
    const std::string base = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    // The opening single quote is left open on purpose. Each use appends its query, if any, and
    // then closes the quote, so the shell does not interpret the question mark.
    const std::string fetch = "curl -s '" + base + "/json/python_dict/";
    EXPECT_EQ(ShellOutput(fetch + "' | jq -c ."), "");

    // EventItem is given the address of this value; declared out here, it stays valid after store
    // returns.
    const int64_t count = 3;
    // Puts a record straight into the cache of a source, without a page, so that the test controls
    // source, tag, index and timestamp. The start and end items enclose the fields of one
    // dictionary.
    auto store = [&](const std::string& source, const std::string& tag, const std::string& index,
                     const char* value, uint64_t timestamp) {
        CacheContext::CachedEvent event;
        event.index = index;
        event.timestamp = timestamp;
        event.items = {EventItem(PYTHON_DICT_START), EventItem(PYTHON_STRING, "port", value, 1),
                       EventItem(PYTHON_LONG, "count", &count), EventItem(PYTHON_DICT_END)};
        exporter->getClient(source)->storeDictionaryEvent(tag, std::move(event));
    };
    store("host1", "dict_a", "x_1", "1", 2000000);
    store("host1", "dict_b", "y_2", "2", 1000000);
    store("host2", "dict_a", "x_3", "3", 3000000);
    // The order follows sources and tags, not time: record 1 comes first although record 2 has the
    // earlier timestamp. All sources end up in a single array.
    EXPECT_EQ(ShellOutput(fetch + "' | jq -c 'map(.port)'"), "[\"1\",\"2\",\"3\"]\n");
    // The filter is in seconds and the stored stamps in microseconds: 2 becomes 2000000. Record 1
    // has exactly that stamp and stays, so the limit is inclusive; record 2, at 1000000, drops
    // out.
    EXPECT_EQ(ShellOutput(fetch + "?ts=2' | jq -c 'map(.port)'"), "[\"1\",\"3\"]\n");
    EXPECT_EQ(ShellOutput(fetch + "?ts=2' -D - -o /dev/null | tr -d '\\r' | grep -i '^content-type'"),
              "Content-Type: application/json\n");
    // tr deletes the newlines of the indented error body, which leaves its runs of blanks in the
    // expected text. The status follows at the end, printed by curl.
    EXPECT_EQ(
        ShellOutput(fetch + "?ts=1,5' -w ' %{http_code}' | tr -d '\\n'"),
        R"({    "error": "Bad Request",    "message": "Unable to convert string 1,5 to zur_timestamp_t"} 400)");
    EXPECT_TRUE(zur_pt_exporter_stop(handle));
}

} // namespace
