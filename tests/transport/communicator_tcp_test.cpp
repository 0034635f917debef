// The communicator in TCP control mode against a raw TCP peer written in
// Python (socket and struct only): HANDSHAKE, PING/PONG, SYNC_PING/SYNC_PONG
// with the offset proposal, an unexpected message, a truncated SYNC_PING.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>
#include <string>

#include "common/zur_timestamp.h"
#include "data/page_test_support.h"
#include "transport/loop_pump.h"
#include "transport/ucx_env.h"
#include "transport/zur_communicator.h"
#include "transport/zur_tcp_transport.h"

namespace {

// Every scripted peer connects to the communicator's port (argv[1]) and
// reads whole messages.
const std::string kConnect = R"PY(
import socket, struct, sys, time
port = int(sys.argv[1])
s = socket.create_connection(('127.0.0.1', port), timeout=10)
def recv_exact(n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError
        b += c
    return b
)PY";

const std::string kPeer = kConnect + R"PY(
def header(t, length, sid=99):
    return struct.pack('<H6xQI4x', t, sid, length)
def read_msg():
    h = recv_exact(24)
    t, sid, length = struct.unpack('<H6xQI4x', h)
    has = 27502 <= t <= 27521 and (0xF87A5 >> (t - 27502)) & 1
    return t, sid, length, recv_exact(length) if has else b''
t, sid, length, p = read_msg()
v = struct.unpack('<6I', p)
print('handshake', t, length, ' '.join('%d.%d.%d' % (x & 0xFF, (x >> 8) & 0xFF, x >> 16) for x in v[1:]))
print('self_id set', sid != 0)
s.sendall(header(27500, 0x00010005))
t, sid, length, p = read_msg()
print('pong', t, length)
# An unexpected PONG keeps the link; header-only type with a length.
s.sendall(header(27501, 7) + header(27500, 9))
t, sid, length, p = read_msg()
print('pong', t, length)
before = time.time()
s.sendall(header(27518, 32) + struct.pack('<HHIQqQ', 3, 1, 0, 0xABCDEF, 1234, 77))
t, sid, length, p = read_msg()
seq, z0, z1, echo, rx, tx = struct.unpack('<HHIQQQ', p)
print('sync_pong', t, length, seq, hex(echo), rx <= tx, abs(rx / 1e6 - before) < 5)
s.sendall(header(27518, 31) + b'\0' * 31)
try:
    print('closed', s.recv(1) == b'')
except ConnectionResetError:
    print('closed', True)
)PY";

class CommunicatorTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::UseLoopbackUcx();
        client_id_.port = 0;
        std::snprintf(client_id_.host_name, sizeof(client_id_.host_name), "testhost");
    }
    void TearDown() override { zur_timestamp_offset_release(ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC); }

    // Runs the Python peer against `communicator` while the loop turns.
    std::string RunPeer(zur_communicator_t* communicator)
    {
        const std::string port = std::to_string(zur_communicator_tcp_port(communicator));
        auto peer = std::async(std::launch::async, [&] { return zur::test::RunPython(kPeer, port); });
        pump_.RunUntil([&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       std::chrono::seconds(30));
        return peer.get();
    }

    zur::test::LoopPump pump_;
    zur_client_id_t client_id_{};
};

// A port the system picks: the communicator needs a nonzero port for TCP
// control mode, so take a free one first.
uint16_t FreePort()
{
    zur_tcp_transport_t* probe = zur_create_tcp_transport(0, 0, nullptr, nullptr);
    const uint16_t port = zur_tcp_transport_local_port(probe);
    zur_destroy_tcp_transport(probe);
    return port;
}

