// Remote-provider collections through the exporter: starting one with the
// stand-in client library and paging through the blocks of files the test
// lays out in the collection's folder, in process and over loopback.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_base64.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

using zur::test::CapturedLog;
using zur::test::ShellOutput;

constexpr uint64_t kHeader = 256;
constexpr uint64_t kCounters = 720;
constexpr uint64_t kEvents = 16;

std::string ReadBytes(const std::string& path, uint64_t offset, uint64_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A file of a header and `blocks` blocks, each byte its offset modulo 251,
// so a range shows where it was read from.
void WriteBlocks(const std::string& path, uint64_t blockSize, uint64_t blocks)
{
    std::string bytes(kHeader + blockSize * blocks, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ExporterCollectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/collections_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        setenv("ZUR_KMV_COLLECTION_ENABLE", "1", 1);
        setenv("QEL_CLIENT_SO", ZUR_FAKES_DIR "/libfake_qel_client.so", 1);
        setenv("PROMETHEUS_COLLECTION_PATH", root.c_str(), 1);
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        Create();
    }
    void TearDown() override
    {
        if (handle) zur_destroy_pt_exporter(handle);
        for (const char* name : {"ZUR_KMV_COLLECTION_ENABLE", "QEL_CLIENT_SO", "PROMETHEUS_COLLECTION_PATH"})
            unsetenv(name);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
        std::filesystem::remove_all(root);
    }
    void Create()
    {
        if (handle) zur_destroy_pt_exporter(handle);
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }

    std::string Start(const yrn::http::Parameters& params)
    {
        std::ostringstream out;
        exporter->processCollectionRequest("/collection/run", params, "GET", "", out);
        return out.str();
    }

    // A collection of no files of the client's own; the test lays them out.
    std::string StartBare()
    {
        const std::string answer =
            Start({{"provider_name", "bare"}, {"num_iterations", "1"}, {"sample_time_ms", "1"}});
        return root + "/" + answer.substr(answer.rfind(' ') + 1, answer.size() - answer.rfind(' ') - 2);
    }

    struct Page {
        int status = 200;
        std::string error;
        nlohmann::ordered_json json;
    };
    Page Get(const yrn::http::Parameters& params, zur::prometheus::OutputType type = zur::prometheus::Json)
    {
        Page page;
        std::ostringstream out;
        try {
            exporter->processGetCollectionRequest("/json/get_collection/", params, type, out);
            page.json = nlohmann::ordered_json::parse(out.str());
        } catch (const yrn::http::GenericError& e) {
            page.status = static_cast<int>(e.status());
            page.error = e.what();
            EXPECT_TRUE(out.str().empty()) << out.str();
        }
        return page;
    }
    static std::string Data(const Page& page)
    {
        return page.json["data"].is_null() ? "<null>" : page.json["data"].get<std::string>();
    }

    std::string root;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ExporterCollectionsTest, StartRunsTheProviderWithItsArguments)
{
    EXPECT_EQ(Start({{"provider_name", "perf"},
                     {"num_iterations", "3"},
                     {"sample_time_ms", "1000"},
                     {"arg_device", "x"},
                     {"arg_mode", "fast"}}),
              "schema_id: perf-1, collection_id: 0\n");
    std::ifstream arguments(root + "/0/schema/arguments.txt");
    std::stringstream text;
    text << arguments.rdbuf();
    EXPECT_EQ(text.str(), "device=x\nmode=fast\n");
    std::ifstream schema(root + "/0/schema/schema_perf-1.json");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(schema), {}).find("\"iterations\": 3"),
              std::string::npos);
    EXPECT_EQ(Start({{"provider_name", "perf"}, {"num_iterations", "1"}, {"sample_time_ms", "1"}}),
              "schema_id: perf-2, collection_id: 1\n");
}

