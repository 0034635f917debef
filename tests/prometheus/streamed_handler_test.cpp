// The streamed data requests of the exporter over loopback: the path
// grammar and its error table, the success header, the body order checked
// by promtool, the Python parser, csv and jq, back-pressure through a tiny
// ring to a slow reader, and a body cut by the payload limit reaching the
// client as a reset.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_env.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_prometheus_streamed_handler.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace zur::test {
// Defined with the recording row filters; each entry is the text of a filter request, in the order
// they were made.
extern std::vector<std::string> g_filter_requests;
}

namespace {

// Read once per process, before any exporter registers its routes.
const bool kStreamedSwitch = (setenv("ZUR_PROMETHEUS_STREAMED_RENDERER", "1", 1), true);

// The workers read the settings under the environment lock on every
// request; changing them under the same lock orders the two.
void LockedSetenv(const char* name, const char* value, int overwrite)
{
    zur_env_write_lock();
    setenv(name, value, overwrite);
    zur_env_write_unlock();
}

void LockedUnsetenv(const char* name)
{
    zur_env_write_lock();
    unsetenv(name);
    zur_env_write_unlock();
}

using zur::data::PrometheusStreamedHandler;
using zur::test::CapturedLog;
using zur::test::ShellOutput;

// What the client saw of one exchange. A status of 0 means that no complete header arrived.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // Set when reading ended with ECONNRESET. A clean end sets closed alone, a reset sets both,
    // and a failed connect or a timeout leaves both false.
    bool reset = false;
    bool closed = false;

    std::string header(const std::string& name) const
    {
        // A missing header and an empty one both give an empty string, so tests for absence look
        // at headers.count instead.
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// One request on a fresh connection, read `piece` bytes at a time until the
// server closes or resets it.
Reply Fetch(int port, const std::string& method, const std::string& target, std::size_t piece = 65536,
            int receiveBuffer = 0)
{
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because the receive buffer shapes the window that TCP offers when the
    // connection is made.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    std::vector<char> buffer(piece);
    // Bounds the whole read, so a server that never closes the connection fails the test instead
    // of hanging it. The one-second poll brings the loop back to this check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            all.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        // Zero bytes mean an orderly end and a negative result an error. What was received before
        // either of them is kept in the buffer and parsed below.
        reply.closed = true;
        reply.reset = n < 0 && errno == ECONNRESET;
        break;
    }
    ::close(fd);
    // Without the blank line that ends the header the reply keeps status 0 and an empty body, but
    // its closed and reset flags still count.
    const std::size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    const std::string head = all.substr(0, end);
    reply.body = all.substr(end + 4);
    // Takes the three characters after the first space, as in "HTTP/1.1 200 OK".
    reply.status = std::atoi(head.substr(head.find(' ') + 1, 3).c_str());
    // Starts at the line break that ends the status line. The last header has no line break after
    // it, because the head was cut before the blank line; npos then ends the loop.
    for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it. If a name is repeated, the last value wins.
        reply.headers[name] = line.substr(colon + 2);
        pos = next;
    }
    return reply;
}

// Builds the expected body with the error class itself, so the tests compare the whole JSON text
// and not just the message.
std::string ErrorBody(boost::beast::http::status status, const std::string& text)
{
    return yrn::http::GenericError(status, text).marshallJson();
}

