// The managed-switch client: request bytes and answers over the fabric
// manager's stand-in, the re-send schedule, and result documents parsed
// into the switch plug-in's managed map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "fabprobe/qvn/fabprobe_qvn_curl.h"
#include "fabprobe/qvn/fabprobe_qvn_managed.h"
#include "fake_fabric_manager.h"

namespace qvn = zur::fabprobe::qvn;
using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using testing::HasSubstr;
using zur::test::FakeFabricManager;
using zur::test::FakeReply;

namespace {

const char* const kSettings[] = {"ZUR_EXPORT_API_MANAGED_SWITCH_CMDS",
                                 "ZUR_EXPORT_API_MANAGED_SWITCH_LIST",
                                 "ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP",
                                 "PROMETHEUS_ENDPOINT",
                                 "MANAGED_SWITCH_USERNAME",
                                 "MANAGED_SWITCH_PASSWORD",
                                 "MANAGED_SWITCH_DATA_EP",
                                 "ZUR_QVN_TOKEN",
                                 "ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO"};

std::string Request()
{
    char* text = get_switch_request();
    std::string out = text ? text : "<null>";
    free(text);
    return out;
}

class QvnManagedTest : public InProcess {
protected:
    void SetUp() override
    {
        for (const char* name : kSettings)
            unsetenv(name);
    }
    void TearDown() override
    {
        finalize_switch_plugin();
        SetUp();
        qvn::curl_set_timeouts_for_tests(0, 0);
    }
};

const char kPeriodic[] = R"("periodic_run":{"interval":600,"duration":"00:30:00"}})";

} // namespace

TEST_F(QvnManagedTest, RequestBytes)
{
    setenv("PROMETHEUS_ENDPOINT", "http://127.0.0.1:9100", 1);
    EXPECT_EQ(Request(), std::string(R"({"commands":["show fan","show power"],)"
                                     R"("callback":"http:\/\/127.0.0.1:9100\/management\/key_value",)") +
                             kPeriodic);
    setenv("MANAGED_SWITCH_USERNAME", "admin", 1);
    setenv("MANAGED_SWITCH_PASSWORD", "pw", 1);
    setenv("ZUR_EXPORT_API_MANAGED_SWITCH_LIST", "sw1,sw2", 1);
    EXPECT_EQ(Request(), std::string(R"({"commands":["show guid","show fan","show power"],)"
                                     R"("callback":"http:\/\/127.0.0.1:9100\/management\/key_value",)"
                                     R"("username":"admin","password":"pw","switches":["sw1","sw2"],)"
                                     R"("ignore_qvn":true,)") +
                             kPeriodic);
    unsetenv("ZUR_EXPORT_API_MANAGED_SWITCH_LIST");
    unsetenv("MANAGED_SWITCH_USERNAME");
    unsetenv("MANAGED_SWITCH_PASSWORD");
    setenv("ZUR_EXPORT_API_MANAGED_SWITCH_CMDS", ",show fan,, show power", 1);
    EXPECT_THAT(Request(), HasSubstr(R"({"commands":["show fan"," show power"],)"));
    unsetenv("ZUR_EXPORT_API_MANAGED_SWITCH_CMDS");

    // The callback: at most 119 characters, the explicit one first.
    const std::string base = "http://cb.example/";
    setenv("ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP", (base + std::string(119 - base.size(), 'a')).c_str(), 1);
    EXPECT_THAT(Request(), HasSubstr(std::string(119 - base.size(), 'a') + "\""));
    setenv("ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP", (base + std::string(120 - base.size(), 'a')).c_str(), 1);
    std::string out = Printed([] { EXPECT_EQ(Request(), "<null>"); });
    EXPECT_THAT(out, HasSubstr("[ExportAPI][ManagedSwitch] Callback endpoint is too long\n"));
    unsetenv("ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP");
    setenv("PROMETHEUS_ENDPOINT", ("http://" + std::string(99, 'p')).c_str(), 1); // 120 with the path
    out = Printed([] { EXPECT_EQ(Request(), "<null>"); });
    EXPECT_THAT(out, HasSubstr("[ExportAPI][ManagedSwitch] Managed switch callback is too long\n"));
    unsetenv("PROMETHEUS_ENDPOINT");
    out = Printed([] { EXPECT_EQ(Request(), "<null>"); });
    EXPECT_THAT(
        out, HasSubstr("[ExportAPI][ManagedSwitch] Failed to get callback endpoint, it is essential. "
                       "Please set ENV VAR: ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP or PROMETHEUS_ENDPOINT\n"));
}

