/*
 * Drives ElkWriter against a local HTTP fixture, or against a port where nobody listens, and
 * checks what goes over the wire and what stays buffered. Documents enter through submit, leave in
 * batches of the bulk size given to the constructor, and the rest waits until more arrive or stop
 * is called. The tests look at three sides: the fixture's recorded requests, the writer's own
 * state and the captured log. Clock offset, socket timeout and log function are shared by the
 * whole process, so the fixture class puts them back after each test.
 */
#include "exporters/tarnel/zur_elk_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "common/zur_timestamp.h"
#include "tarnel/elk_fixture.h"

namespace {

using zur::exporter::ElkWriter;
using zur::test::CapturedLog;
using zur::test::ElkBulkFixture;

// Numbers the documents from first, so a test can tell which ones arrived: Docs(50, 250) gives n
// from 250 to 299.
std::vector<std::string> Docs(size_t count, size_t first = 0)
{
    std::vector<std::string> docs;
    for (size_t i = 0; i < count; ++i)
        docs.push_back("{\"n\":" + std::to_string(first + i) + "}");
    return docs;
}

size_t DocCount(const std::vector<nlohmann::json>& records)
{
    size_t n = 0;
    for (const auto& r : records)
        n += r["documents"].size();
    return n;
}

class ElkWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        // Saved because the back-off test moves the clock forward; without restoring it, later
        // tests would run with a shifted time.
        offset_ = zur_timestamp_get_offset();
    }
    void TearDown() override
    {
        zur_timestamp_set_offset(offset_);
        zur::util::set_blocking_socket_timeout_for_test(std::chrono::milliseconds(0));
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    int64_t offset_ = 0;
};

TEST_F(ElkWriterTest, RequestCarriesTargetHeadersInOrderAndNdjsonBody)
{
    ElkBulkFixture fixture;
    struct Case {
        std::string suffix;
        std::string target;
    };
    for (const Case& c : {Case{"", "/telvane/doc/_bulk"}, Case{"/es", "/es/telvane/doc/_bulk"},
                          Case{"/es/", "/es/telvane/doc/_bulk"}}) {
        SCOPED_TRACE(c.suffix);
        // The bulk size is 2, so the two documents below go out at once. The following 10 and 600
        // are the first and the largest reconnect delay.
        ElkWriter writer("node1", fixture.url() + c.suffix, 2, 10, 600);
        // One fixture serves all three cases and keeps its records, so each case waits for one
        // more than it found.
        const size_t before = fixture.Records().size();
        writer.submit(Docs(2));
        auto records = fixture.WaitRecords(before + 1);
        ASSERT_EQ(records.size(), before + 1);
        const auto& r = records.back();
        EXPECT_EQ(r["request_line"], "POST " + c.target + " HTTP/1.1");
        // Each document such as {"n":0} is 7 characters plus a newline, 8 bytes, and another 14
        // bytes go with it. Two of them make 2 * 22 = 44.
        const std::string expected_length = std::to_string(2 * (14 + 8));
        // The headers are an array of pairs, not an object, so their order is compared as well.
        // The Host value has no port although the URL names one.
        EXPECT_EQ(r["headers"],
                  nlohmann::json::parse(R"([["Host","127.0.0.1"],["User-Agent","Boost.Beast/357"],)"
                                        R"(["Content-Type","application/x-ndjson"],["Content-Length",")" +
                                        expected_length + "\"]]"));
        EXPECT_TRUE(r["body_ok"].get<bool>());
        EXPECT_EQ(r["documents"], nlohmann::json::parse(R"([{"n":0},{"n":1}])"));
    }
}

// An IPv6 literal keeps its brackets in the Host field (still no port).
TEST_F(ElkWriterTest, HostFieldOfAnIpv6LiteralHasItsBrackets)
{
    std::unique_ptr<ElkBulkFixture> fixture;
    try {
        // The fixture's constructor throws when it gets no port, which here is taken to mean that
        // the machine has no IPv6 loopback.
        fixture = std::make_unique<ElkBulkFixture>(std::vector<std::string>{"--ipv6"});
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ElkWriter writer("node1", "http://[::1]:" + std::to_string(fixture->port()) + "/es", 1, 10, 600);
    writer.submit(Docs(1));
    const auto records = fixture->WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["request_line"], "POST /es/telvane/doc/_bulk HTTP/1.1");
    EXPECT_EQ(records[0]["headers"][0], nlohmann::json::parse(R"(["Host","[::1]"])"));
}

TEST_F(ElkWriterTest, SendsOnlyFullBatchesAndKeepsTheConnectionOverFailedStatuses)
{
    // Six statuses for the six requests that this test causes: 300 documents, then 600, then 900,
    // in bulks of 300.
    ElkBulkFixture fixture({"--statuses", "200,201,300,301,400,404"});
    ElkWriter writer("n", fixture.url(), 300, 10, 600);
    writer.submit(Docs(250));
    EXPECT_EQ(fixture.Records().size(), 0u);
    writer.submit(Docs(50, 250));
    auto records = fixture.WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["documents"].size(), 300u);
    EXPECT_EQ(records[0]["documents"][299]["n"], 299);
    // 700 documents fill two bulks and leave 100 over. The next 800 join them to make 900, which
    // is three full bulks and an empty buffer.
    writer.submit(Docs(700));
    EXPECT_EQ(fixture.WaitRecords(3).size(), 3u);
    EXPECT_EQ(writer.pending_size(), 100u);
    writer.submit(Docs(800));
    records = fixture.WaitRecords(6);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(writer.pending_size(), 0u);
    for (const auto& r : records)
        EXPECT_EQ(r["connection"], 1) << "one persistent connection";
    EXPECT_TRUE(writer.connected());
    std::vector<std::string> failures;
    for (const auto& r : CapturedLog::matching("Error on post data, response"))
        failures.push_back(r.second);
    // Of the six statuses only 301, 400 and 404 are logged as errors; 200, 201 and 300 pass as
    // success.
    EXPECT_EQ(failures, (std::vector<std::string>{"[tarnel exporter] Error on post data, response 301",
                                                  "[tarnel exporter] Error on post data, response 400",
                                                  "[tarnel exporter] Error on post data, response 404"}));
}

