// The management dispatch and its handlers: the method and status table of
// both routes, the help text, the access check and cross-site refusal, the
// masking of secrets, the cache switch, sample rates, the functions found by
// name (present and absent), the restart generator and check_status.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/child_reaper.h"
#include "common/fresh_process.h"
#include "common/zur_convert.h"
#include "common/zur_env_storage.h"
#include "http/http_error.h"
#include "http/router.h"
#include "prometheus/exporter/zur_management_access.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

namespace fs = std::filesystem;
using zur::prometheus::ManagementAccess;
using zur::test::ShellOutput;

// Sends management requests to the exporter's two dispatchers and to a running server, and
// compares status, text and side effects. Call builds a RouterRequest, picks the dispatcher by the
// path's /json/ prefix and folds a GenericError into an Answer, so a test needs a socket only for
// what the connection or the server's log contributes. Environment settings are put in place
// before Create makes the exporter. Tests that load a library with global symbols run in a fresh
// process. The derived fixtures add fed data pages and a restart generator script to the same
// helpers.
struct Answer {
    int status = 200;
    std::string text;
    std::string body;
};

class ManagementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory, and remove_all clears what an earlier process with the same id left behind.
        dir = fs::temp_directory_path() / ("zur_mgmt_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The handle is still null in a test that returns before Create, as the parent side of a
        // fresh-process test does.
        if (handle) zur_destroy_pt_exporter(handle);
        unsetenv(ManagementAccess::kSettingName);
        fs::remove_all(dir);
    }
    // Creation is kept out of SetUp because many settings have to be in the environment before the
    // exporter exists. A test calls this once, after its setenv calls and after any library it
    // loads.
    void Create()
    {
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }

    // One request through a dispatcher, as the route hands it over.
    Answer Call(const std::string& path, const std::string& method = "GET", yrn::http::Parameters params = {},
                const std::string& body = "", const std::string& client = "127.0.0.1:5000",
                yrn::http::Parameters headers = {})
    {
        Answer answer;
        std::ostringstream out;
        const std::string bodyText = body;
        yrn::http::RouterRequest request{path,    client, method, bodyText, params,
                                         headers, 11,     true,   {},       nullptr};
        try {
            // Only a path that begins with /json/ goes to the JSON dispatcher, which answers with
            // JSON texts and has its own set of commands and error messages.
            if (path.rfind("/json/", 0) == 0)
                exporter->processJsonManagementRequest(path, params, method, bodyText, out, &request);
            else
                exporter->processManagementRequest(path, params, method, bodyText, out, &request);
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        }
        // The body is taken after the try block, so it also shows what a handler had written
        // before it threw. A refusal therefore fills text, and body holds whatever was already in
        // the stream.
        answer.body = out.str();
        return answer;
    }

    fs::path dir;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ManagementTest, DispatchTableOfBothRoutes)
{
    Create();
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* text; // error text, or the start of the body for 200
    };
    // All requests go to one exporter that has been fed no data, which is why the listings are
    // expected to be empty. The status depends on the shape of the path as well: foo/bar is 405,
    // while the single word nothing and the four words a/b/c/d are 404. A PUT to exporter/x names
    // only /management/exporter in its error. exporter/x and dt_statistics answer 200 even though
    // the functions they need are absent.
    const Case cases[] = {
        {"POST", "/management", 405, "Method 'POST' is not applicable to the endpoint '/management'"},
        {"POST", "/management/help", 405,
         "Method 'POST' is not applicable to the endpoint '/management/help'"},
        {"GET", "/management/", 200, "COMMAND"},
        {"GET", "/management/help", 200, "COMMAND"},
        {"GET", "/management/foo/bar", 405,
         "Method 'GET' is not applicable to the endpoint '/management/foo/bar'"},
        {"GET", "/management/cache/bar", 404, "No handler found for the GET '/management/cache/bar'"},
        {"GET", "/management/nothing", 404, "No handler found for the GET '/management/nothing'"},
        {"GET", "/management/a/b/c/d", 404, "No handler found for the GET '/management/a/b/c/d'"},
        {"GET", "/management/provider/a/b", 405,
         "Method 'GET' is not applicable to the endpoint '/management/provider/a/b'"},
        {"POST", "/management/provider", 405,
         "Method 'POST' is not applicable to the endpoint '/management/provider'"},
        {"PUT", "/management/exporter/x", 405,
         "Method 'PUT' is not applicable to the endpoint '/management/exporter'"},
        {"GET", "/management/metadata", 404, "No handler found for the GET '/management/metadata'"},
        {"GET", "/management/metadata/unknown", 200, ""},
        {"GET", "/management/data", 405, "Method 'GET' is not allowed for endpoint '/management/data'"},
        {"POST", "/management/data/info", 405,
         "Method 'POST' is not allowed for endpoint '/management/data/info'"},
        {"DELETE", "/management/data/x/y", 200, ""},
        {"GET", "/management/data_set_cache", 405,
         "Method 'GET' is not applicable to the endpoint '/management/data_set_cache'"},
        {"DELETE", "/management/data_set_cache", 200, "Counter and field set cache was reset.\n"},
        {"POST", "/management/version", 405,
         "Method 'POST' is not applicable to the endpoint '/management/version'"},
        {"DELETE", "/management/env", 200, ""},
        {"GET", "/management/cset/bad%name", 400, "Invalid file name 'bad%name'"},
        {"PATCH", "/management/cset/name", 405,
         "Method 'PATCH' is not applicable to the endpoint '/management/cset/name'"},
        {"GET", "/management/config_file", 405, "No configuration file to read"},
        {"PUT", "/management/config_file", 405,
         "Method 'PUT' is not applicable to the endpoint '/management/config_file'"},
        {"POST", "/management/config_file", 400, "Empty config file content"},
        {"GET", "/management/type_names", 200, "{\n  \"type_names\": [],\n  \"counter_groups\": []\n}\n"},
        {"GET", "/management/provider/none", 200, "Provider not found\n"},
        {"GET", "/management/exporter", 200, "{\"exporters\":[]}\n"},
        {"GET", "/management/exporter/x", 200, "{\"error\":\"function not available\"}\n"},
        {"GET", "/management/dt_statistics", 200, "{}\n"},
        {"GET", "/json/management", 404, "No handler found for the GET '/json/management'"},
        {"GET", "/json/management/help", 404,
         "Requested JSON management command '/json/management/help' is not implemented yet (method: GET)"},
        {"POST", "/json/management/version", 405,
         "Method 'POST' is not allowed for endpoint '/json/management/version'"},
        {"GET", "/json/management/data", 405,
         "Method 'GET' is not allowed for endpoint '/json/management/data'"},
        {"GET", "/json/management/data/indexes", 200, "{"},
        {"DELETE", "/json/management/data", 200, ""},
        {"PUT", "/json/management/data_set_cache", 405,
         "Method 'PUT' is not allowed for endpoint '/json/management/data_set_cache'"},
        {"GET", "/json/management/version", 200, "{\"version\":\""},
        {"GET", "/json/management/type_names", 200, "{\n  \"type_names\": []"},
    };
    for (const Case& c : cases) {
        const Answer answer = Call(c.path, c.method);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.text;
        // rfind with position 0 can match only at the start, so this is a prefix test. An empty
        // text accepts any body and leaves just the status to be checked.
        if (c.status == 200)
            EXPECT_EQ(answer.body.rfind(c.text, 0), 0u) << c.method << " " << c.path << ": " << answer.body;
        else
            EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << c.method << " " << c.path << ": " << answer.text;
    }
    EXPECT_EQ(Call("/management/version").body, std::string(zur_version_string()) + "\n");
    // The exporter's own statistics in both forms.
    EXPECT_NE(Call("/management/statistics").body.find("prometheus_start_time"), std::string::npos);
    // parse throws on malformed text, so the statistics have to be valid JSON before the search
    // for the name begins.
    const auto statistics = nlohmann::json::parse(Call("/json/management/statistics").body);
    EXPECT_NE(statistics.dump().find("prometheus_start_time"), std::string::npos);
}

