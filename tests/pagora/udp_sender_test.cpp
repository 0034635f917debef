/*
 * Sends pages through UdpSender to a receiver in a child process and compares what that process
 * decoded with what was passed in. The receiver comes first, because its port goes into the
 * sender's configuration, and a port of 0 is taken to mean that it isn't available. The sender's
 * counters and log lines cover the cases in which nothing arrives.
 */
#include "exporters/pagora/zur_udp_sender.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/python_fixture_process.h"

namespace {

using zur::exporter::UdpSender;
using zur::test::CapturedLog;

// The Python receiver as a child process.
class Receiver : public zur::test::PythonFixtureProcess {
public:
    explicit Receiver(bool ipv6 = false)
        : PythonFixtureProcess(ZUR_TEST_SOURCE_DIR "/tests/pagora/udp_receiver.py",
                               ipv6 ? std::vector<std::string>{"--ipv6"} : std::vector<std::string>{})
    {
    }
    std::vector<nlohmann::json> Wait(size_t count) const { return WaitRecords(count); }
};

class UdpSenderTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }

    UdpSender::Config Config(uint16_t port, int32_t retries = 3, bool fragmentation = false)
    {
        UdpSender::Config c;
        c.host = "127.0.0.1";
        c.port = port;
        c.retry_attempts = retries;
        c.enable_fragmentation = fragmentation;
        return c;
    }
    // Senders refer to this context, so it has to outlive them; as a fixture member it does, since
    // they are locals of the tests.
    boost::asio::io_context io_;
};

TEST_F(UdpSenderTest, EveryHeaderFieldAndTheChecksumAsTheReceiverReadsThem)
{
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    UdpSender sender(io_, Config(receiver.port()));
    std::vector<uint8_t> body(1000);
    // Gives a pattern that can be recognised at the other end: 0, 7, 14 and so on, cut to a byte,
    // so index 37 gives 259 - 256 = 3. The first eight bytes are the hex text checked below.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7);
    const std::string schema = "0123456789abcdef0123456789abcdef";
    // Longer than the tag field can carry: 63 of the 80 characters are expected to arrive.
    const std::string long_tag(80, 't');
    ASSERT_TRUE(sender.SendDataPage(body.data(), body.size(), "A", "nic", 11, 22, 0, schema));
    ASSERT_TRUE(sender.SendDataPage(body.data(), 10, "A", long_tag, 33, 44, 2, ""));
    ASSERT_TRUE(sender.SendDataPage(body.data(), 0, "A", "x", 0, 0, 0, schema));
    ASSERT_TRUE(sender.SendDataPage(body.data(), 5, "B", "y", 0, 0, 0, schema));
    const auto records = receiver.Wait(4);
    ASSERT_EQ(records.size(), 4u);
    std::vector<uint64_t> sequences;
    for (const auto& r : records) {
        EXPECT_EQ(r["magic"], 0x5A555244u);
        EXPECT_EQ(r["version"], 1);
        EXPECT_EQ(r["fragment_index"], 0);
        EXPECT_EQ(r["fragment_count"], 1);
        EXPECT_TRUE(r["crc_ok"].get<bool>());
        EXPECT_TRUE(r["reserved_zero"].get<bool>());
        EXPECT_TRUE(r["payload_matches"].get<bool>());
        // The header takes 276 bytes, so the first page makes a datagram of 1276.
        EXPECT_EQ(r["length"].get<size_t>(), 276 + r["payload_size"].get<size_t>());
        for (const char* field : {"schema_id", "source", "tag"})
            EXPECT_TRUE(r[field]["padding_zero"].get<bool>()) << field;
        sequences.push_back(r["sequence"]);
    }
    // Numbers run per source, whatever the tag: the three pages from "A" get 1 to 3, and the first
    // from "B" starts at 1 again.
    EXPECT_EQ(sequences, (std::vector<uint64_t>{1, 2, 3, 1}));
    EXPECT_EQ(records[0]["page_type"], 0);
    EXPECT_EQ(records[0]["schema_id"]["text"], schema);
    EXPECT_EQ(records[0]["first"], 11);
    EXPECT_EQ(records[0]["last"], 22);
    EXPECT_EQ(records[0]["source"]["text"], "A");
    EXPECT_EQ(records[0]["tag"]["text"], "nic");
    EXPECT_EQ(records[0]["payload_hex_head"], "00070e151c232a31");
    EXPECT_EQ(records[1]["page_type"], 2);
    EXPECT_TRUE(records[1]["schema_all_zero"].get<bool>());
    EXPECT_EQ(records[1]["tag"]["text"], std::string(63, 't'));
    const auto stats = sender.GetStats();
    EXPECT_EQ(stats.packets_sent, 4u);
    // Headers count too, even for the page without a body: 1104 + 1015 = 2119.
    EXPECT_EQ(stats.bytes_sent, 4 * 276u + 1000 + 10 + 0 + 5);
    EXPECT_EQ(stats.retries, 0u);
}

