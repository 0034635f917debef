// The communicator against the fake aggregator over UCX on loopback: pages
// announced once and again after a drop, each fed page read by the peer with
// ucp_get and released, and the SHUTDOWN exchange.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/page_test_support.h"
#include "transport/aggregator_run.h"
#include "transport/ucx_env.h"
#include "transport/zur_communicator.h"
#include "transport/zur_tcp_transport.h"

namespace {

uint16_t FreePort()
{
    zur_tcp_transport_t* probe = zur_create_tcp_transport(0, 0, nullptr, nullptr);
    const uint16_t port = zur_tcp_transport_local_port(probe);
    zur_destroy_tcp_transport(probe);
    return port;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CommunicatorUcxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::UseLoopbackUcx();
        std::snprintf(client_id_.host_name, sizeof(client_id_.host_name), "testhost");
        for (int attempt = 0; attempt < 5 && !c_; ++attempt)
            c_ = zur_create_communicator(&client_id_, FreePort(), 0, nullptr, nullptr, pump_.loop(), true);
        if (!c_) GTEST_SKIP() << "no communicator (UCX) on this machine";
        for (int i = 0; i < 2; ++i) {
            zur_page_allocation_t allocation{};
            pages_[i] = zur_create_data_page(0, 8192, &allocation);
            std::memset(reinterpret_cast<char*>(pages_[i]) + ZUR_DATA_PAGE_HEADER_SIZE, 'a' + i,
                        8192 - ZUR_DATA_PAGE_HEADER_SIZE);
            ASSERT_TRUE(zur_communicator_register_data_page(c_, pages_[i]));
        }
        zur_communicator_set_event_handler(
            c_, 0, [](const void*, void* user) { ++*static_cast<std::atomic<int>*>(user); }, &released_);
        zur_start_communicator(c_, pump_.loop());
        char pattern[] = "/tmp/zur_aggregator_XXXXXX";
        out_ = mkdtemp(pattern);
    }
    void TearDown() override
    {
        zur_destroy_communicator(c_);
        for (zur_data_page_t* page : pages_)
            if (page) zur_destroy_data_page(page);
        if (!out_.empty()) std::system(("rm -rf " + out_).c_str());
    }
    // Raises the lock word and announces `page`, as the feed does.
    void Feed(zur_data_page_t* page)
    {
        zur_data_page_lock_raise(page);
        ASSERT_EQ(zur_communicator_send_data_page(c_, page), 0);
    }

    zur::test::LoopPump pump_;
    zur_client_id_t client_id_{};
    zur_communicator_t* c_ = nullptr;
    zur_data_page_t* pages_[2] = {};
    std::atomic<int> released_{0};
    std::string out_;
};

TEST_F(CommunicatorUcxTest, PagesAnnouncedReadAndReleased)
{
    bool fed = false;
    zur_data_page_lock_store(pages_[1], 0);
    const std::string output = zur::test::RunAggregator(
        pump_, zur_communicator_tcp_port(c_), {"pages", "2", "ready", "2", "shutdown", "bye"}, out_, [&] {
            if (!fed && zur_communicator_is_connected(c_)) {
                fed = true;
                Feed(pages_[0]);
                Feed(pages_[1]);
            }
        });
    EXPECT_EQ(output, "handshake 1.7.0 1.5.0 1.5.0 1.5.0 1.7.0 1.13.1\n"
                      "ucp address 0\n"
                      "page 0 size=56+K page_size=8192 announced=0\n"
                      "page 1 size=56+K page_size=8192 announced=0\n"
                      "ready 0\n"
                      "ready 1\n"
                      "shutdown completed\n"
                      "closed 1\n");
    for (int i = 0; i < 2; ++i) {
        const std::string read = ReadFile(out_ + "/page_" + std::to_string(i) + "_0.bin");
        ASSERT_EQ(read.size(), 8192u);
        // The peer read the page while its lock word was raised.
        std::string expected(reinterpret_cast<const char*>(pages_[i]), 8192);
        zur_data_page_t header;
        std::memcpy(&header, expected.data(), sizeof(header));
        header.lock = 1;
        std::memcpy(expected.data(), &header, sizeof(header));
        EXPECT_EQ(read, expected) << i;
        EXPECT_EQ(zur_data_page_lock_load(pages_[i]), 0u);
    }
    EXPECT_EQ(released_.load(), 2);
    EXPECT_FALSE(zur_communicator_is_connected(c_));
    EXPECT_FALSE(zur_comm_tcp_client_is_connected(c_));
}

TEST_F(CommunicatorUcxTest, PagesAreAnnouncedAgainAfterADrop)
{
    std::string first = zur::test::RunAggregator(pump_, zur_communicator_tcp_port(c_), {"pages", "2"}, out_);
    EXPECT_NE(first.find("page 1 "), std::string::npos) << first;
    // The fake went away: the TCP loss drops the peer and clears the flags.
    ASSERT_TRUE(pump_.RunUntil([&] { return !zur_comm_tcp_client_is_connected(c_); }));
    EXPECT_FALSE(zur_communicator_is_connected(c_));
    std::string second = zur::test::RunAggregator(pump_, zur_communicator_tcp_port(c_), {"pages", "2"}, out_);
    EXPECT_NE(second.find("page 0 "), std::string::npos) << second;
    EXPECT_NE(second.find("page 1 "), std::string::npos) << second;
}

} // namespace
