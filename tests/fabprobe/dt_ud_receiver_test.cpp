// The receive context in MAD mode over the loopback verbs: one queue pair
// on the caller's thread, or one thread per pair; fragments sent into the
// receiver's queue pair arrive behind the GRH, captured vendor MADs behind
// the GRH and their MAD header.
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
#include "transport/capture_mad.h"
#include "transport/fake_ud_verbs.h"
#include "transport/zur_dt_mad.h"
#include "transport/zur_dt_sender.h"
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
    // With the default empty name, the count is the only limit for threads that have a name.
    explicit LimitedVerbs(int working, std::string failing_thread = "")
        : working_(working), failing_thread_(std::move(failing_thread))
    {
    }
    zur::transport::VerbsQp* createUdQp(zur::transport::VerbsPd* pd, zur::transport::VerbsCq* cq,
                                        uint32_t send_wr, uint32_t recv_wr) const override
    {
        // Linux thread names take at most 16 bytes with the terminator, so the buffer is large
        // enough.
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // The name is tested first, so a thread refused by name does not use up the count.
        // fetch_add returns the value before the increment: with a limit of 0 the first call
        // already fails, and with 100 calls 0 to 99 pass.
        if (name == failing_thread_ || created_.fetch_add(1) >= working_) return nullptr;
        return FakeUdVerbs::createUdQp(pd, cq, send_wr, recv_wr);
    }

private:
    int working_;
    std::string failing_thread_;
    // Mutable because createUdQp is const, and atomic because receiver threads may create their
    // pairs at the same time.
    mutable std::atomic<int> created_{0};
};

class UdReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        // These tests use the mode that applies when none is set, so a value from the environment
        // must not leak in.
        unsetenv("ZUR_DT_XMIT_MODE");
        setenv("ZUR_DT_RECEIVER_QP_IDLE_SLEEP_TIME_USEC", "1000", 1);
    }
    void TearDown() override
    {
        // The verbs object is a local of the test body and no longer exists here, so the pointer
        // to it is dropped before the next test.
        zur::transport::SetVerbsForTesting(nullptr);
        unsetenv("ZUR_DT_RECEIVER_QP_IDLE_SLEEP_TIME_USEC");
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    Received received_;
};

// A sender's queue pair on the fake device, sending datagrams to one QP.
class UdSender {
public:
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so
    // failures are noted with EXPECT and the later steps are guarded by null checks.
    explicit UdSender(uint32_t qpn)
    {
        device_ = ud_create("fake_ud0");
        EXPECT_NE(device_, nullptr);
        tx_ = device_ ? ud_qp_create(device_, 16, 8192, 0x80010000u, false) : nullptr;
        EXPECT_NE(tx_, nullptr);
        if (tx_) {
            EXPECT_EQ(ud_qp_start_tx(tx_, FakeUdVerbs::kLid, 1, qpn), 0);
        }
    }
    // Taken down in reverse order of creation: the queue pair is stopped, then deleted, and the
    // device it was made on goes last.
    ~UdSender()
    {
        if (tx_) {
            ud_qp_stop(tx_);
            ud_qp_delete(tx_);
        }
        if (device_) ud_delete(device_);
    }
    void send(const Bytes& datagram)
    {
        ud_qp_buffer_t* b = nullptr;
        // The queue pair has a limited set of buffers, so those of confirmed sends are given back
        // on every try until one is free.
        ASSERT_TRUE(WaitFor([&] {
            ud_qp_write_release_confirmed(tx_);
            return (b = ud_qp_write_get_buffer(tx_)) != nullptr;
        }));
        // The datagram starts behind the room kept for the GRH, while the length passed to the
        // write leaves that room out.
        memcpy(static_cast<uint8_t*>(b->addr) + UD_GRH_SIZE, datagram.data(), datagram.size());
        ASSERT_EQ(ud_qp_write(tx_, b, static_cast<uint32_t>(datagram.size())), 0);
    }

private:
    ud_device_t* device_ = nullptr;
    ud_qp_t* tx_ = nullptr;
};

// The number of the one queue pair of a running context.
uint32_t OneQueuePair(dt::DTReceivers* context)
{
    // The numbers are available only once the running context has made its queue pair, so this
    // waits for them. A result of 0 means failure, which callers must check before sending.
    uint32_t n = 0, *qps = nullptr;
    uint16_t lid = 0;
    uint8_t port = 0;
    if (!WaitFor([&] { return zur_dt_receiver_get_qp_stats(context, &n, &qps, &lid, &port); })) return 0;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(lid, FakeUdVerbs::kLid);
    const uint32_t qpn = n ? qps[0] : 0;
    // The array of numbers belongs to the caller and is released with free.
    free(qps);
    return qpn;
}