TEST_F(ManagementTest, HelpTextIsFixed)
{
    std::ostringstream out;
    // The command list is static and needs no exporter.
    PrometheusExporter::listAllManagementCommands(out);
    // Binary mode compares the text byte for byte, line endings included. Any change to the help
    // text has to be made in this data file too.
    std::ifstream golden(std::string(ZUR_TEST_SOURCE_DIR) + "/tests/prometheus/data/management_help.txt",
                         std::ios::binary);
    // Without this check a missing data file would read as empty text and show up as a misleading
    // difference.
    ASSERT_TRUE(golden);
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(out.str(), expected);
}

TEST(ManagementAccessList, ClientsAllowedByTheList)
{
    struct Case {
        const char* list; // null: unset
        const char* client;
        bool allowed;
    };
    const Case cases[] = {
        {nullptr, "203.0.113.9:4000", true},
        {"*", "", true},
        {"127.0.0.1", "127.0.0.1:4000", true},
        {"127.0.0.1", "127.0.0.2:4000", false},
        {"127.0.0.1", "::ffff:127.0.0.1:4000", true},
        {"10.1.0.0/16", "10.1.200.3:80", true},
        {"10.1.0.0/16", "10.2.0.1:80", false},
        {"::1", "::1:5000", true},
        {"::1", "[::1]:5000", true},
        {"::1", "127.0.0.1:5000", false},
        {"unix", "", true},
        {"127.0.0.1", "", false},
        {"", "127.0.0.1:1", false},
        {"", "", false},
        {"127.0.0.1", "not-an-address:1", false},
        {"192.0.2.1, unix", "192.0.2.1:", true},
    };
    for (const Case& c : cases) {
        const ManagementAccess access(c.list);
        EXPECT_EQ(access.allows(c.client), c.allowed) << (c.list ? c.list : "(unset)") << " / " << c.client;
    }
}

TEST(ManagementAccessList, CrossSiteRequests)
{
    struct Case {
        const char* fetchSite;
        const char* origin;
        const char* host;
        bool crossSite;
    };
    const Case cases[] = {
        {nullptr, nullptr, "127.0.0.1:9100", false},
        {"cross-site", nullptr, "127.0.0.1:9100", true},
        {"same-origin", nullptr, "127.0.0.1:9100", false},
        {"none", nullptr, "127.0.0.1:9100", false},
        {nullptr, "http://127.0.0.1:9100", "127.0.0.1:9100", false},
        {nullptr, "http://evil.example", "127.0.0.1:9100", true},
        {nullptr, "http://127.0.0.1:9101", "127.0.0.1:9100", true},
        {nullptr, "http://Host.example", "host.example:80", false},
        {nullptr, "https://host.example", "host.example", false},
        {nullptr, "null", "127.0.0.1:9100", true},
        {nullptr, "http://[::1]:9100", "[::1]:9100", false},
    };
    for (const Case& c : cases) {
        // The function takes pointers in which null means that the header is absent. The strings
        // are locals so that their addresses stay valid during the call.
        const std::string fetchSite = c.fetchSite ? c.fetchSite : "";
        const std::string origin = c.origin ? c.origin : "";
        const std::string host = c.host;
        EXPECT_EQ(zur::prometheus::IsCrossSiteRequest(c.fetchSite ? &fetchSite : nullptr,
                                                      c.origin ? &origin : nullptr, &host),
                  c.crossSite)
            << origin << " / " << host;
    }
}

