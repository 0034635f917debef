// The UCX transport between two workers of this process on loopback: sends
// with and without an endpoint, and messages received whole.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/loop_pump.h"
#include "transport/ucx_env.h"
#include "transport/zur_ucp_transport.h"

namespace {

struct Side {
    std::vector<int> events;
    std::vector<std::string> received;
    std::vector<std::string> failures;

    static int Callback(void* owner, int event, void* data)
    {
        auto* s = static_cast<Side*>(owner);
        s->events.push_back(event);
        if (event == ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVED) {
            auto* m = static_cast<zur_message_t*>(data);
            s->received.emplace_back(reinterpret_cast<const char*>(m), zur_message_wire_size(m));
        }
        if (event == ZUR_COMM_EVENT_UCX_OPERATION_FAILED)
            s->failures.emplace_back(static_cast<const char*>(data));
        if (event >= ZUR_COMM_EVENT_UCX_MESSAGE_SENT && event <= ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVE_FAILED)
            std::free(data);
        return 0;
    }
    int count(int event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }
};

class UcpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::UseLoopbackUcx();
        a_ = zur_create_ucp_transport(1, 0, &Side::Callback, &side_a_);
        b_ = zur_create_ucp_transport(2, 0, &Side::Callback, &side_b_);
        if (!a_ || !b_) GTEST_SKIP() << "UCX transport cannot be built on this machine";
        zur_start_ucp_transport(a_, pump_.loop());
        zur_start_ucp_transport(b_, pump_.loop());
    }
    void TearDown() override
    {
        if (a_) zur_disconnect_ucp_client(a_, true);
        if (b_) zur_disconnect_ucp_client(b_, true);
        zur_destroy_ucp_transport(a_);
        zur_destroy_ucp_transport(b_);
    }
    void Connect()
    {
        size_t length = 0;
        const void* address = zur_ucp_transport_address(b_, &length);
        ASSERT_EQ(zur_connect_ucp_client(a_, address, length, 0), 0);
        EXPECT_EQ(zur_connect_ucp_client(a_, address, length, 0), -34);
        EXPECT_EQ(side_a_.count(ZUR_COMM_EVENT_UCX_ENDPOINT_CREATED), 1);
        EXPECT_TRUE(zur_ucp_client_connected(a_));
    }
    bool Progress(const std::function<bool()>& done)
    {
        return pump_.RunUntil([&] {
            zur_ucp_transport_progress_one(a_);
            zur_ucp_transport_progress_one(b_);
            return done();
        });
    }

    zur::test::LoopPump pump_;
    Side side_a_, side_b_;
    zur_ucp_transport_t* a_ = nullptr;
    zur_ucp_transport_t* b_ = nullptr;
};

TEST_F(UcpTransportTest, SendWithoutEndpointRaisesNothing)
{
    EXPECT_EQ(zur_ucp_transport_send_message(a_, zur_message_header_only(ZUR_MESSAGE_PONG, 1)), -33);
    EXPECT_TRUE(side_a_.events.empty());
}

