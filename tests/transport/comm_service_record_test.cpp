// Service-record mode of the communicator: the connection job driven run by
// run against a stand-in subnet administrator whose records carry the UCX
// address of a peer worker in this process, or of fake aggregators that
// answer CLIENT_CONNECT by script.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "transport/aggregator_run.h"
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

// What both suites share: the stand-in SA and verbs behind their seams, the
// log captured, and a communicator in service-record mode on "fake_ud0:1".
class ServiceRecordModeTest : public ::testing::Test {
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
    }
    void TearDown() override
    {
        if (c_) zur_destroy_communicator(c_);
        c_ = nullptr;
        zur::transport::SetSaUmadForTesting(nullptr);
        zur::transport::SetVerbsForTesting(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    zur_communicator_t* Make(const char* suffix = nullptr)
    {
        c_ = zur_create_communicator(&client_id_, 0, 0, "fake_ud0:1", suffix, pump_.loop(), false);
        return c_;
    }
    static size_t Connects(int index, int total)
    {
        return CapturedLog::count("Sending ZUR_MESSAGE_CLIENT_CONNECT to sr [" + std::to_string(index) + "/" +
                                  std::to_string(total) + "]");
    }

    FakeSubnetAdmin sa_;
    zur::test::FakeUdVerbs verbs_;
    zur::test::LoopPump pump_;
    zur_client_id_t client_id_{};
    zur_communicator_t* c_ = nullptr;
};

class CommServiceRecordTest : public ServiceRecordModeTest {
protected:
    void SetUp() override
    {
        ServiceRecordModeTest::SetUp();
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
        ServiceRecordModeTest::TearDown();
        if (peer_) zur_destroy_ucp_transport(peer_);
    }
    std::vector<uint8_t> Record(uint64_t id, const std::string& name, uint64_t gid_low)
    {
        return FakeSubnetAdmin::Record(id, name, address_, gid_low);
    }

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

// The same job against fake aggregator processes: each publishes its worker
// address, which the test puts into the stand-in SA's records, and answers
// the collector's CLIENT_CONNECT over UCX. The job runs are driven directly;
// only the UCX transport is started on the loop, so no job slot interferes.
class CommServiceRecordAggregatorTest : public ServiceRecordModeTest {
protected:
    using Aggregator = zur::test::ServiceRecordAggregator;

    void SetUp() override
    {
        ServiceRecordModeTest::SetUp();
        char pattern[] = "/tmp/zur_sr_aggregator_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        ServiceRecordModeTest::TearDown();
        aggregators_.clear();
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }

    // Starts a fake with `steps`; its address, or empty with a skip reason.
    std::vector<uint8_t> Start(const std::string& name, const std::vector<std::string>& steps)
    {
        aggregators_.push_back(std::make_unique<Aggregator>(dir_ + "/" + name, steps));
        std::vector<uint8_t> address = aggregators_.back()->address(pump_);
        published_.push_back(address.size());
        if (address.empty())
            skip_ = "the fake aggregator published no address";
        else if (address.size() > 63)
            skip_ = "the fake aggregator's worker address (" + std::to_string(address.size()) +
                    " bytes) does not fit a service record";
        return address;
    }
    std::string Output(size_t i) { return aggregators_[i]->output(pump_); }
    bool MakeAndStart()
    {
        if (!Make()) return false;
        zur_start_ucp_transport(c_->ucp, pump_.loop());
        zur_ucp_transport_address(c_->ucp, &own_);
        return true;
    }
    static std::vector<uint8_t> Record(uint64_t id, const std::vector<uint8_t>& data, uint64_t gid_low)
    {
        return FakeSubnetAdmin::Record(id, "Telvane_aggregator", data, gid_low);
    }
    bool WaitForLog(const std::string& text, size_t count)
    {
        return pump_.RunUntil([&] { return CapturedLog::count(text) >= count; }, std::chrono::seconds(20));
    }
    bool WaitConnected()
    {
        return pump_.RunUntil([&] { return zur_communicator_is_connected(c_); }, std::chrono::seconds(20));
    }
    // Destroys the communicator: the fakes waiting in "until-closed" end.
    void Drop()
    {
        zur_destroy_communicator(c_);
        c_ = nullptr;
    }
    static std::string Answered(size_t address_length, const char* answer)
    {
        return "client connect testhost:0 address=" + std::to_string(address_length) + " " + answer + "\n";
    }
    // Two fakes published as records 1 and 2 (with their scripts); the first
    // run connects to the first, which rejects.
    void FirstOfTwoRejects(const std::vector<std::string>& first, const std::vector<std::string>& second)
    {
        const std::vector<uint8_t> a = Start("a", first);
        const std::vector<uint8_t> b = Start("b", second);
        if (!skip_.empty()) return;
        sa_.table = {Record(1, a, 0x100), Record(2, b, 0x200)};
        ASSERT_TRUE(MakeAndStart());
        ASSERT_TRUE(sr_connect_async(c_));
        ASSERT_TRUE(WaitForLog(kRejected, 1));
    }
    // The first line of fake i: the size of its address.
    std::string Published(size_t i) const { return "address " + std::to_string(published_[i]) + "\n"; }
    static void Touch(const std::string& path) { std::fclose(std::fopen(path.c_str(), "w")); }

    static constexpr const char* kRejected = "[comm] Connection attempt was rejected by aggregator";
    std::string dir_;
    size_t own_ = 0; // the length of the collector's worker address
    std::vector<size_t> published_;
    std::string skip_;
    std::vector<std::unique_ptr<Aggregator>> aggregators_;
};

TEST_F(CommServiceRecordAggregatorTest, AcceptedAtOnce)
{
    const std::vector<uint8_t> a = Start("a", {"connect", "accept", "until-closed"});
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    sa_.table = {Record(1, a, 0x100)};
    ASSERT_TRUE(MakeAndStart());
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(Connects(1, 1), 1u);
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(CapturedLog::count("[comm] connection attempt was accepted by aggregator"), 1u);
    EXPECT_EQ(CapturedLog::count(kRejected), 0u);
    Drop();
    EXPECT_EQ(Output(0), Published(0) + Answered(own_, "accepted") + "closed 1\n");
}

// A rejecting aggregator that goes away later: unless the collector closed
// its endpoint to it before connecting to the next record, that endpoint
// lingers and its failure is taken for one of the new link.
TEST_F(CommServiceRecordAggregatorTest, RejectedThenTheNextRecordAccepts)
{
    const std::string go = dir_ + "/go";
    FirstOfTwoRejects({"connect", "reject", "until-file", go}, {"connect", "accept", "until-closed"});
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(zur_communicator_is_connected(c_));
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(Connects(2, 2), 1u);
    ASSERT_TRUE(WaitConnected());
    Touch(go);
    EXPECT_EQ(Output(0), Published(0) + Answered(own_, "rejected") + "file\n");
    // The first aggregator's worker is gone; the link to the second stays.
    pump_.RunFor(std::chrono::seconds(1));
    EXPECT_TRUE(zur_communicator_is_connected(c_));
    EXPECT_EQ(CapturedLog::count_prefix("[comm] UCX operation failed"), 0u);
    Drop();
    EXPECT_EQ(Output(1), Published(1) + Answered(own_, "accepted") + "closed 1\n");
}

TEST_F(CommServiceRecordAggregatorTest, AllRejectedQueriesAgainAfterTheLast)
{
    const std::string go = dir_ + "/go";
    FirstOfTwoRejects({"connect", "reject", "connect", "accept", "until-closed"},
                      {"connect", "reject", "until-file", go});
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(sr_connect_async(c_));
    ASSERT_TRUE(WaitForLog(kRejected, 2));
    EXPECT_EQ(CapturedLog::count("[comm] sr_connection_try_next_sr: all sr were tried, make cleanup"), 1u);
    const int sends = sa_.sends;
    ASSERT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(sa_.sends, sends + 1);
    EXPECT_EQ(Connects(1, 2), 2u);
    ASSERT_TRUE(WaitConnected());
    Touch(go);
    EXPECT_EQ(Output(1), Published(1) + Answered(own_, "rejected") + "file\n");
    pump_.RunFor(std::chrono::seconds(1));
    EXPECT_TRUE(zur_communicator_is_connected(c_));
    Drop();
    EXPECT_EQ(Output(0),
              Published(0) + Answered(own_, "rejected") + Answered(own_, "accepted") + "closed 1\n");
}

// A length byte of 64 cannot be an address: logged, counted as rejected, and
// the loop goes on to the next record, whose address padded to exactly 63
// bytes is taken.
TEST_F(CommServiceRecordAggregatorTest, DataLengthOf64IsSkippedAnd63IsTaken)
{
    const std::vector<uint8_t> a = Start("a", {"connect", "accept", "until-closed"});
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    std::vector<uint8_t> oversized = Record(1, a, 0x100);
    oversized[112] = 64;
    std::vector<uint8_t> padded = a;
    padded.resize(63, 0);
    sa_.table = {oversized, Record(2, padded, 0x200)};
    ASSERT_EQ(sa_.table[1][112], 63);
    ASSERT_TRUE(MakeAndStart());
    EXPECT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(CapturedLog::count("ep_size 64 exceeds service record data bounds (63)"), 1u);
    EXPECT_EQ(Connects(1, 2), 0u);
    EXPECT_TRUE(sr_connect_async(c_));
    EXPECT_EQ(Connects(2, 2), 1u);
    EXPECT_EQ(CapturedLog::count("[ucp] Connecting remote UCP client with address size 63, crc 0"), 1u);
    ASSERT_TRUE(WaitConnected());
    Drop();
    EXPECT_EQ(Output(0), Published(0) + Answered(own_, "accepted") + "closed 1\n");
}

} // namespace
