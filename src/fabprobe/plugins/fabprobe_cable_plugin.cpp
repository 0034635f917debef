/*
 * Caches one cable record per port and writes the records as CableInfo events when an iteration
 * ends. init_iter_cable_plugin sets the iteration's timestamp, the on_cable callbacks fill
 * records, and export_cable_plugin_end merges plane data and writes records bearing that
 * timestamp. Records sit in maps by port type, GUID and port number, reached through
 * global_ctx_cableinfo and guarded by g_cable_mutex. kCableFields describes the record's byte
 * layout and feeds the event type, the meta table and the plane merge, so it has to match
 * collected_cable_data_t. Records received from other instances bypass these maps and go to a
 * cloned context.
 */
#include "fabprobe/plugins/fabprobe_cable_plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <utility>
#include <vector>

#include "common/zur_convert.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_topology.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

// Null while the plugin is not initialized, which the callbacks test for. It is set once the maps
// and the event context exist, and cleared under the cable lock before they are freed.
cableinfo_context_t* global_ctx_cableinfo = nullptr;

namespace {

constexpr char kTag[] = "[ExportAPI][Cables]";
constexpr uint32_t kCableKind = dt::MSG_TYPE_CABLE_INFO;

// Guards the record maps and the records in them. It is not recursive, so a function that takes it
// must not be called with it held.
std::mutex g_cable_mutex;

// Each row gives a name, a description, a type and, last, the number of elements. Offsets are not
// listed: MetaTable adds up the sizes, so the order and width of the rows must follow
// collected_cable_data_t byte for byte, and a row added or moved shifts the offsets after it.
// MergedFields also selects runs of neighbouring rows by their first and last names, so a row
// placed inside such a run is merged too.
const zur_api_event_field_info_t kCableFields[] = {
    {"timestamp", "", "timestamp", 0, 1},
    {"node_guid", "", "uint64_t", 0, 1},
    {"port_guid", "", "uint64_t", 0, 1},
    {"sys_image_guid", "", "uint64_t", 0, 1},
    {"Port", "", "uint16_t", 0, 1},
    {"aport", "", "uint16_t", 0, 1},
    {"Lid", "", "uint16_t", 0, 1},
    {"node_type", "", "uint16_t", 0, 1},
    {"port_type", "", "uint16_t", 0, 1},
    {"num_planes", "", "uint16_t", 0, 1},
    {"is_cage_manager", "", "uint8_t", 0, 1},
    {"node_guid_plane_0", "", "uint64_t", 0, 1},
    {"port_num_plane_0", "", "uint16_t", 0, 1},
    {"node_guid_plane_1", "", "uint64_t", 0, 1},
    {"port_num_plane_1", "", "uint16_t", 0, 1},
    {"node_guid_plane_2", "", "uint64_t", 0, 1},
    {"port_num_plane_2", "", "uint16_t", 0, 1},
    {"node_guid_plane_3", "", "uint64_t", 0, 1},
    {"port_num_plane_3", "", "uint16_t", 0, 1},
    {"Port_Name", "", "char", 0, 50},
    {"Vendor", "", "char", 0, 32},
    {"vendor_oui", "", "char", 0, 32},
    {"PN", "", "char", 0, 32},
    {"SN", "", "char", 0, 32},
    {"Rev", "", "char", 0, 32},
    {"smf_length", "", "uint8_t", 0, 1},
    {"LengthOM5", "", "uint8_t", 0, 1},
    {"LengthOM4", "", "uint8_t", 0, 1},
    {"LengthOM3", "", "uint8_t", 0, 1},
    {"LengthOM2", "", "uint8_t", 0, 1},
    {"LengthOM1", "", "uint8_t", 0, 1},
    {"LengthCopperOrActive", "", "uint8_t", 0, 1},
    {"Identifier", "", "uint8_t", 0, 1},
    {"cable_identifier", "", "char", 0, 16},
    {"Connector", "", "uint8_t", 0, 1},
    {"Type", "", "uint8_t", 0, 1},
    {"ib_compliance_code", "", "uint16_t", 0, 1},
    {"length", "", "char", 0, 32},
    {"length_by_prtl", "", "char", 0, 32},
    {"length_by_reg", "", "char", 0, 32},
    {"cable_type", "", "char", 0, 80},
    {"SupportedSpeedDesc", "", "char", 0, 40},
    {"Temperature", "", "char", 0, 32},
    {"PowerClass", "", "uint8_t", 0, 1},
    {"nbr_250", "", "uint32_t", 0, 1},
    {"CDREnableTxRx", "", "uint8_t", 0, 1},
    {"tx_cdr_enable", "", "uint8_t", 0, 1},
    {"rx_cdr_enable", "", "uint8_t", 0, 1},
    {"cable_tx_equalization", "", "char", 0, 24},
    {"cable_rx_amp", "", "char", 0, 24},
    {"OutputEmp", "", "char", 0, 24},
    {"cable_rx_emphasis", "", "char", 0, 16},
    {"cable_rx_post_emphasis", "", "char", 0, 16},
    {"fw_version", "", "char", 0, 40},
    {"cable_attenuation_2_5g", "", "uint8_t", 0, 1},
    {"cable_attenuation_5g", "", "uint8_t", 0, 1},
    {"cable_attenuation_7g", "", "uint8_t", 0, 1},
    {"cable_attenuation_12g", "", "uint8_t", 0, 1},
    {"cable_attenuation_25g", "", "uint8_t", 0, 1},
    {"mi_rx_power_type", "", "uint8_t", 0, 1},
    {"rx_power_lane0", "", "float", 0, 1},
    {"rx_power_lane1", "", "float", 0, 1},
    {"rx_power_lane2", "", "float", 0, 1},
    {"rx_power_lane3", "", "float", 0, 1},
    {"rx_power_lane4", "", "float", 0, 1},
    {"rx_power_lane5", "", "float", 0, 1},
    {"rx_power_lane6", "", "float", 0, 1},
    {"rx_power_lane7", "", "float", 0, 1},
    {"tx_bias_lane0", "", "float", 0, 1},
    {"tx_bias_lane1", "", "float", 0, 1},
    {"tx_bias_lane2", "", "float", 0, 1},
    {"tx_bias_lane3", "", "float", 0, 1},
    {"tx_bias_lane4", "", "float", 0, 1},
    {"tx_bias_lane5", "", "float", 0, 1},
    {"tx_bias_lane6", "", "float", 0, 1},
    {"tx_bias_lane7", "", "float", 0, 1},
    {"tx_power_lane0", "", "float", 0, 1},
    {"tx_power_lane1", "", "float", 0, 1},
    {"tx_power_lane2", "", "float", 0, 1},
    {"tx_power_lane3", "", "float", 0, 1},
    {"tx_power_lane4", "", "float", 0, 1},
    {"tx_power_lane5", "", "float", 0, 1},
    {"tx_power_lane6", "", "float", 0, 1},
    {"tx_power_lane7", "", "float", 0, 1},
    {"RX1LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"RX2LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"RX3LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"RX4LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"TX1LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"TX2LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"TX3LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"TX4LatchedLossIndicator", "", "uint8_t", 0, 1},
    {"TX1AdaptiveEqualizationFaultIndicator", "", "uint8_t", 0, 1},
    {"TX2AdaptiveEqualizationFaultIndicator", "", "uint8_t", 0, 1},
    {"TX3AdaptiveEqualizationFaultIndicator", "", "uint8_t", 0, 1},
    {"TX4AdaptiveEqualizationFaultIndicator", "", "uint8_t", 0, 1},
    {"RX1CDRLOL", "", "uint8_t", 0, 1},
    {"RX2CDRLOL", "", "uint8_t", 0, 1},
    {"RX3CDRLOL", "", "uint8_t", 0, 1},
    {"RX4CDRLOL", "", "uint8_t", 0, 1},
    {"TX1CDRLOL", "", "uint8_t", 0, 1},
    {"TX2CDRLOL", "", "uint8_t", 0, 1},
    {"TX3CDRLOL", "", "uint8_t", 0, 1},
    {"TX4CDRLOL", "", "uint8_t", 0, 1},
    {"HighTemperatureAlarm", "", "uint8_t", 0, 1},
    {"LowTemperatureAlarm", "", "uint8_t", 0, 1},
    {"HighTemperatureWarning", "", "uint8_t", 0, 1},
    {"LowTemperatureWarning", "", "uint8_t", 0, 1},
    {"InitializationFlagComplete", "", "uint8_t", 0, 1},
    {"HighSupplyVoltageAlarm", "", "uint8_t", 0, 1},
    {"LowSupplyVoltageAlarm", "", "uint8_t", 0, 1},
    {"HighSupplyVoltageWarning", "", "uint8_t", 0, 1},
    {"LowSupplyVoltageWarning", "", "uint8_t", 0, 1},
    {"HighRX1PowerAlarm", "", "uint8_t", 0, 1},
    {"LowRX1PowerAlarm", "", "uint8_t", 0, 1},
    {"HighRX1PowerWarning", "", "uint8_t", 0, 1},
    {"LowRX1PowerWarning", "", "uint8_t", 0, 1},
    {"HighRX2PowerAlarm", "", "uint8_t", 0, 1},
    {"LowRX2PowerAlarm", "", "uint8_t", 0, 1},
    {"HighRX2PowerWarning", "", "uint8_t", 0, 1},
    {"LowRX2PowerWarning", "", "uint8_t", 0, 1},
    {"HighRX3PowerAlarm", "", "uint8_t", 0, 1},
    {"LowRX3PowerAlarm", "", "uint8_t", 0, 1},
    {"HighRX3PowerWarning", "", "uint8_t", 0, 1},
    {"LowRX3PowerWarning", "", "uint8_t", 0, 1},
    {"HighRX4PowerAlarm", "", "uint8_t", 0, 1},
    {"LowRX4PowerAlarm", "", "uint8_t", 0, 1},
    {"HighRX4PowerWarning", "", "uint8_t", 0, 1},
    {"LowRX4PowerWarning", "", "uint8_t", 0, 1},
    {"HighTX1BiasAlarm", "", "uint8_t", 0, 1},
    {"LowTX1BiasAlarm", "", "uint8_t", 0, 1},
    {"HighTX1BiasWarning", "", "uint8_t", 0, 1},
    {"LowTX1BiasWarning", "", "uint8_t", 0, 1},
    {"HighTX2BiasAlarm", "", "uint8_t", 0, 1},
    {"LowTX2BiasAlarm", "", "uint8_t", 0, 1},
    {"HighTX2BiasWarning", "", "uint8_t", 0, 1},
    {"LowTX2BiasWarning", "", "uint8_t", 0, 1},
    {"HighTX3BiasAlarm", "", "uint8_t", 0, 1},
    {"LowTX3BiasAlarm", "", "uint8_t", 0, 1},
    {"HighTX3BiasWarning", "", "uint8_t", 0, 1},
    {"LowTX3BiasWarning", "", "uint8_t", 0, 1},
    {"HighTX4BiasAlarm", "", "uint8_t", 0, 1},
    {"LowTX4BiasAlarm", "", "uint8_t", 0, 1},
    {"HighTX4BiasWarning", "", "uint8_t", 0, 1},
    {"LowTX4BiasWarning", "", "uint8_t", 0, 1},
    {"HighTX1PowerAlarm", "", "uint8_t", 0, 1},
    {"LowTX1PowerAlarm", "", "uint8_t", 0, 1},
    {"HighTX1PowerWarning", "", "uint8_t", 0, 1},
    {"LowTX1PowerWarning", "", "uint8_t", 0, 1},
    {"HighTX2PowerAlarm", "", "uint8_t", 0, 1},
    {"LowTX2PowerAlarm", "", "uint8_t", 0, 1},
    {"HighTX2PowerWarning", "", "uint8_t", 0, 1},
    {"LowTX2PowerWarning", "", "uint8_t", 0, 1},
    {"HighTX3PowerAlarm", "", "uint8_t", 0, 1},
    {"LowTX3PowerAlarm", "", "uint8_t", 0, 1},
    {"HighTX3PowerWarning", "", "uint8_t", 0, 1},
    {"LowTX3PowerWarning", "", "uint8_t", 0, 1},
    {"HighTX4PowerAlarm", "", "uint8_t", 0, 1},
    {"LowTX4PowerAlarm", "", "uint8_t", 0, 1},
    {"HighTX4PowerWarning", "", "uint8_t", 0, 1},
    {"LowTX4PowerWarning", "", "uint8_t", 0, 1},
    {"diag_supply_voltage", "", "uint32_t", 0, 1},
    {"transmitter_technology", "", "uint8_t", 0, 1},
    {"ActiveWavelengthControl", "", "uint8_t", 0, 1},
    {"CooledTransmitterDevice", "", "uint8_t", 0, 1},
    {"ActivePinDetector", "", "uint8_t", 0, 1},
    {"TunableTransmitter", "", "uint8_t", 0, 1},
    {"ExtendedSpecificationComplianceCodes", "", "uint8_t", 0, 1},
    {"temperature_high_th", "", "char", 0, 8},
    {"temperature_low_th", "", "char", 0, 8},
    {"WarnTemperatureHighThresh", "", "char", 0, 8},
    {"WarnTemperatureLowThresh", "", "char", 0, 8},
    {"voltage_high_th", "", "uint32_t", 0, 1},
    {"voltage_low_th", "", "uint32_t", 0, 1},
    {"WarnVoltageHighThresh", "", "uint32_t", 0, 1},
    {"WarnVoltageLowThresh", "", "uint32_t", 0, 1},
    {"rx_power_high_th", "", "uint16_t", 0, 1},
    {"rx_power_low_th", "", "uint16_t", 0, 1},
    {"tx_power_high_th", "", "uint16_t", 0, 1},
    {"tx_power_low_th", "", "uint16_t", 0, 1},
    {"tx_bias_high_th", "", "float", 0, 1},
    {"tx_bias_low_th", "", "float", 0, 1},
    {"date_code", "", "char", 0, 16},
    {"Lot", "", "char", 0, 16},
    {"TX1AdaptiveEqualizationFreeze", "", "uint8_t", 0, 1},
    {"TX2AdaptiveEqualizationFreeze", "", "uint8_t", 0, 1},
    {"TX3AdaptiveEqualizationFreeze", "", "uint8_t", 0, 1},
    {"TX4AdaptiveEqualizationFreeze", "", "uint8_t", 0, 1},
    {"RXOutputDisable", "", "uint8_t", 0, 1},
    {"TXAdaptiveEqualizationEnable", "", "uint8_t", 0, 1},
    {"max_power", "", "float", 0, 1},
    {"cable_vendor", "", "uint8_t", 0, 1},
    {"ib_width", "", "uint8_t", 0, 1},
    {"wavelength", "", "uint16_t", 0, 1},
    {"ethernet_compliance_code", "", "uint8_t", 0, 1},
    {"cable_breakout", "", "uint8_t", 0, 1},
    {"tx_cdr_cap", "", "uint8_t", 0, 1},
    {"rx_cdr_cap", "", "uint8_t", 0, 1},
    {"memory_map_rev", "", "uint8_t", 0, 1},
    {"wavelength_tolerance", "", "uint16_t", 0, 1},
    {"module_st", "", "uint8_t", 0, 1},
    {"dp_st_lane0", "", "uint8_t", 0, 1},
    {"dp_st_lane1", "", "uint8_t", 0, 1},
    {"dp_st_lane2", "", "uint8_t", 0, 1},
    {"dp_st_lane3", "", "uint8_t", 0, 1},
    {"dp_st_lane4", "", "uint8_t", 0, 1},
    {"dp_st_lane5", "", "uint8_t", 0, 1},
    {"dp_st_lane6", "", "uint8_t", 0, 1},
    {"dp_st_lane7", "", "uint8_t", 0, 1},
    {"rx_output_valid", "", "uint8_t", 0, 1},
    {"active_set_host_compliance_code", "", "uint8_t", 0, 1},
    {"active_set_media_compliance_code", "", "uint8_t", 0, 1},
    {"tx_input_freq_sync", "", "uint8_t", 0, 1},
    {"error_code", "", "uint8_t", 0, 1},
    {"did_cap", "", "uint8_t", 0, 1},
    {"cdr_vendor", "", "uint8_t", 0, 1},
    {"max_fiber_length", "", "uint16_t", 0, 1},
    {"laser_restriction", "", "uint8_t", 0, 1},
    {"laser_status", "", "uint16_t", 0, 1},
    {"laser_enabled", "", "uint8_t", 0, 1},
    {"laser_fsm_manager", "", "uint8_t", 0, 1},
    {"module_production_test_revision_lsb", "", "uint32_t", 0, 1},
    {"module_production_test_revision_msb", "", "uint8_t", 0, 1},
    {"els_oper_state", "", "uint8_t", 0, 1},
    {"els_laser_fault_state", "", "uint8_t", 0, 1},
    {"dp_fw_fault", "", "uint8_t", 0, 1},
    {"mod_fw_fault", "", "uint8_t", 0, 1},
    {"tx_fault", "", "uint8_t", 0, 1},
    {"rx_output_valid_change", "", "uint8_t", 0, 1},
    {"temperature_alarm_and_warning", "", "uint8_t", 0, 1},
    {"voltage_alarm_and_warning", "", "uint8_t", 0, 1},
    {"tx_los", "", "uint8_t", 0, 1},
    {"tx_cdr_lol", "", "uint8_t", 0, 1},
    {"tx_ad_eq_fault", "", "uint8_t", 0, 1},
    {"tx_power_hi_al", "", "uint8_t", 0, 1},
    {"tx_power_lo_al", "", "uint8_t", 0, 1},
    {"tx_power_hi_war", "", "uint8_t", 0, 1},
    {"tx_power_lo_war", "", "uint8_t", 0, 1},
    {"tx_bias_hi_al", "", "uint8_t", 0, 1},
    {"tx_bias_lo_al", "", "uint8_t", 0, 1},
    {"tx_bias_hi_war", "", "uint8_t", 0, 1},
    {"tx_bias_lo_war", "", "uint8_t", 0, 1},
    {"rx_los", "", "uint8_t", 0, 1},
    {"rx_cdr_lol", "", "uint8_t", 0, 1},
    {"rx_power_hi_al", "", "uint8_t", 0, 1},
    {"rx_power_lo_al", "", "uint8_t", 0, 1},
    {"rx_power_hi_war", "", "uint8_t", 0, 1},
    {"rx_power_lo_war", "", "uint8_t", 0, 1},
    {"tx_cdr_enable_lane0", "", "uint8_t", 0, 1},
    {"tx_cdr_enable_lane1", "", "uint8_t", 0, 1},
    {"tx_cdr_enable_lane2", "", "uint8_t", 0, 1},
    {"tx_cdr_enable_lane3", "", "uint8_t", 0, 1},
    {"rx_cdr_enable_lane0", "", "uint8_t", 0, 1},
    {"rx_cdr_enable_lane1", "", "uint8_t", 0, 1},
    {"rx_cdr_enable_lane2", "", "uint8_t", 0, 1},
    {"rx_cdr_enable_lane3", "", "uint8_t", 0, 1},
    {"rx_output_valid_lane0", "", "uint8_t", 0, 1},
    {"rx_output_valid_lane1", "", "uint8_t", 0, 1},
    {"rx_output_valid_lane2", "", "uint8_t", 0, 1},
    {"rx_output_valid_lane3", "", "uint8_t", 0, 1},
    {"tx_fault_lane0", "", "uint8_t", 0, 1},
    {"tx_fault_lane1", "", "uint8_t", 0, 1},
    {"tx_fault_lane2", "", "uint8_t", 0, 1},
    {"tx_fault_lane3", "", "uint8_t", 0, 1},
    {"cable_temperature", "", "uint8_t", 0, 1},
    {"link_partner", "", "char", 0, 32},
};
constexpr size_t kCableFieldCount = sizeof(kCableFields) / sizeof(kCableFields[0]);
// Stops the build when a row is added or lost, but does not notice two rows swapped or a row given
// another width.
static_assert(kCableFieldCount == 266, "CableInfo has 266 fields");

const char* const kCableIndexFields[] = {"port_guid", "Port"};

// Where a piece of the host's records goes in the record.
struct Copy {
    // Byte offset in the host's cable record. In each row of the table below, `to` is `from` +
    // 135, where 135 is the offset of Vendor. Host bytes 188 to 251 are left out: they hold the
    // two 32-byte length texts that go through CopyLength.
    uint16_t from;
    uint16_t to;
    // In bytes. A run that is not text may cover several neighbouring fields: the 8 bytes at 295
    // are smf_length through Identifier.
    uint16_t width;
    // True for a text, which goes through strncpy_visible_ascii; false for numbers, whose bytes
    // must be copied unchanged.
    bool visible;
};
// The cable record, in its order; the two lengths are handled apart.
constexpr Copy kCableCopies[] = {
    {0, 135, 32, true},    {32, 167, 32, true},   {64, 199, 32, true},  {96, 231, 32, true},
    {128, 263, 32, true},  {160, 295, 8, false},  {168, 303, 16, true}, {184, 319, 4, false},
    {252, 387, 32, true},  {284, 419, 80, true},  {364, 499, 40, true}, {404, 539, 32, true},
    {436, 571, 8, false},  {444, 579, 24, true},  {468, 603, 24, true}, {492, 627, 24, true},
    {516, 651, 16, true},  {532, 667, 16, true},  {548, 683, 40, true}, {588, 723, 6, false},
    {594, 729, 96, false}, {690, 825, 77, false}, {767, 902, 4, false}, {771, 906, 6, false},
    {777, 912, 8, true},   {785, 920, 8, true},   {793, 928, 8, true},  {801, 936, 8, true},
    {809, 944, 32, false}, {841, 976, 16, true},  {857, 992, 16, true}, {873, 1008, 6, false},
    {879, 1014, 4, false},
};
constexpr uint32_t kModuleBytes = 41;
constexpr uint32_t kFlagsBytes = 23;
// The module record is copied in one run starting at cable_vendor, so it has to end exactly where
// dp_fw_fault begins. A field inserted between the two fails here instead of shifting data at run
// time.
static_assert(offsetof(collected_cable_data_t, dp_fw_fault) -
                  offsetof(collected_cable_data_t, cable_vendor) ==
              kModuleBytes);
// Likewise for the flags record, which must end at the first of the per-lane bits that
// on_cable_data2 derives.
static_assert(offsetof(collected_cable_data_t, tx_cdr_enable_lane0) -
                  offsetof(collected_cable_data_t, dp_fw_fault) ==
              kFlagsBytes);
// Values zeroed by the clean setting: Vendor through rx_power_lo_war.
constexpr uint32_t kCleanFrom = offsetof(collected_cable_data_t, Vendor);
// Exclusive end. The identity and plane slots before Vendor, and the per-lane bits,
// cable_temperature and link_partner from here on, keep their values when the rest is cleaned.
constexpr uint32_t kCleanTo = offsetof(collected_cable_data_t, tx_cdr_enable_lane0);

uint8_t* Bytes(collected_cable_data_t* record)
{
    return reinterpret_cast<uint8_t*>(record);
}

// A length text: an 'N' text ("N/A") after a real length keeps the real one.
void CopyLength(char* field, size_t width, const char* from)
{
    // The test looks at the first character alone. An empty field takes whatever comes, "N/A"
    // included, and a real length replaces an older one.
    if (field[0] != '\0' && from[0] == 'N') return;
    strncpy_visible_ascii(field, from, width);
}

// The size lookup that CopyReceived is given for received records. It knows this plugin's event
// type and answers 0 for other type indexes, or when the provider or its data is missing. The
// first byte of the provider's data is the type index, as in CableTypeIndex.
uint32_t OwnTypeSize(uint16_t type_index, const void* user)
{
    const auto* ctx = static_cast<const cableinfo_context_t*>(user);
    if (!ctx || !ctx->provider || !ctx->provider->data) return 0;
    const uint8_t own = *static_cast<const uint8_t*>(ctx->provider->data);
    return type_index == own ? sizeof(collected_cable_data_t) : 0;
}

uint8_t CableTypeIndex(const cableinfo_context_t* ctx)
{
    return *static_cast<const uint8_t*>(ctx->provider->data);
}

// Takes the map's pointer by reference, so the slot becomes null while its key stays in the map.
// get_cable_data_per_port treats such a slot as missing and allocates a new record.
void ReleaseRecord(collected_cable_data_t*& record)
{
    if (!record) return;
    memset(record, 0x41, sizeof(*record));
    free(record);
    record = nullptr;
}

// Frees from the inside out: records, port maps, GUID maps, then the outer map. Null entries are
// skipped, because released records leave them. Records come from calloc and are freed with free;
// the maps come from new and need delete.
void ReleaseMaps(TypeToGuidData* maps)
{
    if (!maps) return;
    for (auto& [type, guids] : *maps) {
        if (!guids) continue;
        for (auto& [guid, ports] : *guids) {
            if (!ports) continue;
            for (auto& [port, record] : *ports)
                ReleaseRecord(record);
            delete ports;
        }
        delete guids;
    }
    delete maps;
}

// Also cleans up after a failed init: the context comes from calloc, so parts that were never made
// are null. Both API contexts go before the provider and the parameters that the events context
// was created with.
void DestroyContext(cableinfo_context_t* ctx)
{
    if (!ctx) return;
    ReleaseMaps(ctx->type_to_guid_data);
    // A clone refers to its primary: it goes first.
    if (ctx->dt_context) zur_api_destroy_context(ctx->dt_context);
    if (ctx->events_context) zur_api_destroy_context(ctx->events_context);
    fabprobe::plugin::DestroyProvider(ctx->provider);
    if (ctx->params) zur_api_params_delete(ctx->params);
    free(ctx);
}

zur_api_params_t* create_cable_params()
{
    static const fabprobe::plugin::ParamSettings settings{"cable_info",
                                                          "cables",
                                                          "ZUR_CABLES_MAX_FILE_SIZE_MB",
                                                          200,
                                                          nullptr,
                                                          0,
                                                          "ZUR_CABLES_BUFFER_SIZE",
                                                          0,
                                                          "ZUR_CABLES_DATA_PATH_TEMPLATE"};
    return fabprobe::plugin::CreateParams(settings);
}

// The caller holds the cable lock.
PortToCableData* get_cable_data_per_guid(cableinfo_context_t* ctx, zur_port_data_type_t type, uint64_t guid)
{
    // The GUID maps per type are made in init_cable_plugin and are not created here, so an unknown
    // type gives null. Below that level, a missing GUID gets its port map on first use.
    auto type_it = ctx->type_to_guid_data->find(type);
    if (type_it == ctx->type_to_guid_data->end() || !type_it->second) return nullptr;
    GuidToPortsData* guids = type_it->second;
    auto it = guids->find(guid);
    if (it != guids->end() && it->second) return it->second;
    auto* ports = new (std::nothrow) PortToCableData();
    if (!ports) {
        fabprobe::Print("%s Failed to allocate PortToCableData: %s", kTag, "out of memory");
        return nullptr;
    }
    (*guids)[guid] = ports;
    return ports;
}

// The caller holds the cable lock.
collected_cable_data_t* get_cable_data_per_port(PortToCableData* ports, int32_t port)
{
    // An empty slot may be one that init_iter_cable_plugin released. A new record is zeroed, so
    // its timestamp is 0 and the export loop passes over it until it is stamped.
    auto it = ports->find(port);
    if (it != ports->end() && it->second) return it->second;
    auto* record = static_cast<collected_cable_data_t*>(calloc(1, sizeof(collected_cable_data_t)));
    if (!record) {
        fabprobe::Print("%s Failed to allocate a collected_cable_data_t", kTag);
        return nullptr;
    }
    (*ports)[port] = record;
    return record;
}

// Finds or creates the record a port handle stands for: aggregated ports (type 4) under the system
// image GUID and aport, others under the node GUID and port number. The caller must hold the cable
// lock, as both lookups below require it.
collected_cable_data_t* get_cable_data_dst(const counters_src_t* port)
{
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [Cables] ERROR plugin is not initialized!");
        return nullptr;
    }
    if (!port) return nullptr;
    const bool aggregated = port->port_type == 4;
    PortToCableData* ports = aggregated
                                 ? get_cable_data_per_guid(ctx, ZUR_PORT_DATA_APORTS, port->sys_image_guid)
                                 : get_cable_data_per_guid(ctx, ZUR_PORT_DATA_PORTS, port->node_guid);
    return ports ? get_cable_data_per_port(ports, aggregated ? port->aport : port->port_num) : nullptr;
}

// Leaves num_planes and the plane slots alone; on_cable_aggregated_port fills those.
void set_cable_source_info(collected_cable_data_t* record, const counters_src_t* port)
{
    record->node_guid = port->node_guid;
    record->port_guid = port->port_guid;
    record->sys_image_guid = port->sys_image_guid;
    record->Port = port->port_num;
    record->aport = port->aport;
    record->Lid = port->lid;
    record->node_type = static_cast<uint16_t>(port->node_type);
    record->port_type = static_cast<uint16_t>(port->port_type);
    // get_main_plane_port later uses this flag to choose the plane whose module data is shared
    // with the others.
    record->is_cage_manager = port->plane_flag;
    strncpy_visible_ascii(record->Port_Name, port->port_name, sizeof(record->Port_Name));
}

// Accepts a null port, since get_cable_data_dst returns null for one and its callers then come
// here; zeros are printed instead.
void WarnNoRecord(const char* callback, const counters_src_t* port)
{
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx:%d", kTag, callback,
                    static_cast<unsigned long>(port ? port->node_guid : 0), port ? port->port_num : 0);
}

