// UD queue pairs on the loopback verbs stand-in, and the sender's UD path.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "transport/capture_mad.h"
#include "transport/fake_ud_verbs.h"
#include "transport/zur_dt_sender.h"
#include "transport/zur_ud.h"

namespace {

using zur::test::CapturedLog;
using zur::test::FakeUdVerbs;

class UdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::transport::SetVerbsForTesting(&verbs_);
        CapturedLog::install();
    }
    void TearDown() override
    {
        zur::transport::SetVerbsForTesting(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    FakeUdVerbs verbs_;
};

TEST_F(UdTest, DeviceAndQueuePairSizing)
{
    verbs_.max_cqe = 20000;
    EXPECT_EQ(ud_create("idle0"), nullptr);
    EXPECT_EQ(CapturedLog::count("[ud] could not find device or active port"), 1u);

    ud_device_t* device = ud_create(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ud_get_lid(device), FakeUdVerbs::kLid);
    EXPECT_EQ(ud_get_port_num(device), 1);
    struct Case {
        uint16_t buffers;
        bool receive;
        int cq_entries;
        uint32_t work_requests;
    };
    for (const Case& c :
         {Case{128, false, 9000, 1000}, Case{2000, false, 9000, 2000}, Case{128, true, 128, 1000}}) {
        ud_qp_t* qp = ud_qp_create(device, c.buffers, 216, 0x1234, c.receive);
        ASSERT_NE(qp, nullptr);
        EXPECT_EQ(verbs_.last_cq_entries, c.cq_entries);
        EXPECT_EQ(verbs_.last_max_send_wr, c.work_requests);
        EXPECT_EQ(verbs_.lastAccess(), 0x0F);
        EXPECT_EQ(ud_qp_get_qkey(qp), 0x1234u);
        ud_qp_delete(qp);
    }
    ud_delete(device);
}

TEST_F(UdTest, SendBuffersComeBackOnlyThroughReaping)
{
    ud_device_t* device = ud_create(nullptr);
    ud_qp_t* tx = ud_qp_create(device, 128, 216, 1, false);
    ASSERT_NE(tx, nullptr);
    ASSERT_EQ(ud_qp_start_tx(tx, 5, 1, 0x999), 0);
    std::vector<ud_qp_buffer_t*> taken;
    for (int i = 0; i < 128; ++i) {
        ud_qp_buffer_t* buffer = ud_qp_write_get_buffer(tx);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->index, i);
        ASSERT_EQ(ud_qp_write(tx, buffer, 216), 0);
        taken.push_back(buffer);
    }
    EXPECT_EQ(ud_qp_write_get_buffer(tx), nullptr);
    // An error completion still gives its buffer back.
    verbs_.next_send_status = 12;
    EXPECT_EQ(ud_qp_write_release_confirmed(tx), 128);
    EXPECT_EQ(ud_qp_write_get_buffer(tx), taken.back());
    ud_qp_stop(tx);
    ud_qp_delete(tx);
    ud_delete(device);
}

TEST_F(UdTest, ReceivesBehindTheGrhArea)
{
    ud_device_t* device = ud_create(nullptr);
    ud_qp_t* rx = ud_qp_create(device, 4, 216, 1, true);
    ud_qp_t* tx = ud_qp_create(device, 4, 216, 1, false);
    ASSERT_TRUE(rx && tx);
    ASSERT_EQ(ud_qp_start_rx(rx), 0);
    ASSERT_EQ(ud_qp_start_tx(tx, FakeUdVerbs::kLid, 1, ud_qp_get_qp_num(rx)), 0);
    struct Case {
        uint32_t length;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{216, true}}) {
        SCOPED_TRACE(c.length);
        CapturedLog::clear();
        ud_qp_buffer_t* out = ud_qp_write_get_buffer(tx);
        memset(static_cast<uint8_t*>(out->addr) + UD_GRH_SIZE, 0x5c, 216);
        ASSERT_EQ(ud_qp_write(tx, out, c.length), 0);
        ud_qp_write_release_confirmed(tx);
        ud_qp_buffer_t* in = ud_qp_read_ex(rx, false);
        EXPECT_EQ(in != nullptr, c.accepted);
        if (in) {
            EXPECT_EQ(in->byte_len, c.length + UD_GRH_SIZE);
            EXPECT_EQ(in->src_qp, ud_qp_get_qp_num(tx));
            EXPECT_EQ(in->slid, FakeUdVerbs::kLid);
            EXPECT_EQ(static_cast<uint8_t*>(in->addr)[UD_GRH_SIZE], 0x5c);
            EXPECT_EQ(ud_qp_read_release(rx, in), 0);
        } else {
            EXPECT_EQ(CapturedLog::count("[ud] failed ibv_poll_cq(): rwc.byte_len is too small (40 bytes"),
                      1u);
        }
    }
    ud_qp_stop(tx);
    ud_qp_delete(tx);
    ud_qp_delete(rx);
    ud_delete(device);
}

