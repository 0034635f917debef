// The peer key/value client over the test's transferring client and the
// fake peer: documents sent, answers read, refusals, and the shipped
// client's behaviour.
#include <gtest/gtest.h>

// First: it names ::fabprobe unqualified, before zur::fabprobe exists.
#include "fakes/beast_http_client.h"

#include <string>

#include "common/zur_json_parser.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/qvn/fabprobe_managed_telemetry.h"
#include "fake_fabric_manager.h"
#include "prometheus/loopback_port.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

using fabprobe_test::Printed;
using zur::test::FakeFabricManager;
using zur::test::FakeReply;

// True when `text` is `pattern` with its one "N" a run of decimal digits.
bool MatchesWithNumber(const std::string& text, const std::string& pattern)
{
    const size_t at = pattern.find('N');
    if (at == std::string::npos) return text == pattern;
    const std::string before = pattern.substr(0, at), after = pattern.substr(at + 1);
    if (text.size() <= before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string digits = text.substr(before.size(), text.size() - before.size() - after.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

class ManagedTelemetryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fabprobe::SetHttpClientFactoryForTesting(zur::test::BeastHttpClient::Factory(log_));
        fake_.route("POST", "/management/key_value", FakeReply::Json(200, "{}"));
    }
    void TearDown() override { fabprobe::SetHttpClientFactoryForTesting(nullptr); }
    std::string Endpoint() const { return fake_.base_url(); }
    std::vector<std::string> Posted() const
    {
        std::vector<std::string> out;
        for (const auto& request : fake_.requests())
            if (request.method == "POST") out.push_back(request.body);
        return out;
    }

    FakeFabricManager fake_;
    std::shared_ptr<zur::test::HttpRequestLog> log_ = std::make_shared<zur::test::HttpRequestLog>();
};

TEST_F(ManagedTelemetryTest, StartTimeAndJsonDocuments)
{
    EXPECT_EQ(managed_telemetry_set_start_ts(Endpoint().c_str()), 1);
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_TRUE(MatchesWithNumber(Posted()[0], R"({"key":"qvnt_start_time","value": {"qvnt_timestamp":N}})"))
        << Posted()[0];
    const auto records = log_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].settings.unix_socket, Endpoint());
    EXPECT_EQ(records[0].settings.timeout, 5);
    EXPECT_EQ(records[0].settings.connect_timeout, 5);
    EXPECT_EQ(records[0].content_type, "");

    struct Case {
        const char* text;
        bool timestamp;
        const char* pattern; // of the posted body; null: refused before any request
    } cases[] = {
        {R"({"a":1})", true, R"({"a":1,"timestamp": N})"},
        {"{}", true, R"({"timestamp": N})"},
        {"{ \n}", true, "{ \n\"timestamp\": N}"},
        {R"({"a":{"b":2}} )", true, R"({"a":{"b":2},"timestamp": N} )"},
        {R"({"a":1})", false, R"({"a":1})"},
        {"[1,2]", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fake_.clear_requests();
        int result = -1;
        const std::string out = Printed([&] {
            result = managed_telemetry_post_json(Endpoint().c_str(), "/management/key_value", c.text,
                                                 c.timestamp, 0);
        });
        if (!c.pattern) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out,
                      "[error][FabricMgr] [managed telemetry] [error] json_data missing closing brace\n");
            EXPECT_EQ(fake_.request_count(), 0u);
            continue;
        }
        EXPECT_EQ(result, 1);
        ASSERT_EQ(Posted().size(), 1u);
        EXPECT_TRUE(MatchesWithNumber(Posted()[0], c.pattern)) << Posted()[0];
    }
    EXPECT_EQ(Printed([] { EXPECT_EQ(managed_telemetry_post_json(nullptr, "/p", "{}", false, 0), 0); }),
              "[error][FabricMgr] [managed telemetry] [error] managed_telemetry_post_json expected non-null "
              "endpoint_url\n");
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(managed_telemetry_post_json(Endpoint().c_str(), "/p", nullptr, false, 0), 0);
              }),
              "[error][FabricMgr] [managed telemetry] [error] managed_telemetry_post_json expected non-null "
              "json_data\n");
}

