// The key-value queue: both upload forms, "&"-joined bodies, the
// "sample_guids" history and summary, shard reassembly and port counting.

#include "prometheus/exporter/zur_key_value_queue.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "common/zur_timestamp.h"

namespace {

using zur::test::CapturedLog;

class KeyValueQueueTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }

    std::string keys() const
    {
        std::ostringstream out;
        queue.getKeys(out);
        return out.str();
    }
    const SampleGuidsInfo& summary() const { return *queue.values.at("sample_guids").summary; }
    void post(const std::string& body) { queue.setKeyValueToQueue(body); }

    KeyValueQueue queue;
};

TEST_F(KeyValueQueueTest, FullFormObjectGetsTheArrivalTimestamp)
{
    const uint64_t before = zur_take_timestamp();
    post(R"({"key": "a", "value": {"x": 1}})");
    const uint64_t after = zur_take_timestamp();
    const value_with_ts_t& entry = queue.values.at("a");
    EXPECT_GE(entry.timestamp, before);
    EXPECT_LE(entry.timestamp, after);
    EXPECT_EQ(entry.value, "{\"x\":1,\"timestamp\":" + std::to_string(entry.timestamp) + "}");
    EXPECT_EQ(entry.summary, nullptr);
    EXPECT_TRUE(queue.history.empty()); // only "sample_guids" enters it
}

