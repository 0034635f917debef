// The ad-hoc HTTP API over loopback with curl: exact bodies and headers of
// every endpoint, the error texts, multipart uploads, and a perf collection
// started over HTTP that leaves data files in its folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_api.h"
#include "common/run_command.h"
#include "http/http_test_support.h"

namespace fs = std::filesystem;
using zur::test::ReadFile;
using zur::test::RunCommand;
using zur::test::WaitUntil;
using zur::test::WriteFile;

namespace {

struct Reply {
    int status = 0;
    std::string body;
    std::string headers;
};

class AdHocApiTest : public zur::test::AdHocFixture {
protected:
    // The context with its API on a loopback port.
    void Serve()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = zur_test::FreePort();
            if (zur_core_services_register_http_service(catalog_, "127.0.0.1", port_) &&
                zur_core_services_discover(catalog_, "http"))
                break;
        }
        ASSERT_NE(zur_core_services_discover(catalog_, "http"), nullptr);
        setOptionsDefaults();
        context_ = zur_initialize_ad_hoc_runner(catalog_, options_);
        ASSERT_NE(context_, nullptr);
    }

    void setOptionsDefaults()
    {
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"ad-hoc-runner-data-dir", data_dir_},
                 {"ad-hoc-runner-configs-dir", configs_dir_},
                 {"ad-hoc-runner-file", local_file_},
                 {"ad-hoc-runner-remote-config-file", remote_file_},
                 {"ad-hoc-runner-with-retention", "false"}})
            if (!zur_dict_get(options_, key.c_str())) Option(key, value);
    }

    Reply Curl(const std::string& method, const std::string& target, const std::string& extra = "")
    {
        const std::string body = root_ + "/reply.body", headers = root_ + "/reply.headers";
        const std::string command = "curl -s -o " + body + " -D " + headers + " -w '%{http_code}' -X " +
                                    method + " " + extra + " 'http://127.0.0.1:" + std::to_string(port_) +
                                    target + "'";
        Reply reply;
        reply.status = std::atoi(RunCommand(command).c_str());
        reply.body = ReadFile(body);
        reply.headers = ReadFile(headers);
        return reply;
    }

    static std::string Error(const std::string& reason, const std::string& message)
    {
        return "{\n    \"error\": \"" + reason + "\",\n    \"message\": \"" + message + "\"\n}";
    }

    uint16_t port_ = 0;
};

