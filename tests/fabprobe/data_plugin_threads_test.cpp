// The cable, PCI and switch caches under concurrent use: a reader walks them the way
// the direct CSV serializer does (zur_api_data_write_lock, then one plug-in
// lock at a time) and a transfer thread plays the receiver's worker, while
// the host sweeps, prunes, shuts the plug-ins down and starts them again.
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include "common/paced_threads.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace {

using fabprobe_test::InProcess;

class DataPluginThreadsTest : public InProcess {};

// Sums every record's timestamp, so each byte read is used.
uint64_t WalkCaches()
{
    uint64_t sum = 0;
    std::lock_guard<std::mutex> write(zur_api_data_write_lock);
    {
        std::lock_guard<std::mutex> lock(*export_api_get_cable_mutex());
        if (cableinfo_context_t* ctx = export_api_get_cable_context())
            for (auto& [type, guids] : *ctx->type_to_guid_data)
                for (auto& [guid, ports] : *guids)
                    if (ports)
                        for (auto& [port, record] : *ports)
                            if (record) sum += record->timestamp + static_cast<uint8_t>(record->Vendor[0]);
    }
    {
        std::lock_guard<std::mutex> lock(*export_api_get_pci_mutex());
        if (pci_info_context_t* ctx = export_api_get_pci_context())
            for (auto& [guid, nodes] : *ctx->guid_to_ports_data)
                for (auto& [node, depths] : *nodes)
                    for (auto& [depth, indexes] : *depths)
                        for (auto& [index, record] : *indexes)
                            sum += record->timestamp + record->fber_coef;
    }
    {
        std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
        if (switchdata_context_t* ctx = global_ctx_switchdata)
            for (auto& [guid, entry] : *ctx->guid_to_data)
                for (auto& [index, sensors] : *entry->sensors)
                    if (sensors && sensors->switch_fan) sum += sensors->switch_fan->fan_speed;
    }
    return sum;
}

TEST_F(DataPluginThreadsTest, ReaderAndTransferRunWhileTheHostSweepsPrunesAndStops)
{
    // Both threads get a few turns at each of the host's steps below.
    uint64_t sink = 0;
    zur::test::PacedThreads reader([&](uint64_t) { sink += WalkCaches(); });
    zur::test::PacedThreads transfer([](uint64_t) {
        const uint8_t foreign[16] = {1, 2, 3};
        const uint8_t bytes[64] = {};
        // Refused either way; what matters is the lock and the instance read.
        testing::internal::CaptureStdout();
        export_api_cable_info_dt_data_callback(0xf1, 1, foreign, 1, sizeof(bytes), bytes);
        export_api_pci_info_dt_data_callback(0xf1, 0, foreign, 1, sizeof(bytes), bytes);
        export_api_switch_data_dt_data_callback(0xf1, 0, foreign, 1, sizeof(bytes), bytes);
        testing::internal::GetCapturedStdout();
    });
    const auto hand = [&] {
        reader.Hand(2);
        transfer.Hand(2);
    };
    fabsweep::Record cable(883), module(41), flags(23);
    cable.PutText(0, "V", 32);
    pci_mpcnt_t mpcnt{};
    mpcnt.bytes[96] = 1;
    for (int round = 0; round < 8; ++round) {
        hand();
        init_cable_plugin();
        init_pci_plugin();
        init_switch_plugin();
        for (uint64_t sweep = 1; sweep <= 3; ++sweep) {
            hand();
            fabprobe_scope_t scope;
            if (sweep == 3) scope[0xf0000000] = {1};
            init_iter_cable_plugin(sweep * 10, scope);
            init_iter_pci_plugin(sweep * 10);
            init_iter_switch_plugin(sweep * 10, scope);
            for (uint64_t g = 0xf0000000; g < 0xf0000004; ++g)
                for (uint16_t p = 1; p <= 4; ++p) {
                    const fabsweep::Record port = Port(g, p);
                    on_cable_data2(Src(port), cable.data(), module.data(), flags.data());
                    const pci_src_t src{g, 0, static_cast<uint8_t>(p), 0};
                    on_pci_mpcnt(&src, &mpcnt);
                    const sw_sensors_src_t sensor{g, static_cast<uint8_t>(p)};
                    on_switch_fan_data(&sensor, p);
                }
            fabprobe_skip_map_t skip;
            export_cable_plugin_end(skip);
            export_pci_plugin_end(skip);
            export_switch_plugin_end(skip);
        }
        hand();
        destroy_cable_plugin();
        destroy_pci_plugin();
        finalize_switch_plugin();
    }
    // The reader walks once more after the last stop.
    reader.Hand(1);
    reader.Stop();
    transfer.Stop();
    EXPECT_GE(sink, 0u);
    EXPECT_EQ(export_api_get_cable_context(), nullptr);
    EXPECT_EQ(export_api_get_pci_context(), nullptr);
    EXPECT_EQ(global_ctx_switchdata, nullptr);
}

// The host's callbacks rewrite records that already exist while the reader
// walks them. The threads share nothing but the plug-ins' own locks (the
// counters are relaxed), so under ThreadSanitizer a write outside the lock
// the reader holds is reported.
TEST_F(DataPluginThreadsTest, RewritesOfExistingRecordsOverlapTheReader)
{
    fabsweep::Record cable(883), module(41), flags(23);
    cable.PutText(0, "V", 32);
    pci_mpcnt_t mpcnt{};
    mpcnt.bytes[96] = 1;
    const uint64_t kGuid = 0xf2000000;
    struct Plugin {
        const char* name;
        void (*init)();
        void (*destroy)();
        std::function<void(uint16_t)> rewrite;
    };
    const Plugin plugins[] = {
        {"cable", init_cable_plugin, destroy_cable_plugin,
         [&](uint16_t p) {
             const fabsweep::Record port = Port(kGuid, p);
             on_cable_data2(Src(port), cable.data(), module.data(), flags.data());
         }},
        {"pci", init_pci_plugin, destroy_pci_plugin,
         [&](uint16_t p) {
             const pci_src_t src{kGuid, 0, static_cast<uint8_t>(p), 0};
             on_pci_mpcnt(&src, &mpcnt);
         }},
    };
    for (const Plugin& plugin : plugins) {
        SCOPED_TRACE(plugin.name);
        plugin.init();
        init_iter_cable_plugin(10, {});
        init_iter_pci_plugin(10);
        const auto sweep = [&] {
            for (uint16_t p = 1; p <= 8; ++p)
                plugin.rewrite(p);
        };
        sweep();

        std::atomic<bool> stop{false};
        std::atomic<uint64_t> walks{0};
        std::latch start(2);
        std::thread reader([&] {
            start.arrive_and_wait();
            uint64_t sink = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                sink += WalkCaches();
                walks.fetch_add(1, std::memory_order_relaxed);
            }
            EXPECT_GT(sink, 0u);
        });
        start.arrive_and_wait();
        // Rewrites go on until the reader has made two whole walks after the first of them.
        sweep();
        const uint64_t first = walks.load(std::memory_order_relaxed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (walks.load(std::memory_order_relaxed) < first + 2 &&
               std::chrono::steady_clock::now() < deadline)
            sweep();
        EXPECT_GE(walks.load(std::memory_order_relaxed), first + 2) << "the reader made no progress";
        stop.store(true, std::memory_order_relaxed);
        reader.join();
        plugin.destroy();
    }
}

} // namespace
