// Telling other instances where to send, against a scripted HTTP client:
// list parsing, the destination URL, MD5 mismatch and upload, error pages,
// the table and the elapsed-time texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/captured_log.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/dt_sender_configuration.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "transport/dt_test_support.h"

namespace {

using dt_test::ScopedEnv;
using zur::test::CapturedLog;

// Checks how a telemetry instance is told its destination, with every HTTP exchange played from a
// script. The fixture installs a factory whose clients all share one Script: a test queues
// replies, calls the configuration object, then inspects the recorded requests, the instance's
// counters and the captured log. Replies are used up in order, so a test must queue one for each
// request it expects to succeed; a request beyond the script throws and stands for a failed
// connection. Times are passed in as plain numbers, which keeps retry intervals and elapsed-time
// texts exact.
struct Reply {
    std::string body;
    long status = 200;
};

// Answers requests from a script and records them.
struct Script {
    std::deque<Reply> replies;
    std::vector<std::string> requests;
};

// Each verb is flattened into one line of text, such as "POST url type body", so a test can
// compare a whole request as a string.
class ScriptedClient : public fabprobe::HttpClient {
public:
    explicit ScriptedClient(Script& script) : script_(script) {}
    // Returns true whenever a reply was scripted, whatever its status. A missing reply leaves as
    // the exception from answer(), not as false, and the failure argument is not filled in.
    bool GetWithFailure(const std::string& url, std::string& body, zur::http::RequestFailure&) override
    {
        body = Get(url);
        return true;
    }
    std::string Get(const std::string& url) override { return answer("GET " + url); }
    std::string Post(const std::string& url, std::string_view body, const std::string& type) override
    {
        return answer("POST " + url + " " + type + " " + std::string(body));
    }
    std::string Put(const std::string& url, const std::string& body, const std::string& type) override
    {
        return answer("PUT " + url + " " + type + " " + body);
    }
    std::string Custom(const std::string& method, const std::string& url) override
    {
        return answer(method + " " + url);
    }
    long getLastResponseCode() const override { return status_; }

private:
    // The request is recorded before the script is checked, so one that throws still shows up in
    // requests. In that case status_ keeps its earlier value.
    std::string answer(const std::string& request)
    {
        script_.requests.push_back(request);
        if (script_.replies.empty()) throw std::runtime_error("no scripted reply");
        Reply r = script_.replies.front();
        script_.replies.pop_front();
        status_ = r.status;
        return r.body;
    }
    // A reference, because the factory makes new clients while the replies and the record must
    // carry on from one to the next. The script has to outlive them all.
    Script& script_;
    long status_ = 0;
};

class SenderConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::LoadEnvStoreHost();
        CapturedLog::install();
        // The process id keeps test processes that run at the same time from sharing a file.
        config_ = ::testing::TempDir() + "dt_config_" + std::to_string(getpid()) + ".ini";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it. The tests repeat this text byte for byte for the digest and the
        // upload.
        std::ofstream(config_) << "[section]\nkey=value\n";
        setenv("ZUR_API_FABSWEEP_CONFIG_FILE", config_.c_str(), 1);
        zur::test::HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", "h1:5000,h2:5000");
        zur::test::HostSet("ZUR_DT_RECEIVER_CTRL_HOST_CSV", "ctrl1");
        // The factory captures this fixture, so TearDown has to remove it before the fixture goes
        // away.
        fabprobe::SetHttpClientFactoryForTesting(
            [this] { return std::make_unique<ScriptedClient>(script_); });
        // With no metadata file set, the request carries metadata_md5=0, which the destination
        // test expects.
        unsetenv("ZUR_METADATA_FILE");
    }
    void TearDown() override
    {
        fabprobe::SetHttpClientFactoryForTesting(nullptr);
        unsetenv("ZUR_API_FABSWEEP_CONFIG_FILE");
        unlink(config_.c_str());
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    dt::TelemetryInstance instance(const char* host = "10.0.0.9", uint16_t port = 9100)
    {
        dt::TelemetryInstance i;
        i.host = host;
        i.port = port;
        return i;
    }
    Script script_;
    std::string config_;
    // gtest builds a new fixture for each test, so the script and this object start afresh every
    // time.
    dt::SenderConfiguration configuration_;
};

