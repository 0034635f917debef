// The key-value store as the management commands and the plain functions
// expose it, and the managed telemetry commands.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "common/zur_json.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

// Exercises the exporter's key-value store through its management handlers, the plain C functions
// and curl requests to a running server. KeyValue and Manager call a handler directly and fold its
// output or its GenericError into an Answer, so success and refusal are compared alike. The
// store's byte bound is taken from ZUR_KEY_VALUE_MAX_BYTES when an exporter is created, so a test
// that needs another bound makes a new exporter. Timestamps and history are read from the queue
// under keyValueMutex.
struct Answer {
    int status = 200;
    std::string text;
    bool handled = false;
};

class ExporterKeyValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }
    void TearDown() override { zur_destroy_pt_exporter(handle); }

    // A new exporter whose store is bounded to `bytes`.
    void RecreateWithBound(const char* bytes)
    {
        // The old exporter goes first, and both pointers are renewed below because they refer to
        // the same object.
        zur_destroy_pt_exporter(handle);
        setenv("ZUR_KEY_VALUE_MAX_BYTES", bytes, 1);
        handle = zur_create_pt_exporter(nullptr);
        // The bound was taken during creation, so the variable can be cleared at once and does not
        // reach exporters made later.
        unsetenv("ZUR_KEY_VALUE_MAX_BYTES");
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }

    // Only GenericError becomes an Answer. Any other exception, such as the std::invalid_argument
    // of a reversed ports range, passes through to the test. handled stays false both when the
    // handler declines the words and when it throws.
    Answer KeyValue(const std::vector<std::string>& words, const std::string& method = "GET",
                    const yrn::http::Parameters& params = {}, const std::string& body = "")
    {
        Answer answer;
        std::ostringstream out;
        try {
            answer.handled = exporter->processKeyValueQueueRequest(words, method, params, body, out);
            answer.text = out.str();
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        }
        return answer;
    }
    Answer Manager(const std::vector<std::string>& words, const std::string& method = "GET")
    {
        Answer answer;
        std::ostringstream out;
        try {
            answer.handled = exporter->processTelemetryManagerRequest(words, method, "", out);
            answer.text = out.str();
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
        }
        return answer;
    }
    uint64_t StoredTimestamp(const std::string& key)
    {
        // The mutex is not recursive, so a caller must not hold it already. The key has to exist,
        // as at() throws for an absent one.
        std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
        return exporter->keyValueQueue().values.at(key).timestamp;
    }

    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ExporterKeyValueTest, ValueByKeyAnswersEmptyObjectOnlyForAnEqualTimestamp)
{
    ASSERT_TRUE(KeyValue({"key_value"}, "POST", {}, R"({"key": "k", "value": {"v": 1}})").handled);
    // The store assigns the timestamp itself, so it is read back before the expected texts can be
    // built.
    const uint64_t ts = StoredTimestamp("k");
    const std::string value = "{\"v\":1,\"timestamp\":" + std::to_string(ts) + "}\n";
    // Only an equal timestamp gives the empty object: ts - 1 and ts + 1 both return the value. Of
    // a repeated parameter the first counts, which is why ts followed by 0 still answers {}. 0x10
    // is accepted as a number, whereas 12abc is refused for its trailing letters.
    struct Case {
        yrn::http::Parameters params;
        int status;
        std::string text;
    } cases[] = {
        {{}, 200, value},
        {{{"timestamp", std::to_string(ts)}}, 200, "{}\n"},
        {{{"timestamp", std::to_string(ts - 1)}}, 200, value},
        {{{"timestamp", std::to_string(ts + 1)}}, 200, value},
        {{{"timestamp", std::to_string(ts)}, {"timestamp", "0"}}, 200, "{}\n"},
        {{{"timestamp", "0x10"}}, 200, value},
        {{{"timestamp", "abc"}},
         400,
         "a non-negative integer value of query parameter 'timestamp' is expected, 'abc' given"},
        {{{"timestamp", ""}},
         400,
         "a non-negative integer value of query parameter 'timestamp' is expected, '' given"},
        {{{"timestamp", "12abc"}},
         400,
         "a non-negative integer value of query parameter 'timestamp' is expected, '12abc' given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.empty() ? "none" : c.params[0].value);
        const Answer answer = KeyValue({"key_value", "k"}, "GET", c.params);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text, c.text);
    }
    // An absent key answers just like an unchanged value, so a client cannot tell the two apart
    // from this text.
    EXPECT_EQ(KeyValue({"key_value", "absent"}).text, "{}\n");

    // The plain functions want a strictly newer value.
    EXPECT_EQ(zur_pt_exporter_get_key_value(handle, "k", ts), nullptr);
    // The returned text belongs to the caller, who releases it with free. Unlike the handler's
    // answer it has no newline at its end.
    char* found = zur_pt_exporter_get_key_value(handle, "k", ts - 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found) + "\n", value);
    free(found);
    EXPECT_EQ(zur_pt_exporter_get_key_value(handle, "absent", 0), nullptr);
    EXPECT_EQ(zur_pt_exporter_get_key_value(nullptr, "k", 0), nullptr);
}

