// The transfer worker's side: kind-1 data callbacks on another thread make
// new nodes and ports and write their pages while the host's thread sweeps
// (callbacks, fan-out, releases, iteration end).
#include <atomic>
#include <cstdlib>
#include <thread>

#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/fabprobe_in_process.h"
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
    Record pc(60);
    for (uint64_t sweep = 1; sweep <= 30; ++sweep) {
        fabsweep::Scope scope;
        if (sweep % 3 == 0)
            for (uint64_t g = 0xa000; g < 0xa010; g += 2)
                scope[g] = {1, 2, 3};
        init_iter_pm_plugin(sweep * 1000, scope);
        for (uint64_t g = 0xa000; g < 0xa010; ++g) {
            for (uint16_t p = 1; p <= 8; ++p) {
                pc.Put<uint32_t>(40, static_cast<uint32_t>(sweep));
                on_port_counters(Src(Port(g, p)), pc.data());
            }
            on_general_info(g, fabsweep::GeneralInfoRecord().data());
            on_port_temperature(g, 40);
        }
        fabsweep::SkipMap skip;
        export_api_end(skip);
    }
    stop = true;
    worker.join();
    EXPECT_GT(written.load(), 0u);
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, 0xa01f, DATA_PERMISSION_READ);
    ASSERT_NE(node, nullptr) << "a node only the transfer made";
    EXPECT_NE(get_data_per_port(node, 10, DATA_PERMISSION_READ), nullptr);
}

} // namespace