TEST_F(UdReceiverTest, OneQueuePairRunsOnTheCallersThread)
{
    // A limit of 100 is far above the one pair made here, so no creation fails.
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
        // The name is read again after the run, so the thread must come back under the name its
        // caller gave it.
        on_caller = std::string(name) == "host_caller";
        return result;
    });
    const uint32_t qpn = OneQueuePair(context);
    ASSERT_NE(qpn, 0u);

    // A sender's queue pair sends the fragments of one record.
    {
        UdSender tx(qpn);
        dt_test::Message m;
        // Three fragments: 8000 bytes in the first, then 8000 and 4000. Each leaves room for its
        // header in the 8192-byte buffers.
        m.payload = dt_test::Pattern(20000, 5);
        m.first_share = 8000;
        m.fragment_payload = 8000;
        for (const Bytes& f : dt_test::Fragments(m))
            tx.send(f);
        ASSERT_TRUE(WaitFor([&] { return received_.count.load() == 1; }));
        std::lock_guard<std::mutex> lock(received_.mutex);
        EXPECT_EQ(received_.records[0], m.payload);
    }
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get());
    EXPECT_TRUE(on_caller.load());
    zur_dt_receiver_context_destroy(context);
}

TEST_F(UdReceiverTest, CapturedVendorMadsArriveBehindTheGrh)
{
    // The transfer sender in MAD mode builds the MADs; they are captured and
    // sent into the receiver's queue pair, where each arrives behind the GRH
    // and the 40-byte vendor MAD header.
    zur::test::CaptureMad mad;
    // The capture is installed before the sender is created and removed only after the sender is
    // destroyed.
    zur::transport::SetDtMadForTesting(&mad);
    // The MADs are only captured and no receiver exists yet, so nothing could answer a handshake
    // or acknowledge data.
    ScopedEnv handshake("ZUR_DT_WITH_UDP_HANDSHAKE", "0");
    ScopedEnv data_ack("ZUR_DT_WITH_UDP_DATA_ACK", "0");
    zur_dt_sender_t* sender = zur_dt_sender_init(7, 0x48, 0);
    ASSERT_NE(sender, nullptr);
    const Bytes payload = dt_test::Pattern(1000, 9);
    zur_dt_message_context_t message{};
    message.node_guid = 0x77;
    message.port_num = 2;
    message.type = DT_MSG_TYPE_DATA;
    message.buffer = const_cast<uint8_t*>(payload.data());
    message.buffer_size = payload.size();
    ASSERT_EQ(zur_dt_sender_send_with_umads(sender, &message), 0);
    zur_dt_sender_destroy(sender);
    zur::transport::SetDtMadForTesting(nullptr);
    const std::vector<zur::test::SentMad> sent = mad.sent();
    // At least three MADs are needed for the reversed order to put a fragment between the first
    // and the last.
    ASSERT_GT(sent.size(), 2u);

    LimitedVerbs verbs(100);
    zur::transport::SetVerbsForTesting(&verbs);
    dt::DTReceivers* context =
        zur_dt_receiver_context_init("fake_ud0", 1, 64, 8192, &Received::Take, &received_);
    ASSERT_NE(context, nullptr);
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });
    const uint32_t qpn = OneQueuePair(context);
    ASSERT_NE(qpn, 0u);
    {
        UdSender tx(qpn);
        // A MAD cut inside its fragment header is refused, not read past.
        tx.send(Bytes(sent[0].mad.begin(), sent[0].mad.begin() + 40 + 20));
        // Of the 60 bytes sent, 40 are the MAD header, which leaves the 20 that the log line
        // names. Waiting here shows the refusal came before any valid fragment was sent.
        ASSERT_TRUE(WaitFor([&] {
            return CapturedLog::count("[defragment] datagram of 20B is shorter than its " +
                                      std::to_string(ZUR_DT_FIRST_HEADER_SIZE) + "B first fragment header") ==
                   1;
        }));
        // The MADs in reverse order, the first one twice.
        tx.send(sent[0].mad);
        // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0
        // without wrapping. The first MAD therefore goes out at the start and again at the very
        // end.
        for (size_t i = sent.size(); i-- > 0;)
            tx.send(sent[i].mad);
        ASSERT_TRUE(WaitFor([&] { return received_.count.load() >= 1; }));
    }
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get());
    zur_dt_receiver_context_destroy(context);
    std::lock_guard<std::mutex> lock(received_.mutex);
    // Counted after the run has ended, so a second record caused by the repeated MAD would show up
    // here.
    ASSERT_EQ(received_.records.size(), 1u);
    EXPECT_EQ(received_.records[0], payload);
}

TEST_F(UdReceiverTest, ASecondQueuePairThatFailsIsReported)
{
    // Only the second receiver's thread bears this name; numbering starts at 0 there, while the
    // log line below calls it #2.
    LimitedVerbs verbs(100, "dt_ud_recv_1");
    zur::transport::SetVerbsForTesting(&verbs);
    dt::DTReceivers* context =
        zur_dt_receiver_context_init("fake_ud0", 2, 64, 8192, &Received::Take, &received_);
    ASSERT_NE(context, nullptr);
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });
    // The stop must wait for this line, or the run could end before the second thread had tried to
    // make its pair.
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
    // With no receiver left the run returns by itself, so it needs no thread of its own and no
    // stop to end it.
    EXPECT_FALSE(zur_dt_receiver_run_infinitely(context));
    // Stopping a context whose run has already returned is part of what is tested.
    zur_dt_receiver_stop(context);
    zur_dt_receiver_context_destroy(context);
}

} // namespace