// Writes a text such as 0x0000000000001234:7. The GUID part takes 18 characters and the colon one,
// so the 32-byte field leaves 12 for the port number beside the NUL.
void SetPartner(collected_cable_data_t* record, const counters_src_t* partner)
{
    snprintf(record->link_partner, sizeof(record->link_partner), "0x%016lx:%d",
             static_cast<unsigned long>(partner->node_guid), partner->port_num);
}

// The meta table: one row per field, offsets packed; a type name outside
// the eight ends the walk and leaves empty rows.
struct MetaTable {
    counter_data rows[kCableFieldCount];
    // Offsets are running sums of the field sizes: timestamp is at 0, node_guid at 8, Port at 32
    // after four 8-byte fields, and Vendor at 135, the value kCableCopies uses too. They are right
    // for the record only as long as it has no padding between fields.
    MetaTable()
    {
        uint32_t offset = 0;
        bool known = true;
        for (size_t i = 0; i < kCableFieldCount; ++i) {
            const zur_api_event_field_info_t& f = kCableFields[i];
            const uint32_t size = fabprobe::plugin::TypeSize(f.type_name);
            known = known && size != 0;
            if (!known) {
                // Code 5 is also what TypeCode gives for a name it does not know. The empty name
                // keeps lookups by a real field name from matching the row.
                rows[i] = counter_data{"", "", 0, 5, 0, 1};
                continue;
            }
            rows[i] =
                counter_data{f.field_name, f.description, offset, TypeCode(f.type_name), 0, f.array_length};
            // A row with an array length of 0 takes the space of one element.
            offset += size * (f.array_length ? f.array_length : 1u);
        }
    }
    // These are kinds, not sizes: timestamp shares code 3 with uint64_t, and float shares 4 with
    // double, so a width cannot be worked out from the code.
    static uint32_t TypeCode(const char* name)
    {
        static const struct {
            const char* name;
            uint32_t code;
        } kCodes[] = {{"uint8_t", 0},   {"uint16_t", 1}, {"uint32_t", 2}, {"uint64_t", 3},
                      {"timestamp", 3}, {"float", 4},    {"double", 4}};
        for (const auto& c : kCodes)
            if (strcmp(c.name, name) == 0) return c.code;
        return 5;
    }
};

