// The power data manager, its REST communicator and CSV parser against the
// fabric manager's stand-in: URLs, authentication as the fake recorded it,
// answer codes, time-outs, certificates, and the map after one pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fabprobe/qvn/fabprobe_qvn_csv.h"
#include "fabprobe/qvn/fabprobe_qvn_curl.h"
#include "fabprobe/qvn/fabprobe_qvn_power.h"
#include "fake_fabric_manager.h"

namespace qvn = zur::fabprobe::qvn;
using testing::HasSubstr;
using testing::Not;
using zur::test::FakeFabricManager;
using zur::test::FakeReply;
using zur::test::TestCertificates;

namespace {

const char* const kSettings[] = {"QVN_API_TOKEN", "QVN_API_USERNAME",  "QVN_API_PASSWORD",
                                 "QVN_API_DEBUG", "QVN_API_POWER_URL", "QVN_API_SENSOR_URL"};

class QvnPowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kSettings)
            unsetenv(name);
    }
    void TearDown() override
    {
        SetUp();
        qvn::curl_set_ca_file_for_tests(nullptr);
        qvn::curl_set_timeouts_for_tests(0, 0);
    }
};

struct Fetch {
    const char* body; // null: nothing
    std::string out;
};

Fetch GetOnce(const std::string& url)
{
    testing::internal::CaptureStdout();
    QVNCommunicator communicator(url);
    const char* body = nullptr;
    std::string copy;
    if (communicator.initialize() == 0) {
        body = communicator.getData();
        if (body) copy = body;
    }
    communicator.curlDestroy();
    Fetch fetch{nullptr, testing::internal::GetCapturedStdout()};
    static thread_local std::string kept;
    kept = copy;
    if (body) fetch.body = kept.c_str();
    return fetch;
}

} // namespace

TEST_F(QvnPowerTest, UrlsFollowTheAddressAndOverridesAreVerbatim)
{
    struct Case {
        const char* address;
        const char* total;
    } cases[] = {
        {"127.0.0.1", "http://127.0.0.1:8000/resources/systems/power?csv_format=true"},
        {"localhost", "http://localhost:8000/resources/systems/power?csv_format=true"},
        {"0.0.0.0", "http://0.0.0.0:8000/resources/systems/power?csv_format=true"},
        {"fm.example", "https://fm.example/qvnRest/resources/systems/power?csv_format=true"},
        {"127.0.0.2", "https://127.0.0.2/qvnRest/resources/systems/power?csv_format=true"},
        {"localhost.example.org",
         "https://localhost.example.org/qvnRest/resources/systems/power?csv_format=true"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QVNDataManager::getTotalPowerURL(c.address), c.total) << c.address;
        EXPECT_EQ(QVNDataManager::getSensorPowerURL(c.address), std::string(c.total) + "&modules=true")
            << c.address;
    }
    setenv("QVN_API_POWER_URL", "http://x.example:9/p?a=b c", 1);
    setenv("QVN_API_SENSOR_URL", "https://y.example/s", 1);
    EXPECT_EQ(QVNDataManager::getTotalPowerURL("fm.example"), "http://x.example:9/p?a=b c");
    EXPECT_EQ(QVNDataManager::getSensorPowerURL("fm.example"), "https://y.example/s");
}

TEST_F(QvnPowerTest, LocalMeansTheHostItselfNotATextThatContainsIt)
{
    struct Case {
        const char* text;
        bool local;
    } cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"http://127.0.0.1:8000/resources/systems/power?csv_format=true", true},
        {"http://localhost/x", true},
        {"https://fm.example/x?h=127.0.0.1", false},
        {"localhost.example.org", false},
        {"http://localhost.example.org:8000/", false},
        {"http://127.0.0.2:8000/", false},
        {"https://fm.example/0.0.0.0", false},
        {"http://admin:pw@127.0.0.1/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVNCommunicator::isLocalAccess(c.text), c.local) << c.text;
}