TEST_F(ExporterKeyValueTest, MethodsWordsAndListings)
{
    // One body may carry several documents joined by &. They are posted as b, a, ab but listed in
    // key order.
    KeyValue({"key_value"}, "POST", {}, R"({"b": 1}&{"a": 2}&{"ab": 3})");
    struct Case {
        std::vector<std::string> words;
        std::string method;
        int status;
        std::string text;
    } cases[] = {
        {{"all_keys"}, "GET", 200, "[\"a\",\"ab\",\"b\"]\n"},
        {{"all_keys"}, "POST", 405, "No handler found for the POST 'all_keys'"},
        {{"key_value"}, "PUT", 405, "No handler found for the PUT 'key_value'"},
        {{"key_value", "a", "b"}, "GET", 404, "No handler found for the GET 'key_value/a/b'"},
        {{"key_value"}, "GET", 200, "[]\n"}, // only "sample_guids" has a history
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.words[0]);
        const Answer answer = KeyValue(c.words, c.method);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text, c.text);
    }
    // False without an exception means that the words are not for this handler. check_status, for
    // instance, is answered by the telemetry manager handler.
    EXPECT_FALSE(KeyValue({}).handled);
    EXPECT_FALSE(KeyValue({"check_status"}).handled);

    // The function returns an untyped pointer to a heap map, so the caller must cast it to exactly
    // this type and delete it.
    auto* byPrefix = static_cast<std::map<std::string, std::string>*>(
        zur_pt_exporter_get_key_val_by_prefix(handle, "a", 0));
    ASSERT_NE(byPrefix, nullptr);
    EXPECT_EQ(*byPrefix, (std::map<std::string, std::string>{{"a", "2"}, {"ab", "3"}}));
    delete byPrefix;
    // The limit is the timestamp of ab itself, and since only strictly newer values qualify, ab
    // has to be missing.
    auto* none = static_cast<std::map<std::string, std::string>*>(
        zur_pt_exporter_get_key_val_by_prefix(handle, "a", StoredTimestamp("ab")));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count("ab"), 0u);
    delete none;

    // A DELETE without a key empties the whole store.
    EXPECT_TRUE(KeyValue({"key_value"}, "DELETE").handled);
    EXPECT_EQ(KeyValue({"all_keys"}).text, "[]\n");
}