// Built on the first call and kept until the process ends, so row pointers handed out by the
// functions below stay valid.
const MetaTable& Meta()
{
    static const MetaTable table;
    return table;
}

// Planes of an aggregated port: the module data of the main plane goes to
// the others, and the values all planes agree on to the aggregated record.
constexpr uint32_t kModuleFrom = offsetof(collected_cable_data_t, Vendor);
// Exclusive end. Unlike the clean range, this one includes the per-lane bits, which belong to the
// module data they were derived from; cable_temperature and link_partner stay each plane's own.
constexpr uint32_t kModuleTo = offsetof(collected_cable_data_t, cable_temperature);

// One field to compare across planes. It is located by byte offset, so a single loop can handle
// fields of different types.
struct Merged {
    uint32_t offset;
    // For a text the size of its whole array, for a number the size of one element.
    uint32_t width;
    bool text;
    bool is_float;
};

// Returns kCableFieldCount for an unknown name. The bounds checks in MergedFields then leave the
// field out instead of indexing past the table.
size_t FieldIndex(const char* name)
{
    for (size_t i = 0; i < kCableFieldCount; ++i)
        if (strcmp(kCableFields[i].field_name, name) == 0) return i;
    return kCableFieldCount;
}

// The merged fields, from their names and ranges of names.
const std::vector<Merged>& MergedFields()
{
    // Runs of numbers include both ends, in kCableFields order: PowerClass to rx_cdr_enable stands
    // for PowerClass, nbr_250, CDREnableTxRx, tx_cdr_enable and rx_cdr_enable. Such a run must
    // hold single values only, since its rows get the width of one element; texts are listed one
    // by one below and get their full array length.
    static const std::vector<Merged> fields = [] {
        static const std::pair<const char*, const char*> kNumbers[] = {
            {"Port", nullptr},
            {"Lid", nullptr},
            {"cable_temperature", nullptr},
            {"transmitter_technology", nullptr},
            {"rx_power_lane0", "rx_power_lane3"},
            {"tx_power_lane0", "tx_power_lane3"},
            {"diag_supply_voltage", nullptr},
            {"Connector", "ib_compliance_code"},
            {"PowerClass", "rx_cdr_enable"},
            {"cable_attenuation_2_5g", "mi_rx_power_type"},
            {"cable_vendor", "wavelength_tolerance"},
            {"module_st", "cdr_vendor"},
            {"max_fiber_length", nullptr},
            {"dp_fw_fault", "rx_power_lo_war"},
        };
        static const char* const kTexts[] = {"Temperature",
                                             "length",
                                             "length_by_prtl",
                                             "length_by_reg",
                                             "cable_type",
                                             "cable_identifier",
                                             "Rev",
                                             "fw_version",
                                             "PN",
                                             "SN"};
        std::vector<Merged> out;
        const counter_data* rows = Meta().rows;
        for (const auto& [first, last] : kNumbers) {
            const size_t from = FieldIndex(first);
            // A null second name means a single field, so the loop runs once.
            const size_t to = last ? FieldIndex(last) : from;
            for (size_t i = from; i <= to && i < kCableFieldCount; ++i)
                out.push_back({rows[i].offset, fabprobe::plugin::TypeSize(kCableFields[i].type_name), false,
                               strcmp(kCableFields[i].type_name, "float") == 0});
        }
        for (const char* name : kTexts) {
            const size_t i = FieldIndex(name);
            if (i < kCableFieldCount)
                out.push_back({rows[i].offset, kCableFields[i].array_length, true, false});
        }
        return out;
    }();
    return fields;
}