TEST_F(QvnPowerTest, AuthenticationAsTheFakeRecordedIt)
{
    FakeFabricManager local;
    FakeFabricManager remote(FakeFabricManager::Options{"127.0.0.2", 0, {}, {}});
    local.route("GET", "/p", FakeReply::Text(200, "ok"));
    remote.route("GET", "/p", FakeReply::Text(200, "ok"));
    struct Case {
        const char* name;
        bool local;
        const char* token;
        const char* user;
        const char* password;
        const char* authorization; // expected, or null for none
        bool remote_user;
    } cases[] = {
        {"local with a token", true, "tok", nullptr, nullptr, nullptr, true},
        {"local with user and password", true, nullptr, "u", "p", nullptr, true},
        {"remote token unchanged", false, "dG9r:x==", "u", "p", "Basic dG9r:x==", false},
        {"remote user and password", false, nullptr, "admin", "secret", "Basic YWRtaW46c2VjcmV0", false},
        {"empty token falls to user and password", false, "", "admin", "secret", "Basic YWRtaW46c2VjcmV0",
         false},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.token) setenv("QVN_API_TOKEN", c.token, 1);
        if (c.user) setenv("QVN_API_USERNAME", c.user, 1);
        if (c.password) setenv("QVN_API_PASSWORD", c.password, 1);
        FakeFabricManager& fake = c.local ? local : remote;
        fake.clear_requests();
        // The query names the loopback address; only the host decides.
        const Fetch fetch = GetOnce(fake.base_url() + "/p?h=127.0.0.1");
        ASSERT_NE(fetch.body, nullptr) << c.name << fetch.out;
        ASSERT_EQ(fake.request_count(), 1u) << c.name;
        const auto request = fake.requests()[0];
        EXPECT_EQ(request.header("User-Agent").value_or(""), "libcurl-agent/1.0") << c.name;
        EXPECT_EQ(request.header("X-Remote-User").has_value(), c.remote_user) << c.name;
        if (c.remote_user) {
            EXPECT_EQ(*request.header("X-Remote-User"), "rcjlfbvji");
        }
        EXPECT_EQ(request.header("Authorization").value_or("<none>"),
                  c.authorization ? c.authorization : "<none>")
            << c.name;
    }
}

TEST_F(QvnPowerTest, NoCredentialsFailInitialisationAndSendNothing)
{
    FakeFabricManager remote(FakeFabricManager::Options{"127.0.0.2", 0, {}, {}});
    for (const auto& [token, user] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, nullptr}, {"", nullptr}, {"", "admin"}, {nullptr, "admin"}}) {
        SetUp();
        if (token) setenv("QVN_API_TOKEN", token, 1);
        if (user) setenv("QVN_API_USERNAME", user, 1);
        const Fetch fetch = GetOnce(remote.base_url() + "/p");
        EXPECT_EQ(fetch.body, nullptr);
        EXPECT_THAT(fetch.out,
                    HasSubstr("[ExportAPI][QVN_DATA] [Error] Failed to set USERNAME_PASSWORD / TOKEN opt "
                              "with 1\n[ExportAPI][QVN_DATA] [Error] Failed to initialize curl\n"));
    }
    EXPECT_EQ(remote.request_count(), 0u);

    // The manager tries again at every pass, publishing nothing.
    SetUp();
    setenv("QVN_API_POWER_URL", (remote.base_url() + "/p").c_str(), 1);
    testing::internal::CaptureStdout();
    QVNDataManager manager(0, "fm.example");
    EXPECT_EQ(manager.run(), 1);
    EXPECT_EQ(manager.run(), 1);
    EXPECT_TRUE(manager.getData().empty());
    const std::string out = testing::internal::GetCapturedStdout();
    size_t passes = 0;
    const std::string line = "[ExportAPI][QVN_DATA] [Error] Failed to initialize qvn communicator\n";
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++passes;
    EXPECT_EQ(passes, 2u) << out;
    EXPECT_EQ(remote.request_count(), 0u);
}