TEST_F(ManagementTest, GatedCommandsRefuseClientsOutsideTheList)
{
    // With a single allowed address, every other client is refused on the commands that are gated.
    setenv(ManagementAccess::kSettingName, "127.0.0.1", 1);
    // The capture starts before the exporter exists, and the level has to let warnings through for
    // the count further down.
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    Create();
    const std::string refused = "127.0.0.2:4000";
    struct Case {
        const char* method;
        const char* path;
    };
    // Gating follows what a command does and not only its method. start, restart and kill act on a
    // GET and are listed with it, and reading the configuration file is gated as well. kill
    // answers 403 here, so the access check comes ahead of its handler.
    const Case gated[] = {
        {"GET", "/management/config_file"},
        {"POST", "/management/config_file"},
        {"GET", "/management/start"},
        {"POST", "/management/pause"},
        {"GET", "/management/restart"},
        {"GET", "/management/kill"},
        {"GET", "/management/set_dt_destination"},
        {"GET", "/management/set_http_proxy"},
        {"POST", "/management/set_telem_instances"},
        {"POST", "/management/key_value"},
        {"DELETE", "/management/key_value"},
        {"DELETE", "/management/data"},
        {"POST", "/management/data/cache/disable"},
        {"DELETE", "/management/data_set_cache"},
        {"POST", "/management/cset/x"},
        {"PUT", "/management/fset/x"},
        {"DELETE", "/management/xcset/x"},
        {"POST", "/management/sample_rate/5"},
        {"POST", "/management/metadata/contents"},
        {"DELETE", "/json/management/data"},
        {"DELETE", "/json/management/data_set_cache"},
        {"POST", "/json/management/key_value"},
    };
    // The port of the client is left out of the refusal. All these requests come from one address
    // in quick succession, and together they may log only one warning.
    for (const Case& c : gated) {
        const Answer answer = Call(c.path, c.method, {}, "x", refused);
        EXPECT_EQ(answer.status, 403) << c.method << " " << c.path;
        EXPECT_EQ(answer.text, "Management access is not allowed for client '127.0.0.2'") << c.path;
    }
    // One warning for the burst.
    EXPECT_EQ(zur::test::CapturedLog::matching("refused management request").size(), 1u);
    // These requests only read. A GET on data/cache/disable reports the switch without moving it,
    // so it needs no permission although its path names an action.
    const Case open[] = {
        {"GET", "/management/version"},
        {"GET", "/management/data/cache"},
        {"GET", "/management/data/cache/disable"},
        {"GET", "/management/sample_rate"},
        {"GET", "/management/type_names"},
        {"GET", "/json/management/version"},
        {"GET", "/management/statistics"},
        {"GET", "/management/metadata/contents"},
    };
    for (const Case& c : open)
        EXPECT_EQ(Call(c.path, c.method, {}, "", refused).status, 200) << c.method << " " << c.path;
    // Allowed client, but a browser sent it from another site.
    EXPECT_EQ(Call("/management/data", "DELETE", {}, "", "127.0.0.1:4000").status, 200);
    // The client's address is on the list, but the Origin names another host than Host does, and
    // that alone is enough for a refusal with its own message.
    const Answer crossSite = Call("/management/data", "DELETE", {}, "", "127.0.0.1:4000",
                                  {{"Host", "127.0.0.1:9100"}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(crossSite.status, 403);
    EXPECT_EQ(crossSite.text, "Cross-site management requests are not allowed");
    // The Sec-Fetch-Site header decides without any Origin or Host.
    EXPECT_EQ(Call("/management/data", "DELETE", {}, "", "127.0.0.1:4000", {{"Sec-Fetch-Site", "cross-site"}})
                  .status,
              403);
    // A command that is not gated is answered even when the request is marked as cross-site.
    EXPECT_EQ(Call("/management/version", "GET", {}, "", "127.0.0.1:4000", {{"Sec-Fetch-Site", "cross-site"}})
                  .status,
              200);
}

TEST_F(ManagementTest, EmptyListAllowsNoClient)
{
    // The variable is set but empty, which is not the same as unset: the default would admit every
    // client.
    setenv(ManagementAccess::kSettingName, "", 1);
    Create();
    EXPECT_EQ(Call("/management/data", "DELETE", {}, "", "127.0.0.1:1").status, 403);
    // A client without an address, as on a Unix socket, is not admitted by an empty list either.
    EXPECT_EQ(Call("/management/data", "DELETE", {}, "", "").status, 403);
    EXPECT_EQ(Call("/management/version", "GET", {}, "", "").status, 200);
}

TEST_F(ManagementTest, OverLoopbackTheRefusedAddressAndForwardedHeaderCount)
{
    setenv(ManagementAccess::kSettingName, "127.0.0.1", 1);
    Create();
    const int port = zur::test::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    // curl discards the body and prints just the status code, so the result can be compared as
    // text.
    auto status = [&](const std::string& options) {
        return ShellOutput("curl -s -o /dev/null -w '%{http_code}' " + options);
    };
    EXPECT_EQ(status("-X DELETE " + base + "/management/data"), "200");
    EXPECT_EQ(status("--interface 127.0.0.2 -X DELETE " + base + "/management/data"), "403");
    // 127.0.0.2 is a trusted proxy by default: its forwarded client counts.
    EXPECT_EQ(status("--interface 127.0.0.2 -H 'X-Forwarded-For: 127.0.0.1' -X DELETE " + base +
                     "/management/data"),
              "200");
    EXPECT_EQ(status("-H 'X-Forwarded-For: 127.0.0.9' -X DELETE " + base + "/management/data"), "403");
    EXPECT_EQ(status("--interface 127.0.0.2 " + base + "/management/version"), "200");
    // curl writes the headers to standard output with a carriage return on each line. tr removes
    // it so that the expected text can end in a plain newline.
    EXPECT_EQ(ShellOutput("curl -s -D - -o /dev/null " + base +
                          "/management/version | tr -d '\\r' | "
                          "grep -i '^content-type'"),
              "Content-Type: text/plain; charset=utf-8\n");
    EXPECT_EQ(ShellOutput("curl -s -D - -o /dev/null " + base +
                          "/json/management/version | tr -d '\\r' | "
                          "grep -i '^content-type'"),
              "Content-Type: application/json\n");
    // Even on the plain text route an error arrives as a JSON object, whose message member jq
    // extracts.
    EXPECT_EQ(
        ShellOutput("curl -s --interface 127.0.0.2 -X DELETE " + base + "/management/data | jq -r .message"),
        "Management access is not allowed for client '127.0.0.2'\n");
    EXPECT_TRUE(zur_pt_exporter_stop(handle));
}

TEST_F(ManagementTest, UntrustedPeerCannotForwardItsWayIn)
{
    setenv(ManagementAccess::kSettingName, "127.0.0.1", 1);
    setenv("ZUR_HTTP_SERVER_TRUSTED_PROXIES", "127.0.0.3", 1);
    Create();
    const int port = zur::test::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    EXPECT_EQ(ShellOutput("curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 -H 'X-Forwarded-For: "
                          "127.0.0.1' -X DELETE " +
                          base + "/management/data"),
              "403");
    EXPECT_TRUE(zur_pt_exporter_stop(handle));
    // TearDown clears only the access list, so this variable is cleared by the test that set it.
    unsetenv("ZUR_HTTP_SERVER_TRUSTED_PROXIES");
}

TEST_F(ManagementTest, SecretsAreMasked)
{
    // Masking goes by the name of a variable: TOKEN hides its value, while PLAIN is shown as it
    // is.
    setenv("ZUR_TEST_MGMT_TOKEN", "hunter2", 1);
    setenv("ZUR_TEST_MGMT_PLAIN", "visible", 1);
    // The literal is split because a hexadecimal escape takes every hex digit that follows. In one
    // piece the c would become part of the escape and the control byte would be lost.
    setenv("ZUR_TEST_MGMT_ODD",
           "a\"b\x01"
           "c/d",
           1);
    Create();
    // Strict JSON: the quote and the control byte arrive escaped.
    const fs::path envFile = dir / "env.json";
    // The answer goes through a file, since its quotes and control byte would not survive on a
    // shell command line.
    std::ofstream(envFile, std::ios::binary) << Call("/json/management/env").body;
    // Python prints the list in its own notation, where the decoded control byte appears as \x01.
    EXPECT_EQ(ShellOutput("/usr/bin/python3 -c 'import json; print([e for e in json.load(open(\"" +
                          envFile.string() + "\")) if e.startswith(\"ZUR_TEST_MGMT_ODD=\")])'"),
              "[\'ZUR_TEST_MGMT_ODD=a\"b\\x01c/d\']\n");
    EXPECT_EQ(Call("/management/env/ZUR_TEST_MGMT_TOKEN").body, "ZUR_TEST_MGMT_TOKEN=****\n");
    EXPECT_EQ(Call("/management/env/ZUR_TEST_MGMT_PLAIN").body, "ZUR_TEST_MGMT_PLAIN=visible\n");
    // An unknown variable gives an empty line with status 200 and not an error.
    EXPECT_EQ(Call("/management/env/ZUR_TEST_MGMT_NONE").body, "\n");
    const std::string all = Call("/management/env").body;
    // The newline in front makes sure that the entry begins a line and is not the tail of a longer
    // name.
    EXPECT_NE(all.find("\nZUR_TEST_MGMT_TOKEN=****\n"), std::string::npos);
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
    const std::string json = Call("/json/management/env").body;
    EXPECT_EQ(json.find("hunter2"), std::string::npos);
    const auto list = nlohmann::json::parse(json);
    EXPECT_NE(std::find(list.begin(), list.end(), "ZUR_TEST_MGMT_TOKEN=****"), list.end());
    EXPECT_EQ(nlohmann::json::parse(Call("/json/management/env/ZUR_TEST_MGMT_TOKEN").body)["value"], "****");

    const fs::path config = dir / "telemetry.cfg";
    // Each line tests one rule. The mask replaces just the value, so the spaces around the equals
    // sign, the tab and the carriage return stay. A commented line and an empty value are left
    // alone. The last line has no newline in the file but gets one in the answer.
    const std::string text = "[section]\nplain = 1\napi_token = abc\n  db_password=\tsecret value\r\n"
                             "# password = commented\nupload_key =\nlast_key=tail";
    std::ofstream(config, std::ios::binary) << text;
    exporter->setConfigFile(config.string());
    EXPECT_EQ(Call("/management/config_file").body,
              "[section]\nplain = 1\napi_token = ****\n  db_password=\t****\r\n# password = commented\n"
              "upload_key =\nlast_key=****\n");
    // A path that does not exist is 404, while a directory exists but cannot be read as a file and
    // gives 500.
    exporter->setConfigFile((dir / "missing.cfg").string());
    EXPECT_EQ(Call("/management/config_file").status, 404);
    exporter->setConfigFile(dir.string());
    EXPECT_EQ(Call("/management/config_file").status, 500);
    unsetenv("ZUR_TEST_MGMT_TOKEN");
    unsetenv("ZUR_TEST_MGMT_PLAIN");
    unsetenv("ZUR_TEST_MGMT_ODD");
}

TEST_F(ManagementTest, SecretsOfAnUploadStayOutOfTheDebugLog)
{
    // The debug level is needed because parameters and stored values are looked for in the log,
    // and a higher level could drop those lines.
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    Create();
    const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    // Secret query parameters (one name escaped) and secret members of an
    // upload, in both forms.
    const fs::path body = dir / "upload.json";
    // The upload joins two documents with &. The first hides secrets at two depths beside a plain
    // member, and in the second the key itself is the secret name.
    std::ofstream(body, std::ios::binary)
        << R"({"key":"k","value":{"token":"v-tok-3","inner":{"password":"v-pass-4"},"note":"plain-note"}})"
        << R"(&{"api_key":"v-key-5"})";
    // %74 is the letter t, so %74oken is the parameter token once decoded. It has to be masked
    // although its raw spelling does not contain that word.
    EXPECT_EQ(ShellOutput("curl -s -o /dev/null -w '%{http_code}' --data-binary @" + body.string() + " '" +
                          base + "/management/key_value?password=q-pass-1&name=plain-name&%74oken=q-tok-2'"),
              "200");
    // The server is stopped before the log is examined, so that the lines of the request are
    // already there.
    EXPECT_TRUE(zur_pt_exporter_stop(handle));

    // In the logged target the parameter names stay as they were sent, escapes included, and only
    // the secret values are replaced.
    const std::string target = "/management/key_value?password=****&name=plain-name&%74oken=****";
    // The decoded name appears in the parameter line as token, while the target keeps %74oken.
    // Each pair asks for two things: the secret is nowhere in the log, and the masked line really
    // was written. Without the second, a log that recorded nothing would pass.
    struct Case {
        const char* secret; // never in the log; null for a plain value
        std::string shown;  // in the log
    } cases[] = {
        {"q-pass-1", "parameter: password=****"},
        {"q-tok-2", "parameter: token=****"},
        {nullptr, "parameter: name=plain-name"},
        {nullptr, " POST to " + target},
        {nullptr, target + "->/management/key_value"},
        {"v-tok-3",
         "key=k\n\tvalue={\"token\":\"****\",\"inner\":{\"password\":\"****\"},\"note\":\"plain-note\","},
        {"v-pass-4", "\"inner\":{\"password\":\"****\"}"},
        {"v-key-5", "key=api_key\n\tvalue=****"},
    };
    const std::vector<std::string> lines = zur::test::CapturedLog::snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_TRUE(!c.secret || zur::test::CapturedLog::matching(c.secret).empty());
        EXPECT_FALSE(zur::test::CapturedLog::matching(c.shown).empty()) << ::testing::PrintToString(lines);
    }
}

TEST_F(ManagementTest, StartLogNamesTheListAndWarnsForAnOpenEndpoint)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    Create();
    const std::string port = std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, ("http://127.0.0.1:" + port).c_str()));
    // Setting the endpoint is enough to log the list, and an unset list is shown as a star.
    EXPECT_EQ(zur::test::CapturedLog::matching("PROMETHEUS_MANAGEMENT_ALLOWED_CLIENTS='*'").size(), 1u);
    EXPECT_TRUE(zur::test::CapturedLog::matching("every client that reaches").empty());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, ("http://0.0.0.0:" + port).c_str()));
    EXPECT_EQ(zur::test::CapturedLog::matching("every client that reaches").size(), 1u);
    // Socket paths with or without the unix scheme and the IPv6 loopback count as local. A host
    // name does not.
    EXPECT_TRUE(zur::prometheus::IsLocalEndpoint("unix:///tmp/x.sock"));
    EXPECT_TRUE(zur::prometheus::IsLocalEndpoint("/tmp/x.sock"));
    EXPECT_TRUE(zur::prometheus::IsLocalEndpoint("http://[::1]:9100"));
    EXPECT_FALSE(zur::prometheus::IsLocalEndpoint("http://host.example:9100"));
}