TEST_F(KeyValueQueueTest, StoredValuesOfOneBodyTable)
{
    struct Case {
        const char* body;
        std::map<std::string, std::string> stored;
    } cases[] = {
        {R"({"a": [1,2]})", {{"a", "[1,2]"}}},
        {R"({"key": "b"})", {{"key", "\"b\""}}},
        {R"({"a": 1}&&{"key": "b", "value": "v"})", {{"a", "1"}, {"b", "\"v\""}}},
        {R"({"\"q\"": 5})", {{"q", "5"}}},
        {R"({"a": 1, "b": 2}&{"c": 3})", {}},
        {R"({"c": 3}&not json&{"d": 4})", {{"c", "3"}}},
        {"&&", {}},
        {R"({"key": "p", "value": "a/b"})", {{"p", "\"a\\/b\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        KeyValueQueue q;
        q.setKeyValueToQueue(c.body);
        std::map<std::string, std::string> stored;
        for (const auto& [k, v] : q.values)
            stored[k] = v.value;
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(KeyValueQueueTest, TwoMembersLogBothErrorsAndStopTheBody)
{
    post(R"({"a": 1, "b": 2}&{"c": 3})");
    EXPECT_TRUE(queue.values.empty());
    EXPECT_EQ(CapturedLog::count("Expected to get a single key value, got multiple keys"), 1u);
    EXPECT_EQ(
        CapturedLog::count("Expected the following formats:\n\t\t{\"key\": \"key_str\", \"value\" : "
                           "{value_json} }, \t\t{\"key\": {value_json} } \nReceived: '{\"a\": 1, \"b\": 2}'"),
        1u);
}

TEST_F(KeyValueQueueTest, KeysInKeyOrder)
{
    EXPECT_EQ(keys(), "[]\n");
    post(R"({"b": 1}&{"a": 2})");
    EXPECT_EQ(keys(), "[\"a\",\"b\"]\n");
    post(R"({"c\\d\u0001/": 3})");
    EXPECT_EQ(keys(), "[\"a\",\"b\",\"c\\\\d\\u0001/\"]\n");
    queue.clear();
    EXPECT_EQ(keys(), "[]\n");
}

TEST_F(KeyValueQueueTest, HistoryKeepsTheLast1024SampleGuidsUploads)
{
    for (int i = 0; i < 1025; ++i)
        post(R"({"key": "sample_guids", "value": {"state": "running", "full_scope": true, "n": )" +
             std::to_string(i) + "}}");
    post(R"({"other": 1})");
    ASSERT_EQ(queue.history.size(), 1024u);
    EXPECT_NE(queue.history.front().second.find("\"n\":1,"), std::string::npos);
    EXPECT_NE(queue.history.back().second.find("\"n\":1024,"), std::string::npos);

    KeyValueQueue small;
    small.setKeyValueToQueue(R"({"key": "sample_guids", "value": {"state": "down", "scope": []}})");
    std::ostringstream out;
    small.getKeyValuesHistory(out);
    const std::string ts = std::to_string(small.values.at("sample_guids").timestamp);
    EXPECT_EQ(out.str(),
              "[{\"key\":\"sample_guids\",\"value\": {\"state\":\"down\",\"scope\":[],\"timestamp\":" + ts +
                  "}}]\n");
    std::ostringstream empty;
    KeyValueQueue().getKeyValuesHistory(empty);
    EXPECT_EQ(empty.str(), "[]\n");
}

TEST_F(KeyValueQueueTest, CountsPorts)
{
    const std::pair<const char*, uint64_t> cases[] = {
        {"1-4,7,10-11", 7}, {"5", 1}, {",,", 2}, {"3,", 1}, {"65536-65537", 2}, {"", 0},
    };
    for (const auto& [text, ports] : cases)
        EXPECT_EQ(KeyValueQueue::_CountPortsInString(text), ports) << text;
    EXPECT_THROW(KeyValueQueue::_CountPortsInString("a-b"), std::invalid_argument);
    EXPECT_THROW(KeyValueQueue::_CountPortsInString("1-99999999999999999999"), std::out_of_range);
    // A range that ends below its start (after the 16-bit cut) is as
    // malformed as one whose ends are not integers.
    for (const char* reversed : {"5-3", "1,5-3", "65535-65536", "2-1,7"})
        EXPECT_THROW(KeyValueQueue::_CountPortsInString(reversed), std::invalid_argument) << reversed;
    EXPECT_EQ(KeyValueQueue::_CountPortsInString("3-3"), 1u);
}

TEST_F(KeyValueQueueTest, SampleGuidsSummaries)
{
    struct Step {
        const char* value;
        uint64_t ports;
        bool full;
        managed_qvnt_status_t state;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{R"({"state":"RUNNING","full_scope":false,"scope":[{"ports":"1-4"}]})", 4, false,
          MANAGED_QVNT_RUNNING},
         {R"({"state":"paused","scope":[]})", 4, false, MANAGED_QVNT_PAUSED},
         {R"({"state":"running","full_scope":true,"scope":[]})", 4, false, MANAGED_QVNT_RUNNING}},
        {{R"({"state":"running","full_scope":true,"scope":[]})", 0, true, MANAGED_QVNT_RUNNING}},
        {{R"({"state":"Restarting","scope":[{"ports":"1"},{"x":1},"s"]})", 1, true, MANAGED_QVNT_RESTARTING}},
        {{R"({"state":"gone","scope":[]})", 0, true, MANAGED_QVNT_OTHER},
         {R"({"state":"paused","scope":[]})", 0, true, MANAGED_QVNT_PAUSED}},
    };
    for (const auto& steps : sequences) {
        KeyValueQueue q;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.value);
            q.setKeyValueToQueue(std::string(R"({"key": "sample_guids", "value": )") + s.value + "}");
            const SampleGuidsInfo& info = *q.values.at("sample_guids").summary;
            EXPECT_EQ(info.num_ports, s.ports);
            EXPECT_EQ(info.full_scope, s.full);
            EXPECT_EQ(info.state, s.state);
        }
    }
}

TEST_F(KeyValueQueueTest, UnsummarisableSampleGuidsStopsTheBody)
{
    post(R"({"key": "sample_guids", "value": {"scope": []}}&{"a": 1})");
    EXPECT_TRUE(queue.values.empty());
    EXPECT_EQ(queue.history.size(), 1u); // appended before the summary failed
    EXPECT_EQ(CapturedLog::count("Missing expected field 'state'"), 1u);
    EXPECT_EQ(CapturedLog::count("[Managed Telemetry Endpoint] Failed to parse sample_guids"), 1u);

    // No scope and no full scope: refused without the state message.
    CapturedLog::clear();
    post(R"({"key": "sample_guids", "value": {"state": "running"}})");
    EXPECT_TRUE(queue.values.empty());
    EXPECT_EQ(CapturedLog::count("Missing expected field 'state'"), 0u);

    // A bad range leaves through the exception, after the history entry.
    EXPECT_THROW(
        post(R"({"key": "sample_guids", "value": {"state": "running", "scope": [{"ports": "x-1"}]}})"),
        std::invalid_argument);
    EXPECT_EQ(queue.history.size(), 3u);
    EXPECT_TRUE(queue.values.empty());
}

std::string shard(int idx, int num, bool first, bool last, const std::string& scope,
                  const std::string& key = "sample_guids", const std::string& id = "s1")
{
    return R"({"key": ")" + key + R"(", "value": {"state": "running", "scope": )" + scope +
           R"(}, "shards": {"shards_num": )" + std::to_string(num) + R"(, "shard_idx": )" +
           std::to_string(idx) + R"(, "first": )" + (first ? "1" : "0") + R"(, "last": )" +
           (last ? "1" : "0") + R"(, "id": ")" + id + R"("}})";
}

TEST_F(KeyValueQueueTest, ShardsAreMergedOnTheLastOne)
{
    const uint64_t before = zur_take_timestamp();
    post(shard(0, 3, true, false, "[1]"));
    const uint64_t afterFirst = zur_take_timestamp();
    post(shard(1, 3, false, false, "[2]"));
    EXPECT_TRUE(queue.values.empty());
    EXPECT_TRUE(queue.history.empty());
    post(shard(2, 3, false, true, "[3,4]"));
    const value_with_ts_t& entry = queue.values.at("sample_guids");
    EXPECT_GE(entry.timestamp, before);
    EXPECT_LE(entry.timestamp, afterFirst);
    EXPECT_EQ(entry.value, "{\"scope\":[1,2,3,4],\"timestamp\":" + std::to_string(entry.timestamp) +
                               ",\"state\":\"running\"}");
    EXPECT_EQ(queue.history.size(), 1u);
    EXPECT_TRUE(queue.shardSets.empty());
    EXPECT_EQ(CapturedLog::count(
                  "[Managed Telemetry Endpoint] received scope shard 2 of 3. first 0, last 1, id=s1"),
              1u);
}

TEST_F(KeyValueQueueTest, MissingAndEmptyShardsKeepTheMergedValueValid)
{
    // Shard 1 empty, shard 2 never sent: the merged array holds no empty
    // items, and the summary reads it.
    post(shard(0, 4, true, false, R"([{"ports":"1-2"}])"));
    post(shard(1, 4, false, false, "[]"));
    post(shard(3, 4, false, true, R"([{"ports":"9"}])"));
    const value_with_ts_t& entry = queue.values.at("sample_guids");
    const zur::json::Document parsed = zur::json::Parse(entry.value);
    EXPECT_EQ(parsed["scope"].size(), 2u);
    EXPECT_EQ(summary().num_ports, 3u);

    // A shard whose set is not open is dropped, the set of another id
    // untouched; the discovered key is reassembled too.
    CapturedLog::clear();
    post(shard(1, 2, false, true, "[5]", "discovered", "other"));
    EXPECT_EQ(queue.values.count("discovered"), 0u);
    EXPECT_EQ(CapturedLog::count_prefix("[Managed Telemetry Endpoint] dropped scope shard 1 of id=other"),
              1u);
    post(shard(0, 2, true, false, "[5]", "discovered", "d"));
    post(shard(1, 2, false, true, "[6]", "discovered", "d"));
    EXPECT_EQ(zur::json::Parse(queue.values.at("discovered").value)["scope"], zur::json::Parse("[5,6]"));
}

TEST_F(KeyValueQueueTest, UnshardedLooksAndBadShardObjects)
{
    // One announced shard, or no id, is an ordinary value.
    post(shard(0, 1, true, true, "[1]", "discovered"));
    EXPECT_EQ(queue.values.count("discovered"), 1u);
    post(
        R"({"key": "discovered", "value": {"scope": [1]}, "shards": {"shards_num": 2, "shard_idx": 0, "first": 1}})");
    EXPECT_EQ(CapturedLog::count("[Managed Telemetry Endpoint] missing 'id' in shard object"), 1u);
    EXPECT_TRUE(zur::json::Parse(queue.values.at("discovered").value).contains("timestamp"));
    // A huge announced count allocates nothing up front.
    post(shard(0, 2000000000, true, false, "[1]", "discovered", "big"));
    ASSERT_EQ(queue.shardSets.count("big"), 1u);
    EXPECT_EQ(queue.shardSets.at("big")->shards.size(), 1u);
}

TEST_F(KeyValueQueueTest, RefusedBodiesLogOnlyTheirFirstBytes)
{
    const std::string big = "{\"a\": " + std::string(16384, '1') + ", \"b\": 2}";
    EXPECT_EQ(queue.setKeyValueToQueue(big).status, KeyValueQueue::Outcome::kRefused);
    EXPECT_EQ(queue.setKeyValueToQueue("x" + std::string(16384, 'y')).status,
              KeyValueQueue::Outcome::kRefused);
    const auto received = CapturedLog::matching("Received: '");
    ASSERT_EQ(received.size(), 2u);
    for (const auto& [level, line] : received) {
        EXPECT_LT(line.size(), 512u);
        EXPECT_NE(line.find(" bytes)'"), std::string::npos) << line;
    }
    EXPECT_EQ(queue.setKeyValueToQueue(R"({"key": "sample_guids", "value": {"scope": []}})").status,
              KeyValueQueue::Outcome::kRefused);
    EXPECT_EQ(queue.setKeyValueToQueue(R"({"a": 1}&&{"b": 2})").status, KeyValueQueue::Outcome::kStored);
}

// Bodies against a store of 200 bytes of text and two entries' fixed cost: a
// body past the bound stores none of its pieces and leaves earlier values,
// shards and history as they were; the history gives way instead of
// refusing.
TEST_F(KeyValueQueueTest, StoreBoundIsAllOrNothing)
{
    using Status = KeyValueQueue::Outcome::Status;
    const std::string v100 = "\"" + std::string(98, 'v') + "\""; // a value text of 100 bytes
    const std::string v150 = "\"" + std::string(148, 'w') + "\"";
    struct Case {
        std::string body;
        Status status;
        std::map<std::string, size_t> sizes; // stored key and value size afterwards
        size_t shardSets;
    } cases[] = {
        {R"({"a": )" + v100 + "}", Status::kStored, {{"a", 100}}, 0},
        {R"({"b": )" + v100 + "}", Status::kOverLimit, {{"a", 100}}, 0},
        // Replacing a value counts the new size only.
        {R"({"a": )" + v150 + "}", Status::kStored, {{"a", 150}}, 0},
        {R"({"c": 1}&{"a": )" + v100 + R"(}&{"d": )" + v100 + "}", Status::kOverLimit, {{"a", 150}}, 0},
        // Pieces stored before a refused piece still count.
        {R"({"e": )" + v100 + R"(}&not json)", Status::kOverLimit, {{"a", 150}}, 0},
        {R"({"a": 1}&{"e": )" + v100 + R"(}&not json)", Status::kRefused, {{"a", 1}, {"e", 100}}, 0},
        // Open shards count in a bound of their own, not in the store's.
        {shard(0, 2, true, false, "[" + v100 + "]", "discovered", "s"),
         Status::kStored,
         {{"a", 1}, {"e", 100}},
         1},
        {R"({"e": 1})", Status::kStored, {{"a", 1}, {"e", 1}}, 1},
        {shard(0, 2, true, false, "[" + v100 + "]", "discovered", "s"),
         Status::kStored,
         {{"a", 1}, {"e", 1}},
         1},
        {shard(1, 2, false, true, "[" + v100 + "]", "discovered", "s"),
         Status::kOverLimit,
         {{"a", 1}, {"e", 1}},
         1},
    };
    KeyValueQueue q;
    q.maxBytes = 200 + 2 * KeyValueQueue::kEntryCost;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        EXPECT_EQ(q.setKeyValueToQueue(c.body).status, c.status);
        std::map<std::string, size_t> sizes;
        for (const auto& [k, v] : q.values)
            sizes[k] = v.value.size();
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(q.shardSets.size(), c.shardSets);
        EXPECT_LE(q.keptBytes() + q.historyBytes(), q.maxBytes);
    }
    // The open set kept the shard it had: its texts are as before.
    ASSERT_EQ(q.shardSets.count("s"), 1u);
    EXPECT_EQ(q.shardSets.at("s")->shards.size(), 1u);

    // "sample_guids" uploads: the history drops its oldest entries to fit.
    KeyValueQueue h;
    h.maxBytes = 1000;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(h.setKeyValueToQueue(
                       R"({"key": "sample_guids", "value": {"state": "running", "full_scope": true, "n": )" +
                       std::to_string(i) + "}}")
                      .status,
                  Status::kStored);
    EXPECT_LT(h.history.size(), 50u);
    EXPECT_NE(h.history.back().second.find("\"n\":49,"), std::string::npos);
    EXPECT_LE(h.keptBytes() + h.historyBytes(), h.maxBytes);
    EXPECT_NE(h.values.at("sample_guids").value.find("\"n\":49,"), std::string::npos);

    // A refused body puts back the history entries it pushed out, and a
    // body that throws past the bound is refused for the bound.
    const auto before = h.history;
    CapturedLog::clear();
    EXPECT_EQ(h.setKeyValueToQueue(
                   R"({"key": "sample_guids", "value": {"state": "running", "full_scope": true}}&{"big": ")" +
                   std::string(1000, 'x') + "\"}")
                  .status,
              Status::kOverLimit);
    EXPECT_EQ(h.history, before);
    EXPECT_EQ(
        h.setKeyValueToQueue(
             R"({"big": ")" + std::string(1000, 'x') +
             R"("}&{"key": "sample_guids", "value": {"state": "running", "scope": [{"ports": "5-3"}]}})")
            .status,
        Status::kOverLimit);
    EXPECT_EQ(h.values.count("big"), 0u);
    EXPECT_EQ(h.history, before);
    EXPECT_EQ(CapturedLog::count_prefix("[Managed Telemetry Endpoint] key_value upload of "), 2u);
}

