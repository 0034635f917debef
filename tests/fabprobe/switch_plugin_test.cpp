// The switch plug-in in process: its callbacks decoded from the cache, three
// sweeps read back per switch, pruning by scope, the record file, and the
// received mark around transfer records.
#include <cstring>
#include <string>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

// Runs the switch plug-in inside the test process, feeds it raw register bytes through its
// callbacks, and checks both the records in memory and the events written to disk. SetUp starts
// the plug-in, so a test can open a sweep with init_iter_switch_plugin, deliver readings and close
// it with export_switch_plugin_end. Entry and Sensor look into the live data under the switch
// mutex. Written finalizes the plug-in before it reads the files, so it has to come after the
// in-memory checks.
class SwitchPluginTest : public InProcess {
protected:
    void SetUp() override
    {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", (name_ + "/{{source}}/{{tag}}{{id}}.bin").c_str(), 1);
        setenv("ZUR_SW_TIMESTAMP_INFO_FILE", (root_ + "/" + name_ + ".info").c_str(), 1);
        // Set only around this start, so a plug-in started again later in a test runs without the
        // variable.
        setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
        init_switch_plugin();
        unsetenv("ZUR_EXPORT_API_RUN_DT_RECEIVER");
        // A fatal failure in SetUp keeps the test body from running, which matters because the
        // helpers dereference this pointer.
        ASSERT_NE(global_ctx_switchdata, nullptr);
    }
    void TearDown() override
    {
        finalize_switch_plugin();
        unsetenv("ZUR_SWITCH_DATA_PATH_TEMPLATE");
        unsetenv("ZUR_SW_TIMESTAMP_INFO_FILE");
    }
    static sensor_data_per_guid_t* Entry(uint64_t guid)
    {
        std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
        auto it = global_ctx_switchdata->guid_to_data->find(guid);
        return it == global_ctx_switchdata->guid_to_data->end() ? nullptr : it->second;
    }
    static collected_switch_data_t* Sensor(uint64_t guid, uint8_t index)
    {
        // Entry takes and releases the same mutex, so it must be called before the lock below. The
        // mutex is not recursive, and nesting the two would hang.
        sensor_data_per_guid_t* e = Entry(guid);
        std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
        // For an unknown switch this is only a placeholder iterator; the check of e in the next
        // line keeps it from being compared.
        auto it = e ? e->sensors->find(index) : SensorsToData::iterator();
        return e && it != e->sensors->end() ? it->second : nullptr;
    }
    // (type slot order of declaration: the type index) per written event, by switch folder.
    std::vector<std::pair<uint64_t, uint16_t>> Written(uint64_t guid)
    {
        finalize_switch_plugin();
        return fabprobe_test::SwitchEvents(root_ + "/data/" + name_, guid);
    }
    std::string name_;
};