TEST_F(QvnPowerTest, AnswerCodesAndBodies)
{
    FakeFabricManager fake;
    FakeReply chunked;
    chunked.chunks = {"node_guid,", "total_power\n", "0x1,5 Watts\n"};
    chunked.chunk_pause = std::chrono::milliseconds(10);
    fake.route("GET", "/chunked", chunked);
    fake.route("GET", "/ok", FakeReply::Text(200, "body"));
    fake.route("GET", "/accepted", FakeReply::Text(202, "later"));
    fake.route("GET", "/empty", FakeReply::Text(200, ""));
    fake.route("GET", "/nocontent", FakeReply::Text(204, ""));
    fake.route("GET", "/error", FakeReply::Text(500, "oops"));
    struct Case {
        const char* path;
        const char* body; // null: getData gives null
        const char* line;
    } cases[] = {
        {"/ok", "body", nullptr},
        {"/accepted", "later", nullptr},
        {"/empty", "", nullptr},
        {"/chunked", "node_guid,total_power\n0x1,5 Watts\n", nullptr},
        {"/nocontent", nullptr, "[ExportAPI][QVN_DATA] [Error] QVN data request received code 204\n"},
        {"/error", nullptr, "[ExportAPI][QVN_DATA] [Error] QVN data request received code 500\n"},
    };
    for (const auto& c : cases) {
        const Fetch fetch = GetOnce(fake.base_url() + c.path);
        if (c.body) {
            ASSERT_NE(fetch.body, nullptr) << c.path << fetch.out;
            EXPECT_EQ(std::string(fetch.body), c.body) << c.path;
        } else {
            EXPECT_EQ(fetch.body, nullptr) << c.path;
            EXPECT_THAT(fetch.out, HasSubstr(c.line));
        }
    }
    // One handle serves every request; a shorter body does not keep the
    // end of the longer one before it.
    testing::internal::CaptureStdout();
    QVNCommunicator communicator(fake.base_url() + "/chunked");
    EXPECT_EQ(communicator.getData(), nullptr); // before initialize: silent
    ASSERT_EQ(communicator.initialize(), 0);
    ASSERT_NE(communicator.getData(), nullptr);
    fake.route("GET", "/chunked", FakeReply::Text(200, "x"));
    EXPECT_STREQ(communicator.getData(), "x");
    communicator.curlDestroy();
    communicator.curlDestroy();
    EXPECT_EQ(communicator.getData(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(QvnPowerTest, SilentServerAndUntrustedCertificateFailTheRequest)
{
    FakeFabricManager silent;
    silent.route("GET", "/p", FakeReply::Silent());
    qvn::curl_set_timeouts_for_tests(2000, 300);
    Fetch fetch = GetOnce(silent.base_url() + "/p");
    EXPECT_EQ(fetch.body, nullptr);
    EXPECT_THAT(fetch.out,
                HasSubstr("[ExportAPI][QVN_DATA] [Error] Failed to send get request Timeout was reached\n"));

    TestCertificates certs;
    FakeFabricManager secure(certs.server_options());
    secure.route("GET", "/p", FakeReply::Text(200, "secure"));
    qvn::curl_set_ca_file_for_tests(certs.other_ca_file().c_str());
    fetch = GetOnce(secure.base_url() + "/p");
    EXPECT_EQ(fetch.body, nullptr);
    EXPECT_THAT(fetch.out, HasSubstr("[ExportAPI][QVN_DATA] [Error] Failed to send get request "));
    qvn::curl_set_ca_file_for_tests(certs.ca_file().c_str());
    fetch = GetOnce("https://localhost:" + std::to_string(secure.port()) + "/p");
    ASSERT_NE(fetch.body, nullptr) << fetch.out;
    EXPECT_STREQ(fetch.body, "secure");
}

TEST_F(QvnPowerTest, CsvParserRules)
{
    struct Case {
        const char* name;
        const char* text;
        int result;
        std::vector<std::string> header;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"empty text", "", 0, {}, {}},
        {"CRLF line ends",
         "node_guid,total_power\r\n0x1,5\r\n",
         0,
         {"node_guid", "total_power"},
         {{"0x1", "5"}}},
        {"last line without a line feed", "a,b\n1,2", 0, {"a", "b"}, {{"1", "2"}}},
        {"quoted comma, escapes, empty fields",
         "a,b,c\n\"1,5 W\",x\\ny,\n\n",
         0,
         {"a", "b", "c"},
         {{"1,5 W", "x\ny", ""}, {}}},
        {"rejected middle line skipped",
         "a,b\n1,2\n3,4\n5,6\nbad\\x,7\n8,9\n",
         0,
         {"a", "b"},
         {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"8", "9"}}},
        {"empty fields without quotes", "a,b\n,,y,\n", 0, {"a", "b"}, {{"", "", "y", ""}}},
        {"rejected first line", "a\\q,b\n1,2\n", 1, {}, {}},
        {"a lone CR stays inside a line", "a\rb,c\n", 0, {"a\rb", "c"}, {}},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        CSVParser parser(c.text);
        EXPECT_EQ(parser.parseCSV(), c.result) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parser.getHeader(), c.header) << c.name;
        EXPECT_EQ(parser.getRows(), c.rows) << c.name;
        if (std::string(c.name).rfind("rejected", 0) == 0) {
            EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] [Error] Failed to parse line ")) << c.name;
        }
    }
    CSVParser crlf("node_guid,total_power\r\n");
    ASSERT_EQ(crlf.parseCSV(), 0);
    EXPECT_EQ(crlf.getFieldIdx("total_power"), 1);
    CSVParser twice("a,b,a\n");
    ASSERT_EQ(twice.parseCSV(), 0);
    EXPECT_EQ(twice.getFieldIdx("a"), 0);
    EXPECT_EQ(twice.getFieldIdx("zz"), -1);
    EXPECT_EQ(twice.getStrHeader(), "a,b,a,");
    CSVParser empty("");
    ASSERT_EQ(empty.parseCSV(), 0);
    EXPECT_EQ(empty.getStrHeader(), "");
    EXPECT_EQ(empty.getFieldIdx("node_guid"), -1);
}