// A type system whose one counters block renders to about `counters` x 100
// bytes of Prometheus text.
struct BigTypes {
    explicit BigTypes(int counters)
    {
        types = zur_create_type_system();
        // A new type system may come without a counters schema, so one is added when it is
        // missing.
        if (!types->counters_schema) types->counters_schema = zur_create_counters_schema();
        std::vector<std::string> names;
        for (int i = 0; i < counters; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "big_counter_%05d", i);
            names.push_back(name);
        }
        // The specs hold pointers into the strings of names. All names are added first, since
        // growing that vector later could move the strings and leave the pointers dangling.
        std::vector<zur::test::CounterSpec> specs;
        for (const auto& name : names)
            specs.push_back({name.c_str(), ZUR_DATA_TYPE_UINT64, 0, 0});
        zur_counters_schema_append_group(types->counters_schema,
                                         zur::test::MakeGroup("big", ZUR_GRANULARITY_NODE, specs));
        // The order matters: offsets are computed once the group is in the schema, and the size is
        // taken from the finished layout.
        zur_counters_schema_update_counter_offsets(types->counters_schema);
        types->counters_schema->size = zur_counters_schema_size_of_counters(types->counters_schema);
        // Every counter is a uint64_t, so the block takes 8 bytes for each; 500 counters make 4000
        // bytes.
        values.resize(static_cast<std::size_t>(counters) * 8);
        for (int i = 0; i < counters; ++i) {
            // Gives each counter its own value, such as 15838 for counter 2, so swapped or lost
            // pieces of the body change its text.
            const uint64_t value = static_cast<uint64_t>(i) * 7919;
            std::memcpy(values.data() + i * 8, &value, 8);
        }
    }
    ~BigTypes() { zur_destroy_type_system(types); }
    zur_type_system_t* types = nullptr;
    std::vector<uint8_t> values;
};

// Pages of a collector carry the id of their counters schema, by which the
// renderer finds the schema of a counters block.
void StampCountersSchema(zur_data_page_t* page, zur_type_system_t* types)
{
    ASSERT_TRUE(zur_type_system_fill_counter_schema_id(types, page->schema_id));
}

// Runs a real exporter on a free loopback port. Tests feed it pages directly through the C
// interface and read the results over HTTP; the type system and the small test page come from
// SerializerFixture.
class StreamedHandlerTest : public ::testing::Test, public zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kStreamedSwitch);
        // Asks the exporter itself, since it must have seen the switch and not just the
        // environment.
        ASSERT_TRUE(PrometheusExporter::streamedRendererEnabled());
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        // Before the workers start: they read the logger.
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        port = zur::test::FreeLoopbackPort();
        ASSERT_TRUE(
            zur_pt_exporter_set_endpoint(handle, ("http://127.0.0.1:" + std::to_string(port)).c_str()));
        ASSERT_TRUE(zur_pt_exporter_start(handle));
    }
    void TearDown() override
    {
        // The exporter is stopped and destroyed before the settings and the log function are
        // reset, because its workers use both.
        zur_pt_exporter_stop(handle);
        zur_destroy_pt_exporter(handle);
        for (const char* name : kSettings)
            LockedUnsetenv(name);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }

    // Sends one small page under the given source. The page needs its schema id before the export,
    // or its counters block could not be matched to a schema.
    bool Feed(const std::string& source, const std::string& tag = "nic")
    {
        auto page = Page();
        page->source(source, tag);
        StampCountersSchema(page->page(), types);
        return zur_pt_exporter_export_data_page(handle, page->page(), types, nullptr);
    }
    bool FeedBig(const std::string& source, const BigTypes& big)
    {
        // The extra 65536 bytes leave room for everything in the page besides the counter values,
        // such as the schemas.
        zur::test::PageBuilder page(big.values.size() + 65536);
        page.source(source, "big");
        page.schemas(big.types);
        page.counters(zur::test::kBlockTime, big.values.data(), big.values.size());
        StampCountersSchema(page.page(), big.types);
        return zur_pt_exporter_export_data_page(handle, page.page(), big.types, nullptr);
    }
    std::string Url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }

    // Settings that tests may change. TearDown unsets each of them even after a failed assertion,
    // so a test that uses another setting must add it here.
    static constexpr const char* kSettings[] = {"ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS",
                                                "ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE",
                                                "ZUR_PROMETHEUS_PAYLOAD_SIZE_LIMIT"};
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
    int port = 0;
};