TEST_F(QvnManagedTest, SendingAndItsAnswers)
{
    FakeFabricManager fake;
    fake.route("POST", "/cmd", FakeReply::Json(202, "{\n\"request_id\": \"42\"\n}"));
    fake.route("POST", "/other", FakeReply::Json(200, R"({"something":"else"})"));
    fake.route("POST", "/refused", FakeReply::Json(500, "{}"));
    fake.route("POST", "/silent", FakeReply::Silent());
    setenv("PROMETHEUS_ENDPOINT", "http://127.0.0.1:9100", 1);
    const std::string token(200, 't');
    setenv("ZUR_QVN_TOKEN", token.c_str(), 1);
    qvn::curl_set_timeouts_for_tests(2000, 300);
    struct Case {
        const char* path;
        int result;
        const char* line;
    } cases[] = {
        {"/cmd", 0, "[ExportAPI][ManagedSwitch] request_id=42\n"},
        {"/other", 0, "[ExportAPI][ManagedSwitch] request_id=0\n"},
        {"/refused", 1, "[ExportAPI][ManagedSwitch] Managed switch request received code 500\n"},
        {"/silent", CURLE_OPERATION_TIMEDOUT,
         "[ExportAPI][ManagedSwitch] Failed to curl_easy_perform: Timeout was reached\n"},
    };
    for (const auto& c : cases) {
        setenv("MANAGED_SWITCH_DATA_EP", (fake.base_url() + c.path).c_str(), 1);
        int result = -1;
        const std::string out = Printed([&] { result = send_switch_request(); });
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_THAT(out, HasSubstr(c.line)) << c.path;
    }
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Basic " + token); // sent whole
    EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(requests[0].body, Request());

    unsetenv("ZUR_QVN_TOKEN");
    setenv("MANAGED_SWITCH_DATA_EP", (fake.base_url() + "/cmd").c_str(), 1);
    std::string out = Printed([] { EXPECT_EQ(send_switch_request(), 0); });
    EXPECT_THAT(out,
                HasSubstr("[ExportAPI][ManagedSwitch] INFO: QVN token was not specified, set it with env: "
                          "ZUR_QVN_TOKEN\n"));
    EXPECT_FALSE(fake.requests().back().header("Authorization").has_value());
    unsetenv("MANAGED_SWITCH_DATA_EP");
    out = Printed([] { EXPECT_EQ(send_switch_request(), 2); });
    EXPECT_THAT(out,
                HasSubstr("[ExportAPI][ManagedSwitch] Failed to get endpoint to retrieve data, please set "
                          "MANAGED_SWITCH_DATA_EP\n"));
}

