// The generic fabric-manager collection: settings and URLs, the shipped
// client's failure path, and, with the test's transferring client against
// the fake fabric manager, verdicts published, failures kept out, and a
// prompt stop.
#include <gtest/gtest.h>

// First: it names ::fabprobe unqualified, before zur::fabprobe exists.
#include "fakes/beast_http_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_timestamp.h"
#include "fabprobe/qvn/fabprobe_qvn.h"
#include "fake_fabric_manager.h"
#include "http/http_test_support.h"

namespace {

using namespace zur::fabprobe::qvn;
using zur::test::FakeFabricManager;
using zur::test::FakeReply;
using zur_test::LogCapture;

using Ports = std::set<std::pair<uint64_t, uint16_t>>;

const char* const kVariables[] = {"QVN_COLLECTION_ADDR",
                                  "QVN_COLLECTION_TOKEN",
                                  "QVN_COLLECTION_USERNAME",
                                  "QVN_COLLECTION_PASSWORD",
                                  "QVN_COLLECTION_CLIENT_TIMEOUT_SEC",
                                  "QVN_COLLECTION_SAMPLE_RATE_SEC",
                                  "QVN_COLLECTION_DEBUG_FILE_NAME",
                                  "QVN_COLLECTION_DEBUG_LOG"};

class QvnCollectionTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override
    {
        destroy_generic_qvn_collection_plugin();
        fabprobe::SetHttpClientFactoryForTesting(nullptr);
        Clear();
    }
    static void Clear()
    {
        for (const char* name : kVariables)
            unsetenv(name);
    }
    // Moves the clock past every rate limit.
    static void PassRateLimits()
    {
        static int64_t offset = 0;
        offset += 10000001;
        zur_timestamp_set_offset(offset);
    }
    void UseBeast() { fabprobe::SetHttpClientFactoryForTesting(zur::test::BeastHttpClient::Factory(log_)); }

    std::shared_ptr<zur::test::HttpRequestLog> log_ = std::make_shared<zur::test::HttpRequestLog>();
};

// The handoff's true entries, read as the host does.
Ports HandoffIsolated(QVNDataCollectionManager& manager)
{
    Ports out;
    std::lock_guard<std::mutex> lock(manager.handoff_mutex());
    if (const QVNPortVerdictMap* map = manager.handoff()->unhealthy_ports_last_handoff_map())
        for (const auto& [guid, ports] : *map)
            for (const auto& [port, data] : ports)
                if (data.is_isolated) out.insert({guid, port});
    return out;
}

struct SettingsCase {
    std::vector<std::pair<const char*, const char*>> env;
    bool ok;
    const char* url;
    int kind;
    bool local;
    const char* line;
};

TEST_F(QvnCollectionTest, SettingsGiveUrlAndAuthentication)
{
    const SettingsCase cases[] = {
        {{{"QVN_COLLECTION_ADDR", "localhost"}, {"QVN_COLLECTION_TOKEN", "t"}},
         true,
         "http://localhost:8000/app/unhealthy_ports/policy",
         1,
         true,
         "[GENERIC_QVN] Initialized: address=http://localhost:8000 local=1 auth=local_header "
         "client_timeout=10s "
         "sample_rate=60s raw_dump=0"},
        {{{"QVN_COLLECTION_ADDR", "https://127.0.0.1:9443/"}},
         true,
         "https://127.0.0.1:9443/app/unhealthy_ports/policy",
         1,
         true,
         nullptr},
        {{{"QVN_COLLECTION_ADDR", "127.0.0.1:9000"}},
         true,
         "http://127.0.0.1:9000/app/unhealthy_ports/policy",
         1,
         true,
         nullptr},
        {{{"QVN_COLLECTION_ADDR", "fm.example:8443"}, {"QVN_COLLECTION_TOKEN", "t"}},
         true,
         "https://fm.example:8443/qvnRest/app/unhealthy_ports/policy",
         2,
         false,
         nullptr},
        {{{"QVN_COLLECTION_ADDR", "localhost.example.org"},
          {"QVN_COLLECTION_USERNAME", "u"},
          {"QVN_COLLECTION_PASSWORD", "p"},
          {"QVN_COLLECTION_SAMPLE_RATE_SEC", "-5"},
          {"QVN_COLLECTION_CLIENT_TIMEOUT_SEC", "0"}},
         true,
         "https://localhost.example.org/qvnRest/app/unhealthy_ports/policy",
         3,
         false,
         "local=0 auth=basic_user_password client_timeout=10s sample_rate=60s"},
        {{{"QVN_COLLECTION_ADDR", "https://admin:hidden@fm.example/"}, {"QVN_COLLECTION_TOKEN", "t"}},
         true,
         "https://admin:hidden@fm.example/qvnRest/app/unhealthy_ports/policy",
         2,
         false,
         "address=https://****@fm.example local=0"},
        {{{"QVN_COLLECTION_ADDR", "fm.example"}, {"QVN_COLLECTION_USERNAME", "u"}},
         false,
         nullptr,
         0,
         false,
         "[GENERIC_QVN] Cannot start QVN collection for remote address=fm.example: no credentials "
         "configured. "
         "Set QVN_COLLECTION_TOKEN or both QVN_COLLECTION_USERNAME and QVN_COLLECTION_PASSWORD."},
        {{}, false, nullptr, 0, false, "[GENERIC_QVN] Cannot start: QVN_COLLECTION_ADDR is not set"},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "no address" : c.env[0].second);
        Clear();
        for (const auto& [name, value] : c.env)
            setenv(name, value, 1);
        LogCapture log(ZUR_LOG_LEVEL_INFO);
        QVNDataCollectionManager manager;
        EXPECT_EQ(manager.Initialize(), c.ok);
        if (c.line) {
            EXPECT_TRUE(LogCapture::Contains(c.line));
        }
        EXPECT_FALSE(LogCapture::Contains("hidden"));
        if (!c.ok) {
            EXPECT_FALSE(manager.Start());
            continue;
        }
        EXPECT_EQ(manager.url(), c.url);
        EXPECT_EQ(manager.auth().kind, c.kind);
        EXPECT_EQ(manager.is_local(), c.local);
        if (c.kind == 1) {
            EXPECT_EQ(manager.auth().header_name, "X-Remote-User");
            EXPECT_EQ(manager.auth().header_value, "rcjlfbvji");
            EXPECT_EQ(manager.auth().token, "");
        }
    }
    EXPECT_STREQ(auth_kind_name(0), "none");
    EXPECT_STREQ(auth_kind_name(7), "unknown");
    EXPECT_FALSE(is_local_qvn_address("https://fm.example/x?h=127.0.0.1"));
    EXPECT_TRUE(is_local_qvn_address("0.0.0.0/x"));
}

