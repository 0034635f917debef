// The telemetry-transfer destination commands against the host's
// environment store stand-in: the MD5 gate, test mode, time tracking,
// set_http_proxy and the answer of set_telem_instances.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/captured_log.h"
#include "common/zur_env_storage.h"
#include "common/zur_json.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

using zur::test::CapturedLog;

struct Answer {
    int status = 200;
    std::string text;
};

std::string Stored(const std::string& name)
{
    char* value = zur_env_storage_get(name.c_str());
    std::string text = value ? value : "<unset>";
    free(value);
    return text;
}

class ExporterTransferDestinationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before the bridge's first lookup, which happens once.
        const std::string path =
            std::string(ZUR_TEST_BUILD_DIR) + "/tests/plugins/libenv_store_host_fixture.so";
        ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    }
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        char pattern[] = "/tmp/dt_config_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        config = pattern;
        std::ofstream(config) << "[section]\nkey = value\n";
        setenv("ZUR_API_FABSWEEP_CONFIG_FILE", config.c_str(), 1);
        md5 = zur::test::ShellOutput("md5sum " + config + " | cut -c1-32 | tr -d '\\n'");
        ASSERT_EQ(md5.size(), 32u);
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        for (const char* key :
             {"LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES", "ZUR_DT_UDP_RECEIVER_HOST_CSV",
              "ZUR_DT_RECEIVER_CTRL_HOST_CSV", "ZUR_DT_TS_DIFF", "ZUR_DT_RESEND_SCHEMAS"})
            zur_env_storage_set(key, "before");
    }
    void TearDown() override
    {
        zur_destroy_pt_exporter(handle);
        unsetenv("ZUR_API_FABSWEEP_CONFIG_FILE");
        unsetenv("ZUR_DT_TEST_FAIL_EVERY_N");
        unlink(config.c_str());
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }
    template <typename F> Answer Call(F f)
    {
        Answer answer;
        std::ostringstream out;
        try {
            f(out);
            answer.text = out.str();
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        }
        return answer;
    }
    Answer Destination(const yrn::http::Parameters& params)
    {
        return Call([&](std::ostream& out) { exporter->handleSetDtDestinationRequest(params, out); });
    }
    Answer Proxy(const yrn::http::Parameters& params)
    {
        return Call([&](std::ostream& out) { exporter->handleSetHttpProxyRequest(params, out); });
    }
    Answer Instances(const yrn::http::Parameters& params, const std::string& method = "GET",
                     const std::string& body = "")
    {
        return Call(
            [&](std::ostream& out) { exporter->handleSetTelemInstancesRequest(params, method, body, out); });
    }

    std::string config;
    std::string md5;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ExporterTransferDestinationsTest, MatchingMd5StoresTheDestinations)
{
    const uint64_t now = zur_take_timestamp();
    const Answer answer = Destination({{"hosts", "h1:1,h2:2"},
                                       {"receiver_ctrl", "c:3"},
                                       {"id", "7"},
                                       {"config_md5", md5},
                                       {"metadata_md5", "m"},
                                       {"ts", std::to_string(now)}});
    ASSERT_EQ(answer.status, 200) << answer.text;
    const zur::json::Document json = zur::json::Parse(answer.text);
    EXPECT_EQ(answer.text.rfind(
                  "{\n  \"status\": \"success\",\n  \"message\": \"DT destination set successfully\",\n"
                  "  \"config_md5\": \"" +
                      md5 +
                      "\",\n  \"hosts\": \"h1:1,h2:2\",\n  \"receiver_ctrl\": \"c:3\",\n  "
                      "\"id\": \"7\",\n  \"received_metadata_md5\": \"m\",\n  "
                      "\"local_metadata_md5\": \"\",\n  \"ts\": \"" +
                      std::to_string(now) + "\",\n  \"current_ts\": ",
                  0),
              0u)
        << answer.text;
    ASSERT_TRUE(json.contains("ts_diff"));
    EXPECT_GE(json["ts_diff"].get<double>(), 0);
    EXPECT_LT(json["ts_diff"].get<double>(), 60e6);
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "h1:1,h2:2");
    EXPECT_EQ(Stored("ZUR_DT_RECEIVER_CTRL_HOST_CSV"), "c:3");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "");
    EXPECT_EQ(Stored("ZUR_DT_TS_DIFF"), std::to_string(static_cast<int64_t>(json["ts_diff"].get<double>())));
    // The time-tracked trio.
    const std::string stamp = Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME_TIMESTAMP");
    EXPECT_NEAR(std::stod(stamp), static_cast<double>(now / 1000000), 60);
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME").size(), 19u);

    // A future ts gives a negative difference; text gives none.
    const zur::json::Document future = zur::json::Parse(
        Destination({{"config_md5", md5}, {"metadata_md5", "m"}, {"ts", std::to_string(now + 100000000)}})
            .text);
    EXPECT_LT(future["ts_diff"].get<double>(), 0);
    const zur::json::Document text =
        zur::json::Parse(Destination({{"config_md5", md5}, {"metadata_md5", "m"}, {"ts", "12abc"}}).text);
    EXPECT_FALSE(text.contains("ts_diff"));
    EXPECT_EQ(CapturedLog::count_prefix("Failed to parse ts value '12abc': "), 1u);
    // No hosts clears the receivers, with a warning.
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "");
    EXPECT_EQ(
        CapturedLog::count("No hosts value provided in the request - clearing ZUR_DT_UDP_RECEIVER_HOST_CSV"),
        2u);
}