TEST_F(SenderConfigurationTest, ListsAndAuthorities)
{
    // Four items give two instances: the blank one is skipped silently, the brackets come off the
    // IPv6 address, and "b" is logged and dropped for want of a port.
    const auto instances = dt::ParseTelemetryInstances("a:1, ,[fe80::1]:9100,b");
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].host, "a");
    EXPECT_EQ(instances[0].port, 1);
    EXPECT_EQ(instances[1].host, "fe80::1");
    EXPECT_EQ(instances[1].port, 9100);
    EXPECT_EQ(CapturedLog::count("[DT] Failed to parse instance: 'b' (expected format: 'host:port' or "
                                 "'[ipv6]:port')"),
              1u);
    // The brackets return when the address is joined to a port, as its own colons would otherwise
    // be ambiguous.
    EXPECT_EQ(dt::uri::format_host_port_authority("fe80::1", 9100), "[fe80::1]:9100");
    EXPECT_EQ(dt::uri::first_csv_token(" \th1:5000 ,h2"), "h1:5000");
    struct Case {
        const char* text;
        bool ok;
    };
    // Ports run from 1 to 65535, so 0 and 65536 fall just outside. An empty host, an empty port,
    // trailing text and a missing colon after the bracket are refused as well.
    for (const Case& c :
         {Case{"h:0", false}, Case{"h:65536", false}, Case{":80", false}, Case{"[::1]80", false},
          Case{"h:8x", false}, Case{"h:", false}, Case{"h:65535", true}}) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(dt::uri::parse_host_port(c.text, host, port), c.ok) << c.text;
    }
}

TEST_F(SenderConfigurationTest, TheDestinationNamesTheFirstHostWithTheReceiverPort)
{
    const std::string md5 = dt::getMD5Hash("[section]\nkey=value\n");
    // One reply for each of the two calls below.
    script_.replies = {{"{\"status\": \"ok\"}"}, {"{\"status\": \"ok\"}"}};
    auto i = instance();
    EXPECT_TRUE(configuration_.handleSingleTelemetryInstance(i, 1000));
    ASSERT_EQ(script_.requests.size(), 1u);
    // The list "h1:5000,h2:5000" shrinks to its first host, and port 5000 gives way to 30100. The
    // comparison stops at "ts=", so the timestamp's value is left open.
    const std::string prefix =
        "GET http://10.0.0.9:9100/management/set_dt_destination?hosts=h1:30100&receiver_ctrl="
        "ctrl1&id=10.0.0.9&config_md5=" +
        md5 + "&metadata_md5=0&ts=";
    EXPECT_EQ(script_.requests[0].compare(0, prefix.size(), prefix), 0) << script_.requests[0];
    EXPECT_TRUE(i.config_successful);
    EXPECT_EQ(i.last_success, 1000);

    // With this setting the list goes out whole, both hosts with their own ports.
    ScopedEnv keep("ZUR_DT_DO_NOT_OVERRIDE_PORT_FROM_RECEIVER_HOST", "yes");
    EXPECT_TRUE(configuration_.handleSingleTelemetryInstance(i, 1001));
    EXPECT_NE(script_.requests[1].find("?hosts=h1:5000,h2:5000&"), std::string::npos) << script_.requests[1];
}