TEST_F(ManagedTelemetryTest, RefusedOrUnansweredRequestsFail)
{
    fake_.route("POST", "/refused", FakeReply::Text(500, "down"));
    std::string out = Printed(
        [&] { EXPECT_EQ(managed_telemetry_post_json(Endpoint().c_str(), "/refused", "{}", false, 1), 0); });
    EXPECT_NE(out.find("[error][FabricMgr] [managed telemetry] method post"), std::string::npos) << out;

    fake_.route("DELETE", "/management/key_value/x", FakeReply::Text(200, ""));
    EXPECT_EQ(managed_telemetry_delete_endpoint(Endpoint().c_str(), "/management/key_value/x"), 1);
    EXPECT_EQ(fake_.requests().back().method, "DELETE");
    out = Printed([&] { EXPECT_EQ(managed_telemetry_delete_endpoint(Endpoint().c_str(), "/nothing"), 0); });
    EXPECT_NE(out.find("[error][FabricMgr] [managed telemetry] method custom"), std::string::npos) << out;

    // The shipped client sends nothing: posts and deletes fail, GET says why.
    fabprobe::SetHttpClientFactoryForTesting(nullptr);
    out = Printed([&] {
        EXPECT_EQ(managed_telemetry_set_start_ts(Endpoint().c_str()), 0);
        EXPECT_EQ(managed_telemetry_delete_endpoint(Endpoint().c_str(), "/x"), 0);
        guid_ports_map_t reply;
        uint64_t ts = 1;
        EXPECT_EQ(managed_telemetry_get_value_by_key(Endpoint().c_str(), "sample_guids", &reply, &ts, nullptr,
                                                     nullptr, nullptr),
                  0);
    });
    EXPECT_NE(out.find("[error][FabricMgr] [managed telemetry] method post http client is unavailable "
                       "without SSL/Curl support\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[error][FabricMgr] [managed telemetry] method custom http client is unavailable "
                       "without SSL/Curl support\n"),
              std::string::npos);
    EXPECT_NE(out.find("[error][FabricMgr] [managed telemetry] method get http client is unavailable without "
                       "SSL/Curl support\n"),
              std::string::npos);
}

TEST_F(ManagedTelemetryTest, DiscoveredScopeIsShardedAtFiveThousand)
{
    EXPECT_EQ(zur::fabprobe::telemetry::port_ranges_text({1, 2, 3, 5, 7, 8}), "1-3,5,7-8");
    EXPECT_EQ(zur::fabprobe::telemetry::port_ranges_text({3, 2, 1}), "3,2,1");
    EXPECT_EQ(zur::fabprobe::telemetry::port_ranges_text({}), "");

    guid_ports_map_t scope;
    for (uint64_t g = 1; g <= 5000; ++g)
        scope[g] = {1, 2, 3, 5, 7, 8};
    scope[2] = {};
    ASSERT_EQ(managed_telemetry_post_discovered_scope(Endpoint().c_str(), &scope), 1);
    ASSERT_EQ(Posted().size(), 1u);
    const std::string one = Posted()[0];
    EXPECT_EQ(
        one.rfind(
            R"({"key":"discovered","value":{"scope":[{"guid":"0x0000000000000001", "ports": "1-3,5,7-8"},{"guid":"0x0000000000000002", "ports": ""},)",
            0),
        0u)
        << one.substr(0, 200);
    EXPECT_EQ(zur::json::Parse(one)["value"]["scope"].size(), 5000u);

    scope[0xABCDEF0123456789ull] = {4};
    fake_.clear_requests();
    ASSERT_EQ(managed_telemetry_post_discovered_scope(Endpoint().c_str(), &scope), 1);
    const auto bodies = Posted();
    ASSERT_EQ(bodies.size(), 2u);
    const auto first = zur::json::Parse(bodies[0]), second = zur::json::Parse(bodies[1]);
    EXPECT_EQ(first["value"]["scope"].size(), 5000u);
    EXPECT_EQ(second["value"]["scope"].size(), 1u);
    EXPECT_EQ(second["value"]["scope"][0]["guid"], "0xabcdef0123456789");
    const struct {
        const zur::json::Document& doc;
        int idx, first, last;
    } shards[] = {{first, 0, 1, 0}, {second, 1, 0, 1}};
    for (const auto& s : shards) {
        EXPECT_EQ(s.doc["shards"]["shards_num"], 2);
        EXPECT_EQ(s.doc["shards"]["shard_idx"], s.idx);
        EXPECT_EQ(s.doc["shards"]["first"], s.first);
        EXPECT_EQ(s.doc["shards"]["last"], s.last);
    }
    EXPECT_EQ(first["shards"]["id"], second["shards"]["id"]);
    EXPECT_EQ(first["shards"]["id"].get<std::string>().rfind("discovered_", 0), 0u);

    guid_ports_map_t empty;
    fake_.clear_requests();
    EXPECT_EQ(managed_telemetry_post_discovered_scope(Endpoint().c_str(), &empty), 1);
    EXPECT_EQ(fake_.request_count(), 0u);
    Printed([&] { EXPECT_EQ(managed_telemetry_post_discovered_scope(Endpoint().c_str(), nullptr), 0); });
}

