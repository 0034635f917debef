// Unhealthy-port verdicts: the policy parser, the handoff protocol between
// the collection thread and the host, and the verdict-map helpers.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/zur_json_parser.h"
#include "fabprobe/export_api/fabprobe_verdicts.h"
#include "fabprobe/fabprobe_in_process.h"
#include "http/http_test_support.h"

namespace {

using fabprobe_test::InProcess;
using namespace zur::fabprobe::qvn;
using zur_test::LogCapture;

using Ports = std::set<std::pair<uint64_t, uint16_t>>;

Ports Entries(const QVNPortVerdictMap& map, bool isolated)
{
    Ports out;
    for (const auto& [guid, ports] : map)
        for (const auto& [port, data] : ports)
            if (data.is_isolated == isolated) out.insert({guid, port});
    return out;
}

int ErrorLines()
{
    int count = 0;
    for (const auto& line : LogCapture::Lines())
        if (line.find("port_number is not a number") == std::string::npos) ++count;
    return count;
}

class QvnHandoffTest : public InProcess {
protected:
    void SetUp() override
    {
        setenv("QVN_COLLECTION_ADDR", "localhost", 1);
        manager_ = std::make_unique<QVNDataCollectionManager>();
        ASSERT_TRUE(manager_->Initialize());
        unsetenv("QVN_COLLECTION_ADDR");
        PassThrottlePeriod();
    }

    // Plays the collection thread's publication of one answer.
    void Publish(const Ports& isolated)
    {
        manager_->unhealthy_ports_response_map->clear();
        for (const auto& [guid, port] : isolated)
            (*manager_->unhealthy_ports_response_map)[guid][port] = {true};
        manager_->PublishUnhealthyPortsHandoff();
    }

    std::unique_ptr<QVNDataCollectionManager> manager_;
};

struct ParseCase {
    const char* element;
    Ports expected;
    const char* line; // expected log text, or null for none
    int lines;        // error lines expected
};

TEST_F(QvnHandoffTest, PolicyElementsAreAcceptedOrSkippedWithTheirLines)
{
    const ParseCase cases[] = {
        {R"({"node_guid":"1a2B","port_number":3,"action":"isolate"})", {{0x1a2b, 3}}, nullptr, 0},
        {R"({"node_guid":"0x1a2b","port_number":3,"action":"isolate"})", {}, "bad node_guid '0x1a2b'", 1},
        {R"({"node_guid":"00FFFFFFFFFFFFFFFF","port_number":3,"action":"isolate"})",
         {{0xFFFFFFFFFFFFFFFFull, 3}},
         nullptr,
         0},
        {R"({"node_guid":"1FFFFFFFFFFFFFFFF","port_number":3,"action":"isolate"})", {}, "bad node_guid", 1},
        {R"({"node_guid":"-1","port_number":3,"action":"isolate"})", {}, "bad node_guid '-1'", 1},
        {R"({"node_guid":"1","port_number":1.5,"action":"isolate"})",
         {},
         "numeric port_number 1.500000 not in range 0-65535",
         2},
        {R"({"node_guid":"1","port_number":-1,"action":"isolate"})", {}, "not in range", 2},
        {R"({"node_guid":"1","port_number":65536,"action":"isolate"})", {}, "not in range", 2},
        {R"({"node_guid":"1","port_number":65535,"action":"isolate"})", {{1, 65535}}, nullptr, 0},
        {R"({"node_guid":"1","port_number":"12","action":"isolate"})", {{1, 12}}, nullptr, 0},
        {R"({"node_guid":"1","port_number":"012","action":"isolate"})", {{1, 12}}, nullptr, 0},
        {R"({"node_guid":"1","port_number":"","action":"isolate"})",
         {},
         "port_number '': not a decimal integer",
         3},
        {R"({"node_guid":"1","port_number":"+1","action":"isolate"})", {}, "'+1': not a decimal integer", 3},
        {R"({"node_guid":"1","port_number":" 1","action":"isolate"})", {}, "' 1': not a decimal integer", 3},
        {R"({"node_guid":"1","port_number":"1a","action":"isolate"})", {}, "'1a': not a decimal integer", 3},
        {R"({"node_guid":"1","port_number":"99999999999999999999","action":"isolate"})",
         {},
         "not a decimal integer",
         3},
        {R"({"node_guid":"1","port_number":"70000","action":"isolate"})",
         {},
         "'70000': value 70000 exceeds max port 65535",
         3},
        {R"({"node_guid":"1","action":"isolate"})", {}, "failed to parse as string or number", 2},
        {R"({"node_guid":"1","port_number":true,"action":"isolate"})",
         {},
         "parse port number failure, skipping entry 0",
         2},
        {R"({"port_number":1,"action":"isolate"})", {}, "skipping entry with missing node_guid", 1},
        {R"({"node_guid":5,"port_number":1,"action":"isolate"})",
         {},
         "skipping entry with missing node_guid",
         1},
        {R"({"node_guid":"1","port_number":1,"action":"Isolate"})", {}, nullptr, 0},
        {R"({"node_guid":"1","port_number":1})", {}, nullptr, 0},
        {R"("not an object")", {}, nullptr, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.element);
        PassThrottlePeriod();
        LogCapture log(ZUR_LOG_LEVEL_DEBUG);
        const zur::json::Document json = zur::json::Parse(std::string("[") + c.element + "]");
        auto map = std::make_shared<QVNPortVerdictMap>();
        EXPECT_TRUE(parse_isolated_port(&json, map));
        EXPECT_EQ(Entries(*map, true), c.expected);
        EXPECT_TRUE(Entries(*map, false).empty());
        if (c.line) {
            EXPECT_TRUE(LogCapture::Contains(c.line));
        }
        EXPECT_EQ(ErrorLines(), c.lines);
    }
}

TEST_F(QvnHandoffTest, AnswerShapesAndRepeats)
{
    auto map = std::make_shared<QVNPortVerdictMap>();
    const zur::json::Document object = zur::json::Parse(R"({"node_guid":"1"})");
    {
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        EXPECT_FALSE(parse_isolated_port(&object, map));
        EXPECT_TRUE(LogCapture::Contains("[GENERIC_QVN] ISOLATED_PORT: expected a top-level JSON array"));
    }
    EXPECT_FALSE(parse_isolated_port(nullptr, map));
    const zur::json::Document empty = zur::json::Parse("[]");
    EXPECT_FALSE(parse_isolated_port(&empty, nullptr));
    EXPECT_TRUE(parse_isolated_port(&empty, map));
    EXPECT_TRUE(map->empty());

    // The same port twice is one entry; the bad element in between is skipped alone.
    const zur::json::Document twice = zur::json::Parse(
        R"([{"node_guid":"a","port_number":1,"action":"isolate"},7,
            {"node_guid":"a","port_number":"1","action":"isolate"},
            {"node_guid":"a","port_number":2,"action":"isolate"}])");
    EXPECT_TRUE(parse_isolated_port(&twice, map));
    EXPECT_EQ(Entries(*map, true), (Ports{{0xa, 1}, {0xa, 2}}));
    EXPECT_EQ(map->at(0xa).size(), 2u);
}

