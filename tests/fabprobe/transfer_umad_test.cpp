// What reaches the transfer sender: a node's own records do, received ones
// never, whichever way the node was first made.
#include <algorithm>
#include <cstdlib>

#include "counters/api_consumer_fakes.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_corrid_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/transfer_test_support.h"
#include "fabprobe/transfer_writer_support.h"
#include "fakes/fabprobe_host_corrid.h"

namespace {

const bool kSettings = [] {
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
    return true;
}();

using fabprobe_test::InProcess;
using fabsweep::Record;
using zur::test::Fakes;

class TransferUmadTest : public InProcess {
protected:
    static size_t UmadPages()
    {
        const auto& calls = Fakes().calls;
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), "umad"));
    }
    static bool Receive(uint64_t guid, uint16_t port)
    {
        zur_api_context_t* writer = create_event_context(0xfeed);
        const std::vector<uint8_t> block = fabprobe_test::CutRecord(writer, 0x61);
        zur_api_destroy_context(writer);
        dt::ReceiverCallback data = dt::Receiver::getInstance().getDataCallback(dt::MSG_TYPE_PORT_COUNTERS);
        return data(guid, port, global_context_api_export->counters_schema_id, 5,
                    static_cast<uint32_t>(block.size()), block.data());
    }
    static void Sweep(uint64_t timestamp, uint64_t guid, uint16_t port)
    {
        NewIteration(timestamp);
        on_port_counters(Src(Port(guid, port)), Record(60).data());
        fabprobe_skip_map_t skip;
        export_api_end(skip);
    }
};

TEST_F(TransferUmadTest, OwnRecordsAreSentAndReceivedOnesNever)
{
    ASSERT_TRUE(kSettings);
    ASSERT_GT(Fakes().umad_created, 0);
    struct Step {
        const char* what;
        bool received; // else swept here
        uint64_t guid;
        size_t sent;
    };
    // Node 0x3001 is first made by a received record, 0x3002 by the sweep.
    const Step steps[] = {
        {"received first", true, 0x3001, 0}, {"then swept", false, 0x3001, 1},
        {"swept first", false, 0x3002, 1},   {"then received", true, 0x3002, 0},
        {"swept again", false, 0x3002, 1},
    };
    uint64_t timestamp = 1000;
    for (const Step& s : steps) {
        const size_t before = UmadPages();
        if (s.received) {
            NewIteration(timestamp);
            EXPECT_TRUE(Receive(s.guid, 4)) << s.what;
        } else {
            Sweep(timestamp, s.guid, 4);
        }
        timestamp += 1000;
        EXPECT_EQ(UmadPages() - before, s.sent) << s.what;
        if (s.sent) {
            EXPECT_EQ(Fakes().umad_guid, s.guid) << s.what;
            EXPECT_EQ(Fakes().umad_port, 4) << s.what;
            EXPECT_EQ(Fakes().umad_kind, 1u) << s.what;
        }
    }
}

TEST_F(TransferUmadTest, GpuInterconnectRecordsAreLabelledUntilAPeerFeedsTheNode)
{
    init_corrid_plugin();
    ASSERT_NE(global_ctx_corriddata, nullptr);
    const uint64_t guid = 0x4001;
    const Record port = fabsweep::corrid::CounterPort(guid, 257);
    auto sweep = [&](uint64_t timestamp) {
        init_iter_corrid_plugin(timestamp, {});
        on_corrid_fec_mode(Src(port), fabsweep::corrid::FecMode(1).data());
        fabprobe_skip_map_t skip;
        export_corrid_plugin_end(skip);
    };
    size_t before = UmadPages();
    sweep(100);
    EXPECT_EQ(UmadPages() - before, 1u);
    EXPECT_EQ(Fakes().umad_guid, guid);
    EXPECT_EQ(Fakes().umad_port, 257);
    EXPECT_EQ(Fakes().umad_kind, 6u);

    // A peer's record for the node is not sent on, and its own records stop.
    zur_api_provider_t* provider = nullptr;
    zur_api_context_t* writer = fabprobe_test::TransferWriter(
        root_, "corrid_data_provider", corrid_event_provider_initialize, &provider, 15);
    ASSERT_NE(writer, nullptr);
    crd_fec_mode_t fec{};
    fec.timestamp = 4242;
    const std::vector<uint8_t> block =
        fabprobe_test::CutRecords(writer, static_cast<const uint8_t*>(provider->data)[CRD_FEC_MODE], &fec, 1);
    zur_api_destroy_context(writer);
    fabprobe::plugin::DestroyProvider(provider);
    before = UmadPages();
    EXPECT_TRUE(export_api_corrid_data_dt_data_callback(guid, 257, global_ctx_corriddata->schema_id, 4242,
                                                        static_cast<uint32_t>(block.size()), block.data()));
    sweep(200);
    finalize_corrid_plugin();
    EXPECT_EQ(UmadPages() - before, 0u);
}

} // namespace