struct AnswerCase {
    const char* answer;
    bool give_full_scope;
    int result;
    const char* printed;
    guid_ports_map_t reply;
    bool paused, full, restarting;
};

TEST_F(ManagedTelemetryTest, SampleGuidsAnswers)
{
    const AnswerCase cases[] = {
        {R"({"timestamp":77,"state":"paused","scope":[{"guid":"0x1a","ports":"1-3,5"},{"guid":"B","ports":"5-3"}]})",
         true,
         1,
         "",
         {{0x1a, {1, 2, 3, 5}}, {0xb, {}}},
         true,
         false,
         false},
        {R"({"timestamp":77,"state":"restarting","full_scope":true})", true, 1, "", {}, false, true, true},
        {R"({"timestamp":77,"state":"restarting","full_scope":true})",
         false,
         0,
         "[error][FabricMgr] Missing expected field 'scope'\n",
         {},
         false,
         false,
         true},
        {R"({"timestamp":77,"state":"running","scope":[]})", true, 1, "", {}, false, false, false},
        {R"({"timestamp":0,"state":"paused","scope":[]})", true, 0, "", {}, false, false, false},
        {R"([1])", true, 0, "", {}, false, false, false},
        {R"({"timestamp":77,"scope":[]})",
         true,
         0,
         "[error][FabricMgr] Missing expected field 'state'\n",
         {},
         false,
         false,
         false},
        {R"({"timestamp":77,"state":"x","scope":[{"ports":"1"}]})",
         true,
         0,
         "[error][FabricMgr] error: cannot parse json, expected 'guid' field\n",
         {},
         false,
         false,
         false},
        {R"({"timestamp":77,"state":"x","scope":[{"guid":"1","ports":"x"}]})",
         true,
         0,
         "[error][FabricMgr] error: cannot parse json, bad 'ports' 'x'\n",
         {},
         false,
         false,
         false},
        {R"({"timestamp":77,"state":"x","scope":[{"guid":"12345678901234567","ports":"1"}]})",
         true,
         0,
         "[error][FabricMgr] error: cannot parse json, bad 'guid' '12345678901234567'\n",
         {},
         false,
         false,
         false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.answer);
        fake_.route("GET", "/management/key_value/sample_guids", FakeReply::Json(200, c.answer),
                    std::string("timestamp=42"));
        guid_ports_map_t reply{{99, {1}}};
        uint64_t ts = 42;
        bool paused = !c.paused, full = !c.full, restarting = true;
        int result = -1;
        const std::string out = Printed([&] {
            result =
                managed_telemetry_get_value_by_key(Endpoint().c_str(), "sample_guids", &reply, &ts, &paused,
                                                   c.give_full_scope ? &full : nullptr, &restarting);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.printed);
        EXPECT_EQ(ts, c.result ? 77u : 42u);
        if (c.result) {
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(paused, c.paused);
            if (c.give_full_scope) {
                EXPECT_EQ(full, c.full);
            }
        }
        EXPECT_EQ(restarting, c.restarting);
    }
    EXPECT_EQ(fake_.requests().back().target, "/management/key_value/sample_guids?timestamp=42");
}

TEST_F(ManagedTelemetryTest, FabricChangesAnswers)
{
    const struct {
        const char* answer;
        int result;
        const char* printed;
    } cases[] = {
        {R"({"timestamp":1e19,"guid_changes":[{"guid":"0xAb","in_service":true,"ts":5},{"guid":"c","in_service":false,"ts":9}]})",
         1, ""},
        {R"({"timestamp":8,"guid_changes":[{"guid":"c","in_service":1,"ts":9}]})", 0,
         "[error][FabricMgr] JSON parsing failed: 'in_service' should be a boolean\n"},
        {R"({"timestamp":8,"guid_changes":[{"guid":"c","in_service":true,"ts":0}]})", 0,
         "[error][FabricMgr] JSON parsing failed: 'ts' should be a number\n"},
        {R"({"timestamp":8,"guid_changes":[{"guid":"zz","in_service":true,"ts":1}]})", 0,
         "[error][FabricMgr] JSON parsing failed: bad 'guid' 'zz'\n"},
        {R"({"timestamp":8})", 0, "[error][FabricMgr] Missing expected field 'guid_changes'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fake_.route("GET", "/management/key_value/fabric_changes_cache", FakeReply::Json(200, c.answer));
        guid_changes_map_t reply;
        uint64_t ts = 3;
        int result = -1;
        EXPECT_EQ(Printed([&] {
                      result = managed_telemetry_get_value_by_key(Endpoint().c_str(), "fabric_changes_cache",
                                                                  &reply, &ts, nullptr, nullptr, nullptr);
                  }),
                  c.printed);
        EXPECT_EQ(result, c.result);
        if (result) {
            EXPECT_EQ(ts, 10000000000000000000ull);
            ASSERT_EQ(reply.size(), 2u);
            EXPECT_TRUE(reply[0xab].in_service);
            EXPECT_EQ(reply[0xab].ts, 5u);
            EXPECT_FALSE(reply[0xc].in_service);
        }
    }
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(managed_telemetry_get_value_by_key(Endpoint().c_str(), "sample_guids", nullptr,
                                                               nullptr, nullptr, nullptr, nullptr),
                            0);
              }),
              "[error][FabricMgr] [managed telemetry] 'reply' field points to the empty memory!\n");
}