TEST_F(SenderConfigurationTest, TheMetadataDigestComesFromTheHostsLabelsFile)
{
    const std::string dir = ::testing::TempDir() + "dt_metadata_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // The host text becomes the file name with unsafe characters replaced.
    const std::string labels = dir + "/labels_fe80__1.txt";
    std::ofstream(labels) << "#type counters\nport_guid,rack\n0x1,r1\n";
    struct Case {
        const char* metadata_file; // null: unset
        const char* host;
        std::string md5;
        std::string line;
    };
    // This file is never created: only its directory counts, because the labels file is looked for
    // beside it.
    const std::string setting = dir + "/metadata.ini";
    // Three outcomes: no setting and a setting without a labels file both send "0" and still
    // succeed, while a labels file that exists sends its digest. In the name each colon becomes an
    // underscore and dots stay, so fe80::1 gives labels_fe80__1.txt.
    for (const Case& c :
         {Case{nullptr, "10.0.0.9", "0",
               "[DT] Metadata file path for ip [10.0.0.9] is not set in environment, cannot send metadata "
               "file."},
          Case{setting.c_str(), "10.0.0.9", "0",
               "[DT] [DT] Metadata file does not exist at path [" + dir + "/labels_10.0.0.9.txt]."},
          Case{setting.c_str(), "fe80::1", dt::getMD5Hash("#type counters\nport_guid,rack\n0x1,r1\n"),
               "[DT] Metadata file MD5: " + dt::getMD5Hash("#type counters\nport_guid,rack\n0x1,r1\n")}}) {
        if (c.metadata_file)
            setenv("ZUR_METADATA_FILE", c.metadata_file, 1);
        else
            unsetenv("ZUR_METADATA_FILE");
        // Log, replies and requests are reset so that the counts below belong to this case alone.
        CapturedLog::clear();
        script_.replies = {{"{\"status\": \"ok\"}"}};
        script_.requests.clear();
        auto i = instance(c.host);
        EXPECT_TRUE(configuration_.handleSingleTelemetryInstance(i, 1000)) << c.host;
        ASSERT_EQ(script_.requests.size(), 1u);
        EXPECT_NE(script_.requests[0].find("&metadata_md5=" + c.md5 + "&ts="), std::string::npos)
            << script_.requests[0];
        EXPECT_EQ(i.metadata_md5, c.md5);
        EXPECT_EQ(CapturedLog::count(c.line), 1u) << c.line;
    }
    unsetenv("ZUR_METADATA_FILE");
    unlink(labels.c_str());
    // rmdir removes only an empty directory, so the labels file has to go first.
    rmdir(dir.c_str());
}

TEST_F(SenderConfigurationTest, MismatchUploadsTheFileAndAsksAgain)
{
    ScopedEnv force("DT_FORCE_RECONFIGURE", "y");
    const std::string mismatch = "{\"status\": \"error\", \"message\": \"Config file MD5 mismatch\"}";
    // The replies follow the exchange: the destination request meets a mismatch, the upload
    // answers that the file now matches, and the destination request is repeated.
    script_.replies = {{mismatch}, {"config_file_matches"}, {"{\"status\": \"ok\"}"}};
    std::vector<dt::TelemetryInstance> list = {instance()};
    EXPECT_TRUE(configuration_.handleTelemetryInstancesConfiguration(list, 2000));
    ASSERT_EQ(script_.requests.size(), 3u);
    EXPECT_EQ(script_.requests[1], "POST http://10.0.0.9:9100/management/config_file?force_reconfigure=true "
                                   "text/plain [section]\nkey=value\n");
    EXPECT_EQ(script_.requests[2].compare(0, 4, "GET "), 0);
    EXPECT_TRUE(list[0].config_successful);
    EXPECT_EQ(list[0].failures, 0u);

    // Without the match the instance reboots: no failure, no second request;
    // the forcing happened once.
    auto other = instance("10.0.0.10");
    script_.replies = {{mismatch}, {"updated"}};
    EXPECT_FALSE(configuration_.handleSingleTelemetryInstance(other, 2001));
    // Three requests from the first instance plus a destination request and an upload for this
    // one. Index 4 is that upload, now without the force parameter.
    EXPECT_EQ(script_.requests.size(), 5u);
    EXPECT_EQ(script_.requests[4].find("force_reconfigure"), std::string::npos);
    EXPECT_EQ(other.failures, 0u);
    EXPECT_EQ(
        CapturedLog::count("[DT] Config file on instance 10.0.0.10:9100 required update - instance will "
                           "reboot. Will retry destination update on next cycle."),
        1u);
    EXPECT_EQ(CapturedLog::count("[DT] --------------- forcing reconfigure.   Will only happen once"), 1u);

    // A configured instance is asked again only 10 s after its last attempt.
    script_.replies.clear();
    // The last attempt was at 2000, so 2005 is only 5 s later: nothing is sent and the call
    // returns false.
    EXPECT_FALSE(configuration_.handleTelemetryInstancesConfiguration(list, 2005));
    EXPECT_EQ(script_.requests.size(), 5u);
}