// One step of the protocol: the collection publishes an answer, or the host
// takes one sweep (acquire, apply when ready, release).
struct Step {
    enum { kPublish, kSweep } kind;
    Ports answer;   // publish: the isolated ports of the answer
    bool ready;     // sweep: what isDataReady said
    Ports isolated; // handoff map after the step: true entries
    Ports cleared;  // ... and false entries
};

TEST_F(QvnHandoffTest, StateMachineFollowsPublicationsAndApplications)
{
    const Ports a{{1, 1}}, ab{{1, 1}, {2, 5}};
    const Step steps[] = {
        {Step::kSweep, {}, false, {}, {}},       // no good answer yet
        {Step::kPublish, ab, false, ab, {}},     // published
        {Step::kSweep, {}, true, ab, {}},        // applied
        {Step::kSweep, {}, false, ab, {}},       // nothing new
        {Step::kPublish, a, false, a, {{2, 5}}}, // a port leaves: offered as not isolated
        {Step::kPublish, {}, false, {}, ab},     // host skipped: false entries accumulate
        {Step::kPublish, ab, false, ab, {}},     // dropped and back before an application: true
        {Step::kSweep, {}, true, ab, {}},
        {Step::kPublish, {}, false, {}, ab}, // empty answer: every true entry turns false
        {Step::kSweep, {}, true, {}, ab},
        {Step::kPublish, {}, false, {}, {}}, // applied false entries go
        {Step::kSweep, {}, true, {}, {}},    // an empty map counts as ready
    };
    QVNUnhealthyPortsHandoff* handoff = manager_->handoff();
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.kind == Step::kPublish) {
            Publish(step.answer);
        } else {
            ASSERT_TRUE(handoff->acquireData());
            EXPECT_EQ(handoff->isDataReady(), step.ready);
            if (step.ready) {
                EXPECT_TRUE(handoff->set_is_main_updated_unhealthy_ports(true));
                EXPECT_FALSE(handoff->isDataReady());
            }
            EXPECT_TRUE(handoff->releaseData());
        }
        const QVNPortVerdictMap* map = handoff->unhealthy_ports_last_handoff_map();
        if (!map) {
            EXPECT_TRUE(step.isolated.empty() && step.cleared.empty());
            continue;
        }
        EXPECT_EQ(Entries(*map, true), step.isolated);
        EXPECT_EQ(Entries(*map, false), step.cleared);
        for (const auto& [guid, ports] : *map)
            EXPECT_FALSE(ports.empty()); // no GUID is left without ports
    }
}

