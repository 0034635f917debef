// The fabric manager's isolation verdicts applied at the iteration end.
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <string>

#include "fabprobe/export_api/fabprobe_verdicts.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using namespace zur::fabprobe::qvn;

class VerdictsTest : public InProcess {
protected:
    // A manager that is initialised but not polling: the test plays the
    // collection thread.
    void SetUp() override
    {
        setenv("QVN_COLLECTION_ADDR", "localhost", 1);
        manager_ = std::make_unique<QVNDataCollectionManager>();
        ASSERT_TRUE(manager_->Initialize());
        g_generic_qvn_collection = manager_.get();
        get_qvn_port_apply_state()->active = false;
    }
    void TearDown() override
    {
        g_generic_qvn_collection = nullptr;
        manager_.reset();
        unsetenv("QVN_COLLECTION_ADDR");
    }
    std::unique_ptr<QVNDataCollectionManager> manager_;

    static collected_data_ext_t* Create(uint64_t guid, uint16_t port)
    {
        const fabsweep::Record handle = Port(guid, port);
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        return get_data_dst(Src(handle), DATA_PERMISSION_CREATE);
    }
    static uint8_t Isolated(collected_data_ext_t* ext) { return ext->unhealthy_ports[0]; }
    static uint32_t Stamp(collected_data_ext_t* ext) { return ext->collected_data->updated_iteration; }

    static void Answer(const QVNPortVerdictMap& verdicts)
    {
        g_generic_qvn_collection->unhealthy_ports_response_map =
            std::make_shared<QVNPortVerdictMap>(verdicts);
        g_generic_qvn_collection->PublishUnhealthyPortsHandoff();
    }
};

TEST_F(VerdictsTest, NotReadyPrintsOncePerPeriodAndWritesNothing)
{
    NewIteration(100);
    collected_data_ext_t* ext = Create(0x3370, 1);
    ext->unhealthy_ports[0] = 0xFF;
    PassThrottlePeriod();
    const std::string first = Printed([] { export_generic_qvn_plugin_end(); });
    const std::string second = Printed([] { export_generic_qvn_plugin_end(); });
    EXPECT_EQ(first,
              "[ExportAPI] handoff not isDataReady: no successful QVN fetch yet, collector is updating, "
              "or current handoff was already applied\n");
    EXPECT_EQ(second, "");
    EXPECT_EQ(Isolated(ext), 0xFF);
    EXPECT_FALSE(get_qvn_port_apply_state()->active);
}

TEST_F(VerdictsTest, FirstApplicationClearsEveryPortThenAppliesVerdictsOnce)
{
    NewIteration(200);
    collected_data_ext_t* a = Create(0x3380, 1);
    collected_data_ext_t* b = Create(0x3380, 2);
    collected_data_ext_t* c = Create(0x3381, 7);
    for (collected_data_ext_t* ext : {a, b, c})
        ext->unhealthy_ports[0] = 0xFF;
    NewIteration(201); // nothing touched the ports in this iteration yet
    const uint32_t iteration = global_context_api_export->iteration;
    ASSERT_NE(Stamp(a), iteration);

    // An empty answer counts as ready.
    Answer({{0x3380, {{2, {true}}}}, {0x9999, {{1, {true}}}}});
    PassThrottlePeriod();
    const std::string out = Printed([] { export_generic_qvn_plugin_end(); });
    EXPECT_NE(out.find("[ExportAPI] first iteration of QVN export, stamping all ports to is_isolated = 0"),
              std::string::npos)
        << out;
    EXPECT_EQ(Isolated(a), 0);
    EXPECT_EQ(Isolated(b), 1);
    EXPECT_EQ(Isolated(c), 0);
    for (collected_data_ext_t* ext : {a, b, c})
        EXPECT_EQ(Stamp(ext), iteration);
    // The verdict for an uncached port made nothing.
    const fabsweep::Record missing = Port(0x9999, 1);
    {
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        EXPECT_EQ(get_data_dst(Src(missing), DATA_PERMISSION_READ), nullptr);
    }

    // Applied already: not again, even if a port was changed meanwhile.
    a->unhealthy_ports[0] = 5;
    PassThrottlePeriod();
    const std::string again = Printed([] { export_generic_qvn_plugin_end(); });
    EXPECT_NE(again.find("handoff not isDataReady"), std::string::npos) << again;
    EXPECT_EQ(Isolated(a), 5);

    // The next answer no longer lists port 2: its false entry clears it.
    Answer({});
    Printed([] { export_generic_qvn_plugin_end(); });
    EXPECT_EQ(Isolated(b), 0);
    EXPECT_EQ(Isolated(a), 5); // not reset again: the apply state is active
}

TEST_F(VerdictsTest, BusyHandoffSkipsTheIteration)
{
    Answer({});
    QVNUnhealthyPortsHandoff unbound(nullptr, nullptr, nullptr);
    EXPECT_THROW(unbound.acquireData(), std::system_error);

    // The collection thread is publishing: the host does not wait for it.
    std::promise<void> held, done;
    std::thread publisher([&] {
        std::lock_guard<std::mutex> lock(g_generic_qvn_collection->handoff_mutex());
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    PassThrottlePeriod();
    const std::string out = Printed([] { export_generic_qvn_plugin_end(); });
    done.set_value();
    publisher.join();
    EXPECT_EQ(out, "[ExportAPI] acquire data is not available for QVNUnhealthyPortsHandoff\n");
    EXPECT_FALSE(get_qvn_port_apply_state()->active);
    EXPECT_FALSE(g_generic_qvn_collection->handoff()->releaseData());
}

} // namespace
