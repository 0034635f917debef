#pragma once

// The small fabric plus one record of every other cached kind, built in a
// child process: two switches (temperature sensors 2 and 1, a fan, general
// records, network slots one of which has type 0, power, power supplies,
// total managed power), two PCI nodes (one with pci_node 1 and 0), cable
// records of port GUIDs 0x0100 and 0x00FF and one never filled.

#include <cstring>
#include <mutex>

#include "fabprobe/direct_csv/fixture_fabric.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

extern "C" int32_t export_api_direct_csv_serialize_fset(std::ostream* out, const char* path,
                                                        const export_api_direct_csv_options_t* options,
                                                        const export_api_direct_csv_query_t* query);

namespace direct_csv_test {

inline void PutCable(collected_cable_data_t& record, const char* name, const void* value, size_t size)
{
    if (const counter_data* c = find_cable_counter(name))
        std::memcpy(reinterpret_cast<uint8_t*>(&record) + c->offset, value, size);
}

// Cable records of 0x2a port 1 (port GUID 0x00FF) and port 2 (0x0100),
// and one of 0x2b port 1 whose timestamp is 0.
inline collected_cable_data_t gCables[3];
inline TypeToGuidData gCableTypes;
inline void AddCables()
{
    collected_cable_data_t& first = gCables[0];
    collected_cable_data_t& second = gCables[1];
    collected_cable_data_t& never = gCables[2];
    first.timestamp = 3000000;
    first.node_guid = 0x2a;
    first.port_guid = 0x00ff;
    first.Port = 1;
    first.Lid = 7;
    second = first;
    second.port_guid = 0x0100;
    second.Port = 2;
    second.Lid = 8;
    second.timestamp = 4000000;
    never.node_guid = 0x2b;
    never.port_guid = 0x2b01;
    never.Port = 1;
    const float rx1 = -2.5f, rx2 = 1.25f;
    PutCable(first, "rx_power_lane0", &rx1, 4);
    PutCable(second, "rx_power_lane0", &rx2, 4);
    PutCable(first, "Vendor", "Ven,\"dor\"", 10);
    PutCable(second, "Vendor", "plain", 6);
    std::lock_guard<std::mutex> lock(*export_api_get_cable_mutex());
    static PortToCableData a{{1, &first}, {2, &second}};
    static PortToCableData b{{1, &never}};
    static GuidToPortsData nodes{{0x2a, &a}, {0x2b, &b}};
    gCableTypes = TypeToGuidData{{ZUR_PORT_DATA_PORTS, &nodes}};
    static cableinfo_context_t context{};
    context.type_to_guid_data = &gCableTypes;
    global_ctx_cableinfo = &context;
}

inline void AddPci()
{
    init_pci_plugin();
    static collected_pci_data_t n1{}, n0{}, other{};
    n1.timestamp = 900;
    n1.node_guid = 0x2a;
    n1.pci_node = 1;
    n0 = n1;
    n0.pci_node = 0;
    n0.timestamp = 950;
    other.timestamp = 990;
    other.node_guid = 0x2b;
    std::lock_guard<std::mutex> lock(*export_api_get_pci_mutex());
    pci_info_context_t* context = export_api_get_pci_context();
    if (!context) return;
    if (!context->guid_to_ports_data) context->guid_to_ports_data = new pci::GuidToPortsData();
    auto put = [&](collected_pci_data_t* record) {
        auto*& nodes = (*context->guid_to_ports_data)[record->node_guid];
        if (!nodes) nodes = new pci::NodeToDepth();
        auto*& depths = (*nodes)[record->pci_node];
        if (!depths) depths = new pci::DepthToIdx();
        auto*& indexes = (*depths)[record->depth];
        if (!indexes) indexes = new pci::IdxToPCIData();
        (*indexes)[record->pcie_index] = record;
    };
    put(&n1);
    put(&n0);
    put(&other);
}

// Switch 0x51: temperature sensors 2 and 1, fan 1, a general record,
// network slots 0 (type 1) and 1 (type 0), power sensor 1, power supply 1
// and total managed power; switch 0x52: temperature sensor 1 only.
inline void AddSwitches()
{
    auto sensor = [](uint64_t guid, uint8_t index, uint64_t ts) {
        auto* data = new collected_switch_data_t{};
        data->switch_temperature = new switch_temperature_t{};
        data->switch_temperature->timestamp = ts;
        data->switch_temperature->node_guid = guid;
        data->switch_temperature->sensor_index = index;
        data->switch_temperature->temperature = static_cast<uint16_t>(40 + index);
        return data;
    };
    std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
    auto* context = new switchdata_context_t{};
    context->guid_to_data = new GuidToSensorsData();
    auto* one = new sensor_data_per_guid_t{};
    one->sensors = new SensorsToData();
    (*one->sensors)[2] = sensor(0x51, 2, 1100000);
    collected_switch_data_t* s1 = sensor(0x51, 1, 1200000);
    s1->switch_fan = new switch_fan_t{1300000, 0x51, 1, 5000, 0, 0};
    s1->switch_power = new switch_power_t{};
    s1->switch_power->timestamp = 1400000;
    s1->switch_power->sensor_index = 1;
    s1->switch_power->voltage = 12.5f;
    s1->switch_power_supplies = new switch_power_supplies_t{};
    s1->switch_power_supplies->timestamp = 1500;
    s1->switch_total_power_managed = new switch_total_power_managed_t{};
    s1->switch_total_power_managed->timestamp = 1600000;
    (*one->sensors)[1] = s1;
    one->switch_general.timestamp = 1700000;
    one->switch_general.node_guid = 0x51;
    std::strcpy(one->switch_general.serial_number, "SN,1");
    one->switch_network[0] = switch_network_t{1800000, 0x51, 0, 1, "10.0.0.1", "255.0.0.0"};
    one->switch_network[1] = switch_network_t{1800000, 0x51, 1, 0, "10.0.0.2", "255.0.0.0"};
    context->guid_to_data->emplace(0x51, one);
    auto* two = new sensor_data_per_guid_t{};
    two->sensors = new SensorsToData();
    (*two->sensors)[1] = sensor(0x52, 1, 2100000);
    context->guid_to_data->emplace(0x52, two);
    global_ctx_switchdata = context;
}

inline void BuildFsetFabric()
{
    BuildFabric();
    AddCables();
    AddPci();
    AddSwitches();
}

} // namespace direct_csv_test