TEST_F(StreamedHandlerTest, EmptyCacheAnswersNoContentWithoutBody)
{
    // Nothing is fed here, so the cache is empty for every kind of target.
    for (const char* target : {"/metrics", "/cset/default", "/json/fset/default"}) {
        SCOPED_TRACE(target);
        const Reply reply = Fetch(port, "GET", target);
        EXPECT_EQ(reply.status, 204);
        EXPECT_TRUE(reply.body.empty());
        EXPECT_EQ(reply.headers.count("content-type"), 0u);
        // The request id is sent even when there is no content.
        EXPECT_EQ(reply.header("x-request-id").size(), 8u);
    }
}

TEST_F(StreamedHandlerTest, PathGrammarAndErrorTable)
{
    // With a page in the cache the errors below come from the request itself and not from an empty
    // cache.
    ASSERT_TRUE(Feed("host1"));
    using boost::beast::http::status;
    struct Case {
        const char* method;
        const char* target;
        status code;
        std::string text;
    };
    // The labels and csv items are taken as prefixes, so a path made of them alone still has an
    // empty endpoint. The %21 is not decoded: the name is refused for its percent sign and quoted
    // as it was sent. No set directory is configured in this fixture, so named sets cannot be
    // loaded.
    const Case cases[] = {
        {"GET", "/", status::bad_request, "endpoint is empty"},
        {"GET", "/labels", status::bad_request, "endpoint is empty"},
        {"GET", "/labels/csv", status::bad_request, "endpoint is empty"},
        {"POST", "/metrics", status::method_not_allowed,
         "Unsupported method 'POST' for the endpoint '/metrics'"},
        {"GET", "/metrics/a/b", status::bad_request, "Malformed request. Expected 2 path items, got 3"},
        {"GET", "/metrics_extended/x", status::bad_request,
         "Malformed request. Expected 1 path items, got 2"},
        {"GET", "/a/b/c/d", status::bad_request, "malformed request"},
        {"GET", "/hostA/bogus/default", status::bad_request,
         "Invalid data set type: bogus. Should be one of: cset, fset, xcset."},
        {"GET", "/hostA/default", status::not_found, "Unknown source id 'hostA'"},
        {"GET", "/cset/my%21set", status::bad_request,
         "Invalid data set file name 'my%21set': Invalid file name 'my%21set'. File names must contain only "
         "alphanumeric characters, underscores, hyphens, and dots."},
        {"GET", "/cset/missing", status::not_found,
         "Unable to load .cset named 'missing': not path specified"},
        {"GET", "/xcset/missing", status::not_found,
         "Unable to load .xcset named 'missing': not path specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const Reply reply = Fetch(port, c.method, c.target);
        EXPECT_EQ(reply.status, static_cast<int>(c.code));
        EXPECT_EQ(reply.body, ErrorBody(c.code, c.text));
        EXPECT_EQ(reply.header("content-type"), "application/json");
        // Error answers state their length, unlike the streamed success answers.
        EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
        EXPECT_FALSE(reply.reset);
    }
}

TEST_F(StreamedHandlerTest, TargetsSelectSourcesKindsAndTypes)
{
    // Both pages hold the same test data, so the source name is what tells them apart in the
    // output.
    ASSERT_TRUE(Feed("host1"));
    ASSERT_TRUE(Feed("host2"));
    const std::string all = Fetch(port, "GET", "/metrics").body;
    ASSERT_NE(all.find("port_rcv_data"), std::string::npos) << all;
    ASSERT_NE(all.find("total"), std::string::npos) << all;
    // Sources in id order; per source its counter blocks before its events.
    const std::size_t lastHost1 = all.rfind("host1"), firstHost2 = all.find("host2");
    ASSERT_NE(firstHost2, std::string::npos);
    // The last mention of host1 must come before the first of host2, which rules out interleaved
    // output of the two sources.
    EXPECT_LT(lastHost1, firstHost2);
    EXPECT_LT(all.find("port_rcv_data"), all.find("total"));

    // The flags say whether the counters, the events and the second source must appear in the
    // body.
    struct Case {
        const char* target;
        bool counters;
        bool events;
        bool host2;
    };
    // The test events have a total of 7. Filtering on a field keeps just the rows that have it, so
    // total=7 drops the counters, and total=8 drops everything yet still answers 200, unlike an
    // empty cache.
    const Case cases[] = {
        {"/cset/default", true, false, true},    {"/fset/default", false, true, true},
        {"/metrics?total=7", false, true, true}, {"/metrics?total=8", false, false, false},
        {"/host1/default", true, true, false},   {"/host1/cset/default", true, false, false},
        {"/default", true, true, true},          {"/metrics_extended", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply reply = Fetch(port, "GET", c.target);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_FALSE(reply.reset);
        EXPECT_EQ(reply.body.find("port_rcv_data") != std::string::npos, c.counters) << reply.body;
        EXPECT_EQ(reply.body.find("total") != std::string::npos, c.events) << reply.body;
        EXPECT_EQ(reply.body.find("host2") != std::string::npos, c.host2) << reply.body;
    }
    // The type item becomes the first filter of the request (the row filters
    // of this program are the recording stand-in).
    zur::test::g_filter_requests.clear();
    // The record was cleared just before, so its entry 0 belongs to this request. It must be the
    // filter made from the path item, ahead of the one from total=7.
    EXPECT_EQ(Fetch(port, "GET", "/metrics/port_event?total=7").status, 200);
    ASSERT_FALSE(zur::test::g_filter_requests.empty());
    EXPECT_NE(
        zur::test::g_filter_requests[0].find("field = $type_name, operation = eq, operand = port_event"),
        std::string::npos)
        << zur::test::g_filter_requests[0];
}

TEST_F(StreamedHandlerTest, SuccessHeaderAndOutsideCheckers)
{
    ASSERT_TRUE(Feed("host1"));
    ASSERT_TRUE(Feed("host2"));
    const Reply reply = Fetch(port, "GET", "/metrics");
    ASSERT_EQ(reply.status, 200);
    // Calling rfind with position 0 is a prefix test; the last part of the version is left open.
    EXPECT_EQ(reply.header("server").rfind("Telvane/1.7.", 0), 0u) << reply.header("server");
    const std::string id = reply.header("x-request-id");
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(reply.header("content-type"), "text/plain;version=0.0.4");
    EXPECT_EQ(reply.header("connection"), "close");
    // With neither a length nor chunked encoding, the body ends where the connection closes. A
    // client can therefore recognise a cut body only by a reset.
    EXPECT_EQ(reply.headers.count("content-length"), 0u);
    EXPECT_EQ(reply.headers.count("transfer-encoding"), 0u);
    EXPECT_FALSE(reply.reset);

    // promtool: exit 1 is a parse error; 3 is lint findings only.
    const int promtool =
        std::system(("curl -sf " + Url("/metrics") + " | promtool check metrics >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(promtool));
    EXPECT_TRUE(WEXITSTATUS(promtool) == 0 || WEXITSTATUS(promtool) == 3) << WEXITSTATUS(promtool);
    // The Python client must parse the whole text and find at least one sample in it.
    EXPECT_EQ(ShellOutput("curl -sf " + Url("/metrics") +
                          " | /usr/bin/python3 -c 'import sys; from prometheus_client.parser import "
                          "text_string_to_metric_families as f; print(sum(len(m.samples) for m in "
                          "f(sys.stdin.read())) > 0)'"),
              "True\n");
    // Expects a header row and at least one data row, all with the same number of cells.
    EXPECT_EQ(ShellOutput("curl -sf " + Url("/csv/metrics") +
                          " | /usr/bin/python3 -c 'import csv,sys; r=list(csv.reader(sys.stdin)); "
                          "print(len(r) >= 2 and all(len(x) == len(r[0]) for x in r))'"),
              "True\n");
    EXPECT_EQ(ShellOutput("curl -sf " + Url("/json/metrics") + " | jq -e 'length > 0'"), "true\n");
    EXPECT_EQ(Fetch(port, "GET", "/csv/metrics").header("content-type"), "text/csv");
    EXPECT_EQ(Fetch(port, "GET", "/json/metrics").header("content-type"), "application/json");
    // The older handler stays reachable.
    const Reply legacy = Fetch(port, "GET", "/legacy/metrics");
    EXPECT_EQ(legacy.status, 200);
    // The older handler sends no request id, which shows that the /legacy path did not end up in
    // the streamed one.
    EXPECT_EQ(legacy.headers.count("x-request-id"), 0u);
    EXPECT_NE(legacy.body.find("port_rcv_data"), std::string::npos);
}

// The request's records go through the process logger: its level decides,
// and a user log function receives them.
TEST_F(StreamedHandlerTest, RequestRecordsFollowTheProcessLogLevel)
{
    ASSERT_TRUE(Feed("host1"));
    for (const int level : {ZUR_LOG_LEVEL_INFO, ZUR_LOG_LEVEL_DEBUG}) {
        SCOPED_TRACE(level);
        // Each round must find exactly one start record, so installing the capture has to drop the
        // records of the round before.
        CapturedLog::install(level);
        ASSERT_EQ(Fetch(port, "GET", "/metrics?total=7").status, 200);
        EXPECT_EQ(CapturedLog::matching("] Start processing request GET /metrics").size(), 1u);
        // The timing record is written at debug level and must be missing at info level.
        EXPECT_EQ(CapturedLog::matching("] Matching counter sets for request took ").size(),
                  level == ZUR_LOG_LEVEL_DEBUG ? 1u : 0u);
    }
}

TEST_F(StreamedHandlerTest, RingSettingsAreBounded)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    struct Case {
        const char* chunks;
        const char* size;
        std::size_t wantChunks;
        std::size_t wantSize;
    };
    // Unset or unreadable values give the defaults of 3 chunks and 10485760 bytes. One chunk is
    // raised to 3, and a size of 0 becomes 1048576, not the default. Values above the upper bounds
    // are cut to 64 and 268435456. The row with null values has to stay first, because null leaves
    // a setting as it is and does not unset it.
    const Case cases[] = {
        {nullptr, nullptr, 3, 10485760},
        {"1", "0", 3, 1048576},
        {"7", "4096", 7, 4096},
        {"x", "12k", 3, 10485760},
        {"100", "1073741824", 64, 268435456},
        {"65", "268435457", 64, 268435456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chunks ? c.chunks : "-") + "/" + (c.size ? c.size : "-"));
        if (c.chunks) LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS", c.chunks, 1);
        if (c.size) LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE", c.size, 1);
        // Both functions read the environment on each call, so a change takes effect without a new
        // exporter.
        EXPECT_EQ(PrometheusStreamedHandler::configuredNumChunks(), c.wantChunks);
        EXPECT_EQ(PrometheusStreamedHandler::configuredChunkSize(), c.wantSize);
    }
    // One warning per setting, however often it is read.
    EXPECT_EQ(CapturedLog::matching("prometheus-streamed-renderer-num-chunks 100 is above").size(), 1u);
    // The value 65 is cut to 64 as well, but the warning for this setting was already given for
    // 100.
    EXPECT_EQ(CapturedLog::matching("prometheus-streamed-renderer-num-chunks 65 is above").size(), 0u);
    EXPECT_EQ(CapturedLog::matching("prometheus-streamed-renderer-chunk-size 1073741824 is above").size(),
              1u);
}

// Three chunks of 4096 bytes and a reader taking 256 bytes at a time give
// the very body the default ring gives, a 40 KB block included.
TEST_F(StreamedHandlerTest, BackPressureKeepsTheBodyByteIdentical)
{
    // About 50 KB of text from a single block, while the small ring below holds 3 x 4096 = 12288
    // bytes, so its chunks must be reused several times within the block.
    BigTypes big(500);
    ASSERT_TRUE(FeedBig("host0", big));
    ASSERT_TRUE(Feed("host1"));
    ASSERT_TRUE(Feed("host2"));
    CapturedLog::clear();
    // Fetched with the default ring and kept for the comparison with the tiny ring at the end.
    const Reply whole = Fetch(port, "GET", "/metrics");
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), 40000u);
    LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS", "3", 1);
    LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE", "4096", 1);
    for (const char* target : {"/metrics", "/json/metrics", "/csv/metrics"}) {
        SCOPED_TRACE(target);
        // The reference for each format has to come from the default ring, so the small settings
        // of the round before are removed first.
        LockedUnsetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS");
        LockedUnsetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE");
        const Reply reference = Fetch(port, "GET", target);
        LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS", "3", 1);
        LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE", "4096", 1);
        // Small reads and a 4096-byte receive buffer make the client drain slowly, so the renderer
        // has to wait for free chunks.
        const Reply slow = Fetch(port, "GET", target, 256, 4096);
        EXPECT_EQ(slow.status, 200);
        EXPECT_FALSE(slow.reset);
        EXPECT_EQ(slow.body.size(), reference.body.size());
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both large bodies on a
        // mismatch.
        EXPECT_TRUE(slow.body == reference.body);
    }
    // A ring too small for the header still sends it whole, with the record.
    LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE", "16", 1);
    // No response header fits into 16 bytes, yet status, headers and body must arrive unchanged.
    const Reply tiny = Fetch(port, "GET", "/metrics", 100);
    EXPECT_EQ(tiny.status, 200);
    EXPECT_EQ(tiny.header("connection"), "close");
    EXPECT_TRUE(tiny.body == whole.body);
    const auto records = CapturedLog::matching("response header did not fit into the buffer");
    // The log was cleared before the first request, so a single record also means that the header
    // did fit into the 4096-byte chunks.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, ZUR_LOG_LEVEL_ERROR);
    EXPECT_EQ(records[0].second.rfind("[psr] [", 0), 0u) << records[0].second;
    // The prefix "[psr] [" takes 7 characters and the request id 8, which puts the closing bracket
    // at index 15.
    EXPECT_EQ(records[0].second.find("] response header"), 15u) << records[0].second;
}