TEST_F(ExporterCollectionsTest, StartAnswersEveryProblemAsText)
{
    const std::string invalid = "Invalid value of 'sample_time_ms': should be int in (0,2^32), got ";
    struct Case {
        yrn::http::Parameters params;
        std::string answer;
        bool logged;
    } cases[] = {
        {{}, "'provider_name' unspecified", false},
        {{{"provider_name", ""}, {"num_iterations", "1"}, {"sample_time_ms", "1"}},
         "'provider_name' unspecified",
         false},
        {{{"provider_name", "perf"}}, "'num_iterations' unspecified", false},
        {{{"provider_name", "perf"}, {"num_iterations", "3"}}, "'sample_time_ms' unspecified", false},
        {{{"sample_time_ms", "0"}}, invalid + "0", true},
        {{{"sample_time_ms", "4294967296"}}, invalid + "4294967296", true},
        {{{"num_iterations", "two"}},
         "Invalid value of 'num_iterations': should be int in (0,2^32), got two",
         true},
        {{{"provider_name", "perf"}, {"bogus", "1"}, {"sample_time_ms", "0"}},
         "unexpected parameter 'bogus=1'",
         true},
        {{{"provider_name", "fail"}, {"num_iterations", "1"}, {"sample_time_ms", "1"}},
         "internal error - please check logs",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CapturedLog::clear();
        EXPECT_EQ(Start(c.params), c.answer + "\n");
        EXPECT_EQ(CapturedLog::matching("[processCollectionRequest] " + c.answer).size(), c.logged ? 1u : 0u);
    }
}

TEST_F(ExporterCollectionsTest, DisabledHandlerAnswersNothing)
{
    unsetenv("ZUR_KMV_COLLECTION_ENABLE");
    Create();
    EXPECT_EQ(Start({{"provider_name", "perf"}, {"num_iterations", "1"}, {"sample_time_ms", "1"}}), "");
    EXPECT_EQ(CapturedLog::matching(
                  "cannot process /collection/run GET request - KMV collection handler is not set")
                  .size(),
              1u);
    EXPECT_FALSE(std::filesystem::exists(root + "/0"));
    EXPECT_EQ(Get({{"collection_id", "0"}}).error, "collection: 0 not found");
}

TEST_F(ExporterCollectionsTest, PagesThroughTheFilesBlockByBlock)
{
    const std::string dir = StartBare();
    const std::string counters = dir + "/port_counters.bin";
    WriteBlocks(counters, kCounters, 3);

    // Only the id: block 0, which starts the file and so carries its header.
    Page page = Get({{"collection_id", "0"}});
    EXPECT_EQ(page.json.dump(),
              nlohmann::ordered_json(
                  {{"block", 1},
                   {"contains_header", true},
                   {"path", "0/port_counters.bin"},
                   {"data", zur::common::base64Encode(ReadBytes(counters, 0, kHeader + kCounters).data(),
                                                      kHeader + kCounters)}})
                  .dump());
    // A range is cut at the end of the file that holds its first block.
    page = Get({{"collection_id", "0"}, {"block", "1"}, {"blocks_num", "5"}});
    EXPECT_EQ(page.json["block"], 3);
    EXPECT_EQ(page.json["contains_header"], false);
    const std::string rest = ReadBytes(counters, kHeader + kCounters, 2 * kCounters);
    EXPECT_EQ(Data(page), zur::common::base64Encode(rest.data(), rest.size()));

    // Beyond the last file: nothing, and "block" stays where it was asked.
    page = Get({{"collection_id", "0"}, {"block", "3"}});
    EXPECT_EQ(page.json.dump(), R"({"block":3,"contains_header":false,"path":null,"data":null})");

    // A file that appears later continues the numbering.
    const std::string events = dir + "/events.bin";
    WriteBlocks(events, kEvents, 2);
    page = Get({{"collection_id", "0"}, {"block", "3"}, {"blocks_num", "2"}});
    EXPECT_EQ(page.json["block"], 5);
    EXPECT_EQ(page.json["contains_header"], true);
    EXPECT_EQ(page.json["path"], "0/events.bin");
    const std::string whole = ReadBytes(events, 0, kHeader + 2 * kEvents);
    EXPECT_EQ(Data(page), zur::common::base64Encode(whole.data(), whole.size()));
}

// A schema of a known collection comes from the collection's own schema
// folder; an unknown collection is not found, whatever files exist.
TEST_F(ExporterCollectionsTest, GetSchemaReadsTheCollectionsSchemaFolder)
{
    const std::string dir = StartBare();
    const std::string id = "0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(dir + "/schema");
    const std::string text = "{\"types\": []}";
    std::ofstream(dir + "/schema/schema_" + id + ".json", std::ios::binary) << text;
    auto get = [&](const std::string& collection) {
        std::ostringstream out;
        exporter->processGetSchemaRequest("/get_schema/", {{"collection_id", collection}, {"schema_id", id}},
                                          out);
        return out.str();
    };
    EXPECT_EQ(get("0"), text);
    try {
        get("5");
        ADD_FAILURE() << "an unknown collection answered";
    } catch (const yrn::http::GenericError& e) {
        EXPECT_EQ(static_cast<int>(e.status()), 404);
        EXPECT_STREQ(e.what(), "collection: 5 not found");
    }
}

TEST_F(ExporterCollectionsTest, BadParametersAndUnknownCollections)
{
    StartBare();
    struct Case {
        yrn::http::Parameters params;
        int status;
        std::string error;
    } cases[] = {
        {{{"collection_id", "0"}, {"blocks_num", "many"}},
         400,
         "invalid 'block_num' expecting u64 got: many"},
        {{{"collection_id", "0"}, {"block", "1x"}}, 400, "invalid 'block' expecting u64 got: 1x"},
        {{{"collection_id", "65536"}}, 400, "invalid 'collection_id' expecting u16 got: 65536"},
        {{{"block", "0"}}, 400, "'collection_id' unspecified"},
        {{{"collection_id", "7"}}, 400, "collection: 7 not found"},
        // The last occurrence counts.
        {{{"collection_id", "0"}, {"collection_id", "9"}}, 400, "collection: 9 not found"},
    };
    for (const Case& c : cases) {
        const Page page = Get(c.params);
        EXPECT_EQ(page.status, c.status) << c.error;
        EXPECT_EQ(page.error, c.error);
    }
    const Page csv = Get({{"collection_id", "0"}}, zur::prometheus::Csv);
    EXPECT_EQ(csv.status, 501);
    // Other parameters are ignored.
    EXPECT_EQ(Get({{"collection_id", "0"}, {"other", "x"}}).status, 200);
}

// One answer holds at most 16 MiB of whole blocks; a count that would wrap
// the range's end is cut the same way.
TEST_F(ExporterCollectionsTest, OneAnswerIsCappedInWholeBlocks)
{
    const std::string dir = StartBare();
    const uint64_t blocks = 25000; // about 18 MB
    const std::string counters = dir + "/big_counters.bin";
    WriteBlocks(counters, kCounters, blocks);
    const uint64_t capped = (PrometheusExporter::kMaxCollectionAnswerBytes - kHeader) / kCounters;
    ASSERT_LT(capped, blocks);

    Page page = Get({{"collection_id", "0"}, {"blocks_num", "100000"}});
    EXPECT_EQ(page.json["block"], capped);
    EXPECT_EQ(page.json["contains_header"], true);
    const size_t encoded = Data(page).size();
    EXPECT_EQ(encoded, (kHeader + capped * kCounters + 2) / 3 * 4);

    page = Get({{"collection_id", "0"}, {"block", std::to_string(capped)}, {"blocks_num", "100000"}});
    EXPECT_EQ(page.json["block"], blocks);
    EXPECT_EQ(page.json["contains_header"], false);
    const std::string tail = ReadBytes(counters, kHeader + capped * kCounters, (blocks - capped) * kCounters);
    EXPECT_EQ(Data(page), zur::common::base64Encode(tail.data(), tail.size()));

    page = Get({{"collection_id", "0"}, {"block", "5"}, {"blocks_num", "18446744073709551615"}});
    EXPECT_EQ(page.json["block"], 5 + (PrometheusExporter::kMaxCollectionAnswerBytes / kCounters));
}

// Starts add to the handler's table while reads look it up and rescan a
// collection: every start gets an id of its own, every read a whole answer.
TEST_F(ExporterCollectionsTest, StartsAndReadsFromSeveralWorkers)
{
    WriteBlocks(StartBare() + "/port_counters.bin", kCounters, 4);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> answers(4);
    std::atomic<int> badReads{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                answers[t].push_back(
                    Start({{"provider_name", "bare"}, {"num_iterations", "1"}, {"sample_time_ms", "1"}}));
                std::ostringstream out;
                exporter->processGetCollectionRequest(
                    "/json/get_collection/", {{"collection_id", "0"}, {"block", std::to_string(i % 4)}},
                    zur::prometheus::Json, out);
                if (nlohmann::ordered_json::parse(out.str())["block"] != i % 4 + 1) ++badReads;
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> distinct;
    for (const auto& list : answers)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), 40u);
    EXPECT_EQ(distinct.count("schema_id: bare, collection_id: 40\n"), 1u);
    EXPECT_EQ(badReads.load(), 0);
}