TEST_F(ExporterKeyValueTest, ManagedTelemetryCommands)
{
    // kill is recognised but answers 501 for either method, unlike an unknown command, which is
    // left unhandled.
    EXPECT_EQ(Manager({"kill"}, "GET").status, 501);
    EXPECT_EQ(Manager({"kill"}, "POST").text, "Managed Telemetry command 'kill' is not yet implemented");
    const Answer post = Manager({"check_status"}, "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.text, "Managed Telemetry does not support method POST 'check_status'");
    EXPECT_TRUE(Manager({"check_status"}).handled);
    EXPECT_FALSE(Manager({"check_status", "x"}).handled);
    EXPECT_FALSE(Manager({"key_value"}).handled);
}

// What a post answers: a body it cannot use is 400, a body past the bound
// of the store 413 naming the bound, and neither leaves anything behind.
TEST_F(ExporterKeyValueTest, PostsOfBodiesItCannotKeep)
{
    ASSERT_NO_FATAL_FAILURE(RecreateWithBound("1000"));
    const std::string limited =
        "The key_value store is limited to 1000 bytes (ZUR_KEY_VALUE_MAX_BYTES); nothing was stored";
    const std::string formats =
        "Expected the following formats: {\"key\": \"key_str\", \"value\" : {value_json} }, {\"key\": "
        "{value_json} }";
    // 598 letters and two quotes make 600 bytes, so one such value fits into 1000 bytes and two,
    // at 1200, do not.
    const std::string v600 = "\"" + std::string(598, 'v') + "\"";
    // The cases run in order on one store, and keys is the listing after each of them. In the
    // third, c would fit alone but is dropped together with b, so a body is stored whole or not at
    // all. In the seventh, a shrinks from 600 bytes to one, which leaves room for b. An empty body
    // is accepted and changes nothing.
    struct Case {
        std::string body;
        int status;
        std::string text;
        std::string keys;
    } cases[] = {
        {R"({"a": )" + v600 + "}", 200, "", "[\"a\"]\n"},
        {R"({"b": )" + v600 + "}", 413, limited, "[\"a\"]\n"},
        {R"({"c": 1}&{"b": )" + v600 + "}", 413, limited, "[\"a\"]\n"},
        {"not json", 400, formats, "[\"a\"]\n"},
        {R"({"c": 1, "d": 2})", 400, formats, "[\"a\"]\n"},
        {R"({"key": "sample_guids", "value": {"scope": []}})", 400, "Failed to parse sample_guids",
         "[\"a\"]\n"},
        {R"({"a": 1}&{"b": 2})", 200, "", "[\"a\",\"b\"]\n"},
        {"", 200, "", "[\"a\",\"b\"]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        const Answer answer = KeyValue({"key_value"}, "POST", {}, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_EQ(KeyValue({"all_keys"}).text, c.keys);
    }
    // A reversed ports range is as malformed as any other.
    EXPECT_THROW(
        KeyValue({"key_value"}, "POST", {},
                 R"({"key": "sample_guids", "value": {"state": "running", "scope": [{"ports": "5-3"}]}})"),
        std::invalid_argument);

    // The bound as the setting gives it; anything but a positive number of
    // bytes keeps the default of 4 MiB.
    const std::pair<const char*, size_t> settings[] = {
        {"1000", 1000}, {"0x400", 1024}, {"abc", 4u << 20}, {"0", 4u << 20}, {"-5", 4u << 20}, {"", 4u << 20},
    };
    // 0x400 is read as hexadecimal, giving 1024. The other four texts fall back to 4u << 20, which
    // is 4194304.
    for (const auto& [text, bytes] : settings) {
        SCOPED_TRACE(text);
        setenv("ZUR_KEY_VALUE_MAX_BYTES", text, 1);
        zur_pt_exporter_t* other = zur_create_pt_exporter(nullptr);
        unsetenv("ZUR_KEY_VALUE_MAX_BYTES");
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(reinterpret_cast<PrometheusExporter*>(other)->keyValueQueue().maxBytes, bytes);
        zur_destroy_pt_exporter(other);
    }
}

// The default bound: keys of 1 MiB fill 4 MiB at the fourth; a delete makes
// room again.
TEST_F(ExporterKeyValueTest, DefaultBoundHoldsThreeValuesOfOneMebibyte)
{
    // The two quotes complete the 1048576 bytes. Three values take 3145728, and a fourth would
    // bring the values alone to 4194304, the whole bound, before anything is counted for the keys.
    const std::string mebibyte = "\"" + std::string((1u << 20) - 2, 'm') + "\"";
    for (int i = 0; i < 4; ++i) {
        const Answer answer =
            KeyValue({"key_value"}, "POST", {}, "{\"k" + std::to_string(i) + "\": " + mebibyte + "}");
        EXPECT_EQ(answer.status, i < 3 ? 200 : 413) << i;
    }
    EXPECT_EQ(KeyValue({"all_keys"}).text, "[\"k0\",\"k1\",\"k2\"]\n");
    EXPECT_TRUE(KeyValue({"key_value"}, "DELETE").handled);
    EXPECT_EQ(KeyValue({"key_value"}, "POST", {}, "{\"k3\": " + mebibyte + "}").status, 200);
}

// An upload whose later shards never come holds no room of the store: after
// a delete, values fit again.
TEST_F(ExporterKeyValueTest, UnfinishedShardedUploadLeavesTheStoreRoomAfterADelete)
{
    ASSERT_NO_FATAL_FAILURE(RecreateWithBound("2000"));
    // The shard announces two parts and only part 0 is sent, so the upload stays incomplete.
    const std::string firstShard =
        R"({"key": "sample_guids", "value": {"state": "running", "scope": [")" + std::string(1830, 's') +
        R"("]}, "shards": {"shards_num": 2, "shard_idx": 0, "first": 1, "last": 0, "id": "u1"}})";
    // With over 1900 of the 2000 bytes taken, the value below could not fit if the shard were
    // still counted after the delete.
    ASSERT_GT(firstShard.size(), 1900u);
    ASSERT_EQ(KeyValue({"key_value"}, "POST", {}, firstShard).status, 200);
    const std::string value = R"({"k": ")" + std::string(192, 'v') + "\"}"; // 200 bytes
    // The second round deletes an ordinary value instead of the shard and has to find the same
    // room again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(KeyValue({"key_value"}, "DELETE").handled);
        const Answer answer = KeyValue({"key_value"}, "POST", {}, value);
        EXPECT_EQ(answer.status, 200) << answer.text;
        EXPECT_EQ(KeyValue({"all_keys"}).text, "[\"k\"]\n");
    }
}

