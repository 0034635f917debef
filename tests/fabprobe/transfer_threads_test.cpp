// The transfer worker's side: kind-1 data callbacks on another thread make
// new nodes and ports and write their pages while the host's thread sweeps
// (callbacks, fan-out, releases, iteration end).
#include <atomic>
#include <cstdlib>
#include <thread>

#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/threads_test_support.h"
#include "fabprobe/transfer_test_support.h"

namespace {

const bool kSettings = [] {
    setenv("ZUR_FILE_WRITE_ENABLED", "0", 1);
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    return true;
}();

using fabprobe_test::InProcess;
using fabsweep::Record;

class TransferThreadsTest : public InProcess {};

TEST_F(TransferThreadsTest, DataCallbacksOnAnotherThreadDuringSweeps)
{
    ASSERT_TRUE(kSettings);
    dt::ReceiverCallback data = dt::Receiver::getInstance().getDataCallback(dt::MSG_TYPE_PORT_COUNTERS);
    ASSERT_NE(data, nullptr);
    uint8_t id[16];
    memcpy(id, global_context_api_export->counters_schema_id, sizeof(id));
    zur_api_context_t* writer = create_event_context(0xfeed);
    const std::vector<uint8_t> block = fabprobe_test::CutRecord(writer, 0x5a);
    zur_api_destroy_context(writer);
    ASSERT_FALSE(block.empty());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread worker([&] {
        // Half the nodes are swept by the host too, half only arrive here.
        for (uint64_t n = 0; !stop.load() || n < 200; ++n) {
            const uint64_t guid = 0xa000 + n % 32;
            if (data(guid, static_cast<uint16_t>(1 + n % 10), id, n, static_cast<uint32_t>(block.size()),
                     block.data()))
                written.fetch_add(1);
        }
    });
    fabprobe_test::SweepWithFanOut(0xa000, 30, {});
    stop = true;
    worker.join();
    EXPECT_GT(written.load(), 0u);
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, 0xa01f, DATA_PERMISSION_READ);
    ASSERT_NE(node, nullptr) << "a node only the transfer made";
    EXPECT_NE(get_data_per_port(node, 10, DATA_PERMISSION_READ), nullptr);
}

} // namespace
