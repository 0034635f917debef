// The transfer sender in UDP mode against the independent Python receiver,
// on loopback in a network namespace of this test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt_sender.h"

namespace {

using zur::test::CapturedLog;
using zur::test::DtReceiverProcess;
using zur::test::Hex;

// Before main: no thread runs yet, and the pause is read once per process.
const bool kInNamespace = [] {
    setenv("ZUR_DT_UDP_SEND_USLEEP_USEC", "1", 1);
    return zur::test::EnterOwnNetworkNamespace();
}();

// SetUp removes these before each test, so a test that an ASSERT ended early cannot pass its
// settings on to the next one.
const char* const kSettings[] = {"ZUR_DT_ENABLE_COMPRESSION",     "ZUR_DT_ENABLE_SCHEMA_RETRY",
                                 "ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC", "ZUR_DT_WITH_UDP_HANDSHAKE",
                                 "ZUR_DT_WITH_UDP_DATA_ACK",      "ZUR_DT_UDP_MSG_SIZE"};

// Pairs a sender with a separate receiver process. The calls have an order: Start needs a running
// receiver, and Context needs the sender that Start created.
class DtSenderUdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
        zur::test::LoadEnvStoreHost();
        for (const char* name : kSettings)
            unsetenv(name);
        setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
        setenv("ZUR_DT_UDP_ACK_PORT", "11111", 1);
        setenv("ZUR_DT_UDP_MSG_SIZE", "216", 1);
        zur::test::HostSet("ZUR_DT_TS_DIFF", nullptr);
        CapturedLog::install();
    }
    void TearDown() override
    {
        // Tests that destroy the sender themselves set sender_ to null afterwards, or it would be
        // destroyed twice here.
        if (sender_) zur_dt_sender_destroy(sender_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    // Replaces sender_ without releasing the old one, so a previous sender has to be destroyed
    // before the next call.
    zur_dt_sender_t* Start(const DtReceiverProcess& receiver)
    {
        const std::string list = "127.0.0.1:" + std::to_string(receiver.port());
        zur::test::HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
        sender_ = zur_dt_sender_init(0, 0, 0);
        return sender_;
    }
    // The result points into payload, which must stay alive and unchanged in size until the send
    // is over. Address and ack port are filled in by the sender according to its settings.
    zur_dt_message_context_t Context(std::vector<uint8_t>& payload, uint32_t type)
    {
        zur_dt_message_context_t context{};
        context.node_guid = 0xabcdef;
        context.port_num = 3;
        context.schema_id[0] = 0x5a;
        context.ts = 1000000;
        context.type = type;
        context.user_defined1 = 1;
        context.buffer = payload.data();
        context.buffer_size = payload.size();
        zur_dt_sender_set_local_ip(sender_, &context);
        zur_dt_sender_set_ack_port(sender_, &context);
        return context;
    }
    zur_dt_sender_t* sender_ = nullptr;
};

// Long regular runs, so that the data compresses well. With seed 1, byte 130 is 130 / 64 = 2 plus
// 130 % 3 = 1, so 3. Different seeds agree in the first 64 bytes and part from there on.
std::vector<uint8_t> Payload(size_t size, uint8_t seed = 1)
{
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>((i / 64) * seed + (i % 3));
    return payload;
}

// One send and its outcome. script is the JSON that steers the receiver, env holds settings for
// this case alone, and result is the expected return value of the send.
struct Exchange {
    const char* name;
    std::string script;
    std::map<std::string, std::string> env;
    uint32_t type;
    size_t size;
    int result;
    std::vector<std::string> logged;     // texts that must appear
    std::vector<std::string> not_logged; // texts that must not
    bool rebuilt = true;                 // the receiver completes the message
};

TEST_F(DtSenderUdp, ExchangesWithTheReceiver)
{
    const std::map<std::string, std::string> retry = {{"ZUR_DT_ENABLE_SCHEMA_RETRY", "1"},
                                                      {"ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC", "2"}};
    // For cases that are meant to run into the timeout, so that they cost one second and not two.
    const std::map<std::string, std::string> retry_short = {{"ZUR_DT_ENABLE_SCHEMA_RETRY", "1"},
                                                            {"ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC", "1"}};
    // With fragment size 216, a payload of 600 is cut into 113, 189, 189 and 109, giving four
    // fragments. NACK indices count data fragments from 0, so index 1 is fragment 2 of the array.
    // A payload of 400 gives three fragments, so index 2 would mean fragment 3, which does not
    // exist and is skipped while index 1 is still resent.
    const std::vector<Exchange> cases = {
        {"data acknowledged", "{}", {}, DT_MSG_TYPE_DATA, 1000, 0, {}, {"Failed to get UDP data ack"}},
        {"data ack reporting failure fails the send",
         R"({"data_ack_status": 0})",
         {},
         DT_MSG_TYPE_DATA,
         1000,
         -1,
         {"[sender] [zur_dt_sender_send_with_umads] failed sending message to 127.0.0.1:"},
         {}},
        {"schema message takes the schema ack with the data ack on",
         "{}",
         {},
         DT_MSG_TYPE_SCHEMA,
         700,
         0,
         {},
         {"Failed to get UDP data ack", "[UDP] Received wrong type"}},
        {"NACK index 1 resends fragment 2",
         R"({"drop": [1], "nack": {}})",
         retry,
         DT_MSG_TYPE_SCHEMA,
         600,
         0,
         {"[sender] [SCHEMA RETRY]   Fragment #2 (message_index 1): SENT successfully (1/1)",
          "[sender] [SCHEMA HANDSHAKE] SUCCESS - Schema acknowledged by receiver!"},
         {}},
        {"NACK index past the last fragment is skipped",
         R"({"drop": [1], "nack": {"indices": [2, 1]}})",
         retry,
         DT_MSG_TYPE_SCHEMA,
         400,
         0,
         {"[sender] [SCHEMA RETRY]   Fragment #3 (message_index 2): SKIPPED (invalid index >= 3)",
          "[sender] [SCHEMA RETRY]   Fragment #2 (message_index 1): SENT successfully (1/2)",
          "[sender] [SCHEMA HANDSHAKE] SUCCESS - Schema acknowledged by receiver!"},
         {}},
        {"NACK with status 0 is only counted",
         R"({"drop": [1], "nack": {"status": 0}})",
         retry_short,
         DT_MSG_TYPE_SCHEMA,
         600,
         0,
         {"[sender] [SCHEMA HANDSHAKE] NACK received - retransmitting missing fragments...",
          "[sender] [SCHEMA HANDSHAKE] Total timeout of 1 seconds reached"},
         {"SENT successfully"},
         false},
        {"NACK counting 300 indices is refused",
         R"({"drop": [1], "nack": {"count": 300}})",
         retry_short,
         DT_MSG_TYPE_SCHEMA,
         600,
         0,
         {"[UDP][NACK] Invalid NACK message: num_missing=300"},
         {"SENT successfully", "NACK received"},
         false},
        {"NACK shorter than its count is refused",
         R"({"drop": [1], "nack": {"indices": [1, 0], "length": 36}})",
         retry_short,
         DT_MSG_TYPE_SCHEMA,
         600,
         0,
         {"[UDP][NACK] Invalid NACK message: num_missing=2"},
         {"SENT successfully", "NACK received"},
         false},
    };
    for (const Exchange& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, value] : c.env)
            setenv(name.c_str(), value.c_str(), 1);
        // A new process for each case, so the events read below belong to this case alone.
        DtReceiverProcess receiver(c.script);
        ASSERT_GT(receiver.port(), 0);
        ASSERT_NE(Start(receiver), nullptr);
        // Cleared after Start, so that messages from creating the sender cannot satisfy or break
        // the text checks for the send.
        CapturedLog::clear();
        auto payload = Payload(c.size);
        zur_dt_message_context_t context = Context(payload, c.type);
        EXPECT_EQ(zur_dt_sender_send_with_umads(sender_, &context), c.result);
        // The caller's context must still describe its own buffer after the send, also when the
        // send failed.
        EXPECT_EQ(context.buffer, payload.data());
        EXPECT_EQ(context.buffer_size, payload.size());
        // Looks for at least one match and not an exact number, since some of the texts are just
        // the beginning of a longer line.
        for (const std::string& text : c.logged)
            EXPECT_FALSE(CapturedLog::matching(text).empty()) << text;
        for (const std::string& text : c.not_logged)
            EXPECT_TRUE(CapturedLog::matching(text).empty()) << text;
        const auto messages = receiver.events("message", c.rebuilt ? 1 : 0);
        // For cases that are not rebuilt this demands that no complete message was reported, which
        // shows that the dropped fragment was never replaced.
        ASSERT_EQ(messages.size(), c.rebuilt ? 1u : 0u);
        if (c.rebuilt) {
            EXPECT_TRUE(messages[0]["hash_ok"].get<bool>());
            EXPECT_EQ(messages[0]["payload"].get<std::string>(), Hex(payload.data(), payload.size()));
        }
        zur_dt_sender_destroy(sender_);
        // Tells TearDown that nothing is left to destroy, should an ASSERT in the next pass end
        // the test before Start.
        sender_ = nullptr;
        // The retry settings are taken back here because SetUp does not run between the cases of
        // one test.
        for (const auto& entry : c.env)
            unsetenv(entry.first.c_str());
    }
}

