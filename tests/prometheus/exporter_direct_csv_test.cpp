// "/direct/csv/*" against a stand-in of the fabric library's entries: the
// path, query and result-code tables with the records the entry received,
// and the entries missing from the process, also when loaded late. The
// entry lookup is kept per process, so every case runs in a child.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

namespace fs = std::filesystem;
using zur::test::CapturedLog;

struct Answer {
    int status = 200;
    std::string text;
    std::string body;
    std::string record; // what the entry received, "" when not called
};

using SetResult = void (*)(int32_t);
using Last = const char* (*)();

class ExporterDirectCsvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = fs::path(::testing::TempDir()) / ("direct_csv_" + std::to_string(getpid()));
        for (const char* dir : {"cset", "fset", "xcset"})
            fs::create_directories(root / dir);
        std::ofstream(root / "cset" / "a.cset") << "port_rcv_data\n";
        std::ofstream(root / "fset" / "b.fset") << "[port]\n";
        std::ofstream(root / "xcset" / "c.xcset") << "\n";
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }
    void TearDown() override
    {
        zur_destroy_pt_exporter(handle);
        fs::remove_all(root);
    }
    void SetFolders()
    {
        ASSERT_TRUE(exporter->setCsetDir((root / "cset").string()));
        ASSERT_TRUE(exporter->setFsetDir((root / "fset").string()));
        ASSERT_TRUE(exporter->setExtendedCounterSetDir((root / "xcset").string()));
    }
    void LoadFixture()
    {
        void* library =
            dlopen(ZUR_TEST_BUILD_DIR "/tests/fakes/libfake_direct_csv.so", RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(library, nullptr) << dlerror();
        setResult = reinterpret_cast<SetResult>(dlsym(library, "fake_direct_csv_set_result"));
        last = reinterpret_cast<Last>(dlsym(library, "fake_direct_csv_last"));
        ASSERT_TRUE(setResult && last);
    }
    Answer Request(const std::string& path, const yrn::http::Parameters& params = {}, bool labels = false)
    {
        Answer answer;
        if (setResult) setResult(result);
        std::ostringstream out;
        try {
            exporter->processDirectCsvRequest(path, "10.1.1.1:4000", params, labels, out);
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        } catch (const std::runtime_error& e) { // the HTTP layer's 500
            answer.status = 500;
            answer.text = e.what();
        }
        answer.body = out.str();
        if (last) answer.record = last();
        return answer;
    }
    // One line of the record, such as "path='x'".
    static std::string Field(const Answer& answer, const std::string& name)
    {
        std::istringstream in(answer.record);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
        return "<absent>";
    }

    // The entry lookup is kept per process: each case runs in a child.
    void InChild(const std::function<void()>& body)
    {
        EXPECT_EXIT(
            {
                body();
                const int code = ::testing::Test::HasFailure() ? 1 : 0;
                TearDown(); // exit skips it
                std::exit(code);
            },
            ::testing::ExitedWithCode(0), "");
    }

    fs::path root;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
    SetResult setResult = nullptr;
    Last last = nullptr;
    int32_t result = 0;
};

const char* kEndpointText =
    "Invalid direct CSV endpoint. Use: /direct/csv/{set_type}/{set_name}. For file listings, use "
    "/management/cset, /management/fset, or /management/xcset. For cache control, use "
    "/management/data/cache.";

TEST_F(ExporterDirectCsvTest, PathTable)
{
    InChild([&] {
        SetFolders();
        LoadFixture();
        const std::string cset = "'" + (root / "cset" / "a.cset").string() + "'";
        const struct {
            const char* path;
            int status;
            std::string text; // of an error; the entry and path of a success
        } rows[] = {
            {"/direct/csv/metrics", 200, "fset 'default.fset'"},
            {"/direct/csv/metrics/counters", 200, "fset 'default.fset'"},
            {"/direct/csv/metrics_extended/", 200, "fset 'default.fset'"},
            {"/direct/csv/metrics/other", 404, "No data available for the requested metrics type"},
            {"/direct/csv/metrics/counters/x", 404, "too many parameters to the metrics target"},
            {"/direct/csv/", 400, kEndpointText},
            {"/direct/csv/cset", 400, kEndpointText},
            {"/direct/csv//cset//", 400, kEndpointText},
            {"/direct/csv/cset/a/extra", 200, "file " + cset},
            {"/direct/csv//cset//a/", 200, "file " + cset},
            {"/direct/csv/fset/b", 200, "fset '" + (root / "fset" / "b.fset").string() + "'"},
            {"/direct/csv/xcset/c", 200, "xcset '" + (root / "xcset" / "c.xcset").string() + "'"},
            {"/direct/csv/cset/default", 200, "file 'default.cset'"},
            {"/direct/csv/fset/default", 200, "fset 'default.fset'"},
            {"/direct/csv/csv/a", 400,
             "Invalid direct CSV request: set_type='csv', set_name='a'. Invalid data set type: csv. Should "
             "be "
             "one of: cset, fset, xcset."},
            {"/direct/csv/cset/a$b", 400,
             "Invalid direct CSV request: set_type='cset', set_name='a$b'. Invalid file name 'a$b'. File "
             "names must contain only alphanumeric characters, underscores, hyphens, and dots."},
            {"/direct/csv/xcset/default", 404,
             "Counter set 'default' not found. Use /management/xcset to list available files or create a "
             ".xcset file."},
            {"/direct/csv/fset/missing", 404,
             "Counter set 'missing' not found. Use /management/fset to list available files or create a "
             ".fset file."},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.path);
            const Answer answer = Request(row.path);
            EXPECT_EQ(answer.status, row.status);
            if (row.status == 200) {
                EXPECT_EQ(Field(answer, "entry") + " " + Field(answer, "path"), row.text);
                EXPECT_EQ(answer.body, "node_guid,port_num,value\n0x1,1,42\n");
                EXPECT_EQ(Field(answer, "is_metrics_target"),
                          std::string(row.path).find("metrics") != std::string::npos ? "1" : "0");
            } else {
                EXPECT_EQ(answer.text, row.text);
                EXPECT_EQ(answer.record, "");
            }
        }
    });
}

