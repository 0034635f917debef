// The PCI plug-in in process: register and device callbacks decoded from the
// cache, three sweeps read back from the data files, and the transfer data
// step.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

// (block timestamp, record) of every PCIInfo event under `folder`.
std::vector<std::pair<uint64_t, collected_pci_data_t>> ReadRecords(const std::string& folder)
{
    std::vector<std::pair<uint64_t, collected_pci_data_t>> out;
    // Each event is cut to exactly sizeof(collected_pci_data_t) bytes whatever its type index, so
    // the copy below fills the whole struct. A change of the struct's size moves every record
    // boundary here.
    for (const auto& e : fabprobe_test::ReadEvents(folder, sizeof(collected_pci_data_t))) {
        collected_pci_data_t r;
        // The bytes sit in a vector of uint8_t, so they are copied into a real object instead of
        // being read through a cast pointer.
        memcpy(&r, e.bytes.data(), sizeof(r));
        out.emplace_back(e.block_timestamp, r);
    }
    return out;
}

// Runs each test against a freshly started plug-in with a data folder named after the test, so the
// records of one test do not turn up in another's.
class PciPluginTest : public InProcess {
protected:
    void SetUp() override
    {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Set before init_pci_plugin so that the template is in place when the plug-in starts. The
        // test's name leads the path, and Written() looks for that same folder under root_/data.
        setenv("ZUR_PCI_DATA_PATH_TEMPLATE", (name_ + "/{{source}}{{id}}.bin").c_str(), 1);
        init_pci_plugin();
        // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use the
        // context without checking it again.
        ASSERT_NE(export_api_get_pci_context(), nullptr);
    }
    void TearDown() override
    {
        // A test that called Written() has already destroyed the plug-in, so this can be the
        // second destroy in a row and has to be harmless then.
        destroy_pci_plugin();
        unsetenv("ZUR_PCI_DATA_PATH_TEMPLATE");
    }
    std::vector<std::pair<uint64_t, collected_pci_data_t>> Written()
    {
        // The plug-in is shut down before its files are read, so no write is still under way.
        // Callbacks and Cached() belong before this call.
        destroy_pci_plugin();
        return ReadRecords(root_ + "/data/" + name_);
    }
    static collected_pci_data_t* Cached(const pci_src_t& s)
    {
        // Walks the nested maps from GUID to node to depth to index and gives nullptr at the first
        // level that has no entry. The plug-in must be running, and the lock covers the lookup
        // only: callers read the record after it is released.
        std::lock_guard<std::mutex> lock(*export_api_get_pci_mutex());
        pci_info_context_t* ctx = export_api_get_pci_context();
        auto g = ctx->guid_to_ports_data->find(s.node_guid);
        if (g == ctx->guid_to_ports_data->end()) return nullptr;
        auto n = g->second->find(s.pci_node);
        if (n == g->second->end()) return nullptr;
        auto d = n->second->find(s.depth);
        if (d == n->second->end()) return nullptr;
        auto i = d->second->find(s.pcie_index);
        return i == d->second->end() ? nullptr : i->second;
    }
    std::string name_;
};

