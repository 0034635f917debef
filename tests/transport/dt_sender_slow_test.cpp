// Waits of the answer protocol that last seconds: the handshake of a silent
// receiver, and a NACK that restarts the schema acknowledgement wait.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/captured_log.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt_sender.h"

namespace {

using Clock = std::chrono::steady_clock;
using zur::test::CapturedLog;

// Runs during static initialisation, before a sender can exist. The pause between datagrams is
// read once per process, so setting it in SetUp could come too late.
const bool kInNamespace = [] {
    setenv("ZUR_DT_UDP_SEND_USLEEP_USEC", "1", 1);
    return zur::test::EnterOwnNetworkNamespace();
}();

// Measures waiting times, so its tests run for seconds. Start connects a sender to a running
// receiver, and Send times a single message.
class DtSenderSlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
        zur::test::LoadEnvStoreHost();
        setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
        setenv("ZUR_DT_UDP_ACK_PORT", "11111", 1);
        setenv("ZUR_DT_UDP_MSG_SIZE", "216", 1);
        CapturedLog::install();
    }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
    // The receiver must be running already, since its port goes into the store before the sender
    // is created. The caller destroys the returned sender.
    zur_dt_sender_t* Start(const zur::test::DtReceiverProcess& receiver)
    {
        const std::string list = "127.0.0.1:" + std::to_string(receiver.port());
        zur::test::HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
        return zur_dt_sender_init(0, 0, 0);
    }
    // Returns the seconds spent in the send call alone. Local address and ack port are filled in
    // before the clock starts; they tell the receiver where to answer.
    static double Send(zur_dt_sender_t* sender, std::vector<uint8_t>& payload, uint32_t type, int expected)
    {
        zur_dt_message_context_t context{};
        context.node_guid = 5;
        context.type = type;
        context.buffer = payload.data();
        context.buffer_size = payload.size();
        zur_dt_sender_set_local_ip(sender, &context);
        zur_dt_sender_set_ack_port(sender, &context);
        const auto start = Clock::now();
        EXPECT_EQ(zur_dt_sender_send_with_umads(sender, &context), expected);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(DtSenderSlow, ASilentReceiverCostsTheWaitsOnTheFirstMessageOnly)
{
    zur::test::DtReceiverProcess receiver(R"({"silent": true})");
    zur_dt_sender_t* sender = Start(receiver);
    ASSERT_NE(sender, nullptr);
    std::vector<uint8_t> payload(500, 1);
    // Five handshake receives of 1 s, then the data acknowledgement is not awaited.
    const double first = Send(sender, payload, DT_MSG_TYPE_DATA, 0);
    // Five waits of 1 s make 5 s; the lower limit leaves a little room for timer rounding and the
    // upper one for a slow machine.
    EXPECT_GE(first, 4.9);
    EXPECT_LT(first, 8.0);
    const double second = Send(sender, payload, DT_MSG_TYPE_DATA, 0);
    // The failed handshake is remembered by the sender, so the second message neither repeats it
    // nor waits for an acknowledgement.
    EXPECT_LT(second, 0.5);
    EXPECT_EQ(
        CapturedLog::count("[sender] Could not get UDP handshake. Will run without data acknowledgment"), 1u);
    // A silent receiver still records what it gets: both messages were sent in full despite the
    // missing answers.
    EXPECT_EQ(receiver.events("message", 2).size(), 2u);
    zur_dt_sender_destroy(sender);
}

TEST_F(DtSenderSlow, ANackForTheAwaitedSchemaRestartsTheWait)
{
    setenv("ZUR_DT_ENABLE_SCHEMA_RETRY", "1", 1);
    // The expected time follows from this value: 2 s until the NACK and a fresh wait of 3 s make 5
    // s. Without the restart the send would end after 3 s and miss the lower limit.
    setenv("ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC", "3", 1);
    // The NACK comes 2 s into the 3 s wait and asks for nothing to be resent.
    zur::test::DtReceiverProcess receiver(R"({"drop": [1], "nack": {"status": 0, "delay": 2}})");
    zur_dt_sender_t* sender = Start(receiver);
    ASSERT_NE(sender, nullptr);
    std::vector<uint8_t> payload(600, 2);
    // The dropped fragment is never resent, so no schema acknowledgement can come; running out of
    // time still counts as a successful send.
    const double took = Send(sender, payload, DT_MSG_TYPE_SCHEMA, 0);
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(CapturedLog::count("[sender] [SCHEMA HANDSHAKE] Total timeout of 3 seconds reached"), 1u);
    zur_dt_sender_destroy(sender);
    // SetUp leaves these two alone, so they are removed here to keep them from later tests.
    unsetenv("ZUR_DT_ENABLE_SCHEMA_RETRY");
    unsetenv("ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC");
}

} // namespace