// Open shard sets have their own bound (64 sets, twice the store's bytes):
// the least recently changed unfinished sets give way to newer ones with a
// warning, and an upload whose own sets pass the bound is refused whole.
TEST_F(KeyValueQueueTest, UnfinishedShardSetsGiveWayOldestFirst)
{
    using Status = KeyValueQueue::Outcome::Status;
    queue.maxBytes = 10000;
    const auto first = [](const std::string& id, const std::string& item) {
        return shard(0, 3, true, false, "[" + item + "]", "discovered", id);
    };
    for (size_t i = 0; i <= KeyValueQueue::kMaxShardSets; ++i)
        ASSERT_EQ(queue.setKeyValueToQueue(first("s" + std::to_string(i), "1")).status, Status::kStored);
    EXPECT_EQ(queue.shardSets.size(), KeyValueQueue::kMaxShardSets);
    EXPECT_EQ(queue.shardSets.count("s0"), 0u);
    EXPECT_EQ(
        CapturedLog::count("[Managed Telemetry Endpoint] dropped the unfinished shard set id=s0 (1 of 3 "
                           "shards arrived): open shard sets are limited to 64 sets and 20000 bytes"),
        1u);

    // A shard makes its set recent again: of the older small sets only s1
    // stays beside the large one.
    const std::string large = "\"" + std::string(10000, 'x') + "\"";
    ASSERT_EQ(queue
                  .setKeyValueToQueue(shard(1, 3, false, false, "[2]", "discovered", "s1") + "&" +
                                      first("large", large))
                  .status,
              Status::kStored);
    EXPECT_EQ(queue.shardSets.count("large"), 1u);
    EXPECT_EQ(queue.shardSets.count("s1"), 1u);
    EXPECT_EQ(queue.shardSets.count("s2"), 0u);
    EXPECT_EQ(queue.shardSets.count("s64"), 1u);
    EXPECT_LE(queue.shardSetBytes(), queue.maxShardSetBytes());

    // Sets of one upload that cannot fit by themselves: nothing changes.
    const auto before = queue.shardSets.size();
    const KeyValueQueue::Outcome tooLarge =
        queue.setKeyValueToQueue(first("huge", "\"" + std::string(20000, 'y') + "\""));
    EXPECT_EQ(tooLarge.status, Status::kOverLimit);
    EXPECT_EQ(tooLarge.reason,
              "Open key_value shard sets are limited to 64 sets and 20000 bytes; nothing was "
              "stored");
    EXPECT_EQ(queue.shardSets.size(), before);
    EXPECT_EQ(queue.shardSets.count("huge"), 0u);
    std::string many;
    for (size_t i = 0; i <= KeyValueQueue::kMaxShardSets; ++i)
        many += (many.empty() ? "" : "&") + first("m" + std::to_string(i), "1");
    EXPECT_EQ(queue.setKeyValueToQueue(many).status, Status::kOverLimit);
    EXPECT_EQ(queue.shardSets.count("m0"), 0u);
    EXPECT_EQ(queue.shardSets.size(), before);

    // The survivor still completes.
    ASSERT_EQ(queue.setKeyValueToQueue(shard(2, 3, false, true, "[3]", "discovered", "s1")).status,
              Status::kStored);
    EXPECT_EQ(zur::json::Parse(queue.values.at("discovered").value)["scope"], zur::json::Parse("[1,2,3]"));
}