TEST_F(PciPluginTest, RegisterCallbacksFillOneRecordPerPosition)
{
    // The order is GUID, depth, index, node: the checks below expect depth 2, index 3 and node 1.
    // Four different numbers would expose a swapped pair.
    const pci_src_t src{0xe1000001, 2, 3, 1};
    pci_mpein_t mpein{};
    fabprobe::Store<uint32_t>(mpein.bytes, 4, 0xdeadbeef);
    fabprobe::Store<uint16_t>(mpein.bytes, 36, 0x1234);
    mpein.bytes[32] = 4;
    pci_mpcnt_t mpcnt{};
    // The high word goes at offset 0 and the low word at 4. With 1 and 2 the joined counter is 1 *
    // 2^32 + 2 = 4294967298, and the high word is also kept in a field of its own.
    fabprobe::Store<uint32_t>(mpcnt.bytes, 0, 1);
    fabprobe::Store<uint32_t>(mpcnt.bytes, 4, 2);
    fabprobe::Store<uint32_t>(mpcnt.bytes, 36, 77);
    fabprobe::Store<uint64_t>(mpcnt.bytes, 64, 0x1122334455ull);
    fabprobe::Store<uint32_t>(mpcnt.bytes, 92, 99);
    // A coefficient and a negative power of ten: 5 and 3 give 5 * 10^-3 = 0.005. Swapped, they
    // would give 0.00003.
    mpcnt.bytes[72] = 5;
    mpcnt.bytes[73] = 3;
    mpcnt.bytes[96] = 0;
    mpcnt.bytes[97] = 3;
    pci_timers_t timers{};
    fabprobe::Store<uint32_t>(timers.bytes, 88, 42);
    pci_lanes_t lanes{};
    // Lane counters are 4 bytes each from offset 8, so lane 15 is at 68 and ends at 72, where the
    // two-byte lane rates begin. Its pair is at 102 and 103, and 7 with 2 gives 0.07. The last
    // lane is used because a wrong stride shows most there.
    fabprobe::Store<uint32_t>(lanes.bytes, 8 + 4 * 15, 15);
    lanes.bytes[72 + 2 * 15] = 7;
    lanes.bytes[73 + 2 * 15] = 2;
    init_iter_pci_plugin(100);
    // The four callbacks share one src, so they must all land in the same record; a record per
    // callback would leave some of the checked fields empty.
    on_pci_mpein(&src, &mpein);
    on_pci_mpcnt(&src, &mpcnt);
    on_pci_timers(&src, &timers);
    on_pci_lanes(&src, &lanes);
    const collected_pci_data_t* r = Cached(src);
    ASSERT_NE(r, nullptr);
    // The unary plus hands gtest a promoted value instead of a reference to the field, so
    // byte-sized fields are compared and printed as numbers, not characters.
    EXPECT_EQ(+r->timestamp, 100u);
    EXPECT_EQ(+r->node_guid, 0xe1000001u);
    EXPECT_EQ(+r->pci_node, 1);
    EXPECT_EQ(+r->depth, 2);
    EXPECT_EQ(+r->pcie_index, 3);
    EXPECT_EQ(+r->capability_mask, 0xdeadbeefu);
    EXPECT_EQ(+r->port_state, 4);
    EXPECT_EQ(+r->receiver_detect_result, 0x1234);
    EXPECT_EQ(+r->life_time_counter, (1ull << 32) + 2);
    EXPECT_EQ(+r->life_time_counter_high, 1u);
    EXPECT_EQ(+r->crc_error_tlp, 77u);
    EXPECT_EQ(+r->tx_overflow_buffer_marked_pkt, 0x1122334455ull);
    EXPECT_EQ(+r->l0_to_recovery, 99u);
    EXPECT_DOUBLE_EQ(+r->effective_ber_pci, 0.005);
    EXPECT_EQ(+r->fber_pci, 0.0);
    EXPECT_EQ(+r->fatal_err_msg_sent, 42u);
    EXPECT_EQ(+r->error_counter_lane15, 15u);
    EXPECT_EQ(+r->lane15_fber_coef, 7);
    EXPECT_DOUBLE_EQ(+r->fber_lane15, 0.07);
    EXPECT_EQ(pci_error_rate(5, 0), 0.0);
}

TEST_F(PciPluginTest, DeviceDataLandsInTheRecordsAtWriteTime)
{
    const pci_src_t src{0xe2000001, 0, 0, 0};
    general_info_t info{};
    info.device_id = 0xcafe;
    info.device_technology = 9;
    // Nine bytes with a control character after "28.1": the stored text must end there and drop
    // "junk".
    memcpy(info.fw_version, "28.1\x01junk", 9);
    port_info_mtmp_t mtmp{};
    memcpy(mtmp.sensor_name, "asic", 4);
    mtmp.temperature = 41.9;
    port_info_mvcr_t mvcr{};
    mvcr.voltage = 0.85;
    mvcr.current = 12;
    msgi_reg msgi{};
    // Here the control character comes first, so no text is left before it and the record shows
    // "N/A".
    memcpy(msgi.serial_number, "\x02SERIAL", 7);
    memcpy(msgi.part_number, "PART-9", 6);
    pci_mpein_t mpein{};
    init_iter_pci_plugin(200);
    on_pci_mpein(&src, &mpein);
    // Device callbacks take only the GUID, without depth, index or node, so their values have to
    // be joined to the position's record later.
    on_pci_general_info(0xe2000001, &info);
    on_pci_switch_temperature(0xe2000001, &mtmp);
    on_pci_switch_mvcr(0xe2000001, &mvcr);
    on_pci_switch_general(0xe2000001, &msgi);
    EXPECT_STREQ(Cached(src)->fw_version, "") << "device data is copied at write time";
    fabprobe_skip_map_t none;
    export_pci_plugin_end(none);
    const collected_pci_data_t* r = Cached(src);
    EXPECT_STREQ(r->fw_version, "28.1");
    EXPECT_EQ(+r->device_id, 0xcafe);
    EXPECT_EQ(+r->device_technology, 9);
    EXPECT_STREQ(r->mtmp_sensor_name, "asic");
    // The fraction is dropped, not rounded: 41.9 becomes 41.
    EXPECT_EQ(+r->switch_temperature, 41);
    EXPECT_DOUBLE_EQ(+r->switch_voltage, 0.85);
    EXPECT_EQ(+r->switch_current, 12);
    EXPECT_STREQ(r->switch_serial_number, "N/A");
    EXPECT_STREQ(r->switch_part_number, "PART-9");
}