TEST_F(ExporterTransferDestinationsTest, RefusalsLeaveTheDestinations)
{
    const Answer missing = Destination({{"config_md5", md5}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.text, "Missing required parameter: metadata_md5");
    EXPECT_EQ(Destination({{"metadata_md5", "m"}, {"config_md5", ""}}).text,
              "Missing required parameter: config_md5");
    // A refused request changes nothing, the peer instance list included.
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "before");

    const Answer mismatch = Destination({{"hosts", "h"}, {"config_md5", "x\"y"}, {"metadata_md5", "m"}});
    EXPECT_EQ(mismatch.status, 200);
    EXPECT_EQ(mismatch.text, "{\n  \"status\": \"error\",\n  \"message\": \"Config file MD5 mismatch\",\n  "
                             "\"received_md5\": \"x\\\"y\",\n  \"local_md5\": \"" +
                                 md5 + "\"\n}");
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "before");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "before");

    unsetenv("ZUR_API_FABSWEEP_CONFIG_FILE");
    const Answer noConfig = Destination({{"hosts", "h"}, {"config_md5", md5}, {"metadata_md5", "m"}});
    EXPECT_EQ(noConfig.status, 200);
    const zur::json::Document json = zur::json::Parse(noConfig.text);
    EXPECT_EQ(json["status"], "error");
    EXPECT_EQ(json["message"], "Failed to get local config file MD5");
    EXPECT_NE(noConfig.text.find("\"status\": \"error\""), std::string::npos);
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "before");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "before");
}

TEST_F(ExporterTransferDestinationsTest, TestModeSimulatesEveryNthMismatch)
{
    setenv("ZUR_DT_TEST_FAIL_EVERY_N", "2", 1);
    const yrn::http::Parameters params = {{"config_md5", md5}, {"metadata_md5", "m"}};
    std::string statuses;
    for (int i = 0; i < 4; ++i)
        statuses += zur::json::Parse(Destination(params).text)["status"].get<std::string>() + " ";
    EXPECT_EQ(statuses, "success error success error ");
    EXPECT_EQ(
        CapturedLog::count("Config file MD5 mismatch. Received: " + md5 + ", Local: " + md5 + " (SIMULATED)"),
        2u);
}

TEST_F(ExporterTransferDestinationsTest, HttpProxy)
{
    EXPECT_EQ(
        Proxy({{"url", "[::1]:9"}}).text,
        "{\n  \"status\": \"success\",\n  \"message\": \"DT receiver destination updated\",\n  \"url\": "
        "\"[::1]:9\"\n}");
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "[::1]:9");
    EXPECT_EQ(Stored("ZUR_DT_RESEND_SCHEMAS"), "1");
    EXPECT_EQ(zur::json::Parse(Proxy({{"url", ""}}).text)["message"], "DT forwarding stopped");
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "");
    EXPECT_EQ(Stored("ZUR_DT_RESEND_SCHEMAS"), "0");
    const Answer missing = Proxy({{"other", "x"}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.text, "Missing required parameter: url (format: host:port)");
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "");
}

