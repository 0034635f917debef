// Service-record mode of the communicator: the connection job driven run by
// run against a stand-in subnet administrator whose records carry the UCX
// address of a peer worker in this process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "transport/fake_subnet_admin.h"
#include "transport/fake_ud_verbs.h"
#include "transport/loop_pump.h"
#include "transport/ucx_env.h"
#include "transport/zur_comm_service_record.h"
#include "transport/zur_communicator.h"
#include "transport/zur_communicator_state.h"
#include "transport/zur_ucp_transport.h"

namespace {

using zur::test::CapturedLog;
using zur::test::FakeSubnetAdmin;

int IgnoreEvents(void*, int, void* data)
{
    (void)data;
    return 0;
}

class CommServiceRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::UseLoopbackUcx();
        setenv("UCX_TLS", "tcp", 1);
        unsetenv("ZUR_SR_ALLOWED_GIDS");
        sa_.ca = "fake_ud0";
        zur::transport::SetSaUmadForTesting(&sa_);
        zur::transport::SetVerbsForTesting(&verbs_);
        CapturedLog::install();
        std::snprintf(client_id_.host_name, sizeof(client_id_.host_name), "testhost");
        peer_ = zur_create_ucp_transport(77, 0, IgnoreEvents, nullptr);
        if (!peer_) GTEST_SKIP() << "no UCX worker on this machine";
        const void* address = zur_ucp_transport_address(peer_, &address_length_);
        if (address_length_ > 63)
            GTEST_SKIP() << "the UCX worker address (" << address_length_
                         << " bytes) does not fit a service record";
        address_.assign(static_cast<const uint8_t*>(address),
                        static_cast<const uint8_t*>(address) + address_length_);
    }
    void TearDown() override
    {
        if (c_) zur_destroy_communicator(c_);
        if (peer_) zur_destroy_ucp_transport(peer_);
        zur::transport::SetSaUmadForTesting(nullptr);
        zur::transport::SetVerbsForTesting(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    zur_communicator_t* Make(const char* suffix = nullptr)
    {
        c_ = zur_create_communicator(&client_id_, 0, 0, "fake_ud0:1", suffix, pump_.loop(), false);
        return c_;
    }
    std::vector<uint8_t> Record(uint64_t id, const std::string& name, uint64_t gid_low)
    {
        return FakeSubnetAdmin::Record(id, name, address_, gid_low);
    }
    size_t Connects(int index, int total)
    {
        return CapturedLog::count("Sending ZUR_MESSAGE_CLIENT_CONNECT to sr [" + std::to_string(index) + "/" +
                                  std::to_string(total) + "]");
    }

    FakeSubnetAdmin sa_;
    zur::test::FakeUdVerbs verbs_;
    zur::test::LoopPump pump_;
    zur_client_id_t client_id_{};
    zur_communicator_t* c_ = nullptr;
    zur_ucp_transport_t* peer_ = nullptr;
    size_t address_length_ = 0;
    std::vector<uint8_t> address_;
};

TEST_F(CommServiceRecordTest, ServiceNameFollowsTheSuffix)
{
    ASSERT_NE(Make("x"), nullptr);
    EXPECT_EQ(CapturedLog::count("service record dev_name:fake_ud0 port:1 service_name:Telvane_aggregator_x"),
              1u);
    zur_destroy_communicator(c_);
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(CapturedLog::count("service record dev_name:fake_ud0 port:1 service_name:Telvane_aggregator"),
              1u);
}

TEST_F(CommServiceRecordTest, RecordsAreTriedInOrderUntilOneIsAccepted)
{
    sa_.table = {Record(1, "Telvane_aggregator", 0x100), Record(2, "Telvane_aggregator_x", 0x200),
                 Record(3, "Telvane_aggregator", 0x300)};
    ASSERT_NE(Make(), nullptr);
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(CapturedLog::count(
                  "[comm] pre-connect; local RDMA port is ACTIVE (dev=fake_ud0 port=1 state=PORT_ACTIVE)"),
              1u);
    EXPECT_EQ(CapturedLog::count("Sr query done: num_of_records 2"), 1u);
    EXPECT_EQ(Connects(1, 2), 1u);
    EXPECT_EQ(CapturedLog::count("[comm] connecting to the service record of ServiceGID fe80::100"), 1u);
    // An attempt under way is waited for.
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(Connects(1, 2), 1u);

    on_message_client_connect_rejected(nullptr, c_);
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(Connects(2, 2), 1u);
    // After the last record the next run queries again.
    on_message_client_connect_rejected(nullptr, c_);
    const int sends = sa_.sends;
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(sa_.sends, sends + 1);
    EXPECT_EQ(Connects(1, 2), 2u);

    on_message_client_connect_accepted(nullptr, c_);
    EXPECT_TRUE(zur_communicator_is_connected(c_));
    EXPECT_EQ(CapturedLog::count("[comm] connection accepted; local RDMA port is ACTIVE (dev=fake_ud0 port=1 "
                                 "state=PORT_ACTIVE)"),
              1u);
    EXPECT_EQ(CapturedLog::count(
                  "[comm] pre-connect; local RDMA port is ACTIVE (dev=fake_ud0 port=1 state=PORT_ACTIVE)"),
              1u);
}

TEST_F(CommServiceRecordTest, RecordsThatCannotBeTriedCountAsRejected)
{
    std::vector<uint8_t> oversized = Record(1, "Telvane_aggregator", 0x100);
    oversized[112] = 64;
    sa_.table = {oversized, Record(2, "Telvane_aggregator", 0x200), Record(3, "Telvane_aggregator", 0x300)};
    setenv("ZUR_SR_ALLOWED_GIDS", "fe80::300", 1);
    ASSERT_NE(Make(), nullptr);
    // The oversized record is skipped without stopping the loop.
    EXPECT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(CapturedLog::count("ep_size 64 exceeds service record data bounds (63)"), 1u);
    EXPECT_EQ(Connects(1, 3), 0u);
    // An unlisted ServiceGID is skipped too; the listed one is tried.
    EXPECT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(CapturedLog::count("[comm] service record with ServiceGID fe80::200 is not in sr-allowed-gids"),
              1u);
    EXPECT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(Connects(3, 3), 1u);
    unsetenv("ZUR_SR_ALLOWED_GIDS");
}

TEST_F(CommServiceRecordTest, NoRecordAndStrayAnswers)
{
    sa_.table = {Record(1, "someone_else", 0x100)};
    ASSERT_NE(Make(), nullptr);
    EXPECT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(
        CapturedLog::count("Unable to find service record:Telvane_aggregator on device:fake_ud0 port:1, will "
                           "try bit later..."),
        1u);
    // A rejection without an attempt changes nothing.
    on_message_client_connect_rejected(nullptr, c_);
    EXPECT_EQ(CapturedLog::count("[comm] Unable to try next service record: no connection data"), 1u);
    EXPECT_FALSE(zur_communicator_is_connected(c_));
}

} // namespace