TEST_F(SwitchPluginTest, CallbacksFillTheSwitchRecords)
{
    init_iter_switch_plugin(100, {});
    const sw_sensors_src_t s0{0x51000001, 0}, s3{0x51000001, 3};
    uint8_t mtmp[24] = {};
    // Temperatures are in eighths of a degree and the fraction is dropped: 45 * 8 + 7 is 367, or
    // 45.875 degrees, and is stored as 45.
    fabprobe::Store<uint16_t>(mtmp, 2, 45 * 8 + 7);
    fabprobe::Store<uint16_t>(mtmp, 4, 80 * 8);
    // The sensor name comes in two pieces with a zero byte at offset 18 between them. They must be
    // joined to asic1 and not end at the gap.
    memcpy(mtmp + 14, "asic", 4);
    memcpy(mtmp + 19, "1", 1);
    on_switch_temperature(&s3, mtmp);
    uint8_t mvcr[16] = {};
    // The voltage is in hundredths, so 1234 becomes 12.34, while the current of 9 is taken as it
    // is.
    fabprobe::Store<uint16_t>(mvcr, 2, 1234);
    fabprobe::Store<uint16_t>(mvcr, 4, 9);
    memcpy(mvcr + 8, "VDD", 3);
    on_switch_mvcr(&s0, mvcr);
    on_switch_fan_data(&s0, 7000);
    // Holds two supplies of 36 bytes each, which go to sensors 0 and 1. The first has power cap 2
    // and keeps its 300. The second has cap 1, so its 500 is reported as 0, and with byte 9 and
    // the serial bytes left zero its serial number reads N/A.
    uint8_t msps[72] = {};
    msps[8] = 2;
    fabprobe::Store<uint16_t>(msps, 6, 300);
    msps[9] = 1;
    memcpy(msps + 10, "PSU-SN", 6);
    fabprobe::Store<uint16_t>(msps, 36 + 6, 500);
    msps[36 + 8] = 1;
    on_switch_msps(0x51000001, msps);
    uint8_t network[98] = {};
    // Byte 0 is the slot, byte 1 the type, and the address text starts at byte 2. Slots run from 0
    // to 3, so the later 4 is refused with a message.
    network[0] = 1;
    network[1] = 4;
    memcpy(network + 2, "10.0.0.1", 8);
    on_switch_network(0x51000001, network);
    network[0] = 4;
    EXPECT_NE(
        Printed([&] {
            on_switch_network(0x51000001, network);
        }).find("[ExportAPI][SwitchData] Failed to write data for 0x51000001 with idx 4, expected idx 0-3"),
        std::string::npos);

    const collected_switch_data_t* three = Sensor(0x51000001, 3);
    const collected_switch_data_t* zero = Sensor(0x51000001, 0);
    const collected_switch_data_t* one = Sensor(0x51000001, 1);
    ASSERT_TRUE(three && zero && one);
    EXPECT_EQ(+three->switch_temperature->temperature, 45);
    EXPECT_EQ(+three->switch_temperature->max_temperature, 80);
    EXPECT_STREQ(three->switch_temperature->mtmp_sensor_name, "asic1");
    EXPECT_FLOAT_EQ(+zero->switch_power->voltage, 12.34f);
    EXPECT_EQ(+zero->switch_power->current, 9);
    EXPECT_STREQ(zero->switch_power->mvcr_sensor_name, "VDD");
    EXPECT_EQ(+zero->switch_fan->fan_speed, 7000);
    EXPECT_EQ(+zero->switch_power_supplies->power_consumption, 300);
    EXPECT_STREQ(zero->switch_power_supplies->serial_number_psu, "PSU-SN");
    EXPECT_EQ(+one->switch_power_supplies->power_consumption, 0) << "power cap 1";
    EXPECT_STREQ(one->switch_power_supplies->serial_number_psu, "N/A");
    const sensor_data_per_guid_t* e = Entry(0x51000001);
    EXPECT_STREQ(e->switch_network[1].ip, "10.0.0.1");
    EXPECT_EQ(+e->switch_network[1].type, 4);
    EXPECT_EQ(+e->switch_network[0].type, 0);
}

TEST_F(SwitchPluginTest, OnlySensorZeroIsHandedToThePciPlugin)
{
    // The PCI plug-in has to be running, since the hand-over is checked in its own device map.
    init_pci_plugin();
    init_iter_switch_plugin(50, {});
    uint8_t mtmp[24] = {};
    fabprobe::Store<uint16_t>(mtmp, 2, 30 * 8);
    const sw_sensors_src_t three{0x55000001, 3}, zero{0x55000001, 0};
    on_switch_temperature(&three, mtmp);
    // Looks the switch up under the PCI mutex and gives null while that plug-in has no entry for
    // it.
    auto device = []() -> const collected_pci_device_data_t* {
        std::lock_guard<std::mutex> lock(*export_api_get_pci_mutex());
        auto* map = export_api_get_pci_context()->guid_to_device_data;
        auto it = map->find(0x55000001);
        return it == map->end() ? nullptr : it->second;
    };
    EXPECT_EQ(device(), nullptr);
    // A reading different from the 30 sent for sensor 3 shows where the value came from: 335
    // eighths is 41.875 degrees and is stored as 41.
    fabprobe::Store<uint16_t>(mtmp, 2, 41 * 8 + 7);
    on_switch_temperature(&zero, mtmp);
    ASSERT_NE(device(), nullptr);
    EXPECT_EQ(+device()->switch_temperature, 41);
    // TearDown finalizes the switch plug-in only, so the PCI plug-in is ended here.
    destroy_pci_plugin();
}