TEST_F(AdHocApiTest, EndpointBodiesByteForByte)
{
    fs::create_directories(data_dir_ + "/3");
    fs::create_directories(data_dir_ + "/12");
    fs::create_directories(data_dir_ + "/tmp");
    AddProvider("libp_provider.so");
    Serve();
    struct Case {
        std::string method, target, extra;
        int status;
        std::string body;
    };
    const std::string bad = "Bad Request", internal = "Internal Server Error";
    const Case cases[] = {
        {"GET", "/ad-hoc-collection/list", "", 200,
         R"({"status": "success", "num_collections": 2, "collection_ids": [3,12]})"},
        {"POST", "/ad-hoc-collection/start", "-d '{\"provider\": \"p\"}'", 200,
         R"({"status": "success", "message": "Collection created successfully", "collection_id": 13})"},
        {"GET", "/ad-hoc-collection/status", "", 200,
         R"({"status": "success", "collection_id_to_state": {"3": "ended","12": "ended","13": "initialized"}})"},
        {"GET", "/ad-hoc-collection/status?collection_id=3&x=1", "", 200,
         R"({"status": "success", "collection_id_to_state": {"3": "ended","12": "ended","13": "initialized"}})"},
        {"GET", "/ad-hoc-collection/status?collection_id=12abc", "", 200,
         R"({"status": "success", "collection_id_to_state": {"12": "ended"}})"},
        {"GET", "/ad-hoc-collection/status?collection_id=abc", "", 400,
         Error(bad, "invalid collection ID: abc")},
        {"GET", "/ad-hoc-collection/status?collection_id=-1", "", 500,
         Error(internal, "Collection ID 18446744073709551615 not found")},
        {"GET", "/ad-hoc-collection?delta=true", "", 400,
         Error(bad, "Please provide collection_id as a parameter")},
        {"GET", "/ad-hoc-collection?collection_id=3&delta=true", "", 400,
         Error(bad, "When delta=true, 'X-Client-ID' header is required")},
        {"GET", "/ad-hoc-collection?collection_id=3&delta=TRUE", "", 200, ""}, // whole folder (checked apart)
        {"GET", "/ad-hoc-collection?collection_id=3&delta=true", "-H 'x-client-id: c'", 500,
         Error(internal, "No new files found for client c in collection 3")},
        {"GET", "/ad-hoc-collection?collection_id=8", "", 500,
         Error(internal, "Could not find data of collection_id 8")},
        {"DELETE", "/ad-hoc-collection?collection_id=3&x=1", "", 400,
         Error(bad, "Please provide collection_id as a parameter")},
        {"DELETE", "/ad-hoc-collection?id=3", "", 400,
         Error(bad, "Invalid parameter. Expected collection_id")},
        {"POST", "/ad-hoc-collection/stop?provider=p", "", 200,
         R"({"status": "success", "message": "Collection stopped successfully"})"},
        {"POST", "/ad-hoc-collection/stop?provider=", "", 200,
         R"({"status": "success", "message": "Collection stopped successfully"})"},
        {"POST", "/ad-hoc-collection/hft-counterset?filename=ports", "-H 'Content-Type: application/json'",
         400, Error(bad, "Request body cannot be empty")},
        {"POST", "/ad-hoc-collection/hft-counterset?filename=ports",
         "-H 'Content-Type: application/json; charset=utf-8' -d '{\"rx\": \"0x1a\", \"err\": \"0x2\"}'", 200,
         R"({"status": "success", "message": "HFT counterset saved successfully", "filename": "ports"})"},
        {"POST", "/ad-hoc-collection/hft-counterset?filename=ports", "-H 'Content-Type: text/plain' -d 'x'",
         400, Error(bad, "Invalid Content-Type. Must be one of: application/json, multipart/form-data")},
        {"POST", "/ad-hoc-collection/hft-counterset?filename=ports",
         "-H 'Content-Type: Application/JSON' -d 'x'", 400,
         Error(bad, "Invalid Content-Type. Must be one of: application/json, multipart/form-data")},
        {"POST", "/ad-hoc-collection/hft-counterset?file=ports",
         "-H 'Content-Type: application/json' -d '{}'", 400,
         Error(bad, "Please provide 'filename' as a parameter")},
        {"POST", "/ad-hoc-collection/hft-counterset?filename=a%20b",
         "-H 'Content-Type: application/json' -d '{\"a\": \"0x1\"}'", 500,
         Error(internal, "Failed to upload HFT counterset: Invalid filename. Must contain only alphanumeric "
                         "characters, underscores, hyphens, and dots")},
        {"DELETE", "/ad-hoc-collection?collection_id=0", "", 200,
         R"({"status": "success", "message": "Collection ID 3 deleted, Collection ID 12 deleted, Collection ID 13 not found"})"},
        {"GET", "/ad-hoc-collection/list", "", 200,
         R"({"status": "success", "num_collections": 0, "collection_ids": []})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.extra);
        const Reply reply = Curl(c.method, c.target, c.extra);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200 && c.body.empty()) {
            EXPECT_NE(reply.headers.find("Content-Encoding: gzip"), std::string::npos) << reply.headers;
            EXPECT_NE(reply.headers.find("Content-Type: application/gzip"), std::string::npos)
                << reply.headers;
            continue;
        }
        EXPECT_EQ(reply.body, c.body);
        if (c.status == 200) {
            EXPECT_NE(reply.headers.find("Content-Type: application/json"), std::string::npos);
        }
    }
    EXPECT_EQ(ReadFile(configs_dir_ + "/ports.yml"),
              "counters:\n  - id: 0x2\n    name: err\n  - id: 0x1a\n    name: rx\n");
}

