// The transfer worker's side of the caches: a thread that creates nodes and
// ports through the creating lookups under zur_api_data_write_lock while
// the host's thread sweeps (callbacks, fan-out, releases, iteration end).
#include <atomic>
#include <cstdlib>

#include "common/paced_threads.h"

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/threads_test_support.h"

namespace {

const bool kSettings = [] {
    setenv("ZUR_FILE_WRITE_ENABLED", "0", 1);
    setenv("ZUR_EXPORT_API_DISPLAY_CACHED_DATA", "1", 1);
    return true;
}();

using fabprobe_test::InProcess;
using fabsweep::Record;

class PortCacheThreadsTest : public InProcess {};

TEST_F(PortCacheThreadsTest, CreatingLookupsOnAnotherThreadDuringSweeps)
{
    ASSERT_TRUE(kSettings);
    std::atomic<uint64_t> created{0};
    zur::test::PacedThreads worker([&](uint64_t n) {
        const uint64_t guid = 0x9000 + n % 16;
        const Record handle = Port(guid, static_cast<uint16_t>(n % 40));
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        if (collected_data_ext_t* ext = get_data_dst(Src(handle), DATA_PERMISSION_CREATE_RECEIVED)) {
            ext->collected_data->dt_received_iteration = global_context_api_export->iteration;
            created.fetch_add(1);
        }
    });
    // A few lookups during each sweep.
    fabprobe_test::SweepWithFanOut(0x9000, 30, {{0x9001, true}}, [&] { worker.Hand(20); });
    worker.Stop();
    EXPECT_GT(created.load(), 0u);
    collected_data_ext_t* ext = Ext(0x9003, 8);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 40), 30u * 4);
}

} // namespace