TEST_F(PciPluginTest, APositionRefreshedInEverySweepIsWrittenInEach)
{
    // a and b share a GUID and differ in index, while c has the same position under another GUID.
    const pci_src_t a{0xe3000001, 0, 0, 0}, b{0xe3000001, 0, 1, 0}, c{0xe3000002, 0, 0, 0};
    pci_mpcnt_t mpcnt{};
    fabprobe_skip_map_t none;
    init_iter_pci_plugin(1000);
    on_pci_mpcnt(&a, &mpcnt);
    on_pci_mpcnt(&b, &mpcnt);
    export_pci_plugin_end(none);
    init_iter_pci_plugin(2000);
    // Only a is refreshed in this sweep. b is still known from the first one but must not be
    // written again with old data.
    on_pci_mpcnt(&a, &mpcnt);
    export_pci_plugin_end(none);
    // A non-empty skip map: the flagged GUID is passed over, the other added.
    fabprobe_skip_map_t skip{{0xe3000001, false}, {0xe3000002, true}};
    init_iter_pci_plugin(3000);
    on_pci_mpcnt(&a, &mpcnt);
    on_pci_mpcnt(&c, &mpcnt);
    export_pci_plugin_end(skip);
    std::vector<std::pair<uint64_t, int>> got;
    for (const auto& [block, r] : Written()) {
        // Each block carries the timestamp of its own records, so records of two sweeps do not
        // share a block.
        EXPECT_EQ(block, +r.timestamp);
        got.emplace_back(+r.timestamp, r.pcie_index);
    }
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, int>>{{1000, 0}, {1000, 1}, {2000, 0}, {3000, 0}}));
}

TEST_F(PciPluginTest, NotRunningPrintsThrottledLinesAndTransferGivesFalse)
{
    destroy_pci_plugin();
    // Lets the throttle period run out, so that a line printed earlier cannot suppress the ones
    // counted here.
    PassThrottlePeriod();
    const pci_src_t src{0xe4000001, 0, 0, 0};
    pci_lanes_t lanes{};
    general_info_t info{};
    const std::string out = Printed([&] {
        for (int i = 0; i < 3; ++i) {
            on_pci_lanes(&src, &lanes);
            on_pci_general_info(0xe4000001, &info);
        }
    });
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++n;
        return n;
    };
    // The two lines differ only in the space after [ExportAPI], so neither count includes the
    // other. Each appears once in three rounds, while the warnings below are not throttled and
    // appear three times.
    EXPECT_EQ(count("[ExportAPI] [PCI] ERROR plugin is not initialized!"), 1u) << out;
    EXPECT_EQ(count("[ExportAPI][PCI] ERROR plugin is not initialized!"), 1u) << out;
    EXPECT_EQ(
        count("[ExportAPI][PCI] [WARN] on_pci_lanes could not retrieve data for 0x00000000e4000001: pci "
              "index-0, node-0, depth-0"),
        3u);
    EXPECT_EQ(
        count("[ExportAPI][PCI] [WARN] on_pci_general_info could not retrieve data for 0x00000000e4000001"),
        3u);
    const uint8_t id[16] = {};
    EXPECT_FALSE(export_api_pci_info_dt_data_callback(1, 0, id, 1, 0, nullptr));
    // Started again so that the next call finds a running plug-in and prints its message.
    init_pci_plugin();
    EXPECT_NE(
        Printed([] { init_pci_plugin(); }).find("[ExportAPI][PCI] PCI plugin has been already initialised"),
        std::string::npos);
}

TEST_F(PciPluginTest, WithoutItsCloneReceivedDataIsACopyError)
{
    pci_info_context_t* ctx = export_api_get_pci_context();
    ASSERT_EQ(ctx->dt_receiver_context, nullptr);
    const uint8_t bytes[16] = {};
    const std::string out = Printed([&] {
        // The context's own schema id and a real 16-byte buffer are passed, which leaves the
        // absent receiver context as the reason for the failure.
        EXPECT_FALSE(export_api_pci_info_dt_data_callback(0xe5000001, 0, ctx->schema_id, 1, 16, bytes));
    });
    EXPECT_NE(
        out.find(
            "[ExportAPI][PCI] [export_api_pci_info_dt_data_callback] ERROR copying buffer (0xe5000001:0)"),
        std::string::npos)
        << out;
    const std::string schema =
        Printed([] { export_api_pci_info_dt_schema_callback(0xe5000001, 2, nullptr, 0, 0, nullptr); });
    EXPECT_NE(schema.find("[ExportAPI][PCI] [export_api_pci_info_dt_schema_callback] SCHEMA MESSAGE: From "
                          "0xe5000001:2, ID: , Size: 0"),
              std::string::npos)
        << schema;
    EXPECT_NE(schema.find("[ExportAPI][PCI] [export_api_pci_info_dt_schema_callback]   Status: Not added"),
              std::string::npos);
}

} // namespace