// Texts are compared up to the first NUL or the field's width, so leftover bytes after a NUL do
// not matter. Floats are compared by value, and a NaN on either side counts as a difference. Other
// numbers are compared byte by byte.
bool SameValue(const Merged& f, const uint8_t* a, const uint8_t* b)
{
    if (f.text)
        return strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), f.width) == 0;
    if (f.is_float) {
        // Read through Load rather than a float pointer, because an offset in the unpadded record
        // need not be aligned for a float.
        const float x = fabprobe::Load<float>(a, 0);
        const float y = fabprobe::Load<float>(b, 0);
        return !std::isnan(x) && !std::isnan(y) && x == y;
    }
    return memcmp(a, b, f.width) == 0;
}

} // namespace

// Turns the GUID and port pairs saved in an aggregated record into pointers to the plane records;
// entries past num_planes stay null. A plane that is not cached yet gets an empty record, so this
// can grow the maps and needs the cable lock.
void get_cable_plane_data(collected_cable_data_t* planes[4], const collected_cable_data_t* aggregated)
{
    for (int i = 0; i < 4; ++i)
        planes[i] = nullptr;
    const uint16_t n = aggregated->num_planes;
    if (n > 4) {
        FABPROBE_THROTTLED("[ExportAPI] [Cables] [WARNING] 0x%lx:%d - num_planes=%d, not expected to be more "
                           "than %d",
                           static_cast<unsigned long>(aggregated->sys_image_guid), aggregated->aport, n, 4);
        // The four pointers are still null here, and update_planarized_cable_data skips a port
        // without planes[0].
        return;
    }
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    const auto* slots =
        reinterpret_cast<const uint8_t*>(aggregated) + offsetof(collected_cable_data_t, node_guid_plane_0);
    // A slot is 10 bytes, an 8-byte GUID followed by a 2-byte port number: slot 2 has its GUID at
    // 20 and its port at 28. on_cable_aggregated_port writes the same layout.
    for (uint16_t i = 0; i < n; ++i) {
        PortToCableData* ports =
            get_cable_data_per_guid(ctx, ZUR_PORT_DATA_PORTS, fabprobe::Load<uint64_t>(slots, i * 10u));
        planes[i] =
            ports ? get_cable_data_per_port(ports, fabprobe::Load<uint16_t>(slots, i * 10u + 8)) : nullptr;
    }
}