// Posts, reads and the plain functions from several threads at once.
TEST_F(ExporterKeyValueTest, ConcurrentPostsAndReads)
{
    // The threads report through this flag, and the assertion is made once they have been joined.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread has a key of its own, while all of them write the shared
                // sample_guids entry.
                const std::string key = "k" + std::to_string(t);
                KeyValue(
                    {"key_value"}, "POST", {},
                    R"({"key": "sample_guids", "value": {"state": "running", "scope": [{"ports": "1-2"}]}}&{")" +
                        key + R"(": )" + std::to_string(i) + "}");
                if (KeyValue({"key_value", key}).status != 200) failed = true;
                if (KeyValue({"key_value"}).status != 200) failed = true;
                Manager({"check_status"});
                // The result may be null or an allocated text, and free accepts both.
                free(zur_pt_exporter_get_key_value(handle, key.c_str(), 0));
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
    // Four threads with 200 posts each give 800 records. The k0 to k3 entries in the same bodies
    // add none, as only sample_guids has a history.
    EXPECT_EQ(exporter->keyValueQueue().history.size(), 800u);
    // The range 1-2 includes both ends, hence two ports.
    EXPECT_EQ(exporter->keyValueQueue().values.at("sample_guids").summary->num_ports, 2u);
}

// Over loopback through both management routes: the equal-timestamp rule,
// the listings as strict JSON, and posts, reads, check_status, statistics
// and scrapes from several clients at once.
TEST_F(ExporterKeyValueTest, OverLoopback)
{
    using zur::test::ShellOutput;
    const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    auto curl = [&](const std::string& args) { return ShellOutput("curl -s " + args); };
    EXPECT_EQ(curl("-X POST --data-binary '{\"key\": \"k1\", \"value\": {\"s\": \"q\\\"\"}}' " + base +
                   "/management/key_value"),
              "");
    const std::string ts = std::to_string(StoredTimestamp("k1"));
    EXPECT_EQ(curl("'" + base + "/management/key_value/k1?timestamp=" + ts + "'"), "{}\n");
    // Timestamp 1 differs from the stored one, so the full value comes back, and the JSON route
    // gives the same form as the plain one.
    const std::string value = curl("'" + base + "/json/management/key_value/k1?timestamp=1'");
    EXPECT_EQ(value, "{\"s\":\"q\\\"\",\"timestamp\":" + ts + "}\n");
    // The key k does not exist, yet the answer is the error about the timestamp and not {}, so the
    // parameter is checked even for an absent key.
    EXPECT_EQ(curl("'" + base + "/management/key_value/k?timestamp=x' | jq -r .message"),
              "a non-negative integer value of query parameter 'timestamp' is expected, 'x' given\n");
    // json.loads refuses trailing or malformed text, so ok is printed only when the whole answer
    // is one JSON document.
    const std::string strict =
        "/usr/bin/python3 -c 'import json,sys; json.loads(sys.stdin.read()); print(\"ok\")'";
    // Bodies it cannot use are errors on both routes.
    for (const char* route : {"/management/key_value", "/json/management/key_value"}) {
        SCOPED_TRACE(route);
        const std::string code = "curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary ";
        EXPECT_EQ(ShellOutput(code + "'not json' " + base + route), "400");
        // The range that makes the direct call throw std::invalid_argument reaches an HTTP client
        // as status 400.
        EXPECT_EQ(ShellOutput(code +
                              "'{\"key\": \"sample_guids\", \"value\": {\"state\": \"running\", "
                              "\"scope\": [{\"ports\": \"5-3\"}]}}' " +
                              base + route),
                  "400");
    }
    EXPECT_EQ(ShellOutput("curl -s " + base + "/management/all_keys | " + strict), "ok\n");
    EXPECT_EQ(ShellOutput("curl -s '" + base + "/json/management/key_value/k1' | " + strict), "ok\n");

    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    const char* paths[] = {"/management/check_status", "/management/key_value/k1", "/management/statistics",
                           "/metrics"};
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 10; ++i) {
                const std::string post = ShellOutput(
                    "curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary "
                    "'{\"key\": \"sample_guids\", \"value\": {\"state\": \"running\", \"scope\": []}}' " +
                    base + "/management/key_value");
                const std::string get =
                    ShellOutput("curl -s -o /dev/null -w '%{http_code}' '" + base + paths[c] + "'");
                // A GET may also answer 204, which means success without content.
                if (post != "200" || (get != "200" && get != "204")) ++failures;
            }
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(failures, 0);
    std::lock_guard<std::mutex> lock(exporter->keyValueMutex());
    // The two reversed ranges entered the history before their refusal.
    EXPECT_EQ(exporter->keyValueQueue().history.size(), 42u);
}

} // namespace
