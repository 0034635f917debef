// Module monitoring page callbacks: optical engine against laser source
// rows, SNR decibels with their invalid mark and the module lane mask.
#include <cstring>
#include <string>

#include "fabprobe/export_api/fabprobe_link_diag.h"
#include "fabprobe/export_api/fabprobe_pemi.h"
#include "fabprobe/export_api/fabprobe_register_copy.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabsweep::Record;

class PemiTest : public InProcess {
protected:
    // Builds the row name from the lane number, so lane 3 reads "snr_media_db_lane3".
    static double MediaDb(const collected_data_ext_t* ext, int lane)
    {
        return Row<double>(ext->zur_pemi_snr_samples, "zur_pemi_snr_samples",
                           "snr_media_db_lane" + std::to_string(lane));
    }
    // A port of the given port type with its PMDR lane mask set.
    static collected_data_ext_t* ModulePort(uint64_t guid, uint32_t port_type, uint8_t mask)
    {
        const Record handle = fabsweep::PortHandle(guid, 1, 1, 0, port_type);
        // The temporary Record lives until the end of this statement, so its data is valid for the
        // callback only. The PMDR mask and the lookup by GUID and port 1 follow on the same
        // handle.
        on_port_counters(Src(handle), fabsweep::Record(60).data());
        pmdr_reg pmdr{};
        pmdr.module_lane_mask = mask;
        on_pmdr(Src(handle), &pmdr);
        return Ext(guid, 1);
    }
};

TEST_F(PemiTest, SnrDecibelsAreCutToTwoDecimals)
{
    struct Case {
        uint16_t raw;
        int flags;
        double db;
    };
    // The raw value counts 1/256 dB: 0x1F80 is 8064 / 256 = 31.5, and 0x1FFF is 8191 / 256 =
    // 31.996, which is cut to 31.99 where rounding would give 32. Flags 2 and 3 both have the bit
    // of value 2 and yield a reading; 0 and 1 lack it and yield the invalid mark -1. A raw 0 with
    // the bit set is a real 0.0 dB.
    const Case cases[] = {{0x1F80, 2, 31.5}, {0x1FFF, 2, 31.99}, {0x1FFF, 3, 31.99},
                          {0, 2, 0.0},       {0x1F80, 0, -1.0},  {0x1F80, 1, -1.0}};
    NewIteration(9300);
    // Mask 0xFF leaves all eight lanes in use, so only the flags can make a lane invalid here.
    collected_data_ext_t* ext = ModulePort(0x9301, 0, 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        pemi_SNR_Samples page{};
        page.snr_media_lane3 = c.raw;
        page.snr_host_lane7 = c.raw;
        on_pemi_snr_samples(Src(Port(0x9301, 1)), c.flags, &page);
        // The raw value is stored whatever the flags say; only the decibel rows carry the invalid
        // mark.
        EXPECT_EQ(Row<uint16_t>(ext->zur_pemi_snr_samples, "zur_pemi_snr_samples", "snr_media_lane3"), c.raw);
        EXPECT_DOUBLE_EQ(MediaDb(ext, 3), c.db);
        EXPECT_DOUBLE_EQ(Row<double>(ext->zur_pemi_snr_samples, "zur_pemi_snr_samples", "snr_host_db_lane7"),
                         c.db);
    }
}

TEST_F(PemiTest, ModuleLaneMaskHidesUnusedLanesOfModulePortsOnly)
{
    NewIteration(9310);
    pemi_SNR_Samples page{};
    page.snr_media_lane0 = 0x1F80;
    page.snr_media_lane5 = 0x1F80;
    // Port type 1 with mask 0x0F uses lanes 0 to 3. Lane 5 is bit 0x20, which is clear, so its
    // decibel value becomes -1 while its raw sample stays.
    collected_data_ext_t* masked = ModulePort(0x9311, 1, 0x0F);
    on_pemi_snr_samples(Src(Port(0x9311, 1)), 2, &page);
    EXPECT_DOUBLE_EQ(MediaDb(masked, 0), 31.5);
    EXPECT_DOUBLE_EQ(MediaDb(masked, 5), -1.0);
    EXPECT_EQ(Row<uint16_t>(masked->zur_pemi_snr_samples, "zur_pemi_snr_samples", "snr_media_lane5"), 0x1F80);

    // The same mask and page on port type 0: the mask is not applied and lane 5 keeps its 31.5.
    collected_data_ext_t* other = ModulePort(0x9312, 0, 0x0F);
    on_pemi_snr_samples(Src(Port(0x9312, 1)), 2, &page);
    EXPECT_DOUBLE_EQ(MediaDb(other, 5), 31.5);
}