// For node type 2 the main plane is the first one marked as cage manager, and -1 means none is.
// For other node types it is plane 0, even if that pointer is null, so the caller must check the
// record it gets.
int get_main_plane_port(uint16_t node_type, collected_cable_data_t* const planes[4])
{
    if (node_type != 2) return 0;
    for (int i = 0; i < 4; ++i)
        if (planes[i] && planes[i]->is_cage_manager) return i;
    return -1;
}

// Gives the other planes the main plane's module data, from Vendor up to but not including
// cable_temperature, and stamps them with the current iteration, so they are exported even if no
// cable read arrived for them. Their identity and plane slots are not touched.
void update_cable_plane_ports_data(const collected_cable_data_t* aggregated,
                                   collected_cable_data_t* const planes[4])
{
    static const bool debug = fabprobe::HostBool("ZUR_EXPORT_API_DEBUG_UPDATE_PLANE_PORTS", false);
    static const bool skip_switch =
        fabprobe::HostBool("ZUR_EXPORT_API_SKIP_UPDATE_SWITCH_PLANE_PORTS", false);
    static const bool skip_all = fabprobe::HostBool("ZUR_EXPORT_API_SKIP_UPDATE_HCA_PLANE_PORTS", false);
    // The first setting turns the copy off for every node type, the second for node type 2 only.
    if (skip_all || (skip_switch && aggregated->node_type == 2)) return;
    const int main = get_main_plane_port(aggregated->node_type, planes);
    if (main < 0) {
        FABPROBE_THROTTLED("[ExportAPI] [Cables] [WARNING] 0x%lx:%d - no main port found",
                           static_cast<unsigned long>(aggregated->sys_image_guid), aggregated->aport);
        return;
    }
    const collected_cable_data_t* source = planes[main];
    if (!source) return;
    if (debug)
        fabprobe::Print("%s [DEBUG] main_data (idx:%d): node_guid: %lx[%d] sys_guid: %lx[%d]", kTag, main,
                        static_cast<unsigned long>(source->node_guid), source->Port,
                        static_cast<unsigned long>(source->sys_image_guid), source->aport);
    const uint64_t now = global_ctx_cableinfo->iteration_timestamp;
    // If the main plane was not read in this iteration, copying would put a current stamp on old
    // data.
    if (source->timestamp != now) return;
    for (int i = 0; i < 4; ++i) {
        collected_cable_data_t* plane = planes[i];
        // A further cage manager keeps its own module data.
        if (i == main || !plane || plane->is_cage_manager) continue;
        if (debug)
            fabprobe::Print("%s [DEBUG] -> plane (idx:%d): node_guid: %lx[%d] sys_guid: %lx[%d]", kTag, i,
                            static_cast<unsigned long>(plane->node_guid), plane->Port,
                            static_cast<unsigned long>(plane->sys_image_guid), plane->aport);
        plane->timestamp = now;
        memcpy(Bytes(plane) + kModuleFrom, reinterpret_cast<const uint8_t*>(source) + kModuleFrom,
               kModuleTo - kModuleFrom);
    }
}