// Our own exporter's key-value store as the peer: what is posted reads back.
TEST_F(ManagedTelemetryTest, DocumentsRoundTripThroughOurExporter)
{
    zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
    ASSERT_NE(exporter, nullptr);
    const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(exporter, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(exporter));

    EXPECT_EQ(managed_telemetry_set_start_ts(base.c_str()), 1);
    char* start = zur_pt_exporter_get_key_value(exporter, "qvnt_start_time", 0);
    ASSERT_NE(start, nullptr);
    EXPECT_NE(std::string(start).find("\"qvnt_timestamp\""), std::string::npos) << start;
    std::free(start);

    const char* sample =
        R"({"key":"sample_guids","value":{"state":"paused","scope":[{"guid":"0x2a","ports":"1-2,4"}]}})";
    EXPECT_EQ(managed_telemetry_post_json(base.c_str(), "/management/key_value", sample, false, 0), 1);
    guid_ports_map_t reply;
    uint64_t ts = 0;
    bool paused = false;
    EXPECT_EQ(managed_telemetry_get_value_by_key(base.c_str(), "sample_guids", &reply, &ts, &paused, nullptr,
                                                 nullptr),
              1);
    EXPECT_NE(ts, 0u); // the store's time of storage
    EXPECT_TRUE(paused);
    EXPECT_EQ(reply, (guid_ports_map_t{{0x2a, {1, 2, 4}}}));

    EXPECT_EQ(managed_telemetry_delete_endpoint(base.c_str(), "/management/key_value/sample_guids"), 1);
    zur_pt_exporter_stop(exporter);
    zur_destroy_pt_exporter(exporter);
}

} // namespace
