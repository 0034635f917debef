// The receive context in MAD mode over the loopback verbs: one queue pair
// on the caller's thread, or one thread per pair; fragments sent into the
// receiver's queue pair arrive behind the GRH.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "transport/fake_ud_verbs.h"
#include "transport/zur_ud.h"

namespace {

using dt_test::Bytes;
using dt_test::ScopedEnv;
using dt_test::WaitFor;
using Received = dt_test::Recorder;
using zur::test::CapturedLog;
using zur::test::FakeUdVerbs;

// Fails the creation of every queue pair after the first `working` ones,
// and every one asked for on the thread named `failing_thread`.
class LimitedVerbs : public FakeUdVerbs {
public:
    explicit LimitedVerbs(int working, std::string failing_thread = "")
        : working_(working), failing_thread_(std::move(failing_thread))
    {
    }
    zur::transport::VerbsQp* createUdQp(zur::transport::VerbsPd* pd, zur::transport::VerbsCq* cq,
                                        uint32_t send_wr, uint32_t recv_wr) const override
    {
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof(name));
        if (name == failing_thread_ || created_.fetch_add(1) >= working_) return nullptr;
        return FakeUdVerbs::createUdQp(pd, cq, send_wr, recv_wr);
    }

private:
    int working_;
    std::string failing_thread_;
    mutable std::atomic<int> created_{0};
};

class UdReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        unsetenv("ZUR_DT_XMIT_MODE");
        setenv("ZUR_DT_RECEIVER_QP_IDLE_SLEEP_TIME_USEC", "1000", 1);
    }
    void TearDown() override
    {
        zur::transport::SetVerbsForTesting(nullptr);
        unsetenv("ZUR_DT_RECEIVER_QP_IDLE_SLEEP_TIME_USEC");
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    Received received_;
};

TEST_F(UdReceiverTest, OneQueuePairRunsOnTheCallersThread)
{
    LimitedVerbs verbs(100);
    zur::transport::SetVerbsForTesting(&verbs);
    dt::DTReceivers* context =
        zur_dt_receiver_context_init("fake_ud0", 1, 64, 8192, &Received::Take, &received_);
    ASSERT_NE(context, nullptr);
    std::atomic<bool> on_caller{false};
    auto run = std::async(std::launch::async, [&] {
        char name[32] = "";
        pthread_setname_np(pthread_self(), "host_caller");
        const bool result = zur_dt_receiver_run_infinitely(context);
        pthread_getname_np(pthread_self(), name, sizeof(name));
        on_caller = std::string(name) == "host_caller";
        return result;
    });
    uint32_t n = 0, *qps = nullptr;
    uint16_t lid = 0;
    uint8_t port = 0;
    ASSERT_TRUE(WaitFor([&] { return zur_dt_receiver_get_qp_stats(context, &n, &qps, &lid, &port); }));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(lid, FakeUdVerbs::kLid);
    const uint32_t qpn = qps[0];
    free(qps);

    // A sender's queue pair sends the fragments of one record.
    ud_device_t* device = ud_create("fake_ud0");
    ASSERT_NE(device, nullptr);
    ud_qp_t* tx = ud_qp_create(device, 16, 8192, 0x80010000u, false);
    ASSERT_NE(tx, nullptr);
    ASSERT_EQ(ud_qp_start_tx(tx, FakeUdVerbs::kLid, 1, qpn), 0);
    dt_test::Message m;
    m.payload = dt_test::Pattern(20000, 5);
    m.first_share = 8000;
    m.fragment_payload = 8000;
    for (const Bytes& f : dt_test::Fragments(m)) {
        ud_qp_buffer_t* b = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            ud_qp_write_release_confirmed(tx);
            return (b = ud_qp_write_get_buffer(tx)) != nullptr;
        }));
        memcpy(static_cast<uint8_t*>(b->addr) + UD_GRH_SIZE, f.data(), f.size());
        ASSERT_EQ(ud_qp_write(tx, b, static_cast<uint32_t>(f.size())), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return received_.count.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(received_.mutex);
        EXPECT_EQ(received_.records[0], m.payload);
    }
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get());
    EXPECT_TRUE(on_caller.load());
    zur_dt_receiver_context_destroy(context);
    ud_qp_stop(tx);
    ud_qp_delete(tx);
    ud_delete(device);
}

TEST_F(UdReceiverTest, ASecondQueuePairThatFailsIsReported)
{
    LimitedVerbs verbs(100, "dt_ud_recv_1");
    zur::transport::SetVerbsForTesting(&verbs);
    dt::DTReceivers* context =
        zur_dt_receiver_context_init("fake_ud0", 2, 64, 8192, &Received::Take, &received_);
    ASSERT_NE(context, nullptr);
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });
    ASSERT_TRUE(WaitFor(
        [] { return CapturedLog::count("[DT receiver][UD] [runReceiveLoop] Cannot initialize QP") == 1; }));
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get()) << "one receiver ran";
    EXPECT_EQ(CapturedLog::count("[DT receiver][UD] [run] UD Receiver #2 did not terminate properly"), 1u);
    zur_dt_receiver_context_destroy(context);
}

TEST_F(UdReceiverTest, NoQueuePairAtAllMakesRunFalse)
{
    LimitedVerbs verbs(0);
    zur::transport::SetVerbsForTesting(&verbs);
    dt::DTReceivers* context =
        zur_dt_receiver_context_init("fake_ud0", 2, 64, 8192, &Received::Take, &received_);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(zur_dt_receiver_run_infinitely(context));
    zur_dt_receiver_stop(context);
    zur_dt_receiver_context_destroy(context);
}

} // namespace
