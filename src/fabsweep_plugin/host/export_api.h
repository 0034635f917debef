// The tool's export object and the switch-network record it hands on.
#pragma once

#include <cstddef>
#include <cstdint>

// One address pair of a switch, as the fabric library's on_switch_network
// receives it. Shared with separately built code: keep field order and sizes.
struct sw_network_t {
    uint8_t type;       // entry index 0 to 3 within the switch's attribute
    uint8_t ip_version; // 4 or 6
    char ip[48];
    char netmask[48];
};
static_assert(sizeof(sw_network_t) == 98);
static_assert(offsetof(sw_network_t, ip_version) == 1);
static_assert(offsetof(sw_network_t, ip) == 2);
static_assert(offsetof(sw_network_t, netmask) == 50);

using export_switch_network_cb_t = void (*)(uint64_t node_guid, sw_network_t* record);

class ExportAPI {
public:
    export_switch_network_cb_t switch_network_callback = nullptr;

    // Runs on the tool's thread; the record lives only for the call.
    void OnSwitchNetworkData(uint64_t node_guid, sw_network_t* record)
    {
        if (switch_network_callback != nullptr) {
            switch_network_callback(node_guid, record);
        }
    }
};