TEST_F(ElkWriterTest, UnreachableServerBacksOffDoublingAndKeepsOneBulkOfNewestDocuments)
{
    const uint16_t port = zur::test::FreeLoopbackPort();
    ElkWriter writer("n", "http://127.0.0.1:" + std::to_string(port), 300, 10, 600);
    std::vector<int> announced;
    for (int i = 0; i < 8; ++i) {
        // Read before the attempt, because a failed start already raises the delay for the next
        // one.
        const int delay = writer.reconnect_delay();
        EXPECT_FALSE(writer.start());
        announced.push_back(delay);
        // Inside the back-off period nothing is tried and nothing logged.
        CapturedLog::clear();
        EXPECT_FALSE(writer.start());
        EXPECT_TRUE(CapturedLog::snapshot().empty());
        // Moves the clock one tick beyond the delay instead of sleeping. For a delay of 10 that is
        // 10000001, and the next start is then a real attempt again.
        zur_timestamp_set_offset(zur_timestamp_get_offset() + int64_t{delay} * 1000000 + 1);
    }
    // The delay doubles from 10 and stops at the given maximum: after 320 comes 600, not 640.
    EXPECT_EQ(announced, (std::vector<int>{10, 20, 40, 80, 160, 320, 600, 600}));

    std::vector<size_t> held;
    for (int i = 0; i < 4; ++i) {
        writer.submit(Docs(100));
        held.push_back(writer.pending_size());
    }
    // The fourth batch would make 400, more than the bulk size of 300, so the 300 older documents
    // are dropped and only the new 100 remain.
    EXPECT_EQ(held, (std::vector<size_t>{100, 200, 300, 100}));
    writer.submit(Docs(400));
    EXPECT_EQ(writer.pending_size(), 400u) << "a single large batch is held whole";
}

TEST_F(ElkWriterTest, HostPortWithoutSlashesHasNoHostAndNoDelay)
{
    ElkWriter writer("n", "user:secret@host:9200", 1, 10, 600);
    ElkWriter plain("n", "host:9200", 1, 10, 600);
    CapturedLog::clear();
    EXPECT_FALSE(plain.start());
    EXPECT_FALSE(plain.start());
    // Two starts give two messages, and the delay is still 10: an address without a host is
    // refused each time and never enters the back-off.
    EXPECT_EQ(
        CapturedLog::matching("[tarnel exporter] Missing host name in the server address: host:9200").size(),
        2u);
    EXPECT_EQ(plain.reconnect_delay(), 10);
    for (const auto& line : CapturedLog::snapshot())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(ElkWriterTest, ServerClosingAfterEachAnswerCostsOneBatchThenReconnectsAtOnce)
{
    ElkBulkFixture fixture({"--close-after-response"});
    ElkWriter writer("n", fixture.url(), 1, 10, 600);
    writer.submit(Docs(1, 0));
    // The server has closed the connection after the first answer, so this document is lost and
    // the writer notices the break. The third one connects again without waiting for the delay of
    // 10.
    writer.submit(Docs(1, 1));
    EXPECT_FALSE(writer.connected());
    writer.submit(Docs(1, 2));
    EXPECT_TRUE(writer.connected());
    auto records = fixture.WaitRecords(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["documents"][0]["n"], 0);
    EXPECT_EQ(records[1]["documents"][0]["n"], 2);
    // Document 2 arrives on the second connection, and document 1 is in no record.
    EXPECT_EQ(records[1]["connection"], 2);
    EXPECT_EQ(CapturedLog::matching("Unable to").size(), 1u);
}

TEST_F(ElkWriterTest, StallingServerTimesOutTheReadAndLosesTheBatch)
{
    // Set before the writer connects, so the stalled read ends after 200 milliseconds. TearDown
    // sets the value back to 0.
    zur::util::set_blocking_socket_timeout_for_test(std::chrono::milliseconds(200));
    ElkBulkFixture fixture({"--stall-from", "1"});
    ElkWriter writer("n", fixture.url(), 2, 10, 600);
    // Two of the three documents go out as a bulk and are lost when the answer does not come. The
    // third was never sent and stays pending.
    writer.submit(Docs(3));
    EXPECT_FALSE(writer.connected());
    EXPECT_EQ(writer.pending_size(), 1u);
    EXPECT_EQ(
        CapturedLog::matching("[tarnel exporter] Unable to read http response (timeout or error)").size(),
        1u);
}

TEST_F(ElkWriterTest, StopSendsTheTailInOneLastRequestAndEmptiesTheBuffer)
{
    ElkBulkFixture fixture;
    ElkWriter writer("n", fixture.url(), 300, 10, 600);
    // 120 is below the bulk size of 300, so nothing is sent until stop.
    writer.submit(Docs(120));
    writer.request_stop();
    writer.stop();
    auto records = fixture.WaitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(DocCount(records), 120u);
    EXPECT_EQ(writer.pending_size(), 0u);
    EXPECT_FALSE(writer.connected());
    // The stop request is cleared: a later start connects again.
    EXPECT_TRUE(writer.start());
}

} // namespace