// A body that is no start request is refused before an id is reserved or
// a section written; an empty body still starts the defaults, and a body
// that is not JSON stays an operation failure.
TEST_F(AdHocApiTest, StartRefusesBodiesThatAreNoStartRequest)
{
    // The defaults' provider is installed here, so the defaults start.
    AddProvider("libdiagnostic_data_high_freq_provider.so");
    AddProvider("libknown_provider.so");
    AddProvider("libdup_a_provider.so");
    AddProvider("libdup_b_provider.so");
    Serve();
    const std::string bad = "Bad Request", internal = "Internal Server Error";
    const std::string object = "This API supports only a JSON object body";
    const std::string count = "num-iterations must be an unsigned decimal number below 2^64, got ";
    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    const Case refused[] = {
        {"null", 400, Error(bad, object)},
        {"0", 400, Error(bad, object)},
        {"\"s\"", 400, Error(bad, object)},
        {"[]", 400, Error(bad, object)},
        {"[1,2]", 400, Error(bad, object)},
        {R"({"provider": "nosuch"})", 400, Error(bad, "Unknown provider 'nosuch'")},
        {R"({"provider": ""})", 400, Error(bad, "Unknown provider ''")},
        {R"({"provider": "../known"})", 400, Error(bad, "Unknown provider '../known'")},
        {R"({"provider": "dup"})", 400, Error(bad, "Provider 'dup' matches several provider libraries")},
        {R"({"provider": "known", "num-iterations": "-1"})", 400, Error(bad, count + "'-1'")},
        {R"({"num-iterations": "100000000000000000000000"})", 400,
         Error(bad, count + "'100000000000000000000000'")},
        {R"({"num-iterations": "18446744073709551616"})", 400, Error(bad, count + "'18446744073709551616'")},
        {R"({"num-iterations": "0x10"})", 400, Error(bad, count + "'0x10'")},
        {R"({"num-iterations": ""})", 400, Error(bad, count + "''")},
    };
    const std::string body_file = root_ + "/start.body";
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        WriteFile(body_file, c.body);
        const Reply reply = Curl("POST", "/ad-hoc-collection/start", "--data-binary @" + body_file);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }
    EXPECT_EQ(ReadFile(remote_file_), "");
    EXPECT_EQ(Curl("GET", "/ad-hoc-collection/status").body,
              R"({"status": "success", "collection_id_to_state": {}})");

    const Case accepted[] = {
        {"not json", 500, Error(internal, "Failed to start collection: This API supports only JSON body")},
        {"", 200,
         R"({"status": "success", "message": "Collection created successfully", "collection_id": 2})"},
        {"{}", 200,
         R"({"status": "success", "message": "Collection created successfully", "collection_id": 3})"},
        {R"({"provider": "known", "num-iterations": "18446744073709551615"})", 200,
         R"({"status": "success", "message": "Collection created successfully", "collection_id": 4})"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.body);
        WriteFile(body_file, c.body);
        const Reply reply = Curl("POST", "/ad-hoc-collection/start", "--data-binary @" + body_file);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }
    const std::string sections = ReadFile(remote_file_);
    EXPECT_NE(sections.find("[collection-diagnostic_data_high_freq]"), std::string::npos) << sections;
    EXPECT_NE(sections.find("[collection-known]"), std::string::npos) << sections;
}

TEST_F(AdHocApiTest, MultipartUploads)
{
    Serve();
    WriteFile(root_ + "/set.yml", "counters:\n  - id: 0x1\n    name: a\n");
    Reply reply = Curl("POST", "/ad-hoc-collection/hft-counterset?filename=viacurl",
                       "-F 'file=@" + root_ + "/set.yml'");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(ReadFile(configs_dir_ + "/viacurl.yml"), "counters:\n  - id: 0x1\n    name: a\n");

    struct Case {
        std::string type, body;
        int status;
        std::string content; // file written, or the error message
    };
    const std::string part =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"s.yml\"\r\n\r\n";
    const Case cases[] = {
        {"multipart/form-data; boundary=\"XyZ\"", part + "counters:\r\n--XyZ--\r\n", 200, "counters:"},
        {"multipart/form-data; boundary=XyZ; charset=utf-8", part + "a b\r\n--XyZ--\r\n", 200, "a b"},
        {"multipart/form-data; boundary=XyZ", part + "x--XyZ--\r\n", 200, "x"},
        {"multipart/form-data", part + "x\r\n--XyZ--", 400, "No boundary found in Content-Type header"},
        {"multipart/form-data; boundary=Q", part + "x\r\n--XyZ--", 400,
         "Could not find boundary marker in request"},
        {"multipart/form-data; boundary=XyZ", "--XyZ\r\nno blank line", 400,
         "Could not find start of file content"},
        {"multipart/form-data; boundary=XyZ", part + "x", 400, "Could not find end of file content"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " / " + c.body);
        const std::string body_file = root_ + "/multipart.body";
        WriteFile(body_file, c.body);
        const std::string name = "m" + std::to_string(n++);
        reply = Curl("POST", "/ad-hoc-collection/hft-counterset?filename=" + name,
                     "-H 'Content-Type: " + c.type + "' --data-binary @" + body_file);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 200)
            EXPECT_EQ(ReadFile(configs_dir_ + "/" + name + ".yml"), c.content);
        else
            EXPECT_EQ(reply.body, Error("Bad Request", c.content));
    }
    // Content-Length at the limit's edge.
    const std::string big = root_ + "/big.body";
    WriteFile(big, std::string(1048577, 'a'));
    reply = Curl("POST", "/ad-hoc-collection/hft-counterset?filename=big",
                 "-H 'Content-Type: multipart/form-data; boundary=XyZ' --data-binary @" + big);
    EXPECT_EQ(reply.body, Error("Bad Request", "File size exceeds maximum allowed size of 1048576 bytes"));
    WriteFile(big, std::string(1048576, 'a'));
    reply = Curl("POST", "/ad-hoc-collection/hft-counterset?filename=big",
                 "-H 'Content-Type: multipart/form-data; boundary=XyZ' --data-binary @" + big);
    EXPECT_EQ(reply.body, Error("Bad Request", "Could not find boundary marker in request"));
}