// Stores in the aggregated record the values its planes agree on. With Lid 5 on both planes the
// result is 5; with 5 and 6 it is 0, and a differing text becomes "NA". Planes after the first
// whose pointer is null do not count as a difference.
void update_cable_aggregated_port_data(collected_cable_data_t* aggregated,
                                       collected_cable_data_t* const planes[4])
{
    // Limits the loops to the four pointers the array has, whatever count was reported.
    const int m = aggregated->num_planes < 4 ? aggregated->num_planes : 4;
    if (m == 0 || !planes[0]) return;
    const uint64_t now = global_ctx_cableinfo->iteration_timestamp;
    // One plane read in this iteration is enough to make the aggregated record current.
    for (int i = 0; i < m; ++i)
        if (planes[i] && planes[i]->timestamp == now) aggregated->timestamp = now;
    uint8_t* to = Bytes(aggregated);
    for (const Merged& f : MergedFields()) {
        const uint8_t* first = Bytes(planes[0]) + f.offset;
        bool same = true;
        for (int i = 1; i < m && same; ++i)
            if (planes[i]) same = SameValue(f, first, Bytes(planes[i]) + f.offset);
        // SameValue is not called when there is no second plane to compare with, so a NaN in plane
        // 0 has to be caught here; it is then stored as 0.
        if (f.is_float && same) same = !std::isnan(fabprobe::Load<float>(first, 0));
        if (!same) {
            // The whole field is cleared first, so "NA" is followed by NULs and not by the rest of
            // an older text.
            memset(to + f.offset, 0, f.width);
            if (f.text) memcpy(to + f.offset, "NA", f.width < 2 ? f.width : 2);
        } else if (f.text) {
            // strncpy fills the rest of the field with NULs, which removes a longer earlier text.
            // A text as wide as its field ends up without a terminator.
            strncpy(reinterpret_cast<char*>(to + f.offset), reinterpret_cast<const char*>(first), f.width);
        } else {
            memcpy(to + f.offset, first, f.width);
        }
    }
}

void update_planarized_cable_data(void)
{
    // Taken and released within this call, so export_cable_plugin_end has to call it before taking
    // the lock itself.
    std::lock_guard<std::mutex> lock(g_cable_mutex);
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    if (!ctx) return;
    GuidToPortsData* guids = (*ctx->type_to_guid_data)[ZUR_PORT_DATA_APORTS];
    // Looking up planes may add entries to the map of plain ports, but not to this one, so the
    // iteration stays valid.
    for (auto& [guid, ports] : *guids) {
        if (!ports) continue;
        for (auto& [number, record] : *ports) {
            if (!record || record->num_planes == 0) continue;
            collected_cable_data_t* planes[4];
            get_cable_plane_data(planes, record);
            if (!planes[0]) continue;
            // Module data goes from the main plane to its siblings first and is merged afterwards.
            // In the other order, siblings with old data would differ from the main plane and the
            // merged values would be cleared.
            update_cable_plane_ports_data(record, planes);
            update_cable_aggregated_port_data(record, planes);
        }
    }
}

namespace {
} // namespace

// Takes the leading digits and ignores what follows: "45C" gives 45, while "-5C", "N/A" and null
// give 0. The value is kept to 8 bits at each digit, so "300" gives 44 (300 - 256).
uint8_t get_numeric_temperature(const char* text)
{
    // As "%hhuC" reads it, without the sign that scanf would also take.
    if (!text || text[0] < '0' || text[0] > '9') return 0;
    unsigned value = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c)
        value = (value * 10 + unsigned(*c - '0')) & 0xff;
    return static_cast<uint8_t>(value);
}

// Passed to CreateProvider as its initialization callback. It declares CableInfo as the single
// event type, with its 266 fields and two index fields.
bool cable_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    const fabprobe::plugin::EventType types[] = {
        {"CableInfo", kCableFields, kCableFieldCount, kCableIndexFields, 2}};
    return fabprobe::plugin::DeclareTypes(kTag, context, provider, types, 1);
}

// Returns the pointer without taking the lock. A reader of the maps behind it needs the mutex from
// export_api_get_cable_mutex, because callbacks change records under it.
cableinfo_context_t* export_api_get_cable_context(void)
{
    return global_ctx_cableinfo;
}

std::mutex* export_api_get_cable_mutex(void)
{
    return &g_cable_mutex;
}

