// Schema retry over UDP with the clean-up thread running for real: a schema
// that misses one fragment is NACKed, the Python sender resends what the
// NACK names, and the schema is acknowledged.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "common/run_command.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"

namespace {

using dt_test::Recorder;
using dt_test::ScopedEnv;
using dt_test::WaitFor;
using zur::test::CapturedLog;

// Runs a whole schema retry between a receiver context in this process and a Python sender started
// as a child process. The receiver loop lives on an async thread while the test's thread writes a
// JSON script for the sender, waits for it to exit and compares the replies it printed. The
// recorder then shows the rebuilt text, and the captured log shows that the gap was filled by a
// retransmission. The context must be stopped before the loop's result is collected, and destroyed
// only after that.
TEST(SchemaRetrySlowTest, AMissingFragmentIsAskedForAndTheSchemaAcknowledged)
{
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const uint16_t port = zur::test::FreeLoopbackPort();
    ScopedEnv mode("ZUR_DT_XMIT_MODE", "UDP");
    ScopedEnv receiver_port("ZUR_DT_UDP_RECEIVER_PORT", std::to_string(port).c_str());
    ScopedEnv timeout("ZUR_DT_RECEIVER_TIMEOUT_SEC", "3600");
    ScopedEnv retry("ZUR_DT_ENABLE_SCHEMA_RETRY", "1");
    ScopedEnv heartbeat("ZUR_DT_STALE_FRAGMENTS_CLEANUP_HEARTBEAT", "1");
    Recorder recorder;
    dt::DTReceivers* context = zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Recorder::Take, &recorder);
    ASSERT_NE(context, nullptr);
    // The run call holds its thread until the context is stopped, so it gets one of its own.
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });

    // 600 bytes: 100 in the first fragment, five data fragments; #1 is not sent.
    const dt_test::Bytes text = dt_test::Pattern(600, 4);
    std::string hex;
    for (uint8_t c : text) {
        static const char* digits = "0123456789abcdef";
        // High nibble first, two digits a byte: 0x4d becomes "4d".
        hex += digits[c >> 4], hex += digits[c & 15];
    }
    // The hash 77 is 0x4d, which the expected replies below carry low byte first as 4d000000.
    const std::string spec =
        "{\"port\": " + std::to_string(port) +
        ", \"wait\": 60, \"expect\": 3, \"resend_on_nack\": true, \"messages\": [{\"guid\": 1, "
        "\"port\": 1, \"hash\": 77, \"type\": 1, \"kind\": 1, \"ts\": 1, \"schema_id\": "
        "\"00000000000000000000000000000001\", \"payload\": \"" +
        hex +
        "\", \"first_share\": 100, \"fragment\": 100, \"sender\": \"127.0.0.1\", \"ack_port\": "
        "true, \"order\": [\"F\", 0, 2, 3, 4]}]}";
    const std::string file = ::testing::TempDir() + "dt_retry_" + std::to_string(getpid()) + ".json";
    std::ofstream(file) << spec;
    const std::string output = zur::test::RunCommand("/usr/bin/python3 " + std::string(ZUR_TEST_SOURCE_DIR) +
                                                     "/tests/fakes/dt_sender.py < " + file);
    unlink(file.c_str());
    // Handshake, the NACK of index 1, the schema acknowledgement.
    EXPECT_NE(output.find("\"010100000000\", \"03014d00000001000000000000000100"
                          "00000000000000000000000000000001"
                          "01000100\", \"04014d00000001000000000000000100"
                          "00000000000000000000000000000001\""),
              std::string::npos)
        << output;
    // The callback runs on the receiver's side, so the record is waited for and then read under
    // the recorder's mutex.
    ASSERT_TRUE(WaitFor([&] { return recorder.count.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.records[0], text);
    }
    EXPECT_EQ(
        CapturedLog::count("[defragment] [SCHEMA RETRY] RECEIVED retransmitted fragment #1 (NACK count: 1, "
                           "progress: 5/5)"),
        1u);
    // Without the stop, run.get() would block, since the loop would still be running.
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get());
    zur_dt_receiver_context_destroy(context);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

} // namespace