TEST_F(AdHocApiTest, HelpListsTheSevenEndpoints)
{
    Serve();
    const Reply reply = Curl("GET", "/management/help");
    for (const char* line :
         {"Get collected ad-hoc telemetry data (param: collection_id, optional: delta)",
          "Start a new ad-hoc telemetry collection with specified configuration",
          "Delete an ad-hoc collection and its data (param: collection_id)",
          "List all active ad-hoc collection IDs",
          "Upload HFT counter set configuration (JSON or multipart/form-data, param: filename)",
          "Stop ad-hoc collection(s) (optional param: provider to stop only that provider)",
          "Get status of ad-hoc collections (optional param: collection_id)"})
        EXPECT_NE(reply.body.find(line), std::string::npos) << line << "\n" << reply.body;
}

// The stage has no library of the defaults' provider: a start of the
// defaults is refused and leaves no section that would keep the runner
// from taking the file, so the perf start after it runs.
TEST_F(AdHocApiTest, APerfCollectionStartedOverHttpLeavesDataFiles)
{
    const std::string stage = ZUR_TEST_STAGE_DIR;
    if (!fs::exists(stage + "/lib/providers/libperfora_provider.so"))
        GTEST_SKIP() << "perf provider not staged";
    setenv("ZUR_ROOT", stage.c_str(), 1);
    Serve();
    for (const char* body : {"", "{}", R"({"num-iterations": "5"})"}) {
        SCOPED_TRACE(body);
        const std::string body_file = root_ + "/start.body";
        WriteFile(body_file, body);
        const Reply refused = Curl("POST", "/ad-hoc-collection/start", "--data-binary @" + body_file);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, Error("Bad Request", "Unknown provider 'diagnostic_data_high_freq'"));
    }
    EXPECT_EQ(ReadFile(remote_file_), "");
    if (!fs::exists("/sys/bus/event_source/devices/msr")) GTEST_SKIP() << "no msr PMU on this host";
    Reply reply = Curl("POST", "/ad-hoc-collection/start",
                       "-d '{\"provider\": \"perfora\", \"provider.perf-event-pmu\": \"msr\", "
                       "\"num-iterations\": \"20\"}'");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.body,
              R"({"status": "success", "message": "Collection created successfully", "collection_id": 1})");
    const std::string section = ReadFile(remote_file_);
    EXPECT_NE(section.find("[collection-perfora]"), std::string::npos) << section;
    EXPECT_NE(section.find("data-root=" + data_dir_ + "/1"), std::string::npos) << section;
    auto state = [&] { return Curl("GET", "/ad-hoc-collection/status").body; };
    EXPECT_EQ(state(), R"({"status": "success", "collection_id_to_state": {"1": "initialized"}})");
    // One wake-up applies it; 20 samples of 100 ms leave time to see it run.
    const auto woken = std::chrono::steady_clock::now();
    zur_ad_hoc_runner_context_wakeup_thunk(context_);
    ASSERT_TRUE(WaitUntil([&] { return state().find("\"1\": \"initialized\"") == std::string::npos; },
                          std::chrono::seconds(60)));
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - woken);
    RecordProperty("start_to_started_ms", static_cast<int>(latency.count()));
    EXPECT_EQ(state(), R"({"status": "success", "collection_id_to_state": {"1": "started"}})");
    ASSERT_TRUE(
        WaitUntil([&] { return state().find("\"ended\"") != std::string::npos; }, std::chrono::seconds(60)))
        << state();
    size_t bins = 0;
    for (const auto& item : fs::recursive_directory_iterator(data_dir_ + "/1"))
        if (item.path().extension() == ".bin") ++bins;
    if (bins == 0 && zur::test::HasLog("perf_event_open"))
        GTEST_SKIP() << "perf_event_open is not permitted here";
    EXPECT_GT(bins, 0u);
    reply = Curl("GET", "/ad-hoc-collection?collection_id=1");
    EXPECT_EQ(reply.status, 200);
    const std::string listing = RunCommand("tar -tzf " + root_ + "/reply.body");
    EXPECT_NE(listing.find("collection_data/"), std::string::npos) << listing;
}

} // namespace
