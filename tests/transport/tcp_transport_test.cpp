// TCP control channel over 127.0.0.1: framing of split and header-only
// messages, the payload cap, one client at a time and the peer allow list.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/loop_pump.h"
#include "transport/zur_tcp_transport.h"

namespace {

using namespace std::chrono_literals;

struct Recorder {
    std::vector<int> events;
    std::vector<std::string> messages; // wire bytes of each event 4
    std::string peer;
    zur_tcp_transport_t* transport = nullptr;
    bool drop_on_loss = true;

    static int Callback(void* owner, int event, void* data)
    {
        auto* r = static_cast<Recorder*>(owner);
        r->events.push_back(event);
        if (event == ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED) r->peer = static_cast<const char*>(data);
        if (event == ZUR_COMM_EVENT_TCP_MESSAGE_RECEIVED) {
            auto* m = static_cast<const zur_message_t*>(data);
            r->messages.emplace_back(reinterpret_cast<const char*>(m), zur_message_wire_size(m));
        }
        if (event == ZUR_COMM_EVENT_TCP_CONNECTION_LOST && r->drop_on_loss)
            zur_disconnect_tcp_client(r->transport);
        return 0;
    }
    int count(int event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }
};

// A blocking client socket, optionally bound to a local loopback address.
int Connect(uint16_t port, const char* from = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Header(uint16_t type, uint32_t length)
{
    zur_message_t header{};
    header.type = type;
    header.length = length;
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

class TcpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        transport_ = zur_create_tcp_transport(0, 42, &Recorder::Callback, &recorder_);
        ASSERT_NE(transport_, nullptr);
        recorder_.transport = transport_;
        port_ = zur_tcp_transport_local_port(transport_);
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        for (int fd : clients_)
            close(fd);
        zur_destroy_tcp_transport(transport_);
    }
    void Start() { zur_start_tcp_transport(transport_, pump_.loop()); }
    int Client(const char* from = nullptr)
    {
        const int fd = Connect(port_, from);
        if (fd >= 0) clients_.push_back(fd);
        return fd;
    }
    bool Accepted(size_t n = 1)
    {
        return pump_.RunUntil(
            [&] { return recorder_.count(ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED) >= int(n); });
    }
    // True when the peer sees the connection closed.
    bool ClosedByPeer(int fd)
    {
        char byte;
        bool closed = false;
        pump_.RunUntil([&] {
            const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
            closed = n == 0 || (n < 0 && errno != EAGAIN);
            return closed;
        });
        return closed;
    }

    zur::test::LoopPump pump_;
    Recorder recorder_;
    zur_tcp_transport_t* transport_ = nullptr;
    uint16_t port_ = 0;
    std::vector<int> clients_;
};

TEST_F(TcpTransportTest, FramingTable)
{
    const std::string command_payload =
        std::string(8, '\x07') + std::string(70000, 'c') + std::string(1, '\0');
    const std::string command = Header(ZUR_MESSAGE_COMMAND, command_payload.size()) + command_payload;
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // written one after another
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"header in two segments",
         {Header(ZUR_MESSAGE_PING, 0x00010005).substr(0, 10),
          Header(ZUR_MESSAGE_PING, 0x00010005).substr(10)},
         {Header(ZUR_MESSAGE_PING, 0x00010005)}},
        {"header-only type with a length, then another message",
         {Header(ZUR_MESSAGE_GET_REMOTE_PAGES, 77) + Header(ZUR_MESSAGE_DATA_RETRIEVED, 3)},
         {Header(ZUR_MESSAGE_GET_REMOTE_PAGES, 77), Header(ZUR_MESSAGE_DATA_RETRIEVED, 3)}},
        {"large payload in pieces",
         {command.substr(0, 30), command.substr(30, 40000), command.substr(40030)},
         {command}},
    };
    Start();
    const int fd = Client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Accepted());
    EXPECT_EQ(recorder_.peer, "127.0.0.1");
    for (const Case& c : cases) {
        recorder_.messages.clear();
        for (const std::string& piece : c.pieces) {
            ASSERT_EQ(send(fd, piece.data(), piece.size(), 0), ssize_t(piece.size())) << c.name;
            // Let the transport see each piece on its own.
            pump_.RunFor(20ms);
        }
        ASSERT_TRUE(pump_.RunUntil([&] { return recorder_.messages.size() >= c.expected.size(); })) << c.name;
        pump_.RunFor(20ms);
        EXPECT_EQ(recorder_.messages, c.expected) << c.name;
    }
    EXPECT_EQ(recorder_.count(ZUR_COMM_EVENT_TCP_CONNECTION_LOST), 0);
}

TEST_F(TcpTransportTest, PayloadAboveTheCapDropsThePeer)
{
    Start();
    const int fd = Client();
    ASSERT_TRUE(Accepted());
    const std::string header = Header(ZUR_MESSAGE_DATA_SCHEMA, ZUR_MESSAGE_MAX_PAYLOAD + 1);
    ASSERT_EQ(send(fd, header.data(), header.size(), 0), 24);
    ASSERT_TRUE(pump_.RunUntil([&] { return recorder_.count(ZUR_COMM_EVENT_TCP_CONNECTION_LOST) == 1; }));
    EXPECT_TRUE(recorder_.messages.empty());
    EXPECT_TRUE(ClosedByPeer(fd));
    EXPECT_FALSE(zur_tcp_transport_client_is_connected(transport_));
}

TEST_F(TcpTransportTest, SecondClientIsRefusedAndTheFirstStays)
{
    Start();
    const int first = Client();
    ASSERT_TRUE(Accepted());
    const int second = Client();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(ClosedByPeer(second));
    EXPECT_EQ(recorder_.count(ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED), 1);

    zur_message_t* pong = zur_message_header_only(ZUR_MESSAGE_PONG, 5);
    EXPECT_EQ(zur_send_tcp_message(transport_, pong), 0);
    std::free(pong);
    char bytes[24];
    ASSERT_EQ(recv(first, bytes, sizeof(bytes), MSG_WAITALL), 24);
    EXPECT_EQ(std::string(bytes, 24), Header(ZUR_MESSAGE_PONG, 5));

    // The peer closing is reported once; the next aggregator may connect.
    close(first);
    clients_.erase(clients_.begin());
    ASSERT_TRUE(pump_.RunUntil([&] { return recorder_.count(ZUR_COMM_EVENT_TCP_CONNECTION_LOST) == 1; }));
    ASSERT_GE(Client(), 0);
    EXPECT_TRUE(Accepted(2));
}

TEST_F(TcpTransportTest, SendWithoutClientWritesNothing)
{
    zur_message_t* ping = zur_message_header_only(ZUR_MESSAGE_PONG, 1);
    EXPECT_EQ(zur_send_tcp_message(transport_, ping), -1);
    std::free(ping);
}

TEST_F(TcpTransportTest, AllowListRefusesOtherPeersWithoutAnEvent)
{
    zur_tcp_transport_set_allowed_peers(transport_, "127.0.0.1/32");
    Start();
    const int stranger = Client("127.0.0.2");
    if (stranger < 0) GTEST_SKIP() << "cannot bind a client to 127.0.0.2";
    EXPECT_TRUE(ClosedByPeer(stranger));
    EXPECT_TRUE(recorder_.events.empty());
    ASSERT_GE(Client("127.0.0.1"), 0);
    EXPECT_TRUE(Accepted());
}

} // namespace