TEST_F(UdpSenderTest, RejectedDatagramIsRetriedAsConfigured)
{
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    // Larger than any UDP datagram: the socket refuses every attempt.
    std::vector<uint8_t> body(70000);
    struct Case {
        int32_t retries;
        size_t warnings;
        std::string error;
    };
    // The setting counts the attempts after the first, so 3 allows 4 in total and 0 still allows
    // one. With -1 no attempt is made and no warning appears, yet the page is reported and counted
    // as failed.
    for (const Case& c :
         {Case{0, 1, "after 1 attempts"}, Case{3, 4, "after 4 attempts"}, Case{-1, 0, "after 0 attempts"}}) {
        SCOPED_TRACE(c.retries);
        CapturedLog::clear();
        // A new sender per case starts its counters at zero, so packets_failed is 1 each time.
        UdpSender sender(io_, Config(receiver.port(), c.retries));
        EXPECT_FALSE(sender.SendDataPage(body.data(), body.size(), "A", "t", 0, 0, 0, ""));
        EXPECT_EQ(CapturedLog::matching("[UDP Sender] UDP send failed (attempt").size(), c.warnings);
        EXPECT_EQ(CapturedLog::matching("[UDP Sender] Failed to send UDP packet " + c.error).size(), 1u);
        EXPECT_EQ(sender.GetStats().packets_failed, 1u);
    }
}

TEST_F(UdpSenderTest, FragmentationSwitchRefusesAnOversizedBodyWithoutSending)
{
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    UdpSender sender(io_, Config(receiver.port(), 3, true));
    // An IPv4 UDP datagram carries at most 65507 bytes. Less the header of 276 that leaves 65231
    // for the body, and this one is a byte longer, hence the 65508 in the message.
    std::vector<uint8_t> body(65507 - 276 + 1);
    EXPECT_FALSE(sender.SendDataPage(body.data(), body.size(), "A", "t", 0, 0, 0, ""));
    EXPECT_EQ(CapturedLog::matching(
                  "[UDP Sender] Payload too large (65508 bytes), fragmentation not implemented yet")
                  .size(),
              1u);
    // The size is checked ahead of the socket, so the three configured retries don't come into
    // play.
    EXPECT_TRUE(CapturedLog::matching("UDP send failed").empty());
    EXPECT_EQ(sender.GetStats().packets_failed, 1u);
    // Exactly the maximum still goes out.
    EXPECT_TRUE(sender.SendDataPage(body.data(), body.size() - 1, "A", "t", 0, 0, 0, ""));
}

TEST_F(UdpSenderTest, Ipv6DestinationAndUnresolvableHost)
{
    Receiver receiver(true);
    // A machine without IPv6 skips the test rather than failing it.
    if (receiver.port() == 0) GTEST_SKIP() << "no IPv6 loopback";
    UdpSender::Config c = Config(receiver.port());
    c.host = "::1";
    UdpSender sender(io_, c);
    EXPECT_TRUE(sender.SendDataPage("abc", 3, "A", "t", 0, 0, 0, ""));
    EXPECT_EQ(receiver.Wait(1).size(), 1u);

    c.host = "no-such-host.invalid";
    // The host is resolved in the constructor, so a bad name is reported there and not at the
    // first send. The .invalid ending is reserved for names that don't resolve.
    EXPECT_THROW(UdpSender(io_, c), std::exception);
    EXPECT_EQ(CapturedLog::matching("[UDP Sender] Failed to initialize UDP sender: ").size(), 1u);
}

} // namespace