TEST_F(CommunicatorTcpTest, ControlMessagesOverTcp)
{
    zur_communicator_t* c = nullptr;
    for (int attempt = 0; attempt < 5 && !c; ++attempt)
        c = zur_create_communicator(&client_id_, FreePort(), 0, nullptr, nullptr, pump_.loop(), false);
    ASSERT_NE(c, nullptr);
    zur_communicator_set_clock_sync_enabled(c, true);
    zur_start_communicator(c, pump_.loop());
    const int64_t offset_before = zur_timestamp_get_offset();

    const std::string output = RunPeer(c);
    const std::string expected = "handshake 27509 24 1.5.0 1.5.0 1.5.0 1.7.0 1.13.1\n"
                                 "self_id set True\n"
                                 "pong 27501 5\n"
                                 "pong 27501 9\n"
                                 "sync_pong 27519 32 3 0xabcdef True True\n"
                                 "closed True\n";
    EXPECT_EQ(output, expected);
    EXPECT_EQ(zur_timestamp_offset_get_owner(), ZUR_TIMESTAMP_OFFSET_OWNER_CLOCK_SYNC);
    EXPECT_EQ(zur_timestamp_get_offset(), 1234);
    zur_clock_sync_state_t state{};
    uint64_t recorded = 0;
    zur_clock_sync_state_snapshot(&state, &recorded);
    EXPECT_EQ(state.peer_value, 77u);
    EXPECT_FALSE(zur_comm_tcp_client_is_connected(c));
    zur_timestamp_set_offset(offset_before);
    zur_destroy_communicator(c);
}

const std::string kQuietPeer = kConnect + R"PY(
hs = recv_exact(48)
# With clock sync off a SYNC_PING, even a truncated one, gets no answer and
# keeps the link; the PING after it is answered.
s.sendall(struct.pack('<H6xQI4x', 27518, 0, 31) + b'\0' * 31)
s.sendall(struct.pack('<H6xQI4x', 27500, 0, 4))
t, sid, length = struct.unpack('<H6xQI4x', recv_exact(24))
print(t, length)
)PY";

TEST_F(CommunicatorTcpTest, ClockSyncOffIgnoresSyncPing)
{
    zur_communicator_t* c = nullptr;
    for (int attempt = 0; attempt < 5 && !c; ++attempt)
        c = zur_create_communicator(&client_id_, FreePort(), 0, nullptr, nullptr, pump_.loop(), false);
    ASSERT_NE(c, nullptr);
    zur_start_communicator(c, pump_.loop());
    const std::string port = std::to_string(zur_communicator_tcp_port(c));
    auto peer = std::async(std::launch::async, [&] { return zur::test::RunPython(kQuietPeer, port); });
    pump_.RunUntil([&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   std::chrono::seconds(30));
    EXPECT_EQ(peer.get(), "27501 4\n");
    zur_destroy_communicator(c);
}

TEST(ClockSyncProposalTest, BitZeroClearIsOnlyRecorded)
{
    zur::test::UseLoopbackUcx();
    zur_client_id_t id{};
    zur_communicator_t* c = zur_create_communicator(&id, 0, 0, nullptr, nullptr, nullptr, false);
    ASSERT_NE(c, nullptr);
    const int64_t before = zur_timestamp_get_offset();
    zur_message_sync_ping_t ping{};
    ping.flags = 0;
    ping.offset_usec = 5555;
    ping.peer_value = 12;
    EXPECT_EQ(zur_communicator_apply_clock_sync_proposal(c, &ping), 0);
    EXPECT_EQ(zur_timestamp_get_offset(), before);
    zur_clock_sync_state_t state{};
    uint64_t recorded = 0;
    zur_clock_sync_state_snapshot(&state, &recorded);
    EXPECT_EQ(state.proposed_offset_usec, 5555);
    EXPECT_EQ(state.peer_value, 12u);
    // Another owner holds the offset: refused.
    ASSERT_TRUE(zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_IPC));
    ping.flags = 1;
    EXPECT_EQ(zur_communicator_apply_clock_sync_proposal(c, &ping), 2);
    EXPECT_EQ(zur_timestamp_get_offset(), before);
    zur_timestamp_offset_release(ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
    zur_destroy_communicator(c);
}

} // namespace