namespace {

// One pass against the fake serving both replies; the map after it.
// The fake serves both replies at the URLs the settings name.
void Serve(FakeFabricManager& fake, const std::string& total, const std::string& sensors)
{
    fake.route("GET", "/total", FakeReply::Text(200, total));
    fake.route("GET", "/sensors", FakeReply::Text(200, sensors));
    setenv("QVN_API_POWER_URL", (fake.base_url() + "/total").c_str(), 1);
    setenv("QVN_API_SENSOR_URL", (fake.base_url() + "/sensors").c_str(), 1);
}

QVNPowerData OnePass(FakeFabricManager& fake, const std::string& total, const std::string& sensors,
                     std::string* out = nullptr)
{
    Serve(fake, total, sensors);
    testing::internal::CaptureStdout();
    QVNDataManager manager(0, "fm.example");
    EXPECT_EQ(manager.run(), 0);
    const QVNPowerData data = manager.getData();
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return data;
}

const char kSensorHeader[] =
    "node_guid,module_index,power,voltage,current,module_description,sensor,status\n";

} // namespace

TEST_F(QvnPowerTest, OnePassBuildsTheMapFromBothReplies)
{
    FakeFabricManager fake;
    std::string out;
    const QVNPowerData data = OnePass(fake,
                                      "node_guid,total_power\r\n"
                                      "0x10,850.5 Watts\r\n"
                                      "0x0,12 Watts\r\n"
                                      "0x20,unknown\r\n"
                                      "bad\\q,1\r\n"
                                      "0x30,77\r\n"
                                      "0x40\r\n",
                                      std::string("extra,status,sensor,current,voltage,power,module_index,"
                                                  "module_description,node_guid\n") +
                                          "e,OK,PS1 sensor,2.5,12,30,1,PSU one,0x10\n"
                                          "e,OK,s,1,1,1,2,first,0x10\n"
                                          "e,OK,s,1,1,x,2,second,0x10\n"
                                          "e,OK,s,1,1,1,-1,minus,0x10\n"
                                          "e,OK,s,1,1,1,255,max,0x10\n"
                                          "e,OK,s,1,1,1,256,wrapped,0x10\n"
                                          "e,OK,s,1,1,1,3,abcdefghijklmnopqrstuvwxyz0123,0x99\n"
                                          "e,OK\n",
                                      &out);
    ASSERT_EQ(data.size(), 4u) << out;
    EXPECT_FLOAT_EQ(data.at(0x10).total_power, 850.5f);
    EXPECT_EQ(data.at(0x10).node_guid, 0x10u);
    EXPECT_FLOAT_EQ(data.at(0x20).total_power, -1.0f);
    EXPECT_FLOAT_EQ(data.at(0x30).total_power, 77.0f); // the row after a rejected line
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] Failed to parse node_guid: 0x0\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] Failed to parse total_power: unknown\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] [Error] Invalid entry, fields are missing\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] [Error] Invalid entry, fields are missing, expected 9 "
                               "fields, got 2\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] Failed to parse module_index: -1\n"));
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] Failed to parse module_index: 255\n"));

    const auto& sensors = data.at(0x10).sensors;
    ASSERT_EQ(sensors.size(), 3u);
    const qvn_data_per_sensor_t& one = sensors.at(1);
    EXPECT_EQ(uint64_t{one.node_guid}, 0x10u); // packed: compared by value
    EXPECT_EQ(one.module_index, 1);
    EXPECT_FLOAT_EQ(one.power, 30.0f);
    EXPECT_FLOAT_EQ(one.voltage, 12.0f);
    EXPECT_FLOAT_EQ(one.current, 2.5f);
    EXPECT_STREQ(one.module_description, "PSU one");
    EXPECT_STREQ(one.sensor, "PS1 sensor");
    EXPECT_STREQ(one.status, "OK");
    EXPECT_STREQ(sensors.at(2).module_description, "second"); // the later row wins
    EXPECT_FLOAT_EQ(sensors.at(2).power, -1.0f);
    EXPECT_STREQ(sensors.at(0).module_description, "wrapped"); // 256 keeps its low 8 bits
    // Sensor rows alone: GUID 0 and no total power.
    const qvn_data_t& only = data.at(0x99);
    EXPECT_EQ(only.node_guid, 0u);
    EXPECT_FLOAT_EQ(only.total_power, 0.0f);
    EXPECT_STREQ(only.sensors.at(3).module_description, "abcdefghijklmnopqrstuvwx");
}