TEST_F(DtSenderUdp, CompressionKeepsTheCallersBufferAndTheTimestampDifferenceApplies)
{
    setenv("ZUR_DT_ENABLE_COMPRESSION", "1", 1);
    zur::test::HostSet("ZUR_DT_TS_DIFF", "-500");
    DtReceiverProcess receiver("{}");
    ASSERT_NE(Start(receiver), nullptr);
    auto payload = Payload(5000);
    // The difference is read from the store while the first message goes out.
    zur_dt_message_context_t first = Context(payload, DT_MSG_TYPE_DATA);
    EXPECT_EQ(zur_dt_sender_send_with_umads(sender_, &first), 0);
    // The first message leaves with its timestamp unchanged, as the difference was not yet known
    // when it was applied.
    EXPECT_EQ(first.ts, 1000000u);
    zur_dt_message_context_t context = Context(payload, DT_MSG_TYPE_DATA);
    EXPECT_EQ(zur_dt_sender_send_with_umads(sender_, &context), 0);
    // Compression works on a separate buffer: pointer and size in the context are the caller's own
    // again after the call, while the timestamp stays changed, 1000000 - 500 = 999500.
    EXPECT_EQ(context.buffer, payload.data());
    EXPECT_EQ(context.buffer_size, 5000u);
    EXPECT_EQ(context.ts, 1000000u - 500u);
    auto messages = receiver.events("message", 2);
    ASSERT_EQ(messages.size(), 2u);
    // The first message was sent without the difference, so it is removed and the checks below
    // look at the second.
    messages.erase(messages.begin());
    EXPECT_EQ(messages[0]["uncompressed_message_size"].get<uint64_t>(), 5000u);
    // The size on the wire has to be smaller than the 5000 bytes given, or the payload was not
    // compressed at all.
    EXPECT_LT(messages[0]["message_size"].get<uint64_t>(), 5000u);
    EXPECT_TRUE(messages[0]["uncompressed_ok"].get<bool>());
    EXPECT_EQ(messages[0]["payload"].get<std::string>(), Hex(payload.data(), payload.size()));
    EXPECT_EQ(messages[0]["ts"].get<uint64_t>(), 1000000u - 500u);
    EXPECT_EQ(messages[0]["sender_address"].get<std::string>(), "7f000002000000000000000000000000");
    EXPECT_EQ(messages[0]["ack_port"].get<int>(), 11111);
    EXPECT_TRUE(CapturedLog::matching("TS diff configured").empty());
}

