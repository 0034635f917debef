// The UDP destination list: host-list texts, the own-receiver rule, the
// heartbeat, suspension on the primary and sending to every destination.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt_sender_state.h"

namespace {

using zur::test::CapturedLog;
using zur::test::HostGet;
using zur::test::HostSet;

// Before main: the receiver settings are read once per process. An up and a
// down interface come from a veth pair whose one end is left down.
const bool kInNamespace = [] {
    // Settings that are read once have to be in the environment before the first sender exists, so
    // this comes before anything that could fail or use them.
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    // The early return keeps dtup and dtdown from being created in the host's own network when no
    // private namespace can be had; the tests of the fixture are then skipped.
    if (!zur::test::EnterOwnNetworkNamespace()) return false;
    return system("ip link add dtup type veth peer name dtdown && ip addr add 10.9.0.1/24 dev dtup && "
                  "ip addr add 10.9.1.1/24 dev dtdown && ip link set dtup up") == 0;
}();

// A bound UDP socket that counts what arrives.
struct Sink {
    Sink()
    {
        // Non-blocking, so that the loop in received() ends once the queue is empty instead of
        // hanging.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero from the value initialisation, so the kernel picks a free one and
        // several sinks can live side by side in one test.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Sink() { close(fd); }
    // Takes the queued datagrams off the socket while counting them, so a second call reports just
    // what arrived since the first. A datagram without payload would make recv return 0 and end
    // the count early, which is why the tests send at least one byte.
    int received()
    {
        char buffer[512];
        int n = 0;
        // Gives datagrams on loopback 20 ms to arrive before the queue is read; a check for zero
        // arrivals needs this pause as much as a check for one.
        usleep(20000);
        while (recv(fd, buffer, sizeof(buffer), 0) > 0)
            ++n;
        return n;
    }
    int fd;
    int port;
};

// Gives a test a live UDP sender that was created while the store held no host list. A test then
// either hands a list straight to DtSetDestinations or writes it to the store, from where a later
// send picks it up.
class DtDestinations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does, with sender_ null.
        if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
        zur::test::LoadEnvStoreHost();
        setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
        // The sinks never answer, so handshake and data acknowledgement are switched off;
        // otherwise sends would wait for replies.
        setenv("ZUR_DT_WITH_UDP_HANDSHAKE", "0", 1);
        setenv("ZUR_DT_WITH_UDP_DATA_ACK", "0", 1);
        unsetenv("ZUR_DT_DISABLE_XMIT_ON_PRIMARY");
        // The store outlives a single test, so keys written by an earlier one are reset before the
        // sender is created.
        for (const char* key :
             {"ZUR_DT_UDP_RECEIVER_HOST_CSV", "ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME_TIMESTAMP",
              "LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES"})
            HostSet(key, nullptr);
        CapturedLog::install();
        sender_ = zur_dt_sender_init(0, 0, 0);
        ASSERT_NE(sender_, nullptr);
    }
    void TearDown() override
    {
        // Null after a skip or a failed creation. The log function is reset afterwards, so that
        // messages from the destruction still reach the capture.
        if (sender_) zur_dt_sender_destroy(sender_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    // Writes a destination the way a host list spells it: address ::1 with port 30100 becomes
    // "[::1]:30100". The port is printed without conversion, as the structure holds it in host
    // byte order.
    std::string Text(const zur_dt_destination& d)
    {
        char text[64] = {};
        inet_ntop(d.address.is_ipv6 ? AF_INET6 : AF_INET, d.address.address, text, sizeof(text));
        return std::string(d.address.is_ipv6 ? "[" : "") + text + (d.address.is_ipv6 ? "]" : "") + ":" +
               std::to_string(d.port);
    }
    // Keeps the sender's own order and any duplicates, so comparing with an expected list checks
    // both.
    std::vector<std::string> Destinations()
    {
        std::vector<std::string> list;
        for (uint16_t i = 0; i < sender_->num_destinations; ++i)
            list.push_back(Text(sender_->destinations[i]));
        return list;
    }
    zur_dt_sender_t* sender_ = nullptr;
};

TEST_F(DtDestinations, HostListTexts)
{
    char host[256] = {};
    // The size is one less than the zeroed array, so the text stays terminated even if the name is
    // cut off.
    gethostname(host, sizeof(host) - 1);
    const std::string me = host;
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"localhost:31000,[::1]:30100,127.0.0.1:31000",
         true,
         {"127.0.0.1:31000", "[::1]:30100", "127.0.0.1:31000"}},
        {"::1:31000", true, {"[::1]:31000"}},
        // This host's receiver: its host name or an up interface on 30100.
        {me + ":30100,10.9.0.1:30100,10.9.0.1:30101,10.9.1.1:30100",
         true,
         {"10.9.0.1:30101", "10.9.1.1:30100"}},
        {"10.9.0.1:30100", false, {}},
        {"h:0", false, {}},
        {"h:", false, {}},
        {":5", false, {}},
        {"h:65536", false, {}},
        {"[::1]5", false, {}},
        {"h:12x", false, {}},
        {"no-such-host.invalid:5", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CapturedLog::clear();
        EXPECT_EQ(zur::transport::DtSetDestinations(sender_, c.text.c_str()), c.ok);
        if (c.ok) {
            EXPECT_EQ(Destinations(), c.kept);
        }
        // Dropped after refused lists too, so that no entry of one case can turn up in the next.
        zur::transport::DtDropDestinations(sender_);
    }
    // The log is cleared at the start of each pass, so this looks at the last case: a name that
    // does not resolve fails without this message. The next call shows the contrast, a well-formed
    // list from which the own-receiver rule removes the single entry.
    EXPECT_EQ(CapturedLog::count("[sender] No remote hosts to send data to"), 0u);
    zur::transport::DtSetDestinations(sender_, "10.9.0.1:30100");
    EXPECT_EQ(CapturedLog::count("[sender] No remote hosts to send data to"), 1u);
}

// Pins the age limit of the host list at 60 seconds. A stamp 60 seconds old still counts and one
// of 61 does not, while a zero stamp or one in the future is accepted.
TEST_F(DtDestinations, HeartbeatAge)
{
    Sink sink;
    const long now = static_cast<long>(time(nullptr));
    struct Case {
        long stamp;
        bool sent;
    };
    for (const Case& c :
         {Case{now - 61, false}, Case{now - 60, true}, Case{0, true}, Case{now + 100, true}}) {
        SCOPED_TRACE(c.stamp);
        const std::string list = "127.0.0.1:" + std::to_string(sink.port);
        HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
        HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME_TIMESTAMP", std::to_string(c.stamp).c_str());
        // A new sender is created after the store is written, so destinations taken in an earlier
        // case cannot hide the effect of the present stamp.
        zur_dt_sender_destroy(sender_);
        sender_ = zur_dt_sender_init(0, 0, 0);
        ASSERT_NE(sender_, nullptr);
        EXPECT_EQ(zur_dt_sender_send_fragment_with_udp(sender_, "x", 1), c.sent);
        EXPECT_EQ(sink.received(), c.sent ? 1 : 0);
        if (!c.sent) {
            // An outdated list is also wiped from the store: the list becomes empty and both time
            // keys go to "0", not just the copy inside the sender.
            EXPECT_EQ(HostGet("ZUR_DT_UDP_RECEIVER_HOST_CSV"), "");
            EXPECT_EQ(HostGet("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME_TIMESTAMP"), "0");
            EXPECT_EQ(HostGet("ZUR_DT_UDP_RECEIVER_HOST_CSV_UPDATE_TIME"), "0");
        }
    }
}

TEST_F(DtDestinations, SuspensionOnThePrimary)
{
    Sink sink;
    // Without destinations the store is looked at every so many seconds.
    setenv("ZUR_DT_ENV_CHECK_UNCONFIGURED_SEC", "0", 1);
    // Suspension takes two things, this setting and a non-empty list of other instances. Further
    // down the list alone is emptied, and that is enough to resume.
    setenv("ZUR_DT_DISABLE_XMIT_ON_PRIMARY", "1", 1);
    HostSet("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES", "10.0.0.9:1");
    const std::string list = "127.0.0.1:" + std::to_string(sink.port);
    HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
    // A suspended send still reports success; the sink and the suspended flag are what show that
    // nothing went out.
    EXPECT_TRUE(zur_dt_sender_send_fragment_with_udp(sender_, "x", 1));
    EXPECT_EQ(sink.received(), 0);
    EXPECT_TRUE(sender_->suspended);
    HostSet("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES", "");
    sender_->sent_fragments = 0;
    EXPECT_TRUE(zur_dt_sender_send_fragment_with_udp(sender_, "x", 1));
    EXPECT_EQ(sink.received(), 1);
    EXPECT_EQ(
        CapturedLog::count("[sender] ZUR_DT_DISABLE_XMIT_ON_PRIMARY no longer effective: resuming local UDP "
                           "transmission"),
        1u);
    // SetUp does not reset this variable, so it would otherwise change how later tests in the
    // process read the store.
    unsetenv("ZUR_DT_ENV_CHECK_UNCONFIGURED_SEC");
}

// Destinations are served in list order and the first failure ends the round, so a sink before the
// broadcast entry gets the datagram and the three behind it get none.
TEST_F(DtDestinations, AFailingDestinationKeepsTheFragmentFromTheRest)
{
    Sink first;
    Sink third;
    Sink fourth;
    Sink fifth;
    // A broadcast address without SO_BROADCAST: sendto refuses it.
    const std::string list = "127.0.0.1:" + std::to_string(first.port) +
                             ",255.255.255.255:9,127.0.0.1:" + std::to_string(third.port) +
                             ",127.0.0.1:" + std::to_string(fourth.port) +
                             ",127.0.0.1:" + std::to_string(fifth.port);
    HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
    EXPECT_FALSE(zur_dt_sender_send_fragment_with_udp(sender_, "x", 1));
    // The failing entry stays in the list; a send error does not remove a destination.
    EXPECT_EQ(sender_->num_destinations, 5);
    EXPECT_EQ(first.received(), 1);
    // Counts cannot be negative, so a zero sum means that none of the three received anything.
    EXPECT_EQ(third.received() + fourth.received() + fifth.received(), 0);
    EXPECT_EQ(CapturedLog::count("[sender] Failed to send UDP datagram"), 1u);
}

TEST_F(DtDestinations, Ipv6DestinationsGoThroughASocketOfTheirFamily)
{
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Stops the test here if ::1 cannot be bound, since the port read below would then mean
    // nothing.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string list = "[::1]:" + std::to_string(ntohs(address.sin6_port));
    HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
    EXPECT_TRUE(zur_dt_sender_send_fragment_with_udp(sender_, "xyz", 3));
    usleep(20000);
    char buffer[8];
    // UDP keeps datagram boundaries, so a result of 3 shows that the whole fragment arrived as a
    // single datagram.
    EXPECT_EQ(recv(fd, buffer, sizeof(buffer), 0), 3);
    close(fd);
}

// Uses no fixture, so it also runs where no network namespace is available.
TEST(DtIpUtilities, AddressTexts)
{
    zur_ip_info_t* v4 = zur_utils_get_host_ip("10.1.2.3");
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->is_ipv6, 0u);
    // The bytes are stored in network order: 10, 1, 2, 3 read as 0a, 01, 02, 03. The caller owns
    // the returned structure and releases it with free.
    EXPECT_EQ(zur::test::Hex(v4->address, 4), "0a010203");
    free(v4);
    zur_ip_info_t* v6 = zur_utils_get_host_ip("fe80::1");
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->is_ipv6, 1u);
    free(v6);
    // The second argument selects the family, true for IPv6. Text of the other family gives null
    // and is not converted.
    EXPECT_EQ(zur_utils_get_common_in_addr("::1", false), nullptr);
    EXPECT_EQ(zur_utils_get_common_in_addr("1.2.3.4", true), nullptr);
}

} // namespace