TEST_F(ExporterTransferDestinationsTest, TelemInstancesAnswers)
{
    EXPECT_EQ(Instances({{"primary", "p:1"}, {"instances", "a:1,b:2"}}).text,
              "{\n"
              "  \"status\": \"success\",\n"
              "  \"message\": \"Telemetry instances request received via GET method\",\n"
              "  \"received_parameters\": {\n"
              "    \"primary\": \"p:1\",\n"
              "    \"instances\": \"a:1,b:2\"\n"
              "  },\n"
              "  \"updated\": \"ZUR_DT_UDP_RECEIVER_HOST_CSV\",\n"
              "  \"value\": \"p:1\",\n"
              "  \"updated_env_var\": \"LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES\",\n"
              "  \"env_var_value\": \"a:1,b:2\"\n"
              "}");
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "p:1");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "a:1,b:2");

    // Primary only: the warning and both formats, the list unchanged.
    EXPECT_EQ(
        Instances({{"primary", "q:2"}, {"primary_ctrl", "c:3"}}).text,
        "{\n"
        "  \"status\": \"success\",\n"
        "  \"message\": \"Telemetry instances request received via GET method\",\n"
        "  \"received_parameters\": {\n"
        "    \"primary\": \"q:2\",\n"
        "    \"primary_ctrl\": \"c:3\"\n"
        "  },\n"
        "  \"updated\": \"ZUR_DT_UDP_RECEIVER_HOST_CSV\",\n"
        "  \"value\": \"q:2\",\n"
        "  \"updated_ctrl\": \"ZUR_DT_RECEIVER_CTRL_HOST_CSV\",\n"
        "  \"value_ctrl\": \"c:3\",\n"
        "  \"warning\": \"No instances parameter provided\",\n"
        "  \"expected_format_get\": \"?primary=host1:port1&instances=host1:port1,host2:port2,host3:port3\",\n"
        "  \"expected_format_post\": \"{\\\"primary\\\": \\\"host1:port1\\\", \\\"instances\\\": "
        "\\\"host2:port1,host3:port2,host4:port3\\\"}\"\n"
        "}");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "a:1,b:2");
    EXPECT_EQ(Stored("ZUR_DT_RECEIVER_CTRL_HOST_CSV"), "c:3");

    // Instances without a primary clear the list; an empty primary says so.
    const zur::json::Document cleared =
        zur::json::Parse(Instances({{"primary", ""}, {"instances", "x:1"}}).text);
    EXPECT_EQ(cleared["action"], "stopped collecting (primary cleared)");
    EXPECT_EQ(cleared["env_var_value"], "");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "");

    // Values from the query are escaped, once.
    const Answer odd = Instances({{"primary", "p\"1\\"}, {"x\n", "\x01"}, {"instances", "a/b"}});
    const zur::json::Document parsed = zur::json::Parse(odd.text);
    EXPECT_EQ(parsed["value"], "p\"1\\");
    EXPECT_EQ(parsed["received_parameters"]["x\n"], "\x01");
    EXPECT_EQ(parsed["env_var_value"], "a/b");
    // Strict outside reader.
    const std::string file = config + ".answer";
    std::ofstream(file, std::ios::binary) << odd.text;
    EXPECT_EQ(zur::test::ShellOutput("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                                     file + " && echo ok"),
              "ok\n");
    unlink(file.c_str());
}

TEST_F(ExporterTransferDestinationsTest, TelemInstancesPostTakesAJsonBody)
{
    const std::string body = R"({"primary": "p:1", "primary_ctrl": "c:1", "instances": "a:1", "other": 5})";
    const Answer answer = Instances({{"ignored", "1"}}, "POST", body);
    ASSERT_EQ(answer.status, 200);
    const zur::json::Document json = zur::json::Parse(answer.text);
    EXPECT_EQ(json["message"], "Telemetry instances request received via POST method");
    EXPECT_EQ(json["request_body"], body);
    EXPECT_FALSE(json.contains("received_parameters"));
    EXPECT_EQ(json["env_var_value"], "a:1");
    EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "p:1");
    EXPECT_EQ(Stored("ZUR_DT_RECEIVER_CTRL_HOST_CSV"), "c:1");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "a:1");

    for (const std::string bad : {"", "primary=p:2", "[1]", R"({"primary": 2})"}) {
        SCOPED_TRACE(bad);
        const Answer refused = Instances({}, "POST", bad);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(Stored("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "p:1");
        EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "a:1");
    }
    // Without "primary" a POST clears the list, as such a GET does.
    Instances({}, "POST", R"({"instances": "b:2"})");
    EXPECT_EQ(Stored("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"), "");
}

} // namespace