TEST_F(QvnManagedTest, ResendSchedule)
{
    char text[32];
    for (const auto& [interval, duration] : std::vector<std::pair<int, const char*>>{{100, "00:30:00"},
                                                                                     {600, "00:30:00"},
                                                                                     {700, "00:35:00"},
                                                                                     {1000, "00:50:00"},
                                                                                     {4000, "03:20:00"}}) {
        set_formatted_default_duration(interval, text, sizeof text);
        EXPECT_STREQ(text, duration) << interval;
    }
    EXPECT_EQ(get_managed_switch_duration_sec("1:00:00"), 3600u);
    EXPECT_EQ(get_managed_switch_duration_sec("00:30:00"), 1800u);
    EXPECT_EQ(get_managed_switch_duration_sec("30 minutes"), 0u);
    EXPECT_EQ(get_update_iteration(5, 1800), 180u);
    EXPECT_EQ(get_update_iteration(5, 3600), 360u);
    EXPECT_EQ(get_update_iteration(5), 180u); // the process's default duration
    for (const auto& [rate, duration] :
         std::vector<std::pair<uint64_t, uint64_t>>{{0, 1800}, {1801, 1800}, {5, 0}}) {
        uint64_t limit = 99;
        const std::string out = Printed([&] { limit = get_update_iteration(rate, duration); });
        EXPECT_EQ(limit, 0u);
        EXPECT_THAT(out, HasSubstr("[ExportAPI][ManagedSwitch] Unexpected values, duration=" +
                                   std::to_string(duration) + ", rate=" + std::to_string(rate) + "\n"));
    }
    // Polls at which a re-send is due.
    const auto due = [](uint64_t limit, int polls) {
        std::vector<int> at;
        uint64_t counter = 0;
        for (int poll = 1; poll <= polls; ++poll)
            if (should_update_request(counter, limit)) at.push_back(poll);
        return at;
    };
    EXPECT_EQ(due(180, 600), (std::vector<int>{181, 361, 541}));
    EXPECT_EQ(due(0, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(due(2, 7), (std::vector<int>{3, 5, 7}));
}

TEST_F(QvnManagedTest, ResultDocumentsFillTheManagedMap)
{
    setenv("ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO", "0", 1);
    Printed([] { init_switch_plugin(); });
    ASSERT_EQ(get_managed_switch_status(), MANAGED_SWITCH_STATUS_RUNNING);
    const char* fans = R"J({"timestamp": 1700000000000123,
        "timestamp_extra": {"status": "OK", "executed_command": "show fan", "data": {"FAN9": []}},
        "show fan": {"status": "OKAY", "executed_command": "show fan", "data": {
            "FAN3": [{"Status": "OK", "Fan": "F1", "Speed (RPM)": "9000"},
                     {"Status": "OK", "Fan": "F2", "Speed (RPM)": "9100"}],
            "FAN4": [{"Status": "OK", "Fan": "F2", "Speed (RPM)": "70000"},
                     {"Status": "ok", "Fan": "F1", "Speed (RPM)": "1"}],
            "FAN5": [{"Status": "ok", "Fan": "F1", "Speed (RPM)": "5"}],
            "FAN6": [{"Status": "OK", "Fan": "F3", "Speed (RPM)": "6"}],
            "FAN7": []}},
        "show power": {"status": "OK", "executed_command": "show power", "data": {
            "PS1": [{"Status": "OK", "Feed": "AC-FEED-LONGER", "Voltage [Volts]": "12.1", "Power [Watts]": "300",
                     "Current [Amp]": "24.5", "Capacity [Watts]": "1100"},
                    {"Status": "OK", "Feed": "B", "Voltage [Volts]": "12.2", "Power [Watts]": "x",
                     "Current [Amp]": "25"}]}},
        "show version": {"status": "OK", "executed_command": "show version", "data": {}},
        "broken": {"status": "Error", "executed_command": "show power"}})J";
    uint64_t timestamp = 0;
    std::string out = Printed([&] { timestamp = parse_json_str("switch_0xa1", fans); });
    EXPECT_EQ(timestamp, 1700000000000123u);
    EXPECT_THAT(out, HasSubstr("[ExportAPI][ManagedSwitch] Failed to retrieve Capacity [Watts]\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][ManagedSwitch] ERROR: unsupported data type: show version\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][ManagedSwitch] switch command 'show power' failed\n"));

    // The GUID from "show guid" when the key carries none.
    const char* by_system = R"J({"timestamp": 5,
        "show guid": {"status": "OK", "data": {"SYSTEM": [{"GUID": "00:11:22:33:44:55:66:77"}]}},
        "show fan": {"status": "OK", "executed_command": "show fan",
                     "data": {"FAN1": [{"Status": "OK", "Fan": "F1", "Speed (RPM)": "1234"}]}}})J";
    EXPECT_EQ(parse_json_str("switch_0x0", by_system), 5u);
    struct Bad {
        const char* key;
        const char* text;
    } bad[] = {
        {"switch_0x0", R"({"timestamp": 6, "show fan": {}})"},
        {"switch_0xb1", "not json"},
        {"switch_0xb1", "[1, 2]"},
        {"switch_abc", R"({"show guid": {"status": "Failed"}})"},
        {"switch_abc",
         R"({"show guid": {"status": "OK", "data": {"SYSTEM": [{"GUID": "00:11:22:33:44:55:66:77:88"}]}}})"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(Printed([&] { EXPECT_EQ(parse_json_str(b.key, b.text), 1u) << b.text; }).find("request_id"),
                  std::string::npos);

    GuidToSensorsMngdData* map = _acquire_managed_data();
    ASSERT_NE(map, nullptr);
    const GuidToSensorsMngdData copy = *map;
    _release_managed_data();
    ASSERT_EQ(copy.count(0xa1), 1u);
    const auto& modules = copy.at(0xa1);
    EXPECT_EQ(modules.count(9), 0u); // metadata member skipped
    EXPECT_EQ(modules.count(5), 0u); // no successful element
    EXPECT_EQ(modules.count(6), 0u); // no fan F1 or F2
    EXPECT_EQ(modules.count(7), 0u);
    const collected_managed_switch_data_t three = modules.at(3);
    EXPECT_EQ(three.has_fan, 1);
    EXPECT_EQ(three.has_power, 0);
    EXPECT_EQ(uint16_t{three.fan.fan1_speed}, 9000);
    EXPECT_EQ(uint16_t{three.fan.fan2_speed}, 9100);
    const collected_managed_switch_data_t four = modules.at(4);
    EXPECT_EQ(uint16_t{four.fan.fan1_speed}, 0);
    EXPECT_EQ(uint16_t{four.fan.fan2_speed}, 4464); // 70000 in 16 bits
    const collected_managed_switch_data_t one = modules.at(1);
    EXPECT_EQ(one.has_power, 1);
    EXPECT_EQ(one.has_fan, 0);
    EXPECT_STREQ(one.power.feed, "B"); // the later element wins
    EXPECT_FLOAT_EQ(one.power.voltage, 12.2f);
    EXPECT_FLOAT_EQ(one.power.power, 0.0f);
    EXPECT_FLOAT_EQ(one.power.current, 25.0f);
    EXPECT_FLOAT_EQ(one.power.capacity, 0.0f);
    ASSERT_EQ(copy.count(0x0011223344556677), 1u);
    EXPECT_EQ(uint16_t{copy.at(0x0011223344556677).at(1).fan.fan1_speed}, 1234);
    EXPECT_EQ(copy.size(), 2u);
}