TEST_F(UcpTransportTest, MessagesArriveWhole)
{
    Connect();
    zur_message_t* command = zur_message_command_string(5, std::string(100000, 'x').c_str());
    const std::string expected(reinterpret_cast<const char*>(command), zur_message_wire_size(command));
    ASSERT_EQ(zur_ucp_transport_send_message(a_, command), 0);
    ASSERT_EQ(zur_ucp_transport_send_message(a_, zur_message_header_only(ZUR_MESSAGE_DATA_READY, 3)), 0);
    ASSERT_TRUE(Progress([&] { return side_b_.received.size() == 2; }));
    // A small message may complete before a large one sent earlier.
    std::sort(side_b_.received.begin(), side_b_.received.end(),
              [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
    EXPECT_EQ(side_b_.received[0], expected);
    EXPECT_EQ(side_b_.received[1].size(), 24u);
    ASSERT_TRUE(Progress([&] { return side_a_.count(ZUR_COMM_EVENT_UCX_MESSAGE_SENT) == 2; }));
}

// A bare UCP endpoint that sends any bytes as one tagged message.
class RawPeer {
public:
    explicit RawPeer(zur_ucp_transport_t* target)
    {
        ucp_params_t params{};
        params.field_mask = UCP_PARAM_FIELD_FEATURES;
        params.features = UCP_FEATURE_TAG;
        if (ucp_init(&params, nullptr, &context_) != UCS_OK) return;
        ucp_worker_params_t worker_params{};
        if (ucp_worker_create(context_, &worker_params, &worker_) != UCS_OK) return;
        size_t length = 0;
        ucp_ep_params_t ep{};
        ep.field_mask = UCP_EP_PARAM_FIELD_REMOTE_ADDRESS;
        ep.address = static_cast<const ucp_address_t*>(zur_ucp_transport_address(target, &length));
        ok_ = ucp_ep_create(worker_, &ep, &endpoint_) == UCS_OK;
    }
    ~RawPeer()
    {
        if (endpoint_) {
            ucs_status_ptr_t r = ucp_ep_close_nb(endpoint_, UCP_EP_CLOSE_MODE_FORCE);
            if (UCS_PTR_IS_PTR(r)) {
                while (ucp_request_check_status(r) == UCS_INPROGRESS)
                    ucp_worker_progress(worker_);
                ucp_request_free(r);
            }
        }
        if (worker_) ucp_worker_destroy(worker_);
        if (context_) ucp_cleanup(context_);
    }
    bool ok() const { return ok_; }
    void Send(const std::string& bytes)
    {
        bytes_ = bytes;
        request_ = ucp_tag_send_nb(endpoint_, bytes_.data(), bytes_.size(), ucp_dt_make_contig(1),
                                   ZUR_UCP_TAG, [](void*, ucs_status_t) {});
    }
    // Progresses the peer; true once its send has finished.
    bool Done()
    {
        ucp_worker_progress(worker_);
        if (!UCS_PTR_IS_PTR(request_)) return true;
        if (ucp_request_check_status(request_) == UCS_INPROGRESS) return false;
        ucp_request_free(request_);
        request_ = nullptr;
        return true;
    }

private:
    ucp_context_h context_ = nullptr;
    ucp_worker_h worker_ = nullptr;
    ucp_ep_h endpoint_ = nullptr;
    ucs_status_ptr_t request_ = nullptr;
    std::string bytes_;
    bool ok_ = false;
};

TEST_F(UcpTransportTest, ShortAndOverstatedMessagesAreRefused)
{
    zur_message_t header{};
    header.type = ZUR_MESSAGE_COMMAND;
    header.length = 100; // 24 + 100 announced
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"20 bytes", std::string(20, '\0')},
        {"COMMAND overstating its length", std::string(reinterpret_cast<const char*>(&header), 24) + "abc"},
    };
    RawPeer peer(b_);
    ASSERT_TRUE(peer.ok());
    for (const Case& c : cases) {
        side_b_.events.clear();
        side_b_.received.clear();
        peer.Send(c.bytes);
        // Refused at once (508, "Unknown status") or when a scheduled receive
        // completes (507); never delivered.
        ASSERT_TRUE(pump_.RunUntil([&] {
            peer.Done();
            zur_ucp_transport_check_scheduled_requests(b_);
            return side_b_.count(ZUR_COMM_EVENT_UCX_OPERATION_FAILED) +
                       side_b_.count(ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVE_FAILED) >
                   0;
        })) << c.name;
        if (!side_b_.failures.empty()) {
            EXPECT_EQ(side_b_.failures.back(), "Unknown status") << c.name;
        }
        EXPECT_TRUE(side_b_.received.empty()) << c.name;
        ASSERT_TRUE(pump_.RunUntil([&] { return peer.Done(); }));
    }
}

} // namespace
