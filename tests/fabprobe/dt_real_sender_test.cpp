// The library's own transfer sender in UDP mode into the receive context,
// on loopback in a network namespace of this test's own: records of 1 B to
// 1 MiB, compressed or not, at two fragment sizes, byte for byte, with the
// handshake and data acknowledgements on at both ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt_sender.h"

namespace {

using dt_test::Bytes;
using dt_test::ScopedEnv;
using dt_test::WaitFor;
using Received = dt_test::Recorder;

// Before main: no thread runs yet, and the sender's pause is read once.
const bool kInNamespace = [] {
    setenv("ZUR_DT_UDP_SEND_USLEEP_USEC", "1", 1);
    return zur::test::EnterOwnNetworkNamespace();
}();

TEST(RealSenderTest, RecordsOfEverySizeArriveByteForByte)
{
    if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
    zur::test::LoadEnvStoreHost();
    const uint16_t port = zur::test::FreeLoopbackPort();
    ScopedEnv mode("ZUR_DT_XMIT_MODE", "UDP");
    ScopedEnv receiver_port("ZUR_DT_UDP_RECEIVER_PORT", std::to_string(port).c_str());
    ScopedEnv timeout("ZUR_DT_RECEIVER_TIMEOUT_SEC", "3600");
    ScopedEnv handshake("ZUR_DT_WITH_UDP_HANDSHAKE", "1");
    ScopedEnv data_ack("ZUR_DT_WITH_UDP_DATA_ACK", "1");
    ScopedEnv ack_port("ZUR_DT_UDP_ACK_PORT", "11111");
    zur::test::HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", ("127.0.0.1:" + std::to_string(port)).c_str());
    zur::test::HostSet("ZUR_DT_TS_DIFF", nullptr);

    Received received;
    dt::DTReceivers* context = zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Received::Take, &received);
    ASSERT_NE(context, nullptr);
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });

    struct Case {
        size_t size;
        const char* fragment;
        const char* compression;
        uint32_t type;
    };
    const Case cases[] = {
        {1, "216", "0", DT_MSG_TYPE_DATA},        {1000, "216", "0", DT_MSG_TYPE_DATA},
        {1000, "216", "1", DT_MSG_TYPE_SCHEMA},   {70000, "8192", "0", DT_MSG_TYPE_DATA},
        {70000, "8192", "1", DT_MSG_TYPE_DATA},   {1048576, "8192", "0", DT_MSG_TYPE_DATA},
        {1048576, "8192", "1", DT_MSG_TYPE_DATA}, {5000, "216", "0", DT_MSG_TYPE_SCHEMA},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " at " + c.fragment +
                     (c.compression[0] == '1' ? " compressed" : ""));
        ScopedEnv fragment("ZUR_DT_UDP_MSG_SIZE", c.fragment);
        ScopedEnv compression("ZUR_DT_ENABLE_COMPRESSION", c.compression);
        zur_dt_sender_t* sender = zur_dt_sender_init(0, 0, 0);
        ASSERT_NE(sender, nullptr);
        Bytes payload = dt_test::Pattern(c.size, static_cast<uint8_t>(n));
        zur_dt_message_context_t message{};
        message.node_guid = 0xabcdef;
        message.port_num = 3;
        message.schema_id[0] = 0x5a;
        message.ts = 1000000;
        message.type = c.type;
        message.user_defined1 = 1;
        message.buffer = payload.data();
        message.buffer_size = payload.size();
        zur_dt_sender_set_local_ip(sender, &message);
        zur_dt_sender_set_ack_port(sender, &message);
        EXPECT_EQ(zur_dt_sender_send_with_umads(sender, &message), 0);
        zur_dt_sender_destroy(sender);
        ++n;
        ASSERT_TRUE(WaitFor([&] { return received.count.load() >= n; }, 60));
        std::lock_guard<std::mutex> lock(received.mutex);
        EXPECT_EQ(received.records.back(), payload);
        EXPECT_EQ(received.types.back(), c.type);
    }
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get());
    zur_dt_receiver_context_destroy(context);
}

} // namespace