TEST_F(QvnPowerTest, FailedFetchesAndMissingColumnsPublishWhatRemains)
{
    FakeFabricManager fake;
    std::string out;
    // Both replies refused: the pass publishes an empty map.
    fake.route("GET", "/total", FakeReply::Text(503, ""));
    setenv("QVN_API_POWER_URL", (fake.base_url() + "/total").c_str(), 1);
    setenv("QVN_API_SENSOR_URL", (fake.base_url() + "/none").c_str(), 1);
    testing::internal::CaptureStdout();
    {
        QVNDataManager manager(0, "fm.example");
        EXPECT_EQ(manager.run(), 0);
        EXPECT_TRUE(manager.getData().empty());
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out,
                HasSubstr("[ExportAPI][QVN_DATA] [Error] Failed to retrieve total power data, will retry on "
                          "next iteration..\n"));
    EXPECT_THAT(out,
                HasSubstr("[ExportAPI][QVN_DATA] [Error] Failed to retrieve sensor power data, will retry on "
                          "next iteration..\n"));

    QVNPowerData data =
        OnePass(fake, "node_guid,power\n0x1,5\n", std::string(kSensorHeader) + "0x1,1,1,1,1,d,s,OK\n", &out);
    EXPECT_THAT(out, HasSubstr("[ExportAPI][QVN_DATA] [Error] TotalPower parse: required field is missing "
                               "[node_guid / total_power]\n[ExportAPI][QVN_DATA] [Error] TotalPower header: "
                               "node_guid,power,\n"));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.at(1).sensors.size(), 1u);
    data = OnePass(fake, "node_guid,total_power\n0x1,5\n", "node_guid,module_index,power\n0x1,1,1\n", &out);
    EXPECT_THAT(out,
                HasSubstr("[ExportAPI][QVN_DATA] [Error] SensorPower: required field is missing: voltage\n"));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(data.at(1).sensors.empty());
}