TEST_F(QvnHandoffTest, LockMisuseIsRefused)
{
    QVNUnhealthyPortsHandoff* handoff = manager_->handoff();
    {
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        EXPECT_FALSE(handoff->releaseData());
        EXPECT_FALSE(handoff->set_is_main_updated_unhealthy_ports(true));
        EXPECT_TRUE(LogCapture::Contains(
            "[GENERIC_QVN] Failed to release QVN handoff data: handoff_lock is not owned."));
        EXPECT_TRUE(LogCapture::Contains(
            "[GENERIC_QVN] Failed to set is_main_updated_unhealthy_ports: handoff_lock is not owned."));
    }
    ASSERT_TRUE(handoff->acquireData());
    try {
        handoff->acquireData();
        ADD_FAILURE() << "second acquire returned";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EDEADLK);
    }
    EXPECT_FALSE(handoff->isDataReady()); // held, but no answer yet
    EXPECT_TRUE(handoff->releaseData());
    QVNUnhealthyPortsHandoff unbound(nullptr, nullptr, nullptr);
    try {
        unbound.acquireData();
        ADD_FAILURE() << "acquire without a mutex returned";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EPERM);
    }
}

QVNPortVerdictMap Map(const Ports& isolated, const Ports& cleared = {})
{
    QVNPortVerdictMap map;
    for (const auto& [guid, port] : isolated)
        map[guid][port] = {true};
    for (const auto& [guid, port] : cleared)
        map[guid][port] = {false};
    return map;
}

TEST_F(QvnHandoffTest, CacheDeltaAndFullPicture)
{
    struct Case {
        QVNPortVerdictMap old_map, new_map;
        Ports isolated, cleared;
    } cases[] = {
        {Map({{1, 1}, {2, 2}}), Map({{1, 1}, {2, 2}}), {}, {}},
        {{}, Map({{1, 1}}, {{3, 3}}), {{1, 1}}, {{3, 3}}},
        {Map({{1, 1}}, {{3, 3}}), {}, {}, {{1, 1}, {3, 3}}},
        {Map({{1, 1}, {1, 2}}), Map({{1, 1}}, {{1, 2}}), {}, {{1, 2}}},
    };
    for (const Case& c : cases) {
        const QVNPortVerdictMap delta = compute_qvn_port_cache_delta(c.old_map, c.new_map);
        EXPECT_EQ(Entries(delta, true), c.isolated);
        EXPECT_EQ(Entries(delta, false), c.cleared);
        for (const auto& [guid, ports] : delta)
            EXPECT_FALSE(ports.empty());
    }
    EXPECT_FALSE(qvn_port_data_cleared().is_isolated);

    static std::vector<std::pair<uint64_t, uint16_t>> seen;
    seen.clear();
    const QVNPortCallback callbacks[] = {[](uint64_t g, uint16_t p, const qvn_port_data_t&) {
        seen.push_back({g, p});
    }};
    const QVNPortVerdictMap map = Map({{1, 1}, {1, 2}, {9, 4}});
    get_qvn_port_apply_state()->ApplyFullPicture(map, callbacks, 0);
    EXPECT_TRUE(seen.empty());
    get_qvn_port_apply_state()->ApplyFullPicture(map, callbacks, 1);
    EXPECT_EQ(Ports(seen.begin(), seen.end()), (Ports{{1, 1}, {1, 2}, {9, 4}}));
}

// The collection publishes in a loop while the host's consumer sweeps: no
// exception, no deadlock, and the last answer is applied in the end.
TEST_F(QvnHandoffTest, ConsumerAppliesWhileTheCollectionPublishes)
{
    const uint64_t guid = 0x7150;
    collected_data_ext_t* port = nullptr;
    {
        const fabsweep::Record handle = Port(guid, 4);
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        port = get_data_dst(Src(handle), DATA_PERMISSION_CREATE);
    }
    ASSERT_NE(port, nullptr);
    g_generic_qvn_collection = manager_.get();
    get_qvn_port_apply_state()->active = false;
    std::atomic<bool> done{false};
    std::thread collection([&] {
        for (int i = 0; i < 2000; ++i)
            Publish(i % 2 ? Ports{{guid, 4}} : Ports{});
        Publish({{guid, 4}});
        done = true;
    });
    int sweeps = 0;
    while (!done || sweeps < 10) {
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(export_generic_qvn_plugin_end());
        testing::internal::GetCapturedStdout();
        ++sweeps;
    }
    collection.join();
    testing::internal::CaptureStdout();
    export_generic_qvn_plugin_end();
    testing::internal::GetCapturedStdout();
    g_generic_qvn_collection = nullptr;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    EXPECT_EQ(port->unhealthy_ports[0], 1);
}

} // namespace