// Builds the context in a local variable and publishes it only when complete, so callbacks do not
// meet a half-built one. A failed step breaks out of the do block to one common cleanup. A second
// call while initialized changes nothing.
void init_cable_plugin(void)
{
    if (global_ctx_cableinfo) {
        fabprobe::Print("%s CableInfo plugin is already initialized", kTag);
        return;
    }
    const bool run_receiver = fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false);
    // Zeroed memory is what lets DestroyContext tell the parts that were made from those that were
    // not.
    auto* ctx = static_cast<cableinfo_context_t*>(calloc(1, sizeof(cableinfo_context_t)));
    bool ok = false;
    do {
        if (!ctx) {
            fabprobe::Print("%s Failed to allocate global_ctx_cableinfo", kTag);
            break;
        }
        ctx->params = create_cable_params();
        if (!ctx->params) {
            fabprobe::Print("%s Failed to initialize parameters", kTag);
            break;
        }
        ctx->provider = fabprobe::plugin::CreateProvider(kTag, "cables_provider", "cable", 1,
                                                         cable_event_provider_initialize);
        if (!ctx->provider) {
            fabprobe::Print("%s Failed to initialize provider", kTag);
            break;
        }
        ctx->events_context = zur_api_create_context(ctx->params, ctx->provider);
        if (!ctx->events_context) {
            fabprobe::Print("%s Failed to create cable event context", kTag);
            break;
        }
        ctx->type_to_guid_data = new (std::nothrow) TypeToGuidData();
        if (!ctx->type_to_guid_data) {
            fabprobe::Print("%s Failed to allocate TypeToGuidData", kTag);
            break;
        }
        auto* ports = new (std::nothrow) GuidToPortsData();
        auto* aports = new (std::nothrow) GuidToPortsData();
        // Each map is entered as soon as it exists. If the other allocation failed, DestroyContext
        // still finds this one through the outer map and frees it.
        if (ports) ctx->type_to_guid_data->emplace(ZUR_PORT_DATA_PORTS, ports);
        if (aports) ctx->type_to_guid_data->emplace(ZUR_PORT_DATA_APORTS, aports);
        if (!ports || !aports) {
            fabprobe::Print("%s Failed to allocate GuidToPortsData", kTag);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        DestroyContext(ctx);
        fabprobe::Print("%s Failed to initialise CableInfo plugin", kTag);
        return;
    }
    ctx->iteration_timestamp = 0;
    if (run_receiver)
        fabprobe::plugin::RegisterTransfer(kTag, ctx->events_context, dt::MSG_TYPE_CABLE_INFO,
                                           export_api_cable_info_dt_data_callback,
                                           export_api_cable_info_dt_schema_callback, ctx->events_schema_id,
                                           "_register_cable_info_to_dt_receiver", "cableinfo_context_create",
                                           kTag, "cable info", "cable info data");
    ctx->fill_byte = static_cast<int32_t>(get_default_byte_memory_data());
    {
        std::lock_guard<std::mutex> lock(g_cable_mutex);
        global_ctx_cableinfo = ctx;
    }
    // The clone is made after the context is published, outside the lock, and then stored under
    // it. Until then the data callback finds no dt_context and returns false.
    if (run_receiver) {
        zur_api_context_t* clone = fabprobe::plugin::CloneTransferContext(kTag, "global_ctx_cableinfo",
                                                                          ctx->events_context, "cable_info");
        std::lock_guard<std::mutex> lock(g_cable_mutex);
        ctx->dt_context = clone;
    }
}

// Fills a port's record from up to three host records. Each of them may be null, and its part of
// the record then keeps its earlier values; the timestamp and identity are set in any case. Values
// such as per-lane bits and the numeric temperature are derived here, so they follow the fields
// they come from.
void on_cable_data2(const counters_src_t* port, const void* cable, const void* module, const void* flags)
{
    // Records are written under the cable lock, which the direct CSV readers hold.
    std::lock_guard<std::mutex> lock(g_cable_mutex);
    collected_cable_data_t* record = get_cable_data_dst(port);
    if (!record) {
        WarnNoRecord(__func__, port);
        return;
    }
    // The export loop selects records by this stamp, so it marks the record as read in the current
    // iteration.
    record->timestamp = global_ctx_cableinfo->iteration_timestamp;
    set_cable_source_info(record, port);
    uint8_t* to = Bytes(record);
    if (cable) {
        const auto* from = static_cast<const uint8_t*>(cable);
        for (const Copy& c : kCableCopies) {
            if (c.visible)
                strncpy_visible_ascii(reinterpret_cast<char*>(to + c.to),
                                      reinterpret_cast<const char*>(from + c.from), c.width);
            else
                memcpy(to + c.to, from + c.from, c.width);
        }
        // The two lengths lie at 188 and 220, in the gap that kCableCopies leaves, because "N/A"
        // must not overwrite a real length.
        CopyLength(record->length, sizeof(record->length), reinterpret_cast<const char*>(from + 188));
        CopyLength(record->length_by_prtl, sizeof(record->length_by_prtl),
                   reinterpret_cast<const char*>(from + 220));
        // Reads the record's own Temperature, so it has to come after the copy loop.
        record->cable_temperature = get_numeric_temperature(record->Temperature);
        // Bytes 442 and 443 are the tx_cdr_enable and rx_cdr_enable masks, which the loop also
        // stored at 577 and 578. Bit 0 goes to lane 0: a mask of 5 sets lanes 0 and 2 and clears 1
        // and 3. The four lane fields must stay next to each other, as they are indexed from the
        // first.
        for (int bit = 0; bit < 4; ++bit) {
            (&record->tx_cdr_enable_lane0)[bit] = (from[442] >> bit) & 1;
            (&record->rx_cdr_enable_lane0)[bit] = (from[443] >> bit) & 1;
        }
    }
    if (module) {
        const auto* from = static_cast<const uint8_t*>(module);
        // One run over cable_vendor through els_laser_fault_state; the static_assert on
        // kModuleBytes ties its length to the record's layout.
        memcpy(&record->cable_vendor, from, kModuleBytes);
        // Byte 20 of the module record is the rx_output_valid mask: it follows 11 bytes up to
        // wavelength_tolerance, module_st and eight dp_st lanes.
        for (int bit = 0; bit < 4; ++bit)
            (&record->rx_output_valid_lane0)[bit] = (from[20] >> bit) & 1;
    }
    if (flags) {
        const auto* from = static_cast<const uint8_t*>(flags);
        memcpy(&record->dp_fw_fault, from, kFlagsBytes);
        // Byte 2 of the flags record is the tx_fault mask, after dp_fw_fault and mod_fw_fault.
        for (int bit = 0; bit < 4; ++bit)
            (&record->tx_fault_lane0)[bit] = (from[2] >> bit) & 1;
    }
}

// Notes the partner as text in the cable record, and with `both` this port in the partner's
// record, then passes the handles on to the port cache. If a cable record cannot be had, the call
// ends before the port cache is told.
void on_cable_partner(const counters_src_t* port, const counters_src_t* partner, bool both)
{
    if (!port || !partner) return;
    {
        // Released before the port cache's copy, which takes zur_api_data_write_lock.
        std::lock_guard<std::mutex> lock(g_cable_mutex);
        collected_cable_data_t* record = get_cable_data_dst(port);
        if (!record) {
            WarnNoRecord(__func__, port);
            return;
        }
        SetPartner(record, partner);
        if (both) {
            collected_cable_data_t* other = get_cable_data_dst(partner);
            if (!other) {
                WarnNoRecord(__func__, partner);
                return;
            }
            SetPartner(other, port);
        }
    }
    on_port_partner(port, partner, both);
}

// Links an aggregated port's record to its planes by saving their GUIDs and port numbers, which
// get_cable_plane_data follows at the iteration end. No timestamp is set here: the record becomes
// current when a plane does. Without planes the earlier links remain.
void on_cable_aggregated_port(const counters_src_t* aggregated, const counters_src_t* planes, uint64_t count)
{
    if (!aggregated) return;
    if (count == 0 || !planes) {
        FABPROBE_THROTTLED("[ExportAPI] [Cables] [WARN] Aggregated port 0x%016lx:%u, no plane ports",
                           static_cast<unsigned long>(aggregated->sys_image_guid), aggregated->aport);
        return;
    }
    std::lock_guard<std::mutex> lock(g_cable_mutex);
    // A handle of another type would find a plain port's record, so it is refused with the same
    // warning as a missing one.
    collected_cable_data_t* record = aggregated->port_type == 4 ? get_cable_data_dst(aggregated) : nullptr;
    if (!record) {
        WarnNoRecord(__func__, aggregated);
        return;
    }
    set_cable_source_info(record, aggregated);
    // Holds the reported count even above four; four slots are then filled, and
    // get_cable_plane_data returns no planes for such a port.
    record->num_planes = static_cast<uint16_t>(count);
    uint8_t* slots = Bytes(record) + offsetof(collected_cable_data_t, node_guid_plane_0);
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        const counters_src_t* plane = &planes[i];
        fabprobe::Store<uint64_t>(slots, i * 10, plane->node_guid);
        fabprobe::Store<uint16_t>(slots, i * 10 + 8, plane->port_num);
        collected_cable_data_t* own = get_cable_data_dst(plane);
        if (!own) {
            WarnNoRecord(__func__, plane);
            return;
        }
        // A node GUID of 0 marks a record that has not been given an identity yet. One that has
        // keeps it.
        if (own->node_guid == 0) set_cable_source_info(own, plane);
    }
}

