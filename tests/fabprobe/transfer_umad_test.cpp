// What reaches the transfer sender: a node's own records do, received ones
// never, whichever way the node was first made.
#include <algorithm>
#include <cstdlib>

#include "counters/api_consumer_fakes.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/transfer_test_support.h"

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

} // namespace