// Many tiny keys and many empty shard sets: what the heap holds stays
// within the bounds' sum (the store once, the open sets twice) whatever
// their number, as each entry's fixed cost is counted.
TEST_F(KeyValueQueueTest, TinyEntriesCannotTakeManyTimesTheBound)
{
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR); // keep per-piece lines out of the heap
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<long long>(info.uordblks + info.hblkhd);
    };
    const std::function<std::string(size_t)> pieces[] = {
        [](size_t n) { return "{\"" + std::to_string(n) + "\": 1}"; },
        [](size_t n) { return shard(1, 2, true, false, "[]", "discovered", std::to_string(n)); },
    };
    for (const auto& piece : pieces) {
        KeyValueQueue q;
        q.maxBytes = 256u << 10;
        const long long start = heap();
        size_t n = 0;
        for (int body = 0; body < 1000; ++body) {
            std::string text;
            for (int i = 0; i < 32; ++i)
                text += (text.empty() ? "" : "&") + piece(n++);
            if (q.setKeyValueToQueue(text).status != KeyValueQueue::Outcome::kStored) break;
        }
        const long long grown = heap() - start;
        SCOPED_TRACE(piece(0));
        EXPECT_LE(grown, static_cast<long long>(3 * q.maxBytes))
            << q.values.size() << " values, " << q.shardSets.size() << " open shard sets";
        EXPECT_LE(q.keptBytes() + q.historyBytes(), q.maxBytes);
    }
}

} // namespace