// The payload limit stops the serializer mid-body: the client sees a reset
// (curl exit 56), never a clean end, and the request logs it once.
TEST_F(StreamedHandlerTest, PayloadLimitCutsTheBodyWithAReset)
{
    // Renders to about 1.5 million bytes, some 23 chunks of 65536, so part of the answer is on its
    // way before the limit of 1 set below stops the rendering.
    BigTypes big(15000);
    // Sources are rendered in id order, so a_huge comes before host1 and the limit is hit inside
    // the big block.
    ASSERT_TRUE(FeedBig("a_huge", big));
    ASSERT_TRUE(Feed("host1"));
    LockedSetenv("ZUR_PROMETHEUS_PAYLOAD_SIZE_LIMIT", "1", 1);
    LockedSetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE", "65536", 1);
    // Drops earlier records, so that the count below covers just the two requests made under the
    // limit.
    CapturedLog::clear();
    const int curl = std::system(("curl -s -o /dev/null " + Url("/metrics")).c_str());
    ASSERT_TRUE(WIFEXITED(curl));
    EXPECT_EQ(WEXITSTATUS(curl), 56);
    const Reply reply = Fetch(port, "GET", "/metrics", 4096);
    // The status line had gone out before the rendering failed, so it still says 200; the reset is
    // the client's sign of the failure.
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.reset);
    // One record for the curl request and one for the Fetch.
    EXPECT_EQ(CapturedLog::matching("Rendering failed, the response is cut: Payload size").size(), 2u);
    // Without the limit the same body ends cleanly.
    LockedUnsetenv("ZUR_PROMETHEUS_PAYLOAD_SIZE_LIMIT");
    // With no stated length, exit code 0 from curl means that the connection was closed in order
    // and not reset.
    EXPECT_EQ(std::system(("curl -sf -o /dev/null " + Url("/metrics")).c_str()), 0);
}

} // namespace