TEST_F(ExporterDirectCsvTest, RecordsQueriesAndResultCodes)
{
    InChild([&] {
        SetFolders();
        LoadFixture();
        std::ofstream(root / "xcset" / "ib_labels_lookup.xcset") << "\n";
        // Every field of both records.
        const Answer full = Request("/direct/csv/cset/a",
                                    {{"a", "1"}, {"b", ""}, {"scraper_id", "s1"}, {"raw_values", "false"}});
        EXPECT_EQ(full.record, "entry=file\n"
                               "path='" +
                                   (root / "cset" / "a.cset").string() +
                                   "'\n"
                                   "use_tag_as_label=0\n"
                                   "add_string_counters_as_labels=1\n"
                                   "timestamp_microseconds=0\n"
                                   "lookup_file_path='" +
                                   (root / "xcset" / "ib_labels_lookup.xcset").string() +
                                   "'\n"
                                   "with_metadata=0\n"
                                   "metadata_storage=null\n"
                                   "incremental_updates=1\n"
                                   "metadata_key_fields='port_guid,port_number=port_num'\n"
                                   "xcset_join_fields='node_guid,port_guid,port_num=port'\n"
                                   "index_patterns='^node_guid$,^port_guid$,^port_num$'\n"
                                   "query_string='a=1&b'\n"
                                   "scraper_id='s1'\n"
                                   "is_metrics_target=0\n"
                                   "raw_values=0\n"
                                   "raw_value_fields=null\n");
        fs::remove(root / "xcset" / "ib_labels_lookup.xcset");
        setenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", "no", 1);
        const Answer built =
            Request("/direct/csv/cset/a",
                    {{"a", "1"}, {"scraper_id", ""}, {"raw_values", "true"}, {"raw_value_fields", "x,y"}});
        unsetenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES");
        EXPECT_EQ(Field(built, "scraper_id"),
                  "'10.1.1.1:4000|/direct/csv/cset/a?a=1&scraper_id=&raw_values=true&raw_value_fields=x,y'");
        EXPECT_EQ(Field(built, "query_string"), "'a=1'");
        EXPECT_EQ(Field(built, "raw_values"), "1");
        EXPECT_EQ(Field(built, "raw_value_fields"), "'x,y'");
        EXPECT_EQ(Field(built, "incremental_updates"), "0");
        EXPECT_EQ(Field(built, "lookup_file_path"), "null");
        const Answer labels = Request("/direct/csv/fset/b", {}, true); // no metadata storage
        EXPECT_EQ(labels.status, 200);
        EXPECT_EQ(Field(labels, "with_metadata"), "0");
        EXPECT_EQ(Field(labels, "query_string"), "null");
        EXPECT_EQ(Field(labels, "raw_value_fields"), "null");

        std::string longFields;
        while (longFields.size() < 8000)
            longFields += "field_" + std::to_string(longFields.size()) + ",";
        longFields.pop_back();
        const struct {
            yrn::http::Parameters params;
            int status;
            std::string text;
        } queries[] = {
            {{{"raw_values", "TRUE"}},
             400,
             "a boolean value ('true' or 'false') for query parameter raw_values is expected, TRUE given"},
            {{{"raw_value_fields", ""}}, 200, ""},
            {{{"raw_value_fields", "x,,y"}},
             400,
             "invalid value separated by commas for query parameter raw_value_fields, x,,y given"},
            {{{"raw_value_fields", longFields}}, 200, ""},
            {{{"raw_value_fields", longFields + ",-"}},
             400,
             "invalid value separated by commas for query parameter raw_value_fields, " + longFields +
                 ",- given"},
            {{{"a&b", "1"}}, 400, "Query parameter 'a&b' cannot be passed to direct CSV serialization"},
            {{{"a=b", ""}}, 400, "Query parameter 'a=b' cannot be passed to direct CSV serialization"},
            {{{std::string("a\0b", 3), "1"}},
             400,
             "Query parameter 'a' cannot be passed to direct CSV serialization"},
            {{{"port", "a=b"}}, 200, ""},
        };
        for (const auto& row : queries) {
            SCOPED_TRACE(row.params[0].name + "=" + row.params[0].value.substr(0, 40));
            const Answer answer = Request("/direct/csv/cset/a", row.params);
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.text, row.text);
        }
        EXPECT_EQ(Field(Request("/direct/csv/cset/a", {{"port", "a=b"}}), "query_string"), "'port=a=b'");

        const struct {
            int32_t code;
            int status;
            const char* text;
        } codes[] = {
            {-22, 400, "Invalid parameters for direct CSV serialization"},
            {-2, 404, "Counter set 'a' not found or contains no valid counters."},
            {-61, 404, "No data available for the requested counter set"},
            {-5, 500, "Direct CSV serialization failed with error code: -5"},
            {-19, 500, "Direct CSV serialization failed with error code: -19"},
            {3, 200, ""},
        };
        for (const auto& row : codes) {
            SCOPED_TRACE(row.code);
            result = row.code;
            const Answer answer = Request("/direct/csv/cset/a");
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.text, row.text);
            EXPECT_NE(answer.record, "");
        }
        result = 0;

        // The timing line: after a failure past the target checks only.
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        Request("/direct/csv/cset/a", {{"raw_values", "maybe"}});
        Request("/direct/csv/csv/a");
        const auto timing = CapturedLog::matching("Handling of data request");
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        ASSERT_EQ(timing.size(), 1u);
        EXPECT_EQ(timing[0].second.rfind("Handling of data request /direct/csv/cset/a took ", 0), 0u);

        // A type without a folder: the file manager's own text, 500.
        zur_pt_exporter_t* bare = zur_create_pt_exporter(nullptr);
        std::swap(handle, bare);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        const Answer noFolder = Request("/direct/csv/xcset/c");
        std::swap(handle, bare);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        zur_destroy_pt_exporter(bare);
        EXPECT_EQ(noFolder.status, 500);
        EXPECT_EQ(noFolder.text, "Unable to load .xcset named 'c': not path specified");
    });
}