TEST_F(ManagementTest, StateCommandsPublishTheStateThroughTheHostStorage)
{
    // RTLD_GLOBAL makes the library's symbols visible to the rest of the process, which would
    // change what later tests find by name. The body therefore runs only in a process of its own.
    if (!zur::test::InFreshProcess()) return;
    // The library is loaded before Create so that the storage functions can already be found when
    // the exporter looks for them.
    void* storage =
        dlopen(ZUR_TEST_BUILD_DIR "/tests/plugins/libenv_store_host_fixture.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(storage, nullptr) << dlerror();
    Create();
    // The storage returns an allocated copy that the caller frees, or null for a name without a
    // value. The copy is moved into a string before it is released.
    auto state = [] {
        char* value = zur_env_storage_get("TELEMETRY_MANAGER_STATE");
        std::string text = value ? value : "(none)";
        std::free(value);
        return text;
    };
    // start is sent as a POST and the other two as GETs. Each has to publish its state word under
    // TELEMETRY_MANAGER_STATE.
    const struct {
        const char* method;
        const char* path;
        const char* state;
    } cases[] = {
        {"POST", "/management/start", "running"},
        {"GET", "/management/pause", "paused"},
        {"GET", "/management/restart", "restarting"},
    };
    for (const auto& c : cases) {
        const Answer answer = Call(c.path, c.method);
        EXPECT_EQ(answer.status, 200) << c.path << answer.text;
        EXPECT_EQ(answer.body, "");
        EXPECT_EQ(state(), c.state);
        if (std::string(c.path) == "/management/start") {
            // The queue holds the running state as handed over, with its
            // own "timestamp" member added.
            std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
            const auto& entry = exporter->keyValueQueue().values.at("sample_guids");
            // The comparison stops at the timestamp member because its number differs from run to
            // run.
            EXPECT_EQ(entry.value.rfind(R"({"state":"running","full_scope":true,"scope":[],"timestamp":)", 0),
                      0u)
                << entry.value;
            ASSERT_TRUE(entry.summary);
            // The summary is the parsed form of the same entry, and it has to agree with the
            // stored text.
            EXPECT_EQ(entry.summary->state, MANAGED_QVNT_RUNNING);
            EXPECT_TRUE(entry.summary->full_scope);
        }
    }
    // restart does not accept POST, and the listing below still shows restarting, the state set by
    // the last accepted command.
    EXPECT_EQ(Call("/management/restart", "POST").status, 405);
    // The storage's entries come first and are masked too.
    zur_env_storage_set("UPLOAD_TOKEN", "s3cret");
    EXPECT_EQ(Call("/management/env/UPLOAD_TOKEN").body, "UPLOAD_TOKEN=****\n");
    const std::string all = Call("/management/env").body;
    EXPECT_NE(all.find("UPLOAD_TOKEN=****\n"), std::string::npos) << all;
    EXPECT_NE(all.find("TELEMETRY_MANAGER_STATE=restarting\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

// Clients that fill the key/value store cannot lock the state commands out:
// each is recorded in the store and the host storage alike, and takes none
// of the clients' room.
TEST_F(ManagementTest, StateCommandsWorkWithTheKeyValueStoreFull)
{
    // As in the previous test, the globally loaded storage library must not reach other tests.
    if (!zur::test::InFreshProcess()) return;
    void* storage =
        dlopen(ZUR_TEST_BUILD_DIR "/tests/plugins/libenv_store_host_fixture.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(storage, nullptr) << dlerror();
    // A small bound lets the store fill after a few requests. It is read during Create, so the
    // variable is cleared straight after.
    setenv("ZUR_KEY_VALUE_MAX_BYTES", "2000", 1);
    Create();
    unsetenv("ZUR_KEY_VALUE_MAX_BYTES");
    // A state command comes first so that a state entry is already present when the store is
    // measured. The later commands then replace a state and do not add the first one.
    ASSERT_EQ(Call("/management/pause").status, 200);
    // Large values first, then the smallest, till not a byte more fits.
    const std::string value = "\"" + std::string(98, 'v') + "\"";
    int stored = 0;
    // Each pass posts under new keys until the store refuses. The one-byte value then uses up what
    // the large ones left. The assertion in the loop ends the test if the bound never takes
    // effect.
    for (const std::string& text : {value, std::string("1")})
        while (
            Call("/management/key_value", "POST", {}, "{\"k" + std::to_string(stored) + "\": " + text + "}")
                .status == 200)
            ASSERT_LT(++stored, 200);
    ASSERT_GT(stored, 0);
    // The size is read under the queue's mutex and returned as a copy. The lock is released before
    // the next request, which needs the mutex itself.
    const auto kept = [this] {
        std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
        return exporter->keyValueQueue().keptBytes();
    };
    const size_t full = kept();
    // start appears twice, so running is reached both from the first paused state and again after
    // restarting.
    const struct {
        const char* path;
        const char* state;
    } cases[] = {{"/management/start", "running"},
                 {"/management/pause", "paused"},
                 {"/management/restart", "restarting"},
                 {"/management/start", "running"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer answer = Call(c.path);
        EXPECT_EQ(answer.status, 200) << answer.text;
        // The state is checked in two places, the report built from the store and the value in the
        // host storage, because a command has to update both.
        const auto status = nlohmann::json::parse(Call("/management/check_status").body);
        EXPECT_EQ(status["status"].get<std::string>(), c.state);
        char* published = zur_env_storage_get("TELEMETRY_MANAGER_STATE");
        EXPECT_STREQ(published, c.state);
        std::free(published);
        // The clients' total stays exactly as it was, although the state texts differ in length.
        EXPECT_EQ(kept(), full);
    }
    // The clients' bound holds as before.
    EXPECT_EQ(Call("/management/key_value", "POST", {}, "{\"more\": " + value + "}").status, 413);
}

TEST_F(ManagementTest, CacheSwitch)
{
    Create();
    EXPECT_EQ(Call("/management/data/cache").body.rfind("cache_enabled: true\n", 0), 0u);
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* text;
    };
    // The order matters. After 0 has switched the cache off, a GET that names enable has to report
    // false still, which shows that reading does not switch. true then turns it on again. The
    // actions are case-sensitive, so Enable is refused.
    const Case cases[] = {
        {"POST", "/management/data/cache", 400,
         "Missing action. Use: POST /management/data/cache/enable or POST /management/data/cache/disable"},
        {"POST", "/management/data/cache/Enable", 400, "Invalid action 'Enable'. Use: enable or disable"},
        {"PUT", "/management/data/cache/enable", 405,
         "Method 'PUT' is not applicable to the endpoint '/management/data/cache'"},
        {"POST", "/management/data/cache/0", 200, "cache_enabled: false\n"},
        {"GET", "/management/data/cache/enable", 200, "cache_enabled: false\n"},
        {"POST", "/management/data/cache/true", 200, "cache_enabled: true\n"},
    };
    for (const Case& c : cases) {
        const Answer answer = Call(c.path, c.method);
        EXPECT_EQ(answer.status, c.status) << c.path;
        // A successful answer goes on after the first line, so only as many bytes as the expected
        // text has are compared. An error is compared whole.
        EXPECT_EQ(c.status == 200 ? answer.body.substr(0, std::strlen(c.text)) : answer.text, c.text)
            << c.path;
    }
    // The exporter's own flag has to agree with the last answer that was printed.
    EXPECT_TRUE(exporter->cacheEnabled());
}

TEST_F(ManagementTest, SampleRatesWithoutTheFabricLibrary)
{
    Create();
    const std::string missing = "Sample rate functionality is not supported in this build.\n";
    // A missing function is reported in the body with a warning and not through an error status.
    EXPECT_EQ(Call("/management/sample_rate").body,
              "WARNING: get_current_sample_rate_value function not available. " + missing);
    struct Case {
        const char* rate;
        int status;
        const char* text;
    };
    // A positive rate is in seconds and has to fit an int as milliseconds: 2147483 gives
    // 2147483000, while 2147484 would exceed 2147483647. A negative rate is already in
    // milliseconds, and -2147483648 is refused since its positive counterpart does not fit.
    // Leading digits are enough, so 12abc counts as 12.
    const Case cases[] = {
        {"abc", 400, "Invalid sample rate value 'abc': must be an integer"},
        {"12345678901", 400, "Sample rate value '12345678901' out of range"},
        {"0", 400, "Sample rate value '0' out of range"},
        {"2147484", 400, "Sample rate value '2147484' out of range"},
        {"-2147483648", 400, "Sample rate value '-2147483648' out of range"},
        {"2147483", 200, ""},
        {"-2147483647", 200, ""},
        {"12abc", 200, ""},
    };
    // The range is checked before the function is looked for: bad values give 400 even here, and
    // accepted ones get the warning.
    for (const Case& c : cases) {
        const Answer answer = Call(std::string("/management/sample_rate/") + c.rate, "POST");
        EXPECT_EQ(answer.status, c.status) << c.rate;
        if (c.status == 200)
            EXPECT_EQ(answer.body, "WARNING: update_sample_rate_value function not available. " + missing);
        else
            EXPECT_EQ(answer.text, c.text);
    }
    // Without a rate in the path the value is treated as an empty text and fails as a non-integer.
    EXPECT_EQ(Call("/management/sample_rate", "POST").text,
              "Invalid sample rate value '': must be an integer");
    EXPECT_EQ(Call("/management/sample_rate", "PUT").text,
              "Method 'PUT' is not applicable to the endpoint '/management/sample_rate'");
}

TEST_F(ManagementTest, FunctionsFoundByNameAreCalledOneAtATime)
{
    // The library defines functions that the previous test expects to be absent, so it may be
    // loaded only in a separate process.
    if (!zur::test::InFreshProcess()) return;
    void* shim = dlopen(ZUR_TEST_BUILD_DIR "/tests/fakes/fake_found_by_name.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(shim, nullptr) << dlerror();
    Create();
    // The answer is the raw number from the loaded function, where a negative value means
    // milliseconds.
    EXPECT_EQ(Call("/management/sample_rate").body, "-1000\n");
    // Recorded, never passed to the sweep: the answer says so, in milliseconds.
    EXPECT_EQ(Call("/management/sample_rate/12abc", "POST").body,
              "Sample rate recorded: 12000 msec; the sweep period is unchanged\n");
    // The sign only selects the unit, so -250 is reported as 250 msec. The next read still returns
    // the signed number as it was recorded.
    EXPECT_EQ(Call("/management/sample_rate/-250", "POST").body,
              "Sample rate recorded: 250 msec; the sweep period is unchanged\n");
    EXPECT_EQ(Call("/management/sample_rate").body, "-250\n");
    // 999 lies inside the accepted range, so this 500 comes from the called function and not from
    // the range check.
    EXPECT_EQ(Call("/management/sample_rate/999", "POST").status, 500);
    EXPECT_EQ(Call("/management/exporter").body, "{\"exporters\":[\"shim\"]}\n");
    EXPECT_EQ(Call("/management/exporter/-gone").body, "{\"error\":\"exporter not found\"}\n");
    EXPECT_EQ(Call("/management/dt_statistics").body, "{\"dt\":\"shim\"}\n");
    EXPECT_EQ(Call("/json/management/dt_statistics").body, "{\"dt\":\"shim\"}\n");

    // Four threads ask 25 times each for a name of their own. If two calls overlapped in a shared
    // buffer, one thread could read the name of another.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "worker" + std::to_string(t);
            for (int i = 0; i < 25; ++i) {
                std::ostringstream out;
                exporter->handleSingleExporterStatistics(name, out);
                if (out.str() != "{\"exporter\":\"" + name + "\"}\n") ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The library counts the calls that ran at the same time. Zero shows that the exporter
    // serialises them, which correct answers alone would not prove.
    auto overlaps = reinterpret_cast<int (*)()>(dlsym(shim, "fake_found_by_name_overlaps"));
    ASSERT_NE(overlaps, nullptr);
    EXPECT_EQ(overlaps(), 0);
}

TEST_F(ManagementTest, StartTimeAndCheckStatus)
{
    Create();
    const auto start = nlohmann::json::parse(Call("/management/start_time").body);
    EXPECT_EQ(start["start_time_microseconds"].get<uint64_t>(), exporter->startTime());
    EXPECT_TRUE(start["start_time_datetime"].is_string());
    // The JSON route writes the same member in an indented layout.
    EXPECT_EQ(Call("/json/management/start_time").body.rfind("{\n  \"start_time_microseconds\": ", 0), 0u);

    char* report = nullptr;
    {
        // prepareCheckStatusRequest reads the key-value queue and is called with its mutex held.
        // The text it returns is allocated and has to be freed.
        std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
        report = exporter->prepareCheckStatusRequest();
    }
    ASSERT_NE(report, nullptr);
    // ordered_json keeps the members in the order of the text. The plain json type sorts them by
    // name, and the checks of the first and last key would then say nothing about the report.
    const auto status = nlohmann::ordered_json::parse(report);
    std::free(report);
    EXPECT_EQ(status["managed_mode"], false);
    EXPECT_EQ(status["status"], "initializing");
    EXPECT_EQ(status["num_ports"], 0);
    EXPECT_EQ(status["num_old_ports"], 0);
    // A value that has not been measured is left out of the report and not shown as zero.
    EXPECT_FALSE(status.contains("iteration_time_sec"));
    EXPECT_EQ(status["http_proxy_mode"], false);
    EXPECT_TRUE(status["timestamp"].is_number());
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items())
        keys.push_back(key);
    EXPECT_EQ(keys.front(), "managed_mode");
    EXPECT_EQ(keys.back(), "timestamp");
}

// Joins the request helpers with the serializer fixture, which supplies the types and the page.
// Feed exports one page for the source host1, so a test can compare the listings before and after
// data has arrived. It needs Create first, as it uses the handle.
class ManagementDataTest : public ManagementTest, public zur::test::SerializerFixture {
protected:
    bool Feed()
    {
        auto page = Page();
        page->source("host1", "nic");
        return zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr);
    }
};

TEST_F(ManagementDataTest, CachedDataListedNamedAndDropped)
{
    Create();
    EXPECT_EQ(Call("/management/data/info").body,
              "sources:\nStatistics sizes:\n  counters: 0\n  events: 0\n  total: 0\n");
    ASSERT_TRUE(Feed());
    const std::string info = Call("/management/data/info").body;
    // Only the beginning is compared, since the block key that follows is not a fixed text.
    EXPECT_EQ(info.rfind("sources:\n- source_id: host1\n  counter_blocks:\n    - key: ", 0), 0u) << info;
    EXPECT_NE(info.find("      data_md5: "), std::string::npos) << info;
    EXPECT_NE(info.find("  event_blocks:\n"), std::string::npos) << info;
    const auto sizes = info.find("Statistics sizes:\n  counters: ");
    ASSERT_NE(sizes, std::string::npos);
    uint64_t counters = 0, events = 0, total = 0;
    // sscanf returns the number of converted fields, so 3 means that all the sizes were found in
    // this exact layout.
    ASSERT_EQ(std::sscanf(info.c_str() + sizes,
                          "Statistics sizes:\n  counters: %lu\n  events: %lu\n  total: %lu", &counters,
                          &events, &total),
              3);
    EXPECT_GT(counters, 0u);
    EXPECT_GT(events, 0u);
    // The sizes themselves are not fixed, but the total has to be the sum of the two parts.
    EXPECT_EQ(total, counters + events);

    const auto names = nlohmann::json::parse(Call("/management/type_names").body);
    EXPECT_EQ(names["counter_groups"], nlohmann::json::array({"cpu", "node"}));
    EXPECT_FALSE(names["type_names"].empty());
    const auto indexes = nlohmann::json::parse(Call("/management/indexes").body);
    EXPECT_TRUE(indexes.contains("counters"));
    // The plain and the JSON route answer this command with the same bytes.
    EXPECT_EQ(Call("/management/data/indexes").body, Call("/json/management/data/indexes").body);

    EXPECT_EQ(Call("/management/data", "DELETE").body, "");
    EXPECT_EQ(Call("/management/data/info").body.find("counter_blocks"), std::string::npos);
    EXPECT_EQ(exporter->allSources().size(), 1u); // sources stay, their data goes
}

TEST_F(ManagementTest, SetFilesThroughTheDispatch)
{
    Create();
    // The directory is made before it is handed to the exporter, and setCsetDir has to accept it
    // before any set can be written.
    fs::create_directories(dir / "cset");
    ASSERT_TRUE(exporter->setCsetDir((dir / "cset").string()));
    // POST creates the set and PUT replaces its content. The name in the path has no extension,
    // and the file on disk becomes ports.cset.
    EXPECT_EQ(Call("/management/cset/ports", "POST", {}, "port_rcv_data").status, 200);
    const Answer updated = Call("/management/cset/ports", "PUT", {}, "port_xmit_data");
    EXPECT_EQ(updated.status, 200) << updated.text;
    // The expected ending is 40 bytes long. The length is tested first because the subtraction
    // would wrap around for a shorter body.
    EXPECT_EQ(updated.body.size() >= 40 ? updated.body.substr(updated.body.size() - 40) : updated.body,
              " Counter and field set cache was reset.\n");
    EXPECT_NE(Call("/management/cset/ports").body.find("port_xmit_data"), std::string::npos);
    EXPECT_NE(Call("/management/all_configs").body.find("ports.cset"), std::string::npos);
    EXPECT_NE(Call("/management/cset").body.find("ports.cset"), std::string::npos);
    const auto listing = nlohmann::json::parse(Call("/json/management/cset").body);
    EXPECT_FALSE(listing.empty());
    EXPECT_EQ(Call("/management/cset/ports", "DELETE").status, 200);
    // The deletion is checked on disk and not only by its status.
    EXPECT_FALSE(fs::exists(dir / "cset" / "ports.cset"));
}

TEST_F(ManagementTest, MetadataWithoutStorage)
{
    Create();
    // Without metadata storage these commands put their message into the body and do not throw.
    EXPECT_EQ(Call("/management/metadata/status").body, "{\"metadata_status\":\"run without metadata\"}");
    EXPECT_EQ(Call("/management/metadata/contents").body, "Error: metadata storage not initialized");
    // An empty body is noticed before the missing storage is, so the two POSTs get different
    // messages.
    EXPECT_EQ(Call("/management/metadata/contents", "POST").body, "Error: request is empty");
    EXPECT_EQ(Call("/management/metadata/contents", "POST", {}, "{}").body,
              "Error: metadata storage not initialized");
    EXPECT_EQ(Call("/management/metadata/status", "POST").text,
              "Method 'POST' is not allowed for endpoint 'status'");
}

// check_status's report in managed mode, fed through the counters; the
// store's entries are placed as the key-value queue leaves them.
TEST_F(ManagementTest, CheckStatusInManagedMode)
{
    // Managed mode is taken from the environment during creation, so the variable can be cleared
    // right after Create.
    setenv("QVN_TELEMETRY_MANAGED_MODE", "true", 1);
    Create();
    unsetenv("QVN_TELEMETRY_MANAGED_MODE");
    // Each report is built under the mutex. A null result is parsed as the JSON value null, so the
    // checks on its members fail without reading through a null pointer.
    auto report = [&] {
        std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
        char* text = exporter->prepareCheckStatusRequest();
        auto document = nlohmann::ordered_json::parse(text ? text : "null");
        std::free(text);
        return document;
    };
    auto before = report();
    EXPECT_EQ(before["managed_mode"], true);
    EXPECT_EQ(before["status"], "initializing");
    // The start time is 0 as long as the store has no qvnt_start_time entry.
    EXPECT_EQ(before["start_time"], 0);

    // The gauges hold 40 exported and 3 old ports, which differ from the 7 in the stored record.
    // The report shows by its numbers which source it used.
    ASSERT_TRUE(zur_pt_add_uint64_gauge(handle, "pm_num_exported_ports", 40, nullptr, nullptr));
    ASSERT_TRUE(zur_pt_add_uint64_gauge(handle, "pm_num_old_port_data", 3, nullptr, nullptr));
    ASSERT_TRUE(zur_pt_add_uint64_gauge(handle, "dt_num_imported_recent_ports", 2, nullptr, nullptr));
    // The label list has no length of its own and ends with a pair of null pointers.
    const zur_pt_label_pair_t stage[] = {{"stage", "Port Counters"}, {nullptr, nullptr}};
    ASSERT_TRUE(zur_pt_add_double_gauge(handle, "fabsweep_stage_time_sec", 2.0, nullptr, stage));
    ASSERT_TRUE(zur_pt_add_double_gauge(handle, "fabsweep_sample_rate_sec", 0.0, nullptr, nullptr));
    ASSERT_TRUE(zur_pt_add_double_gauge(handle, "dt_switch_pool_size_total", 8.0, nullptr, nullptr));
    {
        std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
        auto& values = exporter->keyValueQueue().values;
        // 5000000 is in microseconds, and the report gives it as 5 seconds.
        values["qvnt_start_time"].value = "{\"qvnt_timestamp\": 5000000}";
        auto& guids = values["sample_guids"];
        // The summary is allocated here because the entry is created directly and not by a post,
        // which would have parsed it. full_scope is not set, so the report has to count by the
        // record.
        guids.summary = std::make_unique<SampleGuidsInfo>();
        guids.summary->num_ports = 7;
        guids.summary->state = MANAGED_QVNT_PAUSED;
    }
    auto scoped = report();
    EXPECT_EQ(scoped["status"], "paused");
    EXPECT_EQ(scoped["start_time"], 5);
    EXPECT_EQ(scoped["num_ports"], 7); // the record's own count without the full scope
    // The gauge says 3, but it covers all ports and is not used for a limited scope.
    EXPECT_EQ(scoped["num_old_ports"], 0);
    EXPECT_EQ(scoped["port_counters_time_sec"], 2.0);
    // The rate is ports divided by the time of the port counter stage: 7 / 2.0 gives 3.5.
    EXPECT_EQ(scoped["ports_per_sec"], 3.5);
    EXPECT_FALSE(scoped.contains("sample_rate_sec")); // 0 is left out
    EXPECT_EQ(scoped["switch_pool_size_total"], 8.0);
    {
        std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
        // The summary is changed in place, and the reference is used only inside this block while
        // the lock is held.
        auto& summary = *exporter->keyValueQueue().values["sample_guids"].summary;
        summary.full_scope = true;
        summary.state = MANAGED_QVNT_RUNNING;
    }
    auto full = report();
    EXPECT_EQ(full["status"], "running");
    // With the full scope the count comes from the gauge, so 40 replaces 7 and the rate below
    // becomes 40 / 2.0 = 20.
    EXPECT_EQ(full["num_ports"], 40);
    EXPECT_EQ(full["num_old_ports"], 3);
    EXPECT_EQ(full["num_dt_ports"], 2);
    EXPECT_EQ(full["ports_per_sec"], 20.0);
}

// Adds a shell script that plays the configuration generator of the restart command. Arguments
// reads back what the script was given, one per line, and is empty if it never ran. A test needs
// Create before Generator, because the path is set on the exporter.
class RestartTest : public ManagementTest {
protected:
    // A generator that records its arguments, writes new_<name> and exits
    // with `code`.
    void Generator(int code)
    {
        generator = dir / "generator.sh";
        // The new file is called new_ plus the name of the configuration file, and the exporter
        // looks for it beside that file. It is written for a failing exit code too, so only the
        // status tells the two outcomes apart.
        std::ofstream(generator) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '"
                                 << (dir / "args").string() << "'\necho regenerated > '"
                                 << (dir / "new_fabsweep.conf").string() << "'\nexit " << code << "\n";
        // The script is started as a program and needs the execute permission.
        fs::permissions(generator, fs::perms::owner_all);
        exporter->setIniGeneratorPath(generator.string());
    }
    std::vector<std::string> Arguments()
    {
        std::ifstream in(dir / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path generator;
};

TEST_F(RestartTest, GeneratorArgumentsAndErrors)
{
    Create();
    const fs::path config = dir / "fabsweep.conf";
    // A restart with parameters needs two settings, and they are reported one after the other:
    // first the configuration file, then the generator path.
    EXPECT_EQ(Call("/management/restart", "GET", {{"http_port", "9100"}}).text,
              "'updateLaunchFabsweepConfig' is allowed only when running with launch_fabsweep!");
    std::ofstream(config) << "old\n";
    exporter->setConfigFile(config.string());
    EXPECT_EQ(Call("/management/restart", "GET", {{"http_port", "9100"}}).text,
              "'updateLaunchFabsweepConfig': ini_generator_path_ is not set!");
    Generator(0);
    fs::create_directories(dir / "xcsets");
    ASSERT_TRUE(exporter->setExtendedCounterSetDir((dir / "xcsets").string()));
    // The set name ports is looked up in this directory as ports.xcset.
    std::ofstream(dir / "xcsets" / "ports.xcset") << "x\n";

    struct Case {
        yrn::http::Parameters params;
        int status;
        const char* text;
    };
    // Each request is refused before the generator starts. A set name may not contain a slash.
    // Ports run from 1 to 65535, so 65536 is one too many, and 4294967296 is 2 to the 32nd, beyond
    // a 32-bit number. 1x is refused here, although the sample_rate command accepts leading
    // digits. An unknown parameter alone is an error.
    const Case refused[] = {
        {{{"xcset_name", "a/b"}}, 400, "Invalid set name 'a/b'"},
        {{{"xcset_name", ""}}, 400, "Invalid set name ''"},
        {{{"xcset_name", "absent"}}, 404, "No data set 'absent' found under '"},
        {{{"other", "1"}}, 400, "bad query parameters!"},
        {{{"http_port", "--x"}}, 400, "Invalid http_port '--x'"},
        {{{"http_port", "0"}}, 400, "Invalid http_port '0'"},
        {{{"http_port", "65536"}}, 400, "Invalid http_port '65536'"},
        {{{"sample_rate", "0"}}, 400, "Invalid sample_rate '0'"},
        {{{"sample_rate", "-"}}, 400, "Invalid sample_rate '-'"},
        {{{"sample_rate", "4294967296"}}, 400, "Invalid sample_rate '4294967296'"},
        {{{"sample_rate", "1x"}}, 400, "Invalid sample_rate '1x'"},
    };
    for (const Case& c : refused) {
        const Answer answer = Call("/management/restart", "GET", c.params);
        EXPECT_EQ(answer.status, c.status) << c.text;
        EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
    }
    EXPECT_FALSE(fs::exists(dir / "args")); // nothing was run

    // The unknown x is ignored here because valid parameters come with it. The set name reaches
    // the generator as the full path of its file.
    const Answer done =
        Call("/management/restart", "GET",
             {{"sample_rate", "-500"}, {"xcset_name", "ports"}, {"http_port", "9100"}, {"x", "y"}});
    EXPECT_EQ(done.status, 200) << done.text;
    EXPECT_EQ(done.body, "");
    const std::vector<std::string> expected = {"--filename",    config.string(),
                                               "--sample_rate", "-500",
                                               "--counter_set", (dir / "xcsets" / "ports.xcset").string(),
                                               "--http_port",   "9100"};
    EXPECT_EQ(Arguments(), expected);
    std::ifstream replaced(config);
    // The generated text has taken the place of the old configuration, and the file with the new_
    // prefix is gone afterwards.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(replaced)), std::istreambuf_iterator<char>()),
              "regenerated\n");
    EXPECT_FALSE(fs::exists(dir / "new_fabsweep.conf"));

    Generator(3);
    const Answer failed = Call("/management/restart", "GET", {{"http_port", "9100"}});
    EXPECT_EQ(failed.status, 500);
    // The message shows the raw wait status, which holds the exit code in its second byte: 3 * 256
    // is 768.
    EXPECT_EQ(failed.text, "ini_generator failed with code: '768'");
    // The recorded arguments are removed so that their absence afterwards proves the script was
    // not run.
    fs::remove(dir / "args");
    EXPECT_EQ(Call("/management/restart").status, 200); // no parameters: only the state
    EXPECT_FALSE(fs::exists(dir / "args"));

    // The collector's loop reaps every child that signals its end; the
    // generator's own status still decides every answer.
    for (const auto mode : zur::test::kReaperModes) {
        SCOPED_TRACE(zur::test::ChildReaper::name(mode));
        // The reaper works in the given mode until the end of this loop pass, so it is active
        // during all 30 restarts.
        zur::test::ChildReaper reaper(mode);
        // Successes and failures alternate: even rounds exit with 0 and odd ones with 3. If the
        // exit status were lost to the reaper, a fixed answer of either kind would be wrong in the
        // next round.
        for (int round = 0; round < 30; ++round) {
            const bool fails = round % 2 == 1;
            Generator(fails ? 3 : 0);
            ASSERT_EQ(Call("/management/restart", "GET", {{"http_port", "9100"}}).status, fails ? 500 : 200)
                << "round " << round;
        }
    }
}

} // namespace
