// A four-plane aggregated port rebuilt at every iteration end while the
// transfer worker's kind-1 data callbacks make and fill other nodes on
// another thread; the aggregated record against the Python reference of
// the saturating-sum rules.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fabprobe/export_api/fabprobe_link_diag.h"
#include "fabprobe/export_api/fabprobe_topology.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/threads_test_support.h"

namespace {

// Initialised at namespace scope, so the settings are made before a fixture runs; the first test
// asserts that this succeeded.
const bool kSettings = fabprobe_test::ReceiverWithoutFiles();

using fabprobe_test::InProcess;
using fabsweep::Record;
using nlohmann::json;

class AggregatedThreadsTest : public InProcess {};

TEST_F(AggregatedThreadsTest, PlanesAggregateWhileRecordsArrive)
{
    ASSERT_TRUE(kSettings);
    fabprobe_test::KindOneSender sender(0xd000, 16, 4, 100, 0x3c);
    ASSERT_TRUE(sender.running());

    const uint64_t kPlane = 0xc800;
    // The handle is keyed by the system image GUID at offset 16 and the aggregated port number at
    // offset 26. That GUID equals the first plane's, so the port number 9 and the port kind keep
    // the two apart.
    Record aggregated = fabsweep::PortHandle(kPlane, 9, 1, 0, 4);
    aggregated.Put<uint64_t>(16, kPlane);
    aggregated.Put<uint16_t>(26, 9);
    // The aggregated callback takes a plain array of handles, so the four plane handles are laid
    // end to end and cast at the call.
    std::vector<uint8_t> planes;
    for (uint64_t k = 0; k < 4; ++k) {
        const Record plane = fabsweep::PortHandle(kPlane + k, 1);
        planes.insert(planes.end(), plane.data(), plane.data() + plane.size());
    }
    json spec = {{"fields", {{"symbol_error_counter", 16}, {"port_xmit_wait", 32}, {"plr_codes_loss", 64}}},
                 {"planes", json::array()}};
    const uint64_t sweeps = 20;
    for (uint64_t sweep = 1; sweep <= sweeps; ++sweep) {
        sender.Hand(5); // sent during this sweep
        NewIteration(sweep * 1000);
        // Emptied at the start of each sweep, so after the loop the reference sees the last
        // sweep's planes, which is the state the cache is compared with.
        spec["planes"] = json::array();
        for (uint64_t k = 0; k < 4; ++k) {
            // The cast wraps: in sweep 20 plane 0 has 100000 - 65536 = 34464. The four planes then
            // sum to 137862, which does not fit 16 bits. The spec is given the wrapped value, the
            // same one the record holds.
            const uint16_t symbols = static_cast<uint16_t>(sweep * 5000 + k);
            const uint32_t wait = static_cast<uint32_t>(sweep * 100 + k);
            Record counters(60);
            counters.Put<uint16_t>(20, symbols);
            counters.Put<uint32_t>(56, wait);
            const Record plane = fabsweep::PortHandle(kPlane + k, 1);
            on_port_counters(Src(plane), counters.data());
            ppcnt_plr_counters plr{};
            plr.plr_codes_loss_low = static_cast<uint32_t>(sweep + k);
            on_plr_counters(Src(plane), &plr);
            spec["planes"].push_back(
                {{"symbol_error_counter", symbols}, {"port_xmit_wait", wait}, {"plr_codes_loss", sweep + k}});
        }
        // Called once the four planes hold this sweep's counters and before the iteration end that
        // rebuilds the aggregate from them.
        on_aggregated_port(Src(aggregated), reinterpret_cast<const counters_src_t*>(planes.data()), 4);
        fabsweep::SkipMap skip;
        export_api_end(skip);
    }
    // Stopped after the last iteration, so the other thread can overlap the whole loop, and before
    // the cache is inspected.
    EXPECT_GT(sender.Stop(), 0u);

    const fabprobe_test::Result reference = fabprobe_test::Run(
        "/usr/bin/python3 " +
        fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/aggregated_reference.py") + " " +
        fabprobe_test::Quote(spec.dump()));
    ASSERT_EQ(reference.status, 0) << reference.output;
    const json expected = json::parse(reference.output);
    // The cache is shared with the transfer worker, so the lookups and the reads through the
    // returned pointers stay under its lock.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    collected_data_ext_t* ext = get_data_dst(Src(aggregated), DATA_PERMISSION_READ);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(Get<uint16_t>(ext->pm_counters, 20), expected["symbol_error_counter"].get<uint64_t>());
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 56), expected["port_xmit_wait"].get<uint64_t>());
    EXPECT_EQ(Row<uint64_t>(ext->zur_plr_counters, "zur_plr_counters", "plr_codes_loss"),
              expected["plr_codes_loss"].get<uint64_t>());
    // 0xd00f is 0xd000 + 15, the last of 16 consecutive GUIDs counted from the sender's first
    // argument. This thread reported nothing for it.
    EXPECT_NE(get_data_per_guid(ZUR_PORT_DATA_PORTS, 0xd00f, DATA_PERMISSION_READ), nullptr)
        << "a node only the transfer made";
}

// An iteration end's write of a node's previous data and the transfer
// worker's lookup of it for a node it makes, made to overlap: the worker
// holds zur_api_data_write_lock and looks up once the write is done, or after
// a short wait if the write waits for the lock. The flags are relaxed, so
// under ThreadSanitizer only that lock orders the two.
TEST_F(AggregatedThreadsTest, PreviousDataWrittenWhileTheTransferLooksItUp)
{
    const Record counters(60);
    // A new GUID per round, so the previous-data entry checked at the end cannot be left over from
    // an earlier round.
    for (uint64_t guid = 0xe1000000; guid < 0xe1000003; ++guid) {
        SCOPED_TRACE(guid);
        on_port_counters(Src(Port(guid, 1)), counters.data());
        collected_data_t* port = nullptr;
        {
            // The scope releases the lock before the worker starts. Held any longer, it would keep
            // the worker from setting the holding flag, and the wait below would run into its
            // deadline.
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            port = get_data_per_port(get_data_per_guid(ZUR_PORT_DATA_PORTS, guid, DATA_PERMISSION_READ), 1,
                                     DATA_PERMISSION_READ);
        }
        ASSERT_NE(port, nullptr);
        std::atomic<bool> holding{false};
        std::atomic<bool> written{false};
        std::thread worker([&] {
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            holding.store(true, std::memory_order_relaxed);
            // If the write needs the lock held here, the written flag cannot be set until this
            // thread lets go. The 200 ms limit breaks that circle; without it both threads would
            // wait forever.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (!written.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            zur_api_context_t* context = create_event_context(guid);
            EXPECT_NE(context, nullptr);
            zur_api_destroy_context(context);
        });
        // Bounded, so that a worker that never gets the lock does not spin this thread forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holding.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        update_data_record(guid, 1, port);
        written.store(true, std::memory_order_relaxed);
        // Joined before the lock is taken again: joining while holding it would hang if the worker
        // still had to acquire it.
        worker.join();
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        EXPECT_EQ(global_context_api_export->guid_to_prev_data_map->count(guid), 1u);
    }
}

} // namespace