TEST_F(SwitchPluginTest, SweepsWriteFreshRecordsAndScopeDropsUnnamedSwitches)
{
    const sw_sensors_src_t a{0x52000001, 0}, b{0x52000002, 0};
    fabprobe_skip_map_t none;
    init_iter_switch_plugin(1000, {});
    on_switch_fan_data(&a, 1);
    on_switch_fan_data(&b, 1);
    export_switch_plugin_end(none);
    // A scope without b: b loses its sensor records and is not written.
    const std::string out = Printed([] {
        init_iter_switch_plugin(2000, fabprobe_scope_t{{0x52000001, {1}}});
    });
    EXPECT_NE(out.find("[ExportAPI] [switch_data] [Managed Telemetry] Configured to sample 1 switch guids"),
              std::string::npos);
    // The sensor entry itself survives, as the dereference relies on; only its fan record is gone.
    EXPECT_EQ(Sensor(0x52000002, 0)->switch_fan, nullptr);
    on_switch_fan_data(&a, 2);
    on_switch_fan_data(&b, 2);
    export_switch_plugin_end(none);
    init_iter_switch_plugin(3000, {});
    on_switch_fan_data(&b, 3);
    export_switch_plugin_end(none);
    // Switch b keeps just the event of the first sweep. Its reading in the scoped sweep is not
    // written, and the empty scope of the third sweep does not bring it back.
    EXPECT_EQ(Written(0x52000002), (std::vector<std::pair<uint64_t, uint16_t>>{{1000, 1}}));
}

TEST_F(SwitchPluginTest, OwnWritesClearTheReceivedMarkAndTheRecordFileIsWritten)
{
    const sw_sensors_src_t a{0x53000001, 0};
    init_iter_switch_plugin(10, {});
    on_switch_fan_data(&a, 1);
    zur_api_context_t* context = Entry(0x53000001)->context;
    // Sets the mark by hand, as if the data had come from a transfer. The export that follows
    // writes this process's own reading and must clear it.
    internal_zur_api_set_received_by_dt_receiver(context, true);
    fabprobe_skip_map_t none;
    export_switch_plugin_end(none);
    EXPECT_FALSE(internal_zur_api_get_received_by_dt_receiver(context));
    finalize_switch_plugin();
    EXPECT_TRUE(std::filesystem::exists(root_ + "/" + name_ + ".info"));
    EXPECT_EQ(global_ctx_switchdata, nullptr);
    // Starts the plug-in once more after a complete stop; TearDown then finalizes this second
    // instance.
    init_switch_plugin();
}

TEST_F(SwitchPluginTest, TransferRecordsCreateTheSwitchAndOnlyWholeBlocksAreCopied)
{
    const uint8_t* own = global_ctx_switchdata->events_schema_id;
    const uint8_t fan = static_cast<const uint8_t*>(global_ctx_switchdata->provider->data)[0];
    // One event block of one switch_fan record.
    std::vector<uint8_t> block(ZUR_EVENT_HEADER_SIZE + sizeof(switch_fan_t), 0);
    memcpy(block.data(), "ZURE", 4);
    fabprobe::Store<uint64_t>(block.data(), 4, 77);
    fabprobe::Store<uint16_t>(block.data(), 13, fan);
    block[15] = 1;
    // One byte short of a whole block, so the copy must be refused although the schema matches.
    std::vector<uint8_t> torn(block.begin(), block.end() - 1);
    // The first byte is 9 and the rest are zero, which the error message prints as 09 followed by
    // thirty zeros.
    const uint8_t foreign[16] = {9};
    std::string out = Printed([&] {
        EXPECT_FALSE(export_api_switch_data_dt_data_callback(0x54000001, 0, foreign, 77, 1, block.data()));
        EXPECT_FALSE(export_api_switch_data_dt_data_callback(
            0x54000001, 0, own, 77, static_cast<uint32_t>(torn.size()), torn.data()));
    });
    EXPECT_NE(
        out.find("[ExportAPI][SwitchData] [export_api_switch_data_dt_data_callback] ERROR got unsupported "
                 "schema ID 09000000000000000000000000000000 0x54000001:0"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("[ExportAPI][SwitchData] [export_api_switch_data_dt_data_callback] ERROR copying buffer "
                 "(0x54000001:0)"),
        std::string::npos)
        << out;
    out = Printed([&] {
        EXPECT_TRUE(export_api_switch_data_dt_data_callback(
            0x54000001, 0, own, 77, static_cast<uint32_t>(block.size()), block.data()));
    });
    // No sweep or reading named this switch, so its entry can only come from the transfer calls.
    ASSERT_NE(Entry(0x54000001), nullptr) << out;
    // Data that arrives by transfer sets the received mark, the opposite of an export of the
    // process's own readings.
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(Entry(0x54000001)->context));
}

} // namespace