TEST_F(QvnCollectionTest, ShippedClientFailsRateLimitedAndPublishesNothing)
{
    setenv("QVN_COLLECTION_ADDR", "localhost", 1);
    PassRateLimits();
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    QVNDataCollectionManager manager;
    ASSERT_TRUE(manager.Initialize());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(manager.RunOnce());
    const char* line =
        "[GENERIC_QVN] QVN collection request: endpoint: /app/unhealthy_ports/policy url: "
        "http://localhost:8000/app/unhealthy_ports/policy access: local auth: local_header "
        "timeout_sec: 10 failure_kind: unavailable message: http client is unavailable without "
        "SSL/Curl support action: keeping last successful cache; retrying every 60 seconds";
    EXPECT_EQ(LogCapture::Count(line), 1);
    PassRateLimits();
    EXPECT_FALSE(manager.RunOnce());
    EXPECT_EQ(LogCapture::Count(line), 2);
    EXPECT_EQ(manager.handoff()->unhealthy_ports_last_handoff_map(), nullptr);

    // The plug-in entry: one manager, running; a second call changes nothing.
    ASSERT_TRUE(init_generic_qvn_collection_plugin());
    QVNDataCollectionManager* running = g_generic_qvn_collection;
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(init_generic_qvn_collection_plugin());
    EXPECT_EQ(g_generic_qvn_collection, running);
    EXPECT_TRUE(LogCapture::Contains("[GENERIC_QVN] QVN collection started"));
    destroy_generic_qvn_collection_plugin();
    EXPECT_EQ(g_generic_qvn_collection, nullptr);
    EXPECT_TRUE(LogCapture::Contains("[ExportAPI] Stopping generic QVN collection"));
    EXPECT_TRUE(LogCapture::Contains("[GENERIC_QVN] QVN collection stopped"));
    destroy_generic_qvn_collection_plugin();
    unsetenv("QVN_COLLECTION_ADDR");
    EXPECT_FALSE(init_generic_qvn_collection_plugin());
    EXPECT_EQ(g_generic_qvn_collection, nullptr);
}