TEST_F(PemiTest, ModuleKindChoosesItsOwnRows)
{
    NewIteration(9320);
    const Record port = Port(0x9321, 1);
    collected_data_ext_t* ext = Swept(port);
    uint8_t* s = ext->zur_pemi_module_status_samples;
    // The fill makes untouched rows visible: a 16-bit row that no callback wrote reads 0xEEEE.
    memset(s, 0xEE, 67);
    pemi_Module_Status_Samples page{};
    page.voltage = 1;
    page.temperature = 2;
    page.max_tec_power = 3;
    page.tx_bias_lane0 = 0x12345;
    on_pemi_module_status_samples(Src(port), 0x102, &page); // the low 8 bits say laser source
    const char* m = "zur_pemi_module_status_samples";
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_els_temperature"), 2);
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_max_tec_power"), 3);
    // Voltage and transmit bias are set in the page, but a laser source page must not write them.
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_voltage"), 0xEEEE);
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_tx_bias_lane0"), 0xEEEE);

    // New values for both fields, so that a write to the wrong row would show: the temperature
    // goes to the optical engine row, and the laser source rows must still hold 2 and 3 from the
    // first page.
    page.temperature = 4;
    page.max_tec_power = 5;
    on_pemi_module_status_samples(Src(port), 1, &page);
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_oe_temperature"), 4);
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_voltage"), 1);
    // The row is 16 bits wide, so 0x12345 keeps only its low half, 0x2345.
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_tx_bias_lane0"), 0x2345);
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_els_temperature"), 2);
    EXPECT_EQ(Row<uint16_t>(s, m, "pemi_max_tec_power"), 3);

    uint8_t* laser = ext->zur_pemi_laser_samples;
    memset(laser, 0xEE, 112);
    pemi_Laser_Monitors_Samples monitors{};
    monitors.cooled_laser_temperature_lane1 = 7;
    monitors.optical_channel6_temperature = 8;
    monitors.laser_age_lane2 = 9;
    // Kind 2 fills the els_ rows and leaves the oe_ rows at the fill. Kind 0, sent next with the
    // same page, fills the oe_ and optical channel rows.
    on_pemi_laser_monitors_samples(Src(port), 2, &monitors);
    EXPECT_EQ(Row<uint16_t>(laser, "zur_pemi_laser_samples", "els_cooled_laser_temperature_lane1"), 7);
    EXPECT_EQ(Row<uint16_t>(laser, "zur_pemi_laser_samples", "laser_age_lane2"), 9);
    EXPECT_EQ(Row<uint16_t>(laser, "zur_pemi_laser_samples", "oe_cooled_laser_temperature_lane1"), 0xEEEE);
    on_pemi_laser_monitors_samples(Src(port), 0, &monitors);
    EXPECT_EQ(Row<uint16_t>(laser, "zur_pemi_laser_samples", "oe_cooled_laser_temperature_lane1"), 7);
    EXPECT_EQ(Row<uint16_t>(laser, "zur_pemi_laser_samples", "optical_channel_temperature_lane6"), 8);

    uint8_t* props = ext->zur_pemi_module_status_properties;
    memset(props, 0xEE, 58);
    pemi_Module_Status_Properties properties{};
    // The page is all zero, so only the fill can tell a skipped row from a written one: kind 2
    // leaves 0xEEEE and kind 0 writes 0.
    on_pemi_module_status_properties(Src(port), 2, &properties);
    EXPECT_EQ(Row<uint16_t>(props, "zur_pemi_module_status_properties", "module_status_cap"), 0xEEEE);
    on_pemi_module_status_properties(Src(port), 0, &properties);
    EXPECT_EQ(Row<uint16_t>(props, "zur_pemi_module_status_properties", "module_status_cap"), 0);
}

TEST_F(PemiTest, LaserSourceLanesAreRenamed)
{
    NewIteration(9330);
    const Record port = Port(0x9331, 1);
    collected_data_ext_t* ext = Swept(port);
    pemi_laser_source_module_essential_samples essential{};
    // The lane number moves behind "lane" in the row name: voltage_monitor7 is read back as
    // voltage_monitor_lane7. Row finds its value by that name, so a renamed row breaks this
    // lookup.
    essential.voltage_monitor7 = 3;
    essential.opt_power_setpoint0 = 0x4444;
    on_pemi_laser_source_essential(Src(port), &essential);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pemi_laser_source_essential, "zur_pemi_laser_source_essential",
                           "voltage_monitor_lane7"),
              3);
    EXPECT_EQ(Row<uint16_t>(ext->zur_pemi_laser_source_essential, "zur_pemi_laser_source_essential",
                            "opt_power_setpoint_lane0"),
              0x4444);
    pemi_laser_source_module_advanced_samples advanced{};
    // The two laser fields are renamed differently: tec_voltage_laser4 loses "laser" and becomes
    // tec_voltage_lane4, while health_value_laser1 keeps it and becomes health_value_laser_lane1.
    advanced.tec_voltage_laser4 = 0x55;
    advanced.health_value_laser1 = 6;
    on_pemi_laser_source_advanced(Src(port), &advanced);
    EXPECT_EQ(Row<uint16_t>(ext->zur_pemi_laser_source_advanced, "zur_pemi_laser_source_advanced",
                            "tec_voltage_lane4"),
              0x55);
    EXPECT_EQ(Row<uint8_t>(ext->zur_pemi_laser_source_advanced, "zur_pemi_laser_source_advanced",
                           "health_value_laser_lane1"),
              6);
}

} // namespace