// Starts an iteration by setting the timestamp that cable reads will carry. A scope that is not
// empty also frees the cached records of plain ports outside it; an empty scope keeps them.
// Aggregated records are not filtered.
void init_iter_cable_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope)
{
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    if (!ctx) return;
    zur_api_ipc_connect_if_needed(ctx->events_context);
    ctx->iteration_timestamp = iteration_timestamp;
    if (!scope.empty()) {
        int sampled = 0;
        int visited = 0;
        std::lock_guard<std::mutex> lock(g_cable_mutex);
        GuidToPortsData* guids = (*ctx->type_to_guid_data)[ZUR_PORT_DATA_PORTS];
        for (auto& [guid, ports] : *guids) {
            if (!ports) continue;
            // A GUID that is missing from the scope loses the records of its ports; one that is
            // present keeps those whose numbers are listed.
            auto in_scope = scope.find(guid);
            for (auto& [number, record] : *ports) {
                // Counts map slots, including those whose record was released in an earlier
                // iteration, because the key stays behind.
                ++visited;
                bool keep = false;
                if (in_scope != scope.end())
                    for (uint16_t p : in_scope->second)
                        keep = keep || p == number;
                if (keep)
                    ++sampled;
                else
                    ReleaseRecord(record);
            }
        }
        fabprobe::Print("%s [Managed Telemetry] Configured to sample %d/%d ports", kTag, sampled, visited);
    }
    if (ctx->dt_context) zur_api_ipc_connect_if_needed(ctx->dt_context);
}

// Merges the planes, then writes the current records of plain ports and after them those of
// aggregated ports. GUIDs for which Skipped answers true on the skip map are passed over. A record
// that fails to write is reported, and the loop goes on.
void export_cable_plugin_end(fabprobe_skip_map_t& skip_map)
{
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    if (!ctx) return;
    static const bool display = fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_CABLES_CACHED_DATA", false);
    static const bool clean = fabprobe::HostBool("ZUR_CLEAN_CABLES_DATA_EVERY_ITER", false);
    const bool skipping = !skip_map.empty();
    // Must run before the lock below, which it takes itself, and before the loop, since it stamps
    // planes and aggregated records that would otherwise be passed over.
    update_planarized_cable_data();
    std::lock_guard<std::mutex> lock(g_cable_mutex);
    const uint8_t type_index = CableTypeIndex(ctx);
    for (zur_port_data_type_t type : {ZUR_PORT_DATA_PORTS, ZUR_PORT_DATA_APORTS}) {
        GuidToPortsData* guids = (*ctx->type_to_guid_data)[type];
        for (auto& [guid, ports] : *guids) {
            if (!ports) continue;
            if (fabprobe::plugin::Skipped(skip_map, skipping, guid)) continue;
            for (auto& [number, record] : *ports) {
                // A timestamp of 0 belongs to a record that no cable read has stamped, for example
                // one created only for its partner text.
                if (!record || record->timestamp == 0) continue;
                // With the display setting, records from earlier iterations are written again;
                // otherwise only those of this one are.
                if (!display && record->timestamp != ctx->iteration_timestamp) continue;
                if (!fabprobe::plugin::WriteRecord(ctx->events_context, record, type_index, guid,
                                                   static_cast<uint16_t>(number), kCableKind))
                    fabprobe::Print("%s Failed to write CableInfo event", kTag);
                // When a skip map is in use, the context is flushed after each record instead of
                // once at the end.
                if (skipping) zur_api_force_write(ctx->events_context);
            }
        }
    }
    zur_api_force_write(ctx->events_context);
    // Done after the flush. Identity, timestamps and links stay, so a record still exists but has
    // no module values until the next read.
    if (clean) {
        for (auto& [type, guids] : *ctx->type_to_guid_data)
            for (auto& [guid, ports] : *guids)
                if (ports)
                    for (auto& [number, record] : *ports)
                        if (record) memset(Bytes(record) + kCleanFrom, 0, kCleanTo - kCleanFrom);
        // A cable read that arrives before the next init_iter_cable_plugin is thus stamped 0,
        // which the export loop passes over.
        ctx->iteration_timestamp = 0;
    }
}

// Clears the global before freeing, both under the lock, so a callback that was waiting for the
// lock finds null and gives up. Safe to repeat, because DestroyContext accepts null.
void destroy_cable_plugin(void)
{
    std::lock_guard<std::mutex> lock(g_cable_mutex);
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    global_ctx_cableinfo = nullptr;
    DestroyContext(ctx);
}

// The table is static, so the pointer stays valid without the plugin being initialized; `count`
// may be null.
const zur_api_event_field_info_t* get_cableinfo_fields(size_t* count)
{
    if (count) *count = kCableFieldCount;
    return kCableFields;
}

size_t get_cableinfo_fields_count(void)
{
    return kCableFieldCount;
}

const counter_data* get_cable_counter_meta(void)
{
    return Meta().rows;
}

size_t get_cable_counter_meta_count(void)
{
    Meta();
    return kCableFieldCount;
}

// Ignores case, unlike find_zur_field_info. Returns the first matching row, which lives as long as
// the process, or null for a null or unknown name.
const counter_data* find_cable_counter(const char* name)
{
    if (!name) return nullptr;
    for (const counter_data& row : Meta().rows)
        if (strcasecmp(row.name, name) == 0) return &row;
    return nullptr;
}

// Visits the rows in field order and passes `user` through untouched. It takes no lock, as the
// table does not change once built.
void for_each_cable_counter(void (*visitor)(const counter_data*, void*), void* user)
{
    if (!visitor) return;
    for (const counter_data& row : Meta().rows)
        visitor(&row, user);
}

// The name must match exactly, case included. The row it returns describes the field's type and
// length; the offset is in the row from find_cable_counter.
const zur_api_event_field_info_t* find_zur_field_info(const char* name)
{
    if (!name) return nullptr;
    for (const zur_api_event_field_info_t& f : kCableFields)
        if (strcmp(f.field_name, name) == 0) return &f;
    return nullptr;
}

// Hands the message to the plugins' shared handler and uses neither the cable context nor its
// lock, so it works whether or not the context is published yet.
bool export_api_cable_info_dt_schema_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                              uint64_t, uint32_t size, const void* buffer)
{
    return fabprobe::plugin::SchemaMessage(kTag, __func__, node_guid, port, schema_id, size, buffer);
}

// Checks the sender's schema, then copies the record into the cloned context. The local record
// maps are not changed, so received cables take no part in the plane merge or the export loop. The
// lock is held throughout, which keeps destroy_cable_plugin from freeing the context during the
// copy. Returns false without a context, an accepted schema or a clone.
bool export_api_cable_info_dt_data_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                            uint64_t timestamp, uint32_t size, const void* buffer)
{
    std::lock_guard<std::mutex> lock(g_cable_mutex);
    cableinfo_context_t* ctx = global_ctx_cableinfo;
    if (!ctx) return false;
    // Set by AcceptSchema when the record comes under a schema other than the local one;
    // CopyReceived needs to know this.
    bool foreign = false;
    if (!fabprobe::plugin::AcceptSchema(kTag, __func__, ctx->events_schema_id, schema_id, node_guid, port,
                                        &foreign))
        return false;
    if (!ctx->dt_context) return false;
    return fabprobe::plugin::CopyReceived(kTag, __func__, ctx->dt_context, node_guid, port, schema_id,
                                          foreign, timestamp, size, buffer, OwnTypeSize, ctx);
}