TEST_F(ExporterCollectionsTest, StartAndPageOverLoopback)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    EXPECT_EQ(
        ShellOutput("curl -s -w ' %{http_code}' '" + base +
                    "/collection/run?provider_name=perf&num_iterations=2&sample_time_ms=10&arg_device=x'"),
        "schema_id: perf-1, collection_id: 0\n 200");
    const std::string fetch =
        "curl -s -D " + root + "/headers '" + base + "/json/get_collection/x?collection_id=0&blocks_num=2'";
    // Whichever file the folder lists first, its header and both blocks.
    EXPECT_EQ(
        ShellOutput(fetch + " | jq -r '[.block, .contains_header, (.path | startswith(\"0/\"))] | @csv'"),
        "2,true,true\n");
    EXPECT_EQ(ShellOutput("tr -d '\\r' < " + root + "/headers | grep -i '^content-type'"),
              "Content-Type: application/json\n");
    const std::string size = ShellOutput(fetch + " | jq -r .data | base64 -d | wc -c");
    EXPECT_TRUE(size == std::to_string(kHeader + 2 * kCounters) + "\n" ||
                size == std::to_string(kHeader + 2 * kEvents) + "\n")
        << size;
    EXPECT_EQ(ShellOutput("curl -s -o /dev/null -w '%{http_code}' '" + base +
                          "/json/get_collection/x?collection_id=zero'"),
              "400");
    EXPECT_TRUE(zur_pt_exporter_stop(handle));
}

} // namespace
