// The transfer worker's side: kind-1 data callbacks on another thread make
// new nodes and ports and write their pages while the host's thread sweeps
// (callbacks, fan-out, releases, iteration end).
#include <cstdlib>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/threads_test_support.h"

namespace {

const bool kSettings = fabprobe_test::ReceiverWithoutFiles();

using fabprobe_test::InProcess;
using fabsweep::Record;

class TransferThreadsTest : public InProcess {};

TEST_F(TransferThreadsTest, DataCallbacksOnAnotherThreadDuringSweeps)
{
    ASSERT_TRUE(kSettings);
    // Half the nodes are swept by the host too, half only arrive here.
    fabprobe_test::KindOneSender sender(0xa000, 32, 10, 200, 0x5a);
    ASSERT_TRUE(sender.running());
    // A few records during each sweep.
    fabprobe_test::SweepWithFanOut(0xa000, 30, {}, [&] { sender.Hand(8); });
    const uint64_t written = sender.Stop();
    EXPECT_GT(written, 0u);
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, 0xa01f, DATA_PERMISSION_READ);
    ASSERT_NE(node, nullptr) << "a node only the transfer made";
    EXPECT_NE(get_data_per_port(node, 10, DATA_PERMISSION_READ), nullptr);
}

} // namespace