TEST_F(DtSenderUdp, AnswersForAnotherNodeAreIgnoredAndLoggedOnce)
{
    setenv("ZUR_DT_ENABLE_SCHEMA_RETRY", "1", 1);
    setenv("ZUR_DT_SCHEMA_ACK_TIMEOUT_SEC", "1", 1);
    // The NACK names node 1 while Context uses 0xabcdef, so the sender must not act on it,
    // although it comes from the right receiver.
    DtReceiverProcess receiver(R"({"drop": [1], "nack": {"guid": 1}})");
    ASSERT_NE(Start(receiver), nullptr);
    // The seeds give two different payloads, sent through the same sender. Each send waits out its
    // one second and still returns 0.
    for (uint8_t seed = 1; seed <= 2; ++seed) {
        auto payload = Payload(600, seed);
        zur_dt_message_context_t context = Context(payload, DT_MSG_TYPE_SCHEMA);
        EXPECT_EQ(zur_dt_sender_send_with_umads(sender_, &context), 0);
    }
    // Confirms that the receiver really sent two NACKs; without this, the single log line below
    // would not prove that the second one went unreported.
    EXPECT_EQ(receiver.events("nack", 2).size(), 2u);
    EXPECT_EQ(CapturedLog::matching("[sender] ignoring answer from 127.0.0.1:").size(), 1u);
    EXPECT_TRUE(CapturedLog::matching("SENT successfully").empty());
    EXPECT_TRUE(CapturedLog::matching("NACK received").empty());
}