TEST_F(ExporterDirectCsvTest, RoutesOverLoopbackGiveCsv)
{
    InChild([&] {
        SetFolders();
        LoadFixture();
        const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
        ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
        ASSERT_TRUE(zur_pt_exporter_start(handle));
        for (const char* path : {"/direct/csv/cset/a?scraper_id=x", "/labels/direct/csv/metrics"}) {
            SCOPED_TRACE(path);
            const std::string url = "'" + base + path + "'";
            EXPECT_EQ(zur::test::ShellOutput("curl -s -D - -o /dev/null " + url +
                                             " | tr -d '\\r' | grep -i '^content-type'"),
                      "Content-Type: text/csv; charset=utf-8\n");
            EXPECT_EQ(zur::test::ShellOutput(
                          "curl -s " + url +
                          " | /usr/bin/python3 -c 'import csv,sys; print(list(csv.reader(sys.stdin)))'"),
                      "[['node_guid', 'port_num', 'value'], ['0x1', '1', '42']]\n");
        }
        EXPECT_EQ(Field(Answer{200, "", "", last()}, "path"), "'default.fset'");
        EXPECT_EQ(
            zur::test::ShellOutput("curl -s -o /dev/null -w '%{http_code}' '" + base + "/direct/csv/cset'"),
            "400");
        EXPECT_TRUE(zur_pt_exporter_stop(handle));
    });
}

TEST_F(ExporterDirectCsvTest, MissingEntriesStayMissingWhenLoadedLate)
{
    InChild([&] {
        SetFolders();
        const struct {
            const char* path;
            const char* text;
        } rows[] = {{"/direct/csv/cset/a", "Direct CSV file serialization not available in this build"},
                    {"/direct/csv/metrics", "Direct CSV fset serialization not available in this build"},
                    {"/direct/csv/xcset/c", "Direct CSV xcset serialization not available in this build"}};
        for (int round = 0; round < 2; ++round) {
            if (round == 1) LoadFixture();
            for (const auto& row : rows) {
                SCOPED_TRACE(std::string(row.path) + (round ? " (loaded late)" : ""));
                const Answer answer = Request(row.path);
                EXPECT_EQ(answer.status, 501);
                EXPECT_EQ(answer.text, row.text);
                EXPECT_EQ(answer.record, "");
            }
        }
    });
}

} // namespace