namespace {

int Handler(const zur_message_t*, void*)
{
    return 0;
}

TEST(CommunicatorHandlersTest, RegistrationTable)
{
    zur::test::UseLoopbackUcx();
    zur_client_id_t id{};
    zur_communicator_t* c = zur_create_communicator(&id, 0, 0, nullptr, nullptr, nullptr, false);
    ASSERT_NE(c, nullptr);
    struct Case {
        uint32_t type;
        bool expected;
    };
    const Case cases[] = {
        {27499, false},                      // below the range
        {27522, false},                      // above it
        {ZUR_MESSAGE_PING, false},           // taken by the communicator itself
        {ZUR_MESSAGE_COMMAND, true},         // free
        {ZUR_MESSAGE_COMMAND, false},        // a second COMMAND handler: the first stays
        {ZUR_MESSAGE_GET_DATA_SCHEMA, true}, // free
    };
    for (const Case& k : cases)
        EXPECT_EQ(zur_communicator_set_message_handler(c, k.type, Handler, nullptr), k.expected) << k.type;
    auto callback = [](const void*, void*) {};
    EXPECT_FALSE(zur_communicator_set_event_handler(c, 1, callback, nullptr));
    EXPECT_TRUE(zur_communicator_set_event_handler(c, 0, callback, nullptr));
    EXPECT_FALSE(zur_communicator_set_event_handler(c, 0, callback, nullptr));
    zur_destroy_communicator(c);
}

} // namespace

namespace {

const std::string kReleasePeer = kConnect + R"PY(
recv_exact(48)
# DATA_RETRIEVED for page 0 (lock word 0), then PING: both handled.
s.sendall(struct.pack('<H6xQI4x', 27506, 0, 0) + struct.pack('<H6xQI4x', 27500, 0, 1))
print(struct.unpack('<H6xQI4x', recv_exact(24))[0])
# DATA_RETRIEVED for an index nobody has: the peer is dropped.
s.sendall(struct.pack('<H6xQI4x', 27506, 0, 9))
try:
    print('closed', s.recv(1) == b'')
except ConnectionResetError:
    print('closed', True)
)PY";

class CommunicatorPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::UseLoopbackUcx();
        for (int attempt = 0; attempt < 5 && !c_; ++attempt)
            c_ = zur_create_communicator(&id_, FreePort(), 0, nullptr, nullptr, pump_.loop(), false);
        ASSERT_NE(c_, nullptr);
        zur_page_allocation_t allocation{};
        page_ = zur_create_data_page(0, 4096, &allocation);
        ASSERT_TRUE(zur_communicator_register_data_page(c_, page_));
        zur_communicator_set_event_handler(
            c_, 0, [](const void*, void* user) { ++*static_cast<int*>(user); }, &released_);
        zur_start_communicator(c_, pump_.loop());
    }
    void TearDown() override
    {
        zur_destroy_communicator(c_);
        zur_destroy_data_page(page_);
    }
    zur::test::LoopPump pump_;
    zur_client_id_t id_{};
    zur_communicator_t* c_ = nullptr;
    zur_data_page_t* page_ = nullptr;
    int released_ = 0;
};

TEST_F(CommunicatorPagesTest, ReleaseAtZeroStaysZeroAndWakesProviders)
{
    const std::string port = std::to_string(zur_communicator_tcp_port(c_));
    auto peer = std::async(std::launch::async, [&] { return zur::test::RunPython(kReleasePeer, port); });
    pump_.RunUntil([&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   std::chrono::seconds(30));
    EXPECT_EQ(peer.get(), "27501\nclosed True\n");
    EXPECT_EQ(zur_data_page_lock_load(page_), 0u);
    EXPECT_EQ(released_, 1);
}

TEST_F(CommunicatorPagesTest, AFailedAnnouncementOnAFeedThreadDropsThePeerOnTheLoop)
{
    zur_data_page_lock_store(page_, 5);
    // No endpoint: the send fails at once, on the feed's thread.
    int status = 0;
    std::thread feed([&] { status = zur_communicator_send_data_page(c_, page_); });
    feed.join();
    EXPECT_NE(status, 0);
    // The drop (which resets every lock word) waits for the loop.
    EXPECT_EQ(zur_data_page_lock_load(page_), 5u);
    EXPECT_TRUE(pump_.RunUntil([&] { return zur_data_page_lock_load(page_) == 0; }));
    zur_data_page_t other{};
    EXPECT_EQ(zur_communicator_send_data_page(c_, &other), 45);
}

} // namespace