TEST_F(QvnCollectionTest, TransferringClientPublishesAndStopsDuringTheWait)
{
    FakeFabricManager fake;
    fake.route("GET", "/app/unhealthy_ports/policy",
               FakeReply::Json(200, R"([{"node_guid":"abc","port_number":3,"action":"isolate"},
                                        {"node_guid":"abd","port_number":"4","action":"none"}])"));
    UseBeast();
    setenv("QVN_COLLECTION_ADDR", fake.authority().c_str(), 1);
    setenv("QVN_COLLECTION_SAMPLE_RATE_SEC", "3600", 1);
    ASSERT_TRUE(init_generic_qvn_collection_plugin());
    QVNDataCollectionManager& manager = *g_generic_qvn_collection;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (HandoffIsolated(manager).empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(HandoffIsolated(manager), (Ports{{0xabc, 3}}));
    // The host sees it ready.
    ASSERT_TRUE(manager.handoff()->acquireData());
    EXPECT_TRUE(manager.handoff()->isDataReady());
    EXPECT_TRUE(manager.handoff()->releaseData());

    const auto records = log_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].url, fake.base_url() + "/app/unhealthy_ports/policy");
    EXPECT_EQ(records[0].settings.auth.kind, 1);
    EXPECT_EQ(records[0].settings.auth.header_value, "rcjlfbvji");
    EXPECT_EQ(records[0].settings.timeout, 10);

    // The thread now waits an hour; the stop cuts it short.
    const auto before = std::chrono::steady_clock::now();
    destroy_generic_qvn_collection_plugin();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
    EXPECT_EQ(fake.request_count(), 1u);
}

struct FailureCase {
    FakeReply reply;
    const char* line;
};

TEST_F(QvnCollectionTest, FailedAnswersKeepTheLastVerdicts)
{
    FakeFabricManager fake;
    UseBeast();
    const std::string dump = testing::TempDir() + "/qvn_raw_dump.txt";
    std::filesystem::remove(dump);
    setenv("QVN_COLLECTION_ADDR", fake.authority().c_str(), 1);
    setenv("QVN_COLLECTION_DEBUG_FILE_NAME", dump.c_str(), 1);
    QVNDataCollectionManager manager;
    ASSERT_TRUE(manager.Initialize());
    const char* path = "/app/unhealthy_ports/policy";
    fake.route("GET", path,
               FakeReply::Json(200, R"([{"node_guid":"1","port_number":1,"action":"isolate"}])"));
    ASSERT_TRUE(manager.RunOnce());

    const FailureCase cases[] = {
        {FakeReply::Text(401, "no"),
         "authentication/authorization failed endpoint: /app/unhealthy_ports/policy"},
        {FakeReply::Text(403, "no"), "http_status: 403 error: no hint: check local QVN access and "
                                     "X-Remote-User=rcjlfbvji handling"},
        {FakeReply::Text(500, "down"), "[GENERIC_QVN] QVN collection GET failed endpoint: "
                                       "/app/unhealthy_ports/policy"},
        {FakeReply::Json(200, "[1,"), "[GENERIC_QVN] JSON parse failed for"},
        {FakeReply::Json(200, R"({"ports":[]})"),
         "[GENERIC_QVN] parse failed for /app/unhealthy_ports/policy (keeping last cache)"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.line);
        PassRateLimits();
        fake.route("GET", path, c.reply);
        LogCapture log(ZUR_LOG_LEVEL_INFO);
        EXPECT_FALSE(manager.RunOnce());
        EXPECT_TRUE(LogCapture::Contains(c.line));
        EXPECT_EQ(HandoffIsolated(manager), (Ports{{1, 1}}));
    }
    std::ifstream in(dump);
    const std::string dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped,
              "[{\"node_guid\":\"1\",\"port_number\":1,\"action\":\"isolate\"}]\n[1,\n{\"ports\":[]}\n");
    std::filesystem::remove(dump);
}

// A client whose GET times out.
class TimingOutClient final : public fabprobe::HttpClient {
public:
    bool GetWithFailure(const std::string&, std::string& body, zur::http::RequestFailure& failure) override
    {
        body.clear();
        failure.code = 0;
        failure.message = "timed out";
        return false;
    }
    std::string Get(const std::string&) override { return {}; }
    std::string Post(const std::string&, std::string_view, const std::string&) override { return {}; }
    std::string Put(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string Custom(const std::string&, const std::string&) override { return {}; }
    long getLastResponseCode() const override { return 0; }
};

TEST_F(QvnCollectionTest, TimeoutNamesItsSetting)
{
    fabprobe::SetHttpClientFactoryForTesting([] { return std::make_unique<TimingOutClient>(); });
    setenv("QVN_COLLECTION_ADDR", "fm.example", 1);
    setenv("QVN_COLLECTION_TOKEN", "t", 1);
    setenv("QVN_COLLECTION_CLIENT_TIMEOUT_SEC", "3", 1);
    PassRateLimits();
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    QVNDataCollectionManager manager;
    ASSERT_TRUE(manager.Initialize());
    EXPECT_FALSE(manager.RunOnce());
    EXPECT_TRUE(
        LogCapture::Contains("access: remote auth: basic_token timeout_sec: 3 configurable_by: "
                             "QVN_COLLECTION_CLIENT_TIMEOUT_SEC failure_kind: timeout message: timed out"));
}

} // namespace