TEST_F(DtSenderUdp, WithoutAnswersMessagesCarryNoAddress)
{
    setenv("ZUR_DT_WITH_UDP_HANDSHAKE", "0", 1);
    setenv("ZUR_DT_WITH_UDP_DATA_ACK", "0", 1);
    DtReceiverProcess receiver(R"({"silent": true})");
    ASSERT_NE(Start(receiver), nullptr);
    auto payload = Payload(300);
    zur_dt_message_context_t context = Context(payload, DT_MSG_TYPE_DATA);
    // Stays 0 even though SetUp sets ZUR_DT_UDP_ACK_PORT: with handshake and data acknowledgement
    // off there is no answer to ask for.
    EXPECT_EQ(context.ack_port, 0);
    EXPECT_EQ(zur_dt_sender_send_with_umads(sender_, &context), 0);
    const auto messages = receiver.events("message", 1);
    ASSERT_EQ(messages.size(), 1u);
    // Thirty-two zero digits are the sixteen zero bytes of an address that was never filled in.
    EXPECT_EQ(messages[0]["sender_address"].get<std::string>(), std::string(32, '0'));
    EXPECT_EQ(messages[0]["ack_requested"].get<int>(), 0);
}

// One fragment size setting, the text its creation must log exactly once, and the return value of
// a following send.
struct SizeCase {
    const char* value; // null: unset
    std::string logged;
    int send_result;
};

TEST_F(DtSenderUdp, FragmentSizeAndModeSettings)
{
    setenv("ZUR_DT_WITH_UDP_HANDSHAKE", "0", 1);
    setenv("ZUR_DT_WITH_UDP_DATA_ACK", "0", 1);
    // One receiver serves all cases; it stays silent, as no answers are expected with both
    // settings off.
    DtReceiverProcess receiver(R"({"silent": true})");
    // A size above 65535 is reported and the sender remains usable; 0 and an unset variable both
    // fall back to the default. The value 100 is accepted on creation, but is less than the 103
    // bytes of the first header, so the failure comes with the send.
    const std::vector<SizeCase> cases = {
        {"70000", "[sender] UDP fragment size 70000 is greater than max allowed size 65535", 0},
        {"0", "[sender] UDP fragment size is not set. Will use default MAD size", 0},
        {nullptr, "[sender] UDP fragment size is not set. Will use default MAD size", 0},
        {"100", "[sender] UDP fragment size: 100", -1},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("ZUR_DT_UDP_MSG_SIZE", c.value, 1);
        else
            unsetenv("ZUR_DT_UDP_MSG_SIZE");
        // Cleared before Start here, unlike in the exchanges above, because the expected text is
        // logged while the sender is created.
        CapturedLog::clear();
        ASSERT_NE(Start(receiver), nullptr);
        EXPECT_EQ(CapturedLog::count(c.logged), 1u);
        auto payload = Payload(100);
        zur_dt_message_context_t context = Context(payload, DT_MSG_TYPE_DATA);
        EXPECT_EQ(zur_dt_sender_send_with_umads(sender_, &context), c.send_result);
        zur_dt_sender_destroy(sender_);
        sender_ = nullptr;
    }
    // The mode is compared with regard to case: "udp" is not taken for "UDP", and creation fails
    // instead of falling back to MAD.
    setenv("ZUR_DT_XMIT_MODE", "udp", 1);
    EXPECT_EQ(zur_dt_sender_init(0, 0, 0), nullptr);
    EXPECT_EQ(CapturedLog::count("[DT] ZUR_DT_XMIT_MODE is set to 'udp', use MAD or UDP"), 1u);
}

} // namespace