TEST_F(UdTest, InterruptEndsABlockedBatchReadQuietly)
{
    ud_device_t* device = ud_create(nullptr);
    ud_qp_t* rx = ud_qp_create(device, 8, 216, 1, true);
    ASSERT_EQ(ud_qp_start_rx(rx), 0);
    CapturedLog::clear();
    std::atomic<int> result{1};
    std::thread reader([&] {
        ud_qp_buffer_t* out[8];
        result = ud_qp_read_multi(rx, out, 8, 100);
    });
    ud_qp_interrupt_read(rx);
    reader.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(CapturedLog::matching("status").empty());
    ud_qp_delete(rx);
    ud_delete(device);
}

// The sender's UD path: more fragments than send buffers, then a failing post.
TEST_F(UdTest, SenderSendsEveryFragmentOverUd)
{
    zur::test::CaptureMad mad;
    zur::transport::SetDtMadForTesting(&mad);
    setenv("ZUR_DT_WITH_UDP_HANDSHAKE", "0", 1);
    setenv("ZUR_DT_WITH_UDP_DATA_ACK", "0", 1);
    setenv("ZUR_DT_ENABLE_UD", "1", 1);
    unsetenv("ZUR_DT_XMIT_MODE");

    ud_device_t* device = ud_create(nullptr);
    ud_qp_t* rx = ud_qp_create(device, 1024, 216, 0x80010000, true);
    ASSERT_EQ(ud_qp_start_rx(rx), 0);
    zur_dt_sender_t* sender =
        zur_dt_sender_init(FakeUdVerbs::kLid, static_cast<int>(ud_qp_get_qp_num(rx)), 0);
    ASSERT_NE(sender, nullptr);

    std::vector<uint8_t> payload(113 + 299 * 189, 0x33);
    zur_dt_message_context_t context{};
    context.buffer = payload.data();
    context.buffer_size = payload.size();
    EXPECT_EQ(zur_dt_sender_send_with_ud(sender, &context), 0);
    int received = 0;
    while (ud_qp_buffer_t* in = ud_qp_read_ex(rx, false)) {
        const uint8_t* datagram = static_cast<uint8_t*>(in->addr) + UD_GRH_SIZE;
        EXPECT_EQ(in->byte_len, 216u + UD_GRH_SIZE);
        EXPECT_EQ(datagram[2], received == 0 ? 'F' : 'D');
        ++received;
        ud_qp_read_release(rx, in);
    }
    EXPECT_EQ(received, 300);
    EXPECT_EQ(context.buffer, payload.data());

    verbs_.send_post_error = 22;
    CapturedLog::clear();
    EXPECT_EQ(zur_dt_sender_send_with_ud(sender, &context), -1);
    EXPECT_EQ(CapturedLog::count("[sender] [zur_dt_sender_send_with_ud] cannot send buffer (err=22)"), 300u);

    zur_dt_sender_destroy(sender);
    ud_qp_delete(rx);
    ud_delete(device);
    unsetenv("ZUR_DT_ENABLE_UD");
    zur::transport::SetDtMadForTesting(nullptr);
}

} // namespace