TEST_F(SenderConfigurationTest, ErrorPagesAndFailuresAreCounted)
{
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
    };
    // A 200 status does not suffice when the body reports an error or is empty. Status 0 with a
    // non-empty body passes, since an unknown status is not held against the reply.
    const Case cases[] = {
        {"our peer's error text", {"{\"status\": \"error\", \"message\": \"denied\"}", 200}, false},
        {"a refused management call", {"Management access is not allowed for client '10.0.0.1'", 403}, false},
        {"a proxy's error page", {"<html>Bad Gateway</html>", 502}, false},
        {"status unknown", {"ok", 0}, true},
        {"empty reply", {"", 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.replies = {c.reply};
        // A new instance for each case, so its failure count starts at zero.
        auto i = instance();
        EXPECT_EQ(configuration_.handleSingleTelemetryInstance(i, 3000), c.ok);
        EXPECT_EQ(i.failures, c.ok ? 0u : 1u);
        EXPECT_EQ(i.config_successful, c.ok);
    }
    // A request that fails outright.
    auto i = instance();
    // The loop has used up the last reply, so the client throws. The exception is caught inside
    // the call, and its text ends the log line.
    EXPECT_FALSE(configuration_.handleSingleTelemetryInstance(i, 3000));
    EXPECT_EQ(
        CapturedLog::count("[DT] Failed to update sender with UDP Destination for 10.0.0.9:9100: no scripted "
                           "reply"),
        1u);
}

TEST_F(SenderConfigurationTest, TheTable)
{
    // An empty list prints nothing, not even the heading, and returns false.
    EXPECT_FALSE(dt::SenderConfiguration::dumpInstanceStatistics({}, 100));
    EXPECT_TRUE(CapturedLog::records().empty());
    auto i = instance();
    // At time 100 a stamp of 40 is 60 s old, hence "1 min ago". The last success is left unset and
    // its cell stays blank.
    i.failures = 2;
    i.last_update = 40;
    i.last_failure = 40;
    EXPECT_TRUE(dt::SenderConfiguration::dumpInstanceStatistics({i}, 100));
    const std::string border = "[DT] +----------------------+--------+--------------+----------------------+"
                               "----------------------+-------------------+";
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"[DT] Dumping instance statistics", border,
                                        "[DT] | IP                   | Port   | Failures     | Last Update   "
                                        "       | Last Success         "
                                        "| Last Failure      |",
                                        border,
                                        "[DT] | 10.0.0.9             | 9100   | 2            | 1 min ago     "
                                        "       |                      "
                                        "| 1 min ago         |",
                                        border}));
}

TEST(TimeSinceTest, Examples)
{
    struct Case {
        long long d;
        const char* text;
    };
    // At most the two largest units are shown: 90061 s is 1 day, 1 hour, 1 minute and 1 second,
    // and the last two are dropped. A year counts as 365 days, so 366 days leave one day over. A
    // negative difference puts the event after the present.
    const Case cases[] = {{59, "59 sec ago"},
                          {3660, "an hour, 1 min ago"},
                          {90061, "1 day, an hour ago"},
                          {365 * 86400LL, "1 year ago"},
                          {366 * 86400LL, "1 year, 1 day ago"},
                          {7200, "2 hours ago"},
                          {0, "just now"},
                          {-1, "in the future"}};
    for (const Case& c : cases)
        EXPECT_EQ(dt::time_since_string(1000000000, 1000000000 + c.d), c.text) << c.d;
}

} // namespace