TEST_F(QvnPowerTest, GetDataWhileAPassRuns)
{
    FakeFabricManager fake;
    std::string total = "node_guid,total_power\n";
    std::string sensors = kSensorHeader;
    for (int i = 1; i <= 50; ++i) {
        total += "0x" + std::to_string(i) + "," + std::to_string(i) + " Watts\n";
        sensors += "0x" + std::to_string(i) + ",1,1,1,1,d,s,OK\n";
    }
    Serve(fake, total, sensors);
    testing::internal::CaptureStdout();
    QVNDataManager manager(0, "fm.example");
    std::atomic<bool> done{false};
    std::thread poller([&] {
        for (int pass = 0; pass < 20; ++pass)
            manager.run();
        done = true;
    });
    while (!done) {
        const QVNPowerData data = manager.getData();
        // A copy is always one whole pass: empty before the first, else all.
        EXPECT_TRUE(data.empty() || data.size() == 50u) << data.size();
    }
    poller.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(manager.getData().size(), 50u);
}

// Plain numbers take a quick read; every other form must still read as
// strtoull, strtol and strtof read it, with the same refusals.
TEST_F(QvnPowerTest, SensorNumberFormsReadAsTheCLibraryDoes)
{
    struct Case {
        const char* guid;
        const char* index;
        const char* power;
        uint64_t stored_guid; // 0: the row is skipped
        uint8_t module;
        float value;
        const char* printed;
    } cases[] = {
        {"0x1a", "2", "12.5", 0x1a, 2, 12.5f, ""},
        {"1A", "3", "-0.25", 0x1a, 3, -0.25f, ""},
        {" 0x1b", " 5", " 7.5", 0x1b, 5, 7.5f, ""},
        {"0X1c", "+4", "+3", 0x1c, 4, 3.0f, ""},
        {"0x1d", "007x", "1e2", 0x1d, 7, 100.0f, ""},
        {"0x1e", "1", "1.5 W", 0x1e, 1, 1.5f, ""},
        {"0x1f", "1", "0x10", 0x1f, 1, 16.0f, ""},
        {"0x25x", "1", ".5", 0x25, 1, 0.5f, ""},
        {"0x20", "1", "inf", 0x20, 1, -1.0f, ""},
        {"0x21", "1", "1e40", 0x21, 1, -1.0f, ""},
        {"0x22", "1", "1234567890.5", 0x22, 1, 1234567890.5f, ""},
        {"0x10000000000000000", "1", "1", 0, 0, 0.0f,
         "[ExportAPI][QVN_DATA] Failed to parse node_guid '0x10000000000000000' err: Numerical result out of "
         "range\n\n"},
        {"-0x1", "1", "1", 0, 0, 0.0f,
         "[ExportAPI][QVN_DATA] Failed to parse node_guid '-0x1' err: Invalid argument\n\n"},
        {"0", "1", "1", 0, 0, 0.0f, "[ExportAPI][QVN_DATA] Failed to parse node_guid: 0\n"},
        {"0x23", "9999999999", "1", 0, 0, 0.0f,
         "[ExportAPI][QVN_DATA] Failed to parse module_index '9999999999' err: Numerical result out of "
         "range\n\n"},
        {"0x24", "x", "1", 0, 0, 0.0f,
         "[ExportAPI][QVN_DATA] Failed to parse module_index 'x' err: Invalid argument\n\n"},
    };
    QVNDataManager manager(0, "fm.example");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guid + std::string(" ") + c.index + " " + c.power);
        const std::string text =
            std::string(kSensorHeader) + c.guid + "," + c.index + "," + c.power + ",1,1,d,s,OK\n";
        QVNPowerData data;
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager.mergeSensorPowerCsv(text.c_str(), data), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        if (c.stored_guid == 0) {
            EXPECT_TRUE(data.empty());
            continue;
        }
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data.begin()->first, c.stored_guid);
        ASSERT_EQ(data.begin()->second.sensors.size(), 1u);
        const qvn_data_per_sensor_t sensor = data.begin()->second.sensors.begin()->second;
        EXPECT_EQ(sensor.module_index, c.module);
        EXPECT_EQ(float{sensor.power}, c.value);
        EXPECT_EQ(float{sensor.voltage}, 1.0f);
    }
}
